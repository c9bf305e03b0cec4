// Sound in space: rolloff, Doppler, the speaker rings and panning, the channel matrix between layouts and
// the built-in spatializer's spread and occlusion.
#include "AudioChannelMatrix.h"
#include "AudioCommands.h"
#include "AudioMixer.h"
#include "AudioMotion.h"
#include "AudioRenderVoice.h"
#include "AudioSpatial.h"
#include "AudioSpatializer.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Quillfern::AudioEngineCore
{
namespace
{
constexpr float kHalfRoot = 0.70710677f;

ListenerInfo SpatialListenerAt(const Vec3& position)
{
    ListenerInfo listener;
    listener.position = position;
    return listener;
}

SpatialParameters SpatialAt(const Audio3DSettings& settings, const Vec3& position, float scale = 1.0f)
{
    const ListenerInfo listener = SpatialListenerAt({0.0f, 0.0f, 0.0f});
    float normalized = 0.0f;
    return ComputeSpatialParameters(settings, position, {0.0f, 0.0f, 0.0f}, &listener, 1, scale, 1.0f, false, nullptr,
                                    normalized);
}

TEST(AudioSpatial, RolloffByMode)
{
    struct Case
    {
        AudioRolloffMode mode;
        float minDistance, maxDistance, scale, distance, gain;
    };
    const Case cases[] = {
        {AudioRolloffMode::Logarithmic, 1, 500, 1, 2, 0.5f},
        {AudioRolloffMode::Logarithmic, 1, 500, 1, 10, 0.1f},
        {AudioRolloffMode::Logarithmic, 1, 500, 1, 0.5f, 1.0f},
        {AudioRolloffMode::Logarithmic, 1, 5, 1, 10, 0.1f}, // the max distance doesn't cut it off
        {AudioRolloffMode::Logarithmic, 1, 500, 0, 100, 1.0f},
        {AudioRolloffMode::Logarithmic, 0, 500, 1, 3, 0.0f},
        {AudioRolloffMode::Linear, 1, 11, 1, 6, 0.5f},
        {AudioRolloffMode::Linear, 1, 11, 1, 11, 0.0f},
        {AudioRolloffMode::Linear, 1, 11, 1, 40, 0.0f},
        {AudioRolloffMode::Linear, 5, 2, 1, 5.5f, 0.0f}, // max below min: nothing beyond the min
        {AudioRolloffMode::Custom, 1, 10, 1, 5, 1.0f},    // no curve
    };
    for (const Case& c : cases)
    {
        Audio3DSettings settings;
        settings.spatialBlend = 1.0f;
        settings.rolloffMode = c.mode;
        settings.minDistance = c.minDistance;
        settings.maxDistance = c.maxDistance;
        const SpatialParameters p = SpatialAt(settings, {0.0f, 0.0f, c.distance}, c.scale);
        EXPECT_NEAR(p.distanceGain, c.gain, 1e-6f) << "mode " << int(c.mode) << " distance " << c.distance;
        EXPECT_EQ(p.appliedGain, p.distanceGain);
    }
}

TEST(AudioSpatial, CustomCurvesAndNoListener)
{
    Audio3DSettings settings;
    settings.rolloffMode = AudioRolloffMode::Custom;
    settings.maxDistance = 10.0f;
    settings.spatialBlend = 0.2f;
    AudioSourceCurves curves;
    curves.customRolloff.keys = {{0.0f, 1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f, 0.0f}};
    curves.spread.keys = {{0.0f, 0.5f, 0.0f, 0.0f}};
    const ListenerInfo listener = SpatialListenerAt({0.0f, 0.0f, 0.0f});
    float normalized = -1.0f;
    SpatialParameters p = ComputeSpatialParameters(settings, {0.0f, 0.0f, 5.0f}, {}, &listener, 1, 1.0f, 1.0f, false,
                                                   &curves, normalized);
    EXPECT_FLOAT_EQ(normalized, 0.5f);
    EXPECT_NEAR(p.distanceGain, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(p.spread, 180.0f);
    // A spatializer that attenuates by itself gets the full level.
    p = ComputeSpatialParameters(settings, {0.0f, 0.0f, 5.0f}, {}, &listener, 1, 1.0f, 1.0f, true, &curves, normalized);
    EXPECT_EQ(p.appliedGain, 1.0f);
    // Without a listener: no direction, the curves at 0.
    p = ComputeSpatialParameters(settings, {3.0f, 0.0f, 5.0f}, {}, nullptr, 0, 1.0f, 1.0f, false, &curves, normalized);
    EXPECT_EQ(normalized, 0.0f);
    EXPECT_EQ(p.direction.x, 0.0f);
    EXPECT_EQ(p.distanceGain, 1.0f);
    EXPECT_FLOAT_EQ(p.spread, 180.0f);
}

TEST(AudioSpatial, DopplerShiftAndClamps)
{
    Audio3DSettings settings;
    settings.spatialBlend = 1.0f;
    settings.dopplerLevel = 1.0f;
    struct Case
    {
        float listenerSpeed, voiceSpeed, factor, pitch;
    };
    const Case cases[] = {
        {34.3f, 0.0f, 1.0f, 1.1f},  // listener toward the source
        {500.0f, 0.0f, 1.0f, 1.5f}, // held to 171.5
        {0.0f, 0.0f, 1.0f, 1.0f},
        {34.3f, 0.0f, 0.0f, 1.0f},  // factor 0: none
        {-500.0f, -500.0f, 1.0f, 0.3333333f}, // both moving apart
    };
    for (const Case& c : cases)
    {
        ListenerInfo listener = SpatialListenerAt({0.0f, 0.0f, 0.0f});
        listener.velocity = {0.0f, 0.0f, c.listenerSpeed};
        float normalized = 0.0f;
        const SpatialParameters p = ComputeSpatialParameters(settings, {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, -c.voiceSpeed},
                                                             &listener, 1, 1.0f, c.factor, false, nullptr, normalized);
        EXPECT_NEAR(p.dopplerPitch, c.pitch, 1e-5f) << c.listenerSpeed << " " << c.voiceSpeed;
    }
    // A level of 5 on an extreme ratio stays within 0.25..4.
    settings.dopplerLevel = 5.0f;
    ListenerInfo listener = SpatialListenerAt({0.0f, 0.0f, 0.0f});
    listener.velocity = {0.0f, 0.0f, 500.0f};
    float normalized = 0.0f;
    EXPECT_EQ(ComputeSpatialParameters(settings, {0.0f, 0.0f, 10.0f}, {}, &listener, 1, 1.0f, 1.0f, false, nullptr, normalized)
                  .dopplerPitch, 3.5f);
    listener.velocity = {0.0f, 0.0f, -500.0f};
    EXPECT_EQ(ComputeSpatialParameters(settings, {0.0f, 0.0f, 10.0f}, {}, &listener, 1, 1.0f, 1.0f, false, nullptr, normalized)
                  .dopplerPitch, 0.25f);
}

TEST(AudioSpatial, DirectionInTheNearestListenersFrame)
{
    ListenerInfo listeners[2] = {SpatialListenerAt({100.0f, 0.0f, 0.0f}), SpatialListenerAt({0.0f, 0.0f, 0.0f})};
    listeners[1].rotation = Quat::AngleAxis(90.0f, {0.0f, 1.0f, 0.0f}); // facing +x
    Audio3DSettings settings;
    settings.spatialBlend = 1.0f;
    float normalized = 0.0f;
    const SpatialParameters p = ComputeSpatialParameters(settings, {4.0f, 0.0f, 0.0f}, {}, listeners, 2, 1.0f, 1.0f, false,
                                                         nullptr, normalized);
    // Straight ahead of the second listener, 4 m away.
    EXPECT_NEAR(p.direction.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.direction.z, 4.0f, 1e-5f);
    EXPECT_NEAR(p.distanceGain, 0.25f, 1e-6f);
    EXPECT_EQ(NearestListener({60.0f, 0.0f, 0.0f}, listeners, 2), 0);
    EXPECT_EQ(NearestListener({50.0f, 0.0f, 0.0f}, listeners, 2), 0); // the first on a tie
    EXPECT_EQ(NearestListenerOf(false, listeners, 2, {90.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(NearestListenerOf(true, listeners, 2, {NAN, 0.0f, 0.0f}), 1);
    EXPECT_EQ(NearestListenerOf(true, listeners, 0, {}), -1);
    EXPECT_NEAR(ReverbZoneMixGain(1.1f), 3.1622777f, 1e-5f);
    EXPECT_EQ(ReverbZoneMixGain(0.5f), 0.5f);
    EXPECT_EQ(ReverbZoneMixGain(-2.0f), 0.0f);
}

TEST(AudioSpatial, RingsOfTheDefaultLayouts)
{
    struct Case
    {
        uint32_t channels;
        std::vector<float> azimuths;
        bool frontal;
    };
    const Case cases[] = {
        {1, {}, true},
        {3, {-30, 0, 30}, true},
        {4, {-30, 0, 30, 180}, false},
        {5, {-110, -30, 0, 30, 110}, false},
        {6, {-110, -30, 0, 30, 110}, false},
        {7, {-110, -30, 0, 30, 110, 180}, false},
        {8, {-150, -90, -30, 0, 30, 90, 150}, false},
    };
    for (const Case& c : cases)
    {
        const SpeakerRing ring = AnalyzeSpeakers(DefaultChannelLayout(c.channels));
        ASSERT_EQ(ring.count, c.azimuths.size()) << c.channels;
        EXPECT_FALSE(ring.stereo);
        EXPECT_EQ(ring.frontal, c.frontal) << c.channels;
        for (uint32_t i = 0; i < ring.count; ++i)
            EXPECT_EQ(ring.azimuth[i], c.azimuths[i]) << c.channels << " speaker " << i;
    }
    EXPECT_TRUE(AnalyzeSpeakers(DefaultChannelLayout(2)).stereo);
    const SpeakerRing ring = AnalyzeSpeakers(DefaultChannelLayout(6));
    EXPECT_EQ(ring.channel[0], 4); // side left at -110
    EXPECT_NEAR(ring.x[4], 0.9396926f, 1e-6f);
    EXPECT_NEAR(ring.z[4], -0.34202015f, 1e-6f);
}

TEST(AudioSpatial, PanningOverRings)
{
    float gains[8];
    const SpeakerRing stereo = AnalyzeSpeakers(DefaultChannelLayout(2));
    PanDirection(stereo, {4.0f, 0.0f, 0.0f}, gains);
    EXPECT_NEAR(gains[0], 0.0f, 1e-6f);
    EXPECT_NEAR(gains[1], 1.0f, 1e-6f);
    PanDirection(stereo, {0.0f, 0.0f, 3.0f}, gains);
    EXPECT_EQ(gains[0], kHalfRoot);
    EXPECT_EQ(gains[1], kHalfRoot);

    // 5.1: a sound behind pans between the side speakers (channels 4 and 5), nothing in front.
    const SpeakerRing surround = AnalyzeSpeakers(DefaultChannelLayout(6));
    PanDirection(surround, {0.0f, 0.0f, -2.0f}, gains);
    EXPECT_NEAR(gains[4], kHalfRoot, 1e-5f);
    EXPECT_NEAR(gains[5], kHalfRoot, 1e-5f);
    EXPECT_EQ(gains[0] + gains[1] + gains[2] + gains[3], 0.0f);
    // Straight up spreads evenly; squares always sum to 1.
    PanDirection(surround, {0.0f, 5.0f, 0.0f}, gains);
    for (int c : {0, 1, 2, 4, 5})
        EXPECT_NEAR(gains[c], 1.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_EQ(gains[3], 0.0f); // LFE is off the ring

    // Three front speakers: behind folds to the front.
    const SpeakerRing front = AnalyzeSpeakers(DefaultChannelLayout(3));
    float ahead[8];
    PanDirection(front, {1.0f, 0.0f, 2.0f}, ahead);
    PanDirection(front, {1.0f, 0.0f, -2.0f}, gains);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(gains[c], ahead[c], 1e-6f);
    // Beyond the last speaker: the end speaker nearest the direction takes it all.
    PanDirection(front, {1.0f, 0.0f, 0.0f}, gains);
    EXPECT_NEAR(gains[1], 1.0f, 1e-6f);

    // A denormal direction pans like any other.
    PanDirection(front, {4.3e-41f, 0.0f, 2.6e-43f}, gains);
    EXPECT_NEAR(gains[1], 1.0f, 1e-6f);
        // Mono output: every channel 1 / sqrt(1).
    const SpeakerRing mono = AnalyzeSpeakers(DefaultChannelLayout(1));
    PanDirection(mono, {1.0f, 0.0f, 0.0f}, gains);
    EXPECT_EQ(gains[0], 1.0f);
    // 7.1 at 60 degrees to the right: between the speakers at 30 and 90, squares summing to 1.
    const SpeakerRing eight = AnalyzeSpeakers(DefaultChannelLayout(8));
    PanDirection(eight, {std::sin(1.0471976f), 0.0f, std::cos(1.0471976f)}, gains);
    float sum = 0.0f;
    for (int c = 0; c < 8; ++c)
        sum += gains[c] * gains[c];
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    EXPECT_NEAR(gains[1], gains[7], 1e-5f); // front right and side right
}

TEST(AudioSpatial, ChannelMatrixBetweenLayouts)
{
    float m[64];
    // Stereo into 5.1: one to one.
    BuildChannelMatrix(DefaultChannelLayout(2), DefaultChannelLayout(6), 0.0f, m);
    EXPECT_EQ(m[0 * 8 + 0], 1.0f);
    EXPECT_EQ(m[1 * 8 + 1], 1.0f);
    EXPECT_EQ(m[2 * 8 + 0] + m[4 * 8 + 0] + m[5 * 8 + 1], 0.0f);
    // Stereo into mono: 0.70710677 each.
    BuildChannelMatrix(DefaultChannelLayout(2), DefaultChannelLayout(1), 0.0f, m);
    EXPECT_EQ(m[0], kHalfRoot);
    EXPECT_EQ(m[1], kHalfRoot);
    // 5.1 into stereo: LFE dropped, side left to front left at 0.70710677.
    BuildChannelMatrix(DefaultChannelLayout(6), DefaultChannelLayout(2), 0.0f, m);
    EXPECT_EQ(m[0 * 8 + 3] + m[1 * 8 + 3], 0.0f);
    EXPECT_EQ(m[0 * 8 + 4], kHalfRoot);
    EXPECT_EQ(m[1 * 8 + 4], 0.0f);
    EXPECT_EQ(m[1 * 8 + 5], kHalfRoot);
}

// A sine through the built-in spatializer: the RMS of each output channel.
std::vector<float> SpatialRms(BuiltinSpatialState& state, const SpatialParameters& p, uint32_t inputs, uint32_t blocks,
                              float hz = 200.0f)
{
    std::vector<float> in(inputs * 256), out(8 * 256);
    std::vector<double> energy(8, 0.0);
    uint32_t frame = 0;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        for (uint32_t i = 0; i < 256; ++i, ++frame)
            for (uint32_t c = 0; c < inputs; ++c)
                in[c * 256 + i] = std::sin(6.2831853f * hz * static_cast<float>(frame) / 48000.0f);
        ProcessBuiltinSpatializer(state, p, {in.data(), inputs, 256, 256}, {out.data(), state.ring.channels, 256, 256});
        if (b + 1 == blocks)
            for (uint32_t c = 0; c < state.ring.channels; ++c)
                for (uint32_t i = 0; i < 256; ++i)
                    energy[c] += out[c * 256 + i] * out[c * 256 + i];
    }
    std::vector<float> rms(state.ring.channels);
    for (uint32_t c = 0; c < rms.size(); ++c)
        rms[c] = static_cast<float>(std::sqrt(energy[c] / 256.0));
    return rms;
}

TEST(AudioSpatial, BuiltinSpreadAndOcclusion)
{
    BuiltinSpatialState state;
    InitBuiltinSpatialState(state, DefaultChannelLayout(2), DefaultChannelLayout(2), 48000);
    EXPECT_EQ(state.downmix[0], kHalfRoot);
    EXPECT_EQ(state.side[0], -1);
    EXPECT_EQ(state.side[1], 1);
    SpatialParameters p;
    p.direction = {0.0f, 0.0f, 1.0f};
    // No spread: both input channels land in the middle.
    std::vector<float> rms = SpatialRms(state, p, 2, 4);
    EXPECT_NEAR(rms[0], rms[1], 1e-4f);
    // A spread of 180: the right channel turns fully right, the left fully left.
    p.spread = 180.0f;
    float matrix[64];
    BuiltinSpatialGains(state, p.direction, p.spread, matrix);
    EXPECT_NEAR(matrix[0 * 8 + 0], kHalfRoot, 1e-6f);
    EXPECT_NEAR(matrix[0 * 8 + 1], 0.0f, 1e-6f);
    EXPECT_NEAR(matrix[1 * 8 + 1], kHalfRoot, 1e-6f);

    // Full occlusion: a 200 Hz tone passes the 1 kHz low-pass at about a quarter of its level; 8 kHz far less.
    BuiltinSpatialState mono;
    InitBuiltinSpatialState(mono, DefaultChannelLayout(1), DefaultChannelLayout(2), 48000);
    SpatialParameters clear;
    clear.direction = {0.0f, 0.0f, 1.0f};
    const float open = SpatialRms(mono, clear, 1, 8)[0];
    SpatialParameters occluded = clear;
    occluded.occlusion = 1.0f;
    BuiltinSpatialState low;
    InitBuiltinSpatialState(low, DefaultChannelLayout(1), DefaultChannelLayout(2), 48000);
    const float lowRms = SpatialRms(low, occluded, 1, 40)[0];
    EXPECT_NEAR(lowRms / open, 0.25f, 0.02f);
    BuiltinSpatialState high;
    InitBuiltinSpatialState(high, DefaultChannelLayout(1), DefaultChannelLayout(2), 48000);
    EXPECT_LT(SpatialRms(high, occluded, 1, 40, 8000.0f)[0] / open, 0.05f);
}

TEST(AudioSpatial, ParametersSurviveTheCommand)
{
    SpatialParameters p;
    p.direction = {1.5f, -2.0f, 3.25f};
    p.spread = 90.0f;
    p.occlusion = 0.5f;
    p.distanceGain = 0.25f;
    p.spatialBlend = 0.75f;
    p.appliedGain = 0.25f;
    p.dopplerPitch = 1.1f;
    AudioCommand command;
    PackSpatialParameters(p, command);
    const SpatialParameters q = UnpackSpatialParameters(command);
    EXPECT_EQ(q.direction.x, 1.5f);
    EXPECT_EQ(q.direction.y, -2.0f);
    EXPECT_EQ(q.direction.z, 3.25f);
    EXPECT_EQ(q.spread, 90.0f);
    EXPECT_EQ(q.occlusion, 0.5f);
    EXPECT_EQ(q.distanceGain, 0.25f);
    EXPECT_EQ(q.spatialBlend, 0.75f);
    EXPECT_EQ(q.appliedGain, 0.25f);
    EXPECT_EQ(q.dopplerPitch, 1.1f);
}
// A spatializer that refuses every format.
class RefusingSpatializer final : public IAudioSpatializer
{
public:
    bool HandlesAttenuation() const override { return true; }
    void* CreateState(const SpatialFormat&) override { return nullptr; }
    void DestroyState(void*) override {}
    void Process(void*, const SpatialParameters&, const SpatialBlock&, const SpatialBlock&) override {}
};

TEST(AudioSpatial, SpatializerChoiceWarnsOnce)
{
    Log::Initialize(LogConfig{false, false, "", false});
    {
        Testing::ScopedLogCapture capture;
        auto warnings = [&] {
            std::vector<std::string> out;
            for (const auto& record : capture.Take())
                if (record.Level == LogLevel::Warn)
                    out.push_back(record.Message);
            return out;
        };
        RefusingSpatializer refusing;
        constexpr uint64_t owner = 0x5a7;
        ASSERT_TRUE(AudioSpatializerRegistry::Register("Refusing", &refusing, owner));
        SpatializerWarnings once;
        IAudioSpatializer* builtin = &BuiltinSpatializer();
        EXPECT_EQ(ResolveSpatializer(false, "Refusing", once), builtin);
        EXPECT_EQ(ResolveSpatializer(true, "", once), builtin);
        EXPECT_EQ(ResolveSpatializer(true, "", once), builtin);
        EXPECT_EQ(ResolveSpatializer(true, "Nowhere", once), builtin);
        EXPECT_EQ(ResolveSpatializer(true, "Nowhere", once), builtin);
        EXPECT_EQ(warnings(), (std::vector<std::string>{
                                  "a sound asked to be spatialized, but no spatializer is selected in the Audio settings (using the built in one)",
                                  "the spatializer 'Nowhere' selected in the Audio settings isn't registered (using the built in one)"}));
        IAudioSpatializer* chosen = ResolveSpatializer(true, "Refusing", once);
        ASSERT_EQ(chosen, &refusing);
        SpatialFormat format;
        format.sampleRate = 48000;
        format.input = DefaultChannelLayout(1);
        format.output = DefaultChannelLayout(6);
        for (int i = 0; i < 2; ++i)
        {
            IAudioSpatializer* spatializer = &refusing;
            void* state = MakeSpatialState(spatializer, format, once);
            EXPECT_EQ(spatializer, builtin);
            ASSERT_NE(state, nullptr);
            spatializer->DestroyState(state);
        }
        EXPECT_EQ(warnings(), std::vector<std::string>{
                                  "the selected spatializer rejected a sound with 1 channel(s) onto 6 (using the built-in one)"});
        (void)AudioSpatializerRegistry::TakeOwnedBy(owner);
    }
    Log::Terminate();
}
// A mono 200 Hz clip played as a spatial voice on stereo output: the RMS of the left channel once settled.
float SpatialVoiceRms(const SpatialParameters& parameters)
{
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(6.2831853f * 200.0f * static_cast<float>(i) / 48000.0f);
    AudioClipData* clip = AudioClipData::CreatePcm(samples.data(), samples.size(), AudioChannelLayout::Default(1), 48000);
    ClipVoice voice;
    voice.Start(clip, 48000, 0, 0);
    voice.SetSpatial(parameters);
    const ChannelLayout output = DefaultChannelLayout(2);
    std::vector<float> buffer(8 * 256);
    double energy = 0.0;
    for (uint64_t b = 0; b < 40; ++b)
    {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        ClipVoiceBlock block;
        block.Output = &output;
        block.OutputRate = 48000;
        block.Now = b * 256;
        block.Destination = buffer.data();
        (void)RenderClipVoice(voice, block);
        if (b >= 20)
            for (uint32_t i = 0; i < 256; ++i)
                energy += buffer[i] * buffer[i];
    }
    AudioClipData::Release(clip);
    return static_cast<float>(std::sqrt(energy / (20.0 * 256.0)));
}

TEST(AudioSpatial, VoiceRenderingAppliesPanGainAndOcclusion)
{
    SpatialParameters p;
    p.direction = {0.0f, 0.0f, 2.0f};
    p.spatialBlend = 1.0f;
    p.appliedGain = 0.5f;
    const float open = SpatialVoiceRms(p);
    EXPECT_NEAR(open, kHalfRoot * 0.5f * kHalfRoot, 2e-3f); // centre pan, half gain, sine RMS
    p.occlusion = 1.0f;
    EXPECT_NEAR(SpatialVoiceRms(p) / open, 0.245f, 0.01f);
    // Half spatial: occlusion muffles only the spatial share (half, at the applied gain 0.5), the 2D half stays
    // clear: (0.5 + 0.25 x 0.245) / 0.75, where muffling the whole sound would give 0.245 again.
    p.spatialBlend = 0.5f;
    p.occlusion = 0.0f;
    const float halfOpen = SpatialVoiceRms(p);
    p.occlusion = 1.0f;
    EXPECT_NEAR(SpatialVoiceRms(p) / halfOpen, 0.748f, 0.01f);
    p.spatialBlend = 1.0f;
    // To the right: nothing on the left.
    p.occlusion = 0.0f;
    p.direction = {3.0f, 0.0f, 0.0f};
    EXPECT_NEAR(SpatialVoiceRms(p), 0.0f, 1e-6f);
}
// A spatial voice behind the listener keeps playing while the output opens again with six channels: its
// panning is made for the new speakers, so it comes from the two side speakers only.
TEST(AudioSpatial, AReopenWithOtherSpeakersPansPlayingVoicesAnew)
{
    std::vector<float> samples(4800);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(6.2831853f * 200.0f * static_cast<float>(i) / 48000.0f);
    AudioClipData* clip = AudioClipData::CreatePcm(samples.data(), samples.size(), AudioChannelLayout::Default(1), 48000);
    AudioMixer mixer;
    ASSERT_TRUE(mixer.ConfigureOutput(DefaultChannelLayout(2), 48000, 0));
    AudioCommand gate;
    gate.op = static_cast<uint8_t>(AudioOp::ListenerPresent);
    gate.value = 1.0f;
    mixer.ApplyCommand(gate);
    AudioCommand start;
    start.op = static_cast<uint8_t>(AudioOp::StartVoice);
    start.flag2 = 1; // loop
    start.voiceGeneration = 1;
    start.data = clip;
    mixer.ApplyCommand(start);
    SpatialParameters behind;
    behind.direction = {0.0f, 0.0f, -2.0f};
    behind.spatialBlend = 1.0f;
    AudioCommand spatial;
    spatial.op = static_cast<uint8_t>(AudioOp::VoiceSpatial);
    spatial.voiceGeneration = 1;
    PackSpatialParameters(behind, spatial);
    mixer.ApplyCommand(spatial);
    std::vector<float> out(6 * 4800);
    mixer.Render(out.data(), 4800);

    ASSERT_TRUE(mixer.ConfigureOutput(DefaultChannelLayout(6), 48000, 0));
    mixer.Render(out.data(), 4800);
    float peak[6] = {};
    for (size_t i = 2400; i < 4800; ++i)
        for (uint32_t c = 0; c < 6; ++c)
            peak[c] = std::max(peak[c], std::fabs(out[i * 6 + c]));
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_LT(peak[c], 1e-4f) << "channel " << c;
    EXPECT_NEAR(peak[4], kHalfRoot, 0.01f);
    EXPECT_NEAR(peak[5], kHalfRoot, 0.01f);
    AudioClipData::Release(clip);
}

TEST(AudioSpatial, VelocityFromFixedStepsOrFrames)
{
    // Two fixed steps of 0.02 s a frame of 0.05 s.
    constexpr float fixedDt = 0.02f, frameDt = 0.05f;
    // Moved 1 m a fixed step only: the fixed-step velocity (50 m/s), not the frame's (40 m/s).
    AudioMotionRecord fixedMover;
    float x = 0.0f;
    Vec3 velocity;
    for (int frame = 0; frame < 3; ++frame)
    {
        for (int step = 0; step < 2; ++step)
            fixedMover.TrackFixed({x += 1.0f, 0.0f, 0.0f}, fixedDt);
        fixedMover.TrackUpdate({x, 0.0f, 0.0f}, fixedDt);
        velocity = fixedMover.LateUpdate({x, 0.0f, 0.0f}, frameDt);
    }
    EXPECT_FLOAT_EQ(velocity.x, 50.0f);
    // It stops: the choice stays with the fixed steps.
    fixedMover.TrackFixed({x, 0.0f, 0.0f}, fixedDt);
    fixedMover.TrackUpdate({x, 0.0f, 0.0f}, fixedDt);
    velocity = fixedMover.LateUpdate({x, 0.0f, 0.0f}, frameDt);
    EXPECT_TRUE(fixedMover.preferFixed);
    EXPECT_EQ(velocity.x, 0.0f);

    // Moved after Update: the frame velocity.
    AudioMotionRecord lateMover;
    float z = 0.0f;
    for (int frame = 0; frame < 3; ++frame)
    {
        lateMover.TrackFixed({0.0f, 0.0f, z}, fixedDt);
        lateMover.TrackUpdate({0.0f, 0.0f, z}, fixedDt);
        velocity = lateMover.LateUpdate({0.0f, 0.0f, z += 2.0f}, frameDt);
    }
    EXPECT_FALSE(lateMover.preferFixed);
    EXPECT_FLOAT_EQ(velocity.z, 40.0f);

    // A step of 0: no velocity at all.
    AudioMotionRecord still;
    still.TrackFixed({0.0f, 0.0f, 0.0f}, 0.0f);
    still.TrackFixed({5.0f, 0.0f, 0.0f}, 0.0f);
    still.TrackUpdate({5.0f, 0.0f, 0.0f}, 0.0f);
    EXPECT_EQ(still.LateUpdate({5.0f, 0.0f, 0.0f}, 0.0f).x, 0.0f);
    EXPECT_EQ(still.LateUpdate({9.0f, 0.0f, 0.0f}, 0.0f).x, 0.0f);
}

TEST(AudioSpatial, VelocitiesOfTinyStepsStayFiniteAndHoldTheDopplerClamp)
{
    // A step so short that its reciprocal overflows, and positions so far apart that their difference does.
    struct Case
    {
        float from, to, dt;
    };
    const Case cases[] = {
        {5.0f, 5.0f, 1e-40f},         // still: no velocity, not 0 x infinity
        {0.0f, 1.0f, 1e-40f},         // moved: faster than a float holds
        {-3e38f, 3e38f, 0.02f},        // the move itself overflows
        {0.0f, 1.0f, 1e-6f},          // fast but representable
    };
    Audio3DSettings settings;
    settings.spatialBlend = 1.0f;
    settings.dopplerLevel = 1.0f;
    const ListenerInfo listener = SpatialListenerAt({0.0f, 0.0f, 100.0f});
    for (const Case& c : cases)
    {
        AudioMotionRecord fixedMover;
        fixedMover.TrackFixed({0.0f, 0.0f, c.from}, c.dt);
        fixedMover.TrackFixed({0.0f, 0.0f, c.to}, c.dt);
        AudioMotionRecord frameMover;
        frameMover.LateUpdate({0.0f, 0.0f, c.from}, c.dt);
        const Vec3 velocities[] = {fixedMover.fixedVelocity, frameMover.LateUpdate({0.0f, 0.0f, c.to}, c.dt)};
        for (const Vec3& v : velocities)
        {
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << c.from << " " << c.dt;
            if (c.from == c.to)
            {
                EXPECT_EQ(v.z, 0.0f);
                continue;
            }
            EXPECT_GT(v.z, 0.0f);
            // Toward the listener at any of these speeds: held at 171.5 m/s, so 343 / 171.5.
            float normalized = 0.0f;
            EXPECT_FLOAT_EQ(ComputeSpatialParameters(settings, {0.0f, 0.0f, 0.0f}, v, &listener, 1, 1.0f, 1.0f, false,
                                                     nullptr, normalized)
                                .dopplerPitch,
                            2.0f)
                << c.from << " " << c.dt;
        }
    }
}
} // namespace
} // namespace Quillfern::AudioEngineCore
