// The ".anim" source form of AnimationClip: one JSON object, read by Import and written by Export.
//
//   {"length": 2, "frameRate": 30, "loop": "Loop", "additiveReferenceTime": 0,
//    "bakeRootMotionIntoPose": true, "skeleton": "0000000000000000-0000000000000000",
//    "tracks": [{"kind": "BoneRotation", "interp": "Linear", "component": 255, "objectPath": "",
//                "componentType": "", "name": "Head", "times": [0, 1], "values": [[0, 0, 0, 1], ...],
//                "assets": [...] (Audio tracks only)}]}
#include <Quillfern/Animation/AnimationClip.h>

#include "AnimationNumbers.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Reflection.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

namespace Quillfern
{
#define QF_CLIP_SOURCE_LOG(level, function, ...)                                                                   \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/AnimationClipSource", __LINE__, function, __VA_ARGS__)

namespace
{
template <typename Enum, size_t N> bool ClipSourceEnumByName(const JSON::Value* value, const char* (&names)[N], Enum& out)
{
    if (value == nullptr || !value->IsString())
        return false;
    for (size_t i = 0; i < N; ++i)
    {
        if (value->AsString() == names[i])
        {
            out = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

const char* ClipSourceKindNames[] = {"BonePosition", "BoneRotation", "BoneScale", "Property",
                                     "Event",        "Method",       "BlendShape", "Audio"};
const char* ClipSourceInterpNames[] = {"Step", "Linear", "CubicSpline"};
const char* ClipSourceLoopNames[] = {"None", "Loop", "PingPong"};

float ClipSourceNumber(const JSON::Value& object, std::string_view key, float fallback)
{
    const JSON::Value& value = object.Get(key);
    return value.IsNumber() ? static_cast<float>(value.AsNumber()) : fallback;
}

// Truncated toward zero and held to the i32 range before the low 8 bits are kept: a large or
// non-finite number can't reach the integer conversion (undefined behaviour) and reads 255.
uint8_t ClipSourceComponent(const JSON::Value* value)
{
    int32_t whole = 0;
    if (value == nullptr || !value->IsNumber() || !std::isfinite(value->AsNumber()) ||
        !AnimationTruncateToInt32(value->AsNumber(), whole))
        return 255;
    return static_cast<uint8_t>(static_cast<uint32_t>(whole) & 0xffu);
}

// Empty, or exactly 16 lower-case hexadecimal digits (the shared parser also takes upper case).
bool ClipSourceTypeHash(std::string_view text, uint64_t& out)
{
    out = 0;
    if (text.empty())
        return true;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; }))
        return false;
    const std::optional<uint64_t> hash = Reflection::ParseHexHash(text);
    out = hash.value_or(0);
    return hash.has_value();
}

Guid ClipSourceGuid(const JSON::Value& value)
{
    return value.IsString() ? Guid::Parse(value.AsString()) : Guid{};
}
} // namespace

bool ReadAnimationClipText(std::string_view text, std::string_view path, AnimationClip::Content& content)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
    {
        QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}': not a JSON object", path);
        return false;
    }
    content.length = ClipSourceNumber(root, "length", 0.0f);
    content.frameRate = ClipSourceNumber(root, "frameRate", 0.0f);
    content.loop = AnimationLoopMode::None;
    if (const JSON::Value* loop = root.Find("loop"); loop != nullptr && !ClipSourceEnumByName(loop, ClipSourceLoopNames, content.loop))
    {
        QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}': unknown loop mode '{}'", path, loop->AsString());
        return false;
    }
    content.additiveReferenceTime = ClipSourceNumber(root, "additiveReferenceTime", 0.0f);
    content.bakeRootMotionIntoPose = root.Get("bakeRootMotionIntoPose").AsBool(true);
    content.skeleton = ClipSourceGuid(root.Get("skeleton"));

    const JSON::Value& tracks = root.Get("tracks");
    content.tracks.clear();
    if (tracks.IsArray())
        content.tracks.reserve(tracks.Size());
    for (size_t i = 0; tracks.IsArray() && i < tracks.Size(); ++i)
    {
        const JSON::Value& source = tracks.At(i);
        if (!source.IsObject())
            continue;
        AnimationTrack track;
        if (!ClipSourceEnumByName(source.Find("kind"), ClipSourceKindNames, track.kind) ||
            !ClipSourceEnumByName(source.Find("interp"), ClipSourceInterpNames, track.interpolation))
        {
            QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}': track {} has a kind or interpolation this build doesn't know",
                               path, i);
            return false;
        }
        track.component = ClipSourceComponent(source.Find("component"));
        track.objectPath = source.Get("objectPath").AsString();
        const JSON::Value& componentType = source.Get("componentType");
        if (componentType.IsString() && !ClipSourceTypeHash(componentType.AsString(), track.componentType))
        {
            QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}': track {} has a malformed componentType", path, i);
            return false;
        }
        track.name = source.Get("name").AsString();
        const JSON::Value& times = source.Get("times");
        if (times.IsArray())
        {
            track.times.reserve(times.Size());
            for (const JSON::Value& time : times.children)
                track.times.push_back(static_cast<float>(time.AsNumber(0.0)));
        }
        const JSON::Value& values = source.Get("values");
        if (values.IsArray())
        {
            track.values.reserve(values.Size());
            for (const JSON::Value& item : values.children)
            {
                Vec4 value{};
                float* components[4] = {&value.x, &value.y, &value.z, &value.w};
                for (size_t c = 0; item.IsArray() && c < 4 && c < item.Size(); ++c)
                    *components[c] = static_cast<float>(item.At(c).AsNumber(0.0));
                track.values.push_back(value);
            }
        }
        const size_t perKey = track.ValuesPerKey();
        if (track.values.size() != track.times.size() * perKey)
        {
            QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import",
                               "AnimationClip '{}': track {} has {} key(s) and {} value(s) ({} interpolation needs {} per key)",
                               path, i, track.times.size(), track.values.size(),
                               AnimationInterpolationName(track.interpolation), perKey);
            return false;
        }
        if (track.kind == AnimationTrackKind::Audio)
        {
            const JSON::Value& assets = source.Get("assets");
            if (assets.IsArray())
                for (const JSON::Value& asset : assets.children)
                    track.assets.push_back(ClipSourceGuid(asset));
            if (track.assets.size() != track.times.size())
            {
                QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}': audio track {} doesn't have one asset per key", path, i);
                return false;
            }
        }
        content.tracks.push_back(std::move(track));
    }
    return true;
}

bool AnimationClip::Import(std::string_view sourcePath)
{
    std::string text;
    // Only an existing empty file is the quiet "nothing to import"; a missing or unreadable one is an
    // error, so a mistyped path or a permissions problem doesn't pass as an empty clip.
    if (!FileSystem::TryReadText(sourcePath, text))
    {
        QF_CLIP_SOURCE_LOG(LogLevel::Error, "Import", "AnimationClip '{}' can't be read", sourcePath);
        return false;
    }
    if (text.empty())
        return true;
    Content content;
    if (!ReadAnimationClipText(text, sourcePath, content))
        return false;
    Replace(std::move(content));
    return true;
}

std::string WriteAnimationClipText(const AnimationClip& clip)
{
    // JSON values hold views: the texts made here live in this list until the document is written.
    std::deque<std::string> texts;
    auto keep = [&texts](std::string text) -> std::string_view { return texts.emplace_back(std::move(text)); };
    auto nameOr = [](const char* name, const char* fallback) { return name != nullptr ? name : fallback; };

    JSON::Value root(JSON::Kind::Object);
    root.Add("length", JSON::Value(clip.length));
    root.Add("frameRate", JSON::Value(clip.frameRate));
    root.Add("loop", JSON::Value(nameOr(AnimationLoopModeName(clip.loop), "None")));
    root.Add("additiveReferenceTime", JSON::Value(clip.additiveReferenceTime));
    root.Add("bakeRootMotionIntoPose", JSON::Value(clip.bakeRootMotionIntoPose));
    root.Add("skeleton", JSON::Value(keep(clip.skeleton.ToString())));
    JSON::Value tracks(JSON::Kind::Array);
    for (const AnimationTrack& track : clip.tracks)
    {
        JSON::Value object(JSON::Kind::Object);
        object.Add("kind", JSON::Value(nameOr(AnimationTrackKindName(track.kind), "BonePosition")));
        object.Add("interp", JSON::Value(nameOr(AnimationInterpolationName(track.interpolation), "Step")));
        object.Add("component", JSON::Value(static_cast<int32_t>(track.component)));
        object.Add("objectPath", JSON::Value(std::string_view(track.objectPath)));
        object.Add("componentType",
                   JSON::Value(track.componentType == 0 ? std::string_view() : keep(fmt::format("{:016x}", track.componentType))));
        object.Add("name", JSON::Value(std::string_view(track.name)));
        JSON::Value times(JSON::Kind::Array);
        for (float time : track.times)
            times.Append(JSON::Value(time));
        object.Add("times", std::move(times));
        JSON::Value values(JSON::Kind::Array);
        for (const Vec4& value : track.values)
        {
            JSON::Value item(JSON::Kind::Array);
            item.Append(JSON::Value(value.x));
            item.Append(JSON::Value(value.y));
            item.Append(JSON::Value(value.z));
            item.Append(JSON::Value(value.w));
            values.Append(std::move(item));
        }
        object.Add("values", std::move(values));
        if (track.kind == AnimationTrackKind::Audio)
        {
            JSON::Value assets(JSON::Kind::Array);
            for (const Guid& guid : track.assets)
                assets.Append(JSON::Value(keep(guid.ToString())));
            object.Add("assets", std::move(assets));
        }
        tracks.Append(std::move(object));
    }
    root.Add("tracks", std::move(tracks));
    return JSON::Serialize(root, true) + "\n";
}

bool AnimationClip::Export(std::string_view sourcePath)
{
    // Written beside and moved over the file: a write that fails part way (a full disk) leaves the clip
    // that was there whole.
    return FileSystem::ReplaceText(sourcePath, WriteAnimationClipText(*this));
}
} // namespace Quillfern
