// A voice's own effect chain: unregistered names pass sound through with one warning each, a later
// registration fills the gap keeping the other instances, instances that can't be made warn with the format,
// and distance curves drive their parameter.
#include "AudioVoiceEffects.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
struct VoiceEffectsTestLog
{
    VoiceEffectsTestLog() { Log::Initialize(LogConfig{false, false, "", false}); }
    ~VoiceEffectsTestLog() { Log::Terminate(); }
    VoiceEffectsTestLog(const VoiceEffectsTestLog&) = delete;
    VoiceEffectsTestLog& operator=(const VoiceEffectsTestLog&) = delete;
};

int gVoiceEffectLive = 0;

class CountedInstance final : public IAudioEffectInstance
{
public:
    CountedInstance() { ++gVoiceEffectLive; }
    void Release() override { delete this; }

protected:
    ~CountedInstance() override { --gVoiceEffectLive; }
};

// One parameter 0..100 (default 10); refuses 6 channels.
class CountedDefinition final : public IAudioEffectDefinition
{
public:
    explicit CountedDefinition(std::string name) : Label(std::move(name)) {}
    std::string_view Name() const override { return Label; }
    uint32_t ParameterCount() const override { return 1; }
    const AudioEffectParameter* Parameters() const override { return &Parameter; }
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat& format) override
    {
        return format.channels == 6 ? nullptr : new CountedInstance();
    }

private:
    std::string Label;
    AudioEffectParameter Parameter{"Amount", 0.0f, 100.0f, 10.0f, "%"};
};

constexpr uint64_t kVoiceEffectOwner = 0x5eed;

struct VoiceEffectsFixture : ::testing::Test
{
    VoiceEffectsTestLog Log;
    CountedDefinition Known{"Known Voice Effect"};
    CountedDefinition Late{"Late Voice Effect"};
    VoiceEffectsFixture()
    {
        AudioVoiceEffects::ForgetWarnings();
        EXPECT_TRUE(AudioEffectRegistry::Register(Known.Name(), &Known, kVoiceEffectOwner));
    }
    ~VoiceEffectsFixture() override { (void)AudioEffectRegistry::TakeOwnedBy(kVoiceEffectOwner); }

    static AudioFilterDesc Filter(const std::string& name, const float* values = nullptr, uint64_t count = 0)
    {
        AudioFilterDesc filter;
        filter.effectName = name.c_str();
        filter.effectNameLength = name.size();
        filter.parameters = values;
        filter.parameterCount = count;
        return filter;
    }
    static std::vector<std::string> Warnings(Testing::ScopedLogCapture& capture)
    {
        std::vector<std::string> out;
        for (const auto& record : capture.Take())
            if (record.Level == LogLevel::Warn)
                out.push_back(record.Message);
        return out;
    }
};

TEST_F(VoiceEffectsFixture, UnregisteredNamePassesThroughUntilRegistered)
{
    Testing::ScopedLogCapture capture;
    const std::string known = "Known Voice Effect", late = "Late Voice Effect";
    const float value = 250.0f;
    const AudioFilterDesc filters[] = {Filter(known, &value, 1), Filter(late)};
    AudioVoiceEffects effects;
    effects.Assign(filters, 2);
    effects.Assign(filters, 2); // the same name again: no second warning
    EXPECT_EQ(Warnings(capture), std::vector<std::string>{
                                     "a voice asked for unregistered effect 'Late Voice Effect' (sound passes through until it's registered)"});
    EXPECT_EQ(effects.Descriptions()[0].values, std::vector<float>{100.0f}); // clamped into range

    VoiceChain* chain = effects.MakeVoiceChain({48000, 2, 3}, false, false, nullptr);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->count, 2u);
    EXPECT_NE(chain->instances[0], nullptr);
    EXPECT_EQ(chain->instances[1], nullptr);
    EXPECT_TRUE(chain->Uses(&Known));

    ASSERT_TRUE(AudioEffectRegistry::Register(Late.Name(), &Late, kVoiceEffectOwner));
    EXPECT_TRUE(effects.TakeUp(late));
    VoiceChain* next = effects.MakeVoiceChain({48000, 2, 3}, false, false, chain);
    EXPECT_EQ(next->instances[0], chain->instances[0]); // kept
    EXPECT_NE(next->instances[1], nullptr);
    EXPECT_EQ(gVoiceEffectLive, 2);
    DestroyVoiceChain(chain, next);
    EXPECT_EQ(gVoiceEffectLive, 2);
    DestroyVoiceChain(next);
    EXPECT_EQ(gVoiceEffectLive, 0);
}

TEST_F(VoiceEffectsFixture, InstanceRefusalWarnsWithTheFormat)
{
    Testing::ScopedLogCapture capture;
    const std::string known = "Known Voice Effect";
    const AudioFilterDesc filter = Filter(known);
    AudioVoiceEffects effects;
    effects.Assign(&filter, 1);
    VoiceChain* chain = effects.MakeVoiceChain({48000, 6, 63}, true, false, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->instances[0], nullptr);
    EXPECT_FALSE(chain->Uses(&Known));
    EXPECT_EQ(Warnings(capture), std::vector<std::string>{"the effect 'Known Voice Effect' couldn't make an instance for a "
                                                          "voice with 6 channel(s) at 48000 Hz (sound passes through)"});
    DestroyVoiceChain(chain);
    // No descriptions: no chain.
    effects.Assign(nullptr, 0);
    EXPECT_EQ(effects.MakeVoiceChain({48000, 2, 3}, false, false, nullptr), nullptr);
}

// Past 32 remembered names each new name still warns once (not at every assignment), and a name pushed out
// of the ring warns again.
TEST_F(VoiceEffectsFixture, UnregisteredWarningsKeepTheLast32Names)
{
    Testing::ScopedLogCapture capture;
    AudioVoiceEffects effects;
    auto assign = [&](int index) {
        const std::string name = "Missing " + std::to_string(index);
        const AudioFilterDesc filter = Filter(name);
        effects.Assign(&filter, 1);
    };
    for (int i = 0; i < 40; ++i)
        assign(i);
    EXPECT_EQ(Warnings(capture).size(), 40u);
    for (int i = 8; i < 40; ++i)
        assign(i); // the last 32: all remembered
    EXPECT_TRUE(Warnings(capture).empty());
    assign(0); // pushed out long ago
    EXPECT_EQ(Warnings(capture).size(), 1u);
}

TEST_F(VoiceEffectsFixture, DistanceCurveDrivesItsParameter)
{
    const std::string known = "Known Voice Effect";
    AnimationCurve curve;
    curve.keys = {Keyframe{}, Keyframe{}};
    curve.keys[0].time = 0.0f;
    curve.keys[0].value = 0.0f;
    curve.keys[0].outTangent = 1.0f;
    curve.keys[1].time = 1.0f;
    curve.keys[1].value = 1.0f;
    curve.keys[1].inTangent = 1.0f;
    AudioFilterDesc filters[2] = {Filter(known), Filter(known)};
    filters[0].curve = &curve;
    filters[0].curveParameter = 0;
    filters[1].curve = &curve;
    filters[1].curveParameter = 3; // past the parameters: ignored
    AudioVoiceEffects effects;
    effects.Assign(filters, 2);
    ASSERT_TRUE(effects.FollowsDistance());
    std::vector<std::pair<uint32_t, float>> changes;
    effects.ApplyCurves(0.25f, [&](uint32_t entry, uint32_t, float value) { changes.emplace_back(entry, value); });
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, 0u);
    EXPECT_NEAR(changes[0].second, 25.0f, 1e-4f);
    changes.clear();
    effects.ApplyCurves(0.25f, [&](uint32_t entry, uint32_t, float value) { changes.emplace_back(entry, value); });
    EXPECT_TRUE(changes.empty()); // unchanged: nothing sent
    EXPECT_EQ(effects.Descriptions()[1].values, std::vector<float>{10.0f});
}
} // namespace
} // namespace Quillfern
