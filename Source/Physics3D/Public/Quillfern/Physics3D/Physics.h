#pragma once
// Scene queries against the simulated world as the last fixed step left it:
//
//   PhysicsHit hit;
//   if (Physics::Raycast({origin, Vec3{0, -1, 0}}, hit, 100.0f, {}))
//       ... hit.object, hit.point, hit.distance
//
// Casts report the closest hit, the overlap every collider touched once. Every query zeroes its result
// first; refused arguments (a radius not above 0, a 0 direction, numbers that are not finite) return false
// or 0 with that zeroed result. Main thread only.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Physics3D/CollisionCategories.h>

#include <cstdint>
#include <vector>

namespace Quillfern
{
struct Ray
{
    Vec3 origin{};
    Vec3 direction{}; // not normalised: its length scales the reach
};

struct PhysicsHit
{
    uint64_t collider = 0;
    uint64_t object = 0;
    uint64_t rigidbody = 0; // 0 for a static collider
    Vec3 point{};
    Vec3 normal{};
    float distance = 0.0f;
};

namespace Physics
{
bool Raycast(const Ray& ray, PhysicsHit& hit, float maxDistance, const PhysicsQueryFilter& filter);
bool SphereCast(const Ray& ray, float radius, PhysicsHit& hit, float maxDistance, const PhysicsQueryFilter& filter);
bool CapsuleCast(const Vec3& point1, const Vec3& point2, float radius, const Vec3& direction, PhysicsHit& hit,
                 float maxDistance, const PhysicsQueryFilter& filter);
int OverlapSphere(const Vec3& center, float radius, std::vector<uint64_t>& results, const PhysicsQueryFilter& filter);
} // namespace Physics
} // namespace Quillfern
