#include "Player/MovementSim.h"

#include <gtest/gtest.h>

#include <vector>

using Quillfern::Vec3;
using namespace MovementSim;

namespace
{
struct SweepFixture
{
    CollisionWorld world;
    MoveSettings settings;
    MoveState state;

    SweepFixture() { DefaultSettings(settings); }
    void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d) // a-b-c-d counter-clockwise seen from the side the normal faces
    {
        world.triangles.push_back({a, b, c, 1});
        world.triangles.push_back({a, c, d, 1});
    }
    void Floor(float y, float half = 20) { Quad({-half, y, -half}, {-half, y, half}, {half, y, half}, {half, y, -half}); }
    void Build() { ASSERT_TRUE(world.BuildGrid()); }
    SweepResult Move(Vec3 from, Vec3 d)
    {
        state.position = from;
        SweepResult result;
        SweepMove(result, world, settings, state, d);
        return result;
    }
};
} // namespace

TEST(CharacterSweep, ATinyDisplacementLeavesEverythingUntouched)
{
    SweepFixture f;
    f.Floor(0);
    f.Build();
    const SweepResult r = f.Move({0, 0, 0}, {0.0009f, 0, 0});
    EXPECT_EQ(f.state.position, (Vec3{0, 0, 0}));
    EXPECT_EQ(r.flags, 0);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.moveLength, 0.0f);
}

TEST(CharacterSweep, PassesRunInPiecesOfAtMostHalfTheRadius)
{
    // One far triangle gives the world a grid, so every piece's first gather advances the counter once. The
    // longest pass a state can reach is the down pass of a fall whose speed has stopped growing in single
    // precision (65536 plus the step lift). A corrupt state asking for millions of pieces would stall the frame
    // for seconds, so such a pass leaves the position alone. (436909 additions of one piece drift a few hundred
    // units from the exact end.)
    struct Case
    {
        const char* name;
        int pass;
        Vec3 move;
        uint32_t pieces;
        float tolerance;
    };
    const Case cases[] = {{"0.3: quotient 2", 1, {0.3f, 0, 0}, 3, 1e-6f},
                          {"0.45: quotient 2.9999998 truncates to 2", 1, {0.45f, 0, 0}, 3, 1e-6f},
                          {"0.1", 1, {0.1f, 0, 0}, 1, 1e-6f},
                          {"0.15", 1, {0.15f, 0, 0}, 2, 1e-6f},
                          {"the longest fall", 2, {0, -65536.2f, 0}, 436909, 1000.0f},
                          {"beyond any fall", 2, {0, -300000.0f, 0}, 0, 0.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SweepFixture f;
        f.world.triangles.push_back({{100, 0, 100}, {100, 0, 101}, {101, 0, 101}, 1});
        f.Build();
        std::vector<CollisionTriangle> list;
        SweepResult result;
        const Vec3 start{0, 5, 0};
        f.state.position = start;
        SweepAxis(f.world, f.settings, c.pass, f.state, c.move, 1.0f, list, result);
        EXPECT_EQ(f.world.visitCounter, c.pieces);
        const Vec3 end = c.pieces != 0 ? Vec3{c.move.x, 5 + c.move.y, c.move.z} : start;
        EXPECT_NEAR(f.state.position.x, end.x, c.tolerance);
        EXPECT_NEAR(f.state.position.y, end.y, c.tolerance);
    }
}

TEST(CharacterSweep, ContactsAreClassifiedAsGroundSideAndCeiling)
{
    {
        SCOPED_TRACE("resting on flat ground, with the step lift up and back down");
        SweepFixture f;
        f.Floor(0);
        f.Build();
        const SweepResult r = f.Move({0, 0.005f, 0}, {0.02f, -0.06f, 0});
        EXPECT_EQ(r.flags, ContactGround);
        EXPECT_EQ(r.normal, (Vec3{0, 1, 0}));
        // The bottom sphere sits on the floor at the contact radius.
        EXPECT_NEAR(f.state.position.y, 0.01f, 1e-5f);
        EXPECT_NEAR(f.state.position.x, 0.02f, 1e-6f);
    }
    {
        SCOPED_TRACE("walking into a wall");
        SweepFixture f;
        f.Quad({1, -5, -5}, {1, 5, -5}, {1, 5, 5}, {1, -5, 5}); // the sweep takes either face
        f.Build();
        const SweepResult r = f.Move({0.6f, 1, 0}, {0.2f, 0, 0});
        EXPECT_EQ(r.flags, ContactSide);
        EXPECT_LT(f.state.position.x, 1.0f - 0.3f + 1e-4f);
        EXPECT_NEAR(r.normal.x, -1.0f, 1e-6f);
    }
    {
        SCOPED_TRACE("jumping into a ceiling");
        SweepFixture f;
        f.Quad({-5, 2, -5}, {5, 2, -5}, {5, 2, 5}, {-5, 2, 5});
        f.Build();
        const SweepResult r = f.Move({0, 0.8f, 0}, {0, 0.2f, 0});
        // A rounding residue after the push may add a side contact; the ceiling is there and the ground not.
        EXPECT_NE(r.flags & ContactCeiling, 0);
        EXPECT_EQ(r.flags & ContactGround, 0);
        EXPECT_EQ(r.normal.y, -1.0f);
        EXPECT_LT(f.state.position.y, 2.0f - 1.0f - 0.01f + 1e-4f);
    }
}

TEST(CharacterSweep, TheStepLiftClimbsALowStepButNotASteepLedge)
{
    {
        SCOPED_TRACE("a 0.1 step with a flat top is climbed");
        SweepFixture f;
        f.Floor(0);
        f.Quad({0.2f, 0.1f, -5}, {0.2f, 0.1f, 5}, {5, 0.1f, 5}, {5, 0.1f, -5});
        f.Quad({0.2f, -1, -5}, {0.2f, 0.1f, -5}, {0.2f, 0.1f, 5}, {0.2f, -1, 5}); // riser
        f.Build();
        f.state.position = {0, 0.01f, 0};
        for (int i = 0; i < 20; ++i)
        {
            SweepResult r;
            SweepMove(r, f.world, f.settings, f.state, {0.05f, -0.06f, 0});
        }
        EXPECT_GT(f.state.position.y, 0.1f);
    }
    {
        SCOPED_TRACE("a ledge whose top slopes at 60 degrees is not stepped onto");
        SweepFixture f;
        f.Floor(0);
        // Top rising steeply away from the character: from (0.2, 0.1) to (0.3, 0.1 + 0.1 * tan 60).
        f.Quad({0.2f, 0.1f, -5}, {0.2f, 0.1f, 5}, {0.3f, 0.2732f, 5}, {0.3f, 0.2732f, -5});
        f.Quad({0.2f, -1, -5}, {0.2f, 0.1f, -5}, {0.2f, 0.1f, 5}, {0.2f, -1, 5});
        f.Build();
        f.state.position = {0, 0.01f, 0};
        for (int i = 0; i < 20; ++i)
        {
            SweepResult r;
            SweepMove(r, f.world, f.settings, f.state, {0.05f, -0.06f, 0});
        }
        EXPECT_LT(f.state.position.y, 0.05f);
        EXPECT_LT(f.state.position.x, 0.2f);
    }
}

TEST(CharacterSweep, EqualPenetrationsKeepTheTriangleGatheredFirst)
{
    // Walls 0.25 either side of the capsule overlap it (radius + skin 0.31) by 0.06 each, both inside one grid
    // cell so the list is in index order. The first in the list wins the tie and pushes the capsule toward the
    // other; the four resolutions then alternate, so the final side shows which wall won the first one.
    for (bool rightFirst : {true, false})
    {
        SCOPED_TRACE(rightFirst ? "right wall first" : "left wall first");
        SweepFixture f;
        const CollisionTriangle right{{2.25f, -5, 1}, {2.25f, 5, 1}, {2.25f, 5, 3}, 1};
        const CollisionTriangle left{{1.75f, -5, 1}, {1.75f, 5, 3}, {1.75f, 5, 1}, 1};
        f.world.triangles = rightFirst ? std::vector<CollisionTriangle>{right, left} : std::vector<CollisionTriangle>{left, right};
        f.Build();
        std::vector<CollisionTriangle> list;
        SweepResult result;
        f.state.position = {2, 0, 1.5f};
        SweepAxis(f.world, f.settings, 1, f.state, {0, 0, 0.001f}, 0.001f, list, result);
        if (rightFirst)
            EXPECT_GT(f.state.position.x, 2.0f);
        else
            EXPECT_LT(f.state.position.x, 2.0f);
    }
}

TEST(CharacterSweep, ClosestPointsOfASegmentCrossingATriangle)
{
    const CollisionTriangle t{{-1, 0, -1}, {-1, 0, 1}, {1, 0, 0}, 1};
    Vec3 s;
    Vec3 k;
    EXPECT_EQ(ClosestPointsSegmentTriangle({0, -1, 0}, {0, 1, 0}, t, s, k), 0.0f);
    EXPECT_EQ(s, (Vec3{0, 0, 0}));
    EXPECT_EQ(k, (Vec3{0, 0, 0}));
    // Beside it: the nearest pair is the segment's lower end over the triangle's far vertex.
    EXPECT_FLOAT_EQ(ClosestPointsSegmentTriangle({3, 1, 0}, {3, 4, 0}, t, s, k), 4.0f + 1.0f);
    EXPECT_EQ(s, (Vec3{3, 1, 0}));
    EXPECT_EQ(k, (Vec3{1, 0, 0}));
    EXPECT_EQ(ClosestPointOnTriangle({0, 5, 0}, t.v0, t.v1, t.v2), (Vec3{0, 0, 0}));
}
