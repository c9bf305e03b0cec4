// Container playbacks on a voice-keeping test engine: handles and the table, self-containment, the
// forwarding rules, random picks and schedules, layered seeks, and interactive beats, rules and switches.
#include "Containers/AudioContainers.h"
#include "VoiceKeepingEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioContainers.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
using namespace AudioImpl;

class ContainerPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        Log::Initialize(LogConfig{false, false, "", false});
        Previous = AudioEngine::Install(&Engine);
        Engine.Up(Settings);
        ContainerRandom::Seed(12345);
    }
    void TearDown() override
    {
        AudioSystem::Instance().Down();
        for (Object* object : Objects)
            TypeRegistry::DestroyInstance(object);
        AudioEngine::Install(Previous);
        Log::Terminate();
    }
    template <typename T> T* New()
    {
        T* object = static_cast<T*>(TypeRegistry::CreateInstance(T::StaticType(), MemoryTag::Asset));
        Objects.push_back(object);
        return object;
    }
    // A mono clip of the given length and frequency.
    uint64_t Clip(uint64_t frames = 48000, uint32_t frequency = 48000)
    {
        auto* clip = New<AudioClip>();
        clip->_frequency = frequency;
        clip->_samples = frames;
        clip->_channels = 1;
        return clip->GetHandle();
    }
    AudioRandomContainer* Random(std::vector<uint64_t> resources)
    {
        auto* container = New<AudioRandomContainer>();
        for (uint64_t resource : resources)
        {
            AudioRandomContainerElement element;
            element.resource.Value = resource;
            container->elements.push_back(element);
        }
        return container;
    }
    VoiceHandle Play(Object* container, uint64_t owner = 0, uint64_t startTime = 0)
    {
        AudioPlayDesc desc;
        desc.owner = owner;
        desc.startTime = startTime;
        return AudioPlayback::Play(container->GetHandle(), desc);
    }
    static std::vector<std::string> Warnings(Testing::ScopedLogCapture& capture)
    {
        Log::Flush();
        std::vector<std::string> warnings;
        for (const auto& record : capture.Take())
            if (record.Level == LogLevel::Warn)
                warnings.push_back(record.Message);
        return warnings;
    }
    std::vector<uint64_t> PlayedResources(size_t from = 0) const
    {
        std::vector<uint64_t> played;
        for (size_t i = from; i < Engine.Voices.size(); ++i)
            played.push_back(Engine.Voices[i].resource);
        return played;
    }

    VoiceKeepingEngine Engine;
    IAudioEngine* Previous = nullptr;
    AudioSettings Settings;
    std::vector<Object*> Objects;
};

// ---- Framework ---------------------------------------------------------------------------------------

TEST_F(ContainerPlaybackTest, SelfContainingContainersAreRefusedWithOneWarningEach)
{
    Testing::ScopedLogCapture capture;
    auto* self = Random({Clip()});
    self->virtualPath = "project://Assets/Audio/Loop.randomcontainer";
    AudioRandomContainerElement element;
    element.resource.Value = self->GetHandle();
    self->elements.push_back(element);

    // A layered container holding a random container holding the layered one.
    auto* layered = New<AudioLayeredContainer>();
    layered->virtualPath = "project://Assets/Audio/Outer.layeredcontainer";
    auto* inner = Random({layered->GetHandle()});
    AudioLayeredContainerLayer layer;
    layer.resource.Value = inner->GetHandle();
    layered->layers.push_back(layer);

    EXPECT_EQ(Play(self), 0u);
    EXPECT_EQ(Play(self), 0u);
    EXPECT_EQ(Play(layered), 0u);
    EXPECT_TRUE(Engine.Voices.empty());
    EXPECT_EQ(Warnings(capture), (std::vector<std::string>{"the audio container 'Loop' contains itself (not played)",
                                                  "the audio container 'Outer' contains itself (not played)"}));
}

TEST_F(ContainerPlaybackTest, NestingCountsAsSelfContainingFromDepthSixtyFour)
{
    // chain[i] holds chain[i + 1]; the last one holds a clip.
    auto build = [&](size_t length) {
        std::vector<AudioLayeredContainer*> chain;
        for (size_t i = 0; i < length; ++i)
            chain.push_back(New<AudioLayeredContainer>());
        for (size_t i = 0; i < length; ++i)
        {
            AudioLayeredContainerLayer layer;
            layer.resource.Value = i + 1 < length ? chain[i + 1]->GetHandle() : Clip();
            chain[i]->layers.push_back(layer);
        }
        return chain.front();
    };
    AudioLayeredContainer* shallow = build(64);
    AudioLayeredContainer* deep = build(65);
    EXPECT_FALSE(ContainsSelf(shallow, shallow, 0));
    EXPECT_TRUE(ContainsSelf(deep, deep, 0));
    // A nested playback plays its clip through every level.
    EXPECT_NE(Play(build(3)), 0u);
    EXPECT_EQ(Engine.Voices.size(), 1u);
}

TEST_F(ContainerPlaybackTest, SharedChildrenAreCheckedOnceAndNestedStartsStayBounded)
{
    // Forty levels, each holding the next one twice: 2^40 paths through 40 containers.
    std::vector<AudioLayeredContainer*> levels;
    for (int i = 0; i < 40; ++i)
        levels.push_back(New<AudioLayeredContainer>());
    const uint64_t clip = Clip();
    for (size_t i = 0; i < levels.size(); ++i)
        for (int copy = 0; copy < 2; ++copy)
        {
            AudioLayeredContainerLayer layer;
            layer.resource.Value = i + 1 < levels.size() ? levels[i + 1]->GetHandle() : clip;
            levels[i]->layers.push_back(layer);
        }
    EXPECT_FALSE(ContainsSelf(levels.front(), levels.front(), 0));
    // Playing it starts a bounded number of voices, says so once and returns.
    Testing::ScopedLogCapture capture;
    levels[0]->virtualPath = "project://Assets/Audio/Wide.layeredcontainer";
    for (int play = 0; play < 2; ++play)
        EXPECT_NE(Play(levels.front()), 0u);
    EXPECT_GT(Engine.Voices.size(), 0u);
    EXPECT_LE(Engine.Voices.size(), 2 * 4096u);
    EXPECT_EQ(Warnings(capture), (std::vector<std::string>{
                            "the audio container 'Wide' starts more than 1024 nested playbacks at once (the rest not played)"}));
}

TEST_F(ContainerPlaybackTest, StaleHandlesDoNothingAndGenerationsWrapToOne)
{
    auto* container = Random({Clip()});
    const VoiceHandle first = Play(container);
    ASSERT_TRUE(IsContainerHandle(first));
    EXPECT_EQ(VoiceGeneration(first), 1u);
    EXPECT_TRUE(AudioPlayback::IsPlaying(first));

    Engine.Voices[0].playing = false; // the child ends
    AudioSystem::Instance().Pump();
    EXPECT_FALSE(AudioPlayback::IsPlaying(first));

    const VoiceHandle second = Play(container);
    EXPECT_EQ(VoiceSlot(second), VoiceSlot(first));
    EXPECT_EQ(VoiceGeneration(second), 2u);
    AudioPlayback::SetVolume(first, 0.25f); // stale: the new child keeps its volume
    EXPECT_EQ(Engine.Voices[1].volume, 1.0f);
    AudioPlayback::Stop(second);
    AudioSystem::Instance().Pump();

    ContainerPlaybackTable::SetGeneration(VoiceSlot(first) - ContainerHandleBit, std::numeric_limits<uint32_t>::max());
    const VoiceHandle last = Play(container);
    EXPECT_EQ(VoiceGeneration(last), std::numeric_limits<uint32_t>::max());
    AudioPlayback::Stop(last);
    AudioSystem::Instance().Pump();
    EXPECT_EQ(VoiceGeneration(Play(container)), 1u);

    // Not up: nothing is entered.
    AudioSystem::Instance().Down();
    EXPECT_EQ(Play(container), 0u);
}

TEST_F(ContainerPlaybackTest, ResumingMovesOnlyChildrenThatHadNotBegun)
{
    // Two pulses 400 samples apart from 800: children at 800 and 1200.
    auto* container = Random({Clip(), Clip()});
    container->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    container->automaticTriggerTime = 400.0f / 48000.0f;
    container->loopMode = AudioRandomContainerLoopMode::Clips;
    container->loopCount = 2;
    const VoiceHandle handle = Play(container, 0, 800);
    ASSERT_EQ(Engine.Voices.size(), 2u);
    ASSERT_EQ(Engine.Voices[0].startTime, 800u);
    ASSERT_EQ(Engine.Voices[1].startTime, 1200u);

    Engine.Now = 1000;
    AudioPlayback::Pause(handle);
    EXPECT_TRUE(Engine.Voices[0].paused && Engine.Voices[1].paused);
    EXPECT_FALSE(AudioPlayback::IsPlaying(handle));
    Engine.Now = 1500;
    AudioPlayback::UnPause(handle);
    EXPECT_EQ(Engine.Voices[0].startTime, 800u);
    EXPECT_EQ(Engine.Voices[1].startTime, 1700u);
    EXPECT_FALSE(Engine.Voices[1].paused);

    // Once a child has begun, a new scheduled start changes nothing.
    AudioPlayback::SetScheduledStartTime(handle, 5000);
    EXPECT_EQ(Engine.Voices[1].startTime, 1700u);
}

TEST_F(ContainerPlaybackTest, PlaybacksIntoDirectBusesScheduleOnTheOutputClock)
{
    // Gameplay has been paused for a while: its clock stands at 1000 while the output has reached 48000.
    AudioBusDesc busDesc;
    busDesc.clock = AudioBusClock::Direct;
    const BusHandle direct = Engine.CreateBus(busDesc);
    const BusHandle gameplay = Engine.CreateBus(AudioBusDesc{});
    ASSERT_TRUE(Engine.IsDirectBus(direct));
    Engine.Now = 1000;
    Engine.Wall = 48000;

    auto* container = Random({Clip(4800), Clip(4800)});
    container->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    container->automaticTriggerTime = 0.05f; // a start every 2400 samples
    container->loopMode = AudioRandomContainerLoopMode::Infinite;
    auto play = [&](BusHandle bus) {
        AudioPlayDesc desc;
        desc.output = bus;
        const size_t first = Engine.Voices.size();
        const VoiceHandle handle = AudioPlayback::Play(container->GetHandle(), desc);
        return std::pair{handle, first};
    };
    const auto [onDirect, directFirst] = play(direct);
    const auto [onGameplay, gameplayFirst] = play(gameplay);
    auto* directPlayback = ContainerPlaybackTable::Find(onDirect);
    ASSERT_NE(directPlayback, nullptr);
    EXPECT_TRUE(directPlayback->IsDirect());
    EXPECT_FALSE(ContainerPlaybackTable::Find(onGameplay)->IsDirect());
    // The first start lies ahead of the clock of each bus.
    EXPECT_GE(Engine.Voices[directFirst].startTime, 48000u);
    EXPECT_LT(Engine.Voices[gameplayFirst].startTime, 48000u);

    // Half a second of output with gameplay still paused: the direct playback keeps its pulse going, the
    // other waits for its clock.
    auto startsOn = [&](BusHandle bus) {
        return std::count_if(Engine.Voices.begin(), Engine.Voices.end(), [&](const auto& v) { return v.desc.output == bus; });
    };
    const auto gameplayBefore = startsOn(gameplay);
    for (int frame = 0; frame < 30; ++frame)
    {
        Engine.Wall += 800;
        ContainerPlaybackTable::UpdateAll();
    }
    EXPECT_GE(startsOn(direct), 10);
    EXPECT_EQ(startsOn(gameplay), gameplayBefore);

    // Pause and resume move the pending start by the output time that passed.
    AudioPlayback::Pause(onDirect);
    const uint64_t pendingBefore = Engine.Voices.back().startTime;
    ASSERT_GT(pendingBefore, Engine.Wall);
    Engine.Wall += 4800;
    AudioPlayback::UnPause(onDirect);
    EXPECT_EQ(Engine.Voices.back().startTime, pendingBefore + 4800);
}

// Plays given children with chosen volume factors.
class FactorPlayback final : public AudioContainerPlayback
{
public:
    using AudioContainerPlayback::AudioContainerPlayback;
    void Update() override { PruneChildren(); }
    bool IsPending() const override { return false; }
};

TEST_F(ContainerPlaybackTest, VolumeReachesChildrenTimesTheirFactorHeldTo16)
{
    auto* container = Random({Clip()});
    FactorPlayback playback(container->GetHandle(), AudioPlayDesc{});
    playback.PlayChild(Clip(), 0, 0, false, 0.5f, 1.0f, 0);
    playback.PlayChild(Clip(), 0, 0, false, 10.0f, 1.0f, 1);
    playback.SetVolume(2.0f);
    EXPECT_FLOAT_EQ(Engine.Voices[0].volume, 1.0f);
    EXPECT_FLOAT_EQ(Engine.Voices[1].volume, 16.0f);
    VoiceHandle voices[1] = {};
    EXPECT_EQ(playback.GetVoices(voices), 2u);
    EXPECT_EQ(voices[0], MakeVoiceHandle(0, 1));
}

TEST_F(ContainerPlaybackTest, EachOwnerKeepsItsOwnSequence)
{
    const uint64_t a = Clip(), b = Clip(), c = Clip();
    auto* container = Random({a, b, c});
    container->playbackMode = AudioRandomContainerPlaybackMode::Sequential;
    auto* ownerOne = New<AudioClip>();
    auto* ownerTwo = New<AudioClip>();
    Play(container, ownerOne->GetHandle());
    Play(container, ownerOne->GetHandle());
    Play(container, ownerTwo->GetHandle());
    Play(container, 0);
    Play(container, 0);
    EXPECT_EQ(PlayedResources(), (std::vector<uint64_t>{a, b, a, a, b}));
}

TEST_F(ContainerPlaybackTest, ClipLengthsAndTimesSaturateInsteadOfOverflowing)
{
    const uint64_t clip = Clip(48000, 48000);
    EXPECT_EQ(ClipDurationSamples(clip, 1.0), 48000u);
    EXPECT_EQ(ClipDurationSamples(clip, -2.0), 24000u);
    EXPECT_EQ(ClipDurationSamples(clip, 1e-300), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(ClipDurationSamples(clip, 0.0), 0u);
    EXPECT_EQ(ClipDurationSamples(Random({clip})->GetHandle(), 1.0), 0u);
    EXPECT_EQ(ShiftTime(5, -9), 0u);
    EXPECT_EQ(ShiftTime(std::numeric_limits<uint64_t>::max() - 1, 9), std::numeric_limits<uint64_t>::max());

    // A vanishing pitch makes beats, clip ends and positions astronomically far; switches still plan.
    auto* music = New<AudioInteractiveContainer>();
    for (const char* name : {"A", "B"})
    {
        AudioInteractiveContainerClip entry;
        entry.name = name;
        entry.resource.Value = clip;
        music->clips.push_back(entry);
    }
    music->beatsPerMinute = 1e30f;
    AudioPlayDesc desc;
    desc.pitch = 1e-30f;
    const VoiceHandle handle = AudioPlayback::Play(music->GetHandle(), desc);
    ASSERT_NE(handle, 0u);
    AudioPlayback::SwitchToClip(handle, "B");
    AudioSystem::Instance().Pump();
    AudioPlayback::SetTimeSamples(handle, std::numeric_limits<uint64_t>::max());
    AudioSystem::Instance().Pump();
}

// ---- Random ------------------------------------------------------------------------------------------

TEST_F(ContainerPlaybackTest, PicksFollowTheirModeAndAvoidWindow)
{
    {
        // Shuffle: every cycle of three plays each element once, never repeating across the cycle seam.
        auto* container = Random({Clip(), Clip(), Clip()});
        RandomState state;
        std::vector<int32_t> picks;
        for (int i = 0; i < 60; ++i)
            picks.push_back(PickElement(*container, state));
        for (size_t cycle = 0; cycle < picks.size(); cycle += 3)
            EXPECT_EQ(std::set<int32_t>(picks.begin() + cycle, picks.begin() + cycle + 3).size(), 3u) << cycle;
        for (size_t i = 1; i < picks.size(); ++i)
            EXPECT_NE(picks[i], picks[i - 1]) << i;
    }
    {
        // Random over four with avoid 10: the avoid count is 3, so each pick is the one not among the last three.
        auto* container = Random({Clip(), Clip(), Clip(), Clip()});
        container->playbackMode = AudioRandomContainerPlaybackMode::Random;
        container->avoidRepeatingLast = 10;
        RandomState state;
        std::vector<int32_t> picks;
        for (int i = 0; i < 40; ++i)
            picks.push_back(PickElement(*container, state));
        for (size_t i = 3; i < picks.size(); ++i)
            EXPECT_EQ(std::set<int32_t>({picks[i], picks[i - 1], picks[i - 2], picks[i - 3]}).size(), 4u) << i;
    }
    {
        // Sequential skips what can't play; changing the element count starts over.
        auto* container = Random({Clip(), Clip(), Clip()});
        container->playbackMode = AudioRandomContainerPlaybackMode::Sequential;
        container->elements[1].enabled = false;
        RandomState state;
        std::vector<int32_t> picks;
        for (int i = 0; i < 5; ++i)
            picks.push_back(PickElement(*container, state));
        EXPECT_EQ(picks, (std::vector<int32_t>{0, 2, 0, 2, 0}));
        container->elements.push_back(container->elements[0]);
        EXPECT_EQ(PickElement(*container, state), 0);
        container->elements.clear();
        EXPECT_EQ(PickElement(*container, state), -1);
    }
    {
        // Disabling an element drops it from the shuffle bag.
        auto* container = Random({Clip(), Clip(), Clip()});
        RandomState state;
        const int32_t first = PickElement(*container, state);
        const int32_t removed = (first + 1) % 3;
        container->elements[static_cast<size_t>(removed)].enabled = false;
        const int32_t second = PickElement(*container, state);
        EXPECT_NE(second, removed);
        EXPECT_NE(second, first);
    }
}

TEST_F(ContainerPlaybackTest, LevelAndPitchRandomizationStayInsideTheirRanges)
{
    struct Case
    {
        Vec2 volumeRange;
        float pitch;
        float lowVolume, highVolume, expectedPitch;
    } cases[] = {
        {{-6.0f, 3.0f}, 0.0f, std::pow(10.0f, -6.0f / 20.0f), 1.0f, 1.0f},
        {{-100.0f, -90.0f}, 0.0f, 1e-4f, 1e-4f, 1.0f},
        {{0.0f, 0.0f}, 1200.0f, 1.0f, 1.0f, 2.0f},
        {{0.0f, 0.0f}, 2400.0f, 1.0f, 1.0f, std::exp2(1902.0f / 1200.0f)},
        {{0.0f, 0.0f}, -5000.0f, 1.0f, 1.0f, std::exp2(-1.585f)},
    };
    for (const Case& c : cases)
    {
        auto* container = Random({Clip()});
        container->volumeRandomizationRange = c.volumeRange;
        container->pitch = c.pitch;
        for (int i = 0; i < 20; ++i)
        {
            const size_t before = Engine.Voices.size();
            ASSERT_NE(Play(container), 0u);
            const AudioPlayDesc& desc = Engine.Voices[before].desc;
            EXPECT_GE(desc.volume, c.lowVolume * 0.9999f) << c.volumeRange.x;
            EXPECT_LE(desc.volume, c.highVolume * 1.0001f) << c.volumeRange.x;
            EXPECT_NEAR(desc.pitch, c.expectedPitch, 1e-4f) << c.pitch;
        }
    }
}

TEST_F(ContainerPlaybackTest, AutomaticTriggerCountsFollowLoopModes)
{
    struct Case
    {
        AudioRandomContainerLoopMode mode;
        int32_t loopCount;
        Vec2I randomization;
        size_t triggers;
    } cases[] = {
        {AudioRandomContainerLoopMode::Cycles, 2, {0, 0}, 6},
        {AudioRandomContainerLoopMode::Cycles, 0, {0, 0}, 3},
        {AudioRandomContainerLoopMode::Clips, 4, {0, 0}, 4},
        {AudioRandomContainerLoopMode::Clips, -7, {-3, -3}, 1},
    };
    for (const Case& c : cases)
    {
        auto* container = Random({Clip(), Clip(), Clip()});
        container->triggerMode = AudioRandomContainerTriggerMode::Automatic;
        container->automaticTriggerTime = 0.001f; // 48 samples: every trigger falls in the look-ahead
        container->loopMode = c.mode;
        container->loopCount = c.loopCount;
        container->loopCountRandomizationRange = c.randomization;
        const size_t before = Engine.Voices.size();
        const VoiceHandle handle = Play(container);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(Engine.Voices.size() - before, c.triggers) << c.loopCount;
        for (size_t i = before + 1; i < Engine.Voices.size(); ++i)
            EXPECT_EQ(Engine.Voices[i].startTime - Engine.Voices[i - 1].startTime, 48u);
    }
    // The loop count and its randomization are summed without overflow.
    auto* extreme = Random({Clip()});
    extreme->loopCount = std::numeric_limits<int32_t>::max();
    extreme->loopCountRandomizationRange = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
    EXPECT_EQ(RandomLoopCount(*extreme), std::numeric_limits<int32_t>::max());
    extreme->loopCount = std::numeric_limits<int32_t>::min();
    extreme->loopCountRandomizationRange = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()};
    EXPECT_EQ(RandomLoopCount(*extreme), 1);
}

TEST_F(ContainerPlaybackTest, PulseOfZeroTriggersEverySampleAtMost256PerPass)
{
    auto* container = Random({Clip()});
    container->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    container->automaticTriggerTime = 0.0f;
    const VoiceHandle handle = Play(container);
    ASSERT_EQ(Engine.Voices.size(), 256u);
    EXPECT_EQ(Engine.Voices[255].startTime - Engine.Voices[0].startTime, 255u);
    AudioSystem::Instance().Pump();
    EXPECT_EQ(Engine.Voices.size(), 512u);
    EXPECT_TRUE(AudioPlayback::IsPlaying(handle)); // endless
    AudioPlayback::Stop(handle);
    AudioSystem::Instance().Pump();
    EXPECT_FALSE(AudioPlayback::IsPlaying(handle));
    EXPECT_FALSE(Engine.Voices[300].playing);
}

TEST_F(ContainerPlaybackTest, OffsetModeWaitsForAnElementOfUnknownLengthToEnd)
{
    auto* generatorLike = New<AudioClip>(); // no frequency: its length can't be known
    auto* container = Random({generatorLike->GetHandle()});
    container->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    container->automaticTriggerMode = AudioRandomContainerAutomaticTriggerMode::Offset;
    container->automaticTriggerTime = 0.5f;
    container->loopMode = AudioRandomContainerLoopMode::Clips;
    container->loopCount = 2;
    const VoiceHandle handle = Play(container);
    ASSERT_EQ(Engine.Voices.size(), 1u);
    AudioSystem::Instance().Pump();
    EXPECT_EQ(Engine.Voices.size(), 1u);
    EXPECT_TRUE(AudioPlayback::IsPlaying(handle));

    Engine.Now = 10000;
    Engine.Voices[0].playing = false;
    AudioSystem::Instance().Pump(); // armed for now + 0.5 s, beyond the look-ahead
    EXPECT_EQ(Engine.Voices.size(), 1u);
    Engine.Now = 10000 + 24000 - 4800;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[1].startTime, 34000u);

    // Known lengths chain directly: a 0.25 s clip, then 0.5 s later the next.
    auto* timed = Random({Clip(12000)});
    timed->triggerMode = AudioRandomContainerTriggerMode::Automatic;
    timed->automaticTriggerMode = AudioRandomContainerAutomaticTriggerMode::Offset;
    timed->automaticTriggerTime = 0.0f;
    timed->loopMode = AudioRandomContainerLoopMode::Clips;
    timed->loopCount = 2;
    const size_t before = Engine.Voices.size();
    Engine.Now = 0;
    Play(timed);
    Engine.Now = 12000;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), before + 2);
    EXPECT_EQ(Engine.Voices[before + 1].startTime - Engine.Voices[before].startTime, 12000u);
}

// ---- Layered -----------------------------------------------------------------------------------------

TEST_F(ContainerPlaybackTest, LayersStartTogetherAndSeekTogetherKeepingTheirVolumes)
{
    auto* container = New<AudioLayeredContainer>();
    for (float volume : {1.0f, 0.5f})
    {
        AudioLayeredContainerLayer layer;
        layer.resource.Value = Clip();
        layer.volume = volume;
        container->layers.push_back(layer);
    }
    container->layers.push_back(AudioLayeredContainerLayer{}); // no resource: skipped
    const VoiceHandle handle = Play(container);
    ASSERT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[0].startTime, Engine.Voices[1].startTime);
    EXPECT_FLOAT_EQ(Engine.Voices[1].desc.volume, 0.5f);

    AudioPlayback::SetLayerVolume(handle, 1, 0.25f);
    EXPECT_FLOAT_EQ(Engine.Voices[1].volume, 0.25f);

    Engine.Now = 5000;
    AudioPlayback::SetTimeSamples(handle, 24000);
    ASSERT_EQ(Engine.Voices.size(), 4u);
    const uint64_t at = AudioPlayback::EarliestStart();
    EXPECT_EQ(Engine.Voices[0].endTime, at);
    EXPECT_EQ(Engine.Voices[1].endTime, at);
    for (size_t i : {2u, 3u})
    {
        EXPECT_EQ(Engine.Voices[i].startTime, at);
        EXPECT_EQ(Engine.Voices[i].desc.startPosition, 24000u);
    }
    EXPECT_FLOAT_EQ(Engine.Voices[3].desc.volume, 0.25f);
    EXPECT_EQ(AudioPlayback::GetTimeSamples(handle), 24000u);

    // A generator parameter goes to the children playing now and is kept nowhere.
    AudioPlayback::SetGeneratorParameter(handle, 3, 0.5f);
    for (size_t i = 0; i < Engine.Voices.size(); ++i)
        EXPECT_EQ(Engine.Voices[i].generatorParameters.size(), i >= 2 ? 1u : 0u) << i;
    EXPECT_EQ(Engine.Voices[3].generatorParameters[0], (std::pair<uint32_t, float>{3, 0.5f}));
}

// ---- Interactive -------------------------------------------------------------------------------------

TEST(ContainerBeatClock, BeatsAndBarsFollowTheTempo)
{
    BeatClock clock{0, 120.0, 4, 48000};
    EXPECT_EQ(clock.SamplesPerBeat(), 24000.0);
    EXPECT_EQ(clock.NextBoundary(2, 96001), 192000u);
    EXPECT_EQ(clock.NextBoundary(2, 96000), 96000u);
    EXPECT_EQ(clock.NextBoundary(1, 24001), 48000u);
    EXPECT_EQ(clock.NextBoundary(0, 24001), 24001u);
    EXPECT_EQ(clock.BarAt(191999), 1);

    // Extreme tempos and a clock without tempo never convert out of range.
    for (double bpm : {1e30, 1e-30, std::numeric_limits<double>::infinity(), std::nan(""), 0.0})
    {
        BeatClock odd{std::numeric_limits<uint64_t>::max() - 5, bpm, 4, 48000};
        (void)odd.NextBoundary(2, std::numeric_limits<uint64_t>::max());
        (void)odd.BeatTime(std::numeric_limits<int64_t>::max());
        (void)odd.BarAt(0);
    }
    BeatClock none = BeatClock::Make(0.0, 0);
    EXPECT_EQ(none.beatsPerBar, 1u);
    EXPECT_EQ(none.NextBoundary(2, 1234), 1234u);
    EXPECT_EQ(none.BarAt(5000), 0);
    EXPECT_EQ(SaturateU64(1e300), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(SaturateI64(-1e300), std::numeric_limits<int64_t>::min());
}

class InteractiveTest : public ContainerPlaybackTest
{
protected:
    AudioInteractiveContainer* Music(std::vector<std::pair<std::string, uint64_t>> clips, bool loop = true)
    {
        auto* container = New<AudioInteractiveContainer>();
        for (auto& [name, resource] : clips)
        {
            AudioInteractiveContainerClip clip;
            clip.name = name;
            clip.resource.Value = resource;
            clip.loop = loop;
            container->clips.push_back(clip);
        }
        return container;
    }
    AudioInteractiveContainerTransition& Rule(AudioInteractiveContainer* container, std::string from, std::string to)
    {
        AudioInteractiveContainerTransition rule;
        rule.fromClip = std::move(from);
        rule.toClip = std::move(to);
        container->transitions.push_back(rule);
        return container->transitions.back();
    }
    BeatClock Clock(VoiceHandle handle)
    {
        BeatClock clock;
        ContainerPlaybackTable::Find(handle)->GetBeatClock(clock);
        return clock;
    }
};

TEST_F(InteractiveTest, SwitchLandsOnTheNextBarWithTheRulesFade)
{
    auto* music = Music({{"A", Clip(480000)}, {"B", Clip(480000)}});
    auto& rule = Rule(music, "A", "B");
    rule.fromTime = AudioInteractiveTransitionFromTime::NextBar;
    rule.fade = AudioInteractiveFadeMode::Disabled;
    const VoiceHandle handle = Play(music);
    ASSERT_EQ(Engine.Voices.size(), 1u);
    const uint64_t start = Engine.Voices[0].startTime;
    EXPECT_EQ(Clock(handle).origin, start);
    EXPECT_EQ(Clock(handle).SamplesPerBeat(), 24000.0);

    Engine.Now = start + 1; // one sample after bar 0: bar 1 lies 96000 after it
    AudioPlayback::SwitchToClip(handle, "B");
    EXPECT_EQ(Engine.Voices.size(), 1u); // not due yet
    Engine.Now = start + 96000 - 4800;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[0].endTime, start + 96000);
    EXPECT_EQ(Engine.Voices[1].startTime, start + 96000);
    EXPECT_EQ(Engine.Voices[1].desc.startPosition, 0u);
    EXPECT_FLOAT_EQ(Engine.Voices[1].desc.volume, 1.0f);
    Engine.Advance(start + 96000);
    AudioSystem::Instance().Pump();
    EXPECT_EQ(Clock(handle).origin, start + 96000);
}

TEST_F(InteractiveTest, AClipsClockTakesTheContainersTempoAndThePitch)
{
    struct Case
    {
        float clipBpm;
        int32_t clipBar;
        float containerBpm;
        int32_t containerBar;
        float pitch;
        double bpm;
        uint32_t bar;
    } cases[] = {
        {0.0f, 0, 90.0f, 1, 1.0f, 90.0, 1},
        {100.0f, 3, 90.0f, 7, 1.0f, 100.0, 3},
        {0.0f, 0, 120.0f, 6, 2.0f, 240.0, 6},
        {0.0f, 0, -5.0f, 4, 1.0f, 0.0, 4},
    };
    for (const Case& c : cases)
    {
        auto* music = Music({{"A", Clip()}});
        music->clips[0].beatsPerMinute = c.clipBpm;
        music->clips[0].beatsPerBar = c.clipBar;
        music->beatsPerMinute = c.containerBpm;
        music->beatsPerBar = c.containerBar;
        AudioPlayDesc desc;
        desc.pitch = c.pitch;
        const VoiceHandle handle = AudioPlayback::Play(music->GetHandle(), desc);
        const BeatClock clock = Clock(handle);
        EXPECT_EQ(clock.beatsPerMinute, c.bpm);
        EXPECT_EQ(clock.beatsPerBar, c.bar);
        AudioPlayback::Stop(handle);
    }
}

TEST_F(InteractiveTest, TheMostSpecificRuleWinsWhateverItsPlace)
{
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> rules; // in list order
        size_t winner;
    } cases[] = {
        {{{"", ""}, {"", "B"}, {"A", ""}, {"A", "B"}}, 3},
        {{{"", ""}, {"", "B"}, {"A", ""}}, 2},
        {{{"", ""}, {"", "B"}, {"C", "B"}}, 1},
        {{{"A", "C"}, {"", ""}}, 1},
    };
    for (const Case& c : cases)
    {
        auto* music = Music({{"A", Clip(480000)}, {"B", Clip(480000)}, {"C", Clip(480000)}});
        // Each rule switches Immediate with a distinct fade length; the winner's shows in the end time.
        for (size_t i = 0; i < c.rules.size(); ++i)
        {
            auto& rule = Rule(music, c.rules[i].first, c.rules[i].second);
            rule.fromTime = AudioInteractiveTransitionFromTime::Immediate;
            rule.fade = AudioInteractiveFadeMode::Out;
            rule.fadeBeats = static_cast<float>(i + 1);
        }
        const size_t before = Engine.Voices.size();
        const VoiceHandle handle = Play(music);
        AudioPlayback::SwitchToClip(handle, "B");
        ASSERT_EQ(Engine.Voices.size(), before + 2);
        const uint64_t switchAt = Engine.Voices[before + 1].startTime;
        EXPECT_EQ(Engine.Voices[before].endTime - switchAt, 24000u * (c.winner + 1)) << c.winner;
    }
}

TEST_F(InteractiveTest, FadesFollowTheRuleAndTheTempo)
{
    struct Case
    {
        AudioInteractiveFadeMode fade;
        AudioInteractiveTransitionToTime toTime;
        float containerBpm;
        float fadeBeats;
        bool fadesOut, fadesIn;
        uint64_t length;
    } cases[] = {
        {AudioInteractiveFadeMode::Automatic, AudioInteractiveTransitionToTime::Start, 120.0f, 1.0f, true, false, 24000},
        {AudioInteractiveFadeMode::Automatic, AudioInteractiveTransitionToTime::SamePosition, 120.0f, 1.0f, true, true, 24000},
        {AudioInteractiveFadeMode::In, AudioInteractiveTransitionToTime::Start, 120.0f, 2.0f, false, true, 48000},
        {AudioInteractiveFadeMode::Cross, AudioInteractiveTransitionToTime::Start, 0.0f, 2.0f, true, true, 96000},
    };
    for (const Case& c : cases)
    {
        auto* music = Music({{"A", Clip(480000)}, {"B", Clip(480000)}});
        music->beatsPerMinute = c.containerBpm;
        auto& rule = Rule(music, "", "");
        rule.fromTime = AudioInteractiveTransitionFromTime::Immediate;
        rule.toTime = c.toTime;
        rule.fade = c.fade;
        rule.fadeBeats = c.fadeBeats;
        const size_t before = Engine.Voices.size();
        Engine.Now = 0;
        const VoiceHandle handle = Play(music);
        AudioPlayback::SwitchToClip(handle, "B");
        ASSERT_EQ(Engine.Voices.size(), before + 2);
        const auto& out = Engine.Voices[before];
        const auto& in = Engine.Voices[before + 1];
        const uint64_t at = in.startTime;
        EXPECT_EQ(out.endTime, c.fadesOut ? at + c.length : at);
        EXPECT_FLOAT_EQ(in.desc.volume, c.fadesIn ? 0.0f : 1.0f);
        // Halfway through, the ramps meet in the middle.
        Engine.Now = at + c.length / 2;
        AudioSystem::Instance().Pump();
        if (c.fadesOut)
        {
            EXPECT_NEAR(Engine.Voices[before].volume, 0.5f, 1e-3f);
        }
        if (c.fadesIn)
        {
            EXPECT_NEAR(Engine.Voices[before + 1].volume, 0.5f, 1e-3f);
        }
        AudioPlayback::Stop(handle);
    }
}

TEST_F(InteractiveTest, SamePositionConvertsFramesBetweenClipRates)
{
    for (uint64_t targetFrames : {480000ull, 40000ull})
    {
        auto* music = Music({{"A", Clip(441000, 44100)}, {"B", Clip(targetFrames, 48000)}});
        auto& rule = Rule(music, "A", "B");
        rule.fromTime = AudioInteractiveTransitionFromTime::Immediate;
        rule.toTime = AudioInteractiveTransitionToTime::SamePosition;
        rule.fade = AudioInteractiveFadeMode::Disabled;
        Engine.Now = 0;
        const size_t before = Engine.Voices.size();
        const VoiceHandle handle = Play(music);
        // Started 48000 output samples (frame 44100 of A) before the switch's earliest start.
        Engine.Now = Engine.Voices[before].startTime + 48000 - (AudioPlayback::EarliestStart() - Engine.Now);
        AudioPlayback::SwitchToClip(handle, "B");
        ASSERT_EQ(Engine.Voices.size(), before + 2);
        EXPECT_EQ(Engine.Voices[before + 1].desc.startPosition, targetFrames > 48000 ? 48000u : 0u);
        AudioPlayback::Stop(handle);
    }
}

TEST_F(InteractiveTest, EndOfALoopingClipIsTheNextLoopBoundary)
{
    auto* music = Music({{"A", Clip(48000)}, {"B", Clip(48000)}});
    auto& rule = Rule(music, "A", "B");
    rule.fromTime = AudioInteractiveTransitionFromTime::End;
    rule.fade = AudioInteractiveFadeMode::Disabled;
    const VoiceHandle handle = Play(music);
    const uint64_t start = Engine.Voices[0].startTime;
    Engine.Now = start + 100000; // in the third pass
    AudioPlayback::SwitchToClip(handle, "B");
    Engine.Now = start + 144000 - 4000;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[1].startTime, start + 144000);
    EXPECT_EQ(Engine.Voices[0].endTime, start + 144000);
}

TEST_F(InteractiveTest, SwitchingBackCancelsAndASwitchInFlightQueuesOnlyTheLast)
{
    auto* music = Music({{"A", Clip(480000)}, {"B", Clip(480000)}, {"C", Clip(480000)}});
    auto& rule = Rule(music, "", "");
    rule.fromTime = AudioInteractiveTransitionFromTime::NextBar;
    rule.fade = AudioInteractiveFadeMode::Disabled;
    const VoiceHandle handle = Play(music);
    const uint64_t start = Engine.Voices[0].startTime;

    Engine.Now = start + 1;
    AudioPlayback::SwitchToClip(handle, "B");
    AudioPlayback::SwitchToClip(handle, "A"); // the current clip: the pending switch is dropped
    Engine.Now = start + 96000;
    AudioSystem::Instance().Pump();
    EXPECT_EQ(Engine.Voices.size(), 1u);
    EXPECT_TRUE(AudioPlayback::IsPlaying(handle));

    AudioPlayback::SwitchToClip(handle, "B");
    Engine.Now = start + 192000 - 1000;
    AudioSystem::Instance().Pump(); // B in flight for 192000
    ASSERT_EQ(Engine.Voices.size(), 2u);
    AudioPlayback::SwitchToClip(handle, "C");
    AudioPlayback::SwitchToClip(handle, "A");
    Engine.Advance(start + 192000);
    AudioSystem::Instance().Pump(); // B current; A planned for the next bar
    Engine.Now = start + 288000 - 1000;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 3u);
    EXPECT_EQ(Engine.Voices[2].resource, music->clips[0].resource.Value);
    EXPECT_EQ(Engine.Voices[2].startTime, start + 288000);
}

TEST_F(InteractiveTest, UnknownClipsWarnOncePerPlaybackAndMissingInitialClipRefuses)
{
    Testing::ScopedLogCapture capture;
    auto* music = Music({{"A", Clip()}});
    const VoiceHandle handle = Play(music);
    AudioPlayback::SwitchToClip(handle, "Boss");
    AudioPlayback::SwitchToClip(handle, "Boss");
    AudioPlayback::SwitchToClip(handle, "a");
    Log::Flush();
    size_t warnings = 0;
    for (const auto& record : capture.Take())
    {
        if (record.Level != LogLevel::Warn)
            continue;
        ++warnings;
        EXPECT_EQ(record.Message, "SwitchToClip: the interactive container has no clip named 'Boss'");
    }
    EXPECT_EQ(warnings, 1u);
    music->initialClip = "Intro";
    EXPECT_EQ(Play(music), 0u);
    EXPECT_EQ(Play(New<AudioInteractiveContainer>()), 0u);
}

TEST_F(InteractiveTest, ClipsAddedWhilePlayingAreEnteredFromTheirStart)
{
    auto* music = Music({{"A", Clip(480000)}});
    const VoiceHandle handle = Play(music);
    ASSERT_NE(handle, 0u);
    AudioInteractiveContainerClip added;
    added.name = "B";
    added.resource.Value = Clip(480000);
    music->clips.push_back(added);
    Rule(music, "", "").toTime = AudioInteractiveTransitionToTime::PreviousPosition;
    AudioPlayback::SwitchToClip(handle, "B");
    Engine.Now = Engine.Voices[0].startTime + 48000;
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[1].resource, added.resource.Value);
    EXPECT_EQ(Engine.Voices[1].time, 0u);

    // B current, then removed: seeks and switches keep to the clips there are.
    Engine.Now = Engine.Voices[1].startTime + 1;
    AudioSystem::Instance().Pump();
    music->clips.resize(1);
    AudioPlayback::SetTimeSamples(handle, 100);
    AudioPlayback::SwitchToClip(handle, "A");
    AudioSystem::Instance().Pump();
    EXPECT_EQ(Engine.Voices.size(), 2u);
    EXPECT_EQ(Engine.Voices[1].time, 100u);
}

TEST_F(InteractiveTest, AutoAdvanceMovesOnAtTheEndAndReturnsToTheHeldClip)
{
    auto* music = Music({{"Loop", Clip(96000)}, {"Sting", Clip(24000)}}, false);
    music->clips[0].loop = true;
    music->clips[1].autoAdvance = AudioInteractiveAutoAdvanceMode::ReturnToHold;
    auto& rule = Rule(music, "Loop", "Sting");
    rule.fromTime = AudioInteractiveTransitionFromTime::Immediate;
    rule.fade = AudioInteractiveFadeMode::Disabled;
    rule.holdPrevious = true;
    rule.toTime = AudioInteractiveTransitionToTime::Start;
    auto& back = Rule(music, "Sting", "Loop");
    back.toTime = AudioInteractiveTransitionToTime::PreviousPosition;
    back.fade = AudioInteractiveFadeMode::Disabled;
    const VoiceHandle handle = Play(music);
    const uint64_t start = Engine.Voices[0].startTime;
    Engine.Now = start + 24000 - (AudioPlayback::EarliestStart() - Engine.Now); // a quarter into Loop
    AudioPlayback::SwitchToClip(handle, "Sting");
    ASSERT_EQ(Engine.Voices.size(), 2u);
    const uint64_t stingAt = Engine.Voices[1].startTime;
    Engine.Advance(stingAt);
    AudioSystem::Instance().Pump(); // Sting current: back to Loop at its end, where Loop was left
    Engine.Advance(stingAt + 24000 - 1000);
    AudioSystem::Instance().Pump();
    ASSERT_EQ(Engine.Voices.size(), 3u);
    EXPECT_EQ(Engine.Voices[2].resource, music->clips[0].resource.Value);
    EXPECT_EQ(Engine.Voices[2].startTime, stingAt + 24000);
    EXPECT_EQ(Engine.Voices[2].desc.startPosition, 24000u);
    EXPECT_EQ(Engine.Voices[1].endTime, 0u); // the sting ends by itself
}
} // namespace
} // namespace Quillfern
