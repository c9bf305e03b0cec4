// The retarget map: two profiles matched role by role, with the model-space reference data and the
// working buffers the per-frame pose retarget needs.
#include <Quillfern/Animation/Retarget.h>

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
#define QF_RETARGET_MAP_LOG(...)                                                                                   \
    QF_LOG_AT(LogLevel::Warn, "Animation", "Source/Animation/Private/RetargetMap", __LINE__, "BuildRetargetMap", __VA_ARGS__)

namespace
{
int16_t RetargetMapFirstRoot(const SkeletonAsset& skeleton)
{
    for (size_t i = 0; i < skeleton.parents.size(); ++i)
        if (skeleton.parents[i] < 0)
            return static_cast<int16_t>(i);
    return -1;
}

bool RetargetMapBonesInside(const RetargetChain& chain, size_t count)
{
    if (chain.bones.empty())
        return false;
    return std::all_of(chain.bones.begin(), chain.bones.end(), [count](int16_t bone) { return bone >= 0 && size_t(bone) < count; });
}

const std::pmr::string& RetargetMapLookupName(const RetargetChain& chain, bool mirror)
{
    return mirror && !chain.mirrorRole.empty() ? chain.mirrorRole : chain.role;
}

// Unit direction from the chain's first to its last bone, zero when shorter than 1e-6 or under 2 bones.
Vec3 RetargetMapChainDirection(const RetargetChain& chain, const std::pmr::vector<Vec3>& positions)
{
    if (chain.bones.size() < 2)
        return {};
    const Vec3 delta = positions[size_t(chain.bones.back())] - positions[size_t(chain.bones.front())];
    const float length = delta.Length();
    return length > 1e-6f ? delta / length : Vec3{};
}
} // namespace

void ComputeModelPose(const SkeletonAsset& skeleton, std::span<const BonePose> pose, std::pmr::vector<Quat>& rotations,
                      std::pmr::vector<Vec3>& positions, std::pmr::vector<Vec3>& scales)
{
    const size_t count = skeleton.parents.size();
    rotations.assign(count, Quat::Identity());
    positions.assign(count, Vec3{});
    scales.assign(count, Vec3{1.0f, 1.0f, 1.0f});
    for (size_t i = 0; i < count; ++i)
    {
        const BonePose local = i < pose.size() ? pose[i] : BonePose{};
        const int16_t p = skeleton.parents[i];
        if (p >= 0 && size_t(p) < i)
        {
            rotations[i] = (rotations[size_t(p)] * local.rotation).Normalized();
            positions[i] = positions[size_t(p)] + rotations[size_t(p)] * (scales[size_t(p)] * local.position);
            scales[i] = scales[size_t(p)] * local.scale;
        }
        else
        {
            rotations[i] = local.rotation.Normalized();
            positions[i] = local.position;
            scales[i] = local.scale;
        }
    }
}

bool BuildRetargetMap(const RetargetProfile& source, const RetargetProfile& target, RetargetMap& map, bool mirror)
{
    map.links.clear();
    map.transfers.clear();
    map.rolesMatched = 0;
    map.bonesMapped = 0;
    map.mirror = mirror;
    const SkeletonAsset* sourceSkeleton = source.GetSkeleton();
    const SkeletonAsset* targetSkeleton = target.GetSkeleton();
    if (sourceSkeleton == nullptr || targetSkeleton == nullptr)
    {
        QF_RETARGET_MAP_LOG("can't retarget between profiles '{}' and '{}' (one has no skeleton)", source.virtualPath,
                            target.virtualPath);
        return false;
    }

    std::pmr::vector<Vec3> sourcePositions(Memory::GetResource(MemoryTag::Asset));
    std::pmr::vector<Vec3> targetPositions(Memory::GetResource(MemoryTag::Asset));
    ComputeModelPose(*sourceSkeleton, source.GetReferencePose(), map.sourceReferenceRotations, sourcePositions,
                     map.sourceReferenceScales);
    ComputeModelPose(*targetSkeleton, target.GetReferencePose(), map.targetReferenceRotations, targetPositions,
                     map.targetReferenceScales);
    map.sourceRotations.assign(map.sourceReferenceRotations.size(), Quat::Identity());
    map.targetRotations.assign(map.targetReferenceRotations.size(), Quat::Identity());
    map.links.assign(targetSkeleton->parents.size(), RetargetBoneLink{});
    map.goals.clear();
    map.sourcePositions.clear();
    map.targetPositions.clear();
    map.sourceRoot = RetargetMapFirstRoot(*sourceSkeleton);
    map.targetRoot = RetargetMapFirstRoot(*targetSkeleton);
    const float sourceReach = source.Reach();
    const float targetReach = target.Reach();
    map.reachScale = sourceReach > 1e-5f && targetReach > 1e-5f ? targetReach / sourceReach : 1.0f;

    const size_t sourceBones = map.sourceReferenceRotations.size();
    float widestStance = 0.0f;
    const std::pmr::string* widestRole = nullptr;
    for (const RetargetChain& chain : target.chains)
    {
        const std::pmr::string& lookup = RetargetMapLookupName(chain, mirror);
        const RetargetChain* driver = source.FindChain(lookup);
        if (driver == nullptr)
        {
            if (lookup == chain.role)
                QF_RETARGET_MAP_LOG("retarget: role '{}' is on the target rig (not on the source, skipped)", chain.role);
            else
                QF_RETARGET_MAP_LOG("mirror: chain '{}' mirrors onto role '{}' (no such chain in the rig, skipped)", chain.role,
                                    lookup);
            continue;
        }
        if (!RetargetMapBonesInside(chain, map.links.size()) || !RetargetMapBonesInside(*driver, sourceBones))
        {
            QF_RETARGET_MAP_LOG("retarget: role '{}' uses a bone its skeleton doesn't have (skipped)", chain.role);
            continue;
        }
        // Stance: in mirror mode the source direction is reflected first, so a left chain compared with
        // its right-side driver measures how far the stances really differ, not the 180 degrees between
        // two arms pointing away from each other.
        Vec3 sourceDirection = RetargetMapChainDirection(*driver, sourcePositions);
        if (mirror)
            sourceDirection = MirrorVector(sourceDirection);
        const Vec3 targetDirection = RetargetMapChainDirection(chain, targetPositions);
        if (sourceDirection.LengthSquared() > 0.0f && targetDirection.LengthSquared() > 0.0f)
        {
            const float cosine = std::clamp(Vec3::Dot(sourceDirection, targetDirection), -1.0f, 1.0f);
            const float angle = std::acos(cosine) * Math::DegreesPerRadian;
            if (angle > widestStance)
            {
                widestStance = angle;
                widestRole = &chain.role;
            }
        }

        const size_t n = chain.bones.size();
        const size_t m = driver->bones.size();
        const float startTarget = target.ChainStartDistance(chain);
        const float startSource = source.ChainStartDistance(*driver);
        RetargetBoneLink& first = map.links[size_t(chain.bones[0])];
        first.sourceA = driver->bones[0];
        first.sourceB = m > 1 ? driver->bones[1] : driver->bones[0];
        first.blend = 0.0f;
        first.translationScale = startTarget > 1e-5f && startSource > 1e-5f ? startTarget / startSource : map.reachScale;
        if (n > 1)
        {
            const float lengthTarget = target.ChainLength(chain);
            const float lengthSource = source.ChainLength(*driver);
            const float lengthScale = lengthTarget > 1e-5f && lengthSource > 1e-5f ? lengthTarget / lengthSource : 1.0f;
            for (size_t k = 1; k < n; ++k)
            {
                const float x = float(k) / float(n - 1) * float(m - 1);
                const size_t j = static_cast<size_t>(x);
                RetargetBoneLink& link = map.links[size_t(chain.bones[k])];
                link.sourceA = driver->bones[std::min(j, m - 1)];
                link.sourceB = driver->bones[std::min(j + 1, m - 1)];
                link.blend = x - float(j);
                link.translationScale = lengthScale;
            }
        }
        map.bonesMapped += static_cast<int32_t>(n);
        map.rolesMatched += 1;
    }

    for (const RetargetChain& chain : source.chains)
    {
        const bool used = std::any_of(target.chains.begin(), target.chains.end(),
                                      [&](const RetargetChain& c) { return RetargetMapLookupName(c, mirror) == chain.role; });
        if (!used)
            QF_RETARGET_MAP_LOG("retarget: role '{}' is on the source rig (not on the target, motion dropped)", chain.role);
    }

    if (map.rolesMatched == 0)
    {
        QF_RETARGET_MAP_LOG("retarget: profiles '{}' and '{}' have no role in common (nothing transferred)", source.virtualPath,
                            target.virtualPath);
        return false;
    }
    if (widestStance > 60.0f && widestRole != nullptr)
        QF_RETARGET_MAP_LOG("retarget: profiles '{}' and '{}' have stances {:.1f} deg apart at role '{}' (an animation only file "
                            "takes its stance from a frame)",
                            source.virtualPath, target.virtualPath, widestStance, *widestRole);

    if (map.sourceRoot >= 0 && map.targetRoot >= 0)
    {
        for (const std::pmr::string& goalRole : target.ikGoals)
        {
            const RetargetChain* chain = target.FindChain(goalRole);
            const RetargetChain* driver = chain != nullptr ? source.FindChain(RetargetMapLookupName(*chain, mirror)) : nullptr;
            if (chain == nullptr || driver == nullptr)
            {
                QF_RETARGET_MAP_LOG("retarget: goal '{}' uses a chain one of the two profiles doesn't have (skipped)", goalRole);
                continue;
            }
            if (!RetargetMapBonesInside(*chain, map.links.size()) || !RetargetMapBonesInside(*driver, sourceBones))
                continue;
            const size_t n = chain->bones.size();
            if (n < 3)
            {
                QF_RETARGET_MAP_LOG("retarget: goal '{}' uses a chain of {} bone(s) (2 bone solve needs 3). Goal skipped", goalRole, n);
                continue;
            }
            RetargetGoal goal;
            goal.first = chain->bones[0];
            goal.middle = chain->bones[n - 2];
            goal.end = chain->bones[n - 1];
            goal.sourceEnd = driver->bones.back();
            if (targetSkeleton->parents[size_t(goal.end)] != goal.middle ||
                targetSkeleton->parents[size_t(goal.middle)] != chain->bones[n - 3])
            {
                QF_RETARGET_MAP_LOG("retarget: goal '{}' uses a chain (last 3 bones aren't parent to child). Goal skipped", goalRole);
                continue;
            }
            const Vec3 a = targetPositions[size_t(goal.first)];
            const Vec3 normal = Vec3::Cross(targetPositions[size_t(goal.end)] - a, targetPositions[size_t(goal.middle)] - a);
            if (normal.LengthSquared() > 1e-10f)
            {
                const float length = normal.Length();
                goal.bendNormal = length > 1e-5f ? normal / length : Vec3{};
            }
            map.goals.push_back(goal);
        }
    }
    map.transfers.assign(map.links.size(), Quat::Identity());
    for (size_t i = 0; i < map.links.size() && i < map.targetReferenceRotations.size(); ++i)
        if (const int16_t a = map.links[i].sourceA; a >= 0 && size_t(a) < map.sourceReferenceRotations.size())
            map.transfers[i] = map.sourceReferenceRotations[size_t(a)].Conjugate() * map.targetReferenceRotations[i];
    if (!map.goals.empty())
    {
        map.sourcePositions.assign(sourceSkeleton->parents.size(), Vec3{});
        map.targetPositions.assign(targetSkeleton->parents.size(), Vec3{});
        map.scratchScales.assign(std::max(sourceSkeleton->parents.size(), targetSkeleton->parents.size()), Vec3{1.0f, 1.0f, 1.0f});
    }
    return true;
}
} // namespace Quillfern
