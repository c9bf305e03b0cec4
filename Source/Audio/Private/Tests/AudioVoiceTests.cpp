// Voices: the channel matrix, clip rendering on the render side (interpolation, loops, fades, schedules,
// virtual advance), the game-side pool and its rules, and a clip played through the device engine.
#include "AudioChannelMatrix.h"
#include "AudioRenderVoice.h"
#include "AudioVoicePool.h"
#include "DeviceAudioEngine.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioComponents.h>
#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace Quillfern
{
// A generator whose voices count in time: channel 0 of the voice's frame n is (n % Period) / Period times
// the source's parameter 0 (1 at first), channel 1 its negative, further channels 0.5, for Frames frames; it
// chooses the format in Rate and Channels (no source while Refuse is set). A source computes each frame from
// the frame number it is told, so a voice that moved on without reading hears it where time says.
class VoiceTestCounter final : public AudioGenerator
{
    QF_REFLECTED(VoiceTestCounter, AudioGenerator)
public:
    uint32_t Rate = 48000;
    uint32_t Channels = 2;
    uint64_t Frames = 20000;
    uint64_t Period = 100;
    bool Refuse = false;
    int Sources = 0;
    int Released = 0;
    int Updates = 0;
    // Written on the render thread.
    std::atomic<int> Jumps{0};      // reads that didn't follow on from the source's last one
    std::atomic<int> Parameters{0}; // SetParameter calls

    IAudioSampleSource* CreateVoiceSource(const AudioOutputFormat&, uint32_t& sampleRate, uint32_t& channels) override
    {
        sampleRate = Rate;
        channels = Channels;
        if (Refuse)
            return nullptr;
        ++Sources;
        return new Source(*this);
    }
    void UpdateVoice(VoiceHandle) override { ++Updates; }

private:
    struct Source final : IAudioSampleSource
    {
        explicit Source(VoiceTestCounter& owner) : Owner(owner) {}
        uint32_t Read(const AudioEffectBuffer& block, uint64_t firstFrame) override
        {
            if (firstFrame != Next)
                Owner.Jumps.fetch_add(1, std::memory_order_relaxed);
            const auto count = static_cast<uint32_t>(
                std::min<uint64_t>(block.frames, firstFrame < Owner.Frames ? Owner.Frames - firstFrame : 0));
            for (uint32_t f = 0; f < count; ++f)
                for (uint32_t c = 0; c < block.channels; ++c)
                {
                    const float v = Scale * static_cast<float>((firstFrame + f) % Owner.Period) / static_cast<float>(Owner.Period);
                    block.data[c * block.stride + f] = c == 0 ? v : c == 1 ? -v : 0.5f;
                }
            Next = firstFrame + count;
            return count;
        }
        void SetParameter(uint32_t index, float value) override
        {
            Owner.Parameters.fetch_add(1, std::memory_order_relaxed);
            if (index == 0)
                Scale = value;
        }
        void Release() override
        {
            ++Owner.Released;
            delete this;
        }
        VoiceTestCounter& Owner;
        uint64_t Next = 0;
        float Scale = 1.0f;
    };
};
QF_REFLECT(VoiceTestCounter) { type.Creatable(); }

namespace
{
using AudioEngineCore::BuildChannelMatrix;
using AudioEngineCore::ChannelLayout;
using AudioEngineCore::ClipVoice;
using AudioEngineCore::ClipVoiceBlock;
using AudioEngineCore::ClipVoiceState;
using AudioEngineCore::DefaultChannelLayout;
using AudioEngineCore::RenderClipVoice;

constexpr float kVoiceTestHalf = 0.70710677f;

struct VoiceTestClip
{
    AudioClipData* Data = nullptr;
    VoiceTestClip(const std::vector<float>& samples, uint32_t channels, uint32_t rate = 48000)
        : Data(AudioClipData::CreatePcm(samples.data(), samples.size() / channels, AudioChannelLayout::Default(channels), rate))
    {
    }
    ~VoiceTestClip() { AudioClipData::Release(Data); }
};

std::vector<float> VoiceTestRamp(uint32_t frames)
{
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(i);
    return samples;
}

// A mono voice on a mono output whose gain has already settled at its volume.
struct VoiceTestRender
{
    ChannelLayout Output = DefaultChannelLayout(1);
    std::vector<float> Buffer = std::vector<float>(8 * 256, 0.0f);
    ClipVoice Voice;
    uint64_t Now = 0;

    void Start(const AudioClipData* clip, uint64_t startFrame = 0, uint64_t startTime = 0)
    {
        Voice.Start(clip, 48000, startFrame, startTime);
        Voice.Gain = Voice.Volume;
    }
    bool Block()
    {
        std::fill(Buffer.begin(), Buffer.end(), 0.0f);
        ClipVoiceBlock block;
        block.Output = &Output;
        block.Now = Now;
        block.Destination = Buffer.data();
        const bool finished = RenderClipVoice(Voice, block);
        Now += 256;
        return finished;
    }
};

TEST(ChannelMatrixTest, LayoutsAndPans)
{
    EXPECT_EQ(DefaultChannelLayout(0).Count, 0u);
    EXPECT_EQ(DefaultChannelLayout(9).Count, 8u);
    EXPECT_EQ(DefaultChannelLayout(6).Positions[3], 5); // LFE fourth in 5.1

    struct Case
    {
        uint32_t In, Out;
        float Pan;
        std::vector<std::pair<int, float>> Expected; // (o * 8 + i, gain); every other entry 0
    };
    const Case cases[] = {
        {1, 2, 0.0f, {{0, kVoiceTestHalf}, {8, kVoiceTestHalf}}},
        {1, 2, 1.0f, {{8, 1.0f}}},
        {1, 2, -0.5f, {{0, std::sqrt(0.75f)}, {8, std::sqrt(0.25f)}}},
        {1, 1, 0.7f, {{0, 1.0f}}},
        {2, 2, 0.0f, {{0, 1.0f}, {9, 1.0f}}},
        {2, 2, 0.5f, {{0, 0.5f}, {9, 1.0f}}},
        {2, 1, 0.0f, {{0, kVoiceTestHalf}, {1, kVoiceTestHalf}}},
        // 5.1 to stereo: centre to both fronts at half power, LFE dropped, sides to the fronts.
        {6, 2, 0.0f, {{0, 1.0f}, {2, kVoiceTestHalf}, {4, kVoiceTestHalf}, {9, 1.0f}, {10, kVoiceTestHalf}, {13, kVoiceTestHalf}}},
        // Quad's back centre into 7.1: both backs at half power.
        {4, 8, 0.0f, {{0, 1.0f}, {9, 1.0f}, {18, 1.0f}, {35, kVoiceTestHalf}, {43, kVoiceTestHalf}}},
    };
    for (const Case& c : cases)
    {
        float matrix[64];
        BuildChannelMatrix(DefaultChannelLayout(c.In), DefaultChannelLayout(c.Out), c.Pan, matrix);
        float expected[64] = {};
        for (const auto& [at, gain] : c.Expected)
            expected[at] = gain;
        for (int j = 0; j < 64; ++j)
            EXPECT_NEAR(matrix[j], expected[j], 1e-6f) << c.In << " -> " << c.Out << " pan " << c.Pan << " entry " << j;
    }
}

// Catmull-Rom through a straight line is the line, so a ramp at pitch 0.5 reads half-steps exactly.
TEST(ClipVoiceTest, InterpolatesAtFractionalPositions)
{
    VoiceTestClip clip(VoiceTestRamp(1000), 1);
    VoiceTestRender r;
    r.Voice.PitchTarget = 0.5f;
    r.Start(clip.Data, 10);
    ASSERT_FALSE(r.Block());
    for (uint32_t k = 0; k < 256; ++k)
        ASSERT_NEAR(r.Buffer[k], 10.0f + 0.5f * k, 1e-3f) << k;
}

TEST(ClipVoiceTest, LoopsForwardAndBackward)
{
    VoiceTestClip clip(VoiceTestRamp(100), 1);
    for (const float pitch : {1.0f, -1.0f})
    {
        VoiceTestRender r;
        r.Voice.Loop = true;
        r.Voice.PitchTarget = pitch;
        r.Start(clip.Data, 10);
        ASSERT_FALSE(r.Block());
        for (uint32_t k = 0; k < 256; ++k)
        {
            const int expected = ((10 + static_cast<int>(pitch) * static_cast<int>(k)) % 100 + 100) % 100;
            ASSERT_EQ(r.Buffer[k], static_cast<float>(expected)) << "pitch " << pitch << " frame " << k;
        }
    }
}

TEST(ClipVoiceTest, EndsWithTheClipWithoutLoop)
{
    VoiceTestClip clip(std::vector<float>(300, 1.0f), 1);
    VoiceTestRender r;
    r.Start(clip.Data);
    EXPECT_FALSE(r.Block());
    EXPECT_TRUE(r.Block());
    EXPECT_EQ(r.Buffer[300 - 256 - 1], 1.0f);
    EXPECT_EQ(r.Buffer[300 - 256], 0.0f);
}

// A stop with a fade of 1000 frames at gain 1 reaches 0.744 after one block and finishes in the block
// that begins with at most 256 fade frames left.
TEST(ClipVoiceTest, StopFadesLinearly)
{
    VoiceTestClip clip(std::vector<float>(48000, 1.0f), 1);
    VoiceTestRender r;
    r.Start(clip.Data);
    ASSERT_FALSE(r.Block());
    r.Voice.State = ClipVoiceState::Stopping;
    r.Voice.FadeFrames = 1000;
    const float ends[] = {0.744f, 0.488f, 0.232f};
    for (const float end : ends)
    {
        ASSERT_FALSE(r.Block());
        EXPECT_NEAR(r.Buffer[255], end, 1e-4f);
    }
    EXPECT_TRUE(r.Block());
    EXPECT_NEAR(r.Buffer[255], 0.0f, 1e-6f);
    EXPECT_GT(r.Buffer[0], 0.0f);
}

TEST(ClipVoiceTest, ScheduledStartAndPauseFade)
{
    VoiceTestClip clip(std::vector<float>(48000, 1.0f), 1);
    VoiceTestRender r;
    r.Now = 1000;
    r.Start(clip.Data, 0, 1100);
    ASSERT_FALSE(r.Block());
    for (uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(r.Buffer[k], 0.0f);
    EXPECT_EQ(r.Buffer[100], 1.0f);
    EXPECT_EQ(r.Voice.State, ClipVoiceState::Playing);

    r.Voice.PauseRequested = true;
    ASSERT_FALSE(r.Block());
    EXPECT_NEAR(r.Buffer[255], 0.0f, 1e-6f);
    EXPECT_TRUE(r.Voice.Paused);
    const double held = r.Voice.Position;
    ASSERT_FALSE(r.Block());
    EXPECT_EQ(r.Voice.Position, held);
    EXPECT_EQ(r.Buffer[10], 0.0f);
}

// A virtual voice lands where the heard one does, pitch ramps and bus pitch included.
TEST(ClipVoiceTest, VirtualAdvanceMatchesHeardPosition)
{
    VoiceTestClip clip(std::vector<float>(480000, 0.25f), 1);
    VoiceTestRender heard;
    VoiceTestRender quiet;
    heard.Start(clip.Data);
    quiet.Start(clip.Data);
    quiet.Voice.Heard = false;
    for (int b = 0; b < 10; ++b)
    {
        const float pitch = 1.0f + 0.1f * static_cast<float>(b + 1);
        heard.Voice.PitchTarget = quiet.Voice.PitchTarget = pitch;
        ASSERT_FALSE(heard.Block());
        ASSERT_FALSE(quiet.Block());
        EXPECT_EQ(quiet.Buffer[0], 0.0f);
    }
    EXPECT_NEAR(quiet.Voice.Position, heard.Voice.Position, 1e-6);
    EXPECT_GT(heard.Voice.Position, 2560.0 * 1.5);
}

TEST(VoicePoolTest, GenerationsAndCounts)
{
    VoiceTestClip clip(std::vector<float>(16, 0.0f), 1);
    AudioVoicePool pool;
    pool.Reset(2);
    const uint32_t a = pool.Acquire(clip.Data);
    ASSERT_EQ(a, 0u);
    const VoiceHandle first = pool.HandleOf(a);
    EXPECT_EQ(clip.Data->ReferenceCount, 2);
    EXPECT_EQ(pool.Acquire(clip.Data), 1u);
    EXPECT_EQ(pool.Acquire(clip.Data), AudioVoicePool::NoSlot);
    EXPECT_EQ(pool.Live(), 2u);

    EXPECT_FALSE(pool.Retire(a, 99)); // another generation leaves the slot alone
    ASSERT_TRUE(pool.Retire(a, static_cast<uint32_t>(first >> 32)));
    EXPECT_EQ(pool.Get(first), nullptr);
    EXPECT_EQ(pool.Live(), 1u);

    pool.At(a).Generation = ~0u; // the next generation after all ones is 1, never 0
    EXPECT_EQ(pool.Acquire(clip.Data), a);
    EXPECT_EQ(pool.At(a).Generation, 1u);
    pool.Reset(0);
    EXPECT_EQ(clip.Data->ReferenceCount, 1);
}

TEST(VoicePoolTest, ImportanceKeepsHeardVoicesWithinOneDecibel)
{
    const VoiceRank heard{128, 1.0f, true, 5, 3};
    EXPECT_TRUE(VoiceMoreImportant(heard, {128, 1.1f, false, 1, 0}));
    EXPECT_FALSE(VoiceMoreImportant(heard, {128, 1.2f, false, 1, 0}));
    EXPECT_TRUE(VoiceMoreImportant({10, 0.0f, false, 9, 9}, heard)); // priority first
    EXPECT_TRUE(VoiceMoreImportant({128, 1.0f, false, 1, 0}, {128, 1.0f, false, 2, 0}));
}

TEST(VoicePoolTest, ConcurrencyRules)
{
    // Slot, priority, audibility, distance, start order.
    const std::vector<ConcurrencyCandidate> group = {
        {0, 100, 0.5f, 10.0f, 3},
        {1, 200, 0.2f, 30.0f, 1},
        {2, 200, 0.9f, 30.0f, 2},
    };
    struct Case
    {
        AudioConcurrencyRule Rule;
        ConcurrencyCandidate Incoming;
        int32_t Victim;
    };
    const Case cases[] = {
        {AudioConcurrencyRule::PreventNew, {9, 0, 1.0f, 0.0f, 9}, -1},
        {AudioConcurrencyRule::StopOldest, {9, 255, 0.0f, 99.0f, 9}, 1},
        {AudioConcurrencyRule::StopFarthestThenPreventNew, {9, 128, 1.0f, 20.0f, 9}, 1},
        {AudioConcurrencyRule::StopFarthestThenPreventNew, {9, 128, 1.0f, 30.0f, 9}, -1},
        {AudioConcurrencyRule::StopFarthestThenOldest, {9, 128, 1.0f, 30.0f, 9}, 1},
        {AudioConcurrencyRule::StopFarthestThenOldest, {9, 128, 1.0f, 31.0f, 9}, -1},
        {AudioConcurrencyRule::StopLowestPriority, {9, 200, 1.0f, 0.0f, 9}, 1},
        {AudioConcurrencyRule::StopLowestPriority, {9, 201, 1.0f, 0.0f, 9}, -1},
        {AudioConcurrencyRule::StopQuietest, {9, 128, 0.2f, 0.0f, 9}, 1},
        {AudioConcurrencyRule::StopQuietest, {9, 128, 0.1f, 0.0f, 9}, -1},
        {AudioConcurrencyRule::StopLowestPriorityThenPreventNew, {9, 199, 1.0f, 0.0f, 9}, 1},
        {AudioConcurrencyRule::StopLowestPriorityThenPreventNew, {9, 200, 1.0f, 0.0f, 9}, -1},
        {static_cast<AudioConcurrencyRule>(7), {9, 0, 1.0f, 0.0f, 9}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseConcurrencyVictim(c.Rule, group, c.Incoming), c.Victim) << static_cast<int>(c.Rule);
    EXPECT_EQ(ChooseConcurrencyVictim(AudioConcurrencyRule::StopOldest, {}, cases[1].Incoming), -1);
}

// A device engine on the offline layer with a clip object to play.
struct VoiceTestEngine
{
    AudioEngineCore::OfflineAudioLayer* Layer = nullptr;
    std::unique_ptr<DeviceAudioEngine> Engine;
    AudioClip* Clip = nullptr;

    explicit VoiceTestEngine(const std::vector<float>& samples, uint32_t channels = 1, bool listener = true)
    {
        auto owned = std::make_unique<AudioEngineCore::OfflineAudioLayer>(48000, 2);
        Layer = owned.get();
        Engine = std::make_unique<DeviceAudioEngine>(std::move(owned));
        Engine->Up(*AudioSettings::Current());
        Engine->SetListenerPresent(listener);
        TypeRegistry::Start();
        Clip = static_cast<AudioClip*>(TypeRegistry::CreateInstance(AudioClip::StaticType(), MemoryTag::Asset));
        Clip->SetData(AudioClipData::CreatePcm(samples.data(), samples.size() / channels, AudioChannelLayout::Default(channels), 48000),
                      AudioClipLoadType::DecompressOnLoad);
    }
    ~VoiceTestEngine()
    {
        Engine->Down();
        TypeRegistry::DestroyInstance(Clip);
    }
    std::vector<float> Pull(uint32_t frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        for (uint32_t done = 0; done < frames; done += 480)
        {
            Layer->Pull(out.data() + done * 2, std::min(480u, frames - done));
            Engine->Pump();
        }
        return out;
    }
};

TEST(DeviceVoiceTest, PlayedClipReachesTheOutputAndFinishes)
{
    std::vector<float> sine(96000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 48000.0));
    VoiceTestEngine rig(sine);
    const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{});
    ASSERT_NE(voice, 0u);
    EXPECT_TRUE(rig.Engine->IsPlaying(voice));
    EXPECT_FALSE(rig.Engine->IsVirtual(voice));
    const std::vector<float> out = rig.Pull(48000);
    float peak[2] = {0.0f, 0.0f};
    for (size_t i = 4800; i < 48000; ++i)
        for (int c = 0; c < 2; ++c)
            peak[c] = std::max(peak[c], std::fabs(out[i * 2 + c]));
    for (const float p : peak) // mono centred: -9.0 dBFS in each channel
        EXPECT_NEAR(20.0f * std::log10(p), -9.03f, 0.05f);
    const uint64_t position = rig.Engine->GetTimeSamples(voice);
    EXPECT_NEAR(static_cast<double>(position), 48000.0, 1024.0);

    (void)rig.Pull(60000);
    EXPECT_FALSE(rig.Engine->IsPlaying(voice));
    EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
}

// A voice playing on through a reopen at another output rate reads its clip at the clip's own rate against
// the new output: a 220 Hz clip still sounds at 220 Hz, not at the pitch the old rate would give.
TEST(DeviceVoiceTest, VoiceFollowsTheOutputRateThroughAReopen)
{
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 48000.0));
    VoiceTestEngine rig(sine);
    AudioPlayDesc desc;
    desc.loop = true;
    const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
    ASSERT_NE(voice, 0u);
    const auto cycles = [](const std::vector<float>& out) {
        uint32_t rising = 0;
        for (size_t i = 2; i < out.size(); i += 2)
            rising += out[i - 2] < 0.0f && out[i] >= 0.0f ? 1 : 0;
        return rising;
    };
    EXPECT_NEAR(cycles(rig.Pull(48000)), 220.0, 2.0); // one second at 48 kHz

    for (const uint32_t rate : {24000u, 96000u})
    {
        rig.Layer->Rate = rate;
        rig.Engine->OnSettingChanged("Audio", "periodMilliseconds");
        ASSERT_EQ(rig.Engine->OutputSampleRate(), rate);
        EXPECT_TRUE(rig.Engine->IsPlaying(voice));
        EXPECT_NEAR(cycles(rig.Pull(rate)), 220.0, 2.0) << rate; // one second at the new rate
    }
}

// A handle names its voice only while the slot's generation agrees and the voice is playing or paused; a
// handle of another generation, one marked as a container's, or a stopping voice is left alone.
TEST(DeviceVoiceTest, HandleOperationsReachOnlyTheirLiveVoice)
{
    VoiceTestEngine rig(std::vector<float>(48000, 0.1f));
    const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{});
    ASSERT_NE(voice, 0u);
    const auto slot = static_cast<uint32_t>(voice);
    const VoiceHandle others[] = {voice + (1ull << 32), (0xFFFFFFFFull << 32) | slot, static_cast<VoiceHandle>(slot),
                                  voice | (1ull << 31)};
    for (const VoiceHandle other : others)
    {
        rig.Engine->SetVolume(other, 0.5f);
        rig.Engine->SetPitch(other, 2.0f);
        rig.Engine->SetPriority(other, 3);
        rig.Engine->Pause(other);
        rig.Engine->Stop(other);
        EXPECT_FALSE(rig.Engine->IsPlaying(other)) << std::hex << other;
        EXPECT_FALSE(rig.Engine->IsVirtual(other)) << std::hex << other;
    }
    const PoolVoice& state = rig.Engine->Voices().At(slot);
    EXPECT_TRUE(rig.Engine->IsPlaying(voice));
    EXPECT_EQ(state.Volume, 1.0f);
    EXPECT_EQ(state.Pitch, 1.0f);
    EXPECT_EQ(state.Priority, 128);

    rig.Engine->Stop(voice);
    rig.Engine->SetVolume(voice, 0.5f);
    rig.Engine->SetPitch(voice, 2.0f);
    rig.Engine->SetPriority(voice, 3);
    rig.Engine->SetLoop(voice, true); // stored whatever the state
    EXPECT_FALSE(rig.Engine->IsPlaying(voice));
    EXPECT_FALSE(rig.Engine->IsVirtual(voice));
    EXPECT_EQ(state.Volume, 1.0f);
    EXPECT_EQ(state.Pitch, 1.0f);
    EXPECT_EQ(state.Priority, 128);
    EXPECT_TRUE(state.Loop);
}

size_t VoiceTestWarnings(Testing::ScopedLogCapture& capture, const std::string& text)
{
    size_t count = 0;
    for (const auto& record : capture.Take())
        count += record.Level == LogLevel::Warn && record.Message == text ? 1 : 0;
    return count;
}

TEST(DeviceVoiceTest, VoiceLimitRefusesAndReplacesByPriority)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxVirtualVoices = 2;
    settings.maxRealVoices = 1;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.1f));
        EXPECT_EQ(rig.Engine->Voices().SlotCount(), 3u);
        AudioPlayDesc desc;
        const VoiceHandle a = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        const VoiceHandle b = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        EXPECT_TRUE(rig.Engine->IsVirtual(b)); // one heard place
        EXPECT_EQ(rig.Engine->Play(rig.Clip->GetHandle(), desc), 0u); // same priority, same loudness
        EXPECT_EQ(rig.Engine->Play(rig.Clip->GetHandle(), desc), 0u);
        EXPECT_EQ(VoiceTestWarnings(capture, "all 2 voices Max Virtual Voices allows are playing, none less important "
                                             "than the new one. Raise the limit in the Audio settings"),
                  1u); // once per run of refusals
        desc.priority = 10;
        const VoiceHandle c = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(c, 0u);
        EXPECT_FALSE(rig.Engine->IsVirtual(c)); // more important: takes the heard place
        EXPECT_EQ(rig.Engine->Voices().Live(), 2u);
    }
    // Stopped voices keep their slots until the render side lets them go: with every slot held so, an
    // admitted start is abandoned with its own warning, and the slots come back once the mix has run.
    settings.maxVirtualVoices = 1;
    settings.maxRealVoices = 1;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.1f));
        rig.Clip->virtualPath = "project://Assets/Audio/Test.wav";
        ASSERT_EQ(rig.Engine->Voices().SlotCount(), 2u);
        for (int i = 0; i < 2; ++i)
        {
            const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{});
            ASSERT_NE(voice, 0u);
            rig.Engine->Stop(voice);
        }
        EXPECT_EQ(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
        EXPECT_EQ(VoiceTestWarnings(capture, "all 2 voice slots are held by sounds still stopping. "
                                             "'project://Assets/Audio/Test.wav' wasn't started"),
                  1u);
        (void)rig.Pull(960);
        EXPECT_NE(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
    }
    settings = saved;
    Log::Terminate();
}

// With a small limit, slots come back after every kind of stop once the mix has run: a voice stopped while
// paused, while still waiting for its start, while virtual, or replaced at the limit does not keep its slot.
TEST(DeviceVoiceTest, StoppedVoicesGiveTheirSlotsBackWithASmallLimit)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxVirtualVoices = 3;
    settings.maxRealVoices = 1;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.1f));
        rig.Clip->virtualPath = "project://Assets/Audio/Test.wav";
        ASSERT_EQ(rig.Engine->Voices().SlotCount(), 4u);
        enum class Way { Playing, Paused, Scheduled, Virtual, ScheduledEnd, Replaced };
        const std::pair<const char*, Way> ways[] = {{"playing", Way::Playing},     {"paused", Way::Paused},
                                                    {"scheduled", Way::Scheduled}, {"virtual", Way::Virtual},
                                                    {"ended by time", Way::ScheduledEnd}, {"replaced", Way::Replaced}};
        for (const auto& [name, way] : ways)
        {
            SCOPED_TRACE(name);
            for (int cycle = 0; cycle < 12; ++cycle)
            {
                AudioPlayDesc desc;
                desc.loop = true;
                if (way == Way::Scheduled)
                    desc.startTime = rig.Engine->DspTime() + 48000 * 60;
                std::vector<VoiceHandle> voices;
                const int count = way == Way::Virtual || way == Way::Replaced ? 3 : 1;
                for (int i = 0; i < count; ++i)
                {
                    voices.push_back(rig.Engine->Play(rig.Clip->GetHandle(), desc));
                    ASSERT_NE(voices.back(), 0u) << "cycle " << cycle;
                }
                (void)rig.Pull(960);
                if (way == Way::Paused)
                {
                    rig.Engine->Pause(voices[0]);
                    (void)rig.Pull(960);
                }
                if (way == Way::ScheduledEnd)
                    rig.Engine->SetScheduledEndTime(voices[0], rig.Engine->DspTime() + 256);
                else if (way == Way::Replaced)
                {
                    rig.Engine->Pause(voices[2]); // the paused voice is the least important one
                    desc.priority = 10;
                    voices.push_back(rig.Engine->Play(rig.Clip->GetHandle(), desc));
                    ASSERT_NE(voices.back(), 0u) << "cycle " << cycle;
                    EXPECT_FALSE(rig.Engine->IsPlaying(voices[2]));
                    for (const VoiceHandle voice : voices)
                        rig.Engine->Stop(voice);
                }
                else
                    for (const VoiceHandle voice : voices)
                        rig.Engine->Stop(voice);
                (void)rig.Pull(1920);
                EXPECT_EQ(rig.Engine->Voices().Live(), 0u) << "cycle " << cycle;
            }
            for (uint32_t slot = 0; slot < rig.Engine->Voices().SlotCount(); ++slot)
                EXPECT_EQ(rig.Engine->Voices().At(slot).State, PoolVoiceState::Free) << "slot " << slot;
        }
        EXPECT_EQ(VoiceTestWarnings(capture, "all 4 voice slots are held by sounds still stopping. "
                                             "'project://Assets/Audio/Test.wav' wasn't started"),
                  0u);
    }
    settings = saved;
    Log::Terminate();
}

// A generator voice plays its source's frames in order on the device engine, ends where the source stops
// producing and gives the source back; its generator is called once a frame meanwhile. A format no voice can
// play is refused with a warning.
TEST(DeviceVoiceTest, GeneratorVoicePlaysItsSourceAndEnds)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    {
        VoiceTestEngine rig(std::vector<float>(480, 0.0f));
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        ASSERT_NE(generator, nullptr);
        generator->virtualPath = "project://Assets/Audio/Counter";
        const VoiceHandle voice = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(voice, 0u);
        EXPECT_TRUE(rig.Engine->IsPlaying(voice));
        const std::vector<float> out = rig.Pull(19200);
        // Past the first block's fade-in, the left channel counts up by 0.01 and the right mirrors it.
        size_t counted = 0;
        for (size_t i = 512; i + 1 < 19200; ++i)
        {
            const float left = out[i * 2];
            const float next = out[(i + 1) * 2];
            ASSERT_NEAR(out[i * 2 + 1], -left, 1e-6f) << i;
            if (next > left)
            {
                ASSERT_NEAR(next - left, 0.01f, 1e-5f) << i;
                ++counted;
            }
            else
                ASSERT_NEAR(left, 0.99f, 1e-5f) << i; // the count wraps after 0.99
        }
        EXPECT_GT(counted, 18000u);
        EXPECT_TRUE(rig.Engine->IsPlaying(voice));
        EXPECT_GT(generator->Updates, 0);
        (void)rig.Pull(2400); // the source ends at frame 20000
        EXPECT_FALSE(rig.Engine->IsPlaying(voice));
        EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
        EXPECT_EQ(generator->Released, 1);

        struct Case
        {
            uint32_t Rate, Channels;
            bool Plays;
        };
        for (const Case& c : {Case{48000, 9, false}, Case{0, 2, false}, Case{24000, 8, true}, Case{44100, 1, true}})
        {
            SCOPED_TRACE(testing::Message() << c.Rate << " Hz x " << c.Channels);
            (void)capture.Take();
            generator->Rate = c.Rate;
            generator->Channels = c.Channels;
            const int released = generator->Released;
            const VoiceHandle other = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
            EXPECT_EQ(other != 0, c.Plays);
            EXPECT_EQ(VoiceTestWarnings(capture, "the generator 'project://Assets/Audio/Counter' chose a format no voice "
                                                 "can play (" + std::to_string(c.Rate) + " Hz x " +
                                                 std::to_string(c.Channels) + "). Not started"),
                      c.Plays ? 0u : 1u);
            EXPECT_EQ(generator->Released, released + (c.Plays ? 0 : 1));
            rig.Engine->Stop(other);
            (void)rig.Pull(960);
            EXPECT_EQ(generator->Released, released + 1);
        }
        TypeRegistry::DestroyInstance(generator);
    }
    Log::Terminate();
}

// The left channel of the last frame of a pull.
float VoiceTestLastLeft(const std::vector<float>& out) { return out[out.size() - 2]; }

// A generator parameter reaches the voice's source on the render thread and shapes what it makes; it reaches
// nothing through a clip voice or a stale handle.
TEST(DeviceVoiceTest, GeneratorParameterReachesTheSource)
{
    VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
    auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
    ASSERT_NE(generator, nullptr);
    generator->Frames = ~0ull >> 1;
    const VoiceHandle voice = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
    ASSERT_NE(voice, 0u);
    const VoiceHandle clip = rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{});
    ASSERT_NE(clip, 0u);
    rig.Engine->Stop(clip);
    (void)rig.Pull(4800);
    rig.Engine->SetGeneratorParameter(clip, 0, 0.0f);
    rig.Engine->SetGeneratorParameter(voice + (uint64_t{1} << 32), 0, 0.0f); // a later generation: stale
    rig.Engine->SetGeneratorParameter(0, 0, 0.0f);
    (void)rig.Pull(960);
    EXPECT_EQ(generator->Parameters.load(), 0);

    // The source's buffer holds at most 1024 frames read before the value arrived.
    rig.Engine->SetGeneratorParameter(voice, 0, 0.5f);
    const std::vector<float> out = rig.Pull(4800);
    EXPECT_EQ(generator->Parameters.load(), 1);
    size_t halved = 0;
    for (size_t i = 2400; i + 1 < 4800; ++i)
    {
        const float step = out[(i + 1) * 2] - out[i * 2];
        ASSERT_NEAR(out[i * 2 + 1], -out[i * 2], 1e-6f) << i;
        if (step > 0.0f)
        {
            ASSERT_NEAR(step, 0.005f, 1e-5f) << i;
            ++halved;
        }
    }
    EXPECT_GT(halved, 2300u);
    rig.Engine->Stop(voice);
    (void)rig.Pull(960);
    EXPECT_EQ(generator->Released, generator->Sources);
    TypeRegistry::DestroyInstance(generator);
}

// A generator voice made virtual by a more important sound is silent meanwhile, but its source is still
// pulled as its position moves on: heard again, the sound goes on where time says with no jump in what the
// source was asked for. A virtual voice whose source ends finishes like a heard one.
TEST(DeviceVoiceTest, VirtualGeneratorVoiceGoesOnWhereTimeSays)
{
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxRealVoices = 1;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        ASSERT_NE(generator, nullptr);
        generator->Frames = ~0ull >> 1;
        generator->Period = 1u << 20; // one slow ramp: the value tells the frame
        const VoiceHandle voice = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(voice, 0u);
        const float before = VoiceTestLastLeft(rig.Pull(4800));
        AudioPlayDesc loud;
        loud.loop = true;
        loud.priority = 10;
        const VoiceHandle other = rig.Engine->Play(rig.Clip->GetHandle(), loud);
        ASSERT_NE(other, 0u);
        ASSERT_TRUE(rig.Engine->IsVirtual(voice));
        const int jumps = generator->Jumps.load();
        (void)rig.Pull(24000);
        rig.Engine->Stop(other);
        const float after = VoiceTestLastLeft(rig.Pull(4800));
        ASSERT_FALSE(rig.Engine->IsVirtual(voice));
        EXPECT_EQ(generator->Jumps.load(), jumps);
        // 4800 + 24000 frames apart on the output, and so in the voice.
        EXPECT_NEAR((after - before) * static_cast<float>(generator->Period), 28800.0f, 2.0f);
        rig.Engine->Stop(voice);
        (void)rig.Pull(960);

        generator->Frames = 30000;
        const VoiceHandle ending = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(ending, 0u);
        const VoiceHandle over = rig.Engine->Play(rig.Clip->GetHandle(), loud);
        ASSERT_TRUE(rig.Engine->IsVirtual(ending));
        (void)rig.Pull(28800);
        EXPECT_TRUE(rig.Engine->IsPlaying(ending));
        (void)rig.Pull(2400);
        EXPECT_FALSE(rig.Engine->IsPlaying(ending));
        EXPECT_TRUE(rig.Engine->IsPlaying(over));
        rig.Engine->Stop(over);
        (void)rig.Pull(960);
        EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
        EXPECT_EQ(generator->Released, generator->Sources);
        TypeRegistry::DestroyInstance(generator);
    }
    settings = saved;
}

// Publishes the unloading of a code image. The unloading waits for the render thread to pass the detaching
// commands, so the device renders on another thread meanwhile; returns the frames it rendered.
uint64_t VoiceTestUnloadImage(VoiceTestEngine& rig, const void* token)
{
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> pulled{0};
    std::thread puller([&] {
        std::vector<float> scratch(2 * 256);
        while (!stop.load())
        {
            rig.Layer->Pull(scratch.data(), 256);
            pulled += 256;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EventBus::Get().Publish(ImageUnloadingEvent{token});
    stop = true;
    puller.join();
    return pulled.load();
}

// A code image unloading takes the sources of the generators whose type it holds off the render thread and
// releases them; their voices play silence, orphaned, until the generator makes a new source in the voice's
// format (on time), or stop when it chooses another format. An image that holds none of them changes nothing
// and says nothing.
TEST(DeviceVoiceTest, OrphanedGeneratorVoicesResumeOrStop)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    {
        VoiceTestEngine rig(std::vector<float>(480, 0.0f));
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        ASSERT_NE(generator, nullptr);
        generator->virtualPath = "project://Assets/Audio/Counter";
        generator->Frames = ~0ull >> 1;
        generator->Period = 1u << 20;
        const void* image = VoiceTestCounter::StaticType()->Module;
        ASSERT_NE(image, nullptr);
        const VoiceHandle voice = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(voice, 0u);
        const float before = VoiceTestLastLeft(rig.Pull(4800));
        ASSERT_GT(before, 0.0f);
        const auto unload = [&rig](const void* token) { return VoiceTestUnloadImage(rig, token); };

        (void)capture.Take();
        int elsewhere = 0;
        uint64_t rendered = unload(&elsewhere) + unload(nullptr);
        EXPECT_EQ(generator->Released, 0);
        EXPECT_TRUE(capture.Take().empty());

        // The image also registered an effect, which the voice runs: it goes with the image.
        const std::string effect = "Voice Test Image LowPass";
        ASSERT_TRUE(AudioEffectRegistry::Register(effect, AudioEffects::Builtin("LowPass"),
                                                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image))));
        AudioFilterDesc filter;
        filter.effectName = effect.c_str();
        filter.effectNameLength = effect.size();
        rig.Engine->SetFilters(voice, &filter, 1);
        ASSERT_NE(rig.Engine->VoiceEffectsOf(voice), nullptr);
        ASSERT_NE(rig.Engine->VoiceEffectsOf(voice)->Chain, nullptr);
        (void)capture.Take();

        generator->Refuse = true; // the reloaded generator can't make a source yet
        rendered += unload(image);
        EXPECT_EQ(generator->Released, 1);
        EXPECT_EQ(AudioEffectRegistry::Find(effect), nullptr);
        bool logged = false;
        for (const auto& record : capture.Take())
            logged = logged || (record.Level == LogLevel::Info &&
                                record.Message == "an image unloaded: 0 spatializer(s), 1 effect definition(s) with 1 "
                                                  "instance(s) and 1 generator voice(s) taken off the audio thread");
        EXPECT_TRUE(logged);
        rig.Engine->SetGeneratorParameter(voice, 0, 0.5f); // nothing to hand it to
        std::vector<float> out = rig.Pull(4800);
        EXPECT_TRUE(rig.Engine->IsPlaying(voice));
        EXPECT_EQ(*std::max_element(out.begin() + 2400, out.end()), 0.0f);
        EXPECT_EQ(*std::min_element(out.begin() + 2400, out.end()), 0.0f);
        EXPECT_EQ(generator->Parameters.load(), 0);

        generator->Refuse = false;
        const float after = VoiceTestLastLeft(rig.Pull(4800));
        EXPECT_EQ(generator->Sources, 2);
        EXPECT_NEAR((after - before) * static_cast<float>(generator->Period), static_cast<float>(rendered + 9600), 2.0f);
        rig.Engine->SetGeneratorParameter(voice, 0, 0.5f);
        (void)rig.Pull(480);
        EXPECT_EQ(generator->Parameters.load(), 1);

        // Orphaned again, the generator now chooses mono: the voice stops with a warning.
        (void)unload(image);
        EXPECT_EQ(generator->Released, 2);
        generator->Channels = 1;
        (void)capture.Take();
        (void)rig.Pull(1920);
        EXPECT_EQ(VoiceTestWarnings(capture, "the generator 'project://Assets/Audio/Counter' chose another format "
                                             "(48000 Hz x 1). Stopped its sound"),
                  1u);
        EXPECT_FALSE(rig.Engine->IsPlaying(voice));
        EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
        EXPECT_EQ(generator->Released, generator->Sources);

        // A voice whose generator no longer resolves is left alone, silent, until it is stopped.
        generator->Channels = 2;
        const VoiceHandle last = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(last, 0u);
        (void)rig.Pull(960);
        (void)unload(image);
        const int sources = generator->Sources;
        EXPECT_EQ(generator->Released, sources);
        TypeRegistry::DestroyInstance(generator);
        out = rig.Pull(1920);
        EXPECT_TRUE(rig.Engine->IsPlaying(last));
        EXPECT_EQ(*std::max_element(out.begin() + 960, out.end()), 0.0f);
        rig.Engine->Stop(last);
        (void)rig.Pull(960);
        EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
    }
    Log::Terminate();
}

// A paused or inaudible generator voice loses its source to an unloading image like a playing one and gets a
// new one at the next pump; a stopping voice, still fading on the render thread, loses it too and then ends.
// Every source made is given back exactly once.
TEST(DeviceVoiceTest, UnloadingImageTakesSourcesOfPausedVirtualAndStoppingVoices)
{
    enum class Held
    {
        Paused,
        Virtual,
        Stopping
    };
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxRealVoices = 1;
    Log::Initialize(LogConfig{false, false, "", false});
    for (const Held held : {Held::Paused, Held::Virtual, Held::Stopping})
    {
        SCOPED_TRACE(static_cast<int>(held));
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        ASSERT_NE(generator, nullptr);
        generator->Frames = ~0ull >> 1;
        const VoiceHandle voice = rig.Engine->Play(generator->GetHandle(), AudioPlayDesc{});
        ASSERT_NE(voice, 0u);
        (void)rig.Pull(960);
        VoiceHandle loud = 0;
        if (held == Held::Paused)
        {
            rig.Engine->Pause(voice);
            (void)rig.Pull(960);
        }
        else if (held == Held::Virtual)
        {
            AudioPlayDesc desc;
            desc.loop = true;
            desc.priority = 10;
            loud = rig.Engine->Play(rig.Clip->GetHandle(), desc);
            ASSERT_NE(loud, 0u);
            (void)rig.Pull(960);
            ASSERT_TRUE(rig.Engine->IsVirtual(voice));
        }
        else
            rig.Engine->Stop(voice); // not rendered yet: the fade is still to come

        (void)VoiceTestUnloadImage(rig, VoiceTestCounter::StaticType()->Module);
        EXPECT_EQ(generator->Sources, 1);
        EXPECT_EQ(generator->Released, 1);
        (void)rig.Pull(1920);
        if (held == Held::Stopping)
        {
            EXPECT_FALSE(rig.Engine->IsPlaying(voice));
            EXPECT_EQ(generator->Sources, 1);
        }
        else
        {
            EXPECT_EQ(generator->Sources, 2);
            if (held == Held::Paused)
                rig.Engine->UnPause(voice);
            else
                rig.Engine->Stop(loud);
            (void)rig.Pull(1920);
            const std::vector<float> out = rig.Pull(960);
            EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.0f);
            rig.Engine->Stop(voice);
        }
        (void)rig.Pull(1920);
        EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
        EXPECT_EQ(generator->Released, generator->Sources);
        TypeRegistry::DestroyInstance(generator);
    }
    Log::Terminate();
    settings = saved;
}

// A start that a full command ring drops never reaches the mix, so no finish event would ever give its slot
// back: the slot is freed (with a generator's source) at once when the start was posted on its own, Play
// returning 0, or when the caller's batch that held it ends.
TEST(DeviceVoiceTest, StartDroppedByAFullRingGivesItsSlotBack)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.1f));
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        ASSERT_NE(generator, nullptr);
        const auto fillRing = [&rig] {
            AudioEngineCore::AudioCommand filler;
            filler.op = static_cast<uint8_t>(AudioEngineCore::AudioOp::GlobalLevel);
            filler.value = 1.0f;
            for (int i = 0; i < 1 << 20 && rig.Engine->Core().Post(filler); ++i)
            {
            }
        };
        for (const bool inBatch : {false, true})
            for (const uint64_t resource : {rig.Clip->GetHandle(), generator->GetHandle()})
            {
                SCOPED_TRACE(testing::Message() << (inBatch ? "in a batch, " : "") << (resource == generator->GetHandle() ? "generator" : "clip"));
                const int released = generator->Released;
                const int sources = generator->Sources;
                fillRing();
                if (inBatch)
                    rig.Engine->BeginBatch();
                const VoiceHandle voice = rig.Engine->Play(resource, AudioPlayDesc{});
                if (inBatch)
                    rig.Engine->EndBatch();
                else
                    EXPECT_EQ(voice, 0u);
                EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
                EXPECT_EQ(generator->Released - released, generator->Sources - sources);
                (void)rig.Pull(1920);
                EXPECT_FALSE(rig.Engine->IsPlaying(voice));
                EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
                for (uint32_t slot = 0; slot < rig.Engine->Voices().SlotCount(); ++slot)
                    EXPECT_EQ(rig.Engine->Voices().At(slot).State, PoolVoiceState::Free) << "slot " << slot;

                // With room again the next start plays and ends as usual.
                const VoiceHandle next = rig.Engine->Play(resource, AudioPlayDesc{});
                ASSERT_NE(next, 0u);
                EXPECT_TRUE(rig.Engine->IsPlaying(next));
                rig.Engine->Stop(next);
                (void)rig.Pull(1920);
                EXPECT_EQ(rig.Engine->Voices().Live(), 0u);
                EXPECT_EQ(generator->Released, generator->Sources);
            }
        TypeRegistry::DestroyInstance(generator);
    }
    Log::Terminate();
}

// The same on the SDL disk driver: the render thread pulls the generator in real time, and the file the driver
// writes holds the count.
TEST(DeviceVoiceTest, GeneratorVoicePlaysOnTheDiskDriver)
{
    const std::string file = ::testing::TempDir() + "qf-audio-generator.raw";
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    Log::Initialize(LogConfig{false, false, "", false});
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings kept = settings;
    settings.device = AudioOutputDevice::Default;
    uint32_t channels = 0;
    {
        DeviceAudioEngine engine;
        engine.Up(settings);
        engine.SetListenerPresent(true);
        TypeRegistry::Start();
        channels = engine.OutputChannels();
        auto* generator = static_cast<VoiceTestCounter*>(TypeRegistry::CreateInstance(VoiceTestCounter::StaticType(), MemoryTag::Asset));
        generator->Rate = engine.OutputSampleRate();
        generator->Channels = 1;
        generator->Frames = ~0ull >> 1;
        const VoiceHandle voice = engine.Play(generator->GetHandle(), AudioPlayDesc{});
        EXPECT_NE(voice, 0u);
        for (int i = 0; i < 30; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            engine.Pump();
        }
        EXPECT_TRUE(engine.IsPlaying(voice));
        engine.Stop(voice);
        for (int i = 0; i < 10 && generator->Released == 0; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            engine.Pump();
        }
        engine.Down();
        EXPECT_EQ(generator->Released, 1);
        TypeRegistry::DestroyInstance(generator);
    }
    settings = kept;
    Log::Terminate();
    if (saved.empty())
        ::unsetenv("SDL_AUDIODRIVER");
    else
        ::setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    // A mono count centred on the output: every channel steps by 0.01 x -3 dB between most frames.
    std::vector<float> samples;
    if (FILE* f = std::fopen(file.c_str(), "rb"))
    {
        float buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, sizeof(float), 4096, f)) > 0)
            samples.insert(samples.end(), buffer, buffer + got);
        std::fclose(f);
    }
    std::remove(file.c_str());
    ASSERT_GT(channels, 0u);
    const float step = 0.01f / std::sqrt(2.0f);
    size_t steps = 0;
    for (size_t i = channels; i < samples.size(); i += channels)
        steps += std::fabs(samples[i] - samples[i - channels] - step) < 1e-5f ? 1 : 0;
    EXPECT_GT(steps, 4800u) << samples.size() << " samples";
}

// A voice-limit change resizes the pools on the reopen: over the new limit the voices with the largest priority
// numbers stop (and the log says how many), the others play on in their slots; a raised limit admits more.
TEST(DeviceVoiceTest, VoiceLimitChangeResizesThePools)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxVirtualVoices = 4;
    settings.maxRealVoices = 2;
    {
        VoiceTestEngine rig(std::vector<float>(4800, 0.1f));
        const auto level = [&rig] {
            const std::vector<float> out = rig.Pull(4800);
            return out[out.size() - 2]; // left channel of a constant clip: 0.1 x -3 dB per heard voice
        };
        const float one = 0.1f / std::sqrt(2.0f);
        AudioPlayDesc desc;
        desc.loop = true;
        std::vector<VoiceHandle> voices;
        for (const int32_t priority : {30, 10, 40, 20})
        {
            desc.priority = priority;
            voices.push_back(rig.Engine->Play(rig.Clip->GetHandle(), desc));
            ASSERT_NE(voices.back(), 0u);
        }
        EXPECT_NEAR(level(), 2.0f * one, 1e-4f);
        const auto infos = [&capture] {
            std::vector<std::string> lines;
            for (const auto& record : capture.Take())
                if (record.Message.rfind("voice limits now", 0) == 0)
                    lines.push_back(record.Message);
            return lines;
        };
        (void)capture.Take();

        settings.maxVirtualVoices = 2;
        settings.maxRealVoices = 1;
        rig.Engine->OnSettingChanged("Audio", "maxVirtualVoices");
        EXPECT_EQ(infos(), std::vector<std::string>{"voice limits now 2 playing and 1 heard (2 playing voice(s) stopped)"});
        EXPECT_TRUE(rig.Engine->IsPlaying(voices[1]));
        EXPECT_TRUE(rig.Engine->IsPlaying(voices[3]));
        EXPECT_FALSE(rig.Engine->IsPlaying(voices[0]));
        EXPECT_FALSE(rig.Engine->IsPlaying(voices[2]));
        EXPECT_EQ(rig.Engine->Voices().Live(), 2u);
        // 2 + max(1, 2 / 4) = 3 slots, raised to 4 so that the priority-20 voice in slot 3 stays inside.
        EXPECT_EQ(rig.Engine->Voices().SlotCount(), 4u);
        EXPECT_NEAR(level(), one, 1e-4f); // one heard place
        EXPECT_EQ(rig.Engine->Play(rig.Clip->GetHandle(), desc), 0u); // priority 20 again: the limit is 2

        settings.maxVirtualVoices = 8;
        settings.maxRealVoices = 4;
        rig.Engine->OnSettingChanged("Audio", "maxVirtualVoices");
        EXPECT_EQ(infos(), std::vector<std::string>{"voice limits now 8 playing and 4 heard (playing voices aren't stopped)"});
        EXPECT_EQ(rig.Engine->Voices().SlotCount(), 12u);
        EXPECT_NEAR(level(), 2.0f * one, 1e-4f);
        for (int i = 0; i < 6; ++i)
            EXPECT_NE(rig.Engine->Play(rig.Clip->GetHandle(), desc), 0u);
        EXPECT_EQ(rig.Engine->Voices().Live(), 8u);
        EXPECT_NEAR(level(), 4.0f * one, 1e-4f);
    }
    settings = saved;
    Log::Terminate();
}

// Without a listener the first start warns; the warning comes back only after a listener was present again.
TEST(DeviceVoiceTest, NoListenerWarningOncePerListenerlessPeriod)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture capture;
        VoiceTestEngine rig(std::vector<float>(4800, 0.1f), 1, false);
        const std::string text = "a sound started, but no Audio Listener is enabled in a loaded scene. Add one (usually to the main camera)";
        // A voice on a direct bus plays straight to the output and draws no warning.
        AudioBusDesc direct;
        direct.clock = AudioBusClock::Direct;
        AudioPlayDesc toDirect;
        toDirect.output = rig.Engine->CreateBus(direct);
        ASSERT_NE(toDirect.output, 0u);
        ASSERT_NE(rig.Engine->Play(rig.Clip->GetHandle(), toDirect), 0u);
        EXPECT_EQ(VoiceTestWarnings(capture, text), 0u);
        ASSERT_NE(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
        ASSERT_NE(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
        EXPECT_EQ(VoiceTestWarnings(capture, text), 1u);
        rig.Engine->SetListenerPresent(true);
        ASSERT_NE(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
        rig.Engine->SetListenerPresent(false);
        ASSERT_NE(rig.Engine->Play(rig.Clip->GetHandle(), AudioPlayDesc{}), 0u);
        EXPECT_EQ(VoiceTestWarnings(capture, text), 1u);
    }
    Log::Terminate();
}
// Sources and listeners enabled, disabled and destroyed frame after frame on the device engine: the audio
// scene holds handles only, and at the end the one listener left hears the source 4 m to its right on the
// right only.
TEST(DeviceVoiceTest, SceneSourcesAndListenersComeAndGoFrameAfterFrame)
{
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 220.0 * static_cast<double>(i) / 48000.0));
    VoiceTestEngine rig(sine);
    IAudioEngine* previous = AudioEngine::Install(rig.Engine.get());
    ASSERT_TRUE(SceneSystem::Initialize());
    const uint64_t scene = SceneSystem::CreateScene("Audio");
    auto add = [](uint64_t object, const TypeInfo* type) {
        Component* component = Component::Resolve(SceneObject::Resolve(object)->AddComponent(type));
        component->OnEnable();
        return component->GetHandle();
    };
    const uint64_t emitter = SceneSystem::CreateObject("Emitter", scene, 0);
    SceneObject::Resolve(emitter)->SetWorldPosition({4.0f, 0.0f, 0.0f});
    const uint64_t sourceHandle = add(emitter, AudioSource::StaticType());
    auto* source = static_cast<AudioSource*>(Component::Resolve(sourceHandle));
    source->_resource.Value = rig.Clip->GetHandle();
    source->_loop = true;
    source->_spatialBlend = 1.0f;
    const uint64_t steady = SceneSystem::CreateObject("Camera", scene, 0);
    const uint64_t listener = add(steady, AudioListener::StaticType());
    for (int frame = 0; frame < 40; ++frame)
    {
        // A second listener on a fresh object, nearer the source, that is gone again two frames later.
        uint64_t passing = 0;
        if (frame % 3 == 0)
        {
            passing = SceneSystem::CreateObject("Passing", scene, 0);
            SceneObject::Resolve(passing)->SetWorldPosition({3.0f, 0.0f, static_cast<float>(frame)});
            add(passing, AudioListener::StaticType());
        }
        Component::Resolve(listener)->SetEnabled(frame % 2 == 0);
        Component::Resolve(sourceHandle)->SetEnabled(frame % 5 != 4);
        rig.Engine->TrackMotionFixed();
        rig.Engine->TrackMotion();
        rig.Engine->LateUpdate();
        if (passing != 0)
            SceneSystem::DestroyObject(passing);
        SceneSystem::FlushDestroyQueue();
        (void)rig.Pull(480);
    }
    Component::Resolve(listener)->SetEnabled(true);
    Component::Resolve(sourceHandle)->SetEnabled(true);
    std::vector<float> out;
    for (int frame = 0; frame < 20; ++frame)
    {
        rig.Engine->TrackMotion();
        rig.Engine->LateUpdate();
        const std::vector<float> block = rig.Pull(480);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_EQ(rig.Engine->Listeners(), std::vector<uint64_t>{listener});
    float peak[2] = {0.0f, 0.0f};
    for (size_t i = out.size() / 4; i < out.size() / 2; ++i)
        for (int c = 0; c < 2; ++c)
            peak[c] = std::max(peak[c], std::fabs(out[i * 2 + c]));
    EXPECT_LT(peak[0], 1e-4f);
    EXPECT_NEAR(peak[1], 0.5f / 4.0f, 0.01f); // right only, a quarter of the clip at 4 m
    SceneSystem::Terminate();
    AudioEngine::Install(previous);
}

// A voice effect that multiplies its sound by its one parameter; counts its live instances.
int gVoiceTestScalers = 0;
class VoiceTestScaler final : public IAudioEffectInstance
{
public:
    explicit VoiceTestScaler(float gain) : Gain(gain) { ++gVoiceTestScalers; }
    void Release() override { delete this; }
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        for (uint32_t c = 0; c < buffer.channels; ++c)
            for (uint32_t f = 0; f < buffer.frames; ++f)
                buffer.data[c * buffer.stride + f] *= Gain;
    }
    void SetParameter(uint32_t index, float value) override
    {
        if (index == 0)
            Gain = value;
    }

private:
    ~VoiceTestScaler() override { --gVoiceTestScalers; }
    float Gain;
};

class VoiceTestScalerDefinition final : public IAudioEffectDefinition
{
public:
    VoiceTestScalerDefinition(std::string name, float gain) : Label(std::move(name)), Parameter{"Gain", 0.0f, 10.0f, gain, ""} {}
    std::string_view Name() const override { return Label; }
    uint32_t ParameterCount() const override { return 1; }
    const AudioEffectParameter* Parameters() const override { return &Parameter; }
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat& format) override
    {
        ++Made;
        LastChannels = format.channels;
        return new VoiceTestScaler(format.parameterCount > 0 ? format.parameters[0] : 1.0f);
    }
    uint32_t Made = 0;
    uint32_t LastChannels = 0;

private:
    std::string Label;
    AudioEffectParameter Parameter;
};

AudioFilterDesc VoiceTestFilter(const std::string& name)
{
    AudioFilterDesc filter;
    filter.effectName = name.c_str();
    filter.effectNameLength = name.size();
    return filter;
}

// A looping play of the filters.
AudioPlayDesc VoiceTestFiltered(const AudioFilterDesc* filters, uint64_t count)
{
    AudioPlayDesc desc;
    desc.loop = true;
    desc.filters = filters;
    desc.filterCount = count;
    return desc;
}

// The left channel's level late in a pull of a steady clip.
float VoiceTestSteadyLevel(VoiceTestEngine& rig)
{
    const std::vector<float> out = rig.Pull(2400);
    return out[2000 * 2];
}

// A voice's effects run on its sound: a missing effect passes it through until its registration fills the
// gap (keeping the other instance), a parameter change reaches the instance, a bypass skips the chain, an
// unregistration takes its instances away, an empty list removes the chain, a virtual voice's chain goes until
// it is heard again, and a reopen makes the chain anew for the new output.
TEST(DeviceVoiceTest, VoiceEffectChainShapesTheSound)
{
    Log::Initialize(LogConfig{false, false, "", false});
    AudioVoiceEffects::ForgetWarnings();
    constexpr uint64_t owner = 0xec40;
    VoiceTestScalerDefinition doubler("Voice Test Doubler", 2.0f), late("Voice Test Tripler", 3.0f);
    ASSERT_TRUE(AudioEffectRegistry::Register(doubler.Name(), &doubler, owner));
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        const float plain = 0.25f * kVoiceTestHalf;
        const std::string names[] = {"Voice Test Doubler", "Voice Test Tripler"};
        const AudioFilterDesc filters[] = {VoiceTestFilter(names[0]), VoiceTestFilter(names[1])};
        const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), VoiceTestFiltered(filters, 2));
        ASSERT_NE(voice, 0u);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 2.0f * plain, 1e-5f);
        EXPECT_EQ(doubler.LastChannels, 1u); // made for the mono clip

        ASSERT_TRUE(AudioEffectRegistry::Register(late.Name(), &late, owner + 1));
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 6.0f * plain, 1e-5f);
        EXPECT_EQ(doubler.Made, 1u); // the doubler's instance was kept
        EXPECT_EQ(gVoiceTestScalers, 2);

        rig.Engine->SetFilterParameter(voice, 0, 0, 4.0f);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 12.0f * plain, 1e-5f);
        rig.Engine->SetFilterParameter(voice, 0, 0, 40.0f); // clamped into the parameter's range
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 30.0f * plain, 1e-4f);
        rig.Engine->SetFilterParameter(voice, 0, 0, 2.0f);

        // Unregistering the tripler leaves the doubler sounding, with the parameter it was given.
        EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(owner + 1), 1u);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 2.0f * plain, 1e-5f);
        EXPECT_EQ(gVoiceTestScalers, 1);
        EXPECT_EQ(rig.Engine->VoiceEffectsOf(voice)->Chain->instances[1], nullptr);

        rig.Engine->SetBypassEffects(voice, true);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), plain, 1e-5f);
        rig.Engine->SetBypassEffects(voice, false);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 2.0f * plain, 1e-5f);

        rig.Engine->SetFilters(voice, nullptr, 0);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), plain, 1e-5f);
        EXPECT_EQ(gVoiceTestScalers, 0); // released once the render side moved on
        rig.Engine->Stop(voice);
        (void)rig.Pull(960);
    }
    EXPECT_EQ(gVoiceTestScalers, 0);

    // One heard place: the second voice is virtual and holds no chain until the first stops.
    AudioSettings& settings = *AudioSettings::Current();
    const AudioSettings saved = settings;
    settings.maxRealVoices = 1;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        const std::string name = "Voice Test Doubler";
        const AudioFilterDesc filter = VoiceTestFilter(name);
        const AudioPlayDesc desc = VoiceTestFiltered(&filter, 1);
        const VoiceHandle a = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        const VoiceHandle b = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_TRUE(rig.Engine->IsVirtual(b));
        EXPECT_NE(rig.Engine->VoiceEffectsOf(a)->Chain, nullptr);
        EXPECT_EQ(rig.Engine->VoiceEffectsOf(b)->Chain, nullptr);
        EXPECT_EQ(gVoiceTestScalers, 1);
        rig.Engine->Stop(a);
        (void)rig.Pull(4800);
        ASSERT_FALSE(rig.Engine->IsVirtual(b));
        EXPECT_NE(rig.Engine->VoiceEffectsOf(b)->Chain, nullptr);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 0.5f * kVoiceTestHalf, 1e-5f);
        EXPECT_EQ(gVoiceTestScalers, 1);
    }
    settings = saved;
    EXPECT_EQ(gVoiceTestScalers, 0);

    // Spatialized before its effects, a voice's chain is made for the output; a reopen with six channels
    // makes it again for them before the first block, and the stereo instance goes.
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        const std::string name = "Voice Test Doubler";
        const AudioFilterDesc filter = VoiceTestFilter(name);
        AudioPlayDesc desc = VoiceTestFiltered(&filter, 1);
        desc.settings3D.spatialize = true;
        const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(voice, 0u);
        const uint32_t made = doubler.Made;
        EXPECT_EQ(doubler.LastChannels, 2u);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 0.5f * kVoiceTestHalf, 1e-5f);
        rig.Layer->ChannelCount = 6;
        rig.Engine->OnSettingChanged("Audio", "device");
        EXPECT_EQ(doubler.Made, made + 1);
        EXPECT_EQ(doubler.LastChannels, 6u);
        std::vector<float> six(480 * 6);
        ASSERT_TRUE(rig.Layer->Pull(six.data(), 480));
        rig.Engine->Pump();
        EXPECT_EQ(gVoiceTestScalers, 1);
        rig.Layer->ChannelCount = 2;
    }
    EXPECT_EQ(gVoiceTestScalers, 0);
    (void)AudioEffectRegistry::TakeOwnedBy(owner);
    Log::Terminate();
}


// An unregistration that lands after the voice was switched to be spatialized before its effects makes the
// chain anew for the output format: the other effect's old instance goes too instead of staying behind.
TEST(DeviceVoiceTest, DetachAfterFormatChangeLeavesNoInstanceBehind)
{
    Log::Initialize(LogConfig{false, false, "", false});
    AudioVoiceEffects::ForgetWarnings();
    constexpr uint64_t owner = 0xec50;
    VoiceTestScalerDefinition doubler("Voice Test Doubler", 2.0f), tripler("Voice Test Tripler", 3.0f);
    ASSERT_TRUE(AudioEffectRegistry::Register(doubler.Name(), &doubler, owner));
    ASSERT_TRUE(AudioEffectRegistry::Register(tripler.Name(), &tripler, owner + 1));
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        const std::string names[] = {"Voice Test Doubler", "Voice Test Tripler"};
        const AudioFilterDesc filters[] = {VoiceTestFilter(names[0]), VoiceTestFilter(names[1])};
        AudioPlayDesc desc = VoiceTestFiltered(filters, 2);
        const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(voice, 0u);
        (void)rig.Pull(480);
        EXPECT_EQ(gVoiceTestScalers, 2);
        desc.settings3D.spatialize = true;
        rig.Engine->Set3DSettings(voice, desc.settings3D);
        EXPECT_EQ(AudioEffectRegistry::UnregisterOwnedBy(owner + 1), 1u);
        (void)rig.Pull(960);
        rig.Engine->Pump();
        EXPECT_EQ(gVoiceTestScalers, 1);
        EXPECT_NEAR(VoiceTestSteadyLevel(rig), 0.5f * kVoiceTestHalf, 1e-5f);
        rig.Engine->Stop(voice);
        (void)rig.Pull(960);
    }
    EXPECT_EQ(gVoiceTestScalers, 0);
    (void)AudioEffectRegistry::TakeOwnedBy(owner);
    Log::Terminate();
}


// A spatializer from outside that sends half of the voice's first channel to the left speaker alone (the
// built-in one would pan a voice on the right to the right); counts its live states and the blocks it made.
class VoiceTestLeftSpatializer final : public IAudioSpatializer
{
public:
    bool HandlesAttenuation() const override { return Attenuates; }
    void* CreateState(const AudioEngineCore::SpatialFormat& format) override
    {
        ++Live;
        LastOutputs = format.output.Count;
        return new uint32_t(format.output.Count);
    }
    void DestroyState(void* state) override
    {
        --Live;
        delete static_cast<uint32_t*>(state);
    }
    void Process(void* state, const AudioEngineCore::SpatialParameters&, const AudioEngineCore::SpatialBlock& input,
                 const AudioEngineCore::SpatialBlock& output) override
    {
        ++Blocks;
        if (state == nullptr || *static_cast<uint32_t*>(state) != output.channels)
            ++Mismatched; // a state made for another output than the one it is asked to fill
        for (uint32_t f = 0; f < output.frames; ++f)
            output.data[f] = 0.5f * input.data[f];
    }
    bool Attenuates = false;
    int Live = 0;
    uint32_t LastOutputs = 0;
    uint32_t Blocks = 0;
    uint32_t Mismatched = 0;
};

// The left and right levels late in a pull of a steady clip.
std::pair<float, float> VoiceTestSides(VoiceTestEngine& rig)
{
    const std::vector<float> out = rig.Pull(2400);
    return {out[2000 * 2], out[2000 * 2 + 1]};
}

// Logging on, "Voice Test Left" registered and selected for the length of a test; the audio settings as they
// were and the registry are put back when it ends.
struct OutsideSpatializerScope
{
    explicit OutsideSpatializerScope(uint64_t owner)
        : Owner(owner)
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Registered = AudioSpatializerRegistry::Register("Voice Test Left", &Left, Owner);
        Settings.spatializer = "Voice Test Left";
    }
    ~OutsideSpatializerScope()
    {
        (void)AudioSpatializerRegistry::TakeOwnedBy(Owner);
        Settings = Saved;
        Log::Terminate();
    }
    OutsideSpatializerScope(const OutsideSpatializerScope&) = delete;
    OutsideSpatializerScope& operator=(const OutsideSpatializerScope&) = delete;

    const uint64_t Owner;
    AudioSettings& Settings = *AudioSettings::Current();
    const AudioSettings Saved = Settings;
    VoiceTestLeftSpatializer Left;
    bool Registered = false;
};

// A looping voice fully in 3D, spatialized, at a position.
AudioPlayDesc SpatialLoopAt(const Vec3& position)
{
    AudioPlayDesc desc;
    desc.loop = true;
    desc.settings3D.spatialBlend = 1.0f;
    desc.settings3D.spatialize = true;
    desc.position = position;
    return desc;
}

// A voice spatialized by a registered spatializer runs on its own state on the render side: attenuated by
// distance unless the spatializer does that itself, made again for a reopened output, moved to the built-in
// one and back as the setting changes, and moved off it when it is unregistered; every state goes back.
TEST(DeviceVoiceTest, SpatializerFromOutsideProcessesTheVoice)
{
    OutsideSpatializerScope scope(0x5e60);
    ASSERT_TRUE(scope.Registered);
    AudioSettings& settings = scope.Settings;
    VoiceTestLeftSpatializer& left = scope.Left;
    const uint64_t owner = scope.Owner;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        rig.Engine->SetFixedListeners({AudioEngineCore::ListenerInfo{}});
        AudioPlayDesc desc = SpatialLoopAt(Vec3{4.0f, 0.0f, 0.0f}); // logarithmic from 1 m: a quarter
        const VoiceHandle voice = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(voice, 0u);
        EXPECT_EQ(left.Live, 1);
        auto [l, r] = VoiceTestSides(rig);
        EXPECT_NEAR(l, 0.25f * 0.5f * 0.25f, 1e-5f);
        EXPECT_NEAR(r, 0.0f, 1e-6f);
        EXPECT_GT(left.Blocks, 0u);

        left.Attenuates = true;
        rig.Engine->LateUpdate();
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_NEAR(l, 0.25f * 0.5f, 1e-5f);

        // A reopen with six channels makes the state for them before the first block.
        rig.Layer->ChannelCount = 6;
        rig.Engine->OnSettingChanged("Audio", "device");
        EXPECT_EQ(left.LastOutputs, 6u);
        EXPECT_EQ(left.Live, 1);
        std::vector<float> six(480 * 6);
        ASSERT_TRUE(rig.Layer->Pull(six.data(), 480));
        rig.Engine->Pump();
        EXPECT_NEAR(six[400 * 6], 0.125f, 1e-5f);
        rig.Layer->ChannelCount = 2;
        rig.Engine->OnSettingChanged("Audio", "device");
        EXPECT_EQ(left.LastOutputs, 2u);
        EXPECT_EQ(left.Live, 1);

        // No spatializer selected: the built-in one pans the voice to the right, at the distance gain.
        settings.spatializer = "";
        rig.Engine->OnSettingChanged("Audio", "spatializer");
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_NEAR(l, 0.0f, 1e-6f);
        EXPECT_NEAR(r, 0.25f * 0.25f, 1e-5f);
        EXPECT_EQ(left.Live, 0);
        settings.spatializer = "Voice Test Left";
        rig.Engine->OnSettingChanged("Audio", "spatializer");
        EXPECT_EQ(left.Live, 1);
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_NEAR(l, 0.125f, 1e-5f);

        // Unregistered while the voice plays: its state is given back before the call returns.
        EXPECT_EQ(AudioSpatializerRegistry::UnregisterOwnedBy(owner), 1u);
        EXPECT_EQ(left.Live, 0);
        const uint32_t blocks = left.Blocks;
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_NEAR(r, 0.25f * 0.25f, 1e-5f);
        EXPECT_EQ(left.Blocks, blocks);

        // A voice that finishes gives its state back too; one started without the spatialize flag is moved to
        // the spatializer when it gets the flag, and off it when it loses it.
        ASSERT_TRUE(AudioSpatializerRegistry::Register("Voice Test Left", &left, owner));
        const VoiceHandle second = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        EXPECT_EQ(left.Live, 1);
        rig.Engine->Stop(voice);
        desc.settings3D.spatialize = false;
        const VoiceHandle third = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        (void)rig.Pull(4800);
        EXPECT_EQ(left.Live, 1);
        desc.settings3D.spatialize = true;
        rig.Engine->Set3DSettings(third, desc.settings3D);
        EXPECT_EQ(left.Live, 2);
        rig.Engine->Stop(second);
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_EQ(left.Live, 1);
        EXPECT_NEAR(l, 0.125f, 1e-5f); // the spatializer still attenuates by itself
        EXPECT_NEAR(r, 0.0f, 1e-6f);
        desc.settings3D.spatialize = false;
        rig.Engine->Set3DSettings(third, desc.settings3D);
        std::tie(l, r) = VoiceTestSides(rig);
        EXPECT_EQ(left.Live, 0);
        EXPECT_NEAR(r, 0.25f * 0.25f, 1e-5f);
        rig.Engine->Stop(third);
        rig.Engine->Stop(voice);
        (void)rig.Pull(4800);
        EXPECT_EQ(left.Live, 0);
    }
    EXPECT_EQ(left.Live, 0);
    EXPECT_EQ(left.Mismatched, 0u);
}

// A spatializer's state is given back while its voice is virtual (when effects are virtualized) and made again
// when the voice is heard;
// a voice's chain moves to the output's format when it becomes spatialized before its effects, and back.
TEST(DeviceVoiceTest, VirtualVoicesHoldNoSpatialStateAndChainsFollowTheSpatializeOrder)
{
    OutsideSpatializerScope scope(0x5e61);
    ASSERT_TRUE(scope.Registered);
    VoiceTestLeftSpatializer& left = scope.Left;
    scope.Settings.maxRealVoices = 1;
    scope.Settings.maxVirtualVoices = 4;
    {
        VoiceTestEngine rig(std::vector<float>(48000, 0.25f));
        rig.Engine->SetFixedListeners({AudioEngineCore::ListenerInfo{}});
        AudioPlayDesc desc = SpatialLoopAt(Vec3{1.0f, 0.0f, 0.0f});
        const VoiceHandle spatial = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(spatial, 0u);
        EXPECT_EQ(left.Live, 1);
        AudioPlayDesc loud;
        loud.loop = true;
        loud.priority = 10;
        const VoiceHandle other = rig.Engine->Play(rig.Clip->GetHandle(), loud);
        ASSERT_TRUE(rig.Engine->IsVirtual(spatial));
        (void)rig.Pull(960);
        EXPECT_EQ(left.Live, 0);
        rig.Engine->Stop(other);
        (void)rig.Pull(960);
        ASSERT_FALSE(rig.Engine->IsVirtual(spatial));
        EXPECT_EQ(left.Live, 1);
        const auto [l, r] = VoiceTestSides(rig);
        EXPECT_NEAR(l, 0.125f, 1e-5f);
        EXPECT_NEAR(r, 0.0f, 1e-6f);

        // With effects not virtualized the state stays through a virtual spell.
        scope.Settings.virtualizeEffects = false;
        const VoiceHandle again = rig.Engine->Play(rig.Clip->GetHandle(), loud);
        ASSERT_TRUE(rig.Engine->IsVirtual(spatial));
        (void)rig.Pull(960);
        EXPECT_EQ(left.Live, 1);
        rig.Engine->Stop(again);
        (void)rig.Pull(960);
        ASSERT_FALSE(rig.Engine->IsVirtual(spatial));
        EXPECT_EQ(left.Live, 1);
        scope.Settings.virtualizeEffects = true;

        // A voice that starts virtual gets its state only once it is heard.
        const VoiceHandle first = rig.Engine->Play(rig.Clip->GetHandle(), loud);
        (void)rig.Pull(960);
        EXPECT_EQ(left.Live, 0);
        desc.position = Vec3{2.0f, 0.0f, 0.0f};
        const VoiceHandle late = rig.Engine->Play(rig.Clip->GetHandle(), desc);
        ASSERT_NE(late, 0u);
        ASSERT_TRUE(rig.Engine->IsVirtual(late));
        EXPECT_EQ(left.Live, 0);
        rig.Engine->Stop(first);
        (void)rig.Pull(960);
        EXPECT_EQ(left.Live, 1);
        rig.Engine->Stop(late);
        (void)rig.Pull(960);
        ASSERT_FALSE(rig.Engine->IsVirtual(spatial));
        EXPECT_EQ(left.Live, 1);

        // A stereo-output chain while spatialized before the effects, the clip's mono one after them.
        constexpr uint64_t effectOwner = 0x5e62;
        ASSERT_TRUE(AudioEffectRegistry::Register("Voice Test LowPass", AudioEffects::Builtin("LowPass"), effectOwner));
        const AudioFilterDesc filter{"Voice Test LowPass", 18, nullptr, 0, nullptr, -1};
        rig.Engine->SetFilters(spatial, &filter, 1);
        const AudioVoiceEffects* effects = rig.Engine->VoiceEffectsOf(spatial);
        ASSERT_NE(effects, nullptr);
        ASSERT_NE(effects->Chain, nullptr);
        EXPECT_TRUE(effects->Chain->madeForOutputFormat);
        desc.settings3D.spatializePostEffects = true;
        rig.Engine->Set3DSettings(spatial, desc.settings3D);
        EXPECT_FALSE(effects->Chain->madeForOutputFormat);
        desc.settings3D.spatializePostEffects = false;
        rig.Engine->Set3DSettings(spatial, desc.settings3D);
        EXPECT_TRUE(effects->Chain->madeForOutputFormat);
        rig.Engine->Stop(spatial);
        (void)rig.Pull(4800);
        (void)AudioEffectRegistry::UnregisterOwnedBy(effectOwner);
    }
    EXPECT_EQ(left.Live, 0);
}

} // namespace
} // namespace Quillfern
