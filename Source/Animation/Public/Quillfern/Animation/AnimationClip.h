#pragma once
// AnimationClip: keyframed motion as an ordered list of tracks. Each track drives one thing under the
// animated object (a bone's position, rotation or scale, a reflected field, a blend-shape weight) or
// fires something at its key times (an event, a reflected method, an audio cue). A clip comes from its
// ".anim" source (Import/Export) or its cooked record (Cook/LoadCooked); both readers build the new
// content aside and swap it in only when everything was read, so a refused read leaves the clip as it
// was. Every replacement increases revision, which layers compare to find stale bindings.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class AnimationLoopMode : uint8_t
{
    None = 0,
    Loop = 1,
    PingPong = 2,
};
QF_REFLECT_ENUM(AnimationLoopMode, None, Loop, PingPong)

// Values above Audio are refused wherever a clip is read.
enum class AnimationTrackKind : uint8_t
{
    BonePosition = 0,
    BoneRotation = 1,
    BoneScale = 2,
    Property = 3,
    Event = 4,
    Method = 5,
    BlendShape = 6,
    Audio = 7,
};

// Values above CubicSpline are refused wherever a clip is read.
enum class AnimationInterpolation : uint8_t
{
    Step = 0,
    Linear = 1,
    CubicSpline = 2,
};

// The source-form names ("BonePosition", "Linear", "Loop", ...); null past the last value.
const char* AnimationTrackKindName(AnimationTrackKind kind);
const char* AnimationInterpolationName(AnimationInterpolation interpolation);
const char* AnimationLoopModeName(AnimationLoopMode mode);

struct AnimationTrack
{
    AnimationTrackKind kind = AnimationTrackKind::BonePosition;
    AnimationInterpolation interpolation = AnimationInterpolation::Linear;
    uint8_t component = 255;   // Property: the one component (0..3) written; 255 the whole value
    std::pmr::string objectPath{Memory::GetResource(MemoryTag::Asset)}; // child names joined by '/'
    uint64_t componentType = 0; // Property/Method: type hash of the component; 0 the SceneObject itself
    std::pmr::string name{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<float> times{Memory::GetResource(MemoryTag::Asset)}; // seconds, ascending
    // One Vec4 a key, or three (in-tangent, value, out-tangent) for CubicSpline. Cubic tangents are in
    // value units per second.
    std::pmr::vector<Vec4> values{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Guid> assets{Memory::GetResource(MemoryTag::Asset)}; // Audio: one asset a key

    uint32_t ValuesPerKey() const { return interpolation == AnimationInterpolation::CubicSpline ? 3u : 1u; }
    // The smaller of the time count and the value count over the values per key.
    size_t KeyCount() const;
    // The track's value at time t: the end keys hold outside the keyed range, no keys sample as zero.
    Vec4 Sample(float t) const;
    // The same value; keyHint names the segment to try first (any value is checked) and is set to the
    // segment used, so a track sampled at advancing times skips the key search.
    Vec4 Sample(float t, uint32_t& keyHint) const;
};

// Reflected "AnimationClip": base Asset, creatable; fields length, frameRate, loop,
// additiveReferenceTime, bakeRootMotionIntoPose.
class AnimationClip : public Asset
{
    QF_REFLECTED(AnimationClip, Asset)
public:
    AnimationClip() = default;
    ~AnimationClip() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override;
    void OnUnload() override;

    // Rebuilds cueAssets from the audio keys; new references are taken before the old ones are given back.
    void HoldCueAssets();

    std::pmr::vector<AnimationTrack> tracks{Memory::GetResource(MemoryTag::Asset)};
    float length = 0.0f;
    float frameRate = 0.0f;
    AnimationLoopMode loop = AnimationLoopMode::None;
    float additiveReferenceTime = 0.0f;
    bool bakeRootMotionIntoPose = true;
    Guid skeleton;               // the SkeletonAsset the clip was authored on; zero: none
    uint64_t skeletonHandle = 0; // while the clip holds a reference on that skeleton
    int32_t revision = 1;
    std::pmr::vector<uint64_t> cueAssets{Memory::GetResource(MemoryTag::Asset)}; // one reference each

    // The content a reader built aside, swapped in at once.
    struct Content
    {
        std::pmr::vector<AnimationTrack> tracks{Memory::GetResource(MemoryTag::Asset)};
        float length = 0.0f;
        float frameRate = 0.0f;
        AnimationLoopMode loop = AnimationLoopMode::None;
        float additiveReferenceTime = 0.0f;
        bool bakeRootMotionIntoPose = true;
        Guid skeleton;
    };
    void Replace(Content&& content);
};

// The ".anim" importer, registered by the Animation module.
class AnimationClipImporter final : public IAssetImporter
{
public:
    static AnimationClipImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Animation/Animation Clip"; }
    std::string_view GetDefaultFileName() const override { return "New Animation Clip.anim"; }
    // An empty clip at 60 frames per second.
    Asset* CreateDraft() override;
};

// Reads a ".anim" document held in memory into content; false after one ERROR naming path. Import and
// the fuzz target share it.
bool ReadAnimationClipText(std::string_view text, std::string_view path, AnimationClip::Content& content);
// The ".anim" text of a clip.
std::string WriteAnimationClipText(const AnimationClip& clip);
} // namespace Quillfern
