#pragma once
// The two settings categories of the screen service. "Player" holds the project's defaults (Project
// scope, packaged with the game; the frame pacer also reads its background values); "Screen" holds the
// user's last window state (UserProject scope: the per-user Settings.ini).

#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/Screen.h>

#include <cstdint>
#include <string>

namespace Quillfern
{
QF_REFLECT_ENUM(FullScreenMode, FullScreenWindow, MaximizedWindow, Windowed, ExclusiveFullScreen)

struct PlayerSettings
{
    QF_REFLECTED_STRUCT(PlayerSettings)

    bool runInBackground = false;
    int32_t backgroundFrameRate = 0; // frames per second while unfocused; 0: no limit of its own
    FullScreenMode fullScreenMode = FullScreenMode::FullScreenWindow;
    bool defaultIsNativeResolution = true;
    int32_t defaultScreenWidth = 1024;
    int32_t defaultScreenHeight = 768;
    bool resizableWindow = false;
    bool allowFullscreenSwitch = true; // Alt+Enter
};

struct ScreenSettings
{
    QF_REFLECTED_STRUCT(ScreenSettings)

    bool saved = false;
    FullScreenMode fullScreenMode = FullScreenMode::FullScreenWindow;
    bool nativeResolution = true;
    int32_t width = 0;
    int32_t height = 0;
    bool hasPosition = false;
    int32_t positionX = 0; // outer top-left of the normal (not fullscreen) window
    int32_t positionY = 0;
    // The project defaults this state was saved under (Screen::MakeDefaultsKey); another key means the
    // project changed its defaults, and the saved state is ignored once.
    std::string projectDefaults;
};
} // namespace Quillfern
