#pragma once
// AnimatorStateMachine: the behaviour that runs an AnimatorController on the Animator of its own object.
// The game drives it only through the parameter setters; each evaluation (Update, or FixedUpdate for an
// AnimatePhysics Animator) enters default states, fires transitions, follows planned routes and hands
// the current states' weighted clips to the Animator's layers.
//
//   machine->SetFloat("Movement", 1.0f);   // Locomotion blends toward Walk
//   machine->SetTrigger("Boop");           // fires the first transition naming it, then resets
//   machine->TravelTo("Sit", 0);           // hop by hop along the states' own transitions
//
// The run-time copy (one layer state per controller layer, one value per parameter) is built lazily and
// rebuilt when _controller or the controller's revision changes. Main thread only.

#include <Quillfern/Animation/Animator.h>
#include <Quillfern/Animation/AnimatorController.h>
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct AnimatorLayerState
{
    int32_t state = -1;        // index into the controller's states; -1 before the layer entered one
    int32_t animatorLayer = 0; // the Animator layer this controller layer drives
    std::pmr::vector<int32_t> route{Memory::GetResource(MemoryTag::Scene)}; // next hop last
    uint32_t motionCount = 0;  // motions handed to the Animator when the state was entered
};

// Child weights of blend node `node` for parameter values (x, y) into out (at most capacity); raw are
// a Direct node's raw weights, one per child (null: none). Returns how many weights were written.
uint32_t ComputeBlendWeights(const AnimatorController& controller, int32_t node, float x, float y, const float* raw,
                             float* out, uint32_t capacity);
// Negative weights become 0 and the rest are scaled to sum 1; all zero gives the fallback weight 1.
void NormalizeBlendWeights(float* weights, uint32_t count, uint32_t fallback);

// Reflected "AnimatorStateMachine": base Behavior, creatable; type attribute BehaviorTicks 3 (OnUpdate
// and OnFixedUpdate); field _controller.
class AnimatorStateMachine : public Behavior
{
    QF_REFLECTED(AnimatorStateMachine, Behavior)
public:
    AnimatorStateMachine() = default;
    ~AnimatorStateMachine() override = default;

    void OnEnable() override {}
    void OnDisable() override;
    void OnUpdate() override;
    void OnFixedUpdate() override;

    // Parameters: true when a value was stored (a live controller has the parameter). None looks at
    // the parameter's kind.
    bool SetFloat(std::string_view name, float value); // non-finite stores 0
    bool SetInteger(std::string_view name, int32_t value);
    bool SetBool(std::string_view name, bool value);
    bool SetTrigger(std::string_view name);
    bool ResetTrigger(std::string_view name);
    float GetFloat(std::string_view name) const;
    int32_t GetInteger(std::string_view name) const; // nearest whole number, halves away from zero
    bool GetBool(std::string_view name) const;

    // States.
    void Evaluate();
    bool TravelTo(std::string_view state, int32_t layer);
    bool CrossFade(std::string_view state, float fade, int32_t layer);
    int32_t GetCurrentState(int32_t layer) const;
    uint64_t GetRouteLength(int32_t layer) const;
    float GetNormalizedTime(int32_t layer) const;

    // The first live Animator of the object; 0 when detached or none.
    uint64_t GetAnimator() const;
    // Brings the run-time copy up to date; the live controller or null.
    AnimatorController* Refresh();
    // Appends the weighted clips of a motion tree to motionList.
    void Flatten(int32_t root, float weight, float speed);

    const AnimatorTransition* ChooseTransition(const AnimatorLayerState& layer, float t) const;
    bool ConditionsMet(const AnimatorTransition& transition) const;
    void ConsumeTriggers(const AnimatorTransition& transition);
    // False when it couldn't act (no controller, no Animator, or no such state).
    bool EnterState(AnimatorLayerState& layer, int32_t state, float fade, float start);
    void RefreshWeights(AnimatorLayerState& layer);

    Handle<AnimatorController> _controller;

    uint64_t boundController = 0;
    uint64_t builtHandle = 0;
    uint32_t builtRevision = 0;
    std::pmr::vector<AnimatorLayerState> layerStates{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<float> parameterValues{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<BlendMotion> motionList{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<float> directWeights{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<int32_t> routeQueue{Memory::GetResource(MemoryTag::Scene)};
    // The Animator the layer map was made for and the layers it appended there, reused by the next build.
    uint64_t mappedAnimator = 0;
    std::pmr::vector<int32_t> appendedLayers{Memory::GetResource(MemoryTag::Scene)};

private:
    AnimatorController* Bound() const;
    Animator* ResolveAnimator() const;
    void MapLayers(size_t count);
    // Removes the layers appended to the mapped Animator, highest index first.
    void ReleaseAppendedLayers();
    void FireTransition(AnimatorLayerState& layer, const AnimatorTransition& transition, float t);
    float StateSpeed(const AnimatorController& controller, const AnimatorState& state) const;
    // Refresh, then the value into the parameter's slot; false when there is none.
    bool StoreParameter(std::string_view name, float value);
    // The value slot of a parameter, or null.
    float* FindValue(std::string_view name);
    const float* FindValue(std::string_view name) const;
};
} // namespace Quillfern
