// RetargetProfile: reflect block, the cooked record, the skeleton reference and the reference-pose
// measures retargeting reads.
#include <Quillfern/Animation/Retarget.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace Quillfern
{
QF_REFLECT(RetargetProfile)
{
    type.Creatable();
}

#define QF_PROFILE_LOG(level, function, ...)                                                                       \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/RetargetProfile", __LINE__, function, __VA_ARGS__)

static_assert(sizeof(BonePose) == 48 && offsetof(BonePose, rotation) == 16 && offsetof(BonePose, scale) == 32,
              "a BonePose is stored raw as 48 bytes");

namespace
{
constexpr uint64_t ProfileChainMinimum = 12; // role, mirrorRole, bone count
constexpr uint64_t ProfilePoseSize = 48;

Asset* ResolveProfileAsset(uint64_t handle)
{
    return static_cast<Asset*>(ObjectRegistry::Resolve(handle));
}

// The reference model positions of a profile, into a scratch list.
bool ProfileModelPositions(const RetargetProfile& profile, std::pmr::vector<Vec3>& positions)
{
    const SkeletonAsset* skeleton = profile.GetSkeleton();
    if (skeleton == nullptr)
        return false;
    std::pmr::vector<Quat> rotations(Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<Vec3> scales(Memory::GetResource(MemoryTag::Asset));
    ComputeModelPose(*skeleton, profile.GetReferencePose(), rotations, positions, scales);
    return true;
}

bool ProfileBoneInside(int16_t bone, size_t count)
{
    return bone >= 0 && size_t(bone) < count;
}
} // namespace

uint64_t RetargetProfile::GetTypeHash() const
{
    return StaticType()->Hash;
}

const SkeletonAsset* RetargetProfile::GetSkeleton() const
{
    Object* object = ObjectRegistry::Resolve(skeletonHandle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), SkeletonAsset::StaticType()))
        return nullptr;
    return static_cast<const SkeletonAsset*>(object);
}

const RetargetChain* RetargetProfile::FindChain(std::string_view role) const
{
    for (const RetargetChain& chain : chains)
        if (chain.role == role)
            return &chain;
    return nullptr;
}

std::span<const BonePose> RetargetProfile::GetReferencePose() const
{
    if (!referencePose.empty())
        return {referencePose.data(), referencePose.size()};
    if (const SkeletonAsset* asset = GetSkeleton())
        return {asset->bindPoses.data(), asset->bindPoses.size()};
    return {};
}

float RetargetProfile::ChainLength(const RetargetChain& chain) const
{
    if (chain.bones.size() < 2)
        return 0.0f;
    std::pmr::vector<Vec3> positions(Memory::GetResource(MemoryTag::Asset));
    if (!ProfileModelPositions(*this, positions))
        return 0.0f;
    float length = 0.0f;
    for (size_t i = 1; i < chain.bones.size(); ++i)
    {
        const int16_t a = chain.bones[i - 1];
        const int16_t b = chain.bones[i];
        if (ProfileBoneInside(a, positions.size()) && ProfileBoneInside(b, positions.size()))
            length += (positions[size_t(b)] - positions[size_t(a)]).Length();
    }
    return length;
}

float RetargetProfile::ChainStartDistance(const RetargetChain& chain) const
{
    if (chain.bones.empty() || chain.bones.front() < 0)
        return 0.0f;
    std::pmr::vector<Vec3> positions(Memory::GetResource(MemoryTag::Asset));
    if (!ProfileModelPositions(*this, positions) || size_t(chain.bones.front()) >= positions.size())
        return 0.0f;
    return positions[size_t(chain.bones.front())].Length();
}

float RetargetProfile::Reach() const
{
    std::pmr::vector<Vec3> positions(Memory::GetResource(MemoryTag::Asset));
    if (!ProfileModelPositions(*this, positions))
        return 0.0f;
    const SkeletonAsset* asset = GetSkeleton();
    size_t root = 0;
    for (size_t i = 0; i < asset->parents.size(); ++i)
    {
        if (asset->parents[i] < 0)
        {
            root = i;
            break;
        }
    }
    if (root >= positions.size())
        return 0.0f;
    float reach = 0.0f;
    for (const RetargetChain& chain : chains)
        for (int16_t bone : chain.bones)
            if (ProfileBoneInside(bone, positions.size()))
                reach = std::max(reach, (positions[size_t(bone)] - positions[root]).Length());
    return reach;
}

void RetargetProfile::OnLoad()
{
    if (skeleton.IsZero())
    {
        QF_PROFILE_LOG(LogLevel::Warn, "OnLoad", "RetargetProfile '{}' has no skeleton", virtualPath);
        return;
    }
    Asset* asset = AssetDatabase::LoadProduct(skeleton);
    if (asset == nullptr)
    {
        QF_PROFILE_LOG(LogLevel::Warn, "OnLoad", "RetargetProfile '{}': skeleton {} is unresolvable", virtualPath,
                       skeleton.ToString());
        return;
    }
    skeletonHandle = asset->GetHandle();
}

void RetargetProfile::OnUnload()
{
    if (Asset* asset = ResolveProfileAsset(skeletonHandle))
        AssetDatabase::ReleaseRef(asset);
    skeletonHandle = 0;
}

void RetargetProfile::WriteRecord(CookedWriter& record, CookedWriter& payload) const
{
    record.Write(skeleton.A);
    record.Write(skeleton.B);
    if (!skeleton.IsZero() && record.ReferencedAssets != nullptr)
        record.ReferencedAssets->push_back(skeleton);
    record.Write(static_cast<uint32_t>(chains.size()));
    for (const RetargetChain& chain : chains)
    {
        record.WriteString(chain.role);
        record.WriteString(chain.mirrorRole);
        record.Write(static_cast<uint32_t>(chain.bones.size()));
        record.WriteBytes(chain.bones.data(), chain.bones.size() * sizeof(int16_t));
    }
    record.Write(static_cast<uint32_t>(ikGoals.size()));
    for (const std::pmr::string& goal : ikGoals)
        record.WriteString(goal);
    record.Write(static_cast<uint32_t>(referencePose.size()));
    payload.WriteBytes(referencePose.data(), referencePose.size() * sizeof(BonePose));
}

bool RetargetProfile::Cook(CookedWriter& record, CookedWriter& payload)
{
    WriteRecord(record, payload);
    return true;
}

bool RetargetProfile::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (record.Failed)
        return false;
    Guid guid;
    uint32_t chainCount = 0;
    record.Read(guid.A);
    record.Read(guid.B);
    record.Read(chainCount);
    // Every count comes from the file: each is checked against the bytes that are left (in 64 bits, with
    // the real minimum size of its entries) before anything is sized by it.
    if (record.Failed || record.Remaining() < uint64_t(chainCount) * ProfileChainMinimum)
        return false;
    std::pmr::vector<RetargetChain> newChains(Memory::GetResource(MemoryTag::Asset));
    newChains.reserve(chainCount);
    for (uint32_t index = 0; index < chainCount; ++index)
    {
        RetargetChain& chain = newChains.emplace_back();
        uint32_t boneCount = 0;
        chain.role = record.ReadString();
        chain.mirrorRole = record.ReadString();
        record.Read(boneCount);
        if (record.Failed || record.Remaining() < uint64_t(boneCount) * sizeof(int16_t))
            return false;
        chain.bones.resize(boneCount);
        record.ReadBytes(chain.bones.data(), uint64_t(boneCount) * sizeof(int16_t));
    }
    uint32_t goalCount = 0;
    record.Read(goalCount);
    if (record.Failed || record.Remaining() < uint64_t(goalCount) * 4)
        return false;
    std::pmr::vector<std::pmr::string> newGoals(Memory::GetResource(MemoryTag::Asset));
    newGoals.reserve(goalCount);
    for (uint32_t index = 0; index < goalCount; ++index)
        newGoals.emplace_back(record.ReadString());
    uint32_t poseCount = 0;
    record.Read(poseCount);
    if (record.Failed || payload.Failed || payload.Remaining() < uint64_t(poseCount) * ProfilePoseSize)
        return false;
    std::pmr::vector<BonePose> newPose(Memory::GetResource(MemoryTag::Asset));
    newPose.resize(poseCount);
    if (!payload.ReadBytes(newPose.data(), uint64_t(poseCount) * ProfilePoseSize))
        return false;
    skeleton = guid;
    chains = std::move(newChains);
    ikGoals = std::move(newGoals);
    referencePose = std::move(newPose);
    return true;
}
} // namespace Quillfern
