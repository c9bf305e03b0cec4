#pragma once
// Property binders: components that feed a value read from another scene object (a position, the position of
// the previous update, a velocity, a transform, whether it is active) into an exposed property of the
// VisualEffect on their own object, once a frame, before the effects step. A binder whose target is unset
// keeps summing the frame time, so its first application divides by the whole time since the last one.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>

namespace Quillfern
{
class SceneObject;
class VisualEffect;

enum class VisualEffectBinderSpace : uint8_t
{
    Automatic = 0, // world coordinates
    World = 1,
    Local = 2, // in the effect object's space
};
QF_REFLECT_ENUM(VisualEffectBinderSpace, Automatic, World, Local)

enum class VisualEffectEnabledCheck : uint8_t
{
    ActiveInHierarchy = 0,
    ActiveSelf = 1,
};
QF_REFLECT_ENUM(VisualEffectEnabledCheck, ActiveInHierarchy, ActiveSelf)

// Reflected "VisualEffectBinder": base Component, component and abstract, no fields.
class VisualEffectBinder : public Component
{
    QF_REFLECTED(VisualEffectBinder, Component)
public:
    VisualEffectBinder() = default;
    ~VisualEffectBinder() override = default;

    void OnEnable() override;
    void OnDisable() override;

    // True when the target is set and resolves (the same for every binder).
    virtual bool IsBound(VisualEffect& effect) = 0;
    virtual void Apply(VisualEffect& effect, float accumulatedTime) = 0;

    // A world point in the effect's space: inverse(effect world) x p for Local when it can be inverted.
    static Vec3 ToEffectSpace(const VisualEffect& effect, VisualEffectBinderSpace space, const Vec3& point);
    // Euler angles in degrees (x, y, z) of a rotation, as effect "_angles" properties take them.
    static Vec3 EulerDegrees(const Quat& rotation);

    // The target object, or null when unset or gone.
    static SceneObject* ResolveTarget(const Handle<SceneObject>& target);

    float accumulatedTime = 0.0f; // frame time summed since the binder last applied
};

class VisualEffectPositionBinder : public VisualEffectBinder
{
    QF_REFLECTED(VisualEffectPositionBinder, VisualEffectBinder)
public:
    VisualEffectPositionBinder() = default;
    bool IsBound(VisualEffect& effect) override;
    void Apply(VisualEffect& effect, float accumulatedTime) override;

    std::string property = "Position";
    Handle<SceneObject> target;
    VisualEffectBinderSpace space = VisualEffectBinderSpace::Automatic;
};

class VisualEffectPreviousPositionBinder : public VisualEffectBinder
{
    QF_REFLECTED(VisualEffectPreviousPositionBinder, VisualEffectBinder)
public:
    VisualEffectPreviousPositionBinder() = default;
    bool IsBound(VisualEffect& effect) override;
    void OnEnable() override;
    void Apply(VisualEffect& effect, float accumulatedTime) override;

    std::string property = "PreviousPosition";
    Handle<SceneObject> target;
    VisualEffectBinderSpace space = VisualEffectBinderSpace::Automatic;
    Vec3 previousPosition{0, 0, 0};
    bool hasPrevious = false;
};

class VisualEffectVelocityBinder : public VisualEffectBinder
{
    QF_REFLECTED(VisualEffectVelocityBinder, VisualEffectBinder)
public:
    VisualEffectVelocityBinder() = default;
    bool IsBound(VisualEffect& effect) override;
    void OnEnable() override;
    void Apply(VisualEffect& effect, float accumulatedTime) override;

    std::string property = "Velocity";
    Handle<SceneObject> target;
    VisualEffectBinderSpace space = VisualEffectBinderSpace::Automatic;
    Vec3 previousPosition{0, 0, 0};
    bool hasPrevious = false;
};

// Sets `property` + "_position", "_angles" (degrees) and "_scale".
class VisualEffectTransformBinder : public VisualEffectBinder
{
    QF_REFLECTED(VisualEffectTransformBinder, VisualEffectBinder)
public:
    VisualEffectTransformBinder() = default;
    bool IsBound(VisualEffect& effect) override;
    void Apply(VisualEffect& effect, float accumulatedTime) override;

    std::string property = "Transform";
    Handle<SceneObject> target;
    VisualEffectBinderSpace space = VisualEffectBinderSpace::Automatic;
};

class VisualEffectEnabledBinder : public VisualEffectBinder
{
    QF_REFLECTED(VisualEffectEnabledBinder, VisualEffectBinder)
public:
    VisualEffectEnabledBinder() = default;
    bool IsBound(VisualEffect& effect) override;
    void Apply(VisualEffect& effect, float accumulatedTime) override;

    std::string property = "Enabled";
    Handle<SceneObject> target;
    VisualEffectEnabledCheck check = VisualEffectEnabledCheck::ActiveInHierarchy;
};
} // namespace Quillfern
