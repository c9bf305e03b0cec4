#include "PhysicsTestSupport.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/Physics.h>
#include <Quillfern/Physics3D/PhysicsMaterial.h>
#include <Quillfern/Testing/LogCapture.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
// The mesh's vertices at these positions.
template <size_t N> void FillMeshVertices(MeshAsset& mesh, const Vec3 (&positions)[N])
{
    mesh.vertices.clear();
    for (const Vec3& position : positions)
    {
        MeshVertex vertex{};
        vertex.position[0] = position.x;
        vertex.position[1] = position.y;
        vertex.position[2] = position.z;
        mesh.vertices.push_back(vertex);
    }
}

// A unit cube's 8 corners and its 12 triangles, outward.
void FillCubeMesh(MeshAsset& mesh)
{
    const Vec3 corners[8] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                             {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    FillMeshVertices(mesh, corners);
    const uint32_t indices[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  3, 6, 2, 3, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3};
    mesh.indices.assign(std::begin(indices), std::end(indices));
}

class ColliderTest : public PhysicsSceneTest
{
protected:
    // A static floor: a 20 x 1 x 20 box whose top is at y 0.
    BoxCollider& AddFloor()
    {
        SceneObject& floor = MakeObject("Floor", {0.0f, -0.5f, 0.0f});
        BoxCollider& box = Add<BoxCollider>(floor);
        box.SetSize({20.0f, 1.0f, 20.0f});
        return box;
    }
};
} // namespace

TEST(ColliderShapes, DescribeShapeFollowsTheScaleRules)
{
    BoxCollider box;
    box._size = {2.0f, 4.0f, 6.0f};
    box._center = {1.0f, 1.0f, 1.0f};
    ShapeDescription description;
    ASSERT_TRUE(box.DescribeShape({-1.0f, 0.5f, 1.0f}, description));
    ExpectNearVec(description.halfExtents, {1.0f, 1.0f, 3.0f}, 1e-3f);
    ExpectNearVec(description.center, {-1.0f, 0.5f, 1.0f}, 1e-3f);
    EXPECT_FALSE(box.DescribeShape({1.0f, 0.0f, 1.0f}, description));

    SphereCollider sphere;
    ASSERT_TRUE(sphere.DescribeShape({1.0f, 3.0f, 2.0f}, description));
    EXPECT_FLOAT_EQ(description.radius, 1.5f);

    CapsuleCollider capsule;
    capsule._height = 0.5f;
    ASSERT_TRUE(capsule.DescribeShape({1.0f, 1.0f, 1.0f}, description));
    ExpectNearVec(description.capsulePoints[0], {}, 1e-3f);
    ExpectNearVec(description.capsulePoints[1], {}, 1e-3f);
    capsule._height = 3.0f;
    capsule._direction = CapsuleDirection::XAxis;
    ASSERT_TRUE(capsule.DescribeShape({2.0f, 1.0f, 0.5f}, description));
    EXPECT_FLOAT_EQ(description.radius, 0.5f);
    ExpectNearVec(description.capsulePoints[0], {2.5f, 0.0f, 0.0f}, 1e-3f);
    ExpectNearVec(description.capsulePoints[1], {-2.5f, 0.0f, 0.0f}, 1e-3f);
}

TEST(ColliderShapes, MeshGeometryKeepsWindingOutwardAndRefusesBadArrays)
{
    MeshAsset mesh;
    FillCubeMesh(mesh);
    MeshCollider collider;
    collider._mesh = Handle<MeshAsset>(&mesh);
    std::vector<Vec3> points;
    std::vector<uint32_t> indices;
    ShapeDescription description;
    description.pointScratch = &points;
    description.indexScratch = &indices;

    ASSERT_TRUE(collider.DescribeShape({-1.0f, -1.0f, 1.0f}, description)); // two mirrors: not mirrored
    EXPECT_EQ(indices, std::vector<uint32_t>(mesh.indices.begin(), mesh.indices.end()));
    ASSERT_TRUE(collider.DescribeShape({-1.0f, 1.0f, 1.0f}, description));
    EXPECT_EQ(description.kind, ShapeKind::TriangleMesh);
    EXPECT_EQ((std::vector<uint32_t>(indices.begin(), indices.begin() + 3)), (std::vector<uint32_t>{0, 1, 2}));
    ExpectNearVec(points[1], {-0.5f, -0.5f, -0.5f}, 1e-3f);

    // An index past the vertices, and records too short to hold a position.
    mesh.indices[4] = 8;
    EXPECT_FALSE(collider.DescribeShape({1.0f, 1.0f, 1.0f}, description));
    const float raw[6] = {0, 0, 0, 1, 1, 1};
    const uint32_t triangle[3] = {0, 1, 0};
    EXPECT_FALSE(ReadMeshShapeGeometry(reinterpret_cast<const std::byte*>(raw), sizeof(raw), 8, triangle, 3,
                                       {1, 1, 1}, true, points, indices));
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(ReadMeshShapeGeometry(reinterpret_cast<const std::byte*>(raw), sizeof(raw), 12, triangle, 3, {1, 1, 1},
                                      true, points, indices));
}

TEST(ColliderShapes, BridgeRefusesHullsWithoutVolume)
{
    PhysicsSettings settings;
    PhysicsWorld::Instance().Shutdown();
    ASSERT_TRUE(PhysicsWorld::Instance().Initialize(&settings));
    BodyDescription bodyDescription;
    bodyDescription.type = BodyTypeStatic;
    uint64_t body = 0;
    ASSERT_TRUE(BackendBullet::CreateBody(PhysicsWorld::Instance().GetWorld(), bodyDescription, body));
    const Vec3 flat[5] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0.5f, 0, 0.5f}};
    const Vec3 solid[4] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    struct Case
    {
        const Vec3* points;
        uint32_t count;
        bool built;
    };
    const Case cases[] = {{flat, 3, false}, {flat, 5, false}, {solid, 4, true}};
    for (const Case& c : cases)
    {
        ShapeDescription description;
        description.kind = ShapeKind::ConvexHull;
        description.points = c.points;
        description.pointCount = c.count;
        uint64_t shape = 0;
        EXPECT_EQ(BackendBullet::CreateShape(body, description, shape), c.built) << c.count;
        EXPECT_EQ(shape != 0, c.built);
    }
    EXPECT_EQ(BackendBullet::GetShapeCount(body), 1);
    PhysicsWorld::Instance().Shutdown();
}

TEST(ColliderShapes, SurfacesMixByTheLargerMode)
{
    EXPECT_FLOAT_EQ(MixFriction(0.4f, 0, 0.8f, 2), 0.32f);
    EXPECT_FLOAT_EQ(MixFriction(0.4f, 0, 0.8f, 0), 0.6f);
    EXPECT_FLOAT_EQ(MixFriction(0.2f, 3, 0.8f, 1), 0.8f);
    EXPECT_FLOAT_EQ(MixRestitution(0.2f, 1u << 2, 0.8f, 0), 0.2f);
}

TEST_F(ColliderTest, ABoxDroppedOnTheFloorRestsAndSleeps)
{
    AddFloor();
    SceneObject& crate = MakeObject("Crate", {0.0f, 5.0f, 0.0f});
    Add<BoxCollider>(crate);
    Rigidbody& body = AddRigidbody(crate);
    Steps(300);
    EXPECT_NEAR(crate.GetWorldPosition().y, 0.5f, 0.02f);
    EXPECT_NEAR(crate.GetWorldPosition().x, 0.0f, 0.02f);
    EXPECT_TRUE(body.IsSleeping());
}

TEST_F(ColliderTest, CollidersOfOneObjectShareItsStaticBody)
{
    SceneObject& wall = MakeObject("Wall");
    BoxCollider& first = Add<BoxCollider>(wall);
    SphereCollider& second = Add<SphereCollider>(wall);
    PhysicsWorld& world = PhysicsWorld::Instance();
    ASSERT_EQ(world.staticBodies.size(), 1u);
    EXPECT_EQ(first.bodyId, second.bodyId);
    EXPECT_EQ(world.staticBodies[0].references, 2);
    EXPECT_EQ(BackendBullet::GetShapeCount(first.bodyId), 2);

    std::vector<uint64_t> results;
    EXPECT_EQ(Physics::OverlapSphere({0.0f, 0.0f, 0.0f}, 0.1f, results, {}), 2);
    EXPECT_EQ(results.size(), 2u);

    const uint64_t body = first.bodyId;
    first.SetEnabled(false);
    EXPECT_TRUE(BackendBullet::IsBodyValid(body));
    second.SetEnabled(false);
    EXPECT_FALSE(BackendBullet::IsBodyValid(body));
    EXPECT_TRUE(world.staticBodies.empty());
}

TEST_F(ColliderTest, AChildColliderSitsOnItsRigidbodysBodyAndRaysReportBoth)
{
    SceneObject& parent = MakeObject("Cart", {0.0f, 10.0f, 0.0f});
    Rigidbody& rigidbody = AddRigidbody(parent);
    rigidbody.SetUseGravity(false);
    SceneObject& wheel = MakeObject("Wheel");
    wheel.SetParent(parent.GetHandle(), false);
    wheel.SetLocalPosition({2.0f, 0.0f, 0.0f});
    wheel.SetLocalScale({2.0f, 2.0f, 2.0f});
    SphereCollider& sphere = Add<SphereCollider>(wheel);
    EXPECT_EQ(sphere.bodyId, rigidbody.bodyId);

    PhysicsHit hit;
    ASSERT_TRUE(Physics::Raycast({{2.0f, 20.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 100.0f, {}));
    EXPECT_EQ(hit.object, wheel.GetHandle());
    EXPECT_EQ(hit.collider, sphere.GetHandle());
    EXPECT_EQ(hit.rigidbody, rigidbody.GetHandle());
    ExpectNearVec(hit.point, {2.0f, 11.0f, 0.0f}, 0.01f);
    ExpectNearVec(hit.normal, {0.0f, 1.0f, 0.0f}, 0.01f);
    EXPECT_NEAR(hit.distance, 9.0f, 0.01f);

    // Without the Rigidbody the wheel goes to a static body of its own.
    rigidbody.SetEnabled(false);
    EXPECT_NE(sphere.shapeId, 0u);
    ASSERT_TRUE(Physics::Raycast({{2.0f, 20.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 100.0f, {}));
    EXPECT_EQ(hit.rigidbody, 0u);
}

TEST_F(ColliderTest, ProblemsOfGeometryAreNamed)
{
    MeshAsset mesh;
    FillCubeMesh(mesh);
    Testing::ScopedLogCapture capture;

    SceneObject& moving = MakeObject("Rock");
    AddRigidbody(moving);
    MeshCollider& concave = Add<MeshCollider>(moving);
    concave.SetMesh(Handle<MeshAsset>(&mesh)); // not attached: the field alone
    concave.SetEnabled(false);
    concave.SetEnabled(true);
    EXPECT_EQ(concave.shapeId, 0u);

    SceneObject& flat = MakeObject("Flat");
    flat.SetLocalScale({1.0f, 0.0f, 1.0f});
    BoxCollider& box = Add<BoxCollider>(flat);
    EXPECT_EQ(box.shapeId, 0u);
    EXPECT_TRUE(PhysicsWorld::Instance().staticBodies.empty());

    MeshAsset triangle;
    triangle.vertices.resize(3);
    triangle.vertices[1].position[0] = 1.0f;
    triangle.vertices[2].position[2] = 1.0f;
    triangle.indices = {0, 1, 2};
    SceneObject& sliver = MakeObject("Sliver");
    MeshCollider& hull = Add<MeshCollider>(sliver);
    hull._convex = true;
    hull._mesh = Handle<MeshAsset>(&triangle);
    hull.SetEnabled(false);
    hull.SetEnabled(true);
    EXPECT_EQ(hull.shapeId, 0u);

    const std::vector<Testing::CapturedLogRecord> records = capture.Take();
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    for (const Testing::CapturedLogRecord& record : records)
        if (record.Category == "Physics")
            (record.Level == LogLevel::Warn ? warnings : errors).push_back(record.Message);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "'Rock' has a collider with no usable geometry",
                  "'Rock' has a non-convex MeshCollider under a Rigidbody (triangle mesh contacts are static only). "
                  "Turn Convex on or remove the Rigidbody",
                  "'Flat' has a collider with no usable geometry",
                  "'Sliver' has a collider with no usable geometry"}));
    EXPECT_EQ(errors, std::vector<std::string>{"the built-in backend couldn't create a collider shape for 'Sliver'"});

    // Without its Rigidbody the mesh is static and gets its shape; with it back, it loses it again.
    Rigidbody& rock = *static_cast<Rigidbody*>(Component::Resolve(moving.GetComponent<Rigidbody>()));
    rock.SetEnabled(false);
    EXPECT_NE(concave.shapeId, 0u);
    rock.SetEnabled(true);
    EXPECT_EQ(concave.shapeId, 0u);
    // Retried at each body change, 'Flat' says nothing new; the mesh under the Rigidbody is refused again.
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              std::vector<std::string>{"'Rock' has a non-convex MeshCollider under a Rigidbody (triangle mesh contacts "
                                       "are static only). Turn Convex on or remove the Rigidbody"});
    concave.SetEnabled(false);
    hull.SetEnabled(false);
}

TEST_F(ColliderTest, ShapesGiveTheBodyItsCentreAndInertia)
{
    SceneObject& crate = MakeObject("Crate");
    Rigidbody& rigidbody = AddRigidbody(crate);
    rigidbody.SetUseGravity(false);
    rigidbody.SetMass(2.0f);
    BoxCollider& box = Add<BoxCollider>(crate);
    box.SetCenter({1.0f, 0.0f, 0.0f});
    ExpectNearVec(BackendBullet::GetBodyCenterOfMass(rigidbody.bodyId), {1.0f, 0.0f, 0.0f});
    const std::array<Vec3, 3> inertia = BackendBullet::GetBodyInertia(rigidbody.bodyId);
    // A 1 m cube of 2 kg: 2 x (1 + 1) / 12 about each axis through its centre.
    ExpectNearVec({inertia[0].x, inertia[1].y, inertia[2].z}, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f});
    // The object stays where it was put.
    ExpectNearVec(crate.GetWorldPosition(), {});
    Steps(5);
    ExpectNearVec(crate.GetWorldPosition(), {});
}

TEST_F(ColliderTest, AStaticTriangleMeshStopsABall)
{
    MeshAsset mesh;
    FillCubeMesh(mesh);
    SceneObject& ground = MakeObject("Ground", {0.0f, -5.0f, 0.0f});
    ground.SetLocalScale({20.0f, 10.0f, -20.0f}); // mirrored: the winding is turned back outward
    MeshCollider& collider = Add<MeshCollider>(ground);
    collider.SetMesh(Handle<MeshAsset>(&mesh));
    collider.SetEnabled(false);
    collider.SetEnabled(true);
    ASSERT_NE(collider.shapeId, 0u);

    PhysicsHit hit;
    ASSERT_TRUE(Physics::Raycast({{1.0f, 5.0f, 1.0f}, {0.0f, -1.0f, 0.0f}}, hit, 20.0f, {}));
    EXPECT_EQ(hit.collider, collider.GetHandle());
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-3f);

    SceneObject& ball = MakeObject("Ball", {0.0f, 3.0f, 0.0f});
    Add<SphereCollider>(ball).SetRadius(0.25f);
    AddRigidbody(ball);
    Steps(240);
    EXPECT_NEAR(ball.GetWorldPosition().y, 0.25f, 0.03f);
}

TEST_F(ColliderTest, MaterialsMixOnContactAndEditsReachThemAtTheNextStep)
{
    PhysicsMaterial floorMaterial;
    floorMaterial.friction = 0.4f;
    PhysicsMaterial crateMaterial;
    crateMaterial.friction = 0.8f;
    crateMaterial.frictionCombine = PhysicsMaterialCombine::Multiply;
    BoxCollider& floor = AddFloor();
    floor.SetMaterial(Handle<PhysicsMaterial>(&floorMaterial));
    SceneObject& crate = MakeObject("Crate", {0.0f, 0.6f, 0.0f});
    BoxCollider& box = Add<BoxCollider>(crate);
    box.SetMaterial(Handle<PhysicsMaterial>(&crateMaterial));
    Rigidbody& body = AddRigidbody(crate);
    Steps(20);
    float friction = 0;
    float restitution = 0;
    ASSERT_TRUE(BackendBullet::GetContactSurface(floor.bodyId, body.bodyId, friction, restitution));
    EXPECT_NEAR(friction, 0.32f, 1e-5f);
    EXPECT_EQ(PhysicsWorld::Instance().materialWatches.size(), 2u);

    crateMaterial.frictionCombine = PhysicsMaterialCombine::Average;
    crateMaterial.bounciness = 0.5f;
    Steps(1);
    ASSERT_TRUE(BackendBullet::GetContactSurface(floor.bodyId, body.bodyId, friction, restitution));
    EXPECT_NEAR(friction, 0.6f, 1e-5f);
    EXPECT_NEAR(restitution, 0.25f, 1e-5f);
}

TEST_F(ColliderTest, PhysmatFilesImportWithDefaultsForMissingKeys)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qf-collider-test.physmat";
    ASSERT_TRUE(FileSystem::WriteText(path.string(), R"({ "friction": 0.2 })"));
    PhysicsMaterial material;
    ASSERT_TRUE(material.Import(path.string()));
    EXPECT_FLOAT_EQ(material.friction, 0.2f);
    EXPECT_FLOAT_EQ(material.bounciness, 0.0f);
    EXPECT_EQ(material.frictionCombine, PhysicsMaterialCombine::Average);
    ASSERT_TRUE(FileSystem::WriteText(path.string(), R"({ "friction": 1.5, "bounceCombine": "Maximum" })"));
    ASSERT_TRUE(material.Import(path.string()));
    EXPECT_FLOAT_EQ(material.friction, 1.5f);
    EXPECT_EQ(material.Summary().combineBits, 3u << 2);
    std::filesystem::remove(path);
    EXPECT_NE(DeclaredImporterOf(PhysicsMaterial::StaticType()), nullptr);
    EXPECT_EQ(DeclaredImporterOf(PhysicsMaterial::StaticType())->GetExtension(), ".physmat");
}

TEST_F(ColliderTest, QueriesCheckTheirArguments)
{
    AddFloor();
    Testing::ScopedLogCapture capture;
    PhysicsHit hit;
    const Ray down{{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}};
    EXPECT_FALSE(Physics::Raycast(down, hit, 0.0f, {}));
    EXPECT_FALSE(Physics::Raycast(down, hit, 4.0f, {}));
    // A direction of length 2 doubles the reach; the distance stays the straight one.
    ASSERT_TRUE(Physics::Raycast({{0.0f, 5.0f, 0.0f}, {0.0f, -2.0f, 0.0f}}, hit, 4.0f, {}));
    EXPECT_NEAR(hit.distance, 5.0f, 1e-3f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(Physics::Raycast({{nan, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, {}));
    EXPECT_FALSE(Physics::Raycast(down, hit, inf, {}));
    EXPECT_FALSE(Physics::SphereCast(down, inf, hit, 10.0f, {}));
    EXPECT_EQ(hit.collider, 0u);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn), std::vector<std::string>{});

    EXPECT_FALSE(Physics::SphereCast(down, 0.0f, hit, 10.0f, {}));
    EXPECT_FALSE(Physics::CapsuleCast({0, 5, 0}, {0, 6, 0}, 0.5f, {0, 0, 0}, hit, 10.0f, {}));
    std::vector<uint64_t> results{42};
    EXPECT_EQ(Physics::OverlapSphere({0, 0, 0}, -1.0f, results, {}), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{"SphereCast was given a radius of 0 (a 0 radius returns no hit). Use Raycast for it",
                                        "CapsuleCast was given a 0-length direction. Nothing was cast",
                                        "OverlapSphere was given a radius of -1 (a 0 radius returns no hit). Use Raycast "
                                        "for it"}));

    // The capsule's direction is normalised: it travels exactly maxDistance.
    ASSERT_TRUE(Physics::CapsuleCast({0, 5, 0}, {0, 6, 0}, 0.5f, {0, -5, 0}, hit, 10.0f, {}));
    EXPECT_NEAR(hit.distance, 4.5f, 0.01f);
}

TEST_F(ColliderTest, CastsSkipWhatTheyStartInsideAndFollowTheTriggerRules)
{
    SceneObject& near = MakeObject("Near", {0.0f, 0.0f, 0.0f});
    Add<BoxCollider>(near);
    SceneObject& sensor = MakeObject("Sensor", {0.0f, 0.0f, 3.0f});
    BoxCollider& trigger = Add<BoxCollider>(sensor);
    trigger.SetIsTrigger(true);
    SceneObject& far = MakeObject("Far", {0.0f, 0.0f, 6.0f});
    BoxCollider& solid = Add<BoxCollider>(far);

    PhysicsHit hit;
    const Ray ahead{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    ASSERT_TRUE(Physics::SphereCast(ahead, 0.25f, hit, 20.0f, {}));
    EXPECT_EQ(hit.object, sensor.GetHandle()); // queriesHitTriggers is on by default
    EXPECT_NEAR(hit.distance, 2.25f, 0.02f);

    PhysicsQueryFilter ignore;
    ignore.triggers = QueryTriggers::Ignore;
    ASSERT_TRUE(Physics::SphereCast(ahead, 0.25f, hit, 20.0f, ignore));
    EXPECT_EQ(hit.collider, solid.GetHandle());
    Settings.queriesHitTriggers = false;
    ASSERT_TRUE(Physics::Raycast(ahead, hit, 20.0f, {}));
    EXPECT_EQ(hit.collider, solid.GetHandle());
    EXPECT_NEAR(hit.distance, 5.5f, 1e-3f);
    PhysicsQueryFilter hitTriggers;
    hitTriggers.triggers = QueryTriggers::Hit;
    ASSERT_TRUE(Physics::Raycast(ahead, hit, 20.0f, hitTriggers));
    EXPECT_EQ(hit.collider, trigger.GetHandle());

    PhysicsQueryFilter nothing;
    nothing.acceptMode = PhysicsCategoryMatch::Only;
    EXPECT_FALSE(Physics::Raycast(ahead, hit, 20.0f, nothing));
}

TEST_F(ColliderTest, CategoriesFilterShapesAndQueriesWarnOncePerFilterText)
{
    Settings.categories = "Default, Debris";
    AddFloor();
    SceneObject& chip = MakeObject("Chip", {0.0f, 2.0f, 0.0f});
    BoxCollider& box = Add<BoxCollider>(chip);
    box._size = {0.2f, 0.2f, 0.2f};
    box.SetCategories("Debris");
    box.SetCollidesWithMode(PhysicsCategoryMatch::Only);
    box.SetCollidesWith("Debris");
    AddRigidbody(chip);
    Steps(120);
    EXPECT_LT(chip.GetWorldPosition().y, -1.0f); // falls through the floor it ignores

    Testing::ScopedLogCapture capture;
    PhysicsQueryFilter filter;
    filter.isCategories = "Ghost";
    PhysicsHit hit;
    for (int i = 0; i < 3; ++i)
        Physics::Raycast({{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, filter);
    filter.acceptCategories = "Spirit";
    Physics::Raycast({{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, filter);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{
                  "a query uses 1 category the project doesn't declare (is 'Ghost', accepts ''). Ignored",
                  "a query uses 2 categories the project doesn't declare (is 'Ghost', accepts 'Spirit'). Ignored"}));

    PhysicsQueryFilter debrisOnly;
    debrisOnly.acceptMode = PhysicsCategoryMatch::Only;
    debrisOnly.acceptCategories = "Debris";
    EXPECT_FALSE(Physics::Raycast({{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 5.5f, debrisOnly));
}

TEST_F(ColliderTest, OverlapsReportTriggersOnlyWhenTheFilterHitsThem)
{
    SceneObject& zone = MakeObject("Zone");
    BoxCollider& trigger = Add<BoxCollider>(zone);
    trigger.SetIsTrigger(true);
    std::vector<uint64_t> results;
    PhysicsQueryFilter hit;
    hit.triggers = QueryTriggers::Hit;
    EXPECT_EQ(Physics::OverlapSphere({0.0f, 0.0f, 0.0f}, 0.25f, results, hit), 1);
    EXPECT_EQ(results, std::vector<uint64_t>{trigger.GetHandle()});
    PhysicsQueryFilter ignore;
    ignore.triggers = QueryTriggers::Ignore;
    EXPECT_EQ(Physics::OverlapSphere({0.0f, 0.0f, 0.0f}, 0.25f, results, ignore), 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(ColliderTest, ANewBodyLeavesStaticShapesElsewhereAsTheyAre)
{
    BoxCollider& floor = AddFloor();
    const uint64_t shape = floor.shapeId;
    const uint64_t body = floor.bodyId;
    ASSERT_NE(shape, 0u);
    SceneObject& crate = MakeObject("Crate", {0.0f, 5.0f, 0.0f});
    Add<BoxCollider>(crate);
    Rigidbody& rigidbody = AddRigidbody(crate);
    rigidbody.SetEnabled(false);
    rigidbody.SetEnabled(true);
    EXPECT_EQ(floor.shapeId, shape);
    EXPECT_EQ(floor.bodyId, body);
}

TEST_F(ColliderTest, AWorldShutDownUnderLiveCollidersLetsThemAttachToTheNextOne)
{
    SceneObject& wall = MakeObject("Wall");
    BoxCollider& box = Add<BoxCollider>(wall);
    ASSERT_NE(box.shapeId, 0u);
    PhysicsWorld::Instance().Shutdown();
    EXPECT_EQ(box.shapeId, 0u);
    EXPECT_EQ(box.bodyId, 0u);
    ASSERT_TRUE(PhysicsWorld::Instance().Initialize(&Settings));
    box.SetEnabled(false);
    box.SetEnabled(true);
    EXPECT_NE(box.shapeId, 0u);
    PhysicsHit hit;
    EXPECT_TRUE(Physics::Raycast({{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, {}));
}

TEST_F(ColliderTest, AHullWeighsByItsOwnVolumeAboutItsOwnCentre)
{
    // An octahedron (volume 4/3, box volume 8) centred at x = 2, and a 1 m cube at x = -2.
    MeshAsset mesh;
    const Vec3 corners[6] = {{3, 0, 0}, {1, 0, 0}, {2, 1, 0}, {2, -1, 0}, {2, 0, 1}, {2, 0, -1}};
    FillMeshVertices(mesh, corners);
    SceneObject& rock = MakeObject("Rock");
    Rigidbody& rigidbody = AddRigidbody(rock);
    rigidbody.SetUseGravity(false);
    MeshCollider& hull = Add<MeshCollider>(rock);
    hull._convex = true;
    hull._mesh = Handle<MeshAsset>(&mesh);
    hull.SetEnabled(false);
    hull.SetEnabled(true);
    ASSERT_NE(hull.shapeId, 0u);
    ExpectNearVec(BackendBullet::GetBodyCenterOfMass(rigidbody.bodyId), {2.0f, 0.0f, 0.0f}, 0.01f);
    BoxCollider& box = Add<BoxCollider>(rock);
    box.SetCenter({-2.0f, 0.0f, 0.0f});
    const float x = (-2.0f * 1.0f + 2.0f * (4.0f / 3.0f)) / (1.0f + 4.0f / 3.0f);
    ExpectNearVec(BackendBullet::GetBodyCenterOfMass(rigidbody.bodyId), {x, 0.0f, 0.0f}, 0.02f);
    PhysicsHit hit;
    ASSERT_TRUE(Physics::Raycast({{2.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}, hit, 10.0f, {}));
    EXPECT_EQ(hit.collider, hull.GetHandle());
    EXPECT_NEAR(hit.point.y, 1.0f, 0.02f);
    hull.SetEnabled(false);
    box.SetEnabled(false);
}

// Geometry and mass past what the solver holds: Bullet drops a body whose box spans beyond its broadphase
// bound, and a body a billion times heavier than anything it meets sinks through it. Each gets one warning,
// the rest of the scene runs, and no pose that is not finite reaches a scene object.
TEST_F(ColliderTest, GeometryAndMassPastTheSolversReachWarnOnceAndNothingTurnsNaN)
{
    Testing::ScopedLogCapture capture;
    AddFloor();
    struct Case
    {
        const char* Name;
        Vec3 Size;
        Vec3 Scale;
        float Mass;
        bool Dynamic;
    };
    const Case cases[] = {{"Huge", {1e30f, 1e30f, 1e30f}, {1, 1, 1}, 1.0f, true},
                          {"Wide", {1e6f, 1.0f, 1.0f}, {1, 1, 1}, 1.0f, true},
                          {"Stretched", {1, 1, 1}, {1e30f, 1.0f, 1.0f}, 1.0f, true},
                          {"Endless", {1, 1, 1}, {INFINITY, 1.0f, 1.0f}, 1.0f, false},
                          {"Heavy", {1, 1, 1}, {1, 1, 1}, 1e9f, true}};
    std::vector<SceneObject*> objects;
    float x = -6.0f;
    for (const Case& c : cases)
    {
        SceneObject& object = MakeObject(c.Name, {x, 2.0f, 0.0f});
        x += 3.0f;
        object.SetLocalScale(c.Scale);
        BoxCollider& box = Add<BoxCollider>(object);
        box.SetSize(c.Size);
        if (c.Dynamic)
        {
            Rigidbody& rigidbody = AddRigidbody(object);
            rigidbody.SetMass(c.Mass);
        }
        objects.push_back(&object);
    }
    // A crate added later makes every collider without a shape try again.
    SceneObject& crate = MakeObject("Crate", {0.0f, 4.0f, 3.0f});
    Add<BoxCollider>(crate);
    AddRigidbody(crate);
    for (int frame = 0; frame < 120; ++frame)
    {
        Steps(1);
        for (const SceneObject* object : objects)
        {
            const Vec3 p = object->GetWorldPosition();
            const Quat q = object->GetWorldRotation();
            ASSERT_TRUE(std::isfinite(p.x + p.y + p.z + q.x + q.y + q.z + q.w)) << object->name << " frame " << frame;
        }
    }
    // The heavy body rests on the floor like the crate.
    EXPECT_NEAR(objects[4]->GetWorldPosition().y, 0.5f, 0.05f);
    EXPECT_NEAR(crate.GetWorldPosition().y, 0.5f, 0.05f);
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{"'Huge' has a collider with no usable geometry",
                                        "'Wide' has a collider with no usable geometry",
                                        "'Stretched' has a collider with no usable geometry",
                                        "'Endless' has a collider with no usable geometry",
                                        "'Heavy' has a mass of 1000000000 kg, which the solver can't hold. It weighs 1000000 kg"}));
}
