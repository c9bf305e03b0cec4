// AnimatorStateMachine: the run-time copy of a controller, parameters, motion flattening and blend
// weights, and each evaluation's states, transitions, routes and layer settings.
#include <Quillfern/Animation/AnimatorStateMachine.h>

#include "AnimationNumbers.h"

#include <Quillfern/Animation/AnimationModule.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace Quillfern
{
QF_REFLECT(AnimatorStateMachine)
{
    // Update and FixedUpdate only: the state machines step with the game and with physics, and nothing
    // of theirs waits for LateUpdate.
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 2));
    QF_FIELD(_controller);
}

#define QF_STATE_MACHINE_LOG(level, function, ...)                                                                 \
    QF_LOG_AT(level, "Animation", "Source/Animation/Private/AnimatorStateMachine", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr uint32_t StateMachineMaxBlendChildren = 64;
constexpr int32_t StateMachineMaxDepth = 8;
constexpr int32_t StateMachineMaxAnyStateMachines = 9;

// x rounded to the nearest whole number (halves away from zero) and held to the i32 range; false for NaN,
// which never reaches a conversion.
bool StateMachineRound(float x, int32_t& out)
{
    return AnimationTruncateToInt32(x >= 0.0f ? double(x) + 0.5 : double(x) - 0.5, out);
}

bool StateMachineValid(int32_t index, size_t count)
{
    return index >= 0 && size_t(index) < count;
}

float StateMachineLength(float x, float y)
{
    return std::sqrt(x * x + y * y);
}
} // namespace

void NormalizeBlendWeights(float* weights, uint32_t count, uint32_t fallback)
{
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
    {
        weights[i] = std::max(weights[i], 0.0f);
        sum += weights[i];
    }
    if (sum > 0.0f)
    {
        for (uint32_t i = 0; i < count; ++i)
            weights[i] /= sum;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        weights[i] = i == fallback ? 1.0f : 0.0f;
}

uint32_t ComputeBlendWeights(const AnimatorController& controller, int32_t nodeIndex, float x, float y, const float* raw,
                             float* w, uint32_t capacity)
{
    if (!StateMachineValid(nodeIndex, controller.nodes.size()) || w == nullptr)
        return 0;
    const AnimatorMotionNode& node = controller.nodes[size_t(nodeIndex)];
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(node.children.size(), capacity));
    const auto kind = static_cast<AnimatorMotionKind>(node.kind);
    if (n == 0 || kind == AnimatorMotionKind::Clip)
        return 0;
    if (n == 1 && kind != AnimatorMotionKind::Direct)
    {
        w[0] = 1.0f;
        return 1;
    }
    auto px = [&](uint32_t i) { return node.children[i].x; };
    auto py = [&](uint32_t i) { return node.children[i].y; };
    uint32_t nearest = 0;
    float nearestDistance = std::numeric_limits<float>::infinity();
    for (uint32_t i = 0; i < n; ++i)
    {
        const float dx = x - px(i);
        const float dy = y - py(i);
        const float distance = dx * dx + dy * dy;
        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = i;
        }
    }

    switch (kind)
    {
    case AnimatorMotionKind::Blend1D:
    {
        std::fill(w, w + n, 0.0f);
        int32_t lo = -1;
        int32_t hi = -1;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (px(i) <= x && (lo < 0 || px(i) > px(uint32_t(lo))))
                lo = int32_t(i);
            if (px(i) >= x && (hi < 0 || px(i) < px(uint32_t(hi))))
                hi = int32_t(i);
        }
        if (lo < 0 && hi < 0)
            w[nearest] = 1.0f;
        else if (lo < 0)
            w[hi] = 1.0f;
        else if (hi < 0 || hi == lo)
            w[lo] = 1.0f;
        else
        {
            const float xl = px(uint32_t(lo));
            const float xh = px(uint32_t(hi));
            const float t = xl < xh ? (x - xl) / (xh - xl) : 0.0f;
            w[lo] = 1.0f - t;
            w[hi] = t;
        }
        return n;
    }
    case AnimatorMotionKind::Blend2DCartesian:
        for (uint32_t i = 0; i < n; ++i)
        {
            float weight = 1.0f;
            for (uint32_t j = 0; j < n; ++j)
            {
                if (j == i)
                    continue;
                const float dx = px(j) - px(i);
                const float dy = py(j) - py(i);
                const float d2 = dx * dx + dy * dy;
                const float h = d2 > 0.0f ? 1.0f - (dx * (x - px(i)) + dy * (y - py(i))) / d2 : 1.0f;
                weight = std::min(weight, h);
            }
            w[i] = weight;
        }
        NormalizeBlendWeights(w, n, nearest);
        return n;
    case AnimatorMotionKind::Blend2DDirectional:
    {
        const float pLength = StateMachineLength(x, y);
        const float p2 = x * x + y * y;
        for (uint32_t i = 0; i < n; ++i)
        {
            const float xi = px(i);
            const float yi = py(i);
            const float oi = StateMachineLength(xi, yi);
            const float i2 = xi * xi + yi * yi;
            const float meanP = (pLength + oi) / 2.0f;
            const float m = meanP > 0.0f ? (pLength - oi) / meanP : 0.0f;
            const float a = p2 > 0.0f && i2 > 0.0f ? 2.0f * std::atan2(xi * y - yi * x, xi * x + yi * y) : 0.0f;
            float weight = 1.0f;
            for (uint32_t j = 0; j < n; ++j)
            {
                if (j == i)
                    continue;
                const float xj = px(j);
                const float yj = py(j);
                const float oj = StateMachineLength(xj, yj);
                const float j2 = xj * xj + yj * yj;
                const float meanJ = (oi + oj) / 2.0f;
                const float e = meanJ > 0.0f ? (oj - oi) / meanJ : 0.0f;
                float h = 1.0f;
                if (i2 > 0.0f)
                {
                    const float f = j2 > 0.0f ? 2.0f * std::atan2(xi * yj - yi * xj, xi * xj + yi * yj) : 0.0f;
                    const float g = e * e + f * f;
                    h = g > 0.0f ? 1.0f - (e * m + f * a) / g : 1.0f;
                }
                else
                    h = e * e > 0.0f ? 1.0f - (e * m) / (e * e) : 1.0f;
                weight = std::min(weight, h);
            }
            w[i] = weight;
        }
        NormalizeBlendWeights(w, n, nearest);
        return n;
    }
    case AnimatorMotionKind::Direct:
    {
        float sum = 0.0f;
        for (uint32_t i = 0; i < n; ++i)
        {
            // NaN raw weights count as none.
            w[i] = raw != nullptr && raw[i] > 0.0f ? raw[i] : 0.0f;
            sum += w[i];
        }
        if (sum > 0.0f)
            for (uint32_t i = 0; i < n; ++i)
                w[i] /= sum;
        return n;
    }
    default:
        return 0;
    }
}

// ---- Run-time copy ----

AnimatorController* AnimatorStateMachine::Bound() const
{
    auto* controller = static_cast<AnimatorController*>(ObjectRegistry::Resolve(boundController));
    return controller != nullptr && TypeRegistry::IsA(controller->GetType(), AnimatorController::StaticType()) ? controller : nullptr;
}

uint64_t AnimatorStateMachine::GetAnimator() const
{
    const SceneObject* object = SceneObject::Resolve(GetObject());
    if (object == nullptr)
        return 0;
    const uint64_t handle = object->GetComponent<Animator>();
    return Component::Resolve(handle) != nullptr ? handle : 0;
}

Animator* AnimatorStateMachine::ResolveAnimator() const
{
    return static_cast<Animator*>(Component::Resolve(GetAnimator()));
}

void AnimatorStateMachine::ReleaseAppendedLayers()
{
    if (auto* animator = static_cast<Animator*>(Component::Resolve(mappedAnimator)))
    {
        std::sort(appendedLayers.begin(), appendedLayers.end(), std::greater<>());
        for (int32_t index : appendedLayers)
            animator->RemoveLayer(index);
    }
    appendedLayers.clear();
}

void AnimatorStateMachine::MapLayers(size_t count)
{
    layerStates.clear();
    Animator* animator = ResolveAnimator();
    const uint64_t animatorHandle = animator != nullptr ? animator->GetHandle() : 0;
    // A rebuild on the same Animator: the base layer drops the previous controller's mask, which the
    // evaluation only rebuilds for a layer that has mask entries of its own.
    if (animatorHandle != 0 && animatorHandle == mappedAnimator)
        if (AnimationLayer* base = animator->GetLayer(0))
            base->ClearMask();
    if (animatorHandle != mappedAnimator)
    {
        // The layers appended to an earlier Animator go with the map made for it.
        ReleaseAppendedLayers();
        mappedAnimator = animatorHandle;
    }
    const size_t wanted = animator != nullptr && count > 1 ? count - 1 : 0;
    for (size_t i = 0; i < count; ++i)
    {
        AnimatorLayerState& state = layerStates.emplace_back();
        if (i == 0 || animator == nullptr)
            continue;
        const size_t slot = i - 1;
        AnimationLayer* reused = slot < appendedLayers.size() ? animator->GetLayer(appendedLayers[slot]) : nullptr;
        if (reused == nullptr || appendedLayers[slot] == 0)
        {
            const int32_t added = animator->AddLayer();
            if (slot < appendedLayers.size())
                appendedLayers[slot] = added;
            else
                appendedLayers.push_back(added);
            state.animatorLayer = added;
            continue;
        }
        // A reused layer starts over: nothing of the previous controller's layer stays in the blend.
        reused->SetMotions(nullptr, 0);
        reused->fadingMotions.clear();
        reused->fading = 0;
        reused->playing = 0;
        reused->ClearMask();
        reused->weight = 1.0f;
        reused->blend = 0;
        reused->speed = 1.0f;
        state.animatorLayer = appendedLayers[slot];
    }
    if (appendedLayers.size() > wanted)
    {
        std::vector<int32_t> surplus(appendedLayers.begin() + std::ptrdiff_t(wanted), appendedLayers.end());
        appendedLayers.resize(wanted);
        std::sort(surplus.begin(), surplus.end(), std::greater<>());
        for (int32_t index : surplus)
            animator->RemoveLayer(index);
    }
}

AnimatorController* AnimatorStateMachine::Refresh()
{
    const uint64_t handle = _controller.Value;
    auto* controller = static_cast<AnimatorController*>(ObjectRegistry::Resolve(handle));
    if (controller != nullptr && !TypeRegistry::IsA(controller->GetType(), AnimatorController::StaticType()))
        controller = nullptr;
    const uint32_t revision = controller != nullptr ? controller->revision : 0;
    if (handle == builtHandle && revision == builtRevision && (handle != 0 || layerStates.empty()))
    {
        // The same controller on another Animator (one added after the build, or replaced): the layers
        // are mapped again and start over; parameter values stay.
        if (controller != nullptr && handle == boundController && GetAnimator() != mappedAnimator)
            MapLayers(controller->layers.size());
        // A controller destroyed while bound drives nothing any more: its appended layers go rather than
        // keep blending their last motions.
        if (controller == nullptr && !appendedLayers.empty())
            ReleaseAppendedLayers();
        return controller;
    }
    builtHandle = handle;
    builtRevision = revision;
    boundController = handle;
    layerStates.clear();
    parameterValues.clear();
    if (controller == nullptr)
    {
        // Nothing drives the layers an earlier controller had appended: they go rather than keep blending.
        MapLayers(0);
        return nullptr;
    }
    parameterValues.reserve(controller->parameters.size());
    for (const AnimatorParameter& parameter : controller->parameters)
        parameterValues.push_back(parameter.kind == uint8_t(AnimatorParameterKind::Trigger) ? 0.0f : parameter.defaultValue);
    MapLayers(controller->layers.size());
    return controller;
}

void AnimatorStateMachine::OnDisable()
{
    boundController = 0;
    builtHandle = 0;
    layerStates.clear();
}

// ---- Parameters ----

float* AnimatorStateMachine::FindValue(std::string_view name)
{
    const AnimatorController* controller = Bound();
    if (controller == nullptr)
        return nullptr;
    const int32_t index = controller->FindParameter(name);
    return StateMachineValid(index, parameterValues.size()) ? &parameterValues[size_t(index)] : nullptr;
}

const float* AnimatorStateMachine::FindValue(std::string_view name) const
{
    return const_cast<AnimatorStateMachine*>(this)->FindValue(name);
}

bool AnimatorStateMachine::StoreParameter(std::string_view name, float value)
{
    Refresh();
    float* slot = FindValue(name);
    if (slot == nullptr)
        return false;
    *slot = value;
    return true;
}

bool AnimatorStateMachine::SetFloat(std::string_view name, float value)
{
    return StoreParameter(name, std::isfinite(value) ? value : 0.0f);
}

bool AnimatorStateMachine::SetInteger(std::string_view name, int32_t value)
{
    return StoreParameter(name, static_cast<float>(value));
}

bool AnimatorStateMachine::SetBool(std::string_view name, bool value)
{
    return StoreParameter(name, value ? 1.0f : 0.0f);
}

bool AnimatorStateMachine::SetTrigger(std::string_view name)
{
    return StoreParameter(name, 1.0f);
}

bool AnimatorStateMachine::ResetTrigger(std::string_view name)
{
    return StoreParameter(name, 0.0f);
}

float AnimatorStateMachine::GetFloat(std::string_view name) const
{
    const float* slot = FindValue(name);
    return slot != nullptr ? *slot : 0.0f;
}

int32_t AnimatorStateMachine::GetInteger(std::string_view name) const
{
    const float* slot = FindValue(name);
    int32_t whole = 0;
    return slot != nullptr && StateMachineRound(*slot, whole) ? whole : 0;
}

bool AnimatorStateMachine::GetBool(std::string_view name) const
{
    const float* slot = FindValue(name);
    return slot != nullptr && !(*slot == 0.0f);
}

// ---- Motion flattening ----

void AnimatorStateMachine::Flatten(int32_t root, float weight, float speed)
{
    const AnimatorController* controller = Bound();
    if (controller == nullptr)
        return;
    struct Entry
    {
        int32_t node;
        float weight;
        float speed;
        int32_t depth;
    };
    std::pmr::vector<Entry> stack{Memory::GetResource(MemoryTag::Scene)};
    stack.push_back({root, weight, speed, 0});
    auto value = [&](const std::pmr::string& name) {
        if (name.empty())
            return 0.0f;
        const int32_t index = controller->FindParameter(name);
        return StateMachineValid(index, parameterValues.size()) ? parameterValues[size_t(index)] : 0.0f;
    };
    std::array<float, StateMachineMaxBlendChildren> weights{};
    while (!stack.empty())
    {
        const Entry entry = stack.back();
        stack.pop_back();
        if (!StateMachineValid(entry.node, controller->nodes.size()) || entry.depth > StateMachineMaxDepth)
            continue;
        const AnimatorMotionNode& node = controller->nodes[size_t(entry.node)];
        if (node.kind == uint8_t(AnimatorMotionKind::Clip))
        {
            motionList.push_back(BlendMotion{node.clipHandle, entry.weight, entry.speed});
            continue;
        }
        const float x = value(node.parameterX);
        const float y = value(node.parameterY);
        const float* raw = nullptr;
        if (node.kind == uint8_t(AnimatorMotionKind::Direct))
        {
            directWeights.clear();
            for (const AnimatorMotionChild& child : node.children)
                directWeights.push_back(value(child.parameter));
            raw = directWeights.data();
        }
        const uint32_t n = ComputeBlendWeights(*controller, entry.node, x, y, raw, weights.data(), StateMachineMaxBlendChildren);
        if (node.children.size() > n)
            QF_STATE_MACHINE_LOG(LogLevel::Warn, "Flatten", "AnimatorController '{}': blend node {} has {} motions (only {} blended)",
                                 controller->virtualPath, entry.node, node.children.size(), n);
        for (uint32_t i = n; i-- > 0;)
        {
            const AnimatorMotionChild& child = node.children[i];
            stack.push_back({child.node, entry.weight * weights[i], entry.speed * child.speed, entry.depth + 1});
        }
    }
}

// ---- States and transitions ----

float AnimatorStateMachine::StateSpeed(const AnimatorController& controller, const AnimatorState& state) const
{
    float factor = 1.0f;
    if (!state.speedParameter.empty())
    {
        const int32_t index = controller.FindParameter(state.speedParameter);
        if (StateMachineValid(index, parameterValues.size()) &&
            controller.parameters[size_t(index)].kind == uint8_t(AnimatorParameterKind::Float))
            factor = parameterValues[size_t(index)];
    }
    return state.speed * factor;
}

bool AnimatorStateMachine::ConditionsMet(const AnimatorTransition& transition) const
{
    const AnimatorController* controller = Bound();
    if (controller == nullptr)
        return false;
    for (const AnimatorCondition& condition : transition.conditions)
    {
        const int32_t index = controller->FindParameter(condition.parameter);
        if (!StateMachineValid(index, parameterValues.size()))
            return false;
        if (condition.mode > uint8_t(AnimatorConditionMode::IfNot))
            continue;
        const float v = parameterValues[size_t(index)];
        const float th = condition.threshold;
        const bool isFloat = controller->parameters[size_t(index)].kind == uint8_t(AnimatorParameterKind::Float);
        const auto mode = static_cast<AnimatorConditionMode>(condition.mode);
        if (mode == AnimatorConditionMode::If)
        {
            if (v == 0.0f)
                return false;
            continue;
        }
        if (mode == AnimatorConditionMode::IfNot)
        {
            if (!(v == 0.0f))
                return false;
            continue;
        }
        // Every other comparison with NaN fails.
        if (std::isnan(v) || std::isnan(th))
            return false;
        bool holds = false;
        int32_t rv = 0;
        int32_t rth = 0;
        switch (mode)
        {
        case AnimatorConditionMode::Greater:
            holds = v > th;
            break;
        case AnimatorConditionMode::Less:
            holds = v < th;
            break;
        case AnimatorConditionMode::Equals:
            holds = isFloat ? v == th : StateMachineRound(v, rv) && StateMachineRound(th, rth) && rv == rth;
            break;
        case AnimatorConditionMode::NotEqual:
            holds = isFloat ? v != th : StateMachineRound(v, rv) && StateMachineRound(th, rth) && rv != rth;
            break;
        default:
            holds = true;
            break;
        }
        if (!holds)
            return false;
    }
    return true;
}

const AnimatorTransition* AnimatorStateMachine::ChooseTransition(const AnimatorLayerState& layer, float t) const
{
    const AnimatorController* controller = Bound();
    if (controller == nullptr || !StateMachineValid(layer.state, controller->states.size()))
        return nullptr;
    const size_t stateCount = controller->states.size();
    // A negative or NaN exit time means none.
    auto waiting = [t](const AnimatorTransition& transition) { return transition.exitTime >= 0.0f && t < transition.exitTime; };
    const AnimatorState& state = controller->states[size_t(layer.state)];
    for (const AnimatorTransition& transition : state.transitions)
    {
        if (!StateMachineValid(transition.destination, stateCount) || waiting(transition))
            continue;
        if (ConditionsMet(transition))
            return &transition;
    }
    int32_t machine = state.machine;
    for (int32_t step = 0; step < StateMachineMaxAnyStateMachines; ++step)
    {
        if (!StateMachineValid(machine, controller->machines.size()))
            break;
        const AnimatorMachine& current = controller->machines[size_t(machine)];
        for (const AnimatorTransition& transition : current.anyState)
        {
            if (!StateMachineValid(transition.destination, stateCount) || transition.destination == layer.state ||
                waiting(transition))
                continue;
            if (ConditionsMet(transition))
                return &transition;
        }
        machine = current.parent;
    }
    return nullptr;
}

void AnimatorStateMachine::ConsumeTriggers(const AnimatorTransition& transition)
{
    const AnimatorController* controller = Bound();
    if (controller == nullptr)
        return;
    for (const AnimatorCondition& condition : transition.conditions)
    {
        const int32_t index = controller->FindParameter(condition.parameter);
        if (StateMachineValid(index, parameterValues.size()) &&
            controller->parameters[size_t(index)].kind == uint8_t(AnimatorParameterKind::Trigger))
            parameterValues[size_t(index)] = 0.0f;
    }
}

bool AnimatorStateMachine::EnterState(AnimatorLayerState& layer, int32_t stateIndex, float fade, float start)
{
    const AnimatorController* controller = Bound();
    Animator* animator = ResolveAnimator();
    if (controller == nullptr || animator == nullptr || !StateMachineValid(stateIndex, controller->states.size()))
        return false;
    const AnimatorState& state = controller->states[size_t(stateIndex)];
    layer.state = stateIndex;
    motionList.clear();
    Flatten(state.motion, 1.0f, 1.0f);
    layer.motionCount = static_cast<uint32_t>(motionList.size());
    animator->PlayBlend(motionList.data(), motionList.size(), fade, layer.animatorLayer);
    AnimationLayer* target = animator->GetLayer(layer.animatorLayer);
    if (target == nullptr)
        return true;
    target->speed = StateSpeed(*controller, state);
    target->SetNormalizedTime(start);
    return true;
}

void AnimatorStateMachine::RefreshWeights(AnimatorLayerState& layer)
{
    const AnimatorController* controller = Bound();
    Animator* animator = ResolveAnimator();
    if (controller == nullptr || animator == nullptr || layer.state < 0 || layer.motionCount == 0 ||
        !StateMachineValid(layer.state, controller->states.size()))
        return;
    AnimationLayer* target = animator->GetLayer(layer.animatorLayer);
    if (target == nullptr)
        return;
    motionList.clear();
    Flatten(controller->states[size_t(layer.state)].motion, 1.0f, 1.0f);
    const size_t count = std::min<size_t>(motionList.size(), layer.motionCount);
    for (size_t i = 0; i < count; ++i)
        target->SetMotionWeight(i, motionList[i].weight);
}

void AnimatorStateMachine::FireTransition(AnimatorLayerState& layer, const AnimatorTransition& transition, float t)
{
    const int32_t destination = transition.destination;
    const float duration = transition.duration;
    const float start = transition.syncPhase ? t : transition.offset;
    ConsumeTriggers(transition);
    EnterState(layer, destination, duration, start);
}

void AnimatorStateMachine::Evaluate()
{
    AnimatorController* controller = Refresh();
    Animator* animator = ResolveAnimator();
    if (controller == nullptr || animator == nullptr)
        return;
    const SkeletonAsset* skeleton = Animator::ResolveSkeletonAsset(static_cast<const Skeleton*>(Component::Resolve(animator->GetSkeleton())));
    for (size_t i = 0; i < layerStates.size() && i < controller->layers.size(); ++i)
    {
        AnimatorLayerState& layer = layerStates[i];
        const AnimatorControllerLayer& source = controller->layers[i];
        if (layer.state < 0)
        {
            const int32_t machine = source.machine;
            if (!StateMachineValid(machine, controller->machines.size()) || controller->machines[size_t(machine)].defaultState < 0)
                continue;
            EnterState(layer, controller->machines[size_t(machine)].defaultState, 0.0f, 0.0f);
        }
        AnimationLayer* target = animator->GetLayer(layer.animatorLayer);
        if (target == nullptr)
            continue;
        target->weight = source.weight;
        target->blend = source.blend;
        if (skeleton != nullptr && !source.mask.empty() && target->mask.size() != skeleton->GetBoneCount())
        {
            target->ClearMask();
            for (const AnimatorLayerMaskEntry& entry : source.mask)
                target->SetMaskSubtree(skeleton, entry.bone, entry.weight);
        }
        const float t = target->normalizedTime;
        if (layer.route.empty())
        {
            if (const AnimatorTransition* transition = ChooseTransition(layer, t))
                FireTransition(layer, *transition, t);
        }
        else if (StateMachineValid(layer.state, controller->states.size()))
        {
            const int32_t hop = layer.route.back();
            for (const AnimatorTransition& transition : controller->states[size_t(layer.state)].transitions)
            {
                if (transition.destination != hop)
                    continue;
                if (!(transition.exitTime >= 0.0f && transition.exitTime > t))
                {
                    layer.route.pop_back();
                    FireTransition(layer, transition, t);
                }
                break;
            }
        }
        RefreshWeights(layer);
        if (StateMachineValid(layer.state, controller->states.size()))
            if (AnimationLayer* current = animator->GetLayer(layer.animatorLayer))
                current->speed = StateSpeed(*controller, controller->states[size_t(layer.state)]);
    }
}

void AnimatorStateMachine::OnUpdate()
{
    const Animator* animator = ResolveAnimator();
    if (animator != nullptr && animator->_updateMode != AnimatorUpdateMode::AnimatePhysics)
        Evaluate();
}

void AnimatorStateMachine::OnFixedUpdate()
{
    const Animator* animator = ResolveAnimator();
    if (animator != nullptr && animator->_updateMode == AnimatorUpdateMode::AnimatePhysics)
        Evaluate();
}

bool AnimatorStateMachine::TravelTo(std::string_view name, int32_t layerIndex)
{
    const AnimatorController* controller = Refresh();
    if (controller == nullptr || !StateMachineValid(layerIndex, layerStates.size()))
        return false;
    AnimatorLayerState& layer = layerStates[size_t(layerIndex)];
    const int32_t target = controller->FindState(name);
    const int32_t current = layer.state;
    if (target < 0 || current < 0)
        return false;
    layer.route.clear();
    if (target == current)
        return true;
    const size_t count = controller->states.size();
    if (!StateMachineValid(current, count))
        return false;
    std::pmr::vector<int32_t> previous(count, -2, Memory::GetResource(MemoryTag::Scene));
    previous[size_t(current)] = -1;
    routeQueue.clear();
    routeQueue.push_back(current);
    for (size_t head = 0; head < routeQueue.size(); ++head)
    {
        const int32_t from = routeQueue[head];
        for (const AnimatorTransition& transition : controller->states[size_t(from)].transitions)
        {
            const int32_t d = transition.destination;
            if (!StateMachineValid(d, count) || previous[size_t(d)] != -2)
                continue;
            previous[size_t(d)] = from;
            if (d == target)
            {
                for (int32_t step = target; step != current; step = previous[size_t(step)])
                    layer.route.push_back(step);
                return true;
            }
            routeQueue.push_back(d);
        }
    }
    return false;
}

bool AnimatorStateMachine::CrossFade(std::string_view name, float fade, int32_t layerIndex)
{
    const AnimatorController* controller = Refresh();
    if (controller == nullptr || !StateMachineValid(layerIndex, layerStates.size()))
        return false;
    const int32_t state = controller->FindState(name);
    if (state < 0)
        return false;
    AnimatorLayerState& layer = layerStates[size_t(layerIndex)];
    layer.route.clear();
    // False when the state couldn't be entered (no Animator): nothing crossfaded.
    return EnterState(layer, state, fade, 0.0f);
}

int32_t AnimatorStateMachine::GetCurrentState(int32_t layer) const
{
    return StateMachineValid(layer, layerStates.size()) ? layerStates[size_t(layer)].state : -1;
}

uint64_t AnimatorStateMachine::GetRouteLength(int32_t layer) const
{
    return StateMachineValid(layer, layerStates.size()) ? layerStates[size_t(layer)].route.size() : 0;
}

float AnimatorStateMachine::GetNormalizedTime(int32_t layer) const
{
    if (!StateMachineValid(layer, layerStates.size()))
        return 0.0f;
    const Animator* animator = ResolveAnimator();
    const AnimationLayer* target = animator != nullptr ? animator->GetLayer(layerStates[size_t(layer)].animatorLayer) : nullptr;
    return target != nullptr ? target->normalizedTime : 0.0f;
}
} // namespace Quillfern
