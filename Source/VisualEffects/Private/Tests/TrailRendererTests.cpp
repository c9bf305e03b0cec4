// TrailRenderer over a live scene without a device: ageing and expiry, spacing, stillness and
// autodestruct, the declared head and end; and what LineRenderer declares from its component fields.
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/VisualEffects/LineMesher.h>
#include <Quillfern/VisualEffects/LineRenderer.h>
#include <Quillfern/VisualEffects/TrailRenderer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace Quillfern
{
namespace
{
class TrailFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Trails");
        object = SceneSystem::CreateObject("Mover", scene, 0);
        trail = Add<TrailRenderer>();
        ASSERT_NE(trail, nullptr);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        TrailRenderer::Teardown();
        LineMesher::ReleaseScratch();
    }
    template <typename T> T* Add()
    {
        return Owner() != nullptr ? dynamic_cast<T*>(Component::Resolve(Owner()->AddComponent(T::StaticType()))) : nullptr;
    }
    SceneObject* Owner() const { return SceneObject::Resolve(object); }
    void MoveTo(const Vec3& position) { Owner()->SetLocalPosition(position); }
    std::span<const LinePoint> Declared()
    {
        ProceduralDeclaration declaration; // no frame lists: only the renderer's own state is built
        trail->Declare(declaration);
        return trail->DeclaredPoints();
    }

    uint64_t scene = 0;
    uint64_t object = 0;
    TrailRenderer* trail = nullptr;
};

TEST_F(TrailFixture, StillObjectKeepsOnePointRecordedAgainAtExpiryAndAutodestructsAtItsTime)
{
    // Quarter seconds are exact, so the point expires, and the stationary time reaches 1, at update 5.
    trail->time = 1.0f;
    for (int update = 1; update <= 8; ++update)
    {
        TrailRenderer::UpdateAll(0.25f);
        EXPECT_EQ(trail->PositionCount(), 1u) << "update " << update << ": an expired point is replaced at once";
    }
    EXPECT_EQ(Owner()->destroyed, 0);

    trail->SetEnabled(false);
    trail->SetEnabled(true);
    trail->autodestruct = true;
    for (int update = 1; update <= 5; ++update)
    {
        TrailRenderer::UpdateAll(0.25f);
        EXPECT_EQ(Owner()->destroyed != 0, update == 5) << "update " << update;
    }
}

TEST_F(TrailFixture, PointsAreRecordedOnceTheObjectMovedMinVertexDistance)
{
    struct Case
    {
        const char* Name;
        float Step;
        float MinDistance;
        int Frames;
        uint32_t Points;
    };
    // Binary-exact steps, so "at least the distance" does not hang on rounding.
    const Case cases[] = {
        {"half the distance per frame: every second frame", 0.0625f, 0.125f, 8, 4},
        {"negative distance: every frame, even standing still", 0.0f, -1.0f, 5, 5},
        {"zero distance: every frame", 0.0f, 0.0f, 3, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        trail->SetEnabled(false);
        trail->SetEnabled(true); // a fresh, empty trail
        trail->minVertexDistance = c.MinDistance;
        for (int frame = 0; frame < c.Frames; ++frame)
        {
            MoveTo({c.Step * float(frame), 0, 0});
            TrailRenderer::UpdateAll(0.01f);
        }
        ASSERT_EQ(trail->PositionCount(), c.Points);
        for (uint32_t i = 0; i < c.Points; ++i)
            EXPECT_FLOAT_EQ(trail->GetPosition(i).x, c.Step * float(i * (c.Frames / c.Points)));
    }
}

// A trail that has been enabled for days still ages its points by each small frame delta: they expire and
// the trail keeps its length instead of growing by a point every frame.
TEST_F(TrailFixture, PointsStillExpireAfterTheTrailRanForDays)
{
    trail->time = 1.0f;
    trail->minVertexDistance = 0.0f;
    for (int update = 0; update < 400; ++update)
        TrailRenderer::UpdateAll(1000.0f); // about four and a half days standing still
    for (int frame = 1; frame <= 3 * 144; ++frame)
    {
        MoveTo({0.25f * float(frame), 0, 0});
        TrailRenderer::UpdateAll(1.0f / 144.0f);
    }
    EXPECT_NEAR(double(trail->PositionCount()), 144.0, 2.0) << "one second of frames at 144 per second";
    const std::span<const LinePoint> points = Declared();
    ASSERT_GE(points.size(), 2u);
    EXPECT_NEAR(points.back().position.x, 0.25f * float(3 * 144 - 144), 0.5f) << "the trail ends one second back";
}

TEST_F(TrailFixture, OneExpiredPointStaysAndTheDrawnEndIsInterpolatedAtTheLifetime)
{
    trail->time = 1.0f;
    trail->emitting = false;
    trail->width.keys = {Keyframe{0.0f, 1.0f, -1.0f, -1.0f}, Keyframe{1.0f, 0.0f, -1.0f, -1.0f}};
    trail->widthMultiplier = 1.0f;
    MoveTo({9, 0, 0});
    trail->AddPosition({0, 0, 0});
    TrailRenderer::UpdateAll(0.5f);
    trail->AddPosition({1, 0, 0});
    TrailRenderer::UpdateAll(0.5f);
    trail->AddPosition({2, 0, 0});
    TrailRenderer::UpdateAll(0.75f); // ages 1.75, 1.25 and 0.75: [expired, expired, live]
    ASSERT_EQ(trail->PositionCount(), 1u);
    EXPECT_EQ(trail->GetPosition(0), (Vec3{2, 0, 0}));
    EXPECT_EQ(trail->GetPosition(1), (Vec3{0, 0, 0})) << "past the live points";

    const std::span<const LinePoint> points = Declared();
    ASSERT_EQ(points.size(), 2u) << "no head while not emitting; the live point, then the end";
    EXPECT_EQ(points[0].position, (Vec3{2, 0, 0}));
    EXPECT_NEAR(points[0].width, 0.25f, 1e-5f) << "width at the normalized age 0.75";
    // Between the live point (age 0.75) and the kept expired one (age 1.25), halfway is age 1.
    EXPECT_NEAR(points[1].position.x, 1.5f, 1e-5f);
    EXPECT_NEAR(points[1].width, 0.0f, 1e-5f);

    TrailRenderer::UpdateAll(0.5f);
    EXPECT_EQ(trail->PositionCount(), 0u) << "not emitting: the points still expire";
    EXPECT_TRUE(Declared().empty());
}

TEST_F(TrailFixture, HeadFollowsTheObjectWhileEmittingAndTimeZeroStaysFinite)
{
    trail->widthMultiplier = 0.5f;
    TrailRenderer::UpdateAll(0.1f);
    MoveTo({0, 0, 0.05f}); // less than minVertexDistance: not recorded, but the head is drawn there
    TrailRenderer::UpdateAll(0.1f);
    ASSERT_EQ(trail->PositionCount(), 1u);
    std::span<const LinePoint> points = Declared();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].position, (Vec3{0, 0, 0.05f}));
    EXPECT_EQ(points[1].position, (Vec3{0, 0, 0}));

    // With time 0 every point expires at the next update; the one recorded in it has age 0 and draws
    // with line parameter 0 (the divisor is 1e-6).
    trail->time = 0.0f;
    TrailRenderer::UpdateAll(0.1f);
    EXPECT_EQ(trail->PositionCount(), 0u);
    points = Declared();
    ASSERT_EQ(points.size(), 2u);
    for (const LinePoint& point : points)
    {
        EXPECT_FLOAT_EQ(point.width, 0.5f);
        EXPECT_TRUE(std::isfinite(point.u));
    }

    trail->SetEnabled(false);
    EXPECT_EQ(trail->PositionCount(), 0u) << "disabling discards the points";
    trail->AddPosition({1, 1, 1});
    EXPECT_EQ(trail->PositionCount(), 0u);
    TrailRenderer::UpdateAll(0.1f);
}

TEST_F(TrailFixture, DestroyedTrailsLeaveTheListAtTheNextUpdate)
{
    TrailRenderer* second = Add<TrailRenderer>();
    ASSERT_NE(second, nullptr);
    SceneSystem::DestroyObject(object);
    SceneSystem::FlushDestroyQueue();
    TrailRenderer::UpdateAll(0.1f); // nothing left to resolve
    TrailRenderer::Teardown();
    TrailRenderer::Teardown();
    TrailRenderer::UpdateAll(0.1f);
}

TEST_F(TrailFixture, LineRendererDeclaresItsPositionsInWorldSpaceAndKeepsItsStoredCounts)
{
    auto* line = Add<LineRenderer>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->positions.size(), 2u);
    EXPECT_FLOAT_EQ(line->widthMultiplier, 0.1f);
    line->cornerVertices = 0xFFFFFFFFu;
    MoveTo({1, 2, 3});
    ProceduralDeclaration declaration;
    line->Declare(declaration);
    ASSERT_EQ(line->DeclaredPoints().size(), 2u);
    EXPECT_EQ(line->DeclaredPoints()[1].position, (Vec3{0, 0, 1})) << "world space by default";
    line->useWorldSpace = false;
    line->loop = true;
    line->positions.push_back({1, 0, 0});
    line->Declare(declaration);
    ASSERT_EQ(line->DeclaredPoints().size(), 4u);
    EXPECT_EQ(line->DeclaredPoints()[1].position, (Vec3{1, 2, 4}));
    EXPECT_EQ(line->DeclaredPoints()[3].position, (Vec3{1, 2, 3})) << "the loop repeats the start";
    EXPECT_EQ(line->cornerVertices, 0xFFFFFFFFu) << "meshing clamps, the field keeps its value";

    line->positions.resize(1);
    line->Declare(declaration);
    EXPECT_TRUE(line->DeclaredPoints().empty()) << "one position declares nothing";
    line->SetEnabled(false);
    EXPECT_TRUE(line->DeclaredPoints().empty());
}
} // namespace
} // namespace Quillfern
