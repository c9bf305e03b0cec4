// WorldLoader: the reflected world types' fields, the master fade's steps on the real-time clock, and the loads that have nothing to load.
#include "Player/MirlPose.h"
#include "World/AmbientMusic.h"
#include "World/Weather.h"
#include "World/WorldAudio.h"
#include "World/WorldLoader.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Reflection.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/Variant.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
class WorldLoaderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        const uint64_t scene = SceneSystem::CreateScene("Loader");
        const uint64_t object = SceneSystem::CreateObject("World Loader", scene, 0);
        loader = static_cast<WorldLoader*>(
            Component::Resolve(SceneObject::Resolve(object)->AddComponent(WorldLoader::StaticType())));
        ASSERT_NE(loader, nullptr);
    }
    void TearDown() override { SceneSystem::Terminate(); }

    // The levels the fade passes through, one step per 0.1 s starting at `start`.
    std::vector<float> Fade(double start, int steps)
    {
        std::vector<float> levels;
        for (int i = 0; i < steps && loader->_fading; ++i)
        {
            loader->StepFade(start + 0.1 * i);
            levels.push_back(loader->_masterDb);
        }
        return levels;
    }

    WorldLoader* loader = nullptr;
};
} // namespace

TEST_F(WorldLoaderFixture, FadingOutTakesThreeStepsAndSnapsWithinTwoDecibels)
{
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(loader->_spawn, (Vec3{0, 40, 0}));
    loader->FadeMasterTo(-80.0f);
    EXPECT_EQ(Fade(50.0, 10), (std::vector<float>{-60.0f, -75.0f, -80.0f}));
    EXPECT_FALSE(loader->_fading);
    // No mixer: nothing applied and nothing said.
    EXPECT_TRUE(capture.Take().empty());

    loader->FadeMasterTo(-10.0f);
    const std::vector<float> in = Fade(60.0, 30);
    ASSERT_GE(in.size(), 3u);
    EXPECT_EQ(in[0], -62.5f);
    EXPECT_EQ(in[1], -49.375f);
    EXPECT_EQ(in.back(), -10.0f);
    EXPECT_LE(in[in.size() - 2], -12.0f);
}

TEST_F(WorldLoaderFixture, AFadeStepWaitsForItsTime)
{
    loader->FadeMasterTo(-80.0f);
    loader->StepFade(10.0);
    EXPECT_EQ(loader->_masterDb, -60.0f);
    loader->StepFade(10.05);
    EXPECT_EQ(loader->_masterDb, -60.0f);
    loader->StepFade(10.1);
    EXPECT_EQ(loader->_masterDb, -75.0f);
}

TEST_F(WorldLoaderFixture, MissingScenesAreLoggedAndLeaveNothingLoaded)
{
    Testing::ScopedLogCapture capture;
    loader->_worldScenes.push_back(Handle<SceneAsset>(uint64_t(0x1234)));
    loader->LoadWorld();
    loader->LoadPainter();
    EXPECT_TRUE(loader->_loadedScenes.empty());
    EXPECT_EQ(loader->_playerObject, 0u);
    EXPECT_EQ(loader->_painterSceneHandle, 0u);
    std::vector<std::string> errors;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == LogLevel::Error && record.Category == "World")
            errors.push_back(record.Message);
    EXPECT_EQ(errors, (std::vector<std::string>{"a world scene is missing. Set the loader's world scenes",
                                                "the painter scene is missing. Set the loader's painter scene"}));
    // Leaving a world that never loaded starts no fade.
    loader->UnloadWorld();
    EXPECT_FALSE(loader->_fading);
}

namespace
{
std::vector<std::string> OwnFieldNames(const TypeInfo* type)
{
    std::vector<std::string> names;
    Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
    if (object == nullptr)
        return names;
    Reflection::VisitFieldAddresses(
        object, type,
        [](const FieldInfo& field, void*, void* user) {
            if (field.Owner != nullptr && std::string_view(field.Owner->GetName()) != "Component"
                && std::string_view(field.Owner->GetName()) != "Behavior")
                static_cast<std::vector<std::string>*>(user)->push_back(field.Name);
        },
        &names, 0);
    TypeRegistry::DestroyInstance(object);
    return names;
}
} // namespace

TEST(WorldTypes, ReflectTheirFieldsInOrder)
{
    EXPECT_EQ(OwnFieldNames(WorldLoader::StaticType()),
              (std::vector<std::string>{"_worldScenes", "_painterScene", "_player", "_spawn", "_loadOnStart", "_mixer"}));
    const std::vector<std::string> pose = OwnFieldNames(MirlPose::StaticType());
    EXPECT_EQ(pose, (std::vector<std::string>{"_customization", "_animator", "_wingAnimators", "_skeleton", "_modelRoot", "_rootNeck", "_selfNeck", "_rootHead",
                                              "_selfHead", "_maxHeadAngleToCameraLock", "_headSwitchAttention",
                                              "_headAngleSpeed", "_neckRotateMull", "_headRotateMull",
                                              "_jumpAngleMull", "_addedHeight", "_slopeLimit", "_maxEyesX",
                                              "_maxEyesY"}));
    EXPECT_EQ(OwnFieldNames(WorldAudio::StaticType()),
              (std::vector<std::string>{"_dayForest", "_dayLandscape", "_nightForest", "_nightLandscape", "_dayForestVolume",
                                        "_dayLandscapeVolume", "_nightForestVolume", "_nightLandscapeVolume"}));
    EXPECT_EQ(OwnFieldNames(AmbientMusic::StaticType()), (std::vector<std::string>{"_source", "_clips"}));
    EXPECT_EQ(OwnFieldNames(Weather::StaticType()),
              (std::vector<std::string>{"_hour", "_rain", "_ambientColors", "_rainAmbientColors", "_cloudColors",
                                        "_rainCloudColors", "_fogColors", "_rainFogColors", "_cloudMaterial", "_houseMaterial",
                                        "_houseEmission", "_sun", "_moon", "_sunSprite", "_moonSprite", "_lightRoot",
                                        "_effectsRoot", "_rainParticles", "_worldLights", "_rainEffects", "_environment"}));
}

TEST(WorldTypes, ALoaderWithNoSceneDataSpawnsHighAndWaits)
{
    Object* object = TypeRegistry::CreateInstance(WorldLoader::StaticType(), MemoryTag::Scene);
    ASSERT_NE(object, nullptr);
    auto* loader = static_cast<WorldLoader*>(object);
    EXPECT_TRUE(loader->_worldScenes.empty());
    EXPECT_FALSE(loader->_painterScene || loader->_player || loader->_mixer);
    EXPECT_FALSE(loader->_loadOnStart);

    const FieldInfo* spawn = WorldLoader::StaticType()->FindField(HashName("_spawn"));
    ASSERT_NE(spawn, nullptr);
    Variant value;
    spawn->Get(loader, &value);
    EXPECT_EQ(value.As<Vec3>(), (Vec3{0, 40, 0}));
    // Only a Vec3 is taken; a float or a Vec4 leaves the spawn point as it was.
    for (Variant other : {Variant(1.0f), Variant(Vec4{1, 2, 3, 4})})
    {
        spawn->Set(loader, &other);
        spawn->Get(loader, &value);
        EXPECT_EQ(value.As<Vec3>(), (Vec3{0, 40, 0}));
    }
    Variant moved(Vec3{1, 2, 3});
    spawn->Set(loader, &moved);
    EXPECT_EQ(loader->_spawn, (Vec3{1, 2, 3}));
    TypeRegistry::DestroyInstance(object);
}
