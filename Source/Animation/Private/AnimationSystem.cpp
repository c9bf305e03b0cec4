// The animator registry and its budgeted evaluation passes.
#include <Quillfern/Animation/AnimationSystem.h>

#include <Quillfern/Animation/Animator.h>

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace Quillfern
{
namespace
{
struct AnimatorEntry
{
    uint64_t animator = 0;
    uint64_t radiusSkeleton = 0;
    float radius = 1.0f;
    uint32_t skipped = 0;
    float pending = 0.0f;
    uint8_t phase = 0;
    std::vector<BonePose> targetPose;
    float glideLeft = 0.0f;

    void Reset(uint64_t handle)
    {
        animator = handle;
        radiusSkeleton = 0;
        radius = 1.0f;
        skipped = 0;
        pending = 0.0f;
        phase = 0;
        targetPose.clear();
        glideLeft = 0.0f;
    }
};

struct AnimatorRegistry
{
    std::vector<AnimatorEntry> entries;
    std::vector<uint32_t> active;
    std::vector<EvaluationCandidate> candidates;
    std::vector<uint32_t> selected;
    std::vector<uint8_t> selectedFlags;
    std::vector<ThrottleCamera> cameras;
    std::vector<BonePose> scratch;
    uint32_t phaseCounter = 0;
};

std::unique_ptr<AnimatorRegistry> g_animatorRegistry;

Animator* SystemResolveAnimator(uint64_t handle)
{
    Component* component = Component::Resolve(handle);
    if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Animator::StaticType()))
        return nullptr;
    return static_cast<Animator*>(component);
}

Skeleton* SystemSkeleton(const Animator& animator)
{
    Component* component = Component::Resolve(animator.GetSkeleton());
    return component != nullptr ? static_cast<Skeleton*>(component) : nullptr;
}

float SystemTimeStep(const Animator& animator)
{
    const TimeState* time = Time::GetState();
    if (time == nullptr)
        return 0.0f;
    return animator._updateMode == AnimatorUpdateMode::UnscaledTime ? time->unscaledDeltaTime : time->deltaTime;
}

bool SystemInStage(const Animator& animator, AnimationStage stage)
{
    const bool physics = animator._updateMode == AnimatorUpdateMode::AnimatePhysics;
    return stage == AnimationStage::FixedUpdate ? physics : !physics;
}

void SystemStepInterpolation(AnimatorEntry& entry, const Animator& animator, float dt)
{
    if (entry.targetPose.empty() || !(dt > 0.0f) || !(entry.glideLeft > 0.0f))
        return;
    Skeleton* skeleton = SystemSkeleton(animator);
    if (skeleton == nullptr || skeleton->localPoses.size() != entry.targetPose.size())
        return;
    const float a = std::clamp(dt / entry.glideLeft, 0.0f, 1.0f);
    for (size_t i = 0; i < entry.targetPose.size(); ++i)
        skeleton->SetLocalPose(uint32_t(i), BonePose::Lerp(skeleton->localPoses[i], entry.targetPose[i], a));
    skeleton->UpdateBoneMatrices();
    entry.glideLeft -= dt;
}
} // namespace

namespace AnimationSystem
{
void RegisterStages(OwnerToken owner)
{
    FrameStages::Register(FrameStage::Update, 1, &OnUpdateStage, nullptr, owner);
    FrameStages::Register(FrameStage::FixedUpdate, 0, &OnFixedUpdateStage, nullptr, owner);
}

void Shutdown()
{
    g_animatorRegistry.reset();
}

void Register(uint64_t animator)
{
    if (SystemResolveAnimator(animator) == nullptr)
        return;
    if (!g_animatorRegistry)
        g_animatorRegistry = std::make_unique<AnimatorRegistry>();
    auto& entries = g_animatorRegistry->entries;
    for (const AnimatorEntry& entry : entries)
        if (entry.animator == animator)
            return;
    for (AnimatorEntry& entry : entries)
    {
        if (entry.animator == 0 || SystemResolveAnimator(entry.animator) == nullptr)
        {
            entry.Reset(animator);
            return;
        }
    }
    entries.emplace_back().Reset(animator);
}

void Unregister(uint64_t animator)
{
    if (!g_animatorRegistry || animator == 0)
        return;
    for (AnimatorEntry& entry : g_animatorRegistry->entries)
    {
        if (entry.animator == animator)
        {
            entry.Reset(0);
            return;
        }
    }
}

void OnUpdateStage(void*, void*)
{
    Tick(AnimationStage::Update);
}

void OnFixedUpdateStage(void*, void*)
{
    Tick(AnimationStage::FixedUpdate);
}

uint32_t CountLive()
{
    if (!g_animatorRegistry)
        return 0;
    uint32_t count = 0;
    for (const AnimatorEntry& entry : g_animatorRegistry->entries)
        if (entry.animator != 0 && SystemResolveAnimator(entry.animator) != nullptr)
            ++count;
    return count;
}

bool GetEntryState(uint32_t index, EntryState& out)
{
    if (!g_animatorRegistry || index >= g_animatorRegistry->entries.size())
        return false;
    const AnimatorEntry& entry = g_animatorRegistry->entries[index];
    out = EntryState{entry.animator, entry.skipped, entry.pending, entry.glideLeft, entry.targetPose.size()};
    return true;
}

uint32_t Cost(uint32_t bones, uint32_t channels)
{
    const uint64_t sum = uint64_t(bones) + uint64_t(channels);
    if (sum == 0)
        return 1;
    return sum >= 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}

float SkeletonRadius(const SkeletonAsset& skeleton)
{
    const size_t count = skeleton.bindPoses.size();
    if (count == 0 || count != skeleton.parents.size())
        return 1.0f;
    std::vector<Mat4> model(count);
    float radius = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        const BonePose& pose = skeleton.bindPoses[i];
        const Mat4 local = Mat4::TRS(pose.position, pose.rotation, pose.scale);
        const int32_t parent = skeleton.parents[i];
        model[i] = parent < 0 || size_t(parent) >= i ? local : model[size_t(parent)] * local;
        const Vec3 translation{model[i].m[12], model[i].m[13], model[i].m[14]};
        radius = std::max(radius, translation.Length());
    }
    return radius > 0.0f ? radius : 1.0f;
}

float Score(std::span<const ThrottleCamera> cameras, const Vec3& position, float radius, float priority)
{
    float best = 0.0f;
    bool any = false;
    for (const ThrottleCamera& camera : cameras)
    {
        const Vec3 d = position - camera.position;
        const float distanceSquared = d.LengthSquared();
        float factor = 64.0f;
        if (distanceSquared > 0.0001f)
        {
            factor = std::clamp(radius / std::sqrt(distanceSquared) / camera.tanHalfFov, 0.0f, 64.0f);
            if (Vec3::Dot(d, camera.forward) < 0.0f)
                factor *= 0.15f;
        }
        best = any ? std::max(best, factor) : factor;
        any = true;
    }
    return priority + best;
}

uint32_t Select(std::span<const EvaluationCandidate> candidates, uint32_t budget, uint32_t interval, std::vector<uint32_t>& selected)
{
    selected.clear();
    uint64_t total = 0;
    for (const EvaluationCandidate& candidate : candidates)
        total += candidate.cost;
    if (budget == 0 || total <= budget)
    {
        for (const EvaluationCandidate& candidate : candidates)
            selected.push_back(candidate.entry);
        return budget == 0 ? 0 : uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    }
    std::vector<uint32_t> order(candidates.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return candidates[a].score > candidates[b].score; });
    std::vector<uint8_t> taken(candidates.size(), 0);
    uint64_t used = 0;
    for (const uint32_t i : order)
    {
        if (used + candidates[i].cost <= budget)
        {
            used += candidates[i].cost;
            taken[i] = 1;
            selected.push_back(candidates[i].entry);
        }
    }
    const uint32_t g = interval - 1;
    uint32_t h = g;
    for (const EvaluationCandidate& candidate : candidates)
        h = std::max(h, std::min(candidate.skipped, g + 64));
    for (uint32_t level = h + 1; level-- > g;)
    {
        for (size_t i = 0; i < candidates.size(); ++i)
        {
            if (taken[i] == 0 && std::min(candidates[i].skipped, h) == level)
            {
                taken[i] = 1;
                used += candidates[i].cost;
                selected.push_back(candidates[i].entry);
            }
        }
    }
    return uint32_t(std::min<uint64_t>(used, 0xFFFFFFFFu));
}

void Tick(AnimationStage stage)
{
    if (!g_animatorRegistry)
        return;
    AnimatorRegistry& registry = *g_animatorRegistry;
    auto& entries = registry.entries;

    // 1. Compact and collect the stage's entries.
    registry.active.clear();
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        Animator* animator = entries[i].animator != 0 ? SystemResolveAnimator(entries[i].animator) : nullptr;
        if (animator == nullptr)
            continue;
        if (kept != i)
            entries[kept] = std::move(entries[i]);
        if (SystemInStage(*animator, stage))
            registry.active.push_back(uint32_t(kept));
        ++kept;
    }
    entries.resize(kept);

    // 2-3. Time owed and the settings of this pass.
    for (const uint32_t index : registry.active)
        entries[index].pending += SystemTimeStep(*SystemResolveAnimator(entries[index].animator));
    const AnimationSettings* settings = AnimationSettings::Get();
    const uint32_t interval = uint32_t(std::clamp(settings->maxThrottleInterval, 2, 60));
    const uint32_t budget = settings->evaluationBudget < 1 ? 0u : uint32_t(settings->evaluationBudget);

    // 4. Candidates and their costs.
    registry.candidates.clear();
    uint64_t total = 0;
    for (const uint32_t index : registry.active)
    {
        EvaluationCandidate candidate{index, 0, 0.0f, 0};
        if (budget > 0)
        {
            const Animator* animator = SystemResolveAnimator(entries[index].animator);
            const SkeletonAsset* asset = Animator::ResolveSkeletonAsset(SystemSkeleton(*animator));
            uint32_t channels = animator->BoundChannelCount();
            if (channels == 0)
            {
                const AnimationClip* clip = AnimationBinding::ResolveClip(animator->_clip.Value);
                channels = clip != nullptr ? uint32_t(clip->tracks.size()) : 0;
            }
            candidate.cost = Cost(asset != nullptr ? asset->GetBoneCount() : 0, channels);
            candidate.skipped = entries[index].skipped;
            total += candidate.cost;
        }
        registry.candidates.push_back(candidate);
    }

    // 5. Scores, only when the budget is exceeded.
    if (budget > 0 && total > budget)
    {
        registry.cameras.clear();
        for (const uint64_t handle : RenderSystem::GetCameras())
        {
            Component* component = Component::Resolve(handle);
            if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Camera::StaticType()) ||
                component->GetOwner() == nullptr)
                continue;
            const SceneObject* object = component->GetOwner();
            ThrottleCamera camera;
            camera.position = object->GetWorldPosition();
            const Vec3 forward = object->TransformDirection(Vec3{0.0f, 0.0f, 1.0f});
            const float length = forward.Length();
            camera.forward = length > 0.00001f ? forward * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
            const float fov = std::clamp(static_cast<const Camera*>(component)->_fieldOfViewDeg, 1.0f, 179.0f);
            camera.tanHalfFov = std::tan(fov * 0.5f * 0.017453292f);
            registry.cameras.push_back(camera);
        }
        for (EvaluationCandidate& candidate : registry.candidates)
        {
            AnimatorEntry& entry = entries[candidate.entry];
            const Animator* animator = SystemResolveAnimator(entry.animator);
            const SceneObject* object = animator->GetOwner();
            if (object == nullptr)
            {
                candidate.score = animator->_priority;
                continue;
            }
            const SkeletonAsset* asset = Animator::ResolveSkeletonAsset(SystemSkeleton(*animator));
            if (asset != nullptr && asset->GetHandle() != entry.radiusSkeleton)
            {
                entry.radiusSkeleton = asset->GetHandle();
                entry.radius = SkeletonRadius(*asset);
            }
            else if (asset == nullptr && entry.radiusSkeleton != 0)
            {
                entry.radiusSkeleton = 0;
                entry.radius = 1.0f;
            }
            const Vec3 scale = object->GetWorldScale();
            const float largest = std::max({std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)});
            candidate.score = Score(registry.cameras, object->GetWorldPosition(), entry.radius * largest, animator->_priority);
        }
    }

    // 6-7. Selection.
    Select(registry.candidates, budget, interval, registry.selected);
    registry.selectedFlags.assign(entries.size(), 0);
    for (const uint32_t index : registry.selected)
        registry.selectedFlags[index] = 1;

    // 8. Held back: count the pass and glide.
    for (const uint32_t index : registry.active)
    {
        if (registry.selectedFlags[index] != 0)
            continue;
        AnimatorEntry& entry = entries[index];
        if (budget > 0 && entry.phase == 0)
        {
            entry.phase = 1;
            entry.skipped = registry.phaseCounter % (interval - 1) + 1;
            ++registry.phaseCounter;
        }
        else
            ++entry.skipped;
        const Animator* animator = SystemResolveAnimator(entry.animator);
        if (settings->interpolateThrottled && animator != nullptr)
            SystemStepInterpolation(entry, *animator, SystemTimeStep(*animator));
    }

    // 9. Evaluate the selected entries. Entries are looked up by index each time: a callback inside an
    // update may register another animator and grow the list.
    for (size_t s = 0; s < registry.selected.size(); ++s)
    {
        const uint32_t index = registry.selected[s];
        if (index >= entries.size())
            continue;
        Animator* animator = SystemResolveAnimator(entries[index].animator);
        if (animator == nullptr)
            continue;
        const float owed = entries[index].pending;
        const uint32_t skipped = entries[index].skipped;
        entries[index].pending = 0.0f;
        entries[index].skipped = 0;
        if (skipped > 0 && settings->interpolateThrottled)
        {
            SystemStepInterpolation(entries[index], *animator, SystemTimeStep(*animator));
            animator = SystemResolveAnimator(entries[index].animator);
            Skeleton* skeleton = animator != nullptr ? SystemSkeleton(*animator) : nullptr;
            if (animator == nullptr)
                continue;
            if (skeleton == nullptr)
            {
                entries[index].targetPose.clear();
                entries[index].glideLeft = 0.0f;
                animator->Update(owed);
                continue;
            }
            registry.scratch.assign(skeleton->localPoses.begin(), skeleton->localPoses.end());
            const uint64_t skeletonHandle = skeleton->GetHandle();
            animator->Update(owed);
            if (index >= entries.size())
                continue;
            AnimatorEntry& entry = entries[index];
            Component* still = Component::Resolve(skeletonHandle);
            if (still == nullptr)
            {
                entry.targetPose.clear();
                entry.glideLeft = 0.0f;
                continue;
            }
            auto* live = static_cast<Skeleton*>(still);
            entry.targetPose.assign(live->localPoses.begin(), live->localPoses.end());
            entry.glideLeft = owed > 0.0f ? owed : 0.0f;
            if (!(owed > 0.0f) || registry.scratch.size() != entry.targetPose.size())
            {
                entry.targetPose.clear();
                entry.glideLeft = 0.0f;
            }
            else
            {
                for (size_t b = 0; b < registry.scratch.size(); ++b)
                    live->SetLocalPose(uint32_t(b), registry.scratch[b]);
                live->UpdateBoneMatrices();
            }
        }
        else
        {
            entries[index].targetPose.clear();
            entries[index].glideLeft = 0.0f;
            animator->Update(owed);
        }
    }
}
} // namespace AnimationSystem
} // namespace Quillfern
