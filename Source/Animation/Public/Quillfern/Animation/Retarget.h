#pragma once
// Retargeting: carrying motion between two skeletons, each described by a RetargetProfile.
//
// A profile names runs of its skeleton's bones by role (an arm, a spine), says which role is the mirror
// image of which and which chains end in a two-bone IK goal, and gives the reference stance in which
// proportions and directions are measured. BuildRetargetMap matches two profiles role by role; RetargetPose
// then turns a source local pose into a target local pose every frame without allocating, and
// RetargetClip/MirrorClip bake a whole clip onto another skeleton or mirror it onto its own.
//
// Profiles have no source form: they arrive only as cooked records. Cooked record, little-endian, strings
// as u32 string-table indices. Main section: Guid skeleton (16), u32 chain count C, C x {u32 role,
// u32 mirrorRole, u32 bone count B, B x i16 bone}, u32 goal count G, G x u32 role, u32 pose count P.
// Bulk section: P x 48-byte BonePose {position xyz, 4 pad, rotation xyzw, scale xyz, 4 pad}.

#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

namespace Quillfern
{
struct RetargetChain
{
    std::pmr::string role{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::string mirrorRole{Memory::GetResource(MemoryTag::Asset)}; // empty: no mirror-side chain
    std::pmr::vector<int16_t> bones{Memory::GetResource(MemoryTag::Asset)}; // start first, tip last
};

// Reflected "RetargetProfile": base Asset, creatable, no reflected fields; no source form.
class RetargetProfile : public Asset
{
    QF_REFLECTED(RetargetProfile, Asset)
public:
    RetargetProfile() = default;
    ~RetargetProfile() override = default;

    uint64_t GetTypeHash() const override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False, leaving the profile unchanged, for a record that is short for what its counts promise.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override;
    void OnUnload() override;

    // The first chain whose role equals the name byte for byte; null when none does.
    const RetargetChain* FindChain(std::string_view role) const;
    // The profile's own reference pose when it has one, else the skeleton's bind poses while the skeleton
    // resolves, else empty.
    std::span<const BonePose> GetReferencePose() const;
    // The skeleton asset while skeletonHandle resolves to one, else null.
    const SkeletonAsset* GetSkeleton() const;

    // Measures in the reference model pose; 0 without a resolved skeleton.
    float ChainLength(const RetargetChain& chain) const;
    float ChainStartDistance(const RetargetChain& chain) const;
    float Reach() const;

    // The cooked record's main and bulk sections; the fixture builder and the cook share them.
    void WriteRecord(CookedWriter& record, CookedWriter& payload) const;

    Guid skeleton;
    uint64_t skeletonHandle = 0; // while the profile holds a reference on the skeleton
    std::pmr::vector<RetargetChain> chains{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<std::pmr::string> ikGoals{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<BonePose> referencePose{Memory::GetResource(MemoryTag::Asset)};
};

struct RetargetBoneLink
{
    int16_t sourceA = -1; // -1: the target bone is not driven
    int16_t sourceB = -1;
    float blend = 0.0f;
    float translationScale = 1.0f;
};

struct RetargetGoal
{
    int16_t first = -1;
    int16_t middle = -1;
    int16_t end = -1;
    int16_t sourceEnd = -1;
    Vec3 bendNormal{0.0f, 0.0f, 0.0f};
};

// Everything the pose retarget needs for one (source, target, mirror) triple, including its working
// buffers; valid until either profile, its skeleton or its reference pose changes.
struct RetargetMap
{
    std::pmr::vector<RetargetBoneLink> links{Memory::GetResource(MemoryTag::Asset)};
    // Per target bone driven by one source bone: the conjugate of that bone's source reference rotation times
    // the target's own, so the pose retarget makes its model rotation in one product (identity otherwise).
    std::pmr::vector<Quat> transfers{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Quat> sourceReferenceRotations{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Quat> targetReferenceRotations{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec3> sourceReferenceScales{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec3> targetReferenceScales{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Quat> sourceRotations{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Quat> targetRotations{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<RetargetGoal> goals{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec3> sourcePositions{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec3> targetPositions{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Vec3> scratchScales{Memory::GetResource(MemoryTag::Asset)};
    int16_t sourceRoot = -1;
    int16_t targetRoot = -1;
    float reachScale = 1.0f;
    int32_t rolesMatched = 0;
    int32_t bonesMapped = 0;
    bool mirror = false;
};

// Model-space pose of a skeleton; each output is resized to the bone count first.
void ComputeModelPose(const SkeletonAsset& skeleton, std::span<const BonePose> pose, std::pmr::vector<Quat>& rotations,
                      std::pmr::vector<Vec3>& positions, std::pmr::vector<Vec3>& scales);
// Model-space positions of a pose whose model rotations are known; writes min(positions, bones) entries.
void ComputeModelPositions(const SkeletonAsset& skeleton, std::span<const BonePose> pose, std::span<const Quat> rotations,
                           std::span<Vec3> scratchScales, std::span<Vec3> positions);

// Rebuilds map in place; true when at least one role was matched. Mismatches are WARN lines.
bool BuildRetargetMap(const RetargetProfile& source, const RetargetProfile& target, RetargetMap& map, bool mirror);
// Source local pose in, target local pose out (written in place); allocates nothing.
void RetargetPose(RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                  std::span<const BonePose> sourcePose, std::span<BonePose> targetPose);
BonePose RetargetRootTransform(const RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                               const BonePose& sourceRoot);
BonePose RetargetRootMotion(const RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                            const BonePose& delta);

// Reflection across the plane x = 0 of model space.
constexpr Vec3 MirrorVector(const Vec3& v) { return {-v.x, v.y, v.z}; }
constexpr Quat MirrorRotation(const Quat& q) { return {q.x, -q.y, -q.z, q.w}; }

// A new clip (owned by the caller, destroyed with TypeRegistry::DestroyInstance) whose bone tracks drive
// the target skeleton directly; null when the map can't be built or a skeleton doesn't resolve.
AnimationClip* RetargetClip(const AnimationClip& clip, const RetargetProfile& source, const RetargetProfile& target,
                            bool mirror = false);
// The left-right mirrored clip on the profile's own skeleton.
AnimationClip* MirrorClip(const AnimationClip& clip, const RetargetProfile& profile);
} // namespace Quillfern
