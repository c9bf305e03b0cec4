// Weather under a roof: the local character's camera zones, tested against a live physics world, stop the
// rain particles and fade the rain sound while the rain itself goes on.
#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/CameraZones.h"
#include "World/Weather.h"

#include "Physics3D/Private/Tests/PhysicsTestSupport.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <gtest/gtest.h>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class WeatherShelterTest : public PhysicsSceneTest
{
protected:
    void SetUp() override
    {
        Settings.categories = "Default, CameraDetectWorldTriggers, InsideSoundTriggers";
        PhysicsSceneTest::SetUp();
        BoxCollider& shelter = Add<BoxCollider>(MakeObject("Shelter", {5, 0, 0}));
        shelter.SetCategories("InsideSoundTriggers");
        shelter.SetIsTrigger(true);
        GameClient::Hooks().localResolves = [](uint64_t local) { return local != 0; };
    }
    void TearDown() override
    {
        GameClient::Hooks() = GameClientHooks{};
        PhysicsSceneTest::TearDown();
    }
};
} // namespace

TEST_F(WeatherShelterTest, IndoorsTheParticlesStopAndTheRainSoundFadesByHalf)
{
    GameClient& client = Add<GameClient>(MakeObject("Client"));
    SceneObject& player = MakeObject("Player");
    SceneObject& camera = MakeObject("Camera");
    camera.SetParent(player.GetHandle(), false);
    CameraZones& zones = Add<CameraZones>(camera);
    AudioSource& rainSound = Add<AudioSource>(camera);
    rainSound._volume = 0.0f;
    zones._rainSound = Handle<AudioSource>(&rainSound);
    client.SetLocalPlayer(zones.GetHandle());

    Weather& weather = Add<Weather>(MakeObject("Weather"));
    weather._rainParticles = Handle<VisualEffect>(&Add<VisualEffect>(MakeObject("Rain")));

    // Outdoors: the snapped rain plays from the second apply, and the sound rises half way to 0.15 per apply.
    weather.SetTime(12, true);
    EXPECT_EQ(weather._rainAmount, 1.0f);
    EXPECT_TRUE(weather._rainParticlesPlaying);
    EXPECT_FLOAT_EQ(rainSound._volume, 0.13125f);

    camera.SetLocalPosition({5, 0, 0});
    ASSERT_TRUE(zones.IsInside());
    weather.Apply();
    EXPECT_FALSE(weather._rainParticlesPlaying);
    EXPECT_FLOAT_EQ(rainSound._volume, 0.065625f);
    weather.Apply();
    EXPECT_FLOAT_EQ(rainSound._volume, 0.0328125f);
    EXPECT_EQ(weather._rainAmount, 1.0f);

    // Without a local character there are no camera zones: never indoors, and the sound is left alone.
    client.SetLocalPlayer(0);
    weather.Apply();
    EXPECT_TRUE(weather._rainParticlesPlaying);
    EXPECT_FLOAT_EQ(rainSound._volume, 0.0328125f);
}

// The rain effects keep two units in front of the local character's rig camera; without a local character
// they stay where they are.
TEST_F(WeatherShelterTest, TheEffectsRootStaysTwoUnitsInFrontOfTheRigCamera)
{
    GameClient& client = Add<GameClient>(MakeObject("Client"));
    SceneObject& player = MakeObject("Player");
    SceneObject& rigObject = MakeObject("Rig");
    rigObject.SetParent(player.GetHandle(), false);
    CameraRig& rig = Add<CameraRig>(rigObject);
    SceneObject& camera = MakeObject("Camera", {1, 2, 3});
    camera.SetLocalRotation(Quat::AngleAxis(90, {0, 1, 0}));
    rig._camera = Handle<SceneObject>(&camera);
    client.SetLocalPlayer(rig.GetHandle());

    Weather& weather = Add<Weather>(MakeObject("Weather"));
    SceneObject& effects = MakeObject("Effects", {7, 7, 7});
    weather._effectsRoot = Handle<SceneObject>(&effects);

    client.SetLocalPlayer(0);
    weather.OnUpdate();
    EXPECT_NEAR(effects.GetWorldPosition().x, 7.0f, 1e-5f);

    client.SetLocalPlayer(rig.GetHandle());
    weather.OnUpdate();
    const Vec3 expected = Vec3{1, 2, 3} + 2.0f * (camera.GetWorldRotation() * Vec3{0, 0, 1});
    EXPECT_NEAR(effects.GetWorldPosition().x, expected.x, 1e-4f);
    EXPECT_NEAR(effects.GetWorldPosition().y, expected.y, 1e-4f);
    EXPECT_NEAR(effects.GetWorldPosition().z, expected.z, 1e-4f);
    EXPECT_NEAR(expected.x, 3.0f, 1e-4f); // a quarter turn about y: forward is +x
}
