// LampFlicker: each enable's noise row and phase, the intensity around the captured base, and the base
// restored on disable.
#include "World/LampFlicker.h"

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quillfern;

TEST(LampFlicker, EachEnableTakesTheNextSeedAndPhase)
{
    const struct
    {
        uint32_t before;
        float seed;
        float phase;
    } cases[] = {{0, 1.5f, 37}, {1, 2.5f, 74}, {6, 7.5f, 3}, {249, 250.5f, 34}, {250, 0.5f, 71}, {0xFFFFFFFFu, 0.5f, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(LampFlicker::SeedFor(c.before), c.seed) << c.before;
        EXPECT_EQ(LampFlicker::PhaseFor(c.before), c.phase) << c.before;
    }
    LampFlicker lamp;
    lamp.OnEnable();
    const float seed = lamp._seed;
    const float phase = lamp._phase;
    lamp.OnEnable();
    EXPECT_EQ(std::fmod(lamp._seed - seed + 251.0f, 251.0f), 1.0f);
    EXPECT_EQ(std::fmod(lamp._phase - phase + 256.0f, 256.0f), 37.0f);
}

TEST(LampFlicker, IntensityStaysAroundTheBase)
{
    struct Case
    {
        const char* name;
        float amount;
        float speed;
        float base;
        float dt;
    };
    const Case cases[] = {
        {"no depth", 0.0f, 5.0f, 3.0f, 0.016f},
        {"dark lamp", 0.18f, 5.0f, 0.0f, 0.016f},
        {"default", 0.18f, 5.0f, 2.0f, 0.016f},
        {"huge step", 0.18f, 1e9f, 2.0f, 1e3f},
        {"step past the float range", 0.18f, 3e38f, 2.0f, 10.0f},
        {"speed not a number", 0.18f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.016f},
        {"depth not a number", std::numeric_limits<float>::quiet_NaN(), 5.0f, 2.0f, 0.016f},
    };
    for (const Case& c : cases)
    {
        LampFlicker lamp;
        lamp._amount = c.amount;
        lamp._speed = c.speed;
        lamp._baseIntensity = c.base;
        lamp._seed = 1.5f;
        lamp._phase = 37.0f;
        for (int frame = 0; frame < 200; ++frame)
        {
            const float intensity = lamp.Step(c.dt);
            ASSERT_GE(lamp._phase, 0.0f) << c.name;
            ASSERT_LT(lamp._phase, 256.0f) << c.name;
            if (c.amount == 0.0f || std::isnan(c.amount) || c.base == 0.0f)
                ASSERT_EQ(intensity, c.base) << c.name;
            else
                ASSERT_LE(std::fabs(intensity - c.base), c.base * c.amount * 2.0f) << c.name;
        }
    }
}

TEST(LampFlicker, CapturesTheLightOnceAndRestoresItOnDisable)
{
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Lamps");
    SceneObject* lampObject = SceneObject::Resolve(SceneSystem::CreateObject("Lamp", scene, 0));
    ASSERT_NE(lampObject, nullptr);
    auto* light = static_cast<Light*>(Component::Resolve(lampObject->AddComponent(Light::StaticType())));
    auto* lamp = static_cast<LampFlicker*>(Component::Resolve(lampObject->AddComponent(LampFlicker::StaticType())));
    ASSERT_NE(light, nullptr);
    ASSERT_NE(lamp, nullptr);
    light->_intensity = 4.0f;
    lamp->_seed = 1.5f;
    lamp->_phase = 37.0f;
    lamp->_speed = 500.0f; // far along the noise even with a zero frame time
    lamp->OnUpdate();
    EXPECT_EQ(lamp->_baseIntensity, 4.0f);
    for (int frame = 0; frame < 50; ++frame)
    {
        lamp->_phase += 3.3f;
        light->_intensity = 9.0f; // another writer's value is overwritten, never taken as the base
        lamp->OnUpdate();
        ASSERT_LE(std::fabs(light->_intensity - 4.0f), 4.0f * 0.18f * 2.0f);
    }
    EXPECT_EQ(lamp->_baseIntensity, 4.0f);
    lamp->OnDisable();
    EXPECT_EQ(light->_intensity, 4.0f);

    // Without a light nothing is captured or touched.
    SceneObject* bare = SceneObject::Resolve(SceneSystem::CreateObject("Bare", scene, 0));
    auto* unlit = static_cast<LampFlicker*>(Component::Resolve(bare->AddComponent(LampFlicker::StaticType())));
    ASSERT_NE(unlit, nullptr);
    unlit->OnUpdate();
    unlit->OnDisable();
    EXPECT_LT(unlit->_baseIntensity, 0.0f);
    SceneSystem::Terminate();
}
