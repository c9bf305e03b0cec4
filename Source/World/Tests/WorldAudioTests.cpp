// WorldAudio: the day/night fade's steps on scaled time, the snap and the beds switched off at its end,
// sources found below the bed objects, and which instances SetDayAll reaches.
#include "World/WorldAudio.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>

#include <gtest/gtest.h>

using namespace Quillfern;

namespace
{
class WorldAudioFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Ambience");
        audio = static_cast<WorldAudio*>(Component::Resolve(Object("World Audio")->AddComponent(WorldAudio::StaticType())));
        ASSERT_NE(audio, nullptr);
        const float volumes[4] = {0.2f, 0.1f, 0.0f, 0.0f}; // as a day scene starts
        for (int i = 0; i < 4; ++i)
        {
            SceneObject* bed = Object("Bed");
            beds[i] = bed;
            // The forest beds hide their sources two levels down; the landscape beds carry their own.
            SceneObject* holder = bed;
            if (i % 2 == 0)
            {
                holder = Object("Grandchild");
                SceneObject* child = Object("Child");
                child->SetParent(bed->GetHandle(), false);
                holder->SetParent(child->GetHandle(), false);
            }
            sources[i] = static_cast<AudioSource*>(Component::Resolve(holder->AddComponent(AudioSource::StaticType())));
            ASSERT_NE(sources[i], nullptr);
            sources[i]->_volume = volumes[i];
        }
        audio->_dayForest = Handle<SceneObject>(beds[0]);
        audio->_dayLandscape = Handle<SceneObject>(beds[1]);
        audio->_nightForest = Handle<SceneObject>(beds[2]);
        audio->_nightLandscape = Handle<SceneObject>(beds[3]);
        beds[2]->SetActive(false);
        beds[3]->SetActive(false);
    }
    void TearDown() override
    {
        Time::GetState()->deltaTime = 0.0f;
        SceneSystem::Terminate();
    }
    SceneObject* Object(const char* name) { return SceneObject::Resolve(SceneSystem::CreateObject(name, scene, 0)); }

    // Updates with the given scaled delta until the fade ends (or 100 updates), counting the steps taken:
    // a step moves the outgoing day forest or ends the fade.
    int UpdatesUntilDone(float delta)
    {
        Time::GetState()->deltaTime = delta;
        int steps = 0;
        for (int i = 0; i < 100 && audio->_fading; ++i)
        {
            const float before = sources[0]->_volume;
            audio->OnUpdate();
            steps += sources[0]->_volume != before || !audio->_fading;
        }
        return steps;
    }

    uint64_t scene = 0;
    WorldAudio* audio = nullptr;
    SceneObject* beds[4] = {};
    AudioSource* sources[4] = {};
};
} // namespace

TEST_F(WorldAudioFixture, NightFadesInSevenStepsThenSnapsAndSwitchesTheDayOff)
{
    WorldAudio::SetDayAll(false);
    EXPECT_TRUE(audio->_fading);
    EXPECT_TRUE(beds[2]->IsActiveSelf()); // the incoming beds come on at once, silent
    EXPECT_TRUE(beds[3]->IsActiveSelf());

    // One step at the first update, then one per 0.1 s of game time: 0.2 x 0.9^7 is the first below 0.1.
    Time::GetState()->deltaTime = 0.05f;
    audio->OnUpdate();
    EXPECT_FLOAT_EQ(sources[0]->_volume, 0.18f);
    EXPECT_FLOAT_EQ(sources[2]->_volume, 0.003f);
    audio->OnUpdate(); // 0.05 s later: not due yet
    EXPECT_FLOAT_EQ(sources[0]->_volume, 0.18f);
    EXPECT_EQ(UpdatesUntilDone(0.1f), 6);

    EXPECT_FALSE(audio->_fading);
    EXPECT_EQ(sources[0]->_volume, 0.0f);
    EXPECT_EQ(sources[1]->_volume, 0.0f);
    EXPECT_EQ(sources[2]->_volume, 0.03f);
    EXPECT_EQ(sources[3]->_volume, 0.03f);
    EXPECT_FALSE(beds[0]->IsActiveSelf());
    EXPECT_FALSE(beds[1]->IsActiveSelf());
    EXPECT_TRUE(beds[2]->IsActiveSelf());

    // Back to day: the night forest at 0.03 is already below 0.1, so the first step finishes.
    WorldAudio::SetDayAll(true);
    EXPECT_TRUE(beds[0]->IsActiveSelf());
    EXPECT_EQ(UpdatesUntilDone(0.016f), 1);
    EXPECT_EQ(sources[0]->_volume, 0.2f);
    EXPECT_EQ(sources[1]->_volume, 0.1f);
    EXPECT_EQ(sources[2]->_volume, 0.0f);
    EXPECT_FALSE(beds[2]->IsActiveSelf());
    EXPECT_FALSE(beds[3]->IsActiveSelf());
}

TEST_F(WorldAudioFixture, PausedTimeHoldsTheFadeAndADisabledAmbienceIsNotReached)
{
    audio->SetDay(false);
    Time::GetState()->deltaTime = 0.0f;
    audio->OnUpdate();
    const float held = sources[0]->_volume;
    for (int i = 0; i < 20; ++i)
        audio->OnUpdate();
    EXPECT_EQ(sources[0]->_volume, held);
    EXPECT_TRUE(audio->_fading);

    audio->SetEnabled(false);
    WorldAudio::SetDayAll(true);
    EXPECT_FALSE(audio->_isDay);
    EXPECT_EQ(sources[0]->_volume, held);
    audio->SetEnabled(true);
    WorldAudio::SetDayAll(true);
    EXPECT_TRUE(audio->_isDay);
}

TEST_F(WorldAudioFixture, UnsetBedsAndAnOutgoingForestWithoutSourcesFinishAtOnce)
{
    audio->_dayForest = {};
    audio->_nightLandscape = {};
    audio->SetDay(false);
    ASSERT_EQ(audio->_beds.size(), 4u);
    EXPECT_TRUE(audio->_beds[0].sources.empty());
    EXPECT_EQ(UpdatesUntilDone(0.1f), 1);
    EXPECT_EQ(sources[1]->_volume, 0.0f);
    EXPECT_EQ(sources[2]->_volume, 0.03f);
    EXPECT_EQ(sources[0]->_volume, 0.2f); // not a bed any more: left alone
}
