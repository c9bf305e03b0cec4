// AmbientMusic: which clip plays, the schedule of clip length plus pause, the singleton, and Stop.
#include "World/AmbientMusic.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Quillfern;

namespace
{
class AmbientMusicFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        const uint64_t scene = SceneSystem::CreateScene("Music");
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject("Music", scene, 0));
        music = static_cast<AmbientMusic*>(Component::Resolve(object->AddComponent(AmbientMusic::StaticType())));
        source = static_cast<AudioSource*>(Component::Resolve(object->AddComponent(AudioSource::StaticType())));
        ASSERT_NE(music, nullptr);
        ASSERT_NE(source, nullptr);
        music->_source = Handle<AudioSource>(source);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        for (Object* clip : clips)
            TypeRegistry::DestroyInstance(clip);
    }
    Handle<AudioClip> Clip(uint64_t samples, uint32_t frequency)
    {
        auto* clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        clip->_samples = samples;
        clip->_frequency = frequency;
        clips.push_back(clip);
        return Handle<AudioClip>(clip);
    }

    AmbientMusic* music = nullptr;
    AudioSource* source = nullptr;
    std::vector<Object*> clips;
};
} // namespace

TEST_F(AmbientMusicFixture, EnablingBecomesTheInstanceAndWaitsAMinute)
{
    EXPECT_EQ(AmbientMusic::Instance(), music);
    const double before = Time::GetRealtime();
    music->SetEnabled(false);
    EXPECT_EQ(AmbientMusic::Instance(), nullptr);
    music->SetEnabled(true);
    EXPECT_EQ(AmbientMusic::Instance(), music);
    EXPECT_GE(music->_nextPlayTime, before + 60.0);
    EXPECT_LE(music->_nextPlayTime, Time::GetRealtime() + 60.0);
}

TEST_F(AmbientMusicFixture, TheFirstClipNeverPlaysAndTheNextPickWaitsForClipAndPause)
{
    const Handle<AudioClip> first = Clip(48000, 48000);
    const Handle<AudioClip> second = Clip(2400000, 48000); // 50 s
    music->_clips = {first};
    music->_nextPlayTime = 0.0;
    music->Tick(1000.0);
    EXPECT_FALSE(source->_resource);
    EXPECT_EQ(music->_nextPlayTime, 0.0); // still due: tried again next frame

    music->_clips = {first, second};
    double now = 1000.0;
    int shortest = 1000, longest = 0;
    for (int i = 0; i < 2000; ++i)
    {
        source->_resource = {};
        music->Tick(now);
        ASSERT_EQ(source->_resource.Value, second.Value);
        const double wait = music->_nextPlayTime - now - 50.0;
        ASSERT_EQ(wait, std::floor(wait));
        shortest = std::min(shortest, int(wait));
        longest = std::max(longest, int(wait));
        source->_resource = {};
        music->Tick(music->_nextPlayTime - 0.001); // not due yet
        ASSERT_FALSE(source->_resource) << "picked early";
        now = music->_nextPlayTime;
    }
    EXPECT_EQ(shortest, 60);
    EXPECT_EQ(longest, 119);

    // A seed whose first pause draw is 60 s: the next pick comes 110 s after the 50 s clip started.
    for (uint32_t seed = 1;; ++seed)
    {
        std::mt19937 probe(seed);
        std::uniform_int_distribution<int32_t> pick(0, 1);
        while (pick(probe) == 0)
        {
        }
        if (std::uniform_int_distribution<int32_t>(60, 119)(probe) != 60)
            continue;
        music->_random.seed(seed);
        const double start = music->_nextPlayTime;
        music->Tick(start);
        EXPECT_EQ(music->_nextPlayTime, start + 110.0);
        break;
    }
}

TEST_F(AmbientMusicFixture, MissingSourceOrClipStillSchedulesAndStopKeepsAnIdleSource)
{
    const Handle<AudioClip> kept = Clip(48000, 0); // no frequency: length 0
    music->_clips = {kept, Clip(1, 1)};
    TypeRegistry::DestroyInstance(clips.back());
    clips.pop_back();
    music->_nextPlayTime = 0.0;
    music->Tick(10.0);
    EXPECT_FALSE(source->_resource);
    EXPECT_GE(music->_nextPlayTime, 70.0);
    EXPECT_LE(music->_nextPlayTime, 129.0);

    source->_resource = Handle<AudioResource>(kept.Value);
    music->Stop();
    EXPECT_EQ(source->_resource.Value, kept.Value);
}
