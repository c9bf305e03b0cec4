// The pose retarget: a source local pose onto the target skeleton through a prepared map, two-bone IK
// goals, and the root transform and root-motion transfers. Nothing here allocates: every list it writes
// was sized when the map was built.
#include <Quillfern/Animation/Retarget.h>

#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Quillfern
{
namespace
{
constexpr float PoseRadiansPerDegree = 0.017453292f;

// Quat::Dot (q, q), in its order, kept inline wherever it is used.
[[gnu::always_inline]] inline float PoseLengthSquared(const Quat& q) { return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w; }

// The unit quaternion along q, the identity when its length is 1e-5 or less. One reciprocal square root
// (refined by a Newton step to full single precision) and four products: this runs for every bone every
// frame.
[[gnu::always_inline]] inline Quat PoseNormalize(const Quat& q)
{
    const float lengthSquared = PoseLengthSquared(q);
    if (!(lengthSquared > 1e-10f))
        return Quat::Identity();
#if defined(__SSE__)
    const float estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(lengthSquared)));
    const float inverse = estimate * (1.5f - 0.5f * lengthSquared * estimate * estimate);
#else
    const float inverse = 1.0f / std::sqrt(lengthSquared);
#endif
    return {q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse};
}

// Quat::Multiply on four lanes: the same products summed in the same order per component (negating a
// product is exact), so the result is bit-identical to the scalar Hamilton product.
[[gnu::always_inline]] inline Quat PoseMultiply(const Quat& a, const Quat& b)
{
#if defined(__SSE__)
    const __m128 bv = _mm_load_ps(&b.x); // (bx, by, bz, bw)
    const __m128 t0 = _mm_mul_ps(_mm_set1_ps(a.w), bv);
    // ax (bw, -bz, by, -bx), ay (bz, bw, -bx, -by), az (-by, bx, bw, -bz)
    const __m128 t1 = _mm_mul_ps(_mm_set1_ps(a.x), _mm_xor_ps(_mm_shuffle_ps(bv, bv, _MM_SHUFFLE(0, 1, 2, 3)),
                                                               _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f)));
    const __m128 t2 = _mm_mul_ps(_mm_set1_ps(a.y), _mm_xor_ps(_mm_shuffle_ps(bv, bv, _MM_SHUFFLE(1, 0, 3, 2)),
                                                               _mm_set_ps(-0.0f, -0.0f, 0.0f, 0.0f)));
    const __m128 t3 = _mm_mul_ps(_mm_set1_ps(a.z), _mm_xor_ps(_mm_shuffle_ps(bv, bv, _MM_SHUFFLE(2, 3, 0, 1)),
                                                               _mm_set_ps(-0.0f, 0.0f, 0.0f, -0.0f)));
    Quat result;
    _mm_store_ps(&result.x, _mm_add_ps(_mm_add_ps(_mm_add_ps(t0, t1), t2), t3));
    return result;
#else
    return a * b;
#endif
}

#if defined(__SSE__)
// Vec3::Cross on lanes x, y, z (the fourth lane is ignored), products and differences in the same order.
[[gnu::always_inline]] inline __m128 PoseCross(__m128 a, __m128 b)
{
    const __m128 aYzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 bZxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 aZxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
    const __m128 bYzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
    return _mm_sub_ps(_mm_mul_ps(aYzx, bZxy), _mm_mul_ps(aZxy, bYzx));
}
#endif

// Quat::Rotate on lanes, bit-identical to it: v + t w + axis x t with t = 2 (axis x v).
[[gnu::always_inline]] inline Vec3 PoseRotate(const Quat& q, const Vec3& v)
{
#if defined(__SSE__)
    const __m128 qv = _mm_load_ps(&q.x);
    const __m128 vv = _mm_set_ps(0.0f, v.z, v.y, v.x);
    const __m128 t = _mm_mul_ps(PoseCross(qv, vv), _mm_set1_ps(2.0f));
    const __m128 r = _mm_add_ps(_mm_add_ps(vv, _mm_mul_ps(t, _mm_set1_ps(q.w))), PoseCross(qv, t));
    alignas(16) float out[4];
    _mm_store_ps(out, r);
    return {out[0], out[1], out[2]};
#else
    return q * v;
#endif
}

BonePose PoseAt(std::span<const BonePose> pose, size_t index)
{
    return index < pose.size() ? pose[index] : BonePose{};
}

// Zero when the length is at or below the threshold.
Vec3 PoseNormalizedOrZero(const Vec3& v, float threshold = Math::Epsilon)
{
    const float length = v.Length();
    return length > threshold ? v / length : Vec3{};
}

// Divides component-wise; a component whose divisor has magnitude 1e-5 or less gives fallback.
Vec3 PoseSafeDivide(const Vec3& a, const Vec3& b, float fallback)
{
    auto one = [fallback](float x, float y) { return std::abs(y) > Math::Epsilon ? x / y : fallback; };
    return {one(a.x, b.x), one(a.y, b.y), one(a.z, b.z)};
}

Quat PoseAxisAngle(const Vec3& axis, float degrees)
{
    const float half = degrees * PoseRadiansPerDegree * 0.5f;
    const float s = std::sin(half);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

float PoseAcosDegrees(float cosine)
{
    return std::acos(std::clamp(cosine, -1.0f, 1.0f)) * Math::DegreesPerRadian;
}

void PoseSolveGoal(RetargetMap& map, const SkeletonAsset& target, const RetargetGoal& goal, const Vec3& s0, const Vec3& t0,
                   std::span<BonePose> targetPose)
{
    if (goal.first < 0 || goal.middle < 0 || goal.end < 0 || goal.sourceEnd < 0)
        return;
    const size_t first = size_t(goal.first);
    const size_t middle = size_t(goal.middle);
    const size_t end = size_t(goal.end);
    if (first >= targetPose.size() || middle >= targetPose.size() || end >= targetPose.size() ||
        size_t(goal.sourceEnd) >= map.sourcePositions.size() || end >= map.targetPositions.size() ||
        first >= map.targetPositions.size() || middle >= map.targetPositions.size() || end >= map.targetRotations.size() ||
        first >= map.targetRotations.size() || middle >= map.targetRotations.size())
        return;
    const Vec3 a = map.targetPositions[first];
    const Vec3 b = map.targetPositions[middle];
    const Vec3 c = map.targetPositions[end];
    const float upper = (b - a).Length();
    const float lower = (c - b).Length();
    if (!(upper > Math::Epsilon) || !(lower > Math::Epsilon))
        return;
    Vec3 reach = map.sourcePositions[size_t(goal.sourceEnd)] - s0;
    if (map.mirror)
        reach = MirrorVector(reach);
    const Vec3 g = t0 + reach * map.reachScale;

    Vec3 n = Vec3::Cross(c - a, b - a);
    if (n.LengthSquared() > 1e-10f)
        n = PoseNormalizedOrZero(n);
    else
        n = goal.bendNormal;
    if (!(n.LengthSquared() > 1e-10f))
        return;

    const float dist = (g - a).Length();
    const float ac = (c - a).Length();
    const float desiredA = 2.0f * upper * dist > Math::Epsilon
                               ? PoseAcosDegrees((upper * upper + dist * dist - lower * lower) / (2.0f * upper * dist))
                               : 0.0f;
    const float currentA = upper * ac > Math::Epsilon ? PoseAcosDegrees(Vec3::Dot(b - a, c - a) / (upper * ac)) : 0.0f;
    const Quat r1 = PoseAxisAngle(n, desiredA - currentA);
    const float desiredB = 2.0f * upper * lower > Math::Epsilon
                               ? PoseAcosDegrees((upper * upper + lower * lower - dist * dist) / (2.0f * upper * lower))
                               : 0.0f;
    const float currentB = upper * lower > Math::Epsilon ? PoseAcosDegrees(Vec3::Dot(a - b, c - b) / (upper * lower)) : 0.0f;
    const Quat r2 = PoseAxisAngle(n, desiredB - currentB);

    Quat r3 = Quat::Identity();
    const Vec3 u = PoseNormalizedOrZero(c - a);
    const Vec3 v = dist > Math::Epsilon ? (g - a) / dist : Vec3{};
    const float uv = u.Length() * v.Length();
    if (uv > Math::Epsilon)
    {
        const float angle = PoseAcosDegrees(Vec3::Dot(u, v) / uv);
        if (angle > 1e-5f)
        {
            Vec3 axis = Vec3::Cross(u, v);
            if (!(axis.LengthSquared() > 1e-10f))
                axis = Vec3::Cross(u, Vec3{0.0f, 1.0f, 0.0f});
            if (!(axis.LengthSquared() > 1e-10f))
                axis = Vec3::Cross(u, Vec3{1.0f, 0.0f, 0.0f});
            axis = PoseNormalizedOrZero(PoseNormalizedOrZero(axis));
            if (axis.LengthSquared() > 0.0f)
                r3 = PoseAxisAngle(axis, angle);
        }
    }

    const Quat q = PoseNormalize(PoseMultiply(r3, r1));
    const Quat newFirst = PoseNormalize(PoseMultiply(q, map.targetRotations[first]));
    const Quat newMiddle = PoseNormalize(PoseMultiply(PoseMultiply(q, r2), map.targetRotations[middle]));
    auto parentRotation = [&](size_t bone) {
        const int16_t p = bone < target.parents.size() ? target.parents[bone] : int16_t(-1);
        return p >= 0 && size_t(p) < map.targetRotations.size() ? map.targetRotations[size_t(p)] : Quat::Identity();
    };
    const int16_t middleParent = middle < target.parents.size() ? target.parents[middle] : int16_t(-1);
    const Quat middleParentRotation = middleParent >= 0 && size_t(middleParent) < map.targetRotations.size()
                                          ? PoseNormalize(PoseMultiply(q, map.targetRotations[size_t(middleParent)]))
                                          : Quat::Identity();
    targetPose[first].rotation = PoseNormalize(PoseMultiply(parentRotation(first).Conjugate(), newFirst));
    targetPose[middle].rotation = PoseNormalize(PoseMultiply(middleParentRotation.Conjugate(), newMiddle));
    targetPose[end].rotation = PoseNormalize(PoseMultiply(newMiddle.Conjugate(), map.targetRotations[end]));
    map.targetRotations[first] = newFirst;
    map.targetRotations[middle] = newMiddle;
}

constexpr BonePose PoseIdentity{};

// One bone of the model-position composition (the loop body of ComputeModelPositions): parent is the
// bone's parent when it comes before it, else -1.
inline void PoseAccumulatePosition(Vec3* positions, Vec3* scales, const Quat* rotations, size_t rotationCount, size_t i,
                                   int16_t parent, const BonePose& local)
{
    if (parent >= 0)
    {
        const size_t p = size_t(parent);
        const Quat rotation = p < rotationCount ? rotations[p] : Quat::Identity();
        positions[i] = positions[p] + PoseRotate(rotation, scales[p] * local.position);
        scales[i] = scales[p] * local.scale;
    }
    else
    {
        positions[i] = local.position;
        scales[i] = local.scale;
    }
}

// The translation a driven bone takes from its two source bones' local position changes, expressed in
// the target bone's parent frame (parent -1: no parent frame).
Vec3 PoseTranslationChange(const RetargetMap& map, const SkeletonAsset& sourceSkeleton, const RetargetBoneLink& link, size_t a,
                           const Vec3& changeA, const Vec3& changeB, int16_t parent)
{
    Vec3 change = changeA + (changeB - changeA) * std::clamp(link.blend, 0.0f, 1.0f);
    if (change.LengthSquared() == 0.0f)
        return change;
    const int16_t q = sourceSkeleton.parents[a];
    if (q >= 0 && size_t(q) < map.sourceReferenceRotations.size())
        change = map.sourceReferenceRotations[size_t(q)] * (change * map.sourceReferenceScales[size_t(q)]);
    change *= link.translationScale;
    if (map.mirror)
        change = MirrorVector(change);
    if (parent >= 0)
        change = PoseSafeDivide(map.targetReferenceRotations[size_t(parent)].Conjugate() * change,
                                map.targetReferenceScales[size_t(parent)], 0.0f);
    return change;
}

bool PoseRootsUsable(const RetargetMap& map, std::span<const BonePose> rs, std::span<const BonePose> rt)
{
    return map.sourceRoot >= 0 && map.targetRoot >= 0 && size_t(map.sourceRoot) < rs.size() && size_t(map.targetRoot) < rt.size();
}
} // namespace

void ComputeModelPositions(const SkeletonAsset& skeleton, std::span<const BonePose> pose, std::span<const Quat> rotations,
                           std::span<Vec3> scratchScales, std::span<Vec3> positions)
{
    const size_t count = std::min({positions.size(), skeleton.parents.size(), scratchScales.size()});
    for (size_t i = 0; i < count; ++i)
    {
        const BonePose local = PoseAt(pose, i);
        const int16_t p = skeleton.parents[i];
        if (p >= 0 && size_t(p) < i)
        {
            const Quat parent = size_t(p) < rotations.size() ? rotations[size_t(p)] : Quat::Identity();
            positions[i] = positions[size_t(p)] + parent * (scratchScales[size_t(p)] * local.position);
            scratchScales[i] = scratchScales[size_t(p)] * local.scale;
        }
        else
        {
            positions[i] = local.position;
            scratchScales[i] = local.scale;
        }
    }
}

void RetargetPose(RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                  std::span<const BonePose> sourcePose, std::span<BonePose> targetPose)
{
    const SkeletonAsset* sourceSkeleton = source.GetSkeleton();
    const SkeletonAsset* targetSkeleton = target.GetSkeleton();
    if (sourceSkeleton == nullptr || targetSkeleton == nullptr)
        return;
    const std::span<const BonePose> rs = source.GetReferencePose();
    const std::span<const BonePose> rt = target.GetReferencePose();
    const int16_t* sourceParents = sourceSkeleton->parents.data();
    const int16_t* targetParents = targetSkeleton->parents.data();

    // The goals need model positions; they are accumulated in the same passes that compose the model
    // rotations (a parent's rotation, position and scale are final before its children are visited).
    // Only the roots' and the goal chains' positions are read, and a bone's parents come before it: the
    // positions past the last bone read are never needed.
    const bool withGoals = !map.goals.empty();
    size_t sourceRead = map.sourceRoot >= 0 ? size_t(map.sourceRoot) + 1 : 0;
    size_t targetRead = map.targetRoot >= 0 ? size_t(map.targetRoot) + 1 : 0;
    for (const RetargetGoal& goal : map.goals)
    {
        sourceRead = std::max<size_t>(sourceRead, size_t(std::max<int16_t>(goal.sourceEnd, -1) + 1));
        targetRead = std::max<size_t>(targetRead, size_t(std::max({goal.first, goal.middle, goal.end, int16_t(-1)}) + 1));
    }
    Quat* sourceRotations = map.sourceRotations.data();
    const size_t sourceCount = std::min(map.sourceRotations.size(), sourceSkeleton->parents.size());
    const size_t sourcePositionCount =
        withGoals ? std::min({map.sourcePositions.size(), sourceSkeleton->parents.size(), map.scratchScales.size(), sourceRead}) : 0;
    Vec3* scales = map.scratchScales.data();
    for (size_t i = 0; i < std::max(sourceCount, sourcePositionCount); ++i)
    {
        const BonePose& local = i < sourcePose.size() ? sourcePose[i] : PoseIdentity;
        const int16_t p = sourceParents[i];
        const bool hasParent = p >= 0 && size_t(p) < i;
        if (i < sourceCount)
        {
            // The parent's model rotation is a unit quaternion, so |parent L| = |L|: normalising L before the
            // product gives the normalised product while keeping the square root off the chain from each bone
            // to its children, which is what bounds this loop. A degenerate L makes the product degenerate,
            // whose normalised form is the identity, not the parent's rotation.
            const Quat unit = PoseNormalize(local.rotation);
            const bool degenerate = !(PoseLengthSquared(local.rotation) > 1e-10f);
            sourceRotations[i] = hasParent && !degenerate ? PoseMultiply(sourceRotations[size_t(p)], unit) : unit;
        }
        if (i < sourcePositionCount)
            PoseAccumulatePosition(map.sourcePositions.data(), scales, sourceRotations, map.sourceRotations.size(), i,
                                   hasParent ? p : -1, local);
    }

    Quat* targetRotations = map.targetRotations.data();
    const size_t targetCount = std::min({map.links.size(), targetSkeleton->parents.size(), map.targetRotations.size()});
    const size_t targetPositionCount =
        withGoals ? std::min({map.targetPositions.size(), targetSkeleton->parents.size(), map.scratchScales.size(), targetRead}) : 0;
    const size_t sourceRotationCount = map.sourceRotations.size();
    for (size_t i = 0; i < std::max(targetCount, targetPositionCount); ++i)
    {
        const int16_t p = targetParents[i];
        const bool hasParent = p >= 0 && size_t(p) < i;
        if (i < targetCount)
        {
            const Quat parent = hasParent ? targetRotations[size_t(p)] : Quat::Identity();
            const BonePose& reference = i < rt.size() ? rt[i] : PoseIdentity;
            const RetargetBoneLink& link = map.links[i];
            if (link.sourceA < 0 || size_t(link.sourceA) >= sourceRotationCount)
            {
                targetRotations[i] = PoseNormalize(PoseMultiply(parent, reference.rotation));
                if (i < targetPose.size())
                    targetPose[i] = reference;
            }
            else
            {
                const size_t a = size_t(link.sourceA);
                const size_t b = link.sourceB >= 0 && size_t(link.sourceB) < sourceRotationCount ? size_t(link.sourceB) : a;
                // Model and reference rotations are unit quaternions already, and so (to rounding) are their
                // products: the change, the new model rotation and the local rotation need no normalising.
                const bool blended = b != a && link.blend > 0.0f;
                if (!blended && !map.mirror && i < map.transfers.size())
                    targetRotations[i] = PoseMultiply(sourceRotations[a], map.transfers[i]);
                else
                {
                    Quat d = PoseMultiply(sourceRotations[a], map.sourceReferenceRotations[a].Conjugate());
                    if (blended)
                    {
                        const Quat dB = PoseMultiply(sourceRotations[b], map.sourceReferenceRotations[b].Conjugate());
                        d = Quat::Slerp(d, dB, std::min(link.blend, 1.0f));
                    }
                    if (map.mirror)
                        d = MirrorRotation(d);
                    targetRotations[i] = PoseMultiply(d, map.targetReferenceRotations[i]);
                }

                if (i < targetPose.size())
                {
                    const BonePose& sourceA = a < sourcePose.size() ? sourcePose[a] : PoseIdentity;
                    const BonePose& referenceA = a < rs.size() ? rs[a] : PoseIdentity;
                    const BonePose& sourceB = b < sourcePose.size() ? sourcePose[b] : PoseIdentity;
                    const BonePose& referenceB = b < rs.size() ? rs[b] : PoseIdentity;
                    Vec3 change{};
                    // A bone whose source positions match their reference ones moves by nothing.
                    if (!(sourceA.position == referenceA.position && sourceB.position == referenceB.position))
                        change = PoseTranslationChange(map, *sourceSkeleton, link, a, sourceA.position - referenceA.position,
                                                       sourceB.position - referenceB.position, hasParent ? p : -1);
                    BonePose& out = targetPose[i];
                    out.position = reference.position + change;
                    out.rotation = PoseMultiply(parent.Conjugate(), targetRotations[i]);
                    out.scale = sourceA.scale == referenceA.scale
                                    ? reference.scale
                                    : reference.scale * PoseSafeDivide(sourceA.scale, referenceA.scale, 1.0f);
                }
            }
        }
        if (i < targetPositionCount)
        {
            const BonePose& local = i < targetPose.size() ? targetPose[i] : PoseIdentity;
            PoseAccumulatePosition(map.targetPositions.data(), scales, targetRotations, map.targetRotations.size(), i,
                                   hasParent ? p : -1, local);
        }
    }

    if (!withGoals)
        return;
    if (map.sourceRoot < 0 || map.targetRoot < 0 || size_t(map.sourceRoot) >= map.sourcePositions.size() ||
        size_t(map.targetRoot) >= map.targetPositions.size())
        return;
    const Vec3 s0 = map.sourcePositions[size_t(map.sourceRoot)];
    const Vec3 t0 = map.targetPositions[size_t(map.targetRoot)];
    for (const RetargetGoal& goal : map.goals)
        PoseSolveGoal(map, *targetSkeleton, goal, s0, t0, targetPose);
}

BonePose RetargetRootTransform(const RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                               const BonePose& sourceRoot)
{
    const std::span<const BonePose> rs = source.GetReferencePose();
    const std::span<const BonePose> rt = target.GetReferencePose();
    if (!PoseRootsUsable(map, rs, rt))
        return sourceRoot;
    BonePose a = rs[size_t(map.sourceRoot)];
    BonePose b = rt[size_t(map.targetRoot)];
    a.rotation = a.rotation.Normalized();
    b.rotation = b.rotation.Normalized();
    Quat d = (sourceRoot.rotation.Normalized() * a.rotation.Conjugate()).Normalized();
    if (map.mirror)
        d = MirrorRotation(d);
    Vec3 offset = sourceRoot.position - a.position;
    if (map.mirror)
        offset = MirrorVector(offset);
    BonePose out;
    out.rotation = (d * b.rotation).Normalized();
    out.position = b.position + offset * map.reachScale;
    out.scale = b.scale * PoseSafeDivide(sourceRoot.scale, a.scale, 1.0f);
    return out;
}

BonePose RetargetRootMotion(const RetargetMap& map, const RetargetProfile& source, const RetargetProfile& target,
                            const BonePose& delta)
{
    const std::span<const BonePose> rs = source.GetReferencePose();
    const std::span<const BonePose> rt = target.GetReferencePose();
    if (!PoseRootsUsable(map, rs, rt))
        return delta;
    Vec3 p = delta.position * map.reachScale;
    Quat r = delta.rotation;
    if (map.mirror)
    {
        p = MirrorVector(p);
        r = MirrorRotation(r.Normalized());
    }
    const Quat v = (rt[size_t(map.targetRoot)].rotation.Normalized().Conjugate() * rs[size_t(map.sourceRoot)].rotation.Normalized())
                       .Normalized();
    BonePose out;
    out.position = v * p;
    out.rotation = (v * r * v.Conjugate()).Normalized();
    out.scale = {1.0f, 1.0f, 1.0f};
    return out;
}
} // namespace Quillfern
