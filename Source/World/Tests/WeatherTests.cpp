// Weather: day and night set at once, the smoothed turn and rain fade, the lamps, sun, moon, sprites,
// colours and house emission, and the day value handed to the world audio.
#include "World/Weather.h"
#include "World/WorldAudio.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/VisualEffects/VisualEffect.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Quillfern;

namespace
{
class WeatherFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Weather");
        SceneObject* host = Object("Weather");
        environment = Add<Environment>(host);
        audio = Add<WorldAudio>(host);
        weather = Add<Weather>(host);
        ASSERT_NE(weather, nullptr);
        root = Object("Light Root");
        SceneObject* sunObject = Object("Sun");
        SceneObject* moonObject = Object("Moon");
        sunObject->SetParent(root->GetHandle(), false);
        moonObject->SetParent(root->GetHandle(), false);
        sun = Add<Light>(sunObject);
        moon = Add<Light>(moonObject);
        sunSprite = Object("Sun Sprite");
        moonSprite = Object("Moon Sprite");
        for (SceneObject*& lamp : lamps)
        {
            lamp = Object("Lamp");
            weather->_worldLights.emplace_back(lamp);
        }
        rainEffect = Object("Rain Effect");
        rainEffect->SetActive(false);
        weather->_rainParticles = Handle<VisualEffect>(Add<VisualEffect>(Object("Rain")));
        weather->_rainEffects.emplace_back(rainEffect);
        houses = static_cast<MaterialAsset*>(TypeRegistry::CreateInstance(MaterialAsset::StaticType(), MemoryTag::Asset));
        clouds = static_cast<MaterialAsset*>(TypeRegistry::CreateInstance(MaterialAsset::StaticType(), MemoryTag::Asset));

        weather->_lightRoot = Handle<SceneObject>(root);
        weather->_sun = Handle<Light>(sun);
        weather->_moon = Handle<Light>(moon);
        weather->_sunSprite = Handle<SceneObject>(sunSprite);
        weather->_moonSprite = Handle<SceneObject>(moonSprite);
        weather->_environment = Handle<Environment>(environment);
        weather->_houseMaterial = Handle<MaterialAsset>(houses);
        weather->_cloudMaterial = Handle<MaterialAsset>(clouds);
        weather->_houseEmission = {0.9f, 0.6f, 0.2f};
        // Night black, noon white; rain turns everything blue.
        weather->_ambientColors.colorKeys = {{Color{0, 0, 0, 1}, 0.0f}, {Color{1, 1, 1, 1}, 1.0f}};
        weather->_fogColors.colorKeys = {{Color{0, 0, 0, 1}, 0.0f}, {Color{1, 1, 1, 1}, 1.0f}};
        weather->_rainAmbientColors.colorKeys = {{Color{0, 0, 1, 1}, 0.0f}};
    }
    void TearDown() override
    {
        Time::GetState()->deltaTime = 0.0f;
        SceneSystem::Terminate();
        TypeRegistry::DestroyInstance(houses);
        TypeRegistry::DestroyInstance(clouds);
    }
    SceneObject* Object(const char* name) { return SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0)); }
    template <typename T> T* Add(SceneObject* object)
    {
        return static_cast<T*>(Component::Resolve(object->AddComponent(T::StaticType())));
    }
    float Angle() const // the light root's turn about Y, in degrees [0, 360)
    {
        const Quat q = root->GetWorldRotation();
        const float degrees = 2.0f * std::atan2(q.y, q.w) * Math::DegreesPerRadian;
        return std::fmod(degrees + 720.0f, 360.0f);
    }
    float Property(const MaterialAsset* material, const char* name, int index) const
    {
        const MaterialProperty* property = material->FindProperty(HashName(name));
        return property != nullptr ? property->values[index] : -1.0f;
    }

    uint64_t scene = 0;
    Weather* weather = nullptr;
    WorldAudio* audio = nullptr;
    Environment* environment = nullptr;
    SceneObject* root = nullptr;
    Light* sun = nullptr;
    Light* moon = nullptr;
    SceneObject* sunSprite = nullptr;
    SceneObject* moonSprite = nullptr;
    SceneObject* lamps[2] = {};
    SceneObject* rainEffect = nullptr;
    MaterialAsset* houses = nullptr;
    MaterialAsset* clouds = nullptr;
};
} // namespace

TEST_F(WeatherFixture, SetAllTimeLightsNoonAndMidnightAtOnce)
{
    struct Case
    {
        int32_t hour;
        bool night;
        float angle;
    };
    // Noon after midnight and midnight after noon: each lands in one call from the other.
    for (const Case& c : {Case{12, false, 0.0f}, Case{0, true, 180.0f}, Case{12, false, 0.0f}})
    {
        SCOPED_TRACE(c.hour);
        Weather::SetAllTime(c.hour, false);
        EXPECT_NEAR(std::fmod(Angle() + 1.0f, 360.0f) - 1.0f, c.angle, 1e-3f);
        EXPECT_FLOAT_EQ(sun->_intensity, c.night ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(moon->_intensity, c.night ? 1.0f : 0.0f);
        EXPECT_EQ(sun->IsEnabled(), !c.night);
        EXPECT_EQ(moon->IsEnabled(), c.night);
        EXPECT_EQ(sunSprite->IsActiveSelf(), !c.night);
        EXPECT_EQ(moonSprite->IsActiveSelf(), c.night);
        for (SceneObject* lamp : lamps)
            EXPECT_EQ(lamp->IsActiveSelf(), c.night);
        EXPECT_EQ(audio->_isDay, !c.night);
        const float level = c.night ? 0.0f : 1.0f; // gradients at t = 0 by night, t = 1 by day
        EXPECT_NEAR(environment->_ambientColor.r, level, 1e-5f);
        EXPECT_NEAR(environment->_fogColor.g, level, 1e-5f);
        EXPECT_NEAR(environment->_skyColor.b, level, 1e-5f);
        EXPECT_EQ(Property(houses, "emissionColor", 0), c.night ? 0.9f : 0.0f);
        EXPECT_EQ(houses->FindProperty(HashName("emissionColor"))->kind, 3);
        EXPECT_EQ(Property(clouds, "value", 0), 1.0f);
        // The sun's local turn: half a turn about Y after 45 degrees about X at noon.
        const Quat expected = c.night ? Quat{0, 1, 0, 0} * Quat::AngleAxis(-45.0f, Vec3{1, 0, 0})
                                      : Quat{0, 1, 0, 0} * Quat::AngleAxis(45.0f, Vec3{1, 0, 0});
        EXPECT_NEAR(std::fabs(Quat::Dot(sun->GetOwner()->GetLocalRotation(), expected)), 1.0f, 1e-5f);
    }
}

TEST_F(WeatherFixture, AServerChangeTurnsAndRainsGradually)
{
    Weather::SetAllTime(12, false);
    Weather::SetAll(22, true, false);
    EXPECT_EQ(weather->_hour, 22);
    EXPECT_EQ(weather->_rainAmount, 0.0f); // nothing until the next apply

    // The 0.1 s timer: the frame that reaches it applies, the next ones wait.
    Time::GetState()->deltaTime = 0.06f;
    weather->_updateTimer = 0.0f;
    weather->OnUpdate();
    EXPECT_EQ(weather->_rainAmount, 0.0f);
    weather->OnUpdate();
    EXPECT_FLOAT_EQ(weather->_rainAmount, 0.02f);
    EXPECT_NEAR(Angle(), 0.2f, 1e-3f); // 0.2 degrees per apply toward 150 degrees
    for (SceneObject* lamp : lamps)
        EXPECT_TRUE(lamp->IsActiveSelf());

    // After apply n the rain is 1 - 0.98^n. The particles and effects read the amount before it rises, so
    // the particles start at the apply that sees 0.2 or more (0.98^12 = 0.78: n = 13) and the effects at the
    // one that sees more than 0.5 (0.98^35 = 0.49: n = 36).
    int particlesAt = 0, effectsAt = 0;
    for (int n = 2; n <= 60; ++n)
    {
        weather->Apply();
        if (particlesAt == 0 && weather->_rainParticlesPlaying)
            particlesAt = n;
        if (effectsAt == 0 && rainEffect->IsActiveSelf())
            effectsAt = n;
    }
    EXPECT_EQ(particlesAt, 13);
    EXPECT_EQ(effectsAt, 36);
    EXPECT_NEAR(Angle(), 60 * 0.2f, 1e-2f);

    // A snap brings the rain to its target and the root to the hour at once.
    Weather::SetAll(22, false, true);
    weather->Apply();
    EXPECT_EQ(weather->_rainAmount, 0.0f);
    EXPECT_NEAR(Angle(), 150.0f, 1e-3f);
}

TEST_F(WeatherFixture, EnablingAppliesAtTheFirstUpdateAndDayHoursKeepLampsOff)
{
    for (SceneObject* lamp : lamps)
        lamp->SetActive(true);
    weather->SetEnabled(false);
    weather->_hour = 10;
    weather->SetEnabled(true);
    Time::GetState()->deltaTime = 0.0f;
    weather->OnUpdate();
    for (SceneObject* lamp : lamps)
        EXPECT_FALSE(lamp->IsActiveSelf());

    const struct
    {
        int32_t hour;
        bool night;
    } hours[] = {{5, true}, {6, false}, {18, false}, {19, true}, {0, true}, {23, true}, {12, false}};
    for (const auto& h : hours)
        EXPECT_EQ(Weather::IsNight(h.hour), h.night) << h.hour;
}
