// AnimationClip: reflect block, sampling, load/unload references, and the cooked record.
//
// Cooked record (little-endian, f32 as IEEE bits). Main section:
//   Guid skeleton (16), f32 length, f32 frameRate, u8 loop, f32 additiveReferenceTime,
//   u8 bakeRootMotionIntoPose, u32 track count T, then T track records:
//   u8 kind, u8 interpolation, u8 component, u32 objectPath string, u64 componentType, u32 name string,
//   u32 key count K, and for Audio tracks K x Guid.
// Bulk section, track by track: K f32 times, then K Vec4 values (3K for CubicSpline).
#include <Quillfern/Animation/AnimationClip.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quillfern
{
QF_REFLECT(AnimationClip)
{
    type.Creatable();
    QF_FIELD(length, Attr::ReadOnly());
    QF_FIELD(frameRate, Attr::ReadOnly());
    QF_FIELD(loop);
    QF_FIELD(additiveReferenceTime);
    QF_FIELD(bakeRootMotionIntoPose);
}

#define QF_CLIP_LOG(level, function, ...)                                                                          \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/AnimationClip", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr const char* ClipTrackKindNames[] = {"BonePosition", "BoneRotation", "BoneScale", "Property",
                                              "Event",        "Method",       "BlendShape", "Audio"};
constexpr const char* ClipInterpolationNames[] = {"Step", "Linear", "CubicSpline"};
constexpr const char* ClipLoopModeNames[] = {"None", "Loop", "PingPong"};

// Fixed fields of the main section: skeleton, length, frameRate, loop, additiveReferenceTime,
// bakeRootMotionIntoPose and the track count.
constexpr uint64_t ClipFixedRecordSize = 16 + 4 + 4 + 1 + 4 + 1 + 4;
constexpr uint64_t ClipTrackRecordSize = 1 + 1 + 1 + 4 + 8 + 4 + 4;
constexpr uint64_t ClipGuidSize = 16;
constexpr uint64_t ClipValueSize = 16;

Asset* ResolveClipAsset(uint64_t handle)
{
    return static_cast<Asset*>(ObjectRegistry::Resolve(handle));
}
} // namespace

const char* AnimationTrackKindName(AnimationTrackKind kind)
{
    const auto index = static_cast<size_t>(kind);
    return index < std::size(ClipTrackKindNames) ? ClipTrackKindNames[index] : nullptr;
}

const char* AnimationInterpolationName(AnimationInterpolation interpolation)
{
    const auto index = static_cast<size_t>(interpolation);
    return index < std::size(ClipInterpolationNames) ? ClipInterpolationNames[index] : nullptr;
}

const char* AnimationLoopModeName(AnimationLoopMode mode)
{
    const auto index = static_cast<size_t>(mode);
    return index < std::size(ClipLoopModeNames) ? ClipLoopModeNames[index] : nullptr;
}

Vec4 AnimationTrack::Sample(float t) const
{
    uint32_t keyHint = 0;
    return Sample(t, keyHint);
}

uint64_t AnimationClip::GetTypeHash() const
{
    return StaticType()->Hash;
}

void AnimationClip::Replace(Content&& content)
{
    tracks = std::move(content.tracks);
    length = content.length;
    frameRate = content.frameRate;
    loop = content.loop;
    additiveReferenceTime = content.additiveReferenceTime;
    bakeRootMotionIntoPose = content.bakeRootMotionIntoPose;
    skeleton = content.skeleton;
    ++revision;
    if (loadState == 2)
        HoldCueAssets();
}

void AnimationClip::HoldCueAssets()
{
    std::pmr::vector<uint64_t> held{Memory::GetResource(MemoryTag::Asset)};
    for (const AnimationTrack& track : tracks)
    {
        for (const Guid& guid : track.assets)
        {
            if (guid.IsZero())
                continue;
            const bool already = std::any_of(held.begin(), held.end(), [&](uint64_t handle) {
                const Asset* asset = ResolveClipAsset(handle);
                return asset != nullptr && asset->assetId == guid;
            });
            if (already)
                continue;
            Asset* asset = AssetDatabase::LoadProduct(guid);
            if (asset == nullptr)
            {
                QF_CLIP_LOG(LogLevel::Warn, "HoldCueAssets", "AnimationClip '{}': audio key uses {} (can't be loaded, key ignored)",
                            virtualPath, guid.ToString());
                continue;
            }
            held.push_back(asset->GetHandle());
        }
    }
    // The new references are taken before the old ones go: an asset used before and after a reload
    // never drops to zero in between.
    std::swap(held, cueAssets);
    for (uint64_t handle : held)
        if (Asset* asset = ResolveClipAsset(handle))
            AssetDatabase::ReleaseRef(asset);
}

void AnimationClip::OnLoad()
{
    HoldCueAssets();
    if (skeleton.IsZero())
        return;
    Asset* asset = AssetDatabase::LoadProduct(skeleton);
    if (asset == nullptr)
    {
        QF_CLIP_LOG(LogLevel::Warn, "OnLoad", "AnimationClip '{}': skeleton {} is unresolvable (bone tracks still bind by name)",
                    virtualPath, skeleton.ToString());
        return;
    }
    skeletonHandle = asset->GetHandle();
}

void AnimationClip::OnUnload()
{
    if (Asset* asset = ResolveClipAsset(skeletonHandle))
        AssetDatabase::ReleaseRef(asset);
    skeletonHandle = 0;
    for (uint64_t handle : cueAssets)
        if (Asset* asset = ResolveClipAsset(handle))
            AssetDatabase::ReleaseRef(asset);
    cueAssets.clear();
}

bool AnimationClip::Cook(CookedWriter& record, CookedWriter& payload)
{
    auto depend = [&record](const Guid& guid) {
        if (!guid.IsZero() && record.ReferencedAssets != nullptr)
            record.ReferencedAssets->push_back(guid);
    };
    record.Write(skeleton.A);
    record.Write(skeleton.B);
    depend(skeleton);
    record.Write(length);
    record.Write(frameRate);
    record.Write(static_cast<uint8_t>(loop));
    record.Write(additiveReferenceTime);
    record.Write<uint8_t>(bakeRootMotionIntoPose ? 1 : 0);
    record.Write(static_cast<uint32_t>(tracks.size()));
    for (const AnimationTrack& track : tracks)
    {
        const uint32_t keys = static_cast<uint32_t>(track.times.size());
        record.Write(static_cast<uint8_t>(track.kind));
        record.Write(static_cast<uint8_t>(track.interpolation));
        record.Write(track.component);
        record.WriteString(track.objectPath);
        record.Write(track.componentType);
        record.WriteString(track.name);
        record.Write(keys);
        if (track.kind == AnimationTrackKind::Audio)
        {
            for (uint32_t key = 0; key < keys; ++key)
            {
                const Guid guid = key < track.assets.size() ? track.assets[key] : Guid{};
                record.Write(guid.A);
                record.Write(guid.B);
                depend(guid);
            }
        }
        payload.WriteBytes(track.times.data(), track.times.size() * sizeof(float));
        // Exactly the values the key count promises, so a hand-built track whose value list is off
        // can't shift the bulk of every track after it; missing values cook as zero.
        const size_t wanted = size_t(keys) * track.ValuesPerKey();
        const size_t stored = std::min(wanted, track.values.size());
        payload.WriteBytes(track.values.data(), stored * sizeof(Vec4));
        const Vec4 zero{};
        for (size_t i = stored; i < wanted; ++i)
            payload.Write(zero);
    }
    return true;
}

bool AnimationClip::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (record.Failed || record.Remaining() < ClipFixedRecordSize)
        return false;
    Content content;
    uint8_t loopByte = 0;
    uint8_t bake = 1;
    uint32_t trackCount = 0;
    record.Read(content.skeleton.A);
    record.Read(content.skeleton.B);
    record.Read(content.length);
    record.Read(content.frameRate);
    record.Read(loopByte);
    record.Read(content.additiveReferenceTime);
    record.Read(bake);
    record.Read(trackCount);
    if (record.Failed || record.Remaining() < uint64_t(trackCount) * ClipTrackRecordSize)
        return false;
    content.bakeRootMotionIntoPose = bake != 0;

    content.tracks.reserve(trackCount);
    for (uint32_t index = 0; index < trackCount; ++index)
    {
        AnimationTrack& track = content.tracks.emplace_back();
        uint8_t kind = 0;
        uint8_t interpolation = 0;
        uint32_t keys = 0;
        record.Read(kind);
        record.Read(interpolation);
        record.Read(track.component);
        track.objectPath = record.ReadString();
        record.Read(track.componentType);
        track.name = record.ReadString();
        record.Read(keys);
        if (record.Failed || kind > uint8_t(AnimationTrackKind::Audio) || interpolation > uint8_t(AnimationInterpolation::CubicSpline))
            return false;
        track.kind = static_cast<AnimationTrackKind>(kind);
        track.interpolation = static_cast<AnimationInterpolation>(interpolation);
        if (track.kind == AnimationTrackKind::Audio)
        {
            if (record.Remaining() < uint64_t(keys) * ClipGuidSize)
                return false;
            track.assets.resize(keys);
            for (Guid& guid : track.assets)
            {
                record.Read(guid.A);
                record.Read(guid.B);
            }
        }
        // The key count comes from the file: the bulk must hold every time and value before anything
        // is sized by it (computed in 64 bits, so a huge count can't wrap past the check).
        const uint64_t valueCount = uint64_t(keys) * track.ValuesPerKey();
        if (payload.Failed || payload.Remaining() < uint64_t(keys) * sizeof(float) + valueCount * ClipValueSize)
            return false;
        track.times.resize(keys);
        track.values.resize(valueCount);
        payload.ReadBytes(track.times.data(), uint64_t(keys) * sizeof(float));
        payload.ReadBytes(track.values.data(), valueCount * ClipValueSize);
    }
    if (record.Failed || payload.Failed || loopByte > uint8_t(AnimationLoopMode::PingPong))
        return false;
    content.loop = static_cast<AnimationLoopMode>(loopByte);
    Replace(std::move(content));
    return true;
}

AnimationClipImporter& AnimationClipImporter::Instance()
{
    static AnimationClipImporter importer;
    return importer;
}

uint64_t AnimationClipImporter::GetAssetTypeHash() const
{
    return AnimationClip::StaticType()->Hash;
}

Asset* AnimationClipImporter::ImportPath(std::string_view absolutePath)
{
    auto* clip = static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset));
    if (clip != nullptr && clip->Import(absolutePath))
        return clip;
    TypeRegistry::DestroyInstance(clip);
    return nullptr;
}

Asset* AnimationClipImporter::CreateDraft()
{
    auto* clip = static_cast<AnimationClip*>(TypeRegistry::CreateInstance(AnimationClip::StaticType(), MemoryTag::Asset));
    if (clip != nullptr)
    {
        clip->frameRate = 60.0f;
        clip->length = 0.0f;
    }
    return clip;
}
} // namespace Quillfern
