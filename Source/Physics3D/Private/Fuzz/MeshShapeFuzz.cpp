// Mesh shapes from arbitrary vertex bytes, strides and indices: the geometry check refuses what would
// have Bullet read outside the points, and whatever it accepts builds (or is refused by) the bridge
// without reading out of bounds, as a triangle mesh on a static body and as a convex hull.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Quillfern;

namespace
{
uint32_t MeshFuzzWorld = 0;
uint64_t MeshFuzzBody = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    BackendBullet::InstallHooks();
    BackendBullet::CreateWorld(PhysicsWorldConfig{}, MeshFuzzWorld);
    BodyDescription description;
    description.type = BodyTypeStatic;
    BackendBullet::CreateBody(MeshFuzzWorld, description, MeshFuzzBody);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Byte 0: the stride; byte 1: how many indices follow (x3); byte 2: flags (hull, mirrored scale).
    const size_t stride = data[0];
    const size_t indexCount = static_cast<size_t>(data[1]) * 3;
    const bool hull = (data[2] & 1) != 0;
    const Vec3 scale{(data[2] & 2) != 0 ? -1.0f : 1.0f, 1.0f, 1.0f};
    size_t offset = 3;
    std::vector<uint32_t> indices(indexCount);
    for (size_t i = 0; i < indexCount && offset + 4 <= size; ++i, offset += 4)
        std::memcpy(&indices[i], data + offset, 4);
    const std::vector<std::byte> vertices(reinterpret_cast<const std::byte*>(data) + offset,
                                          reinterpret_cast<const std::byte*>(data) + size);
    std::vector<Vec3> points;
    std::vector<uint32_t> triangles;
    if (!ReadMeshShapeGeometry(vertices.data(), vertices.size(), stride, indices.data(), indices.size(), scale, !hull,
                               points, triangles))
        return 0;
    for (uint32_t index : triangles)
        if (index >= points.size())
            __builtin_trap();
    ShapeDescription description;
    description.kind = hull ? ShapeKind::ConvexHull : ShapeKind::TriangleMesh;
    description.points = points.data();
    description.pointCount = static_cast<uint32_t>(points.size());
    description.indices = triangles.data();
    description.indexCount = static_cast<uint32_t>(triangles.size());
    description.filter = CollisionFilter{};
    uint64_t shape = 0;
    if (BackendBullet::CreateShape(MeshFuzzBody, description, shape))
    {
        BridgeHit hit;
        BackendBullet::CastRay(MeshFuzzWorld, {0.0f, 100.0f, 0.0f}, {0.0f, -200.0f, 0.0f}, CollisionFilter{}, true, hit);
        BackendBullet::DestroyShape(shape);
    }
    return 0;
}
