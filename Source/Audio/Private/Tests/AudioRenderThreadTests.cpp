// The audio system with its render thread and stream thread running while the game thread drives it: voices
// started, paused, sought, streamed and stopped through the command ring, their finish events, objects released
// behind the render thread and the output clocks, all at once. Also run under ThreadSanitizer.
#include "AudioCommands.h"
#include "AudioSystem.h"

#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Audio/AudioResource.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace Quillfern::AudioEngineCore
{
namespace
{
AudioCommand RenderThreadVoiceCommand(AudioOp op, uint32_t slot, uint32_t generation)
{
    AudioCommand command;
    command.op = static_cast<uint8_t>(op);
    command.voiceSlot = slot;
    command.voiceGeneration = generation;
    return command;
}

TEST(AudioRenderThreadTest, VoicesStreamsAndReleasesWhileTheDeviceRenders)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        AudioSettings settings;
        settings.device = AudioOutputDevice::None; // the null device renders on a thread of its own
        settings.maxVirtualVoices = 8;
        settings.maxRealVoices = 4;
        settings.periodMilliseconds = 5;
        AudioSystem system;
        system.Up(settings);
        ASSERT_TRUE(system.Device().IsOpen());
        const uint32_t slots = system.Sizes().VoiceSlots;

        std::vector<float> tone(2 * 24000);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(i / 2)));
        AudioClipData* clip = AudioClipData::CreatePcm(tone.data(), 24000, AudioChannelLayout::Default(2), 48000);
        AudioClipData* streamed = AudioClipData::CreateStreamFromMemory(
            AudioClipData::EncodingPcm, reinterpret_cast<const uint8_t*>(tone.data()), tone.size() * 4,
            AudioChannelLayout::Default(2), 48000, 24000, 1);
        ASSERT_NE(clip, nullptr);
        ASSERT_NE(streamed, nullptr);

        // Slot -> generation of the voice it plays (0: free); a slot is reused only after its finish event.
        std::vector<uint32_t> playing(slots, 0);
        uint32_t nextGeneration = 1;
        uint32_t started = 0;
        uint32_t finished = 0;
        // The pump drains events too: both hand them here.
        system.EventHandler = [&](const AudioEvent& event) {
            if (event.kind != static_cast<uint8_t>(AudioEventKind::VoiceFinished) || event.a >= slots ||
                playing[event.a] != event.b)
                return;
            system.RetireVoiceStream(event.a);
            playing[event.a] = 0;
            ++finished;
        };
        const auto drain = [&] { (void)system.DrainEvents(); };
        std::atomic<uint32_t> released{0};
        uint32_t retired = 0;
        uint64_t lastDsp = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (uint32_t round = 0; std::chrono::steady_clock::now() < until; ++round)
        {
            drain();
            for (uint32_t slot = 0; slot < slots; ++slot)
            {
                if (playing[slot] == 0)
                {
                    const uint32_t generation = nextGeneration++;
                    const bool stream = slot % 2 == 0;
                    AudioCommand start = RenderThreadVoiceCommand(AudioOp::StartVoice, slot, generation);
                    start.data = stream ? streamed : clip;
                    start.flag2 = slot % 3 == 0 ? 1 : 0;
                    start.gainB = slot % 4 == 1 ? -1.0f : 1.1f;
                    system.BeginBatch();
                    ASSERT_TRUE(system.Post(start));
                    AudioCommand attach;
                    const bool attached = stream && system.MakeVoiceStream(slot, generation, streamed, attach) && system.Post(attach);
                    ASSERT_TRUE(system.EndBatch());
                    if (attached)
                        system.QueueVoiceStream(slot);
                    playing[slot] = generation;
                    ++started;
                    continue;
                }
                const uint32_t generation = playing[slot];
                switch ((round + slot) % 5)
                {
                case 0: (void)system.Post(RenderThreadVoiceCommand(AudioOp::PauseVoice, slot, generation)); break;
                case 1: (void)system.Post(RenderThreadVoiceCommand(AudioOp::ResumeVoice, slot, generation)); break;
                case 2:
                {
                    AudioCommand seek = RenderThreadVoiceCommand(AudioOp::SeekVoice, slot, generation);
                    seek.position = (round * 997u) % 24000u;
                    (void)system.Post(seek);
                    break;
                }
                case 3:
                {
                    AudioCommand stop = RenderThreadVoiceCommand(AudioOp::StopVoice, slot, generation);
                    stop.param = 300;
                    (void)system.Post(stop);
                    break;
                }
                default:
                {
                    AudioCommand heard = RenderThreadVoiceCommand(AudioOp::VoiceHeard, slot, generation);
                    heard.flag = round % 2 == 0 ? 1 : 0;
                    (void)system.Post(heard);
                    if (heard.flag == 0)
                        system.RetireVoiceStream(slot);
                    break;
                }
                }
            }
            system.Retire([&released] { released.fetch_add(1, std::memory_order_relaxed); });
            ++retired;
            const uint64_t dsp = system.DspTime();
            EXPECT_GE(dsp, lastDsp);
            lastDsp = dsp;
            system.Pump(settings, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Every voice left is stopped now; the render thread answers each with its finish event.
        for (uint32_t slot = 0; slot < slots; ++slot)
            if (playing[slot] != 0)
                (void)system.Post(RenderThreadVoiceCommand(AudioOp::StopVoice, slot, playing[slot]));
        for (int wait = 0; wait < 1000 && finished < started; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            drain();
        }
        EXPECT_EQ(finished, started);
        for (uint32_t slot = 0; slot < slots; ++slot)
            EXPECT_EQ(playing[slot], 0u) << "slot " << slot << " never finished";
        EXPECT_TRUE(system.FenceRenderThread());
        system.SweepDeferred(true);
        EXPECT_EQ(released.load(), retired);
        EXPECT_GT(system.DspTime(), 0u);
        system.Down(settings);
        system.EventHandler = nullptr;
        EXPECT_EQ(system.OpenStreams(), 0u);
        AudioClipData::Release(clip);
        AudioClipData::Release(streamed);
    }
    Log::Terminate();
}
// A generator voice's source read on the render thread while the game thread sends it parameters and swaps it
// for another, or for none as when its code goes away: a source given back after the fence that follows its
// swap is never read again.
TEST(AudioRenderThreadTest, GeneratorSourcesSwapAndTakeParametersWhileTheDeviceRenders)
{
    struct Source final : IAudioSampleSource
    {
        std::atomic<bool> Released{false};
        std::atomic<uint32_t>* ReadsAfterRelease = nullptr;
        std::atomic<uint32_t>* Reads = nullptr;
        std::atomic<uint32_t>* Parameters = nullptr;
        float Level = 0.0f; // render thread only
        uint32_t Read(const AudioEffectBuffer& block, uint64_t firstFrame) override
        {
            if (Released.load())
                ReadsAfterRelease->fetch_add(1);
            Reads->fetch_add(1, std::memory_order_relaxed);
            for (uint32_t c = 0; c < block.channels; ++c)
                for (uint32_t f = 0; f < block.frames; ++f)
                    block.data[c * block.stride + f] = Level * static_cast<float>((firstFrame + f) % 64) / 64.0f;
            return block.frames;
        }
        void SetParameter(uint32_t, float value) override
        {
            Level = value;
            Parameters->fetch_add(1, std::memory_order_relaxed);
        }
        void Release() override { Released = true; }
    };
    Log::Initialize(LogConfig{false, false, "", false});
    {
        AudioSettings settings;
        settings.device = AudioOutputDevice::None;
        settings.periodMilliseconds = 5;
        AudioSystem system;
        system.Up(settings);
        ASSERT_TRUE(system.Device().IsOpen());
        std::atomic<uint32_t> readsAfterRelease{0};
        std::atomic<uint32_t> reads{0};
        std::atomic<uint32_t> parameters{0};
        std::vector<std::unique_ptr<Source>> sources; // kept to the end, so a late read is counted, not a crash
        const auto make = [&] {
            sources.push_back(std::make_unique<Source>());
            sources.back()->ReadsAfterRelease = &readsAfterRelease;
            sources.back()->Reads = &reads;
            sources.back()->Parameters = &parameters;
            return sources.back().get();
        };
        Source* current = make();
        AudioClipData* data = AudioClipData::CreateForGenerator(48000, AudioChannelLayout::Default(2), current);
        ASSERT_NE(data, nullptr);
        AudioCommand start = RenderThreadVoiceCommand(AudioOp::StartVoice, 0, 1);
        start.data = data;
        ASSERT_TRUE(system.Post(start));
        bool finished = false;
        system.EventHandler = [&](const AudioEvent& event) {
            finished = finished || (event.kind == static_cast<uint8_t>(AudioEventKind::VoiceFinished) && event.a == 0 && event.b == 1);
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (uint32_t round = 0; std::chrono::steady_clock::now() < until; ++round)
        {
            AudioCommand parameter = RenderThreadVoiceCommand(AudioOp::GeneratorParameter, 0, 1);
            parameter.value = static_cast<float>(round % 10) / 10.0f;
            (void)system.Post(parameter);
            if (round % 4 == 3)
            {
                Source* next = round % 12 == 11 ? nullptr : make();
                AudioCommand swap = RenderThreadVoiceCommand(AudioOp::GeneratorInstance, 0, 1);
                swap.data = next;
                if (system.Post(swap))
                {
                    ASSERT_TRUE(system.FenceRenderThread());
                    if (current != nullptr)
                        current->Release();
                    current = next;
                }
            }
            system.Pump(settings, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(system.Post(RenderThreadVoiceCommand(AudioOp::StopVoice, 0, 1)));
        for (int wait = 0; wait < 1000 && !finished; ++wait)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            (void)system.DrainEvents();
        }
        EXPECT_TRUE(finished);
        system.Down(settings);
        system.EventHandler = nullptr;
        if (current != nullptr)
            current->Release();
        AudioClipData::Release(data);
        EXPECT_EQ(readsAfterRelease.load(), 0u);
        // Some of each happened, however busy the machine.
        EXPECT_GT(reads.load(), 1u);
        EXPECT_GT(parameters.load(), 1u);
        EXPECT_GT(sources.size(), 2u);
    }
    Log::Terminate();
}
} // namespace
} // namespace Quillfern::AudioEngineCore
