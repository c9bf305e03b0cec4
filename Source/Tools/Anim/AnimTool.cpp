// qfanim: animation clips through the engine's own readers, writers and sampling.
//   qfanim check FILE             "ok: N track(s)", or the reader's error and exit 1; a .controller
//                                 prints "ok: P parameter(s), N node(s), M machine(s), S state(s), L layer(s)"
//   qfanim export IN OUT          .anim -> .anim, .controller -> .controller; a .gltf/.glb gives one
//                                 OUT/{clip}.anim per animation
//   qfanim cook IN OUT            the cooked record to OUT, its strings to OUT.strings, its bulk to OUT.bulk
//   qfanim load OUT               reads those three back: "ok: N track(s)" (or the controller's counts
//                                 when OUT's file name holds ".controller"), or exit 1
//   qfanim sample FILE TRACK T    track TRACK of FILE at T seconds as "x y z w"
//   qfanim map SRC.json TGT.json [--mirror]
//                                 the map builder's warnings, then one line per target bone:
//                                 "NAME <- A B BLEND SCALE" (source bone names or '-', 3 decimals)
//   qfanim retarget IN.anim SRC.json TGT.json OUT.anim
//                                 IN baked onto the target profile's skeleton
//   qfanim mirror IN.anim PROFILE.json OUT.anim
//                                 IN mirrored left to right on the profile's own skeleton
//   qfanim play PACKAGE SCENE [--frames N] [--dt S] [--print OBJECT] [--set NAME=VALUE@F | --set NAME@F]...
//                                 the engine modules and SCENE (virtual path or guid) from a cooked
//                                 package, N frames of fixed length S; per frame "frame N OBJECT pos X Y Z
//                                 rot X Y Z W", then "  bone NAME pos .. rot .. scale ..", "  state L NAME"
//                                 per controller layer of the object's state machine, "  event NAME t T",
//                                 "  cue PATH target OBJECT" and, for the object's spring bones,
//                                 "  spring NODE X Y Z" (each simulated point's world position) lines.
//                                 --set stores VALUE in the state
//                                 machine's parameter NAME (without a value: fires the trigger) before frame F
//   qfanim decompose M0 .. M15    a 4x4 matrix in column order split as "t X Y Z r X Y Z W s X Y Z
//                                 true|false" (false: sheared or degenerate)
// Profiles are retarget fixture JSON (see RetargetFixture.h).
// Numbers print with 6 decimals; a negative zero prints as 0.
#include "AnimPlay.h"

#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Animation/AnimatorController.h>
#include <Quillfern/Animation/GltfAnimation.h>
#include <Quillfern/Animation/Retarget.h>
#include <Quillfern/Animation/RetargetFixture.h>

#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <tiny_gltf.h>

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
// The engine's warnings and errors, printed as their bare text.
class MessageSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        if (event.Level < int32_t(LogLevel::Warn))
            return;
        std::lock_guard lock(Mutex);
        std::fprintf(ToStandardOutput ? stdout : stderr, "%s\n", event.Message.c_str());
    }
    bool ToStandardOutput = false;
    void Flush() override {}
    std::mutex Mutex;
};

MessageSink* g_messages = nullptr;

struct ClipDestroyer
{
    void operator()(AnimationClip* clip) const { TypeRegistry::DestroyInstance(clip); }
};
using OwnedClip = std::unique_ptr<AnimationClip, ClipDestroyer>;

OwnedClip NewClip()
{
    return OwnedClip(static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset)));
}

std::string FormatNumber(float value)
{
    std::string text = fmt::format("{:.6f}", value);
    if (text == "-0.000000")
        text = "0.000000";
    return text;
}

bool IsGltf(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".gltf" || extension == ".glb";
}

// A clip name from a document, as one file name: only letters, digits, '-', '_' and inner dots survive,
// so no name can climb out of the output folder.
std::string SafeFileName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    if (out.empty() || out.front() == '.')
        out.insert(out.begin(), '_');
    return out;
}

struct ControllerDestroyer
{
    void operator()(AnimatorController* controller) const { TypeRegistry::DestroyInstance(controller); }
};
using OwnedController = std::unique_ptr<AnimatorController, ControllerDestroyer>;

OwnedController NewController()
{
    return OwnedController(static_cast<AnimatorController*>(
        TypeRegistry::CreateInstance(AnimatorController::StaticType(), MemoryTag::Asset)));
}

bool IsController(const std::string& path)
{
    return std::filesystem::path(path).extension() == ".controller";
}

std::string ControllerCounts(const AnimatorController& controller)
{
    return fmt::format("{} parameter(s), {} node(s), {} machine(s), {} state(s), {} layer(s)", controller.parameters.size(),
                       controller.nodes.size(), controller.machines.size(), controller.states.size(), controller.layers.size());
}

int Check(const std::string& path)
{
    if (IsController(path))
    {
        OwnedController controller = NewController();
        if (!controller->Import(path))
            return 1;
        fmt::print("ok: {}\n", ControllerCounts(*controller));
        return 0;
    }
    OwnedClip clip = NewClip();
    if (!clip->Import(path))
        return 1;
    fmt::print("ok: {} track(s)\n", clip->tracks.size());
    return 0;
}

// OUT as ".anim" text: "wrote 'OUT' (N track(s))", or exit 1.
int WriteClip(AnimationClip& clip, const std::string& out)
{
    if (!clip.Export(out))
    {
        std::fprintf(stderr, "qfanim: couldn't write '%s'\n", out.c_str());
        return 1;
    }
    fmt::print("wrote '{}' ({} track(s))\n", out, clip.tracks.size());
    return 0;
}

int Export(const std::string& in, const std::string& out)
{
    if (IsController(in))
    {
        OwnedController controller = NewController();
        if (!controller->Import(in))
            return 1;
        if (!controller->Export(out))
        {
            std::fprintf(stderr, "qfanim: couldn't write '%s'\n", out.c_str());
            return 1;
        }
        fmt::print("wrote '{}' ({})\n", out, ControllerCounts(*controller));
        return 0;
    }
    if (!IsGltf(in))
    {
        OwnedClip clip = NewClip();
        if (!clip->Import(in))
            return 1;
        return WriteClip(*clip, out);
    }
    tinygltf::Model model;
    std::string error;
    if (!Gltf::LoadFile(in, model, error))
    {
        std::fprintf(stderr, "qfanim: '%s' isn't a readable glTF document: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    GltfAnimationProducts products;
    if (!GltfAnimation::Convert(model, in, products))
        return 1;
    std::error_code code;
    std::filesystem::create_directories(out, code);
    // Distinct clip names can still meet as file names ("a/b" and "a_b"): a later one gets "_{n}", so
    // no clip of this run overwrites another.
    std::set<std::string> written;
    for (const GltfAnimationClip& clip : products.clips)
    {
        const std::string base = SafeFileName(clip.name);
        std::string name = base;
        for (size_t n = 1; written.count(name) != 0; ++n)
            name = fmt::format("{}_{}", base, n);
        written.insert(name);
        const std::string path = (std::filesystem::path(out) / (name + ".anim")).string();
        if (!clip.clip->Export(path))
        {
            std::fprintf(stderr, "qfanim: couldn't write '%s'\n", path.c_str());
            return 1;
        }
        fmt::print("wrote '{}' ({} track(s))\n", path, clip.clip->tracks.size());
    }
    return 0;
}

// OUT.strings: u32 count, (count + 1) u32 offsets into the text, then the text.
int Cook(const std::string& in, const std::string& out)
{
    OwnedClip clip = NewClip();
    OwnedController controller = NewController();
    Asset* asset = IsController(in) ? static_cast<Asset*>(controller.get()) : clip.get();
    if (!asset->Import(in))
        return 1;
    std::vector<uint8_t> record;
    std::vector<uint8_t> bulk;
    CookedStringTable strings;
    CookedWriter recordWriter(record, strings);
    CookedWriter bulkWriter(bulk, strings);
    asset->Cook(recordWriter, bulkWriter);
    std::vector<uint8_t> table;
    CookedStringTable none;
    CookedWriter tableWriter(table, none);
    tableWriter.Write(static_cast<uint32_t>(strings.Strings.size()));
    uint32_t offset = 0;
    tableWriter.Write(offset);
    for (const std::string& text : strings.Strings)
        tableWriter.Write(offset += static_cast<uint32_t>(text.size()));
    for (const std::string& text : strings.Strings)
        tableWriter.WriteBytes(text.data(), text.size());
    if (!Tools::WriteWholeFile(out, record.data(), record.size()) ||
        !Tools::WriteWholeFile(out + ".strings", table.data(), table.size()) ||
        !Tools::WriteWholeFile(out + ".bulk", bulk.data(), bulk.size()))
    {
        std::fprintf(stderr, "qfanim: couldn't write '%s'\n", out.c_str());
        return 1;
    }
    fmt::print("cooked '{}': {} record byte(s), {} string(s), {} bulk byte(s)\n", out, record.size(),
               strings.Strings.size(), bulk.size());
    return 0;
}

int Load(const std::string& path)
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> table;
    std::vector<uint8_t> bulk;
    if (!Tools::ReadWholeFile(path, record) || !Tools::ReadWholeFile(path + ".strings", table) ||
        !Tools::ReadWholeFile(path + ".bulk", bulk))
    {
        std::fprintf(stderr, "qfanim: couldn't read '%s' with its .strings and .bulk\n", path.c_str());
        return 1;
    }
    // The table is checked here as the package reader checks its own: offsets ascending within the text.
    uint32_t count = 0;
    bool tableOk = table.size() >= 4;
    if (tableOk)
        std::memcpy(&count, table.data(), 4);
    const uint64_t offsetsSize = (uint64_t(count) + 1) * 4;
    tableOk = tableOk && table.size() - 4 >= offsetsSize;
    std::vector<uint32_t> offsets;
    if (tableOk)
    {
        offsets.resize(size_t(count) + 1);
        std::memcpy(offsets.data(), table.data() + 4, size_t(offsetsSize));
        const uint64_t textSize = table.size() - 4 - offsetsSize;
        for (size_t i = 0; i < offsets.size() && tableOk; ++i)
            tableOk = offsets[i] <= textSize && (i == 0 || offsets[i] >= offsets[i - 1]);
    }
    if (!tableOk)
    {
        std::fprintf(stderr, "'%s' couldn't load its cooked record\n", path.c_str());
        return 1;
    }
    const char* text = reinterpret_cast<const char*>(table.data() + 4 + offsetsSize);
    CookedReader reader(record.data(), record.size());
    reader.SetStringTable(offsets.data(), text, count, static_cast<uint32_t>(table.size() - 4 - offsetsSize));
    CookedReader bulkReader(bulk.data(), bulk.size());
    OwnedClip clip = NewClip();
    OwnedController controller = NewController();
    const bool isController = std::filesystem::path(path).filename().string().find(".controller") != std::string::npos;
    Asset* asset = isController ? static_cast<Asset*>(controller.get()) : clip.get();
    if (!asset->LoadCooked(reader, bulkReader))
    {
        std::fprintf(stderr, "'%s' couldn't load its cooked record\n", path.c_str());
        return 1;
    }
    if (isController)
        fmt::print("ok: {}\n", ControllerCounts(*controller));
    else
        fmt::print("ok: {} track(s)\n", clip->tracks.size());
    return 0;
}

int Sample(const std::string& path, const std::string& trackText, const std::string& timeText)
{
    size_t track = 0;
    const auto [trackEnd, trackError] = std::from_chars(trackText.data(), trackText.data() + trackText.size(), track);
    char* timeEnd = nullptr;
    const float time = std::strtof(timeText.c_str(), &timeEnd);
    if (trackError != std::errc() || trackEnd != trackText.data() + trackText.size() || timeText.empty() ||
        *timeEnd != '\0')
    {
        std::fprintf(stderr, "qfanim: TRACK must be an index and T a number of seconds\n");
        return 1;
    }
    OwnedClip clip = NewClip();
    if (!clip->Import(path))
        return 1;
    if (track >= clip->tracks.size())
    {
        std::fprintf(stderr, "qfanim: '%s' has %zu track(s); there is no track %zu\n", path.c_str(), clip->tracks.size(), track);
        return 1;
    }
    const Vec4 value = clip->tracks[track].Sample(time);
    fmt::print("{} {} {} {}\n", FormatNumber(value.x), FormatNumber(value.y), FormatNumber(value.z), FormatNumber(value.w));
    return 0;
}

bool LoadProfile(const std::string& path, RetargetFixture& out)
{
    std::string error;
    if (RetargetFixtures::Load(path, out, error))
        return true;
    std::fprintf(stderr, "qfanim: %s\n", error.c_str());
    return false;
}

std::string BoneName(const SkeletonAsset& skeleton, int16_t bone)
{
    if (bone < 0 || size_t(bone) >= skeleton.boneNames.size())
        return "-";
    return std::string(skeleton.boneNames[size_t(bone)]);
}

int Map(const std::string& sourcePath, const std::string& targetPath, bool mirror)
{
    RetargetFixture source;
    RetargetFixture target;
    if (!LoadProfile(sourcePath, source) || !LoadProfile(targetPath, target))
        return 1;
    RetargetMap map;
    const bool built = BuildRetargetMap(*source.profile, *target.profile, map, mirror);
    Log::Flush();
    std::fflush(stdout);
    const SkeletonAsset& targetSkeleton = *target.skeleton;
    for (size_t bone = 0; bone < targetSkeleton.GetBoneCount(); ++bone)
    {
        const RetargetBoneLink link = bone < map.links.size() ? map.links[bone] : RetargetBoneLink{};
        fmt::print("{} <- {} {} {:.3f} {:.3f}\n", BoneName(targetSkeleton, int16_t(bone)), BoneName(*source.skeleton, link.sourceA),
                   BoneName(*source.skeleton, link.sourceB), link.blend, link.translationScale);
    }
    return built ? 0 : 1;
}

int WriteBaked(AnimationClip* baked, const std::string& out)
{
    OwnedClip clip(baked);
    if (clip == nullptr)
    {
        std::fprintf(stderr, "qfanim: nothing to bake (the profiles don't map)\n");
        return 1;
    }
    return WriteClip(*clip, out);
}

int Retarget(const std::string& in, const std::string& sourcePath, const std::string& targetPath, const std::string& out)
{
    OwnedClip clip = NewClip();
    RetargetFixture source;
    RetargetFixture target;
    if (!clip->Import(in) || !LoadProfile(sourcePath, source) || !LoadProfile(targetPath, target))
        return 1;
    return WriteBaked(RetargetClip(*clip, *source.profile, *target.profile), out);
}

int Mirror(const std::string& in, const std::string& profilePath, const std::string& out)
{
    OwnedClip clip = NewClip();
    RetargetFixture profile;
    if (!clip->Import(in) || !LoadProfile(profilePath, profile))
        return 1;
    return WriteBaked(MirrorClip(*clip, *profile.profile), out);
}

int Decompose(char** values)
{
    Mat4 matrix;
    for (int i = 0; i < 16; ++i)
    {
        const std::string_view text(values[i]);
        float value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
        {
            std::fprintf(stderr, "qfanim: '%s' is not a number\n", values[i]);
            return 1;
        }
        matrix.m[i] = value;
    }
    Vec3 t, s;
    Quat r;
    const bool clean = Mat4::Decompose(matrix, t, r, s);
    fmt::print("t {} {} {} r {} {} {} {} s {} {} {} {}\n", FormatNumber(t.x), FormatNumber(t.y), FormatNumber(t.z),
               FormatNumber(r.x), FormatNumber(r.y), FormatNumber(r.z), FormatNumber(r.w), FormatNumber(s.x),
               FormatNumber(s.y), FormatNumber(s.z), clean ? "true" : "false");
    return 0;
}

int Run(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 3)
        return Check(argv[2]);
    if (command == "export" && argc == 4)
        return Export(argv[2], argv[3]);
    if (command == "cook" && argc == 4)
        return Cook(argv[2], argv[3]);
    if (command == "load" && argc == 3)
        return Load(argv[2]);
    if (command == "sample" && argc == 5)
        return Sample(argv[2], argv[3], argv[4]);
    if (command == "map" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--mirror") == 0)))
    {
        g_messages->ToStandardOutput = true;
        return Map(argv[2], argv[3], argc == 5);
    }
    if (command == "retarget" && argc == 6)
        return Retarget(argv[2], argv[3], argv[4], argv[5]);
    if (command == "mirror" && argc == 5)
        return Mirror(argv[2], argv[3], argv[4]);
    if (command == "decompose" && argc == 18)
        return Decompose(argv + 2);
    if (command == "play")
    {
        const int code = AnimPlay(argc, argv);
        if (code >= 0)
            return code;
    }
    std::fputs("usage: qfanim check FILE | export IN OUT | cook IN OUT | load OUT | sample FILE TRACK T |\n"
               "       map SRC.json TGT.json [--mirror] | retarget IN.anim SRC.json TGT.json OUT.anim |\n"
               "       mirror IN.anim PROFILE.json OUT.anim |\n"
               "       play PACKAGE SCENE [--frames N] [--dt S] [--print OBJECT] [--set NAME=VALUE@F | --set NAME@F]...\n"
               "       decompose M0 .. M15\n",
               stderr);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    Log::Initialize(LogConfig{false, false, "", false});
    auto messages = std::make_shared<MessageSink>();
    g_messages = messages.get();
    Log::AddSink(messages);
    TypeRegistry::Start();
    const int code = Run(argc, argv);
    Log::Terminate();
    return code;
}
