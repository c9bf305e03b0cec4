// The game module's two exports. The player finds QuillfernRegisterCoreExtensions by name in its own
// executable (exported with -rdynamic) and calls it after the engine modules have registered;
// QuillfernModuleGetApi serves a host that loads the game as a separate module.
#include "Game/GameModule.h"
#include "Dev/Benchmark.h"
#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/CollisionWorldData.h"
#include "Player/LocalMirl.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlLook.h"
#include "Player/MirlPose.h"
#include "Player/RemoteMirl.h"
#include "Render/Screenshot.h"
#include "Settings/DisplaySettings.h"
#include "Terrain/TerrainTile.h"
#include "Terrain/TerrainTileData.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudChat.h"
#include "UI/LoadScreen.h"
#include "UI/HudInventory.h"
#include "UI/Painter.h"
#include "UI/Notices.h"
#include "World/Weather.h"
#include "World/WorldLoader.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include "UI/WidgetState.h"

#include <cstdint>

namespace
{
bool BindHost(const Quillfern::ModuleApi* api) { return Quillfern::ModuleApi::Bind(api); }

// Before the host unloads the module: no element may keep calling into the game's code.
void DetachWidgets() { Quillfern::WidgetInternal::DetachAll(); }

// The local character component behind a handle; anything else is no character.
LocalMirl* LocalMirlOf(uint64_t handle)
{
    return dynamic_cast<LocalMirl*>(Quillfern::ObjectRegistry::Resolve(handle));
}

// The remote character on an object or in its subtree (inactive parts included).
RemoteMirl* RemoteMirlOn(uint64_t object)
{
    const Quillfern::SceneObject* owner = Quillfern::SceneObject::Resolve(object);
    return owner != nullptr ? static_cast<RemoteMirl*>(
                                  Quillfern::Component::Resolve(owner->GetComponentInChildren<RemoteMirl>(true)))
                            : nullptr;
}

// The game client's slots that the engine itself can serve; the game's screens, characters and loader
// fill theirs here as they arrive.
void FillGameClientHooks()
{
    GameClientHooks& hooks = GameClient::Hooks();
    hooks.instantiate = [](uint64_t prefab, uint64_t scene) -> uint64_t {
        const Quillfern::PrefabAsset* asset = Quillfern::Handle<Quillfern::PrefabAsset>(prefab).Resolve();
        return asset != nullptr ? Quillfern::PrefabCompose::Instantiate(asset->assetId, scene) : 0;
    };
    hooks.destroyObject = [](uint64_t object) { Quillfern::SceneSystem::DestroyObject(object); };
    hooks.weatherSetAll = &Weather::SetAll;
    hooks.loadScreenExists = [] { return LoadScreen::Instance() != nullptr; };
    static constexpr auto Screen = [](auto call) {
        if (LoadScreen* screen = LoadScreen::Instance())
            call(*screen);
    };
    hooks.loadScreenQuit = [] { Screen([](LoadScreen& screen) { screen.Quit(); }); };
    hooks.loadScreenOnEnteredGame = [] { Screen([](LoadScreen& screen) { screen.OnEnteredGame(); }); };
    hooks.loadScreenShowServerReason = [](std::string_view command, std::string_view arguments) {
        Screen([&](LoadScreen& screen) { screen.ShowServerReason(command, arguments); });
    };
    hooks.loadScreenOnResumed = [] { Screen([](LoadScreen& screen) { screen.OnResumed(); }); };
    hooks.loadScreenOnLoadScene = [] { Screen([](LoadScreen& screen) { screen.OnLoadScene(); }); };
    hooks.loadScreenOnTcpAuth = [](bool accepted) { Screen([&](LoadScreen& screen) { screen.OnTcpAuth(accepted); }); };
    hooks.loadScreenOnGameConfirmed = [] { Screen([](LoadScreen& screen) { screen.OnGameConfirmed(); }); };
    hooks.loadScreenOnConnectionLost = [](bool wasConnecting) {
        LoadScreen* screen = LoadScreen::Instance();
        return screen != nullptr && screen->OnConnectionLost(wasConnecting);
    };
    hooks.noticesExist = [] { return Notices::Instance() != nullptr; };
    hooks.noticesRemoveRestart = [] {
        if (Notices* notices = Notices::Instance())
            notices->RemoveRestart();
    };
    hooks.noticesPushRestart = [](double seconds, std::string_view reason) {
        if (Notices* notices = Notices::Instance())
            notices->PushRestart(seconds, reason);
    };
    hooks.noticesPush = [](std::string_view text, NoticeKind kind) {
        if (Notices* notices = Notices::Instance())
            notices->Push(text, kind);
    };

    FillScreenClientHooks(hooks);
    FillInventoryClientHooks(hooks);
    FillPainterClientHooks(hooks);

    // The loader slots take the client's `_loader` handle; anything but a live WorldLoader is no loader.
    static constexpr auto Loader = [](uint64_t handle) {
        return dynamic_cast<WorldLoader*>(Quillfern::ObjectRegistry::Resolve(handle));
    };
    hooks.loaderResolves = [](uint64_t loader) { return Loader(loader) != nullptr; };
    hooks.loaderHasWorld = [](uint64_t loader) {
        const WorldLoader* worldLoader = Loader(loader);
        return worldLoader != nullptr && !worldLoader->_loadedScenes.empty();
    };
    hooks.loaderLoadWorld = [](uint64_t loader) {
        if (WorldLoader* worldLoader = Loader(loader))
            worldLoader->LoadWorld();
    };
    hooks.loaderLoadPainter = [](uint64_t loader) {
        if (WorldLoader* worldLoader = Loader(loader))
            worldLoader->LoadPainter();
    };
    hooks.loaderUnloadWorld = [](uint64_t loader) {
        if (WorldLoader* worldLoader = Loader(loader))
            worldLoader->UnloadWorld();
    };
    hooks.loaderUnloadPainter = [](uint64_t loader) {
        if (WorldLoader* worldLoader = Loader(loader))
            worldLoader->UnloadPainter();
    };
    hooks.loaderWorldScene = [](uint64_t loader) -> uint64_t {
        const WorldLoader* worldLoader = Loader(loader);
        return worldLoader != nullptr && !worldLoader->_loadedScenes.empty() ? worldLoader->_loadedScenes.front() : 0;
    };
    hooks.loaderLocalPlayer = [](uint64_t loader) -> uint64_t {
        const WorldLoader* worldLoader = Loader(loader);
        const Quillfern::SceneObject* player =
            worldLoader != nullptr ? Quillfern::SceneObject::Resolve(worldLoader->_playerObject) : nullptr;
        return player != nullptr ? player->GetComponentInChildren<LocalMirl>(true) : 0;
    };

    // The local character: the client holds its component handle.
    hooks.localResolves = [](uint64_t local) { return LocalMirlOf(local) != nullptr; };
    hooks.localObject = [](uint64_t local) -> uint64_t {
        const LocalMirl* mirl = LocalMirlOf(local);
        return mirl != nullptr && mirl->GetOwner() != nullptr ? mirl->GetOwner()->GetHandle() : 0;
    };
    hooks.localSetLook = [](uint64_t local, std::string_view lookJson) {
        if (LocalMirl* mirl = LocalMirlOf(local))
            mirl->SetLook(MirlLook::FromJson(lookJson));
    };
    hooks.localSetWeight = [](uint64_t local, float weight, float maximum) {
        if (LocalMirl* mirl = LocalMirlOf(local))
            mirl->SetWeight(weight, maximum);
    };
    hooks.localSetEnergy = [](uint64_t local, float energy) {
        if (LocalMirl* mirl = LocalMirlOf(local))
            mirl->SetEnergy(energy);
    };
    hooks.localApplyServerState = [](uint64_t local, uint32_t sequence, uint8_t epoch, std::span<const uint8_t> state) {
        if (LocalMirl* mirl = LocalMirlOf(local))
            mirl->ApplyServerState(sequence, epoch, state);
    };

    // Other players: the client holds their scene objects, each made from the remote-character prefab.
    hooks.remoteSetLook = [](uint64_t object, std::string_view lookJson) {
        if (RemoteMirl* remote = RemoteMirlOn(object))
            if (MirlCustomization* customization = remote->_customization.Resolve())
                customization->SetLook(MirlLook::FromJson(lookJson));
    };
    hooks.remotePlayActions = [](uint64_t object, bool boop, bool backHit) {
        if (RemoteMirl* remote = RemoteMirlOn(object))
            remote->PlayActions(boop, backHit);
    };
    hooks.remoteApplyState = [](uint64_t object, uint32_t serverTick, std::span<const uint8_t> record) {
        if (RemoteMirl* remote = RemoteMirlOn(object))
            remote->ApplyState(serverTick, record);
    };
    hooks.remoteSetRole = [](uint64_t object, int32_t role) {
        if (RemoteMirl* remote = RemoteMirlOn(object))
            remote->role = role;
    };
}

// The HUD's, the chat's and the badges' slots: the characters, the camera rig, the screenshot service, the
// load screen and the display settings, each reached through the handle the screen holds.
void FillGameScreenHooks()
{
    GameScreenHooks& hooks = GameScreenHooks::Get();
    hooks.toggleLockMode = [](uint64_t local) {
        if (LocalMirl* mirl = LocalMirlOf(local))
            mirl->ToggleLockMode();
    };
    hooks.isLockMode = [](uint64_t local) {
        const LocalMirl* mirl = LocalMirlOf(local);
        return mirl != nullptr && mirl->lockMode;
    };
    hooks.findLocalCharacter = [](uint64_t object) -> uint64_t {
        const Quillfern::SceneObject* owner = Quillfern::SceneObject::Resolve(object);
        return owner != nullptr ? owner->GetComponent<LocalMirl>() : 0;
    };

    static constexpr auto Rig = [](uint64_t handle) {
        return dynamic_cast<CameraRig*>(Quillfern::ObjectRegistry::Resolve(handle));
    };
    hooks.findCameraRig = [](uint64_t object) -> uint64_t {
        const Quillfern::SceneObject* owner = Quillfern::SceneObject::Resolve(object);
        return owner != nullptr ? owner->GetComponentInChildren<CameraRig>(false) : 0;
    };
    hooks.toggleView = [](uint64_t rig) {
        if (CameraRig* cameraRig = Rig(rig))
            cameraRig->ToggleView();
    };
    hooks.rigCamera = [](uint64_t rig) -> uint64_t {
        const CameraRig* cameraRig = Rig(rig);
        return cameraRig != nullptr ? cameraRig->_camera.Value : 0;
    };
    hooks.rigIsClose = [](uint64_t rig) {
        const CameraRig* cameraRig = Rig(rig);
        return cameraRig != nullptr && cameraRig->_wheel < CameraRig::FirstPersonZoom;
    };

    hooks.remoteRole = [](uint64_t object) -> int32_t {
        const RemoteMirl* remote = RemoteMirlOn(object);
        return remote != nullptr ? remote->role : -1;
    };
    // The badges read the relayed flags byte of the player's input (typing, inventory open), which the
    // snapshot keeps as its action flags.
    hooks.remoteFlags = [](uint64_t object, uint8_t& flags) {
        const RemoteMirl* remote = RemoteMirlOn(object);
        if (remote == nullptr || remote->track.Empty())
            return false;
        flags = remote->track.Newest().actions;
        return true;
    };

    hooks.screenshotTake = [](uint64_t camera) { Screenshot::Take(Quillfern::Handle<Quillfern::Camera>(camera)); };
    hooks.screenshotTakeSavedPath = [] {
        std::string path;
        return Screenshot::TakeSavedPath(path) ? path : std::string();
    };
    hooks.screenshotDisplayPath = &Screenshot::DisplayPath;
    hooks.screenshotShowInFolder = &Screenshot::ShowInFolder;

    hooks.loadScreenShowLoading = [] {
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->ShowLoading();
    };
    hooks.loadScreenRole = []() -> int32_t {
        const LoadScreen* screen = LoadScreen::Instance();
        return screen != nullptr ? screen->_role : -1;
    };

    hooks.toggleFullscreen = &DisplaySettings::ToggleFullscreen;
}

void RegisterTerrainImporter(void* module) { TerrainTileData::RegisterImporter(reinterpret_cast<uintptr_t>(module)); }
void RegisterCollisionImporter(void* module) { CollisionWorldData::RegisterImporter(reinterpret_cast<uintptr_t>(module)); }
void RegisterElementKinds(void* module) { Quillfern::WidgetInternal::RegisterElementKinds(module); }
// The load screen's position line, handed to the next build after an update: the local character's posture
// and camera orbit, read from its pose and rig and restored onto them once it is back in the world.
void FillResumePoseHooks()
{
    ResumePoseHooks& hooks = LoadScreen::PoseHooks();
    static constexpr auto RigOn = [](uint64_t object) -> CameraRig* {
        const Quillfern::SceneObject* owner = Quillfern::SceneObject::Resolve(object);
        return owner != nullptr ? dynamic_cast<CameraRig*>(Quillfern::ObjectRegistry::Resolve(
                                      owner->GetComponentInChildren<CameraRig>(false)))
                                : nullptr;
    };
    static constexpr auto PoseOn = [](uint64_t object) -> MirlPose* {
        const Quillfern::SceneObject* owner = Quillfern::SceneObject::Resolve(object);
        return owner != nullptr ? dynamic_cast<MirlPose*>(Quillfern::ObjectRegistry::Resolve(
                                      owner->GetComponentInChildren<MirlPose>(false)))
                                : nullptr;
    };
    hooks.posture = [](uint64_t object) -> int32_t {
        const MirlPose* pose = PoseOn(object);
        return pose != nullptr ? pose->posture : 0;
    };
    hooks.orbit = [](uint64_t object, float& yaw, float& pitch, float& zoom) {
        const CameraRig* rig = RigOn(object);
        if (rig == nullptr)
            return false;
        yaw = rig->GetOrbitYaw();
        pitch = rig->_pitch;
        zoom = rig->_wheel;
        return true;
    };
    hooks.setOrbit = [](uint64_t object, float yaw, float pitch, float zoom) {
        if (CameraRig* rig = RigOn(object))
            rig->SetOrbit({yaw, pitch, zoom});
    };
    hooks.setSitAndLie = [](uint64_t object, int32_t posture) {
        if (MirlPose* pose = PoseOn(object))
            pose->SetSitAndLie(posture);
    };
}

// The benchmark sets the display, the weather and the terrain through these, so that the measuring code needs
// none of the game's subsystems.
void FillBenchmarkHooks()
{
    BenchHooks& hooks = Benchmark::Hooks();
    hooks.setVsyncAndFrameRate = &DisplaySettings::SetVsyncAndFrameRate;
    hooks.getTargetFrameRate = &Quillfern::Time::GetTargetFrameRate;
    hooks.getVsyncMode = []() -> int32_t {
        const Quillfern::Window* window =
            Quillfern::WindowSystem::FindWindow(Quillfern::WindowSystem::GetMainWindow());
        return window != nullptr ? window->GetVsync() : 0;
    };
    hooks.setWeather = [](int32_t hour, bool rain) { Weather::SetAllTime(hour, rain); };
    hooks.setTerrainOverrides = [](float pixelError, float grassDistance, float grassDensity) {
        TerrainTile::SetPixelErrorOverride(pixelError);
        TerrainTile::SetDetailOverrides(grassDistance, grassDensity);
    };
}

void RegisterBenchmark(void* module)
{
    FillBenchmarkHooks();
    Benchmark::Register(module);
}

constexpr GameModule::RegistrationStep Steps[] = {
    {"terrain importer", &RegisterTerrainImporter},
    {"collision importer", &RegisterCollisionImporter},
    {"element kinds", &RegisterElementKinds},
    {"benchmark", &RegisterBenchmark},
};

const Quillfern::ModuleRecord GameModuleRecord{
    Quillfern::ModuleRecord::CurrentVersion,
    Quillfern::ModuleRecord::CurrentLayout,
    Quillfern::BuildInfo::GetModuleBuildId(),
    "Tarnholm",
    &BindHost,
    &Quillfern::TypeRegistry::RunStaticRegistrars,
    &DetachWidgets,
};
} // namespace

std::span<const GameModule::RegistrationStep> GameModule::RegistrationSteps() { return Steps; }

extern "C" __attribute__((visibility("default"))) const Quillfern::ModuleRecord* QuillfernModuleGetApi()
{
    return &GameModuleRecord;
}

extern "C" __attribute__((visibility("default"))) void QuillfernRegisterCoreExtensions(void* module)
{
    // Every registration records the module handle as its owner, so that all of them leave together.
    for (const GameModule::RegistrationStep& step : Steps)
        step.run(module);
    FillGameClientHooks();
    FillGameScreenHooks();
    FillResumePoseHooks();
}
