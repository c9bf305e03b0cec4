// HudInventory's look at world entries against a live physics world: the ray from the rig's camera passes
// through up to three of the player's own colliders, a hit entry within four units of the player becomes
// the target, and one farther away clears it.
#include "UI/HudInventory.h"

#include "Net/GameClient.h"
#include "Physics3D/Private/Tests/PhysicsTestSupport.h"
#include "Player/CameraRig.h"
#include "World/WorldItems.h"

#include <Quillfern/Physics3D/Collider.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Quillfern;
using namespace Quillfern::PhysicsTesting;

namespace
{
class HudInventoryTargetTest : public PhysicsSceneTest
{
protected:
    void SetUp() override
    {
        Settings.categories = "Default, InteractableObject, InteractableAndIgnoreCameraRay";
        PhysicsSceneTest::SetUp();
        client = std::make_unique<GameClient>();
        client->devTicketTried = true;
        client->OnEnable();
        world = std::make_unique<WorldItems>();
        world->OnEnable();
        world->setupDone = true;
        inventory = std::make_unique<HudInventory>();
        inventory->OnEnable();
        player = &MakeObject("Player");
        SceneObject& camera = MakeObject("Camera", {0, 0, -1});
        rig = &Add<CameraRig>(*player);
        rig->_camera = Handle<SceneObject>(&camera);
        client->localPlayer = rig->GetHandle();
        savedResolves = GameClient::Hooks().localResolves;
        GameClient::Hooks().localResolves = [](uint64_t local) { return Component::Resolve(local) != nullptr; };
    }
    void TearDown() override
    {
        inventory->OnDisable();
        world->OnDisable();
        client->OnDisable();
        GameClient::Hooks().localResolves = savedResolves;
        PhysicsSceneTest::TearDown();
    }
    // A box collider of the player (a child) or of a stack entry, centred at z.
    void Body(float z)
    {
        SceneObject& body = MakeObject("Body", {0, 0, z});
        body.SetParent(player->GetHandle(), true);
        Add<BoxCollider>(body).SetSize({0.2f, 0.2f, 0.2f});
    }
    void Stack(float z)
    {
        SceneObject& object = MakeObject("Stack", {0, 0, z});
        Add<BoxCollider>(object).SetSize({0.4f, 0.4f, 0.4f});
        WorldItemEntry& entry = world->entries.emplace_back();
        entry.kind = WorldItemKind::Stack;
        entry.id[0] = 9;
        entry.items = {Item{.kind = 7}};
        entry.object = Handle<SceneObject>(&object);
    }

    std::unique_ptr<GameClient> client;
    std::unique_ptr<WorldItems> world;
    std::unique_ptr<HudInventory> inventory;
    SceneObject* player = nullptr;
    CameraRig* rig = nullptr;
    std::function<bool(uint64_t)> savedResolves;
};
} // namespace

TEST_F(HudInventoryTargetTest, TheRayPassesThreeOfThePlayersOwnCollidersButNotFour)
{
    Body(0.0f);
    Body(0.5f);
    Body(1.0f);
    Stack(3.0f);
    inventory->UpdateTarget();
    EXPECT_TRUE(inventory->stackTargeted);
    EXPECT_EQ(inventory->stackId[0], 9);

    Body(1.5f);
    inventory->UpdateTarget();
    EXPECT_FALSE(inventory->stackTargeted);
}

TEST_F(HudInventoryTargetTest, AnEntryBeyondFourUnitsOfThePlayerIsNoTarget)
{
    Stack(4.5f);
    inventory->stackTargeted = true;
    inventory->UpdateTarget();
    EXPECT_FALSE(inventory->stackTargeted);
    world->entries.clear();
    Stack(3.5f);
    inventory->UpdateTarget();
    EXPECT_TRUE(inventory->stackTargeted);
}
