#include <Quillfern/Physics3D/Collider.h>

#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Physics3D/PhysicsWorld.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
QF_REFLECT(Collider)
{
    type.Abstract();
    QF_FIELD(_isTrigger);
    QF_FIELD(_material);
    QF_FIELD(_categories);
    QF_FIELD(_collidesWithMode);
    QF_FIELD(_collidesWith);
}

QF_REFLECT(BoxCollider)
{
    type.Creatable();
    QF_FIELD(_center);
    QF_FIELD(_size);
}

QF_REFLECT(SphereCollider)
{
    type.Creatable();
    QF_FIELD(_center);
    QF_FIELD(_radius);
}

QF_REFLECT(CapsuleCollider)
{
    type.Creatable();
    QF_FIELD(_center);
    QF_FIELD(_radius);
    QF_FIELD(_height);
    QF_FIELD(_direction);
}

QF_REFLECT(MeshCollider)
{
    type.Creatable();
    QF_FIELD(_mesh);
    QF_FIELD(_convex);
}

namespace
{
Vec3 ColliderScaled(const Vec3& a, const Vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
} // namespace

Collider* ResolveColliderHandle(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    if (object == nullptr || !TypeRegistry::IsA(object->GetType(), Collider::StaticType()))
        return nullptr;
    return static_cast<Collider*>(object);
}

Collider::~Collider()
{
    if (shapeId != 0)
        PhysicsWorld::Instance().UnregisterCollider(*this);
}

void Collider::OnEnable()
{
    geometryWarned = false;
    PhysicsWorld::Instance().RegisterCollider(*this);
}
void Collider::OnDisable() { PhysicsWorld::Instance().UnregisterCollider(*this); }

void Collider::SetIsTrigger(bool isTrigger)
{
    _isTrigger = isTrigger;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void Collider::SetMaterial(Handle<PhysicsMaterial> material)
{
    _material = material;
    PhysicsWorld::Instance().PushColliderMaterial(*this);
}
void Collider::SetCategories(const std::string& categories)
{
    _categories = categories;
    PhysicsWorld::Instance().PushColliderFilter(*this);
}
void Collider::SetCollidesWithMode(PhysicsCategoryMatch mode)
{
    _collidesWithMode = mode;
    PhysicsWorld::Instance().PushColliderFilter(*this);
}
void Collider::SetCollidesWith(const std::string& collidesWith)
{
    _collidesWith = collidesWith;
    PhysicsWorld::Instance().PushColliderFilter(*this);
}

bool BoxCollider::DescribeShape(const Vec3& scale, ShapeDescription& description) const
{
    description.kind = ShapeKind::Box;
    const Vec3 size = ColliderScaled(_size, scale);
    description.halfExtents = {std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
    description.center = ColliderScaled(_center, scale);
    const Vec3& h = description.halfExtents;
    return h.x > 0.0f && h.y > 0.0f && h.z > 0.0f;
}
void BoxCollider::SetCenter(const Vec3& center)
{
    _center = center;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void BoxCollider::SetSize(const Vec3& size)
{
    _size = size;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}

bool SphereCollider::DescribeShape(const Vec3& scale, ShapeDescription& description) const
{
    description.kind = ShapeKind::Sphere;
    description.radius = _radius * std::max({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z)});
    description.center = ColliderScaled(_center, scale);
    return description.radius > 0.0f;
}
void SphereCollider::SetCenter(const Vec3& center)
{
    _center = center;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void SphereCollider::SetRadius(float radius)
{
    _radius = radius;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}

bool CapsuleCollider::DescribeShape(const Vec3& scale, ShapeDescription& description) const
{
    description.kind = ShapeKind::Capsule;
    Vec3 axis{0.0f, 1.0f, 0.0f};
    float axial = std::fabs(scale.y);
    float radial = std::max(std::fabs(scale.x), std::fabs(scale.z));
    if (_direction == CapsuleDirection::XAxis)
    {
        axis = {1.0f, 0.0f, 0.0f};
        axial = std::fabs(scale.x);
        radial = std::max(std::fabs(scale.y), std::fabs(scale.z));
    }
    else if (_direction == CapsuleDirection::ZAxis)
    {
        axis = {0.0f, 0.0f, 1.0f};
        axial = std::fabs(scale.z);
        radial = std::max(std::fabs(scale.x), std::fabs(scale.y));
    }
    description.radius = _radius * radial;
    const float half = std::max(0.0f, _height * axial * 0.5f - description.radius);
    description.center = ColliderScaled(_center, scale);
    description.capsulePoints[0] = description.center + axis * half;
    description.capsulePoints[1] = description.center - axis * half;
    return description.radius > 0.0f;
}
void CapsuleCollider::SetCenter(const Vec3& center)
{
    _center = center;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void CapsuleCollider::SetRadius(float radius)
{
    _radius = radius;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void CapsuleCollider::SetHeight(float height)
{
    _height = height;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void CapsuleCollider::SetDirection(CapsuleDirection direction)
{
    _direction = direction;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}

bool ReadMeshShapeGeometry(const std::byte* vertexBytes, size_t vertexByteCount, size_t stride, const uint32_t* indices,
                           size_t indexCount, const Vec3& scale, bool triangleMesh, std::vector<Vec3>& points,
                           std::vector<uint32_t>& triangleIndices)
{
    points.clear();
    triangleIndices.clear();
    // A record shorter than its position would have the next vertex's bytes read as this one's.
    if (vertexBytes == nullptr || stride < sizeof(float) * 3)
        return false;
    const size_t vertexCount = vertexByteCount / stride;
    if (vertexCount == 0 || vertexCount > 0xFFFFFFFFu)
        return false;
    points.reserve(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i)
    {
        float position[3];
        std::memcpy(position, vertexBytes + i * stride, sizeof(position));
        const Vec3 point{position[0] * scale.x, position[1] * scale.y, position[2] * scale.z};
        if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        {
            points.clear();
            return false;
        }
        points.push_back(point);
    }
    if (!triangleMesh)
        return points.size() >= 3;
    if (indices == nullptr)
        return false;
    const size_t whole = indexCount / 3 * 3;
    triangleIndices.reserve(whole);
    for (size_t i = 0; i < whole; ++i)
    {
        // An index past the vertices would have Bullet read outside the points.
        if (indices[i] >= vertexCount)
        {
            triangleIndices.clear();
            return false;
        }
        triangleIndices.push_back(indices[i]);
    }
    if (scale.x * scale.y * scale.z < 0.0f)
        for (size_t i = 0; i + 2 < whole; i += 3)
            std::swap(triangleIndices[i + 1], triangleIndices[i + 2]);
    return triangleIndices.size() >= 3;
}

bool MeshCollider::DescribeShape(const Vec3& scale, ShapeDescription& description) const
{
    description.kind = _convex ? ShapeKind::ConvexHull : ShapeKind::TriangleMesh;
    const MeshAsset* mesh = _mesh.Resolve();
    if (mesh == nullptr || mesh->vertices.empty() || description.pointScratch == nullptr)
        return false;
    std::vector<uint32_t> unusedIndices;
    std::vector<uint32_t>& indexScratch = description.indexScratch != nullptr ? *description.indexScratch : unusedIndices;
    const bool usable = ReadMeshShapeGeometry(reinterpret_cast<const std::byte*>(mesh->vertices.data()),
                                              mesh->vertices.size() * sizeof(MeshVertex), sizeof(MeshVertex),
                                              mesh->indices.data(), mesh->indices.size(), scale, !_convex,
                                              *description.pointScratch, indexScratch);
    description.points = description.pointScratch->data();
    description.pointCount = static_cast<uint32_t>(description.pointScratch->size());
    description.indices = _convex ? nullptr : indexScratch.data();
    description.indexCount = _convex ? 0 : static_cast<uint32_t>(indexScratch.size());
    return usable;
}
void MeshCollider::SetMesh(Handle<MeshAsset> mesh)
{
    _mesh = mesh;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
void MeshCollider::SetConvex(bool convex)
{
    _convex = convex;
    PhysicsWorld::Instance().RebuildColliderShape(*this);
}
} // namespace Quillfern
