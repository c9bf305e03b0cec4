// The live mixer on the recording engine: buses built parent first in one batch, re-applies that touch
// only what changed, rebuilds on effect registration and device reopen, snapshot transitions and their
// curves, exposed overrides, and the level limits.
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioMixerLive.h>
#include <Quillfern/Audio/AudioSettings.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
using Testing::ScopedLogCapture;

// Top group declared last so parent-first order has to be worked out; Sfx holds a wet Echo.
constexpr const char* LiveMixerText = R"({
    "startSnapshot": "Day",
    "groups": [
        {"id": "Sfx", "name": "Sfx", "parent": "Master",
         "units": [{"kind": "Attenuation"}, {"kind": "Effect", "id": "Echo", "effect": "Echo", "wetMixing": true}]},
        {"id": "Music", "name": "Music", "parent": "Master"},
        {"id": "Master", "name": "Master"}
    ],
    "snapshots": [
        {"id": "Day", "name": "Day", "values": [{"group": "Music", "parameter": "Volume", "value": -20}]},
        {"id": "Night", "name": "Night",
         "values": [{"group": "Music", "parameter": "Volume", "value": 0}],
         "transitions": [{"group": "Music", "parameter": "Volume", "type": "Attenuation"}]},
        {"id": "Cut", "name": "Cut",
         "values": [{"group": "Music", "parameter": "Volume", "value": -60}],
         "transitions": [{"group": "Music", "parameter": "Volume", "type": "BrickwallEnd"}]},
        {"id": "Jump", "name": "Jump",
         "values": [{"group": "Music", "parameter": "Volume", "value": -60}],
         "transitions": [{"group": "Music", "parameter": "Volume", "type": "BrickwallStart"}]}
    ],
    "exposedParameters": [
        {"name": "Master", "group": "Master", "parameter": "Volume"},
        {"name": "MusicLevel", "group": "Music", "parameter": "Volume"},
        {"name": "Bogus", "group": "Sfx", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Nope"}
    ]
})";

// Drops a group with every snapshot value, transition and exposed parameter that names it.
void LiveTestRemoveGroup(AudioMixer& mixer, const std::string& id)
{
    auto names = [&](const auto& item) { return item.ref.group == id; };
    mixer.groups.erase(mixer.groups.begin() + mixer.FindGroup(id));
    for (MixerSnapshot& snapshot : mixer.snapshots)
    {
        std::erase_if(snapshot.values, names);
        std::erase_if(snapshot.transitions, names);
    }
    std::erase_if(mixer.exposedParameters, names);
}

class LiveMixerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        Log::Initialize(LogConfig{false, false, "", false});
        Previous = AudioEngine::Install(&Engine);
        Engine.Up(Settings);
        Engine.RegisterBuiltinEffects(1);
    }
    void TearDown() override
    {
        for (AudioMixer* mixer : Mixers)
            TypeRegistry::DestroyInstance(mixer);
        AudioMixerLive::ReleaseAll();
        AudioEngine::Install(Previous);
        Log::Terminate();
    }
    AudioMixer* Make(const char* text = LiveMixerText)
    {
        auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
        mixer->virtualPath = "project://Assets/Audio/Live.mixer";
        EXPECT_TRUE(mixer->ImportText(text, "Live.mixer"));
        Mixers.push_back(mixer);
        return mixer;
    }
    std::vector<std::string> Take() { return Engine.TakeCalls(); }
    static size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        size_t count = 0;
        for (const std::string& line : lines)
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    BusHandle Bus(AudioMixer& mixer, std::string_view group)
    {
        for (const LiveGroup& live : AudioMixerLive::Of(mixer)->groups)
            if (live.id == group)
                return live.bus;
        return 0;
    }
    float Binding(AudioMixer& mixer, std::string_view group, MixerParameterKind kind)
    {
        for (const ParameterBinding& binding : AudioMixerLive::Of(mixer)->bindings)
            if (binding.ref.group == group && binding.ref.parameter == kind)
                return binding.Value();
        return NAN;
    }

    RecordingAudioEngine Engine;
    IAudioEngine* Previous = nullptr;
    AudioSettings Settings;
    std::vector<AudioMixer*> Mixers;
};

TEST_F(LiveMixerFixture, ApplyBuildsEveryGroupParentFirstInOneBatch)
{
    AudioMixer* mixer = Make();
    Engine.ClearCalls();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    const auto calls = Take();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "BeginBatch depth 1");
    EXPECT_EQ(calls.back(), "EndBatch depth 1");
    EXPECT_EQ(CountPrefix(calls, "BeginBatch"), 1u);
    // Master first into the listener, then its children into Master's bus, Music at the start snapshot's -20 dB.
    std::vector<std::string> creates;
    for (const std::string& line : calls)
        if (line.rfind("CreateBus", 0) == 0)
            creates.push_back(line);
    ASSERT_EQ(creates.size(), 3u);
    EXPECT_EQ(creates[0], "CreateBus output listener clock Wall followTimeScale false volume 1.000000 pitch 1.000000");
    EXPECT_EQ(creates[1], "CreateBus output 1 clock Wall followTimeScale false volume 1.000000 pitch 1.000000");
    EXPECT_EQ(creates[2], "CreateBus output 1 clock Wall followTimeScale false volume 0.100000 pitch 1.000000");
    // The Echo unit got an instance, and its parameters go out at the first push; nothing else is resent.
    EXPECT_EQ(CountPrefix(calls, "SetBusUnits bus 2 count 2 unit Attenuation"), 1u);
    EXPECT_GT(CountPrefix(calls, "SetUnitParameter bus 2 unit 1"), 0u);
    EXPECT_EQ(CountPrefix(calls, "SetBusVolume"), 0u);
    // An idle mixer sends nothing.
    AudioMixerLive::UpdateAll(1.0f / 60.0f, 1.0f / 60.0f, true);
    EXPECT_TRUE(Take().empty());
}

TEST_F(LiveMixerFixture, ReapplyTouchesOnlyWhatChanged)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    const BusHandle sfx = Bus(*mixer, "Sfx");
    const BusHandle music = Bus(*mixer, "Music");

    struct Case
    {
        const char* name;
        void (*change)(AudioMixer&);
        std::vector<std::string> expected; // the calls between the batch marks, pushes aside
    };
    const Case cases[] = {
        {"bypass only", [](AudioMixer& m) { m.groups[0].units[1].bypass = true; }, {"SetUnitBypass bus 2 unit 1 bypass true"}},
        {"reparent Music under Sfx", [](AudioMixer& m) { m.groups[1].parent = "Sfx"; },
         {"SetBusOutput bus 3 output listener", "SetBusOutput bus 3 output 2"}},
        {"remove Music", [](AudioMixer& m) { LiveTestRemoveGroup(m, "Music"); }, {"DestroyBus bus 3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change(*mixer);
        Engine.ClearCalls();
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
        std::vector<std::string> calls;
        for (const std::string& line : Take())
            if (line.rfind("BeginBatch", 0) != 0 && line.rfind("EndBatch", 0) != 0 && line.rfind("SetUnitParameter", 0) != 0)
                calls.push_back(line);
        EXPECT_EQ(calls, c.expected);
    }
    // The surviving buses kept their handles.
    EXPECT_EQ(Bus(*mixer, "Sfx"), sfx);
    EXPECT_EQ(Bus(*mixer, "Music"), 0u);
    (void)music;
}

TEST_F(LiveMixerFixture, AnInvalidReapplyLeavesTheRunningMixer)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    mixer->groups[1].parent = "Nowhere";
    ScopedLogCapture capture;
    Engine.ClearCalls();
    EXPECT_FALSE(AudioMixerLive::ApplyChanges(*mixer));
    EXPECT_TRUE(Take().empty());
    bool logged = false;
    for (const auto& record : capture.GetSink().Take())
        logged = logged || (record.Level == LogLevel::Error && record.Message.rfind("the mixer 'project://Assets/Audio/Live.mixer' can't be applied: ", 0) == 0);
    EXPECT_TRUE(logged);
    EXPECT_NE(Bus(*mixer, "Music"), 0u);
}

TEST_F(LiveMixerFixture, EffectRegistrationAndDeviceReopenRebuild)
{
    Engine.ClearEffects();
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    // Unregistered: the unit passes sound through, silently.
    EXPECT_EQ(AudioMixerLive::Of(*mixer)->groups[1].units[1].instance, nullptr);

    Engine.RegisterBuiltinEffects(1);
    Engine.ClearCalls();
    AudioMixerLive::RebuildUsersOfEffect("Echo");
    auto calls = Take();
    EXPECT_EQ(CountPrefix(calls, "SetUnitEffect bus 2 unit 1 effect set"), 1u);
    EXPECT_GT(CountPrefix(calls, "SetUnitParameter bus 2 unit 1"), 0u);
    IAudioEffectInstance* instance = AudioMixerLive::Of(*mixer)->groups[1].units[1].instance;
    ASSERT_NE(instance, nullptr);

    // A mixer without the effect is not rebuilt for it.
    AudioMixerLive::RebuildUsersOfEffect("Chorus");
    EXPECT_TRUE(Take().empty());

    // Same format: built again, instances kept; after that an unchanged device makes no new ones either.
    AudioMixerLive::RebuildAll();
    AudioMixerLive::RebuildAll();
    Engine.ClearCalls();
    AudioMixerLive::RebuildAll();
    calls = Take();
    EXPECT_EQ(CountPrefix(calls, "BeginBatch"), 1u);
    EXPECT_EQ(CountPrefix(calls, "SetUnitEffect"), 0u);
    EXPECT_EQ(CountPrefix(calls, "CreateBus"), 0u);
}

TEST_F(LiveMixerFixture, UnusableOutputsWarnOnceAndFeedTheListener)
{
    AssetDatabase::Initialize();
    {
        ImportContext context(AssetDatabase::Get(), Guid{0x77, 0x1}, "project://Assets/Out.mixer", {});
        auto add = [&](const char* key) {
            auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
            EXPECT_TRUE(mixer->ImportText(LiveMixerText, "Out.mixer"));
            context.Add(key, mixer, key);
            return mixer;
        };
        AudioMixer* a = add("A");
        AudioMixer* b = add("B");
        const Guid texture = context.Add("T", static_cast<Asset*>(TypeRegistry::CreateInstance(TextureAsset::StaticType(), MemoryTag::Asset)), "T");
        ASSERT_FALSE(a->assetId.IsZero());
        ASSERT_FALSE(texture.IsZero());

        // A guid that names no mixer: one warning however often it is built, top group to the listener.
        a->outputMixer = texture;
        a->outputGroup = "Master";
        ScopedLogCapture capture;
        // The output warnings logged since the last call.
        auto outputWarnings = [&]() {
            std::vector<std::string> warnings;
            for (const auto& record : capture.GetSink().Take())
                if (record.Level == LogLevel::Warn && record.Message.find(" outputs ") != std::string::npos)
                    warnings.push_back(record.Message);
            return warnings;
        };
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        AudioMixerLive::UpdateAll(0.016f, 0.016f, true);
        EXPECT_EQ(outputWarnings(), std::vector<std::string>{"the mixer '" + a->virtualPath + "' outputs to mixer " + texture.ToString() +
                                                     " (not a loadable mixer, top group feeds the listener)"});
        EXPECT_EQ(AudioMixerLive::Of(*a)->outputBus, 0u);

        // A and B feeding each other: the mixer being resolved warns once and feeds the listener; A, still
        // warned from before, stays quiet until its output has resolved once.
        a->outputMixer = b->assetId;
        b->outputMixer = a->assetId;
        b->outputGroup = "Master";
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*b));
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        AudioMixerLive::UpdateAll(0.016f, 0.016f, true);
        const std::string loop = " outputs through a chain of mixers looping back to it (top group feeds the listener)";
        EXPECT_EQ(outputWarnings(), std::vector<std::string>{"the mixer '" + b->virtualPath + "'" + loop});
        EXPECT_EQ(AudioMixerLive::Of(*a)->outputBus, 0u);

        // B feeding nothing: A's top group now feeds B's Master; closing the loop again warns A again.
        b->outputMixer = Guid{};
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*b));
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        EXPECT_EQ(AudioMixerLive::Of(*a)->outputBus, Bus(*b, "Master"));
        EXPECT_NE(Bus(*b, "Master"), 0u);
        b->outputMixer = a->assetId;
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*a));
        EXPECT_EQ(outputWarnings(), std::vector<std::string>{"the mixer '" + a->virtualPath + "'" + loop});
        EXPECT_EQ(AudioMixerLive::Of(*a)->outputBus, 0u);
        a->OnUnload();
        b->OnUnload();
    }
    AssetDatabase::Terminate();
}

// A sub-asset handed out and then used by nobody else is released by the per-frame pass, so a mixer and
// its sub-assets can't keep each other loaded; while one is used elsewhere the mixer keeps itself loaded.
TEST_F(LiveMixerFixture, HeldSubAssetsAreReleasedOnceNobodyElseUsesThem)
{
    AssetDatabase::Initialize();
    {
        ImportContext context(AssetDatabase::Get(), Guid{0x78, 0x1}, "project://Assets/Held.mixer", {});
        auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
        ASSERT_TRUE(mixer->ImportText(LiveMixerText, "Held.mixer"));
        context.Add("Mixer", mixer, "Mixer");
        auto* group = static_cast<AudioMixerGroup*>(TypeRegistry::CreateInstance(AudioMixerGroup::StaticType(), MemoryTag::Asset));
        group->mixer = mixer->assetId;
        group->groupId = "Music";
        const Guid groupGuid = context.Add("Groups/Music", group, "Music");
        mixer->subAssets.push_back({"Groups/Music", groupGuid});
        ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
        const int32_t mixerRefs = mixer->referenceCount.load();
        const int32_t groupRefs = group->referenceCount.load();

        std::vector<uint64_t> found;
        EXPECT_EQ(mixer->FindMatchingGroups("Mus", found), 1u);
        EXPECT_EQ(mixer->FindMatchingGroups("Master/Music", found), 1u);
        EXPECT_EQ(mixer->FindMatchingGroups("Drums", found), 0u);
        ASSERT_EQ(found, (std::vector<uint64_t>{group->GetHandle(), group->GetHandle()}));
        EXPECT_EQ(group->referenceCount.load(), groupRefs + 1); // held once
        EXPECT_EQ(AudioMixerGroup::ResolveBus(group->GetHandle()), Bus(*mixer, "Music"));

        // Used elsewhere: held, and the mixer holds itself.
        ASSERT_EQ(AssetDatabase::LoadProduct(groupGuid), group);
        AudioMixerLive::UpdateAll(0.016f, 0.016f, true);
        EXPECT_EQ(AudioMixerLive::Of(*mixer)->held.size(), 1u);
        EXPECT_GT(mixer->referenceCount.load(), mixerRefs);
        // Nobody else: released, and the mixer's own hold goes too.
        AssetDatabase::ReleaseRef(group);
        group->OnUnload(); // drops the group's own hold on its mixer, as unloading it would
        AudioMixerLive::UpdateAll(0.016f, 0.016f, true);
        EXPECT_TRUE(AudioMixerLive::Of(*mixer)->held.empty());
        EXPECT_EQ(group->referenceCount.load(), groupRefs);
        EXPECT_EQ(mixer->referenceCount.load(), mixerRefs);
        mixer->OnUnload();
    }
    AssetDatabase::Terminate();
}

TEST_F(LiveMixerFixture, TransitionsBlendInDecibelsAlongTheirCurves)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    // Weights 1 and 3 of -20 dB and 0 dB give -5 dB; the dominant (Night) makes it an Attenuation path.
    ASSERT_TRUE(mixer->TransitionToSnapshots(std::vector<std::string>{"Day", "Night"}, {1.0f, 3.0f}, 1.0f));
    AudioMixerLive::UpdateAll(0.5f, 0.5f, true);
    const float half = 0.1f + (std::pow(10.0f, -5.0f / 20.0f) - 0.1f) * 0.5f;
    EXPECT_NEAR(Binding(*mixer, "Music", MixerParameterKind::Volume), 20.0f * std::log10(half), 1e-4f);
    AudioMixerLive::UpdateAll(0.5f, 0.5f, true);
    EXPECT_NEAR(Binding(*mixer, "Music", MixerParameterKind::Volume), -5.0f, 1e-5f);

    // Refusals change nothing.
    EXPECT_FALSE(mixer->TransitionToSnapshots(std::vector<std::string>{"Day", "Night"}, {0.0f, -1.0f}, 1.0f));
    EXPECT_FALSE(mixer->TransitionToSnapshots(std::vector<std::string>{"Day"}, {1.0f, 1.0f}, 1.0f));
    EXPECT_FALSE(mixer->TransitionToSnapshots(std::vector<std::string>{"Dusk"}, {1.0f}, 1.0f));
    EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -5.0f);

    // A weight that is not finite counts as 0 (and so does not pick the curve); alone it is refused.
    for (const float odd : {NAN, INFINITY})
    {
        ASSERT_TRUE(mixer->TransitionToSnapshot("Day", 0.0f));
        ASSERT_TRUE(mixer->TransitionToSnapshots(std::vector<std::string>{"Cut", "Night"}, {odd, 1.0f}, 0.0f));
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), 0.0f);
        EXPECT_FALSE(mixer->TransitionToSnapshots(std::vector<std::string>{"Night"}, {odd}, 0.0f));
    }
    // A duration that is not a number applies at once.
    ASSERT_TRUE(mixer->TransitionToSnapshot("Day", NAN));
    EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -20.0f);
    // A frame time that is negative or not a number moves no transition along its curve.
    MixerTransitionType& cutCurve = mixer->snapshots[2].transitions[0].type; // Cut
    cutCurve = MixerTransitionType::SquareRoot;
    for (const float odd : {-0.5f, NAN})
    {
        ASSERT_TRUE(mixer->TransitionToSnapshot("Day", 0.0f));
        ASSERT_TRUE(mixer->TransitionToSnapshot("Cut", 1.0f));
        AudioMixerLive::UpdateAll(odd, odd, true);
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -20.0f);
        AudioMixerLive::UpdateAll(0.25f, 0.25f, true);
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -40.0f);
    }
    cutCurve = MixerTransitionType::BrickwallEnd;

    // Brickwall curves: End holds until the very end, Start jumps at the first advance above 0.
    struct Case
    {
        const char* snapshot;
        float afterFirst;
    };
    for (const Case& c : {Case{"Cut", 0.0f}, Case{"Jump", -60.0f}})
    {
        SCOPED_TRACE(c.snapshot);
        ASSERT_TRUE(mixer->TransitionToSnapshot("Day", 0.0f));
        ASSERT_TRUE(mixer->TransitionToSnapshot(c.snapshot, 1.0f));
        AudioMixerLive::UpdateAll(0.0f, 0.0f, true);
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -20.0f);
        AudioMixerLive::UpdateAll(0.5f, 0.5f, true);
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), c.afterFirst == 0.0f ? -20.0f : -60.0f);
        AudioMixerLive::UpdateAll(0.5f, 0.5f, true);
        EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -60.0f);
    }
}

TEST_F(LiveMixerFixture, UnscaledMixersAdvanceAtTimeScaleZeroButNotWithoutGameplay)
{
    AudioMixer* mixer = Make();
    mixer->updateMode = AudioMixerUpdateMode::UnscaledTime;
    AudioMixer* scaled = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*scaled));
    ASSERT_TRUE(mixer->TransitionToSnapshot("Night", 1.0f));
    ASSERT_TRUE(scaled->TransitionToSnapshot("Night", 1.0f));
    AudioMixerLive::UpdateAll(2.0f, 2.0f, false); // no gameplay stage ran
    EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), -20.0f);
    AudioMixerLive::UpdateAll(2.0f, 0.0f, true); // time scale 0
    EXPECT_FLOAT_EQ(Binding(*mixer, "Music", MixerParameterKind::Volume), 0.0f);
    EXPECT_FLOAT_EQ(Binding(*scaled, "Music", MixerParameterKind::Volume), -20.0f);
}

TEST_F(LiveMixerFixture, AnOverriddenMasterHoldsThroughATransitionUntilCleared)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    Engine.ClearCalls();
    ASSERT_TRUE(mixer->SetExposedParameter("Master", -6.0f));
    EXPECT_EQ(Take(), std::vector<std::string>{"SetBusVolume bus 1 gain 0.501187 ramp 256"});
    ASSERT_TRUE(mixer->SetExposedParameter("MusicLevel", -10.0f));
    ASSERT_TRUE(mixer->TransitionToSnapshot("Night", 0.0f));
    float value = 0.0f;
    ASSERT_TRUE(mixer->GetExposedParameter("MusicLevel", value));
    EXPECT_FLOAT_EQ(value, -10.0f);
    Take();
    // Reapplying keeps overrides of names still exposed.
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    ASSERT_TRUE(mixer->GetExposedParameter("Master", value));
    EXPECT_FLOAT_EQ(value, -6.0f);
    Take();
    // Cleared: the transitioned value returns with the 256-sample ramp.
    ASSERT_TRUE(mixer->ClearExposedParameter("MusicLevel"));
    EXPECT_EQ(Take(), std::vector<std::string>{"SetBusVolume bus 3 gain 1.000000 ramp 256"});

    // Unknown names and a parameter the effect doesn't have: false, nothing sent or kept.
    ScopedLogCapture capture;
    EXPECT_FALSE(mixer->SetExposedParameter("Nobody", 1.0f));
    EXPECT_FALSE(mixer->SetExposedParameter("Bogus", 1.0f));
    EXPECT_FALSE(mixer->SetExposedParameter("Master", NAN)); // no pitch or level can be NaN
    EXPECT_TRUE(Take().empty());
    ASSERT_TRUE(mixer->GetExposedParameter("Master", value));
    EXPECT_FLOAT_EQ(value, -6.0f);
    ASSERT_TRUE(mixer->GetExposedParameter("Bogus", value));
    EXPECT_FLOAT_EQ(value, 0.0f);
}

// Bindings keep their own names: a reimport and a cooked reload each replace the texts the asset's
// references view, and the next apply still finds the override it held.
TEST_F(LiveMixerFixture, OverridesHoldWhenTheAssetDataIsReplaced)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    ASSERT_TRUE(mixer->SetExposedParameter("Master", -6.0f));
    ASSERT_TRUE(mixer->ImportText(LiveMixerText, "Live.mixer"));
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    float value = 0.0f;
    ASSERT_TRUE(mixer->GetExposedParameter("Master", value));
    EXPECT_FLOAT_EQ(value, -6.0f);

    std::vector<uint8_t> record, payload;
    CookedStringTable strings;
    {
        CookedWriter writer(record, strings);
        CookedWriter payloadWriter(payload, strings);
        ASSERT_TRUE(mixer->Cook(writer, payloadWriter));
    }
    {
        const CookedFlatStrings flat(strings);
        CookedReader reader(record.data(), record.size());
        flat.Attach(reader);
        CookedReader none;
        ASSERT_TRUE(mixer->LoadCooked(reader, none));
    }
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    ASSERT_TRUE(mixer->GetExposedParameter("Master", value));
    EXPECT_FLOAT_EQ(value, -6.0f);
    EXPECT_FLOAT_EQ(Binding(*mixer, "Master", MixerParameterKind::Volume), -6.0f);
}

TEST_F(LiveMixerFixture, LevelsAreSilentAtMinus80AndHeldAtPlus20)
{
    struct Case
    {
        MixerParameterKind kind;
        float value;
        float engine;
    };
    const Case cases[] = {
        {MixerParameterKind::Volume, -80.0f, 0.0f},         {MixerParameterKind::Volume, -79.9f, std::pow(10.0f, -79.9f / 20.0f)},
        {MixerParameterKind::Volume, 20.0f, 10.0f},         {MixerParameterKind::SendLevel, 40.0f, 10.0f},
        {MixerParameterKind::Volume, NAN, 0.0f},            {MixerParameterKind::Pitch, 0.0f, 0.01f},
        {MixerParameterKind::Pitch, 50.0f, 10.0f},          {MixerParameterKind::WetLevel, 150.0f, 1.0f},
        {MixerParameterKind::WetLevel, NAN, 0.0f},          {static_cast<MixerParameterKind>(9), 5.0f, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(AudioMixerLive::ParameterValueToEngine(c.kind, c.value), c.engine) << int(c.kind) << " " << c.value;

    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    Engine.ClearCalls();
    ASSERT_TRUE(mixer->SetExposedParameter("Master", 35.0f));
    ASSERT_TRUE(mixer->SetExposedParameter("Master", -95.0f));
    EXPECT_EQ(Take(), (std::vector<std::string>{"SetBusVolume bus 1 gain 10.000000 ramp 256", "SetBusVolume bus 1 gain 0.000000 ramp 256"}));
}

TEST_F(LiveMixerFixture, UnloadAndShutdownTearDown)
{
    AudioMixer* mixer = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*mixer));
    EXPECT_EQ(AudioMixerLive::LiveMixerCount(), 1u);
    Engine.ClearCalls();
    mixer->OnUnload();
    const auto calls = Take();
    EXPECT_EQ(CountPrefix(calls, "DestroyBus"), 3u);
    EXPECT_EQ(CountPrefix(calls, "RetireEffect"), 1u);
    EXPECT_EQ(AudioMixerLive::Of(*mixer), nullptr);
    EXPECT_EQ(AudioMixerLive::LiveMixerCount(), 0u);
    EXPECT_FALSE(mixer->SetExposedParameter("Master", 0.0f));

    AudioMixer* other = Make();
    ASSERT_TRUE(AudioMixerLive::ApplyChanges(*other));
    Engine.ClearCalls();
    AudioMixerLive::ShutdownAll();
    EXPECT_EQ(CountPrefix(Take(), "DiscardEffect"), 1u);
    EXPECT_FALSE(AudioMixerLive::Of(*other)->built);
}
} // namespace
} // namespace Quillfern
