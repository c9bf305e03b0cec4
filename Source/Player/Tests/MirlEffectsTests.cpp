// MirlEffects: footfall entries by mode, dust and trail thresholds, the magic timeline, and water volumes
// entered through a live physics world.
#include "Player/MirlEffects.h"

#include "Physics3D/Private/Tests/PhysicsTestSupport.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class MirlEffectsTest : public PhysicsSceneTest
{
protected:
    void SetUp() override
    {
        Settings.categories = "Default, PlayerDetectWorldTriggers, LeavesObjects, WaterObjects";
        PhysicsSceneTest::SetUp();
        character = &MakeObject("Mirl", {20, 0, 0});
        effects = &Add<MirlEffects>(*character);
        hoof = &AddSource("Hoof", effects->_hoof);
        gallop = &AddSource("Gallop", effects->_gallop);
        river = &AddSource("River", effects->_river);
        SetNow(10.0);
        effects->Update({}, 2.5f); // the first call silences everything and spends the start delay
    }
    AudioSource& AddSource(const char* name, Handle<AudioSource>& field)
    {
        AudioSource& source = Add<AudioSource>(MakeObject(name));
        field = Handle<AudioSource>(source.GetHandle());
        return source;
    }
    static void SetNow(double seconds) { Time::GetState()->time = seconds; }

    SceneObject* character = nullptr;
    MirlEffects* effects = nullptr;
    AudioSource* hoof = nullptr;
    AudioSource* gallop = nullptr;
    AudioSource* river = nullptr;
};
} // namespace

TEST_F(MirlEffectsTest, FootfallsFollowTheModeEntry)
{
    struct Case
    {
        const char* name;
        std::vector<float> pitch;
        std::vector<float> volume;
        MirlEffectsInput input;
        float hoofPitch, hoofVolume, gallopPitch, gallopVolume;
    };
    const Case cases[] = {
        {"standing", {0.8f, 1.0f, 1.2f}, {0.5f, 0.6f, 0.7f}, {0, 1, 0, 1, 0}, 1.0f, 0.0f, 1.0f, 0.0f},
        {"walking", {0.8f, 1.0f, 1.2f}, {0.5f, 0.6f, 0.7f}, {1, 0.5f, 0, 1, 1}, 1.0f, 0.3f, 1.0f, 0.0f},
        {"galloping", {0.8f, 1.0f, 1.2f}, {0.5f, 0.6f, 0.7f}, {5, 1, 0, 2, 1}, 1.0f, 0.0f, 1.2f, 0.7f},
        {"mode past the lists", {0.8f, 1.0f, 1.2f, 1.5f}, {0.5f, 0.6f, 0.7f}, {5, 1, 0, 9, 1}, 1.0f, 0.0f, 1.2f, 0.7f},
        {"in the air", {0.8f, 1.0f, 1.2f}, {0.5f, 0.6f, 0.7f}, {1, 1, 0.1f, 1, 1}, 1.0f, 0.0f, 1.0f, 0.0f},
        {"no volumes", {0.8f, 1.3f}, {}, {5, 1, 0, 6, 1}, 1.0f, 0.0f, 1.3f, 0.0f},
        {"no pitches", {}, {0.5f}, {1, 1, 0, 0, 1}, 1.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        hoof->_pitch = gallop->_pitch = 1.0f;
        hoof->_volume = gallop->_volume = 1.0f;
        effects->_pitch.assign(c.pitch.begin(), c.pitch.end());
        effects->_volume.assign(c.volume.begin(), c.volume.end());
        effects->Update(c.input, 0.016f);
        EXPECT_FLOAT_EQ(hoof->_pitch, c.hoofPitch) << c.name;
        EXPECT_FLOAT_EQ(hoof->_volume, c.hoofVolume) << c.name;
        EXPECT_FLOAT_EQ(gallop->_pitch, c.gallopPitch) << c.name;
        EXPECT_FLOAT_EQ(gallop->_volume, c.gallopVolume) << c.name;
    }
}

TEST_F(MirlEffectsTest, DustAndTrailStartAtTheirThresholds)
{
    const struct
    {
        float speed;
        float ground;
        bool dust;
    } dust[] = {{2.31f, 0.19f, true}, {2.31f, 0.2f, false}, {2.3f, 0.0f, false}, {5.0f, 0.0f, true}};
    for (const auto& c : dust)
    {
        effects->Update({c.speed, 1, c.ground, 2, 1}, 0.016f);
        EXPECT_EQ(effects->_dustActive, c.dust) << c.speed << " " << c.ground;
    }

    TrailRenderer& trail = Add<TrailRenderer>(*character);
    effects->_trail = Handle<TrailRenderer>(trail.GetHandle());
    const struct
    {
        double now;
        float speed;
        float ground;
        bool emitting;
    } steps[] = {{20.0, 0, 0, false}, {20.3, 1, 0, false}, {20.41, 1, 0, true}, {20.5, 1, 0.04f, false},
                 {20.6, 1, 0, false}, {21.01, 1, 0.03f, true}};
    for (const auto& s : steps)
    {
        SetNow(s.now);
        effects->Update({s.speed, 1, s.ground, 1, 1}, 0.016f);
        EXPECT_EQ(trail.emitting, s.emitting) << s.now;
    }
}

TEST_F(MirlEffectsTest, MagicFadesInAfterItsDelayAndSwitchesOnlyOnChange)
{
    effects->SetMagic(true);
    EXPECT_EQ(effects->_magicTimer, 0.6f);
    EXPECT_EQ(effects->_hornDelay, 0.1f);
    effects->Update({}, 0.05f);
    EXPECT_EQ(effects->_magicTimer, 0.6f); // still waiting for the horn
    effects->Update({}, 0.1f);
    EXPECT_GT(effects->_magicGlow, 0.0f);
    effects->SetMagic(true); // no change: the fade goes on
    EXPECT_LT(effects->_magicTimer, 0.6f);

    effects->SetMagic(false); // within the fade: it restarts from full glow
    EXPECT_EQ(effects->_magicGlow, 1.0f);
    EXPECT_EQ(effects->_magicTimer, 0.6f);
    for (int i = 0; i < 20; ++i)
        effects->Update({}, 0.05f);
    EXPECT_EQ(effects->_magicTimer, -1.0f);
    EXPECT_EQ(effects->_magicGlow, 0.0f);
    EXPECT_EQ(effects->_magicLight, 0.0f);

    effects->SetMagic(true);
    for (int i = 0; i < 20; ++i)
        effects->Update({}, 0.05f);
    EXPECT_EQ(effects->_magicGlow, 1.0f);
    EXPECT_EQ(effects->_magicLight, 1.5f);
}

TEST_F(MirlEffectsTest, WaterBurstsOncePerTwelveTenthsOfASecond)
{
    BoxCollider& water = Add<BoxCollider>(MakeObject("Pond", {0, 0, 0}));
    water.SetCategories("WaterObjects");
    water.SetIsTrigger(true);
    const struct
    {
        double now;
        float x;
        double burstUntil;
        bool splashing;
    } steps[] = {
        {30.0, 0, 31.2, true},   // entered running: a burst and a splash
        {30.5, 20, 31.2, false}, // left
        {30.8, 0, 31.2, true},   // back within 1.2 s: no second burst
        {31.0, 20, 31.2, false},
        {31.5, 0, 32.7, true},   // back after it: a burst again
    };
    for (const auto& s : steps)
    {
        SetNow(s.now);
        character->SetLocalPosition({s.x, 0, 0});
        river->_volume = 0.0f;
        effects->Update({2.0f, 1, 0, 1, 1}, 0.016f);
        EXPECT_DOUBLE_EQ(effects->_waterBurstTime, s.burstUntil) << s.now;
        EXPECT_EQ(effects->_splashing, s.splashing) << s.now;
        if (s.x == 0)
        {
            EXPECT_GT(river->_volume, 0.9f) << s.now; // set to 1 on entry, then eased toward the target 1
        }
    }
}
