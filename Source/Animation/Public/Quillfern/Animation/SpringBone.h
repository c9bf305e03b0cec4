#pragma once
// SpringBone and SpringBoneCollider: a chain of bones below a root that lags behind its motion like a
// damped spring (hair, tails, cloth strips), kept out of the colliders it lists.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
// The axis a chain's bones may swing around; None lets them swing freely.
enum class SpringBoneHingeAxis : uint8_t
{
    None = 0,
    X = 1,
    Y = 2,
    Z = 3,
};
QF_REFLECT_ENUM(SpringBoneHingeAxis, None, X, Y, Z)

enum class SpringBoneColliderShape : uint8_t
{
    Sphere = 0,
    Capsule = 1, // along the object's up axis, _height long
};
QF_REFLECT_ENUM(SpringBoneColliderShape, Sphere, Capsule)

// Reflected "SpringBoneCollider": base Component, creatable (storage zeroed before construction).
class SpringBoneCollider : public Component
{
    QF_REFLECTED(SpringBoneCollider, Component)
public:
    SpringBoneCollider() = default;
    ~SpringBoneCollider() override = default;

    SpringBoneColliderShape _shape = SpringBoneColliderShape::Sphere;
    float _radius = 0.05f;
    float _height = 0.2f;
    Vec3 _center{0, 0, 0};
};

// Reflected "SpringBone": base Component, creatable (storage zeroed before construction); twelve fields.
class SpringBone : public Component
{
    QF_REFLECTED(SpringBone, Component)
public:
    SpringBone() = default;
    ~SpringBone() override = default;

    std::string _rootBone; // name of the chain's first bone below the object
    float _stiffness = 0.1f;
    float _damping = 0.1f;
    Vec3 _gravity{0, 0, 0};
    Vec3 _gust{0, 0, 0};
    float _gustFrequency = 0.5f;
    float _maxAngleDeg = 60.0f;
    SpringBoneHingeAxis _hingeAxis = SpringBoneHingeAxis::None;
    float _radius = 0.02f;
    float _weight = 1.0f;
    float _stepRate = 60.0f; // simulation steps per second
    std::pmr::vector<Handle<SpringBoneCollider>> _colliders{Memory::GetResource(MemoryTag::Scene)};

    // Simulation state, built when the chain binds to its bones.
    std::pmr::vector<uint64_t> chainBones{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<Vec3> particles{Memory::GetResource(MemoryTag::Scene)};
    float stepAccumulator = 0.0f;
    float gustPhase = 0.0f;
    uint32_t boundPoseVersion = 0;
    Quat rootRotation; // identity until the chain binds
};
} // namespace Quillfern
