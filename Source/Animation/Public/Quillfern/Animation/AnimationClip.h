#pragma once
// AnimationClip: keyframed motion as an ordered list of tracks. Each track drives one thing under the
// animated object (a bone's position, rotation or scale, a reflected field, a blend-shape weight) or
// fires something at its key times (an event, a reflected method, an audio cue). A clip comes from its
// ".anim" source (Import/Export) or its cooked record (Cook/LoadCooked); both readers build the new
// content aside and swap it in only when everything was read, so a refused read leaves the clip as it
// was. Every replacement increases revision, which layers compare to find stale bindings.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FastSlerp.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <algorithm>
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

inline size_t AnimationTrack::KeyCount() const
{
    const size_t keyed = interpolation == AnimationInterpolation::CubicSpline ? values.size() / 3 : values.size();
    return times.size() < keyed ? times.size() : keyed;
}

// In line: the animator samples every bound track of every motion each step.
[[gnu::always_inline]] inline Vec4 AnimationTrack::Sample(float t, uint32_t& keyHint) const
{
    const size_t count = KeyCount();
    if (count == 0)
        return Vec4{0, 0, 0, 0};
    const size_t stride = ValuesPerKey();
    const size_t middle = stride == 3 ? 1 : 0;
    auto value = [&](size_t key) { return values[key * stride + middle]; };
    if (!(t > times[0]))
        return value(0);
    if (!(t < times[count - 1]))
        return value(count - 1);

    // The first key whose time is greater than t; 1 <= k < count because of the two checks above.
    // Every earlier key is at or before t when times[k - 1] <= t < times[k], so k is that first key.
    size_t k = keyHint;
    if (!(k >= 1 && k < count && times[k - 1] <= t && t < times[k]))
    {
        if (k >= 1 && k + 1 < count && times[k] <= t && t < times[k + 1])
            ++k;
        else
            k = static_cast<size_t>(std::upper_bound(times.begin(), times.begin() + count, t) - times.begin());
    }
    keyHint = static_cast<uint32_t>(k);
    const float d = times[k] - times[k - 1];
    const float u = d > 0.0f ? (t - times[k - 1]) / d : 0.0f;
    const Vec4 a = value(k - 1);
    const Vec4 b = value(k);

    switch (interpolation)
    {
    case AnimationInterpolation::Step:
        return a;
    case AnimationInterpolation::Linear:
        if (kind == AnimationTrackKind::BoneRotation)
        {
            const Quat q = FastSlerp(Quat{a.x, a.y, a.z, a.w}, Quat{b.x, b.y, b.z, b.w}, u);
            return Vec4{q.x, q.y, q.z, q.w};
        }
        return a + (b - a) * u;
    case AnimationInterpolation::CubicSpline:
    {
        // Hermite basis; tangents are per second, so they scale with the segment's duration.
        const float u2 = u * u;
        const float u3 = u2 * u;
        const Vec4 outA = values[(k - 1) * 3 + 2];
        const Vec4 inB = values[k * 3];
        Vec4 r = a * (2 * u3 - 3 * u2 + 1) + outA * ((u3 - 2 * u2 + u) * d) + b * (-2 * u3 + 3 * u2) +
                 inB * ((u3 - u2) * d);
        if (kind == AnimationTrackKind::BoneRotation)
        {
            const float length = r.Length();
            r = length > 1e-5f ? r / length : Vec4{0, 0, 0, 1};
        }
        return r;
    }
    }
    return a;
}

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
