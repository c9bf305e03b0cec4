#pragma once
// Colliders: collision geometry of a scene object. An enabled collider becomes one shape on the body of
// the nearest Rigidbody on its object or an ancestor (placed at its pose relative to that object, scaled
// by its own world scale), or else on its object's shared static body. The setters rebuild, refilter or
// re-material an attached shape at once; fields written through reflection wait for the next attachment.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Physics3D/CollisionCategories.h>
#include <Quillfern/Physics3D/PhysicsTypes.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
class MeshAsset;
class PhysicsMaterial;

enum class CapsuleDirection : uint8_t
{
    XAxis = 0,
    YAxis = 1,
    ZAxis = 2,
};
QF_REFLECT_ENUM(CapsuleDirection, XAxis, YAxis, ZAxis)

// Reflected "Collider": base Component, abstract.
class Collider : public Component
{
    QF_REFLECTED(Collider, Component)
public:
    Collider() = default;
    ~Collider() override;

    void OnEnable() override;
    void OnDisable() override;

    // Fills the geometry of the description in the object's frame, multiplied by scale; false when the
    // geometry is unusable.
    virtual bool DescribeShape(const Vec3& scale, ShapeDescription& description) const = 0;

    void SetIsTrigger(bool isTrigger);
    void SetMaterial(Handle<PhysicsMaterial> material);
    void SetCategories(const std::string& categories);
    void SetCollidesWithMode(PhysicsCategoryMatch mode);
    void SetCollidesWith(const std::string& collidesWith);

    bool _isTrigger = false;
    Handle<PhysicsMaterial> _material;
    std::string _categories = "Default";
    PhysicsCategoryMatch _collidesWithMode = PhysicsCategoryMatch::AllExcept;
    std::string _collidesWith;

    // Run-time state of the physics world.
    uint64_t shapeId = 0; // the Bullet shape; 0 while there is none
    uint64_t bodyId = 0;  // the body holding it
    // The "no usable geometry" warning was given since the collider was last enabled or attached: the
    // world retries shapeless colliders whenever a body comes or goes, and says so once.
    bool geometryWarned = false;
};

class BoxCollider : public Collider
{
    QF_REFLECTED(BoxCollider, Collider)
public:
    bool DescribeShape(const Vec3& scale, ShapeDescription& description) const override;
    void SetCenter(const Vec3& center);
    void SetSize(const Vec3& size);

    Vec3 _center{0.0f, 0.0f, 0.0f};
    Vec3 _size{1.0f, 1.0f, 1.0f};
};

class SphereCollider : public Collider
{
    QF_REFLECTED(SphereCollider, Collider)
public:
    bool DescribeShape(const Vec3& scale, ShapeDescription& description) const override;
    void SetCenter(const Vec3& center);
    void SetRadius(float radius);

    Vec3 _center{0.0f, 0.0f, 0.0f};
    float _radius = 0.5f;
};

class CapsuleCollider : public Collider
{
    QF_REFLECTED(CapsuleCollider, Collider)
public:
    bool DescribeShape(const Vec3& scale, ShapeDescription& description) const override;
    void SetCenter(const Vec3& center);
    void SetRadius(float radius);
    void SetHeight(float height);
    void SetDirection(CapsuleDirection direction);

    Vec3 _center{0.0f, 0.0f, 0.0f};
    float _radius = 0.5f;
    float _height = 2.0f; // full length, both caps included
    CapsuleDirection _direction = CapsuleDirection::YAxis;
};

class MeshCollider : public Collider
{
    QF_REFLECTED(MeshCollider, Collider)
public:
    bool DescribeShape(const Vec3& scale, ShapeDescription& description) const override;
    void SetMesh(Handle<MeshAsset> mesh);
    void SetConvex(bool convex);

    Handle<MeshAsset> _mesh;
    bool _convex = false;
};

// The collider a handle names (any kind), or null when it is stale or names something else.
Collider* ResolveColliderHandle(uint64_t handle);

// Mesh geometry for a shape from raw vertex records (each starting with three f32 of position, stride
// bytes apart) and 32-bit indices: the points scaled, the whole triangles' indices (second and third
// swapped when scale mirrors). False, with nothing usable, for a stride below 12, an index past the
// vertices, a position that is not finite, or fewer than 3 points (hull) or indices (mesh).
bool ReadMeshShapeGeometry(const std::byte* vertexBytes, size_t vertexByteCount, size_t stride, const uint32_t* indices,
                           size_t indexCount, const Vec3& scale, bool triangleMesh, std::vector<Vec3>& points,
                           std::vector<uint32_t>& triangleIndices);
} // namespace Quillfern
