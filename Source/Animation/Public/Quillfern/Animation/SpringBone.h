#pragma once
// SpringBone and SpringBoneCollider: a chain of bones below a root that lags behind its motion like a
// damped spring (hair, tails, cloth strips), kept out of the colliders it lists.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/FrameStages.h>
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

// One simulated point of a spring-bone chain: a bone (skeleton mode) or a scene object (object mode).
struct SpringNode
{
    uint32_t bone = 0;
    uint64_t object = 0;
    int32_t childCount = 0; // children the object had when bound (object mode)
    int32_t parent = -1;
    int32_t firstChild = -1;
    Vec3 position{0, 0, 0};         // simulated world position
    Vec3 previousPosition{0, 0, 0}; // one substep earlier
    Quat swing;                     // world rotation from the rest bone direction to the simulated one
    Vec3 restPosition{0, 0, 0};     // the animated local transform captured this frame
    Quat restRotation;
    Vec3 restScale{1, 1, 1};
    Vec3 writtenPosition{0, 0, 0}; // the local transform written last
    Quat writtenRotation;
    Vec3 writtenScale{1, 1, 1};
    bool written = false;
};

class SceneObject;
class Skeleton;
class SkeletonAsset;

// Reflected "SpringBone": base Component, creatable (storage zeroed before construction); twelve fields.
// With a Skeleton on its object it simulates the bone named _rootBone and every bone below it; without
// one, the object itself and all its descendants. Enabled spring bones are stepped in LateUpdate, after
// animation has posed the bones.
class SpringBone : public Component
{
    QF_REFLECTED(SpringBone, Component)
public:
    SpringBone() = default;
    ~SpringBone() override;

    void OnEnable() override;
    void OnDisable() override;

    // Advances the chain by dt seconds of scaled time and writes the bones.
    void Step(float dt);
    // A new root bone name unbinds the chain; the next step binds it again.
    void SetRootBone(const std::string& name);
    // The next step seeds every point at its animated position with no velocity.
    void ResetSimulation() { initialized = false; }
    // Skeleton mode: binds (or keeps) the chain below _rootBone; true when it has more than one node.
    bool Bind(const SkeletonAsset& asset);
    // Object mode: binds (or keeps) the object and its descendants; true when there is more than one.
    bool BindObjects(SceneObject& object);

    std::string _rootBone; // skeleton mode: name of the chain's root bone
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

    std::pmr::vector<SpringNode> nodes{Memory::GetResource(MemoryTag::Scene)}; // root first, parents first
    std::pmr::vector<Vec3> restOffsets{Memory::GetResource(MemoryTag::Scene)};
    uint64_t skeletonKey = 0;     // the skeleton the nodes were bound to; 0 in object mode or unbound
    float timeAccumulator = 0.0f; // simulated time carried to the next frame
    double simulatedTime = 0.0;   // since the last (re)initialisation; drives the gust noise
    bool initialized = false;
    bool warnedMissingBone = false;
    Vec3 previousRootPosition{0, 0, 0};
    Quat previousRootRotation;
};

// The enabled spring bones, stepped by a LateUpdate callback at order 0.
namespace SpringBoneSystem
{
void Register(OwnerToken owner);
void Shutdown();
// The stage callback: steps every live registered spring bone with the frame's scaled delta time.
void LateUpdate(void* context, void* user);
// Registry access for the components and for checks.
void Add(uint64_t handle);
void Remove(uint64_t handle);
size_t Count();
// The gust noise value of cell c, in [-1, 1).
float NoiseValue(int64_t cell);
// The gust noise at x: the two neighbouring cells' values blended by a quintic fade. Any x is defined
// (positions past the 64-bit range are wrapped first).
float Noise(double x);
} // namespace SpringBoneSystem
} // namespace Quillfern
