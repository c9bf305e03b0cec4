#pragma once
// AnimatorStateMachine: the behaviour that runs an AnimatorController's state machines on its object,
// on the Update and FixedUpdate stages.

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class AnimatorController;

// Reflected "AnimatorStateMachine": base Behavior, creatable; type attribute BehaviorTicks 3 (OnUpdate
// and OnFixedUpdate); field _controller.
class AnimatorStateMachine : public Behavior
{
    QF_REFLECTED(AnimatorStateMachine, Behavior)
public:
    AnimatorStateMachine() = default;
    ~AnimatorStateMachine() override = default;

    Handle<AnimatorController> _controller;
    // Run-time state per controller parameter and layer, built when the controller binds.
    std::pmr::vector<float> parameterValues{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint64_t> triggers{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint32_t> layerStates{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<float> layerWeights{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint32_t> pendingTransitions{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern
