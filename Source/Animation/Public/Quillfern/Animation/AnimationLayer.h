#pragma once
// AnimationLayer: one layer of an Animator. A weight and optional per-bone mask, a speed and normalised
// time, the motions (clips with weights and speeds) it blends, and the bindings from each motion's tracks
// to concrete targets under the animated object: skeleton bones, blend-shape weights, reflected fields,
// argument-less reflected methods and the receivers of events and audio cues.
//
// Bindings are made by name and remember the clip handle and clip revision they were made for, so a
// replaced or reloaded clip shows up as stale bindings (BindingsStale) and is bound again. Reflected
// fields and blend shapes are bound only for the base layer's first motion. Main thread only; bindings
// hold handles, never pointers.

#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeInfo.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct BoneTrackBinding
{
    int16_t bone = -1;
    int32_t position = -1; // track indices into the clip's tracks; -1 none
    int32_t rotation = -1;
    int32_t scale = -1;
    // The key segment each track was last sampled in while playing (a hint; any value is safe).
    mutable uint32_t positionKey = 0;
    mutable uint32_t rotationKey = 0;
    mutable uint32_t scaleKey = 0;
};

// Event, Method and Audio tracks.
struct CueTrackBinding
{
    int32_t track = -1;
    uint64_t object = 0;    // 0 for Event tracks
    uint64_t component = 0; // 0 when the target is the object itself
};

struct PropertyBinding
{
    int32_t track = -1;
    uint64_t object = 0;
    uint64_t component = 0; // 0: the SceneObject itself
    FieldRef field;
};

struct BlendShapeBinding
{
    int32_t track = -1;
    uint64_t renderer = 0; // SkinnedMeshRenderer handle
    int32_t shape = -1;    // blend-shape index in the renderer's mesh
};

// What a play hands to SetMotions, one per motion.
struct LayerMotionDesc
{
    uint64_t clip = 0;
    float weight = 1.0f;
    float speed = 1.0f;
};

struct LayerMotion
{
    uint64_t clip = 0;
    float weight = 0.0f;
    float speed = 1.0f;
    std::pmr::vector<BoneTrackBinding> boneBindings{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<CueTrackBinding> cueBindings{Memory::GetResource(MemoryTag::Scene)};
    float normalizedWeight = 0.0f;
    uint64_t boundClip = 0;
    uint32_t boundRevision = 0;
    int32_t boundTrackCount = 0;
};

struct AnimationLayer
{
    float weight = 1.0f;
    float speed = 1.0f;
    uint8_t blend = 0; // 1 additive, anything else overrides
    std::pmr::vector<float> mask{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<LayerMotion> motions{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<PropertyBinding> propertyBindings{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<BlendShapeBinding> blendShapeBindings{Memory::GetResource(MemoryTag::Scene)};
    float normalizedTime = 0.0f;
    float previousNormalizedTime = 0.0f;
    uint8_t active = 0;
    int32_t playCount = 0;
    uint8_t playing = 0;
    uint8_t wrapWarned = 0;
    std::pmr::vector<LayerMotion> fadingMotions{Memory::GetResource(MemoryTag::Scene)};
    float fadingNormalizedTime = 0.0f;
    uint8_t fading = 0;

    // The union of the named subtrees gets value; false (mask unchanged) when the bone isn't in the rig.
    bool SetMaskSubtree(const SkeletonAsset* skeleton, std::string_view rootBone, float value);
    void ClearMask() { mask.clear(); }
    float BoneWeight(int32_t bone) const;

    void SetMotions(const LayerMotionDesc* descs, size_t count);
    LayerMotionDesc GetMotion(size_t index) const;
    bool SetMotionWeight(size_t index, float value);
    float NormalizedWeight(size_t index) const;
    void NormalizeWeights();
    int32_t DominantMotion() const;
    float MeanDuration() const;
    // The same weighted mean over any motion list (a layer's fading motions too).
    static float MeanDurationOf(const std::pmr::vector<LayerMotion>& list);
    float GetTime() const;
    void SetTime(float seconds);
    void SetNormalizedTime(float value);
    bool IsPlaying() const;
    uint64_t FirstClip() const;
    int32_t BoundTrackCount() const;
    const BoneTrackBinding* FindBoneBinding(size_t motion, int32_t bone) const;

    void ClearBindings();
    bool BindingsStale() const;
    void RebindAll(uint64_t animatedObject, const SkeletonAsset* skeleton, int32_t layerIndex);
    void RebindMotion(uint64_t animatedObject, const SkeletonAsset* skeleton, int32_t layerIndex, size_t motionIndex);
};

namespace AnimationBinding
{
// From an object along '/'-separated child names (empty segments skipped); the start for an empty path,
// 0 when a step fails.
uint64_t ResolveObjectPath(uint64_t start, std::string_view path);
// The first component of the object, in component order, that resolves and is of the type or derives
// from it; 0 when none.
uint64_t FindComponentOfType(uint64_t object, const TypeInfo* type);
// 1 for f32, 2 Vec2, 3 Vec3, 4 Vec4/Quat/Color, 0 otherwise.
uint32_t FieldComponentCount(const FieldInfo& field);
// Writes a sampled value into the field (all N floats for component 255, else only that one).
bool WritePropertyValue(void* target, const FieldInfo& field, const Vec4& sample, uint8_t component);
bool IsArgumentlessMethod(const TypeInfo* type, uint64_t methodHash);
// The clip a handle names, or null.
const AnimationClip* ResolveClip(uint64_t handle);
} // namespace AnimationBinding
} // namespace Quillfern
