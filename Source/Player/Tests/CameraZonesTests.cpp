// CameraZones against a live physics world: only sheltering colliders within the radius count, the centre
// is taken in the zone object's frame, and a detached zone is never inside.
#include "Player/CameraZones.h"

#include "Physics3D/Private/Tests/PhysicsTestSupport.h"

#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Physics3D/Collider.h>

#include <gtest/gtest.h>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class CameraZonesTest : public PhysicsSceneTest
{
protected:
    void SetUp() override
    {
        Settings.categories = "Default, CameraDetectWorldTriggers, InsideSoundTriggers";
        PhysicsSceneTest::SetUp();
        // A shelter trigger spanning x 4.5..5.5, and a plain wall of the same size spanning x -5.5..-4.5.
        AddBox("Shelter", {5, 0, 0}, "InsideSoundTriggers", true);
        AddBox("Wall", {-5, 0, 0}, "Default", false);
    }
    void AddBox(const char* name, const Vec3& position, const char* category, bool trigger)
    {
        BoxCollider& box = Add<BoxCollider>(MakeObject(name, position));
        box.SetCategories(category);
        box.SetIsTrigger(trigger);
    }
};
} // namespace

TEST_F(CameraZonesTest, OnlyShelterWithinTheRadiusCounts)
{
    const struct
    {
        const char* name;
        Vec3 position;
        Vec3 center;
        float radius;
        bool inside;
    } cases[] = {
        {"in the open", {0, 0, 0}, {0, 0, 0}, 0.15f, false},
        {"in the shelter", {5, 0, 0}, {0, 0, 0}, 0.15f, true},
        {"inside a wall that shelters nothing", {-5, 0, 0}, {0, 0, 0}, 0.15f, false},
        {"0.3 short of the shelter", {4.2f, 0, 0}, {0, 0, 0}, 0.15f, false},
        {"centre moved into the shelter", {4.2f, 0, 0}, {0.5f, 0, 0}, 0.15f, true},
        {"radius reaching the shelter", {4.2f, 0, 0}, {0, 0, 0}, 0.4f, true},
    };
    for (const auto& c : cases)
    {
        SceneObject& camera = MakeObject("Camera Zone", c.position);
        CameraZones& zone = Add<CameraZones>(camera);
        zone._center = c.center;
        zone._radius = c.radius;
        EXPECT_EQ(zone.IsInside(), c.inside) << c.name;
    }
}

TEST_F(CameraZonesTest, ADetachedZoneOrAnEmptySphereIsNeverInside)
{
    Object* detached = TypeRegistry::CreateInstance(CameraZones::StaticType(), MemoryTag::Scene);
    ASSERT_NE(detached, nullptr);
    EXPECT_FALSE(static_cast<CameraZones*>(detached)->IsInside());
    EXPECT_EQ(static_cast<CameraZones*>(detached)->_radius, 0.15f);
    EXPECT_FALSE(static_cast<CameraZones*>(detached)->_rainSound);
    TypeRegistry::DestroyInstance(detached);

    Testing::ScopedLogCapture capture; // the physics query's own warning about the radius
    CameraZones& zone = Add<CameraZones>(MakeObject("Camera Zone", {5, 0, 0}));
    zone._radius = 0.0f;
    EXPECT_FALSE(zone.IsInside());
}
