// Picking characters: the camera ray, the ray-sphere test with its ties and far intersections, and the
// click rule of the input panel.
#include "UI/HudPlayerInfo.h"
#include "UI/Tests/PickSceneSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Quillfern;

namespace
{
using Ray = HudPlayerInfo::Ray;
using Hit = HudPlayerInfo::Hit;

struct Sphere
{
    Vec3 centre;
    float radius;
    int32_t id;
};

int32_t PickAmong(const Ray& ray, const std::vector<Sphere>& spheres)
{
    Hit hit;
    for (const Sphere& sphere : spheres)
        HudPlayerInfo::HitSphere(ray, sphere.centre, sphere.radius, sphere.id, hit);
    return hit.id;
}

TEST(HudPlayerInfoPick, CameraRayGoesThroughThePixel)
{
    const Quat identity{0, 0, 0, 1};
    const Ray centre = HudPlayerInfo::CameraRay(400, 300, 800, 600, 60, {1, 2, 3}, identity);
    EXPECT_EQ(centre.origin, (Vec3{1, 2, 3}));
    EXPECT_NEAR(centre.direction.z, 1, 1e-6);
    // The top-left corner: left and up, at half the field of view vertically.
    const Ray corner = HudPlayerInfo::CameraRay(0, 0, 800, 600, 90, {}, identity);
    EXPECT_LT(corner.direction.x, 0);
    EXPECT_GT(corner.direction.y, 0);
    EXPECT_NEAR(corner.direction.y / corner.direction.z, 1, 1e-5);
    EXPECT_NEAR(corner.direction.x / corner.direction.z, -4.0 / 3.0, 1e-5);
    // Turned half round about up, forward is -z.
    const Ray turned = HudPlayerInfo::CameraRay(400, 300, 800, 600, 60, {}, Quat::AngleAxis(180, {0, 1, 0}));
    EXPECT_NEAR(turned.direction.z, -1, 1e-5);
}

TEST(HudPlayerInfoPick, NearestWithinTwentyUnitsEarlierOnTies)
{
    const Ray ray{{0, 0, 0}, {0, 0, 1}};
    const struct
    {
        const char* what;
        std::vector<Sphere> spheres;
        int32_t picked;
    } cases[] = {
        {"beyond 20 units", {{{0, 0, 25}, 0.4f, 1}}, HudPlayerInfo::None},
        {"within 20 units", {{{0, 0, 19}, 0.4f, 1}}, 1},
        {"the nearer of two", {{{0, 0, 10}, 0.4f, 1}, {{0, 0, 5}, 0.4f, 2}}, 2},
        {"equal distance: the first tested", {{{0, 0, 5}, 0.4f, 1}, {{0, 0, 5}, 0.4f, 2}}, 1},
        {"own character in front hides the other", {{{0, 0, 3}, 0.4f, HudPlayerInfo::Own}, {{0, 0, 6}, 0.4f, 2}},
         HudPlayerInfo::Own},
        {"the camera inside a sphere picks it (far side)", {{{0, 0, 0.1f}, 0.4f, 3}}, 3},
        {"a sphere behind the camera", {{{0, 0, -3}, 0.4f, 4}}, HudPlayerInfo::None},
        {"off the ray", {{{1, 0, 5}, 0.4f, 5}}, HudPlayerInfo::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickAmong(ray, c.spheres), c.picked) << c.what;
    // A zero direction never meets a sphere away from the origin, and a NaN one meets nothing.
    EXPECT_EQ(PickAmong({{0, 0, 0}, {0, 0, 0}}, {{{0, 0, 5}, 0.4f, 1}}), HudPlayerInfo::None);
    EXPECT_EQ(PickAmong({{0, 0, 0}, {NAN, 0, 1}}, {{{0, 0, 5}, 0.4f, 1}}), HudPlayerInfo::None);
}

TEST(HudPlayerInfoPick, PressAndReleaseWithinFivePixelsClick)
{
    // Without a game client every pick is none, so a click deselects: that shows whether one happened.
    HudPlayerInfo info;
    info.selectedPlayer = 7;
    info.Press({100, 100});
    info.Release({106, 100});
    EXPECT_EQ(info.selectedPlayer, 7); // a 6-pixel drag is no click
    info.Press({100, 100});
    info.Release({103, 104}); // 5 pixels exactly
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);
    info.selectedPlayer = 7;
    info.Press({100, 100});
    info.Release({104, 100});
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);
}
// The camera at eye height of a character (its sphere's centre), looking along +z from (0, 0.5, -6).
class HudPlayerInfoScene : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.camera->SetLocalPosition({0, 0.5f, -4});
        marker = &scene.Make("Selector", {});
        info._selector = Handle<SceneObject>(marker);
    }
    SceneObject& OwnBody() { return *SceneObject::Resolve(scene.player->FindChild("Body")); }

    PickTesting::PickScene scene;
    HudPlayerInfo info;
    SceneObject* marker = nullptr;
};

TEST_F(HudPlayerInfoScene, OwnCharacterBlocksAndClickingItChangesNothing)
{
    scene.AddRemote(5, {0, 0, 4});
    EXPECT_EQ(info.Pick(640, 360), HudPlayerInfo::Own);
    info.Click(640, 360);
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);

    OwnBody().SetLocalPosition({3, 0, 0});
    EXPECT_EQ(info.Pick(640, 360), 5);
    info.Click(640, 360);
    EXPECT_EQ(info.selectedPlayer, 5);
    EXPECT_TRUE(marker->IsActiveSelf());
    // Clicking empty world deselects.
    info.Click(10, 10);
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);
    EXPECT_FALSE(marker->IsActiveSelf());
}

TEST_F(HudPlayerInfoScene, SelectionEndsBeyondFifteenUnitsFromTheCamera)
{
    SceneObject& other = scene.AddRemote(9, {0, 0.5f, 9}); // 15 units from the camera
    info.setupDone = true;
    info.Select(9);
    info.OnUpdate();
    EXPECT_EQ(info.selectedPlayer, 9);
    EXPECT_NEAR((marker->GetWorldPosition() - other.GetWorldPosition()).Length(), 0, 1e-5);
    other.SetLocalPosition({0, 0.5f, 9.5f});
    info.OnUpdate();
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);

    // A player that went away ends the selection too.
    scene.AddRemote(11, {0, 0.5f, 2});
    info.Select(11);
    scene.client->remotePlayers.erase(11);
    info.OnUpdate();
    EXPECT_EQ(info.selectedPlayer, HudPlayerInfo::None);
}

// Pick keeps the remote characters' spheres between picks: every change that moves one, or changes who is
// on the table, shows in the next pick. One remote character (id 1) and the own body put aside; the
// pointer in the middle of the window looks along +z from (0, 0.5, -6).
TEST(HudPlayerInfoPickCache, TheNextPickSeesEveryChange)
{
    struct World
    {
        PickTesting::PickScene scene;
        HudPlayerInfo info;
        SceneObject* character = nullptr;
        SceneObject* body = nullptr;
        SceneObject& OwnBody() { return *SceneObject::Resolve(scene.player->FindChild("Body")); }
    };
    constexpr int32_t None = HudPlayerInfo::None;
    const struct
    {
        const char* what;
        Vec3 start;
        int32_t before;
        std::function<void(World&)> change;
        int32_t after;
        bool startsDisabled = false;
    } cases[] = {
        {"moved onto the ray", {3, 0, 4}, None, [](World& w) { w.character->SetLocalPosition({0, 0, 4}); }, 1},
        {"moved off the ray", {0, 0, 4}, 1, [](World& w) { w.character->SetLocalPosition({3, 0, 4}); }, None},
        {"moved past 20 units", {0, 0, 4}, 1, [](World& w) { w.character->SetLocalPosition({0, 0, 15}); }, None},
        {"grown onto the ray (its parent's scale)", {0.5f, 0, 4}, None,
         [](World& w) { w.character->SetLocalScale({2, 2, 2}); }, 1},
        {"a nearer one added", {0, 0, 8}, 1, [](World& w) { w.scene.AddRemote(2, {0, 0, 2}); }, 2},
        {"destroyed", {0, 0, 4}, 1, [](World& w) { w.character->Destroy(); }, None},
        {"its body destroyed", {0, 0, 4}, 1, [](World& w) { w.body->Destroy(); }, None},
        {"its body reparented away", {0, 0, 4}, 1, [](World& w) { w.body->SetParent(0, true); }, None},
        {"disabled", {0, 0, 4}, 1, [](World& w) { w.character->SetActive(false); }, None},
        {"enabled again", {0, 0, 4}, None, [](World& w) { w.character->SetActive(true); }, 1, true},
        {"taken off the table", {0, 0, 4}, 1, [](World& w) { w.scene.client->remotePlayers.erase(1); }, None},
        {"listed under another id", {0, 0, 4}, 1,
         [](World& w) {
             w.scene.client->remotePlayers.erase(1);
             w.scene.client->remotePlayers[7] = w.character->GetHandle();
         },
         7},
        {"a new parent moved after a pick", {0, 0, 4}, 1,
         [](World& w) {
             SceneObject& holder = w.scene.Make("Holder", {});
             w.character->SetParent(holder.GetHandle(), false);
             EXPECT_EQ(w.info.Pick(640, 360), 1);
             holder.SetLocalPosition({3, 0, 0});
         },
         None},
        {"the camera moved to it", {3, 0, 4}, None, [](World& w) { w.scene.camera->SetLocalPosition({3, 0.5f, -4}); },
         1},
        {"the own body stepped in front", {0, 0, 4}, 1, [](World& w) { w.OwnBody().SetLocalPosition({0, 0, 0}); },
         HudPlayerInfo::Own},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        World w;
        w.scene.camera->SetLocalPosition({0, 0.5f, -4});
        w.OwnBody().SetLocalPosition({-3, 0, 0});
        w.character = &w.scene.AddRemote(1, c.start);
        w.body = SceneObject::Resolve(w.character->FindChild("Body"));
        if (c.startsDisabled)
            w.character->SetActive(false);
        EXPECT_EQ(w.info.Pick(640, 360), c.before);
        c.change(w);
        EXPECT_EQ(w.info.Pick(640, 360), c.after);
        EXPECT_EQ(w.info.Pick(640, 360), c.after); // and again from the kept spheres
    }
}
} // namespace
