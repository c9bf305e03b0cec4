#pragma once
// The seams through which GameClient reaches the parts of the game that show and act on what the server
// says: the load screen, notices, the HUD, chat, inventory, character editor, the characters, the
// weather, the world loader and the device watch. One slot per dispatch; a slot left empty does
// nothing (a slot with a result answers as if that part of the game did not exist: false, 0). The game
// fills the slots where it registers; tests fill them with recorders.
//
// Object handles are scene-object handles unless a name says otherwise; `loader` is the handle of the
// client's world loader component and `local` the handle of the local character's component.
#include "Net/GameProtocol.h"
#include "Net/WireRecords.h"
#include "UI/NoticeKind.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

struct GameClientHooks
{
    // Device-loss watch, ticked first in every update.
    std::function<void()> deviceWatchUpdate;

    // Load screen. loadScreenExists tells whether one is there at all.
    std::function<bool()> loadScreenExists;
    std::function<void()> loadScreenQuit;
    std::function<void()> loadScreenOnEnteredGame;
    std::function<void(std::string_view command, std::string_view arguments)> loadScreenShowServerReason;
    std::function<void()> loadScreenOnResumed;
    std::function<void()> loadScreenOnLoadScene;
    std::function<void(bool accepted)> loadScreenOnTcpAuth;
    std::function<void()> loadScreenOnGameConfirmed;
    // True when the load screen takes over (reconnecting): the client then leaves scenes and players.
    std::function<bool(bool wasConnecting)> loadScreenOnConnectionLost;

    // Notices. noticesExist tells whether the notices component is there.
    std::function<bool()> noticesExist;
    std::function<void()> noticesRemoveRestart;
    std::function<void(double seconds, std::string_view reason)> noticesPushRestart;
    std::function<void(std::string_view text, NoticeKind kind)> noticesPush;

    // HUD, chat, inventory and character editor.
    std::function<bool()> hudExists;
    std::function<void(std::span<const uint8_t> stats40, int32_t onlineCount)> hudSetStats;
    std::function<bool()> chatExists;
    std::function<void(int32_t playerId, uint32_t channel, std::string_view name, std::string_view text)> chatReceive;
    std::function<void(int32_t playerId)> chatForgetPlayer;
    std::function<void(int32_t playerId, int32_t role)> chatSetPlayerRole;
    std::function<bool()> inventoryExists;
    std::function<void(float weight, float maximum)> inventorySetWeight;
    std::function<void()> inventoryShowDeath;
    std::function<void(const WireItemEvent& event, std::span<const Item> items)> inventoryApplyItemEvent;
    std::function<void(int32_t baseCapacity)> inventorySetBaseCapacity;
    std::function<void()> inventoryResetSession;
    std::function<bool()> painterExists;
    std::function<void()> painterSaveBackup;
    std::function<void()> painterOnSavedOnServer;
    std::function<void(std::string_view lookJson)> painterLoadCustoms;

    // Weather of every loaded scene.
    std::function<void(int32_t hour, bool rain, bool third)> weatherSetAll;

    // The local character (a component handle).
    std::function<bool(uint64_t local)> localResolves;
    std::function<uint64_t(uint64_t local)> localObject;
    std::function<void(uint64_t local, std::string_view lookJson)> localSetLook;
    std::function<void(uint64_t local, float weight, float maximum)> localSetWeight;
    std::function<void(uint64_t local, float energy)> localSetEnergy;
    std::function<void(uint64_t local, uint32_t sequence, uint8_t epoch, std::span<const uint8_t> state145)>
        localApplyServerState;

    // Other players' characters (scene objects made from the remote-character prefab).
    std::function<void(uint64_t object, std::string_view lookJson)> remoteSetLook;
    std::function<void(uint64_t object, bool boop, bool backHit)> remotePlayActions;
    std::function<void(uint64_t object, uint32_t serverTick, std::span<const uint8_t> record25)> remoteApplyState;
    std::function<void(uint64_t object, int32_t role)> remoteSetRole;
    std::function<void(uint64_t object, uint64_t wornMask)> setWornItems;

    // The world loader (a component handle).
    std::function<bool(uint64_t loader)> loaderResolves;
    std::function<bool(uint64_t loader)> loaderHasWorld;
    std::function<void(uint64_t loader)> loaderLoadWorld;
    std::function<void(uint64_t loader)> loaderLoadPainter;
    std::function<void(uint64_t loader)> loaderUnloadWorld;
    std::function<void(uint64_t loader)> loaderUnloadPainter;
    // The scene that receives other players: the first loaded world scene (0 for the primary scene).
    std::function<uint64_t(uint64_t loader)> loaderWorldScene;
    // The local character component of the loader's player object (0 when none).
    std::function<uint64_t(uint64_t loader)> loaderLocalPlayer;

    // Scene objects: making a remote character from the prefab, and destroying one.
    std::function<uint64_t(uint64_t prefab, uint64_t scene)> instantiate;
    std::function<void(uint64_t object)> destroyObject;
};
