// AnimatorController: the ".controller" reader's value rules, export order, the cooked record's counts
// and cuts, and the importer's answers.
#include <Quillfern/Animation/AnimatorController.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
namespace
{
class ControllerTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const ControllerTestLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new ControllerTestLog);

struct ControllerDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
using ControllerPtr = std::unique_ptr<AnimatorController, ControllerDeleter>;

ControllerPtr NewController()
{
    TypeRegistry::Start();
    return ControllerPtr(static_cast<AnimatorController*>(
        TypeRegistry::CreateInstance(AnimatorController::StaticType(), MemoryTag::Asset)));
}

ControllerPtr ControllerFrom(const char* text)
{
    ControllerPtr controller = NewController();
    AnimatorControllerLists lists;
    EXPECT_TRUE(AnimatorController::Read(text, "Test.controller", lists));
    controller->Replace(std::move(lists));
    return controller;
}

// One of everything, every field away from its default.
constexpr const char* ControllerFull = R"({
  "parameters": [{"name": "Speed", "kind": 1, "default": 2.5}, {"name": "Go", "kind": 3, "default": 1}],
  "nodes": [{"kind": 2, "clip": "00000000000000ab-00000000000000cd", "parameterX": "Speed", "parameterY": "Go",
             "children": [{"node": 1, "x": 0.5, "y": -1, "speed": 2, "parameter": "Go"}]},
            {"kind": 0, "clip": "0123456789abcdef-fedcba9876543210"}],
  "machines": [{"name": "Base", "parent": 3, "defaultState": 1, "x": 1, "y": 2, "entryX": 3, "entryY": 4,
                "anyX": 5, "anyY": 6, "upX": 7, "upY": 8,
                "anyState": [{"destination": 0, "exitTime": 0.5, "duration": -1, "offset": 0.25, "syncPhase": true,
                              "conditions": [{"parameter": "Go", "mode": 4, "threshold": 3}]}]}],
  "states": [{"name": "Run", "motion": 1, "speed": 1.5, "speedParameter": "Speed", "machine": 0, "x": 9, "y": 10,
              "transitions": [{"destination": 1, "conditions": [{"parameter": "Speed", "mode": 2, "threshold": 2}]}]},
             {"name": "Stop"}],
  "layers": [{"name": "Upper", "machine": 0, "weight": 0.75, "blend": 1, "mask": [{"bone": "Spine", "weight": 0.5}]}]
})";

void ExpectSameTransition(const AnimatorTransition& a, const AnimatorTransition& b)
{
    EXPECT_EQ(a.destination, b.destination);
    EXPECT_EQ(a.exitTime, b.exitTime);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.syncPhase, b.syncPhase);
    ASSERT_EQ(a.conditions.size(), b.conditions.size());
    for (size_t i = 0; i < a.conditions.size(); ++i)
    {
        EXPECT_EQ(a.conditions[i].parameter, b.conditions[i].parameter);
        EXPECT_EQ(a.conditions[i].mode, b.conditions[i].mode);
        EXPECT_EQ(a.conditions[i].threshold, b.conditions[i].threshold);
    }
}

// Every record field (clip handles excepted).
void ExpectSameController(const AnimatorController& a, const AnimatorController& b)
{
    ASSERT_EQ(a.parameters.size(), b.parameters.size());
    for (size_t i = 0; i < a.parameters.size(); ++i)
    {
        EXPECT_EQ(a.parameters[i].name, b.parameters[i].name);
        EXPECT_EQ(a.parameters[i].kind, b.parameters[i].kind);
        EXPECT_EQ(a.parameters[i].defaultValue, b.parameters[i].defaultValue);
    }
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < a.nodes.size(); ++i)
    {
        const AnimatorMotionNode& x = a.nodes[i];
        const AnimatorMotionNode& y = b.nodes[i];
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.clip, y.clip);
        EXPECT_EQ(x.parameterX, y.parameterX);
        EXPECT_EQ(x.parameterY, y.parameterY);
        ASSERT_EQ(x.children.size(), y.children.size());
        for (size_t c = 0; c < x.children.size(); ++c)
        {
            EXPECT_EQ(x.children[c].node, y.children[c].node);
            EXPECT_EQ(x.children[c].x, y.children[c].x);
            EXPECT_EQ(x.children[c].y, y.children[c].y);
            EXPECT_EQ(x.children[c].speed, y.children[c].speed);
            EXPECT_EQ(x.children[c].parameter, y.children[c].parameter);
        }
    }
    ASSERT_EQ(a.machines.size(), b.machines.size());
    for (size_t i = 0; i < a.machines.size(); ++i)
    {
        const AnimatorMachine& x = a.machines[i];
        const AnimatorMachine& y = b.machines[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.parent, y.parent);
        EXPECT_EQ(x.defaultState, y.defaultState);
        const float xs[] = {x.x, x.y, x.entryX, x.entryY, x.anyX, x.anyY, x.upX, x.upY};
        const float ys[] = {y.x, y.y, y.entryX, y.entryY, y.anyX, y.anyY, y.upX, y.upY};
        EXPECT_EQ(std::memcmp(xs, ys, sizeof(xs)), 0);
        ASSERT_EQ(x.anyState.size(), y.anyState.size());
        for (size_t t = 0; t < x.anyState.size(); ++t)
            ExpectSameTransition(x.anyState[t], y.anyState[t]);
    }
    ASSERT_EQ(a.states.size(), b.states.size());
    for (size_t i = 0; i < a.states.size(); ++i)
    {
        const AnimatorState& x = a.states[i];
        const AnimatorState& y = b.states[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.motion, y.motion);
        EXPECT_EQ(x.speed, y.speed);
        EXPECT_EQ(x.speedParameter, y.speedParameter);
        EXPECT_EQ(x.machine, y.machine);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.y, y.y);
        ASSERT_EQ(x.transitions.size(), y.transitions.size());
        for (size_t t = 0; t < x.transitions.size(); ++t)
            ExpectSameTransition(x.transitions[t], y.transitions[t]);
    }
    ASSERT_EQ(a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i)
    {
        EXPECT_EQ(a.layers[i].name, b.layers[i].name);
        EXPECT_EQ(a.layers[i].machine, b.layers[i].machine);
        EXPECT_EQ(a.layers[i].weight, b.layers[i].weight);
        EXPECT_EQ(a.layers[i].blend, b.layers[i].blend);
        ASSERT_EQ(a.layers[i].mask.size(), b.layers[i].mask.size());
        for (size_t m = 0; m < a.layers[i].mask.size(); ++m)
        {
            EXPECT_EQ(a.layers[i].mask[m].bone, b.layers[i].mask[m].bone);
            EXPECT_EQ(a.layers[i].mask[m].weight, b.layers[i].mask[m].weight);
        }
    }
}

class ControllerFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("qf-controller-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const char* name, const std::string& text)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir;
};

struct ControllerCooked
{
    std::vector<uint8_t> record;
    CookedStringTable strings;
    std::vector<Guid> references;
    CookedFlatStrings flat;

    void Cook(AnimatorController& controller)
    {
        std::vector<uint8_t> payload;
        CookedWriter writer(record, strings, &references);
        CookedWriter payloadWriter(payload, strings);
        ASSERT_TRUE(controller.Cook(writer, payloadWriter));
        EXPECT_TRUE(payload.empty());
        flat.Assign(strings);
    }
    bool Load(AnimatorController& controller, const std::vector<uint8_t>& bytes) const
    {
        CookedReader reader(bytes.data(), bytes.size());
        flat.Attach(reader);
        CookedReader payload;
        return controller.LoadCooked(reader, payload);
    }
};
} // namespace

TEST(AnimatorControllerSource, EmptyObjectReadsFiveEmptyListsAndExportsEveryListInOrder)
{
    ControllerPtr controller = ControllerFrom("{}");
    EXPECT_TRUE(controller->parameters.empty() && controller->nodes.empty() && controller->states.empty() &&
                controller->machines.empty() && controller->layers.empty());
    std::string json = controller->ToJson();
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == '\t' || c == '\n' || c == ' '; }), json.end());
    EXPECT_EQ(json, R"({"parameters":[],"nodes":[],"machines":[],"states":[],"layers":[]})");
}

TEST(AnimatorControllerSource, ValueRulesKeepDefaultsForWhatTheyCantTake)
{
    ControllerPtr c = ControllerFrom(R"({
      "parameters": [{"name": 5, "kind": 260, "default": "1"}, {"kind": -1}, {"kind": 1e30}, 7],
      "nodes": {"first": {"kind": 1, "clip": "not-a-guid", "children": [{"node": 2.9}, "x"]},
                "second": {"clip": "0123456789ABCDEF-0123456789abcdef"}},
      "machines": [{"parent": "one", "defaultState": -3.7, "anyState": [{}]}],
      "states": [{"motion": 2.9, "transitions": [{"syncPhase": 1, "exitTime": "soon"}]}],
      "layers": [{"mask": [{"bone": "Spine"}]}, {}],
      "unknown": [1, 2, 3]
    })");
    ASSERT_EQ(c->parameters.size(), 4u);
    EXPECT_EQ(c->parameters[0].name, "");
    EXPECT_EQ(c->parameters[0].kind, 4);   // 260's low byte
    EXPECT_EQ(c->parameters[0].defaultValue, 0.0f);
    EXPECT_EQ(c->parameters[1].kind, 255); // -1's low byte
    EXPECT_EQ(c->parameters[2].kind, 255); // held to the i32 range first: 0x7fffffff
    EXPECT_EQ(c->parameters[3].kind, 0);   // not an object: defaults

    // An object's member values read like array elements.
    ASSERT_EQ(c->nodes.size(), 2u);
    EXPECT_EQ(c->nodes[0].kind, 1);
    EXPECT_TRUE(c->nodes[0].clip.IsZero());
    ASSERT_EQ(c->nodes[0].children.size(), 2u);
    EXPECT_EQ(c->nodes[0].children[0].node, 2);
    EXPECT_EQ(c->nodes[0].children[0].speed, 1.0f);
    EXPECT_EQ(c->nodes[0].children[1].node, -1);
    EXPECT_EQ(c->nodes[1].clip.ToString(), "0123456789abcdef-0123456789abcdef");

    ASSERT_EQ(c->machines.size(), 1u);
    EXPECT_EQ(c->machines[0].parent, -1);
    EXPECT_EQ(c->machines[0].defaultState, -3);
    ASSERT_EQ(c->machines[0].anyState.size(), 1u);
    const AnimatorTransition& empty = c->machines[0].anyState[0];
    EXPECT_EQ(empty.destination, -1);
    EXPECT_EQ(empty.exitTime, -1.0f);
    EXPECT_EQ(empty.duration, 0.25f);
    EXPECT_EQ(empty.offset, 0.0f);
    EXPECT_FALSE(empty.syncPhase);
    EXPECT_TRUE(empty.conditions.empty());

    ASSERT_EQ(c->states.size(), 1u);
    EXPECT_EQ(c->states[0].motion, 2);
    EXPECT_EQ(c->states[0].machine, 0);
    EXPECT_FALSE(c->states[0].transitions[0].syncPhase);
    EXPECT_EQ(c->states[0].transitions[0].exitTime, -1.0f);

    ASSERT_EQ(c->layers.size(), 2u);
    EXPECT_EQ(c->layers[0].mask[0].weight, 1.0f);
    EXPECT_EQ(c->layers[1].weight, 1.0f);
    EXPECT_EQ(c->layers[1].machine, -1);
}

TEST(AnimatorControllerSource, RefusesWhatIsntAJsonObjectAndLeavesTheControllerAsItWas)
{
    for (const char* text : {"[1, 2]", "{\"parameters\": [", "12", "\"text\""})
    {
        SCOPED_TRACE(text);
        Testing::ScopedLogCapture capture;
        AnimatorControllerLists lists;
        EXPECT_FALSE(AnimatorController::Read(text, "Broken.controller", lists));
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, "AnimatorController 'Broken.controller' isn't a JSON object");
        EXPECT_EQ(records[0].Function, "Read");
    }
}

TEST_F(ControllerFiles, ImportReplacesOnlyOnSuccessAndExportReadsBackFieldForField)
{
    ControllerPtr full = ControllerFrom(ControllerFull);
    const std::string path = (dir / "Full.controller").string();
    ASSERT_TRUE(full->Export(path));
    ControllerPtr back = NewController();
    ASSERT_TRUE(back->Import(path));
    ExpectSameController(*full, *back);

    // An existing empty file changes nothing; a broken or missing one fails and changes nothing.
    EXPECT_TRUE(back->Import(Write("Empty.controller", "")));
    EXPECT_FALSE(back->Import(Write("Broken.controller", "[]")));
    {
        Testing::ScopedLogCapture capture;
        EXPECT_FALSE(back->Import((dir / "Missing.controller").string()));
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
    }
    ExpectSameController(*full, *back);
}

TEST(AnimatorControllerCooked, RecordRoundTripsAndNamesEveryClipAsADependency)
{
    ControllerPtr empty = NewController();
    ControllerCooked none;
    none.Cook(*empty);
    EXPECT_EQ(none.record, std::vector<uint8_t>(20, 0));

    ControllerPtr full = ControllerFrom(ControllerFull);
    ControllerCooked cooked;
    cooked.Cook(*full);
    ASSERT_EQ(cooked.references.size(), 2u); // one per node with a clip, whatever its kind
    EXPECT_EQ(cooked.references[0], full->nodes[0].clip);
    ControllerPtr back = NewController();
    ASSERT_TRUE(cooked.Load(*back, cooked.record));
    ExpectSameController(*full, *back);
    EXPECT_EQ(back->nodes[1].clipHandle, 0u);
}

TEST(AnimatorControllerCooked, RefusesCutRecordsAndOverLargeCountsLeavingTheLoadedController)
{
    ControllerPtr full = ControllerFrom(ControllerFull);
    ControllerCooked cooked;
    cooked.Cook(*full);
    ControllerPtr loaded = NewController();
    ASSERT_TRUE(cooked.Load(*loaded, cooked.record));

    // Every cut, the layers section's included, fails and leaves the loaded lists.
    for (size_t size = 0; size < cooked.record.size(); ++size)
    {
        const std::vector<uint8_t> cut(cooked.record.begin(), cooked.record.begin() + std::ptrdiff_t(size));
        ASSERT_FALSE(cooked.Load(*loaded, cut)) << size;
    }
    ExpectSameController(*full, *loaded);

    // 1000 parameters can't fit in 100 bytes: refused before any is read.
    std::vector<uint8_t> large(104, 0);
    large[0] = 0xe8;
    large[1] = 0x03;
    EXPECT_FALSE(cooked.Load(*loaded, large));

    // A string index past the table fails too.
    std::vector<uint8_t> badString(20 + 9, 0);
    badString[0] = 1;
    badString[4] = 0x7f;
    EXPECT_FALSE(cooked.Load(*loaded, badString));
    ExpectSameController(*full, *loaded);
}

TEST(AnimatorControllerCooked, LoadedNestedListsOutliveEditsReloadsAndCopies)
{
    ControllerPtr full = ControllerFrom(ControllerFull);
    ControllerCooked cooked;
    cooked.Cook(*full);
    ControllerPtr loaded = NewController();
    ASSERT_TRUE(cooked.Load(*loaded, cooked.record));

    // Nested lists of a loaded controller grow like any others.
    const AnimatorCondition extra = loaded->states[0].transitions[0].conditions[0];
    for (int i = 0; i < 40; ++i)
        loaded->states[0].transitions[0].conditions.push_back(extra);
    loaded->nodes[0].children.emplace_back().node = 1;
    EXPECT_EQ(loaded->states[0].transitions[0].conditions.size(), 41u);
    EXPECT_EQ(loaded->states[0].transitions[0].conditions[40].parameter, "Speed");

    // A copy taken from a loaded controller stays whole after the controller is gone.
    const AnimatorState copy = loaded->states[0];
    const AnimatorControllerLayer layerCopy = loaded->layers[0];

    // A second cooked load and then a text read each replace the edited lists whole.
    ASSERT_TRUE(cooked.Load(*loaded, cooked.record));
    ExpectSameController(*full, *loaded);
    AnimatorControllerLists lists;
    ASSERT_TRUE(AnimatorController::Read(ControllerFull, "Full.controller", lists));
    loaded->Replace(std::move(lists));
    ExpectSameController(*full, *loaded);
    loaded.reset();
    ASSERT_EQ(copy.transitions.size(), 1u);
    EXPECT_EQ(copy.transitions[0].conditions.size(), 41u);
    EXPECT_EQ(copy.transitions[0].conditions[40].parameter, "Speed");
    ASSERT_EQ(layerCopy.mask.size(), 1u);
    EXPECT_EQ(layerCopy.mask[0].bone, "Spine");
}

TEST(AnimatorControllerCooked, AnyNonZeroSyncPhaseByteReadsTrue)
{
    ControllerPtr controller = ControllerFrom(R"({"states": [{"transitions": [{"syncPhase": false}]}]})");
    ControllerCooked cooked;
    cooked.Cook(*controller);
    // parameters, nodes, machines counts (12), state fixed part (32 with its count), then the transition:
    // destination, exitTime, duration, offset (16) and the syncPhase byte.
    const size_t syncAt = 12 + 4 + 28 + 4 + 16;
    ASSERT_GT(cooked.record.size(), syncAt);
    cooked.record[syncAt] = 7;
    ControllerPtr back = NewController();
    ASSERT_TRUE(cooked.Load(*back, cooked.record));
    EXPECT_TRUE(back->states[0].transitions[0].syncPhase);
}

TEST(AnimatorControllerImporter, AnswersVersionFourAndDraftsABaseLayer)
{
    TypeRegistry::Start();
    AnimatorControllerImporter& importer = AnimatorControllerImporter::Instance();
    EXPECT_EQ(importer.GetVersion(), 4u);
    EXPECT_EQ(importer.GetAssetTypeHash(), AnimatorController::StaticType()->Hash);
    EXPECT_TRUE(importer.IsUserCreatable());
    EXPECT_EQ(importer.GetMenuPath(), "Animation/Animator Controller");
    EXPECT_EQ(importer.GetDefaultFileName(), "New Animator Controller.controller");
    ControllerPtr draft(static_cast<AnimatorController*>(importer.CreateDraft()));
    ASSERT_NE(draft, nullptr);
    ASSERT_EQ(draft->machines.size(), 1u);
    ASSERT_EQ(draft->layers.size(), 1u);
    EXPECT_EQ(draft->machines[0].name, "Base Layer");
    EXPECT_EQ(draft->machines[0].defaultState, -1);
    EXPECT_EQ(draft->layers[0].name, "Base Layer");
    EXPECT_EQ(draft->layers[0].machine, 0);
    EXPECT_EQ(draft->layers[0].weight, 1.0f);
    EXPECT_TRUE(draft->parameters.empty() && draft->nodes.empty() && draft->states.empty());
    EXPECT_EQ(importer.ImportPath("/nonexistent/None.controller"), nullptr);
}
} // namespace Quillfern
