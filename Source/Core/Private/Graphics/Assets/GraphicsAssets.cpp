#include <Quillfern/Core/GraphicsAssets.h>

namespace Quillfern
{
// The reflected form of these assets is only the Asset base: their cooked readers fill the rest.
QF_REFLECT(SkinAsset) { type.Creatable(); }
QF_REFLECT(SkeletonAsset) { type.Creatable(); }

namespace
{
constexpr uint32_t SkeletonRecordVersion = 1;
// position, rotation and scale as ten consecutive f32, without the padding BonePose carries in memory.
constexpr uint64_t CookedBonePoseSize = 10 * sizeof(float);
} // namespace

bool SkeletonAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (parents.size() > MaxBones || bindPoses.size() > parents.size())
        return false;
    const uint32_t boneCount = static_cast<uint32_t>(parents.size());
    record.Write<uint32_t>(SkeletonRecordVersion);
    record.Write<uint32_t>(boneCount);
    record.Write<uint32_t>(static_cast<uint32_t>(bindPoses.size()));
    for (int16_t parent : parents)
        record.Write<int16_t>(parent);
    for (uint32_t bone = 0; bone < boneCount; ++bone)
        record.Write<uint64_t>(bone < boneNameHashes.size() ? boneNameHashes[bone] : 0);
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
    bindPoses.clear();

    uint32_t version = 0;
    uint32_t boneCount = 0;
    uint32_t poseCount = 0;
    if (!record.Read(version) || !record.Read(boneCount) || !record.Read(poseCount))
        return false;
    if (version != SkeletonRecordVersion || boneCount > MaxBones || poseCount > boneCount)
        return false;
    // The counts come from the file: check them against the bytes present before sizing anything by them.
    const uint64_t needed = uint64_t(boneCount) * (sizeof(int16_t) + sizeof(uint64_t)) + uint64_t(poseCount) * CookedBonePoseSize;
    if (record.Remaining() < needed)
        return false;

    parents.resize(boneCount);
    boneNameHashes.resize(boneCount);
    bindPoses.resize(poseCount);
    for (int16_t& parent : parents)
        record.Read(parent);
    for (uint64_t& hash : boneNameHashes)
        record.Read(hash);
    for (BonePose& pose : bindPoses)
    {
        float values[10];
        record.ReadBytes(values, sizeof(values));
        pose.position = {values[0], values[1], values[2]};
        pose.rotation = {values[3], values[4], values[5], values[6]};
        pose.scale = {values[7], values[8], values[9]};
    }
    return !record.Failed;
}
} // namespace Quillfern
