// The audio system with its render thread and stream thread running while the game thread drives it: voices
// started, paused, sought, streamed and stopped through the command ring, their finish events, objects released
// behind the render thread and the output clocks, all at once. Also run under ThreadSanitizer.
#include "AudioCommands.h"
#include "AudioSystem.h"

#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
} // namespace
} // namespace Quillfern::AudioEngineCore
