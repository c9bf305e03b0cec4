#pragma once
// The mesh, material, skin and skeleton assets. None exposes reflected fields of its own: their contents
// come from their own cooked readers, so a fresh instance is empty until one runs. Containers allocate
// from the Asset memory resource.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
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
// Reflected "SkinAsset": base Asset, creatable, no fields of its own. One entry per skin bone (the
// SkinInfluence joint indices of a mesh count them): the bone's inverse bind matrix and the FNV-1a 64 hash
// of its name, by which it is found among a skeleton's bones. Cooked record: u32 version (1),
// u32 bone count, then per bone 16 x f32 (column-major) and a u64 name hash.
class SkinAsset : public Asset
{
    QF_REFLECTED(SkinAsset, Asset)
public:
    static constexpr uint32_t MaxBones = 32767;

    SkinAsset() = default;
    ~SkinAsset() override = default;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False, the skin left empty, for a short record, an unknown version or more than MaxBones bones.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    uint32_t GetBoneCount() const { return static_cast<uint32_t>(inverseBindPoses.size()); }

    std::pmr::vector<Mat4> inverseBindPoses{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> boneNameHashes{Memory::GetResource(MemoryTag::Asset)};
};

// One bone's parent-relative transform; the default value is the identity pose.
struct BonePose
{
    Vec3 position{0.0f, 0.0f, 0.0f};
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};

    friend constexpr bool operator==(const BonePose&, const BonePose&) = default;

    // Local-pose arithmetic (positions add, rotations compose, scales multiply). Quaternions are
    // normalised with the identity standing in for one at most Math::Epsilon long.
    // a at w <= 0, b at w >= 1; else positions and scales lerp and rotations slerp.
    static BonePose Lerp(const BonePose& a, const BonePose& b, float w);
    // base plus w times (sample - reference): the position offset scales with any w, the rotation and
    // scale offsets with w up to 1.
    static BonePose AddWeighted(const BonePose& base, const BonePose& sample, const BonePose& reference, float w);
    // b in a's frame (scale 1).
    static BonePose RelativeTo(const BonePose& a, const BonePose& b);
    // b applied after a (scale 1).
    static BonePose Compose(const BonePose& a, const BonePose& b);
    // The delta d scaled by w in 0..1 (scale 1).
    static BonePose ScaleDelta(const BonePose& d, float w);
    // The delta d re-expressed in the frame of a (scale 1).
    static BonePose Conjugate(const BonePose& a, const BonePose& d);
};

// Reflected "SkeletonAsset": base Asset, creatable, no fields of its own. The bone table is cooked by its
// own Cook/LoadCooked. Version 2 (written whenever there are bones and every bone has a name):
//   u32 version (2), u32 bone count, u32 bind-pose count,
//   bone count x i16 parent, bone count x u32 name (string table index),
//   bind-pose count x {position 3 x f32, rotation x y z w f32, scale 3 x f32}.
// Version 1 (still read, and written for a table that has only name hashes) has bone count x u64 name
// hash where version 2 has the names. The bind-pose count may be smaller than the bone count (the
// missing bones rest at the identity pose), never larger.
class SkeletonAsset : public Asset
{
    QF_REFLECTED(SkeletonAsset, Asset)
public:
    SkeletonAsset() = default;
    ~SkeletonAsset() override = default;

    // i16 bone indices address at most this many bones.
    static constexpr uint32_t MaxBones = 32767;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False, leaving the tables empty, for a truncated record, an unknown version, a name outside the
    // string table or more than MaxBones bones.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    uint32_t GetBoneCount() const { return static_cast<uint32_t>(parents.size()); }
    // The first bone whose name equals name byte for byte, -1 when none does. A table without names (a
    // version 1 record) compares FNV-1a 64 hashes of the names instead.
    int32_t FindBone(std::string_view name) const;
    // Sets the names and their hashes together.
    void SetBoneNames(const std::vector<std::string>& names);

    // The parent of each bone, -1 for a root; its length is the bone count. A bone's parent comes
    // before it; any other index reads as no parent.
    std::pmr::vector<int16_t> parents{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> boneNameHashes{Memory::GetResource(MemoryTag::Asset)}; // FNV-1a 64 of each name
    // One per bone, or empty when only the hashes are known.
    std::pmr::vector<std::pmr::string> boneNames{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<BonePose> bindPoses{Memory::GetResource(MemoryTag::Asset)};
};
} // namespace Quillfern
