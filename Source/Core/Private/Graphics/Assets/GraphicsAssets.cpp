#include <Quillfern/Core/GraphicsAssets.h>

#include <Quillfern/Core/FastSlerp.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
// The reflected form of these assets is only the Asset base: their cooked readers fill the rest.
QF_REFLECT(SkinAsset) { type.Creatable(); }
QF_REFLECT(SkeletonAsset) { type.Creatable(); }

namespace
{
constexpr uint32_t SkeletonHashRecordVersion = 1; // names as u64 hashes
constexpr uint32_t SkeletonNameRecordVersion = 2; // names as string table indices
// position, rotation and scale as ten consecutive f32, without the padding BonePose carries in memory.
constexpr uint64_t CookedBonePoseSize = 10 * sizeof(float);
} // namespace

BonePose BonePose::Lerp(const BonePose& a, const BonePose& b, float w)
{
    if (!(w > 0.0f))
        return a;
    if (w >= 1.0f)
        return b;
    BonePose out;
    out.position = a.position + (b.position - a.position) * w;
    out.scale = a.scale + (b.scale - a.scale) * w;
    out.rotation = Quat::Slerp(a.rotation, b.rotation, w);
    return out;
}

BonePose BonePose::AddWeighted(const BonePose& base, const BonePose& sample, const BonePose& reference, float w)
{
    if (!(w > 0.0f))
        return base;
    BonePose out;
    out.position = base.position + (sample.position - reference.position) * w;
    const float r = std::min(w, 1.0f);
    const Quat delta = (sample.rotation * reference.rotation.Inverse()).Normalized();
    out.rotation = (FastSlerp(Quat::Identity(), delta, r) * base.rotation).Normalized();
    const float* s = &sample.scale.x;
    const float* ref = &reference.scale.x;
    const float* b = &base.scale.x;
    float* o = &out.scale.x;
    for (int i = 0; i < 3; ++i)
        o[i] = std::abs(ref[i]) > Math::Epsilon ? b[i] * (1.0f + r * (s[i] / ref[i] - 1.0f)) : b[i];
    return out;
}

BonePose BonePose::RelativeTo(const BonePose& a, const BonePose& b)
{
    const Quat inverse = a.rotation.Inverse();
    BonePose out;
    out.rotation = (inverse * b.rotation).Normalized();
    out.position = Quat::Rotate(inverse, b.position - a.position);
    return out;
}

BonePose BonePose::Compose(const BonePose& a, const BonePose& b)
{
    BonePose out;
    out.position = a.position + Quat::Rotate(a.rotation, b.position);
    out.rotation = (a.rotation * b.rotation).Normalized();
    return out;
}

BonePose BonePose::ScaleDelta(const BonePose& d, float w)
{
    if (!(w > 0.0f))
        return BonePose{};
    BonePose out;
    if (w >= 1.0f)
    {
        out.position = d.position;
        out.rotation = d.rotation;
        return out;
    }
    out.position = d.position * w;
    out.rotation = FastSlerp(Quat::Identity(), d.rotation, w);
    return out;
}

BonePose BonePose::Conjugate(const BonePose& a, const BonePose& d)
{
    BonePose out;
    out.rotation = (a.rotation * d.rotation * a.rotation.Inverse()).Normalized();
    out.position = a.position + Quat::Rotate(a.rotation, d.position) - Quat::Rotate(out.rotation, a.position);
    return out;
}

bool SkinAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (inverseBindPoses.size() > MaxBones || boneNameHashes.size() != inverseBindPoses.size())
        return false;
    record.Write<uint32_t>(1);
    record.Write<uint32_t>(GetBoneCount());
    for (size_t bone = 0; bone < inverseBindPoses.size(); ++bone)
    {
        record.WriteBytes(&inverseBindPoses[bone], sizeof(Mat4));
        record.Write<uint64_t>(boneNameHashes[bone]);
    }
    return true;
}

bool SkinAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    inverseBindPoses.clear();
    boneNameHashes.clear();
    uint32_t version = 0, boneCount = 0;
    // The count comes from the file: its bytes must be present before anything is sized by it.
    if (!record.Read(version) || version != 1 || !record.Read(boneCount) || boneCount > MaxBones ||
        record.Remaining() < uint64_t(boneCount) * (sizeof(Mat4) + sizeof(uint64_t)))
        return false;
    inverseBindPoses.resize(boneCount);
    boneNameHashes.resize(boneCount);
    for (uint32_t bone = 0; bone < boneCount; ++bone)
    {
        record.ReadBytes(&inverseBindPoses[bone], sizeof(Mat4));
        record.Read(boneNameHashes[bone]);
    }
    if (!record.Failed)
        return true;
    inverseBindPoses.clear();
    boneNameHashes.clear();
    return false;
}

int32_t SkeletonAsset::FindBone(std::string_view name) const
{
    const size_t count = parents.size();
    if (boneNames.size() == count)
    {
        for (size_t bone = 0; bone < count; ++bone)
            if (boneNames[bone] == name)
                return static_cast<int32_t>(bone);
        return -1;
    }
    const uint64_t hash = HashName(name);
    for (size_t bone = 0; bone < count && bone < boneNameHashes.size(); ++bone)
        if (boneNameHashes[bone] == hash)
            return static_cast<int32_t>(bone);
    return -1;
}

void SkeletonAsset::SetBoneNames(const std::vector<std::string>& names)
{
    boneNames.clear();
    boneNameHashes.clear();
    for (const std::string& name : names)
    {
        boneNames.emplace_back(name);
        boneNameHashes.push_back(HashName(name));
    }
}

bool SkeletonAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (parents.size() > MaxBones || bindPoses.size() > parents.size())
        return false;
    const uint32_t boneCount = static_cast<uint32_t>(parents.size());
    // Names when every bone has one; a table built from hashes alone keeps the hash form, and so does a
    // table of no bones, which has nothing to name and reads the same in both.
    const bool named = !parents.empty() && boneNames.size() == parents.size();
    record.Write<uint32_t>(named ? SkeletonNameRecordVersion : SkeletonHashRecordVersion);
    record.Write<uint32_t>(boneCount);
    record.Write<uint32_t>(static_cast<uint32_t>(bindPoses.size()));
    for (int16_t parent : parents)
        record.Write<int16_t>(parent);
    for (uint32_t bone = 0; bone < boneCount; ++bone)
    {
        if (named)
            record.WriteString(boneNames[bone]);
        else
            record.Write<uint64_t>(bone < boneNameHashes.size() ? boneNameHashes[bone] : 0);
    }
    for (const BonePose& pose : bindPoses)
    {
        const float values[10] = {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x, pose.rotation.y,
                                  pose.rotation.z, pose.rotation.w, pose.scale.x,    pose.scale.y,    pose.scale.z};
        record.WriteBytes(values, sizeof(values));
    }
    return true;
}

bool SkeletonAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    parents.clear();
    boneNameHashes.clear();
    boneNames.clear();
    bindPoses.clear();

    uint32_t version = 0;
    uint32_t boneCount = 0;
    uint32_t poseCount = 0;
    if (!record.Read(version) || !record.Read(boneCount) || !record.Read(poseCount))
        return false;
    if ((version != SkeletonHashRecordVersion && version != SkeletonNameRecordVersion) || boneCount > MaxBones ||
        poseCount > boneCount)
        return false;
    // The counts come from the file: check them against the bytes present before sizing anything by them.
    const uint64_t nameSize = version == SkeletonNameRecordVersion ? sizeof(uint32_t) : sizeof(uint64_t);
    const uint64_t needed = uint64_t(boneCount) * (sizeof(int16_t) + nameSize) + uint64_t(poseCount) * CookedBonePoseSize;
    if (record.Remaining() < needed)
        return false;

    std::pmr::vector<int16_t> readParents(boneCount, Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<uint64_t> readHashes(boneCount, Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<std::pmr::string> readNames{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<BonePose> readPoses(poseCount, Memory::GetResource(MemoryTag::Asset));
    for (int16_t& parent : readParents)
        record.Read(parent);
    if (version == SkeletonNameRecordVersion)
    {
        readNames.reserve(boneCount);
        for (uint64_t& hash : readHashes)
        {
            const std::string_view name = record.ReadString();
            readNames.emplace_back(name);
            hash = HashName(name);
        }
    }
    else
    {
        for (uint64_t& hash : readHashes)
            record.Read(hash);
    }
    for (BonePose& pose : readPoses)
    {
        float values[10];
        record.ReadBytes(values, sizeof(values));
        pose.position = {values[0], values[1], values[2]};
        pose.rotation = {values[3], values[4], values[5], values[6]};
        pose.scale = {values[7], values[8], values[9]};
    }
    if (record.Failed)
        return false;
    parents = std::move(readParents);
    boneNameHashes = std::move(readHashes);
    boneNames = std::move(readNames);
    bindPoses = std::move(readPoses);
    return true;
}
} // namespace Quillfern
