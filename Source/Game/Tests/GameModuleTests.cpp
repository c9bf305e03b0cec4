#include "Game/GameModule.h"
#include "Player/CameraRig.h"
#include "Player/CollisionWorldData.h"
#include "Player/LocalMirl.h"
#include "Player/MirlPose.h"
#include "Player/RemoteMirl.h"
#include "Terrain/TerrainTileData.h"
#include "UI/GameScreenHooks.h"
#include "UI/LoadScreen.h"

#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quillfern;

TEST(GameModule, RegistersInOrderUnderTheModuleHandle)
{
    std::vector<std::string> names;
    for (const GameModule::RegistrationStep& step : GameModule::RegistrationSteps())
        names.emplace_back(step.name);
    EXPECT_EQ(names, (std::vector<std::string>{"terrain importer", "collision importer", "element kinds", "benchmark"}));

    int moduleToken = 0;
    void* module = &moduleToken;
    QuillfernRegisterCoreExtensions(module);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".collision"), &CollisionWorldImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByType(CollisionWorldData::StaticType()->Hash), &CollisionWorldImporter::Instance());
    EXPECT_EQ(ImporterRegistry::FindByExtension(".terrain"), &TerrainTileImporter::Instance());
    // Everything the module added leaves with its handle.
    EXPECT_EQ(ImporterRegistry::UnregisterOwner(reinterpret_cast<uintptr_t>(module)), 2u);
    EXPECT_EQ(WidgetRegistry::UnregisterOwner(module), 3u);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".collision"), nullptr);
    EXPECT_EQ(ImporterRegistry::FindByExtension(".terrain"), nullptr);
}

// The HUD's and the badges' slots, filled at registration, act on the components behind the handles the
// screens hold, and answer as "no such part" for anything else.
TEST(GameModule, TheScreenSlotsReachTheCharacterTheRigAndOtherPlayers)
{
    int moduleToken = 0;
    QuillfernRegisterCoreExtensions(&moduleToken);
    ImporterRegistry::UnregisterOwner(reinterpret_cast<uintptr_t>(&moduleToken));
    WidgetRegistry::UnregisterOwner(&moduleToken);
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t level = SceneSystem::CreateScene("Level");
    const uint64_t player = SceneSystem::CreateObject("Player", level, 0);
    const uint64_t rigObject = SceneSystem::CreateObject("Rig", level, player);
    const uint64_t cameraObject = SceneSystem::CreateObject("Camera", level, rigObject);
    const uint64_t other = SceneSystem::CreateObject("Other", level, 0);
    const uint64_t local = SceneObject::Resolve(player)->AddComponent(LocalMirl::StaticType());
    const uint64_t rig = SceneObject::Resolve(rigObject)->AddComponent(CameraRig::StaticType());
    auto* remote = static_cast<RemoteMirl*>(
        Component::Resolve(SceneObject::Resolve(other)->AddComponent(RemoteMirl::StaticType())));
    ASSERT_NE(remote, nullptr);
    static_cast<CameraRig*>(Component::Resolve(rig))->_camera = Handle<SceneObject>(cameraObject);

    const GameScreenHooks& hooks = GameScreenHooks::Get();
    EXPECT_EQ(hooks.findLocalCharacter(player), local);
    EXPECT_EQ(hooks.findCameraRig(player), rig);
    EXPECT_EQ(hooks.rigCamera(rig), cameraObject);

    EXPECT_FALSE(hooks.isLockMode(local));
    hooks.toggleLockMode(local);
    EXPECT_TRUE(hooks.isLockMode(local));
    EXPECT_FALSE(hooks.rigIsClose(rig));
    hooks.toggleView(rig);
    EXPECT_TRUE(hooks.rigIsClose(rig));

    // Role and the relayed input flags (typing 2, inventory 4) of the newest snapshot.
    uint8_t flags = 0xff;
    EXPECT_FALSE(hooks.remoteFlags(other, flags)); // no snapshot yet
    remote->role = 3;
    std::vector<uint8_t> record(RemoteTrack::RecordSize, 0);
    record[19] = 1; // grounded: not the byte the badges read
    record[24] = 2 | 4;
    remote->ApplyState(1000, record);
    EXPECT_EQ(hooks.remoteRole(other), 3);
    ASSERT_TRUE(hooks.remoteFlags(other, flags));
    EXPECT_EQ(flags, 6);

    // Handles of the wrong kind or of nothing.
    for (const uint64_t wrong : {uint64_t(0), rig, other})
    {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(hooks.isLockMode(wrong));
        hooks.toggleLockMode(wrong);
        hooks.toggleView(wrong == rig ? local : wrong);
        EXPECT_EQ(hooks.rigCamera(wrong == rig ? local : wrong), 0u);
        EXPECT_EQ(hooks.findLocalCharacter(wrong), 0u);
    }
    EXPECT_EQ(hooks.remoteRole(player), -1);
    EXPECT_FALSE(hooks.remoteFlags(player, flags));
    EXPECT_EQ(hooks.loadScreenRole(), -1); // no load screen
    EXPECT_TRUE(hooks.screenshotTakeSavedPath().empty());
    EXPECT_TRUE(hooks.rigIsClose(rig));

    // The resume line's posture and orbit come from the character's pose and rig and go back onto them.
    const ResumePoseHooks& resume = LoadScreen::PoseHooks();
    auto* pose = static_cast<MirlPose*>(
        Component::Resolve(SceneObject::Resolve(player)->AddComponent(MirlPose::StaticType())));
    ASSERT_NE(pose, nullptr);
    resume.setOrbit(player, 90.0f, -10.0f, 4.5f);
    float yaw = 0, pitch = 0, zoom = 0;
    ASSERT_TRUE(resume.orbit(player, yaw, pitch, zoom));
    EXPECT_FLOAT_EQ(yaw, 90.0f);
    EXPECT_FLOAT_EQ(pitch, -10.0f);
    EXPECT_FLOAT_EQ(zoom, 4.5f);
    EXPECT_EQ(resume.posture(player), 0);
    resume.setSitAndLie(player, 2);
    EXPECT_EQ(resume.posture(player), pose->posture);
    EXPECT_FALSE(resume.orbit(other, yaw, pitch, zoom)); // no rig there
    EXPECT_EQ(resume.posture(other), 0);

    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    SceneSystem::Terminate();
}
