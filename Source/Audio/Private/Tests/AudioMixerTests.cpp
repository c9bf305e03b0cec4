// The mixer asset: its ".mixer" source (defaults, first problem, failed imports keeping the old data,
// canonical export), the validation messages, the cooked record and its refusals, and the sub-assets.
#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Audio/AudioEngine.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
using Testing::ScopedLogCapture;

AudioMixer* NewMixer()
{
    TypeRegistry::Start();
    Log::Initialize(LogConfig{false, false, "", false});
    return static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
}

// The last ERROR text logged during the call, or empty.
std::string MixerLastError(ScopedLogCapture& capture)
{
    std::string text;
    for (const auto& record : capture.GetSink().Take())
        if (record.Level == LogLevel::Error)
            text = record.Message;
    return text;
}

// Master (top) over Music and Sfx; Sfx holds a wet Echo and a send to a Receive on Music.
constexpr const char* MixerSample = R"({
    "startSnapshot": "Night",
    "groups": [
        {"id": "Master", "color": "Blue"},
        {"id": "Music", "name": "Tunes", "parent": "Master",
         "units": [{"kind": "Attenuation"}, {"kind": "Receive"}]},
        {"id": "Sfx", "parent": "Master", "clock": "Gameplay", "mute": true,
         "units": [{"kind": "Attenuation"}, {"kind": "Effect", "effect": "Echo", "wetMixing": true},
                   {"kind": "Send", "target": "Music", "targetUnit": "Receive"}]}
    ],
    "snapshots": [
        {"name": "Day"},
        {"name": "Night", "values": [
            {"group": "Music", "parameter": "Volume", "value": -12},
            {"group": "Sfx", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Q", "value": 3},
            {"group": "Sfx", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Freq", "value": 2},
            {"group": "Sfx", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Fr", "value": 1}],
         "transitions": [{"group": "Music", "parameter": "Volume", "type": "Smoothstep"}]}
    ],
    "exposedParameters": [{"name": "Master", "group": "Master", "parameter": "Volume"}],
    "views": [{"name": "Everything", "groups": ["Master", "Sfx", "Nobody"]}]
})";

struct MixerCooked
{
    std::vector<uint8_t> record;
    std::vector<Guid> dependencies;
    CookedFlatStrings flat;
};

MixerCooked CookMixer(Asset& asset)
{
    MixerCooked cooked;
    CookedStringTable strings;
    std::vector<uint8_t> payload;
    CookedWriter writer(cooked.record, strings, &cooked.dependencies);
    CookedWriter payloadWriter(payload, strings);
    EXPECT_TRUE(asset.Cook(writer, payloadWriter));
    cooked.flat.Assign(strings);
    return cooked;
}

bool LoadMixer(Asset& asset, const MixerCooked& cooked)
{
    CookedReader reader(cooked.record.data(), cooked.record.size());
    cooked.flat.Attach(reader);
    CookedReader none;
    return asset.LoadCooked(reader, none);
}

TEST(AudioMixerSource, MissingKeysTakeTheirDefaults)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText("{}", "Empty.mixer"));
    ASSERT_EQ(mixer->groups.size(), 1u);
    EXPECT_EQ(mixer->groups[0].id, "Master");
    EXPECT_EQ(mixer->groups[0].name, "Master");
    ASSERT_EQ(mixer->groups[0].units.size(), 1u);
    EXPECT_EQ(mixer->groups[0].units[0].kind, MixerUnitKind::Attenuation);
    ASSERT_EQ(mixer->snapshots.size(), 1u);
    EXPECT_EQ(mixer->snapshots[0].id, "Snapshot");
    EXPECT_EQ(mixer->startSnapshot, "");

    ASSERT_TRUE(mixer->ImportText(MixerSample, "Sample.mixer"));
    EXPECT_EQ(mixer->groups[0].name, "Master");
    EXPECT_EQ(mixer->groups[1].name, "Tunes");
    EXPECT_EQ(mixer->groups[0].units.size(), 1u); // no "units": its one Attenuation
    EXPECT_EQ(mixer->groups[1].units[1].id, "Receive");
    EXPECT_EQ(mixer->groups[2].units[1].id, "Echo");
    EXPECT_EQ(mixer->groups[2].clock, MixerClock::Gameplay);
    EXPECT_TRUE(mixer->groups[2].mute);
    EXPECT_EQ(mixer->groups[0].color, MixerGroupColor::Blue);
    EXPECT_EQ(mixer->snapshots[1].id, "Night");
    EXPECT_EQ(mixer->groups[0].viewMask, 1u);
    EXPECT_EQ(mixer->groups[1].viewMask, 0u);
    EXPECT_EQ(mixer->groups[2].viewMask, 1u);
    EXPECT_EQ(mixer->StartSnapshotIndex(), 1u);
    EXPECT_EQ(mixer->FindGroup("Tunes"), AudioMixer::NotFound); // ids, never names
    TypeRegistry::DestroyInstance(mixer);
}

TEST(AudioMixerSource, ValueDefaultsFollowTheKind)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(R"({"groups": [{"id": "A", "units": [{"kind": "Attenuation"},
        {"kind": "Effect", "effect": "NotRegistered", "wetMixing": true}]}],
        "snapshots": [{"name": "S", "values": [{"group": "A", "parameter": "WetLevel", "target": "NotRegistered"},
        {"group": "A", "parameter": "EffectParameter", "target": "NotRegistered", "effectParameter": "X"}]}]})",
                                  "Values.mixer"));
    EXPECT_EQ(mixer->snapshots[0].values[0].value, 100.0f);
    EXPECT_EQ(mixer->snapshots[0].values[1].value, 0.0f);
    // Unset values: the kind's default; an unregistered effect's parameter 0; past the last snapshot too.
    EXPECT_EQ(mixer->SnapshotValue(0, "A", MixerParameterKind::Pitch, "", ""), 1.0f);
    EXPECT_EQ(mixer->SnapshotValue(5, "A", MixerParameterKind::SendLevel, "B", ""), -80.0f);
    EXPECT_EQ(mixer->SnapshotValue(0, "A", MixerParameterKind::EffectParameter, "NotRegistered", "Y"), 0.0f);
    TypeRegistry::DestroyInstance(mixer);
}

TEST(AudioMixerSource, ProblemsRefuseTheImportWithTheFirstOneAndKeepTheOldData)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[]", "the mixer 'F.mixer' isn't a JSON object"},
        {"{", "the mixer 'F.mixer' isn't a JSON object"},
        {R"({"updateMode": "unscaledTime"})", "the mixer 'F.mixer' wasn't read: updateMode 'unscaledTime' is neither Normal nor UnscaledTime"},
        // Reading order, not file order: updateMode before the group.
        {R"({"groups": [{"id": "G", "clock": "wall"}], "updateMode": "X"})",
         "the mixer 'F.mixer' wasn't read: updateMode 'X' is neither Normal nor UnscaledTime"},
        {R"({"groups": [{"id": "G", "clock": "wall"}]})", "the mixer 'F.mixer' wasn't read: group 'G' follows clock 'wall' (neither Wall nor Gameplay)"},
        {R"({"groups": [{"id": "G", "color": "green"}]})", "the mixer 'F.mixer' wasn't read: group 'G' is colored 'green' (not one of the 9 colors)"},
        {R"({"groups": [{"id": "G", "units": [{"target": "X"}]}]})", "the mixer 'F.mixer' wasn't read: group 'G' holds a unit of kind ''"},
        {R"({"snapshots": [{"name": "S", "values": [{"parameter": "volume"}]}]})",
         "the mixer 'F.mixer' wasn't read: snapshot 'S' has unknown parameter 'volume'"},
        {R"({"snapshots": [{"name": "S", "transitions": [{"parameter": "Gain", "type": "Lerp"}]}]})",
         "the mixer 'F.mixer' wasn't read: snapshot 'S' overrides the transition of parameter 'Gain'"},
        {R"({"snapshots": [{"name": "S", "transitions": [{"parameter": "Volume"}]}]})",
         "the mixer 'F.mixer' wasn't read: snapshot 'S' has unknown transition ''"},
        {R"({"exposedParameters": [{"name": "E", "parameter": "Loud"}]})", "the mixer 'F.mixer' wasn't read: 'E' exposes parameter 'Loud'"},
        // Beyond a 32-bit float the value would turn infinite and export as null (read back as the default).
        {R"({"snapshots": [{"name": "S", "values": [{"parameter": "Volume", "value": 1e39}]}]})",
         "the mixer 'F.mixer' wasn't read: snapshot 'S' sets parameter 'Volume' to a value beyond a 32-bit float"},
        {R"({"groups": [{"id": "G", "units": [{"kind": "Effect", "effect": "Echo"}]}], "snapshots": [{"name": "S"}]})",
         "the mixer 'F.mixer' isn't a mixer: 'G' has 0 Attenuation units (should have 1)"},
        {R"({"groups": [{"id": "G"}]})", "the mixer 'F.mixer' isn't a mixer: it has no snapshot (a mixer starts at one)"},
    };
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(MixerSample, "Sample.mixer"));
    const std::string before = mixer->ExportText();
    for (const Case& c : cases)
    {
        ScopedLogCapture capture;
        EXPECT_FALSE(mixer->ImportText(c.text, "F.mixer")) << c.text;
        EXPECT_EQ(MixerLastError(capture), c.error) << c.text;
        EXPECT_EQ(mixer->ExportText(), before) << c.text;
    }
    std::string views = R"({"views": [)";
    for (int i = 0; i < 65; ++i)
        views += i == 0 ? "{}" : ",{}";
    ScopedLogCapture capture;
    EXPECT_FALSE(mixer->ImportText(views + "]}", "F.mixer"));
    EXPECT_EQ(MixerLastError(capture), "the mixer 'F.mixer' wasn't read: more than 64 views (a mixer holds at most 64)");
    TypeRegistry::DestroyInstance(mixer);
}

TEST(AudioMixerSource, ExportIsCanonicalAndImportsBackToTheSameValues)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(MixerSample, "Sample.mixer"));
    const std::string text = mixer->ExportText();
    // Every fixed parameter stated; effect parameters by name, a prefix first; no empty transitions.
    EXPECT_NE(text.find("\"SendLevel\""), std::string::npos);
    const size_t fr = text.find("\"Fr\""), freq = text.find("\"Freq\""), q = text.find("\"Q\"");
    ASSERT_NE(q, std::string::npos);
    EXPECT_LT(fr, freq);
    EXPECT_LT(freq, q);
    EXPECT_EQ(text.find("\"None\""), std::string::npos);
    EXPECT_EQ(text.find("\"Nobody\""), std::string::npos);

    AudioMixer* back = NewMixer();
    ASSERT_TRUE(back->ImportText(text, "Back.mixer"));
    EXPECT_EQ(back->ExportText(), text);
    ParameterRefList canonical(Memory::GetResource(MemoryTag::Asset));
    AudioMixer::CanonicalParameters(mixer->groups, canonical);
    for (uint32_t s = 0; s < mixer->snapshots.size(); ++s)
        for (const MixerParameterView& ref : canonical)
            EXPECT_EQ(back->SnapshotValue(s, ref.group, ref.parameter, ref.target, ref.effectParameter),
                      mixer->SnapshotValue(s, ref.group, ref.parameter, ref.target, ref.effectParameter));

    AudioMixer* plain = NewMixer();
    ASSERT_TRUE(plain->ImportText("{}", "Empty.mixer"));
    const std::string plainText = plain->ExportText();
    EXPECT_EQ(plainText.find("\"views\""), std::string::npos);
    EXPECT_EQ(plainText.find("\"transitions\""), std::string::npos);
    TypeRegistry::DestroyInstance(plain);
    TypeRegistry::DestroyInstance(back);
    TypeRegistry::DestroyInstance(mixer);
}

TEST(AudioMixerValidation, EachRuleReportsItsFirstProblem)
{
    struct Case
    {
        const char* name;
        std::function<void(AudioMixer&)> change;
        const char* message;
    };
    const auto unit = [](MixerUnitKind kind, const char* id, const char* target = "", const char* targetUnit = "") {
        MixerUnit made;
        made.kind = kind;
        made.id = id;
        made.effect = kind == MixerUnitKind::Effect ? "Echo" : "";
        made.target = target;
        made.targetUnit = targetUnit;
        return made;
    };
    const Case cases[] = {
        {"no groups", [](AudioMixer& m) { m.groups.clear(); }, "it has no groups"},
        {"slash id", [](AudioMixer& m) { m.groups[1].id = "a/b"; }, "group 1 has no id, or one holding '/'"},
        {"same id", [](AudioMixer& m) { m.groups[2].id = "Music"; }, "two groups are both 'Music'"},
        {"two tops", [](AudioMixer& m) { m.groups[2].parent.clear(); }, "'Master' and 'Sfx' both have no parent (a mixer has 1 top group)"},
        {"no top", [](AudioMixer& m) { m.groups[0].parent = "Sfx"; }, "all groups have a parent (no top group)"},
        {"unknown parent", [](AudioMixer& m) { m.groups[1].parent = "Nope"; }, "'Music' feeds 'Nope' (not a group of this mixer)"},
        {"17 units", [&](AudioMixer& m) { for (int i = 0; i < 16; ++i) m.groups[0].units.push_back(unit(MixerUnitKind::Send, "")); },
         "'Master' has 17 units, more than the 16 a group may have"},
        {"receive without id", [&](AudioMixer& m) { m.groups[1].units[1].id.clear(); }, "'Music' holds a Receive with no id, or one holding '/'"},
        {"effect without effect", [](AudioMixer& m) { m.groups[2].units[1].effect.clear(); }, "'Sfx': effect unit 'Echo' has no effect"},
        {"two unit ids", [&](AudioMixer& m) { m.groups[2].units.push_back(unit(MixerUnitKind::Receive, "Echo")); }, "'Sfx' holds 2 units with id 'Echo'"},
        {"send to itself", [](AudioMixer& m) { m.groups[2].units[2].target = "Sfx"; }, "'Sfx' sends to itself"},
        {"send nowhere", [](AudioMixer& m) { m.groups[2].units[2].target = "Nope"; }, "'Sfx' sends to 'Nope' (not a group of this mixer)"},
        {"send to a send", [&](AudioMixer& m) {
             m.groups[1].units.push_back(unit(MixerUnitKind::Send, "Tap", "Master"));
             m.groups[2].units[2].targetUnit = "Tap";
         }, "'Sfx' sends to 'Tap' of 'Music' (no Receive/effect there has that id)"},
        {"send twice", [&](AudioMixer& m) { m.groups[2].units.push_back(unit(MixerUnitKind::Send, "", "Music")); }, "'Sfx' sends to 'Music' twice"},
        {"unit of no group", [&](AudioMixer& m) { m.groups[2].units.push_back(unit(MixerUnitKind::Send, "", "", "Receive")); },
         "'Sfx' sends to 'Receive' of no group"},
        {"two faders", [&](AudioMixer& m) { m.groups[1].units.push_back(unit(MixerUnitKind::Attenuation, "")); },
         "'Music' has 2 Attenuation units (should have 1)"},
        {"feedback", [&](AudioMixer& m) { m.groups[1].units.push_back(unit(MixerUnitKind::Send, "", "Sfx")); },
         "'Music' feeds back into itself through 'Sfx'"},
        {"no snapshot", [](AudioMixer& m) { m.snapshots.clear(); }, "it has no snapshot (a mixer starts at one)"},
        {"snapshot id", [](AudioMixer& m) { m.snapshots[1].id = ""; }, "snapshot 1 has no id, or one holding '/'"},
        {"snapshot name", [](AudioMixer& m) { m.snapshots[1].name = ""; }, "snapshot 1 has no name"},
        {"same snapshot id", [](AudioMixer& m) { m.snapshots[1].id = "Day"; }, "two snapshots are both 'Day'"},
        {"same snapshot name", [](AudioMixer& m) { m.snapshots[1].name = "Day"; }, "2 snapshots are named 'Day'"},
        {"dry wet level", [](AudioMixer& m) {
             m.groups[2].units[1].wetMixing = false;
             m.snapshots[0].values.push_back({{"Sfx", MixerParameterKind::WetLevel, "Echo", ""}, 50.0f});
         }, "snapshot 'Day' sets WetLevel of 'Sfx' to 'Echo' (this mixer doesn't have it)"},
        {"value twice", [](AudioMixer& m) { m.snapshots[1].values.push_back(m.snapshots[1].values[0]); }, "snapshot 'Night' sets Volume of 'Music' twice"},
        {"transition type 7", [](AudioMixer& m) { m.snapshots[1].transitions[0].type = static_cast<MixerTransitionType>(7); },
         "snapshot 'Night' overrides the transition of Volume of 'Music' (this mixer doesn't have it)"},
        {"transition twice", [](AudioMixer& m) { m.snapshots[1].transitions.push_back(m.snapshots[1].transitions[0]); },
         "snapshot 'Night' overrides the transition of Volume of 'Music' twice"},
        {"start", [](AudioMixer& m) { m.startSnapshot = "Dusk"; }, "the start snapshot 'Dusk' isn't one of its snapshots"},
        {"exposed no name", [](AudioMixer& m) { m.exposedParameters[0].name.clear(); }, "exposed parameter 0 has no name"},
        {"exposed twice", [](AudioMixer& m) { m.exposedParameters.push_back(m.exposedParameters[0]); }, "2 exposed parameters are named 'Master'"},
        {"exposed missing", [](AudioMixer& m) { m.exposedParameters[0].ref = {"Sfx", MixerParameterKind::EffectParameter, "Echo", ""}; },
         "'Master' exposes '' of effect 'Echo' of 'Sfx' (this mixer doesn't have it)"},
    };
    AudioMixer* sample = NewMixer();
    ASSERT_TRUE(sample->ImportText(MixerSample, "Sample.mixer"));
    std::string untouched = "untouched";
    EXPECT_TRUE(sample->Validate(untouched));
    EXPECT_EQ(untouched, "untouched");
    // Any non-empty effect parameter name of an existing unit is a parameter.
    EXPECT_TRUE(sample->HasParameter("Sfx", MixerParameterKind::EffectParameter, "Echo", "Anything"));
    for (const Case& c : cases)
    {
        AudioMixer* mixer = NewMixer();
        ASSERT_TRUE(mixer->ImportText(MixerSample, "Sample.mixer"));
        c.change(*mixer);
        std::string message;
        EXPECT_FALSE(mixer->Validate(message)) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        TypeRegistry::DestroyInstance(mixer);
    }
    TypeRegistry::DestroyInstance(sample);
}

TEST(AudioMixerModel, CollectorsFollowTheCanonicalOrder)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(R"({"groups": [{"id": "A"}, {"id": "B", "parent": "A", "units": [{"kind": "Attenuation"},
        {"kind": "Effect", "effect": "Echo", "wetMixing": true}, {"kind": "Send", "target": "A"}, {"kind": "Send"}]}],
        "snapshots": [{"name": "S", "values": [{"group": "B", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Q"},
          {"group": "B", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Freq"}],
          "transitions": [{"group": "B", "parameter": "EffectParameter", "target": "Echo", "effectParameter": "Q", "type": "Lerp"},
          {"group": "A", "parameter": "Volume", "type": "Squared"}]}]})",
                                  "Order.mixer"));
    ParameterRefList canonical(Memory::GetResource(MemoryTag::Asset));
    AudioMixer::CanonicalParameters(mixer->groups, canonical);
    ASSERT_EQ(canonical.size(), 6u);
    const MixerParameterKind kinds[] = {MixerParameterKind::Volume, MixerParameterKind::Pitch, MixerParameterKind::Volume,
                                        MixerParameterKind::Pitch,  MixerParameterKind::WetLevel, MixerParameterKind::SendLevel};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(canonical[i].parameter, kinds[i]) << i;
    std::pmr::vector<const MixerSnapshotValue*> values(Memory::GetResource(MemoryTag::Asset));
    mixer->CollectEffectParameterValues(0, values);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]->ref.effectParameter, "Freq");
    std::pmr::vector<const MixerTransition*> transitions(Memory::GetResource(MemoryTag::Asset));
    mixer->CollectTransitions(0, transitions);
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_EQ(transitions[0]->ref.group, "A");

    // Cooked: six canonical values then the two effect values, defaults stated.
    const MixerCooked cooked = CookMixer(*mixer);
    AudioMixer* loaded = NewMixer();
    ASSERT_TRUE(LoadMixer(*loaded, cooked));
    const auto& loadedValues = loaded->snapshots[0].values;
    ASSERT_EQ(loadedValues.size(), 8u);
    const float expected[] = {0.0f, 1.0f, 0.0f, 1.0f, 100.0f, -80.0f};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(loadedValues[i].ref.parameter, kinds[i]) << i;
        EXPECT_EQ(loadedValues[i].value, expected[i]) << i;
    }
    EXPECT_EQ(loadedValues[6].ref.effectParameter, "Freq");
    EXPECT_EQ(CookMixer(*loaded).record, cooked.record);
    TypeRegistry::DestroyInstance(loaded);
    TypeRegistry::DestroyInstance(mixer);
}

// Offsets of fields of the cooked Order-like record built below, found by writing it.
TEST(AudioMixerCooked, MalformedRecordsAreRefusedAndLeaveTheMixerEmpty)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(R"({"groups": [{"id": "A"}], "snapshots": [{"name": "S",
        "transitions": [{"group": "A", "parameter": "Volume", "type": "Lerp"}]}],
        "output": {"mixer": "0000000000000001-0000000000000002"}})", "Cut.mixer"));
    mixer->subAssets.push_back({"Groups/A", Guid{3, 4}});
    const MixerCooked cooked = CookMixer(*mixer);
    ASSERT_EQ(cooked.dependencies.size(), 2u);
    EXPECT_EQ(cooked.dependencies[0], (Guid{1, 2}));

    // Layout: mode 1, guid 16, group 4, start 4, count 4, then group A: id name parent 12, clock, flags, color.
    const size_t groupStart = 1 + 16 + 4 + 4 + 4;
    const size_t clock = groupStart + 12, flags = clock + 1, color = clock + 2;
    const size_t unitCount = color + 1 + 8;
    const size_t snapshotStart = unitCount + 4 + 18 + 4;
    const size_t transitionType = snapshotStart + 8 + 4 + 2 * 17 + 4 + 13;
    const size_t viewCount = cooked.record.size() - 4;
    struct Case
    {
        const char* name;
        size_t offset;
        uint8_t byte;
        bool loads;
    };
    const Case cases[] = {
        {"update mode 2", 0, 2, false}, {"clock 2", clock, 2, false}, {"color 9", color, 9, false},
        {"flags bit 7", flags, 0x80, true}, {"transition type 7", transitionType, 7, false}, {"65 views", viewCount, 65, false},
        {"huge unit count", unitCount + 3, 0xFF, false},
    };
    for (const Case& c : cases)
    {
        MixerCooked cut = cooked;
        cut.record[c.offset] = c.byte;
        if (std::string(c.name) == "65 views") // enough bytes would follow
            cut.record.resize(cut.record.size() + 65 * 4, 0);
        AudioMixer* loaded = NewMixer();
        EXPECT_EQ(LoadMixer(*loaded, cut), c.loads) << c.name;
        EXPECT_EQ(loaded->groups.size(), c.loads ? 1u : 0u) << c.name;
        if (c.loads)
        {
            EXPECT_EQ(CookMixer(*loaded).record, cooked.record) << c.name; // the bit is dropped
        }
        TypeRegistry::DestroyInstance(loaded);
    }
    {
        // The first value (Volume of 'A', 0) turned into infinity: the live mixer would take it as a gain.
        MixerCooked infinite = cooked;
        const size_t firstValue = snapshotStart + 8 + 4 + 13;
        infinite.record[firstValue + 2] = 0x80;
        infinite.record[firstValue + 3] = 0x7F;
        AudioMixer* loaded = NewMixer();
        EXPECT_FALSE(LoadMixer(*loaded, infinite));
        EXPECT_TRUE(loaded->groups.empty());
        TypeRegistry::DestroyInstance(loaded);
    }
    for (size_t size = 0; size < cooked.record.size(); ++size)
    {
        MixerCooked cut = cooked;
        cut.record.resize(size);
        AudioMixer* loaded = NewMixer();
        EXPECT_FALSE(LoadMixer(*loaded, cut)) << size;
        EXPECT_TRUE(loaded->groups.empty() && loaded->snapshots.empty()) << size;
        TypeRegistry::DestroyInstance(loaded);
    }

    // A record that reads but does not validate is logged and emptied.
    mixer->groups.push_back(mixer->groups[0]);
    mixer->groups[1].id = "B";
    const MixerCooked twoTops = CookMixer(*mixer);
    AudioMixer* loaded = NewMixer();
    ScopedLogCapture capture;
    EXPECT_FALSE(LoadMixer(*loaded, twoTops));
    EXPECT_EQ(MixerLastError(capture), "a cooked mixer isn't a mixer: 'A' and 'B' both have no parent (a mixer has 1 top group)");
    EXPECT_TRUE(loaded->groups.empty());
    EXPECT_EQ(loaded->outputMixer, (Guid{1, 2}));
    TypeRegistry::DestroyInstance(loaded);
    TypeRegistry::DestroyInstance(mixer);
}

TEST(AudioMixerCooked, LaterSnapshotsAreReadValueByValueWhateverTheirOrder)
{
    AudioMixer* mixer = NewMixer();
    ASSERT_TRUE(mixer->ImportText(R"({"groups": [{"id": "A"}], "snapshots": [
        {"name": "S", "values": [{"group": "A", "parameter": "Volume", "value": -3}]},
        {"name": "T", "values": [{"group": "A", "parameter": "Volume", "value": -12},
                                 {"group": "A", "parameter": "Pitch", "value": 2}]}]})", "Two.mixer"));
    const MixerCooked cooked = CookMixer(*mixer);
    // Group A with its one unit, then S (id, name, 2 values, no transitions), then T's two values.
    const size_t snapshotStart = 1 + 16 + 4 + 4 + 4 + 12 + 3 + 8 + 4 + 18 + 4;
    const size_t first = snapshotStart + 8 + 4 + 2 * 17 + 4 + 8 + 4;
    const size_t second = first + 17;
    struct Case
    {
        const char* name;
        const char* error; // empty: loads
        float volume, pitch;
    };
    const Case cases[] = {
        {"as written", "", -12.0f, 2.0f},
        {"swapped", "", -12.0f, 2.0f},
        {"stated twice", "a cooked mixer isn't a mixer: snapshot 'T' sets Volume of 'A' twice", 0, 0},
        {"infinite", "", 0, 0},
    };
    for (const Case& c : cases)
    {
        MixerCooked changed = cooked;
        uint8_t* bytes = changed.record.data();
        const std::string name = c.name;
        if (name == "swapped")
        {
            std::swap_ranges(bytes + first, bytes + second, bytes + second);
        }
        else if (name == "stated twice")
        {
            std::copy(bytes + first, bytes + second, bytes + second);
        }
        else if (name == "infinite")
        {
            bytes[first + 15] = 0x80;
            bytes[first + 16] = 0x7F;
        }
        AudioMixer* loaded = NewMixer();
        ScopedLogCapture capture;
        const bool loads = LoadMixer(*loaded, changed);
        EXPECT_EQ(loads, name == "as written" || name == "swapped") << c.name;
        if (loads)
        {
            EXPECT_EQ(loaded->SnapshotValue(1, "A", MixerParameterKind::Volume, "", ""), c.volume) << c.name;
            EXPECT_EQ(loaded->SnapshotValue(1, "A", MixerParameterKind::Pitch, "", ""), c.pitch) << c.name;
            EXPECT_EQ(loaded->SnapshotValue(0, "A", MixerParameterKind::Volume, "", ""), -3.0f) << c.name;
            EXPECT_EQ(CookMixer(*loaded).record, cooked.record) << c.name;
        }
        else
        {
            EXPECT_TRUE(loaded->snapshots.empty()) << c.name;
            if (*c.error != 0)
            {
                EXPECT_EQ(MixerLastError(capture), c.error) << c.name;
            }
        }
        TypeRegistry::DestroyInstance(loaded);
    }
    TypeRegistry::DestroyInstance(mixer);
}

// A loaded mixer's references keep their texts once the record and its string table are gone, through a
// reload over the first load and a failed import that puts the loaded data back.
TEST(AudioMixerCooked, LoadedTextsOutliveTheRecordAReloadAndAFailedImport)
{
    AudioMixer* source = NewMixer();
    ASSERT_TRUE(source->ImportText(MixerSample, "Sample.mixer"));
    const std::string expected = source->ExportText();
    AudioMixer* loaded = NewMixer();
    {
        const MixerCooked cooked = CookMixer(*source);
        ASSERT_TRUE(LoadMixer(*loaded, cooked));
        ASSERT_TRUE(LoadMixer(*loaded, cooked));
    }
    EXPECT_EQ(loaded->ExportText(), expected);
    {
        ScopedLogCapture capture;
        EXPECT_FALSE(loaded->ImportText(R"({"groups": [{"id": "G"}]})", "F.mixer"));
        EXPECT_EQ(MixerLastError(capture), "the mixer 'F.mixer' isn't a mixer: it has no snapshot (a mixer starts at one)");
    }
    EXPECT_EQ(loaded->ExportText(), expected);
    TypeRegistry::DestroyInstance(loaded);
    TypeRegistry::DestroyInstance(source);
}

// Snapshots written in the standard order whose effect values are wrong: the load refuses them with the
// message the full check gives the same records in memory.
TEST(AudioMixerCooked, StandardSnapshotsWithBadEffectValuesAreRefusedLikeTheFullCheck)
{
    struct Case
    {
        const char* name;
        void (*change)(AudioMixer&);
    };
    const Case cases[] = {
        {"later snapshot states one twice", [](AudioMixer& m) { m.snapshots[1].values.push_back(m.snapshots[1].values[1]); }},
        {"first snapshot states one twice",
         [](AudioMixer& m) {
             m.snapshots[0].values.push_back(m.snapshots[1].values[2]);
             m.snapshots[0].values.push_back(m.snapshots[1].values[2]);
         }},
        {"no parameter name", [](AudioMixer& m) { m.snapshots[1].values[3].ref.effectParameter = {}; }},
    };
    for (const Case& c : cases)
    {
        AudioMixer* mixer = NewMixer();
        ASSERT_TRUE(mixer->ImportText(MixerSample, "Sample.mixer")) << c.name;
        c.change(*mixer);
        std::string message;
        ASSERT_FALSE(mixer->Validate(message)) << c.name;
        const MixerCooked cooked = CookMixer(*mixer);
        AudioMixer* loaded = NewMixer();
        ScopedLogCapture capture;
        EXPECT_FALSE(LoadMixer(*loaded, cooked)) << c.name;
        EXPECT_EQ(MixerLastError(capture), "a cooked mixer isn't a mixer: " + message) << c.name;
        EXPECT_TRUE(loaded->snapshots.empty()) << c.name;
        TypeRegistry::DestroyInstance(loaded);
        TypeRegistry::DestroyInstance(mixer);
    }
}

TEST(AudioMixerProducts, CookedSubAssetsNeedAGuidAndAnId)
{
    TypeRegistry::Start();
    struct Case
    {
        Guid mixer;
        const char* id;
        bool loads;
    };
    const Case cases[] = {{Guid{7, 8}, "Music", true}, {Guid{}, "Music", false}, {Guid{7, 8}, "", false}};
    for (const Case& c : cases)
    {
        auto* group = static_cast<AudioMixerGroup*>(TypeRegistry::CreateInstance(AudioMixerGroup::StaticType(), MemoryTag::Asset));
        group->mixer = c.mixer;
        group->groupId = c.id;
        const MixerCooked cooked = CookMixer(*group);
        auto* back = static_cast<AudioMixerSnapshot*>(TypeRegistry::CreateInstance(AudioMixerSnapshot::StaticType(), MemoryTag::Asset));
        EXPECT_EQ(LoadMixer(*back, cooked), c.loads) << c.id;
        if (c.loads)
        {
            EXPECT_EQ(back->mixer, c.mixer);
            EXPECT_EQ(back->snapshotId, c.id);
        }
        MixerCooked cut = cooked;
        cut.record.resize(cut.record.size() - 1);
        EXPECT_FALSE(LoadMixer(*back, cut));
        TypeRegistry::DestroyInstance(back);
        TypeRegistry::DestroyInstance(group);
    }
}

TEST(AudioMixerProducts, RefusedOffersAreWarnedInProductOrderAndTheMixerStillImports)
{
    AudioMixer* probe = NewMixer();
    TypeRegistry::DestroyInstance(probe);
    const auto path = std::filesystem::temp_directory_path() / ("qf-audio-mixer-" + std::to_string(::getpid()) + ".mixer");
    {
        std::ofstream file(path);
        file << R"({"groups": [{"id": "Master"}, {"id": "Music", "parent": "Master"}],
                   "snapshots": [{"name": "Day"}, {"name": "Night"}]})";
    }
    ImportContext none; // no database import: every offer is refused
    JSON::Value settings;
    ScopedLogCapture capture;
    Asset* asset = AudioMixerImporter::Instance().Import(path.string(), "Assets/M.mixer", settings, none);
    ASSERT_NE(asset, nullptr);
    EXPECT_TRUE(static_cast<AudioMixer*>(asset)->subAssets.empty());
    std::vector<std::string> warnings;
    for (const auto& record : capture.GetSink().Take())
        if (record.Level == LogLevel::Warn)
            warnings.push_back(record.Message);
    const std::string source = path.string();
    EXPECT_EQ(warnings, (std::vector<std::string>{"'" + source + "': couldn't add the group 'Master' to the import",
                                                  "'" + source + "': couldn't add the group 'Music' to the import",
                                                  "'" + source + "': couldn't add the snapshot 'Day' to the import",
                                                  "'" + source + "': couldn't add the snapshot 'Night' to the import"}));
    TypeRegistry::DestroyInstance(asset);
    std::filesystem::remove(path);
}

TEST(AudioMixerProducts, TheImportRecordsItsProductsAndAGroupOfATextureWarnsOnceAndReleasesIt)
{
    AudioMixer* probe = NewMixer();
    TypeRegistry::DestroyInstance(probe);
    AssetDatabase::Initialize();
    {
        const auto path = std::filesystem::temp_directory_path() / ("qf-audio-mixer-db-" + std::to_string(::getpid()) + ".mixer");
        {
            std::ofstream file(path);
            file << R"({"groups": [{"id": "Master"}, {"id": "Music", "name": "", "parent": "Master"}],
                       "snapshots": [{"name": "Day"}, {"name": "Night"}]})";
        }
        ImportContext context(AssetDatabase::Get(), Guid{0x51, 0xae}, "project://Assets/M.mixer", {});
        JSON::Value settings;
        auto* mixer = static_cast<AudioMixer*>(AudioMixerImporter::Instance().Import(path.string(), "project://Assets/M.mixer", settings, context));
        ASSERT_NE(mixer, nullptr);
        ASSERT_EQ(context.records.size(), 4u);
        const char* keys[] = {"Groups/Master", "Groups/Music", "Snapshots/Day", "Snapshots/Night"};
        ASSERT_EQ(mixer->subAssets.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(context.records[i].key, keys[i]);
            EXPECT_EQ(mixer->subAssets[i].key, keys[i]);
            EXPECT_EQ(mixer->subAssets[i].guid, context.records[i].guid);
        }
        const auto* music = static_cast<const AudioMixerGroup*>(AssetDatabase::FindLoaded(context.records[1].guid));
        ASSERT_NE(music, nullptr);
        EXPECT_EQ(music->groupId, "Music");
        EXPECT_EQ(music->mixer, (Guid{0x51, 0xae}));
        TypeRegistry::DestroyInstance(mixer);
        std::filesystem::remove(path);

        // A group whose mixer guid names a texture: one warning, no mixer, the texture released again.
        Asset* texture = static_cast<Asset*>(TypeRegistry::CreateInstance(TextureAsset::StaticType(), MemoryTag::Asset));
        const Guid textureGuid = context.Add("Texture", texture, "Texture");
        ASSERT_FALSE(textureGuid.IsZero());
        auto* group = static_cast<AudioMixerGroup*>(TypeRegistry::CreateInstance(AudioMixerGroup::StaticType(), MemoryTag::Asset));
        group->mixer = textureGuid;
        group->groupId = "Sfx";
        const int32_t refsBefore = texture->referenceCount.load();
        ScopedLogCapture capture;
        EXPECT_EQ(group->GetMixer(), nullptr);
        EXPECT_EQ(group->GetMixer(), nullptr);
        EXPECT_EQ(texture->referenceCount.load(), refsBefore);
        std::vector<std::string> warnings;
        for (const auto& record : capture.GetSink().Take())
            if (record.Level == LogLevel::Warn)
                warnings.push_back(record.Message);
        EXPECT_EQ(warnings, (std::vector<std::string>{"the mixer group 'Sfx' uses mixer " + textureGuid.ToString() +
                                                      " (not a loadable mixer, routed sources play straight to the listener)"}));
        TypeRegistry::DestroyInstance(group);
    }
    AssetDatabase::Terminate();
}

TEST(AudioMixerProducts, TheDraftIsTheDefaultMixer)
{
    TypeRegistry::Start();
    Asset* draft = AudioMixerImporter::Instance().CreateDraft();
    auto* mixer = static_cast<AudioMixer*>(draft);
    std::string message;
    EXPECT_TRUE(mixer->Validate(message)) << message;
    EXPECT_EQ(mixer->startSnapshot, "Snapshot");
    EXPECT_EQ(AudioMixerImporter::Instance().GetVersion(), 7u);
    TypeRegistry::DestroyInstance(draft);
}
} // namespace
} // namespace Quillfern
