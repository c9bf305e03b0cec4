#pragma once
// The animation system: the registry of enabled Animators and the passes that evaluate them, once per
// FixedUpdate step for AnimatePhysics Animators and once per Update for the others. With an
// "evaluationBudget" the most visible and most important Animators of a pass are evaluated and the
// others are held back (every one at least once in "maxThrottleInterval" passes); a held-back skeleton
// can glide toward its last evaluated pose. Main thread only.

#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <span>
#include <vector>

namespace Quillfern
{
class Animator;

struct EvaluationCandidate
{
    uint32_t entry = 0;
    uint32_t cost = 0;
    float score = 0.0f;
    uint32_t skipped = 0;
};

struct ThrottleCamera
{
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 forward{0.0f, 0.0f, 0.0f};
    float tanHalfFov = 1.0f;
};

enum class AnimationStage : uint8_t
{
    Update = 0,
    FixedUpdate = 1,
};

namespace AnimationSystem
{
void Register(uint64_t animator);
void Unregister(uint64_t animator);
void OnUpdateStage(void* context, void* userData);
void OnFixedUpdateStage(void* context, void* userData);
// One pass over the stage's Animators with their own time steps from the clock.
void Tick(AnimationStage stage);
uint32_t CountLive();

uint32_t Cost(uint32_t bones, uint32_t channels);
float SkeletonRadius(const SkeletonAsset& skeleton);
float Score(std::span<const ThrottleCamera> cameras, const Vec3& position, float radius, float priority);
// Fills selected with candidate entry indices in evaluation order; returns the cost used.
uint32_t Select(std::span<const EvaluationCandidate> candidates, uint32_t budget, uint32_t interval,
                std::vector<uint32_t>& selected);

// Test and probe access to one entry's scheduling state (by registry order); false past the end.
struct EntryState
{
    uint64_t animator = 0;
    uint32_t skipped = 0;
    float pending = 0.0f;
    float glideLeft = 0.0f;
    size_t targetPoseSize = 0;
};
bool GetEntryState(uint32_t index, EntryState& out);
} // namespace AnimationSystem
} // namespace Quillfern
