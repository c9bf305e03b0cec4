// AnimationClip: sampling, the ".anim" reader and writer, the cooked record and the references a loaded
// clip holds.
#include <Quillfern/Animation/AnimationClip.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <cmath>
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
// Every test of this executable reads what the animation code logs.
class AnimationTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const AnimationTestLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new AnimationTestLog);

struct ClipDeleter
{
    void operator()(AnimationClip* clip) const { TypeRegistry::DestroyInstance(clip); }
};
using ClipPtr = std::unique_ptr<AnimationClip, ClipDeleter>;

ClipPtr NewClip()
{
    TypeRegistry::Start();
    return ClipPtr(static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset)));
}

std::string Scratch(const std::string& name)
{
    const auto directory = std::filesystem::temp_directory_path() / ("qf-animation-tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    return (directory / name).string();
}

std::string WriteScratch(const std::string& name, const std::string& text)
{
    const std::string path = Scratch(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

AnimationTrack MakeTrack(AnimationTrackKind kind, AnimationInterpolation interpolation, std::vector<float> times,
                         std::vector<Vec4> values)
{
    AnimationTrack track;
    track.kind = kind;
    track.interpolation = interpolation;
    track.times.assign(times.begin(), times.end());
    track.values.assign(values.begin(), values.end());
    return track;
}

void ExpectVec4(const Vec4& actual, const Vec4& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

TEST(AnimationClipSampling, StepLinearAndEndsHold)
{
    const AnimationTrack linear = MakeTrack(AnimationTrackKind::Property, AnimationInterpolation::Linear, {1, 3},
                                            {{0, 10, 0, 0}, {2, 20, 4, 8}});
    const AnimationTrack step = MakeTrack(AnimationTrackKind::Property, AnimationInterpolation::Step, {1, 3},
                                          {{0, 10, 0, 0}, {2, 20, 4, 8}});
    struct Case
    {
        const AnimationTrack* Track;
        float T;
        Vec4 Expected;
    };
    const Case cases[] = {{&linear, 0.0f, {0, 10, 0, 0}}, {&linear, 2.0f, {1, 15, 2, 4}}, {&linear, 9.0f, {2, 20, 4, 8}},
                          {&step, 2.9f, {0, 10, 0, 0}},   {&step, 3.0f, {2, 20, 4, 8}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.T);
        ExpectVec4(c.Track->Sample(c.T), c.Expected);
    }
    ExpectVec4(AnimationTrack().Sample(1.0f), {0, 0, 0, 0});
}

TEST(AnimationClipSampling, RotationsTakeTheShorterArcAndCubicTangentsArePerSecond)
{
    // q and -q: the same rotation, so the halfway sample is that rotation, not a flip through zero.
    const Vec4 q{0, 0, 0.382683f, 0.923880f};
    const AnimationTrack rotation = MakeTrack(AnimationTrackKind::BoneRotation, AnimationInterpolation::Linear, {0, 1},
                                              {q, -q});
    const Vec4 mid = rotation.Sample(0.5f);
    EXPECT_NEAR(std::fabs(mid.z), q.z, 1e-4f);
    EXPECT_NEAR(std::fabs(mid.w), q.w, 1e-4f);

    // Keys 2 s apart with tangents 1 follow the curve of keys 1 s apart with tangents 2.
    const AnimationTrack slow = MakeTrack(AnimationTrackKind::Property, AnimationInterpolation::CubicSpline, {0, 2},
                                          {{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}});
    const AnimationTrack fast = MakeTrack(AnimationTrackKind::Property, AnimationInterpolation::CubicSpline, {0, 1},
                                          {{2, 2, 2, 2}, {0, 0, 0, 0}, {2, 2, 2, 2}, {2, 2, 2, 2}, {1, 0, 0, 0}, {2, 2, 2, 2}});
    for (float u : {0.25f, 0.5f, 0.75f})
        ExpectVec4(slow.Sample(2 * u), fast.Sample(u));
    // u = 0.5, d = 2: 0.5 * 0 + 0.125 * 2 * 1 + 0.5 * 1 - 0.125 * 2 * 1 = 0.5
    EXPECT_NEAR(slow.Sample(1.0f).x, 0.5f, 1e-5f);

    // A cubic rotation comes out normalised; a zero-length one is the identity.
    const AnimationTrack zero = MakeTrack(AnimationTrackKind::BoneRotation, AnimationInterpolation::CubicSpline, {0, 1},
                                          std::vector<Vec4>(6, Vec4{0, 0, 0, 0}));
    ExpectVec4(zero.Sample(0.5f), {0, 0, 0, 1});
}

// Import of small documents: what each refusal says and that it leaves the clip as it was.
TEST(AnimationClipSource, RefusalsNameTheProblemAndLeaveTheClipUnchanged)
{
    struct Case
    {
        const char* Name;
        const char* Text;
        const char* Message; // "{}" stands for the path
    };
    const Case cases[] = {
        {"not an object", "[1]", "AnimationClip '{}': not a JSON object"},
        {"lower-case loop", R"({"loop": "loop"})", "AnimationClip '{}': unknown loop mode 'loop'"},
        {"loop not a string", R"({"loop": 1})", "AnimationClip '{}': unknown loop mode ''"},
        {"no interp", R"({"tracks": [{"kind": "BonePosition"}]})",
         "AnimationClip '{}': track 0 has a kind or interpolation this build doesn't know"},
        {"unknown kind after a number", R"({"tracks": [7, {"kind": "Bone", "interp": "Step"}]})",
         "AnimationClip '{}': track 1 has a kind or interpolation this build doesn't know"},
        {"upper-case componentType", R"({"tracks": [{"kind": "Property", "interp": "Step", "componentType": "00000000000000aB"}]})",
         "AnimationClip '{}': track 0 has a malformed componentType"},
        {"short componentType", R"({"tracks": [{"kind": "Property", "interp": "Step", "componentType": "abc"}]})",
         "AnimationClip '{}': track 0 has a malformed componentType"},
        {"cubic needs three a key",
         R"({"tracks": [{"kind": "Property", "interp": "CubicSpline", "times": [0, 1], "values": [[1], [2], [3], [4]]}]})",
         "AnimationClip '{}': track 0 has 2 key(s) and 4 value(s) (CubicSpline interpolation needs 3 per key)"},
        {"linear one a key", R"({"tracks": [{"kind": "Property", "interp": "Linear", "times": [0], "values": []}]})",
         "AnimationClip '{}': track 0 has 1 key(s) and 0 value(s) (Linear interpolation needs 1 per key)"},
        {"audio asset per key",
         R"({"tracks": [{"kind": "Audio", "interp": "Step", "times": [0, 1], "values": [[0], [0]], "assets": ["0000000000000001-0000000000000002"]}]})",
         "AnimationClip '{}': audio track 0 doesn't have one asset per key"},
    };
    Testing::ScopedLogCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::string path = WriteScratch("refused.anim", c.Text);
        ClipPtr clip = NewClip();
        clip->length = 7.0f;
        capture.Take();
        EXPECT_FALSE(clip->Import(path));
        EXPECT_EQ(clip->revision, 1);
        EXPECT_EQ(clip->length, 7.0f);
        EXPECT_TRUE(clip->tracks.empty());
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Category, "Animation");
        EXPECT_EQ(records[0].Function, "Import");
        std::string expected = c.Message;
        expected.replace(expected.find("{}"), 2, path);
        EXPECT_EQ(records[0].Message, expected);
    }
}

TEST(AnimationClipSource, ReadsFieldsWithTheirFallbacks)
{
    const std::string path = WriteScratch("read.anim", R"({
        "length": 2, "frameRate": 30, "loop": "PingPong", "bakeRootMotionIntoPose": false,
        "skeleton": "0000000000000001-0000000000000002",
        "tracks": [
            {"kind": "Property", "interp": "Step", "component": 2.9, "componentType": "00000000000000ab",
             "objectPath": "a/b", "name": "_x", "times": [0, 1, "x"], "values": [[1], 5, [1, 2, 3, 4, 5]]},
            {"kind": "Property", "interp": "Step", "component": 258},
            {"kind": "Property", "interp": "Step", "component": "3", "componentType": ""},
            {"kind": "Property", "interp": "Step", "component": 1e300},
            {"kind": "Property", "interp": "Step", "component": -1e300},
            {"kind": "BonePosition", "interp": "Linear", "times": [0], "values": [[0]], "assets": [1, 2]},
            {"kind": "Audio", "interp": "Step"}
        ]})");
    ClipPtr clip = NewClip();
    ASSERT_TRUE(clip->Import(path));
    EXPECT_EQ(clip->revision, 2);
    EXPECT_EQ(clip->length, 2.0f);
    EXPECT_EQ(clip->frameRate, 30.0f);
    EXPECT_EQ(clip->loop, AnimationLoopMode::PingPong);
    EXPECT_FALSE(clip->bakeRootMotionIntoPose);
    EXPECT_EQ(clip->skeleton, (Guid{1, 2}));
    ASSERT_EQ(clip->tracks.size(), 7u);
    const AnimationTrack& first = clip->tracks[0];
    EXPECT_EQ(first.component, 2);
    EXPECT_EQ(first.componentType, 0xabu);
    EXPECT_EQ(first.objectPath, "a/b");
    EXPECT_EQ(first.times[2], 0.0f);
    ExpectVec4(first.values[0], {1, 0, 0, 0});
    ExpectVec4(first.values[1], {0, 0, 0, 0});
    ExpectVec4(first.values[2], {1, 2, 3, 4});
    EXPECT_EQ(clip->tracks[1].component, 2);
    EXPECT_EQ(clip->tracks[2].component, 255);
    EXPECT_EQ(clip->tracks[2].componentType, 0u);
    // Out of the i32 range: held to its ends first, so the low byte is that of INT32_MAX and INT32_MIN.
    EXPECT_EQ(clip->tracks[3].component, 255);
    EXPECT_EQ(clip->tracks[4].component, 0);
    EXPECT_TRUE(clip->tracks[5].assets.empty());
    EXPECT_EQ(clip->tracks[6].kind, AnimationTrackKind::Audio);
}

TEST(AnimationClipSource, MissingFilesFailAndEmptyOnesAreAQuietNoOp)
{
    Testing::ScopedLogCapture capture;
    ClipPtr clip = NewClip();
    clip->length = 3.0f;
    const std::string missing = Scratch("missing.anim");
    capture.Take();
    EXPECT_FALSE(clip->Import(missing));
    EXPECT_FALSE(clip->Import(std::filesystem::path(missing).parent_path().string())); // a folder can't be read
    auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Level, LogLevel::Error);
    EXPECT_EQ(records[0].Message, "AnimationClip '" + missing + "' can't be read");

    EXPECT_TRUE(clip->Import(WriteScratch("empty.anim", "")));
    EXPECT_EQ(clip->revision, 1);
    EXPECT_EQ(clip->length, 3.0f);
    EXPECT_TRUE(capture.Take().empty());
}

TEST(AnimationClipSource, ExportWritesEveryKeyAndReadsBack)
{
    ClipPtr clip = NewClip();
    ASSERT_TRUE(clip->Import(WriteScratch("minimal.anim", "{}")));
    const std::string out = Scratch("exported.anim");
    ASSERT_TRUE(clip->Export(out));
    const std::string text = FileSystem::ReadText(out);
    Arena arena(text.size() + 64, MemoryTag::Core);
    JSON::Value root;
    ASSERT_TRUE(JSON::Parse(root, text, arena));
    const char* keys[] = {"length", "frameRate", "loop", "additiveReferenceTime", "bakeRootMotionIntoPose", "skeleton", "tracks"};
    ASSERT_EQ(root.Size(), std::size(keys));
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(root.MemberKey(i), keys[i]);
    EXPECT_EQ(root.Get("skeleton").AsString(), "0000000000000000-0000000000000000");
    EXPECT_EQ(root.Get("loop").AsString(), "None");

    // A full clip survives the round trip; out-of-range enums are written as their first name.
    ClipPtr full = NewClip();
    full->loop = AnimationLoopMode::Loop;
    AnimationTrack audio = MakeTrack(AnimationTrackKind::Audio, AnimationInterpolation::Step, {0.5f}, {{1, 2, 3, 4}});
    audio.assets.push_back(Guid{5, 6});
    audio.componentType = 0x1234;
    audio.name = "Creak";
    full->tracks.push_back(audio);
    full->tracks.push_back(MakeTrack(static_cast<AnimationTrackKind>(9), AnimationInterpolation::Linear, {}, {}));
    ASSERT_TRUE(full->Export(out));
    ClipPtr back = NewClip();
    ASSERT_TRUE(back->Import(out));
    ASSERT_EQ(back->tracks.size(), 2u);
    EXPECT_EQ(back->loop, AnimationLoopMode::Loop);
    EXPECT_EQ(back->tracks[0].assets[0], (Guid{5, 6}));
    EXPECT_EQ(back->tracks[0].componentType, 0x1234u);
    EXPECT_EQ(back->tracks[0].name, "Creak");
    ExpectVec4(back->tracks[0].values[0], {1, 2, 3, 4});
    EXPECT_EQ(back->tracks[1].kind, AnimationTrackKind::BonePosition);
}

struct CookedClip
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> bulk;
    CookedStringTable strings;
    std::vector<Guid> references;
    CookedFlatStrings flat;

    void Cook(AnimationClip& clip)
    {
        CookedWriter recordWriter(record, strings, &references);
        CookedWriter bulkWriter(bulk, strings);
        ASSERT_TRUE(clip.Cook(recordWriter, bulkWriter));
        flat.Assign(strings);
    }
    bool Load(AnimationClip& clip, const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& bulkBytes) const
    {
        CookedReader reader(bytes.data(), bytes.size());
        flat.Attach(reader);
        CookedReader bulkReader(bulkBytes.data(), bulkBytes.size());
        return clip.LoadCooked(reader, bulkReader);
    }
};

ClipPtr SampleClip()
{
    ClipPtr clip = NewClip();
    clip->skeleton = Guid{7, 8};
    clip->length = 2.0f;
    clip->loop = AnimationLoopMode::Loop;
    AnimationTrack cubic = MakeTrack(AnimationTrackKind::BoneRotation, AnimationInterpolation::CubicSpline, {0, 1},
                                     std::vector<Vec4>(6, Vec4{0, 0, 0, 1}));
    cubic.name = "Head";
    cubic.objectPath = "Body";
    clip->tracks.push_back(cubic);
    AnimationTrack audio = MakeTrack(AnimationTrackKind::Audio, AnimationInterpolation::Step, {0, 1}, {{1}, {2}});
    audio.assets.push_back(Guid{3, 4}); // shorter than its keys: the second cooks as zero
    clip->tracks.push_back(audio);
    return clip;
}

TEST(AnimationClipCooked, RoundTripsAndBadRecordsLeaveTheClipAsItWas)
{
    ClipPtr source = SampleClip();
    CookedClip cooked;
    cooked.Cook(*source);
    EXPECT_EQ(cooked.references, (std::vector<Guid>{{7, 8}, {3, 4}}));
    // fixed fields, then 23 bytes a track and 16 a key for the audio track
    EXPECT_EQ(cooked.record.size(), 34u + 23u + 23u + 2u * 16u);
    EXPECT_EQ(cooked.bulk.size(), (2u * 4u + 6u * 16u) + (2u * 4u + 2u * 16u));

    ClipPtr loaded = NewClip();
    ASSERT_TRUE(cooked.Load(*loaded, cooked.record, cooked.bulk));
    EXPECT_EQ(loaded->revision, 2);
    EXPECT_EQ(loaded->skeleton, (Guid{7, 8}));
    EXPECT_EQ(loaded->loop, AnimationLoopMode::Loop);
    ASSERT_EQ(loaded->tracks.size(), 2u);
    EXPECT_EQ(loaded->tracks[0].name, "Head");
    EXPECT_EQ(loaded->tracks[0].objectPath, "Body");
    EXPECT_EQ(loaded->tracks[0].values.size(), 6u);
    EXPECT_EQ(loaded->tracks[1].assets, (std::pmr::vector<Guid>{{3, 4}, {0, 0}}));
    // What loads cooks again to the same bytes.
    CookedClip again;
    again.Cook(*loaded);
    EXPECT_EQ(again.record, cooked.record);
    EXPECT_EQ(again.bulk, cooked.bulk);
    EXPECT_EQ(again.strings.Strings, cooked.strings.Strings);

    auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> record = cooked.record;
        std::memcpy(record.data() + offset, bytes.data(), bytes.size());
        return record;
    };
    const uint32_t hugeKeys = 0xffffffffu;
    std::vector<uint8_t> hugeKeyBytes(4);
    std::memcpy(hugeKeyBytes.data(), &hugeKeys, 4);
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Record;
        std::vector<uint8_t> Bulk;
    };
    const size_t firstTrack = 34;
    const Case cases[] = {
        {"loop 3", patched(24, {3}), cooked.bulk},
        {"kind 8", patched(firstTrack, {8}), cooked.bulk},
        {"interpolation 3", patched(firstTrack + 1, {3}), cooked.bulk},
        {"string outside the table", patched(firstTrack + 3, {200, 0, 0, 0}), cooked.bulk},
        {"short record", std::vector<uint8_t>(cooked.record.begin(), cooked.record.end() - 1), cooked.bulk},
        {"short bulk", cooked.record, std::vector<uint8_t>(cooked.bulk.begin(), cooked.bulk.end() - 1)},
        {"more tracks than bytes", patched(30, {0, 0, 0, 1}), cooked.bulk},
        // A key count no bulk can hold is refused before anything is sized by it.
        {"key count past the bulk", patched(firstTrack + 19, hugeKeyBytes), cooked.bulk},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ClipPtr clip = SampleClip();
        clip->length = 5.0f;
        EXPECT_FALSE(cooked.Load(*clip, c.Record, c.Bulk));
        EXPECT_EQ(clip->revision, 1);
        EXPECT_EQ(clip->length, 5.0f);
        EXPECT_EQ(clip->tracks.size(), 2u);
    }
}

// A package holding plain text assets that stand in for audio and skeleton assets.
class AnimationClipReferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        AssetDatabase::Initialize();
        PackageWriter writer;
        for (const Guid& id : {Cue, Other})
        {
            TextAsset text;
            text.content = "cue";
            const MemoryBlock blob = BinarySerializer::Serialize(&text, TextAsset::StaticType());
            PackageWriterAsset entry;
            entry.Id = id;
            entry.TypeHash = TextAsset::StaticType()->Hash;
            entry.Name = "Audio/" + id.ToString();
            entry.Descriptor.assign(blob.Data(), blob.Data() + blob.Size());
            writer.AddAsset(entry);
        }
        const std::string path = Scratch("cues.qfpak");
        std::string error;
        ASSERT_TRUE(writer.WriteFile(path, error)) << error;
        ASSERT_TRUE(AssetDatabase::MountPackage(path, error)) << error;
    }
    void TearDown() override { AssetDatabase::Terminate(); }

    static ClipPtr ClipWithCues(std::vector<Guid> assets)
    {
        ClipPtr clip = NewClip();
        clip->virtualPath = "project://Assets/Cues.anim";
        AnimationTrack track;
        track.kind = AnimationTrackKind::Audio;
        track.interpolation = AnimationInterpolation::Step;
        for (size_t i = 0; i < assets.size(); ++i)
        {
            track.times.push_back(float(i));
            track.values.push_back(Vec4{});
            track.assets.push_back(assets[i]);
        }
        clip->tracks.push_back(track);
        return clip;
    }

    const Guid Cue{0xc0e, 1};
    const Guid Other{0xc0e, 2};
    const Guid Missing{0xdead, 1};
};

TEST_F(AnimationClipReferences, CueAssetsAreHeldOnceAndAcrossAReload)
{
    Testing::ScopedLogCapture capture;
    ClipPtr clip = ClipWithCues({Cue, Cue, Guid{}, Cue, Missing, Missing, Missing});
    clip->loadState = 2;
    clip->OnLoad();
    ASSERT_EQ(clip->cueAssets.size(), 1u);
    Asset* cue = AssetDatabase::FindLoaded(Cue);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->referenceCount.load(), 1);
    size_t warnings = 0;
    for (const auto& record : capture.Take())
        if (record.Level == LogLevel::Warn && record.Function == "HoldCueAssets" &&
            record.Message == "AnimationClip 'project://Assets/Cues.anim': audio key uses " + Missing.ToString() +
                                  " (can't be loaded, key ignored)")
            ++warnings;
    EXPECT_EQ(warnings, 3u);

    // A reload through the cooked form that keeps the cue: the asset never drops to zero references and
    // stays the one loaded instance; the one that left the keys is released.
    ClipPtr next = ClipWithCues({Cue, Other});
    CookedClip cooked;
    cooked.Cook(*next);
    ASSERT_TRUE(cooked.Load(*clip, cooked.record, cooked.bulk));
    EXPECT_EQ(clip->cueAssets.size(), 2u);
    EXPECT_EQ(AssetDatabase::FindLoaded(Cue), cue);
    EXPECT_EQ(cue->referenceCount.load(), 1);

    clip->OnUnload();
    EXPECT_TRUE(clip->cueAssets.empty());
    EXPECT_EQ(cue->referenceCount.load(), 0);
}

TEST_F(AnimationClipReferences, SkeletonIsHeldWhenItResolvesAndWarnsWhenNot)
{
    Testing::ScopedLogCapture capture;
    ClipPtr silent = NewClip();
    silent->OnLoad();
    EXPECT_EQ(silent->skeletonHandle, 0u);

    ClipPtr held = NewClip();
    held->skeleton = Other;
    held->OnLoad();
    EXPECT_NE(held->skeletonHandle, 0u);
    held->OnUnload();
    EXPECT_EQ(held->skeletonHandle, 0u);
    EXPECT_TRUE(capture.Take().empty());

    ClipPtr missing = NewClip();
    missing->virtualPath = "project://Assets/Walk.anim";
    missing->skeleton = Missing;
    missing->OnLoad();
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Message, "AnimationClip 'project://Assets/Walk.anim': skeleton " + Missing.ToString() +
                                      " is unresolvable (bone tracks still bind by name)");
}

TEST(AnimationClipImporterTest, SlotsAndDraft)
{
    TypeRegistry::Start();
    AnimationClipImporter& importer = AnimationClipImporter::Instance();
    EXPECT_EQ(importer.GetAssetTypeHash(), HashName("AnimationClip"));
    EXPECT_TRUE(importer.IsUserCreatable());
    EXPECT_EQ(importer.GetMenuPath(), "Animation/Animation Clip");
    EXPECT_EQ(importer.GetDefaultFileName(), "New Animation Clip.anim");
    ClipPtr draft(static_cast<AnimationClip*>(importer.CreateDraft()));
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->frameRate, 60.0f);
    EXPECT_EQ(importer.ImportPath(WriteScratch("bad.anim", "[]")), nullptr);
    ClipPtr imported(static_cast<AnimationClip*>(importer.ImportPath(WriteScratch("good.anim", R"({"length": 1})"))));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->length, 1.0f);
}
} // namespace
} // namespace Quillfern
