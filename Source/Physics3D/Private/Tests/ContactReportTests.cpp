#include "PhysicsTestSupport.h"

#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Physics3D/BackendBullet.h>
#include <Quillfern/Physics3D/Collider.h>
#include <Quillfern/Physics3D/PhysicsListener.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Quillfern
{
// Records every report it hears as "kind other" lines, with the last contact report kept.
class ContactTestListener : public Component, public PhysicsListener
{
    QF_REFLECTED(ContactTestListener, Component)
public:
    void OnCollisionBegin(const ContactReport& report) override { Note("begin", report); }
    void OnCollisionStay(const ContactReport& report) override { Note("stay", report); }
    void OnCollisionEnd(const ContactReport& report) override { Note("end", report); }
    void OnTriggerBegin(uint64_t other) override { Calls.push_back(fmt::format("trigger-begin {}", Name(other))); }
    void OnTriggerStay(uint64_t other) override { Calls.push_back(fmt::format("trigger-stay {}", Name(other))); }
    void OnTriggerEnd(uint64_t other) override { Calls.push_back(fmt::format("trigger-end {}", Name(other))); }

    std::vector<std::string> Calls;
    ContactReport Last;
    std::function<void()> OnBegin;

private:
    static std::string Name(uint64_t collider)
    {
        const Collider* resolved = ResolveColliderHandle(collider);
        const SceneObject* object = resolved != nullptr ? SceneObject::Resolve(resolved->GetObject()) : nullptr;
        return object != nullptr ? object->name : "?";
    }
    void Note(const char* kind, const ContactReport& report)
    {
        Calls.push_back(fmt::format("{} {}", kind, Name(report.otherCollider)));
        Last = report;
        if (OnBegin && std::string(kind) == "begin")
            OnBegin();
    }
};

QF_REFLECT(ContactTestListener) { type.Creatable(); }
} // namespace Quillfern

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class ContactReportTest : public PhysicsSceneTest
{
protected:
    // A static 20 x 1 x 20 floor whose top is at y 0.
    SceneObject& AddFloor()
    {
        SceneObject& floor = MakeObject("Floor", {0.0f, -0.5f, 0.0f});
        Add<BoxCollider>(floor).SetSize({20.0f, 1.0f, 20.0f});
        return floor;
    }
    SceneObject& AddCrate(const char* name, const Vec3& position)
    {
        SceneObject& crate = MakeObject(name, position);
        Add<BoxCollider>(crate);
        AddRigidbody(crate);
        return crate;
    }
    static size_t Count(const std::vector<std::string>& calls, const std::string& call)
    {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(ContactReportTest, ARestingCrateBeginsOnceStaysWhileAwakeAndEndsWhenLifted)
{
    SceneObject& floor = AddFloor();
    SceneObject& crate = AddCrate("Crate", {0.0f, 0.6f, 0.0f});
    ContactTestListener& onCrate = Add<ContactTestListener>(crate);
    ContactTestListener& onFloor = Add<ContactTestListener>(floor);
    Steps(10);
    ASSERT_FALSE(onCrate.Calls.empty());
    EXPECT_EQ(onCrate.Calls.front(), "begin Floor");
    EXPECT_EQ(onFloor.Calls.front(), "begin Crate");
    EXPECT_EQ(Count(onCrate.Calls, "begin Floor"), 1u);
    EXPECT_EQ(Count(onCrate.Calls, "stay Floor"), onCrate.Calls.size() - 1);

    // Normals point away from the receiver: down for the crate, up for the floor.
    ASSERT_GT(onCrate.Last.contactCount, 0);
    EXPECT_LE(onCrate.Last.contactCount, 4);
    EXPECT_LT(onCrate.Last.contacts[0].normal.y, -0.9f);
    EXPECT_GT(onFloor.Last.contacts[0].normal.y, 0.9f);
    EXPECT_EQ(onCrate.Last.otherObject, floor.GetHandle());
    EXPECT_EQ(onCrate.Last.otherRigidbody, 0u);
    EXPECT_NE(onFloor.Last.otherRigidbody, 0u);

    // Asleep: no stay, and no end while it rests.
    Rigidbody& body = *static_cast<Rigidbody*>(Component::Resolve(crate.GetComponent<Rigidbody>()));
    for (int i = 0; i < 600 && !body.IsSleeping(); ++i)
        Steps(1);
    ASSERT_TRUE(body.IsSleeping());
    onCrate.Calls.clear();
    Steps(20);
    EXPECT_TRUE(onCrate.Calls.empty());

    crate.SetLocalPosition({0.0f, 5.0f, 0.0f});
    Steps(2);
    EXPECT_EQ(Count(onCrate.Calls, "end Floor"), 1u);
    EXPECT_EQ(Count(onFloor.Calls, "end Crate"), 1u);
    EXPECT_TRUE(PhysicsWorld::Instance().touchPairs.empty());
}

TEST_F(ContactReportTest, AColliderRebuiltAwayFromItsTouchWithinOneStepEndsIt)
{
    // Its shape is gone and a new one made before the next read: the old touch still ends.
    AddFloor();
    SceneObject& crate = AddCrate("Crate", {0.0f, 0.6f, 0.0f});
    ContactTestListener& onCrate = Add<ContactTestListener>(crate);
    Steps(10);
    ASSERT_EQ(Count(onCrate.Calls, "begin Floor"), 1u);
    Component& collider = *Component::Resolve(crate.GetComponent<BoxCollider>());
    // Rebuilt in place, it goes on touching: no second begin, no end.
    collider.SetEnabled(false);
    collider.SetEnabled(true);
    onCrate.Calls.clear();
    Steps(3);
    EXPECT_EQ(Count(onCrate.Calls, "begin Floor"), 0u);
    EXPECT_EQ(Count(onCrate.Calls, "end Floor"), 0u);
    EXPECT_EQ(Count(onCrate.Calls, "stay Floor"), 3u);
    collider.SetEnabled(false);
    crate.SetLocalPosition({0.0f, 8.0f, 0.0f});
    collider.SetEnabled(true);
    onCrate.Calls.clear();
    Steps(3);
    EXPECT_EQ(Count(onCrate.Calls, "end Floor"), 1u);
    EXPECT_EQ(Count(onCrate.Calls, "stay Floor"), 0u);
    EXPECT_TRUE(PhysicsWorld::Instance().touchPairs.empty());
}

TEST_F(ContactReportTest, ListenersThatDestroyObjectsDuringDeliveryAreSafe)
{
    // At once or queued, either side's object: the other side hears nothing of a gone object's body.
    for (const bool now : {true, false})
        for (const int victim : {0, 1})
        {
            SceneObject& floor = AddFloor();
            SceneObject& crate = AddCrate("Crate", {0.0f, 0.6f, 0.0f});
            ContactTestListener& onCrate = Add<ContactTestListener>(crate);
            ContactTestListener& onFloor = Add<ContactTestListener>(floor);
            SceneObject* target = victim == 0 ? &crate : &floor;
            auto destroy = [target, now] {
                if (now)
                    target->DetachAndDestroyNow(true);
                else
                    target->Destroy();
            };
            onCrate.OnBegin = destroy;
            onFloor.OnBegin = destroy;
            Steps(3);
            SceneSystem::FlushDestroyQueue();
            Steps(3);
            EXPECT_TRUE(PhysicsWorld::Instance().touchPairs.empty()) << now << victim;
            for (SceneObject* object : {&floor, &crate})
                if (object != target)
                    object->DetachAndDestroyNow(true);
            SceneSystem::FlushDestroyQueue();
        }
}

TEST_F(ContactReportTest, StaticAgainstKinematicReportsNothing)
{
    SceneObject& floor = AddFloor();
    SceneObject& mover = AddCrate("Mover", {0.0f, 0.4f, 0.0f});
    static_cast<Rigidbody*>(Component::Resolve(mover.GetComponent<Rigidbody>()))->SetIsKinematic(true);
    ContactTestListener& onMover = Add<ContactTestListener>(mover);
    ContactTestListener& onFloor = Add<ContactTestListener>(floor);
    Steps(5);
    EXPECT_TRUE(onMover.Calls.empty());
    EXPECT_TRUE(onFloor.Calls.empty());
}

TEST_F(ContactReportTest, ABodyFallingThroughATriggerEntersAndLeavesIt)
{
    SceneObject& sensor = MakeObject("Sensor", {0.0f, 2.0f, 0.0f});
    BoxCollider& box = Add<BoxCollider>(sensor);
    box.SetSize({2.0f, 0.5f, 2.0f});
    box.SetIsTrigger(true);
    ContactTestListener& onSensor = Add<ContactTestListener>(sensor);
    SceneObject& crate = AddCrate("Crate", {0.0f, 3.0f, 0.0f});
    ContactTestListener& onCrate = Add<ContactTestListener>(crate);
    Steps(90);
    ASSERT_FALSE(onSensor.Calls.empty());
    EXPECT_EQ(onSensor.Calls.front(), "trigger-begin Crate");
    EXPECT_EQ(onSensor.Calls.back(), "trigger-end Crate");
    EXPECT_EQ(Count(onSensor.Calls, "trigger-begin Crate"), 1u);
    EXPECT_EQ(onCrate.Calls.front(), "trigger-begin Sensor");
    EXPECT_EQ(onCrate.Calls.back(), "trigger-end Sensor");
    // It fell through: a sensor pushes nothing.
    EXPECT_LT(crate.GetWorldPosition().y, 0.0f);
}

TEST_F(ContactReportTest, ATriggerDisabledOrDestroyedWithABodyInsideEndsItsTouch)
{
    for (const bool destroy : {false, true})
    {
        SceneObject& sensor = MakeObject("Sensor", {0.0f, 0.0f, 0.0f});
        BoxCollider& box = Add<BoxCollider>(sensor);
        box.SetSize({4.0f, 4.0f, 4.0f});
        box.SetIsTrigger(true);
        SceneObject& crate = AddCrate("Crate", {0.0f, 0.0f, 0.0f});
        static_cast<Rigidbody*>(Component::Resolve(crate.GetComponent<Rigidbody>()))->SetIsKinematic(true);
        ContactTestListener& onCrate = Add<ContactTestListener>(crate);
        Steps(2);
        ASSERT_EQ(Count(onCrate.Calls, "trigger-begin Sensor"), 1u) << destroy;
        if (destroy)
            sensor.DetachAndDestroyNow(true);
        else
            box.SetEnabled(false);
        Steps(2);
        EXPECT_EQ(Count(onCrate.Calls, "trigger-end ?") + Count(onCrate.Calls, "trigger-end Sensor"), 1u) << destroy;
        EXPECT_TRUE(PhysicsWorld::Instance().touchPairs.empty()) << destroy;
        crate.DetachAndDestroyNow(true);
        if (!destroy)
            sensor.DetachAndDestroyNow(true);
    }
}

TEST_F(ContactReportTest, ATouchThatBeginsAndEndsWithinOneStepGetsBothReports)
{
    AddFloor();
    SceneObject& crate = AddCrate("Crate", {0.0f, 5.0f, 0.0f});
    ContactTestListener& onCrate = Add<ContactTestListener>(crate);
    PhysicsWorld& world = PhysicsWorld::Instance();
    const uint64_t crateCollider = crate.GetComponent<BoxCollider>();
    uint64_t floorCollider = 0;
    for (uint64_t handle : world.colliders)
        if (handle != crateCollider)
            floorCollider = handle;
    world.OnTouchEvent(world.GetWorld(), {crateCollider, floorCollider, false, true});
    world.OnTouchEvent(world.GetWorld(), {crateCollider, floorCollider, false, false});
    world.DispatchContacts();
    EXPECT_EQ(onCrate.Calls, (std::vector<std::string>{"begin Floor", "end Floor"}));
    EXPECT_TRUE(world.touchPairs.empty());
}

TEST_F(ContactReportTest, AListenerThatRefillsTheWorldEndsTheWalk)
{
    SceneObject& floor = AddFloor();
    SceneObject& first = AddCrate("First", {-2.0f, 0.6f, 0.0f});
    SceneObject& second = AddCrate("Second", {2.0f, 0.6f, 0.0f});
    ContactTestListener& onFirst = Add<ContactTestListener>(first);
    ContactTestListener& onSecond = Add<ContactTestListener>(second);
    int resets = 0;
    auto drainAndRefill = [&] {
        if (resets++ > 0)
            return;
        for (SceneObject* object : {&floor, &first, &second})
            for (uint32_t i = 0; i < object->GetComponentCount(); ++i)
                if (Component* component = Component::Resolve(object->GetComponentAt(i)))
                    if (dynamic_cast<Collider*>(component) != nullptr || dynamic_cast<Rigidbody*>(component) != nullptr)
                        component->SetEnabled(false);
        Add<SphereCollider>(MakeObject("Newcomer", {0.0f, 10.0f, 0.0f}));
    };
    onFirst.OnBegin = drainAndRefill;
    onSecond.OnBegin = drainAndRefill;
    Steps(10);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(PhysicsWorld::Instance().touchPairs.empty());
    EXPECT_EQ(onFirst.Calls.size() + onSecond.Calls.size(), 1u);
}

TEST_F(ContactReportTest, ABodyRestingOnACarrierWithinFortyFiveDegreesRidesIt)
{
    // The same flat top, once along the carrier's up axis and once with that axis turned 90 degrees away.
    struct Case
    {
        float turnDegrees;
        Vec3 size;
        bool rides;
    };
    for (const Case& c : {Case{0.0f, {6.0f, 0.5f, 6.0f}, true}, Case{90.0f, {0.5f, 6.0f, 6.0f}, false}})
    {
        SCOPED_TRACE(c.turnDegrees);
        SceneObject& platform = MakeObject("Platform", {0.0f, 0.0f, 0.0f});
        platform.SetLocalRotation(Quat::AngleAxis(c.turnDegrees, {0.0f, 0.0f, 1.0f}));
        Add<BoxCollider>(platform).SetSize(c.size);
        Rigidbody& carrier = AddRigidbody(platform);
        carrier.SetIsKinematic(true);
        carrier._carryRiders = true;
        SceneObject& crate = AddCrate("Rider", {0.0f, 0.76f, 0.0f});
        Steps(10);
        PhysicsWorld& world = PhysicsWorld::Instance();
        bool linked = false;
        for (const RiderLink& link : world.riderLinks)
            linked |= link.rider == crate.GetComponent<Rigidbody>() && link.carrier == carrier.GetHandle();
        EXPECT_EQ(linked, c.rides);
        platform.Destroy();
        crate.Destroy();
        SceneSystem::FlushDestroyQueue();
        Steps(1);
    }
}

TEST_F(ContactReportTest, CarriersAreCarriedBeforeTheirRidersAndCyclesAreWarned)
{
    PhysicsWorld& world = PhysicsWorld::Instance();
    Rigidbody* bodies[3];
    for (int i = 0; i < 3; ++i)
    {
        SceneObject& object = AddCrate(i == 0 ? "A" : i == 1 ? "B" : "C", {static_cast<float>(i) * 5.0f, 10.0f, 0.0f});
        bodies[i] = static_cast<Rigidbody*>(Component::Resolve(object.GetComponent<Rigidbody>()));
        bodies[i]->SetUseGravity(false);
    }
    auto link = [](const Rigidbody& rider, const Rigidbody& carrier) {
        RiderLink made;
        made.rider = rider.GetHandle();
        made.carrier = carrier.GetHandle();
        made.sampled = true;
        made.touching = true;
        return made;
    };
    // C rides B, B rides A: listed rider-most first, carried carrier-most first.
    world.riderLinks.push_back(link(*bodies[2], *bodies[1]));
    world.riderLinks.push_back(link(*bodies[1], *bodies[0]));
    bodies[0]->SetLinearVelocity({1.0f, 0.0f, 0.0f});
    world.CarryRiders();
    ExpectNearVec(bodies[1]->GetLinearVelocity(), {1.0f, 0.0f, 0.0f});
    ExpectNearVec(bodies[2]->GetLinearVelocity(), {1.0f, 0.0f, 0.0f});

    // A cycle: A rides B and B rides A.
    world.riderLinks.clear();
    world.riderLinks.push_back(link(*bodies[0], *bodies[1]));
    world.riderLinks.push_back(link(*bodies[1], *bodies[0]));
    Testing::ScopedLogCapture capture;
    world.CarryRiders();
    EXPECT_EQ(PhysicsLines(capture, LogLevel::Warn),
              (std::vector<std::string>{"2 rider(s) form a carry cycle and weren't carried this step"}));
    // Links whose contact was not seen again are dropped.
    world.CarryRiders();
    EXPECT_TRUE(world.riderLinks.empty());
}
} // namespace
