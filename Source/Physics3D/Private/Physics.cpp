// The Physics queries: argument checks, then the physics world.
#include <Quillfern/Physics3D/Physics.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <cmath>

namespace Quillfern::Physics
{
namespace
{
bool QueryVectorFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool RadiusIsUsable(const char* query, float radius)
{
    if (radius > 0.0f)
        return true;
    QF_LOG_WARN("Physics", "{} was given a radius of {} (a 0 radius returns no hit). Use Raycast for it", query, radius);
    return false;
}
} // namespace

bool Raycast(const Ray& ray, PhysicsHit& hit, float maxDistance, const PhysicsQueryFilter& filter)
{
    hit = {};
    // Numbers that are not finite never reach Bullet.
    if (!QueryVectorFinite(ray.origin) || !QueryVectorFinite(ray.direction) || !std::isfinite(maxDistance))
        return false;
    return PhysicsWorld::Instance().Raycast(ray, maxDistance, filter, hit);
}

bool SphereCast(const Ray& ray, float radius, PhysicsHit& hit, float maxDistance, const PhysicsQueryFilter& filter)
{
    hit = {};
    if (!RadiusIsUsable("SphereCast", radius))
        return false;
    if (!std::isfinite(radius) || !QueryVectorFinite(ray.origin) || !QueryVectorFinite(ray.direction) ||
        !std::isfinite(maxDistance))
        return false;
    return PhysicsWorld::Instance().ShapeCast(&ray.origin, 1, radius, ray.direction, maxDistance, filter, hit);
}

bool CapsuleCast(const Vec3& point1, const Vec3& point2, float radius, const Vec3& direction, PhysicsHit& hit,
                 float maxDistance, const PhysicsQueryFilter& filter)
{
    hit = {};
    if (!RadiusIsUsable("CapsuleCast", radius))
        return false;
    if (!std::isfinite(radius) || !QueryVectorFinite(point1) || !QueryVectorFinite(point2) ||
        !QueryVectorFinite(direction) || !std::isfinite(maxDistance))
        return false;
    const float length = direction.Length();
    const Vec3 unit = length > 0.00001f ? direction * (1.0f / length) : Vec3{};
    if (!(length > 0.00001f))
    {
        QF_LOG_WARN("Physics", "CapsuleCast was given a 0-length direction. Nothing was cast");
        return false;
    }
    const Vec3 points[2] = {point1, point2};
    return PhysicsWorld::Instance().ShapeCast(points, 2, radius, unit, maxDistance, filter, hit);
}

int OverlapSphere(const Vec3& center, float radius, std::vector<uint64_t>& results, const PhysicsQueryFilter& filter)
{
    results.clear();
    if (!RadiusIsUsable("OverlapSphere", radius))
        return 0;
    if (!std::isfinite(radius) || !QueryVectorFinite(center))
        return 0;
    return PhysicsWorld::Instance().OverlapShape(&center, 1, radius, filter, results);
}
} // namespace Quillfern::Physics
