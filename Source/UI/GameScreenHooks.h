#pragma once
// The seams through which the HUD, the chat and the badges reach the characters, the camera rig, the
// screenshot service, the load screen, the inventory and the display settings. Those parts register into
// the slots when they are built; a slot left empty answers as if that part did not exist (nothing done,
// false, 0, an empty text), which is how every screen treats a missing part anyway. Main thread only.
//
// Object handles are scene-object handles; `local` is the local character component's handle and `rig`
// the camera rig component's handle.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

struct GameScreenHooks
{
    // The local character: lock mode (cursor captured for the camera).
    std::function<void(uint64_t local)> toggleLockMode;
    std::function<bool(uint64_t local)> isLockMode;
    // The local character component on an object (the player rig), 0 when none.
    std::function<uint64_t(uint64_t object)> findLocalCharacter;

    // The camera rig on an object or its active children (0 when none), its view toggle, its camera
    // object and whether it is in the close view.
    std::function<uint64_t(uint64_t object)> findCameraRig;
    std::function<void(uint64_t rig)> toggleView;
    std::function<uint64_t(uint64_t rig)> rigCamera;
    std::function<bool(uint64_t rig)> rigIsClose;

    // Another player's character: its role (negative when it has none) and the flags byte of its newest
    // snapshot (false before the first one).
    std::function<int32_t(uint64_t object)> remoteRole;
    std::function<bool(uint64_t object, uint8_t& flags)> remoteFlags;

    // Screenshots: take one with a camera component; the path saved since the last ask (empty when none);
    // the short form of a path shown to the player; open the folder with the file selected.
    std::function<void(uint64_t camera)> screenshotTake;
    std::function<std::string()> screenshotTakeSavedPath;
    std::function<std::string(std::string_view path)> screenshotDisplayPath;
    std::function<void(std::string_view path)> screenshotShowInFolder;

    // Load screen: show the loading panel; the signed-in role (negative without a load screen).
    std::function<void()> loadScreenShowLoading;
    std::function<int32_t()> loadScreenRole;

    // Inventory: redraw after the screenshot mode changed.
    std::function<void()> inventoryRefreshSimple;
    // Inventory: one of its panels is open (the world then takes no pointing).
    std::function<bool()> inventoryPanelOpen;

    // Display: switch between window and full screen.
    std::function<void()> toggleFullscreen;

    // Calls a slot; an empty one answers as if its part did not exist (nothing done, or a default value).
    template <typename Hook, typename... Args> static auto Call(const Hook& hook, Args&&... args)
    {
        using Result = decltype(hook(std::forward<Args>(args)...));
        if (!hook)
            return Result();
        return hook(std::forward<Args>(args)...);
    }

    static GameScreenHooks& Get()
    {
        static GameScreenHooks hooks;
        return hooks;
    }
};
