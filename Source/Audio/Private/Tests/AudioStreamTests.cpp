// Streamed clips past their resident prefix: a voice reading through its stream sounds exactly like the
// same clip held whole (PCM, QOA, Opus; forward, looping, backwards), a starved reader counts underruns and
// fades back in, a chunk that can't be read is silence and counted, and the game side's stream limit.
#include "AudioCommands.h"
#include "AudioDevice.h"
#include "AudioMixer.h"
#include "AudioStream.h"
#include "AudioSystem.h"

#include <Quillfern/Audio/AudioClipData.h>
#include <Quillfern/Audio/AudioCodecs.h>
#include <Quillfern/Core/File.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Quillfern::AudioEngineCore
{
namespace
{
constexpr uint32_t kStreamTestRate = 48000;

// Two channels of a 1 kHz sine at 0.5 (the right one at 0.25), as 16-bit steps so every codec sees the
// same input.
std::vector<float> StreamTestTone(uint64_t frames)
{
    std::vector<float> samples(frames * 2);
    for (uint64_t i = 0; i < frames; ++i)
    {
        const double s = std::sin(6.283185307179586 * 1000.0 * static_cast<double>(i) / kStreamTestRate);
        samples[2 * i] = static_cast<float>(std::lround(0.5 * s * 32767.0)) / 32768.0f;
        samples[2 * i + 1] = static_cast<float>(std::lround(0.25 * s * 32767.0)) / 32768.0f;
    }
    return samples;
}

std::vector<uint8_t> StreamTestQoa(const std::vector<float>& samples)
{
    std::vector<int16_t> pcm(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(samples[i] * 32768.0f));
    std::vector<uint8_t> bytes(Qoa::StreamSizeForSamples(2, samples.size() / 2));
    EXPECT_TRUE(Qoa::Encode(pcm.data(), samples.size() / 2, 2, kStreamTestRate, bytes.data()));
    return bytes;
}

// The same clip streamed (a small resident prefix) and held whole.
struct StreamTestClips
{
    AudioClipData* Streamed = nullptr;
    AudioClipData* Whole = nullptr;
    ~StreamTestClips()
    {
        AudioClipData::Release(Streamed);
        AudioClipData::Release(Whole);
    }
};

void MakeStreamTestClips(uint8_t encoding, uint64_t frames, StreamTestClips& clips)
{
    const std::vector<float> tone = StreamTestTone(frames);
    const AudioChannelLayout layout = AudioChannelLayout::Default(2);
    if (encoding == AudioClipData::EncodingPcm)
    {
        clips.Streamed = AudioClipData::CreateStreamFromMemory(encoding, reinterpret_cast<const uint8_t*>(tone.data()),
                                                               tone.size() * 4, layout, kStreamTestRate, frames, 1);
        clips.Whole = AudioClipData::CreatePcm(tone.data(), frames, layout, kStreamTestRate);
    }
    else if (encoding == AudioClipData::EncodingQoa)
    {
        const std::vector<uint8_t> bytes = StreamTestQoa(tone);
        clips.Streamed = AudioClipData::CreateStreamFromMemory(encoding, bytes.data(), bytes.size(), layout, kStreamTestRate, frames, 1);
        clips.Whole = AudioClipData::CreateQoa(bytes.data(), bytes.size(), layout);
    }
    else
    {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(OpusClip::Encode(tone.data(), frames, 2, layout.Positions, bytes));
        clips.Streamed = AudioClipData::CreateStreamFromMemory(encoding, bytes.data(), bytes.size(), layout, kStreamTestRate, frames, 1);
        AudioClipData* opus = AudioClipData::CreateOpus(bytes.data(), bytes.size(), layout, frames);
        ASSERT_NE(opus, nullptr);
        clips.Whole = opus->Decompress();
        AudioClipData::Release(opus);
    }
    ASSERT_NE(clips.Streamed, nullptr);
    ASSERT_NE(clips.Whole, nullptr);
    ASSERT_LT(clips.Streamed->PrimeFrames, frames);
}

// A stereo mixer on the offline device with a stream thread the test steps between blocks.
struct StreamTestMix
{
    AudioMixer Mixer;
    OfflineAudioLayer* Layer = nullptr;
    AudioDevice Device;
    AudioStreamThread Thread;
    VoiceStream* Stream = nullptr;

    StreamTestMix() : Device(MakeLayer(Layer))
    {
        EXPECT_TRUE(Device.Open(false, 10, &Mixer));
        EXPECT_TRUE(Thread.Start(4, false));
        AudioCommand listener;
        listener.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
        listener.value = 1.0f;
        EXPECT_TRUE(Mixer.Commands().Post(listener));
    }
    ~StreamTestMix()
    {
        Device.Close();
        Thread.Stop();
        VoiceStream::Destroy(Stream);
    }
    static std::unique_ptr<AudioDeviceLayer> MakeLayer(OfflineAudioLayer*& out)
    {
        auto layer = std::make_unique<OfflineAudioLayer>(kStreamTestRate, 2);
        out = layer.get();
        return layer;
    }
    // Plays clip from a frame; a streamed clip gets its stream in the same block.
    void Play(const AudioClipData* clip, uint64_t from, float pitch, bool loop)
    {
        AudioCommand start;
        start.op = static_cast<uint8_t>(AudioOp::StartVoice);
        start.voiceSlot = 0;
        start.voiceGeneration = 1;
        start.data = const_cast<AudioClipData*>(clip);
        start.position = from;
        start.gainB = pitch;
        start.flag2 = loop ? 1 : 0;
        EXPECT_TRUE(Mixer.Commands().Post(start));
        if (clip->Kind != AudioClipDataKind::Stream)
            return;
        Stream = VoiceStream::Create(const_cast<AudioClipData*>(clip), 8192);
        ASSERT_NE(Stream, nullptr);
        AudioCommand attach = start;
        attach.op = static_cast<uint8_t>(AudioOp::VoiceStream);
        attach.data = Stream;
        EXPECT_TRUE(Mixer.Commands().Post(attach));
        EXPECT_TRUE(Thread.Enqueue(Stream));
    }
    // Blocks of 256 frames, the stream thread stepped after each (the render thread's pace).
    std::vector<float> Pull(uint32_t blocks)
    {
        std::vector<float> out(static_cast<size_t>(blocks) * 512);
        for (uint32_t b = 0; b < blocks; ++b)
        {
            EXPECT_TRUE(Layer->Pull(out.data() + static_cast<size_t>(b) * 512, 256));
            Thread.Step();
        }
        return out;
    }
    uint64_t Underruns() { return Mixer.Statistics().StreamUnderruns.load(); }
};

TEST(AudioStreamTest, StreamedVoiceSoundsLikeTheWholeClip)
{
    struct Case
    {
        const char* Name;
        uint8_t Encoding;
        uint64_t From;
        float Pitch;
        bool Loop;
        uint32_t Blocks;
        uint32_t Skip = 0; // blocks before the first chunk of a start outside the prefix arrived
        float Tolerance = 1e-6f;
    };
    // 24000 frames: PCM and QOA keep one chunk resident (4096, 5120 frames), Opus one of 4800.
    const Case cases[] = {
        {"pcm forward", AudioClipData::EncodingPcm, 0, 1.0f, false, 100},
        {"qoa forward at pitch 1.1", AudioClipData::EncodingQoa, 0, 1.1f, false, 100},
        {"opus forward", AudioClipData::EncodingOpus, 0, 1.0f, false, 100},
        {"pcm looping past the end twice", AudioClipData::EncodingPcm, 1000, 1.0f, true, 250},
        {"qoa looping at pitch 0.9", AudioClipData::EncodingQoa, 1000, 0.9f, true, 250},
        // The left neighbour of frame 0 (the clip's last frame) isn't streamed yet on the first pass: it reads
        // as silence, a tiny difference in one frame, and the first block doesn't wait or fade in.
        {"qoa looping from frame 0 at pitch 0.9", AudioClipData::EncodingQoa, 0, 0.9f, true, 250, 0, 1e-3f},
        // Backwards from inside the prefix: the first request is for the clip's last chunk.
        {"pcm backwards looping", AudioClipData::EncodingPcm, 300, -1.0f, true, 250},
        // The first block waits for its chunk (silence, no underrun), the second fades in.
        {"qoa backwards from the end", AudioClipData::EncodingQoa, 23999, -1.0f, false, 100, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        StreamTestClips clips;
        MakeStreamTestClips(c.Encoding, 24000, clips);
        if (HasFatalFailure())
            return;
        StreamTestMix streamed, whole;
        streamed.Play(clips.Streamed, c.From, c.Pitch, c.Loop);
        whole.Play(clips.Whole, c.From, c.Pitch, c.Loop);
        const std::vector<float> a = streamed.Pull(c.Blocks);
        const std::vector<float> b = whole.Pull(c.Blocks);
        float peak = 0.0f;
        for (size_t i = 0; i < static_cast<size_t>(c.Skip) * 512 && i < 512; ++i)
            ASSERT_EQ(a[i], 0.0f) << i;
        for (size_t i = static_cast<size_t>(c.Skip) * 512; i < a.size(); ++i)
        {
            ASSERT_NEAR(a[i], b[i], c.Tolerance) << "sample " << i / 2 << " channel " << i % 2;
            peak = std::max(peak, std::fabs(a[i]));
        }
        EXPECT_GT(peak, 0.4f);
        EXPECT_EQ(streamed.Underruns(), 0u);
        EXPECT_EQ(streamed.Thread.Unreadable(), 0u);
    }
}

TEST(AudioStreamTest, StarvedReaderCountsUnderrunsAndFadesBackIn)
{
    StreamTestClips clips;
    MakeStreamTestClips(AudioClipData::EncodingPcm, 96000, clips);
    StreamTestMix streamed, whole;
    streamed.Play(clips.Streamed, 0, 1.0f, false);
    whole.Play(clips.Whole, 0, 1.0f, false);
    // Four chunks of 4096 frames are decoded ahead of the prefix (frames 4096 .. 20479), then the stream
    // thread is held: from block 80 (frame 20480) on the reader finds nothing.
    streamed.Pull(1);
    streamed.Thread.HoldForTesting(true);
    std::vector<float> a = streamed.Pull(90);
    whole.Pull(1);
    std::vector<float> b = whole.Pull(90);
    for (size_t i = 0; i < 79 * 512; ++i) // blocks 1 .. 79
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
    for (size_t i = 79 * 512; i < a.size(); ++i)
        ASSERT_EQ(a[i], 0.0f) << i;
    EXPECT_EQ(streamed.Underruns(), 11u); // one per starved block, 80 .. 90
    // Released, the stream decodes on from where it stopped; the voice fades back in over one block, then
    // matches the whole clip again.
    streamed.Thread.HoldForTesting(false);
    streamed.Pull(2);
    whole.Pull(2);
    a = streamed.Pull(4);
    b = whole.Pull(4);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
    EXPECT_EQ(streamed.Thread.Unreadable(), 0u);
}

TEST(AudioStreamTest, SeekReturnsStaleChunksWithoutCountingTheWait)
{
    StreamTestClips clips;
    MakeStreamTestClips(AudioClipData::EncodingPcm, 96000, clips);
    StreamTestMix streamed, whole;
    streamed.Play(clips.Streamed, 0, 1.0f, false);
    whole.Play(clips.Whole, 0, 1.0f, false);
    streamed.Pull(4);
    whole.Pull(4);
    AudioCommand seek;
    seek.op = static_cast<uint8_t>(AudioOp::SeekVoice);
    seek.voiceGeneration = 1;
    seek.position = 60000;
    EXPECT_TRUE(streamed.Mixer.Commands().Post(seek));
    EXPECT_TRUE(whole.Mixer.Commands().Post(seek));
    // The block of the seek reads silence (the first new chunk comes after it) without an underrun.
    std::vector<float> a = streamed.Pull(1);
    for (float v : a)
        ASSERT_EQ(v, 0.0f);
    streamed.Pull(1);
    whole.Pull(2);
    a = streamed.Pull(20);
    const std::vector<float> b = whole.Pull(20);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
    EXPECT_EQ(streamed.Underruns(), 0u);
}

TEST(AudioStreamTest, UnreadableChunkIsSilenceAndTheStreamGoesOn)
{
    const uint64_t frames = 30000;
    const std::vector<float> tone = StreamTestTone(frames);
    const std::vector<uint8_t> bytes = StreamTestQoa(tone);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "quillfern-stream-test.qoa";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ReadOnlyFile file;
    ASSERT_TRUE(file.Open(path.string(), true));
    const AudioChannelLayout layout = AudioChannelLayout::Default(2);
    AudioClipData* streamedData =
        AudioClipData::CreateStreamFromFile(AudioClipData::EncodingQoa, {&file, 0, bytes.size()}, layout, kStreamTestRate, frames, 1);
    ASSERT_NE(streamedData, nullptr);
    AudioClipData* wholeData = AudioClipData::CreateQoa(bytes.data(), bytes.size(), layout);
    // Frame 2 (clip frames 10240 .. 15359) now names 255 channels: it no longer decodes.
    {
        std::fstream patch(path, std::ios::binary | std::ios::in | std::ios::out);
        patch.seekp(static_cast<std::streamoff>(Qoa::StreamSize(2, 2)));
        patch.put(static_cast<char>(0xFF));
    }
    {
        StreamTestMix streamed, whole;
        streamed.Play(streamedData, 0, 1.0f, false);
        whole.Play(wholeData, 0, 1.0f, false);
        const std::vector<float> a = streamed.Pull(100);
        const std::vector<float> b = whole.Pull(100);
        for (size_t f = 0; f < a.size() / 2; ++f)
        {
            const bool lost = f >= 10240 - 2 && f < 15360 + 2; // interpolation reaches two frames over
            for (size_t c = 0; c < 2; ++c)
            {
                if (lost && f >= 10240 && f < 15360)
                {
                    ASSERT_EQ(a[2 * f + c], 0.0f) << f;
                }
                else if (!lost)
                {
                    ASSERT_NEAR(a[2 * f + c], b[2 * f + c], 1e-6f) << f;
                }
            }
        }
        EXPECT_EQ(streamed.Thread.Unreadable(), 1u);
        EXPECT_EQ(streamed.Underruns(), 0u);
    }
    AudioClipData::Release(streamedData);
    AudioClipData::Release(wholeData);
    std::filesystem::remove(path);
}

TEST(AudioStreamTest, GameSideOpensStreamsUpToItsLimit)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture log;
        AudioSettings settings;
        settings.device = AudioOutputDevice::None;
        settings.maxRealVoices = 1; // four streams
        AudioSystem system(std::make_unique<OfflineAudioLayer>(kStreamTestRate, 2));
        system.ManualStreams = true;
        system.Up(settings);
        StreamTestClips clips;
        MakeStreamTestClips(AudioClipData::EncodingPcm, 24000, clips);
        AudioClipData* resident = AudioClipData::CreateStreamFromMemory(
            AudioClipData::EncodingPcm, reinterpret_cast<const uint8_t*>(StreamTestTone(1000).data()), 8000,
            AudioChannelLayout::Default(2), kStreamTestRate, 1000, 1);
        ASSERT_NE(resident, nullptr);
        AudioCommand command;
        EXPECT_FALSE(system.MakeVoiceStream(0, 1, resident, command)) << "a clip held whole needs no stream";
        for (uint32_t slot = 0; slot < 6; ++slot)
        {
            const bool made = system.MakeVoiceStream(slot, 1, clips.Streamed, command);
            EXPECT_EQ(made, slot < 4) << slot;
            if (made)
            {
                EXPECT_EQ(command.op, static_cast<uint8_t>(AudioOp::VoiceStream));
                EXPECT_EQ(command.data, system.StreamOf(slot));
                EXPECT_FALSE(system.MakeVoiceStream(slot, 1, clips.Streamed, command)) << "one stream per voice";
            }
        }
        size_t warnings = 0;
        for (const Testing::CapturedLogRecord& record : log.Take())
            warnings += record.Message == "4 streams are already being read (a voice made heard plays only its 1st frames)";
        EXPECT_EQ(warnings, 1u);
        // A stream whose command didn't post goes at once; a retired one once the stream thread let go.
        system.DeleteVoiceStream(0);
        system.QueueVoiceStream(1);
        system.RetireVoiceStream(1);
        EXPECT_EQ(system.OpenStreams(), 3u);
        system.StepStreams();
        system.SweepDeferred(true); // as once the render thread has passed it
        system.Pump(settings, 0);
        EXPECT_EQ(system.OpenStreams(), 2u);
        EXPECT_TRUE(system.MakeVoiceStream(4, 1, clips.Streamed, command));
        system.Down(settings);
        EXPECT_EQ(system.OpenStreams(), 0u);
        AudioClipData::Release(resident);
    }
    Log::Terminate();
}

// A pool resize while no device renders: the streams the voices gave back are done with at once (the stream
// thread is stopped and started again), and the open-stream limit follows the new heard limit both ways.
TEST(AudioStreamTest, PoolResizeFreesGivenBackStreamsAndMovesTheLimit)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        AudioSettings settings;
        settings.device = AudioOutputDevice::None;
        settings.maxVirtualVoices = 8;
        settings.maxRealVoices = 1; // four streams
        AudioSystem system(std::make_unique<OfflineAudioLayer>(kStreamTestRate, 2));
        system.ManualStreams = true;
        system.Up(settings);
        StreamTestClips clips;
        MakeStreamTestClips(AudioClipData::EncodingPcm, 24000, clips);
        AudioCommand command;
        for (uint32_t slot = 0; slot < 4; ++slot)
        {
            ASSERT_TRUE(system.MakeVoiceStream(slot, 1, clips.Streamed, command));
            system.QueueVoiceStream(slot);
        }
        system.StepStreams();
        for (uint32_t slot = 0; slot < 4; ++slot) // every voice turned virtual before the resize
            system.RetireVoiceStream(slot);
        system.CloseDevice();
        const auto streamsAfter = [&](int32_t heard) {
            system.ResizeRenderVoices(AudioSystemSizes::From(8, heard), system.Sizes().VoiceSlots);
            uint32_t made = 0;
            for (uint32_t slot = 0; slot < 10; ++slot)
                if (system.MakeVoiceStream(slot, 2, clips.Streamed, command))
                {
                    system.QueueVoiceStream(slot);
                    ++made;
                }
            for (uint32_t slot = 0; slot < 10; ++slot)
                system.RetireVoiceStream(slot);
            return made;
        };
        EXPECT_EQ(streamsAfter(1), 4u) << "the four given back streams no longer count";
        EXPECT_EQ(streamsAfter(2), 8u);
        EXPECT_EQ(streamsAfter(1), 4u);
        system.Down(settings);
        EXPECT_EQ(system.OpenStreams(), 0u);
    }
    Log::Terminate();
}

TEST(AudioStreamTest, StreamThreadThatCannotStartLeavesPrefixesOnly)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture log;
        AudioSettings settings;
        settings.device = AudioOutputDevice::None;
        AudioSystem system(std::make_unique<OfflineAudioLayer>(kStreamTestRate, 2));
        system.Streams().FailStartForTesting = true;
        system.Up(settings);
        EXPECT_TRUE(system.IsUp());
        StreamTestClips clips;
        MakeStreamTestClips(AudioClipData::EncodingPcm, 24000, clips);
        AudioCommand command;
        EXPECT_FALSE(system.MakeVoiceStream(0, 1, clips.Streamed, command)) << "nothing would ever fill it";
        EXPECT_EQ(system.OpenStreams(), 0u);
        size_t errors = 0;
        for (const Testing::CapturedLogRecord& record : log.Take())
            errors += record.Level == LogLevel::Error &&
                      record.Message == "the stream thread couldn't start: streamed clips play only their resident start";
        EXPECT_EQ(errors, 1u);
        system.Down(settings);
    }
    Log::Terminate();
}
} // namespace
} // namespace Quillfern::AudioEngineCore
