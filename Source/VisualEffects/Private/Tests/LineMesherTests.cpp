// The line points and the ribbon mesher on the CPU: the vertex lists they build for straight lines,
// loops, corners, caps and shadow passes, and the width, colour and texture values they carry.
#include <Quillfern/VisualEffects/LineMesher.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Quillfern
{
namespace
{
// Viewed from above without perspective: a line along +z has its +side towards +x.
constexpr Vec3 Up{0, 1, 0};

struct LineSource
{
    AnimationCurve width;
    Gradient color;
    LineWidthSource source;
    LineSource(float multiplier = 0.1f, LineTextureMode mode = LineTextureMode::Stretch)
    {
        width.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
        source = {&width, multiplier, &color, mode};
    }
};

std::vector<LinePoint> BuildPoints(const std::vector<Vec3>& positions, bool loop, const LineWidthSource& source,
                                   std::span<const float> overrides = {})
{
    std::pmr::vector<LinePoint> points;
    LinePoints::Build(positions, source, loop, overrides, points);
    return {points.begin(), points.end()};
}

std::vector<LineMeshVertex> Mesh(std::span<const LinePoint> points, const LineMeshParams& params, float shadowOffset = 0.0f)
{
    LineFacing facing;
    facing.direction = Up;
    facing.shadowOffset = shadowOffset;
    const std::span<const LineMeshVertex> vertices = LineMesher::Build(points, facing, params);
    return {vertices.begin(), vertices.end()};
}

// Every triangle faces the side its vertices' normals point to.
void ExpectWoundTowardsNormals(const std::vector<LineMeshVertex>& vertices)
{
    for (size_t i = 0; i + 2 < vertices.size(); i += 3)
    {
        const LineMeshVertex& a = vertices[i];
        const LineMeshVertex& b = vertices[i + 1];
        const LineMeshVertex& c = vertices[i + 2];
        const Vec3 normal = Vec3::Cross(b.position - a.position, c.position - a.position);
        EXPECT_GE(Vec3::Dot(normal, a.normal + b.normal + c.normal), 0.0f) << "triangle " << i / 3;
    }
}

TEST(LineMesher, TwoPositionsMakeOneSegmentOfSixVertices)
{
    LineSource line;
    const std::vector<LinePoint> points = BuildPoints({{0, 0, 0}, {0, 0, 1}}, false, line.source);
    ASSERT_EQ(points.size(), 2u);
    const std::vector<LineMeshVertex> vertices = Mesh(points, {});
    ASSERT_EQ(vertices.size(), 6u);
    for (const LineMeshVertex& vertex : vertices)
    {
        SCOPED_TRACE(testing::Message() << "vertex at " << vertex.position.x << ", " << vertex.position.z);
        EXPECT_FLOAT_EQ(vertex.u, vertex.position.z) << "Stretch: u runs 0 to 1 along the line";
        // v 0 on the +side, 1 on the -side, half the 0.1 width out.
        EXPECT_NEAR(vertex.position.x, vertex.v == 0.0f ? 0.05f : -0.05f, 1e-6f);
        EXPECT_TRUE(vertex.v == 0.0f || vertex.v == 1.0f);
        EXPECT_EQ(vertex.normal, Up);
        EXPECT_NEAR(vertex.tangent[2], 1.0f, 1e-6f) << "the tangent runs along the line";
        EXPECT_EQ(vertex.tangent[3], 1.0f);
        EXPECT_EQ(vertex.color[0], 255);
        EXPECT_EQ(vertex.color[3], 255);
    }
    ExpectWoundTowardsNormals(vertices);
}

// Vertex counts: 6 per segment, 3 x (steps + 1) per corner fan and per end cap.
TEST(LineMesher, CornersCapsLoopsAndDuplicatesGiveTheirVertexCounts)
{
    struct Case
    {
        const char* Name;
        std::vector<Vec3> Positions;
        bool Loop;
        uint32_t Corner;
        uint32_t Cap;
        size_t Points;
        size_t Vertices;
    };
    const std::vector<Vec3> triangle{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const std::vector<Vec3> turn{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    const Case cases[] = {
        {"loop of three: three segments, a fan at each of three joints", triangle, true, 1, 0, 4, 18 + 3 * 6},
        {"loop of three: closed, so no caps", triangle, true, 0, 3, 4, 18},
        {"loop of two stays open: caps at both ends", {{0, 0, 0}, {0, 0, 1}}, true, 0, 3, 3, 12 + 2 * 12},
        {"90 degree turn, cornerVertices 2: three fan triangles", turn, false, 2, 0, 3, 12 + 9},
        {"turn with a dot product above 0.9999: no fan", {{0, 0, 0}, {0, 0, 1}, {0.001f, 0, 2}}, false, 2, 0, 3, 12},
        {"endCapVertices 3: four triangles at each end", {{0, 0, 0}, {0, 0, 1}}, false, 0, 3, 2, 6 + 2 * 12},
        {"a point within 1e-5 of the last is dropped", {{0, 0, 0}, {0, 0, 5e-6f}, {0, 0, 1}}, false, 0, 0, 3, 6},
        {"a huge cornerVertices meshes 64 steps", turn, false, 0xFFFFFFFFu, 0, 3, 12 + 3 * 65},
        {"a huge endCapVertices meshes 64 steps", {{0, 0, 0}, {0, 0, 1}}, false, 0, 4000000000u, 2, 6 + 2 * 3 * 65},
    };
    LineSource line;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<LinePoint> points = BuildPoints(c.Positions, c.Loop, line.source);
        EXPECT_EQ(points.size(), c.Points);
        const std::vector<LineMeshVertex> vertices = Mesh(points, {c.Corner, c.Cap, uint8_t(c.Loop), {1, 1}});
        EXPECT_EQ(vertices.size(), c.Vertices);
        ExpectWoundTowardsNormals(vertices);
    }
}

TEST(LineMesher, CornerFanSurroundsTheInnerVertexAtHalfWidth)
{
    LineSource line;
    const std::vector<LinePoint> points = BuildPoints({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}}, false, line.source);
    const std::vector<LineMeshVertex> vertices = Mesh(points, {2, 0, 0, {1, 1}});
    ASSERT_EQ(vertices.size(), 21u);
    // The turn from +z to +x: the inner side lies towards (1, 0, -1) from the joint.
    const Vec3 joint{0, 0, 1};
    const Vec3 inner = joint + Vec3{1, 0, -1}.Normalized() * 0.05f;
    for (size_t i = 0; i < 9; i += 3)
    {
        EXPECT_NEAR((vertices[i].position - inner).Length(), 0.0f, 1e-6f) << "fan triangle " << i / 3;
        for (size_t k = 1; k < 3; ++k)
            EXPECT_NEAR((vertices[i + k].position - joint).Length(), 0.05f, 1e-6f) << "rim vertex";
    }
    // The rim sweeps the outer side: from the incoming segment's -side to the outgoing segment's -side.
    const Vec3 rim[] = {vertices[1].position, vertices[2].position, vertices[4].position, vertices[5].position,
                        vertices[7].position, vertices[8].position};
    bool incoming = false;
    bool outgoing = false;
    for (const Vec3& r : rim)
    {
        incoming = incoming || (r - Vec3{-0.05f, 0, 1}).Length() < 1e-6f;
        outgoing = outgoing || (r - Vec3{0, 0, 1.05f}).Length() < 1e-6f;
    }
    EXPECT_TRUE(incoming && outgoing);
}

TEST(LineMesher, ShadowPassMovesTheRibbonBackByBiasTimesWidth)
{
    LineSource line;
    const std::vector<LinePoint> points = BuildPoints({{0, 0, 0}, {0, 0, 1}}, false, line.source);
    for (const LineMeshVertex& vertex : Mesh(points, {}, 0.5f))
        EXPECT_NEAR(vertex.position.y, -0.5f * 0.1f, 1e-7f) << "away from a viewer above";
}

TEST(LinePoints, WidthFollowsCurveTimesMultiplierAndNeverGoesNegative)
{
    struct Case
    {
        const char* Name;
        std::vector<Keyframe> Keys;
        float Multiplier;
        float Width;
    };
    const Case cases[] = {
        {"no keys: the multiplier itself", {}, 0.3f, 0.3f},
        {"a negative curve value: 0", {Keyframe{0.0f, -1.0f, 0.0f, 0.0f}}, 0.1f, 0.0f},
        {"a negative multiplier: 0", {Keyframe{0.0f, 2.0f, 0.0f, 0.0f}}, -0.1f, 0.0f},
        {"one key", {Keyframe{0.0f, 2.0f, 0.0f, 0.0f}}, 0.25f, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LineSource line(c.Multiplier);
        line.width.keys.assign(c.Keys.begin(), c.Keys.end());
        for (const LinePoint& point : BuildPoints({{0, 0, 0}, {0, 0, 1}}, false, line.source))
            EXPECT_FLOAT_EQ(point.width, c.Width);
    }
}

TEST(LinePoints, TextureModesAndOverridesSetUAndLineParameter)
{
    const std::vector<Vec3> positions{{0, 0, 0}, {0, 0, 1}, {0, 0, 3}};
    struct Case
    {
        LineTextureMode Mode;
        float U[3];
    };
    const Case cases[] = {
        {LineTextureMode::Stretch, {0.0f, 1.0f / 3.0f, 1.0f}},
        {LineTextureMode::Tile, {0.0f, 1.0f, 3.0f}},
        {LineTextureMode::DistributePerSegment, {0.0f, 0.5f, 1.0f}},
        {LineTextureMode::RepeatPerSegment, {0.0f, 1.0f, 2.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.Mode));
        LineSource line(1.0f, c.Mode);
        const std::vector<LinePoint> points = BuildPoints(positions, false, line.source);
        ASSERT_EQ(points.size(), 3u);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(points[k].u, c.U[k]);
        // The mesh scales u by textureScale.x and v by textureScale.y.
        const std::vector<LineMeshVertex> vertices = Mesh(points, {0, 0, 0, {2, 3}});
        float largest = 0.0f;
        for (const LineMeshVertex& vertex : vertices)
        {
            EXPECT_TRUE(vertex.v == 0.0f || vertex.v == 3.0f);
            EXPECT_TRUE(vertex.u == 2.0f * c.U[0] || vertex.u == 2.0f * c.U[1] || vertex.u == 2.0f * c.U[2]);
            largest = std::max(largest, vertex.u);
        }
        EXPECT_FLOAT_EQ(largest, 2.0f * c.U[2]);
    }

    // Width follows the line parameter: a curve falling from 1 to 0; overrides replace the distance
    // fraction, and points past a short override list read 1.
    LineSource line(1.0f);
    line.width.keys = {Keyframe{0.0f, 1.0f, -1.0f, -1.0f}, Keyframe{1.0f, 0.0f, -1.0f, -1.0f}};
    std::vector<LinePoint> points = BuildPoints(positions, false, line.source);
    EXPECT_NEAR(points[1].width, 2.0f / 3.0f, 1e-5f);
    const float overrides[] = {0.5f, 0.25f};
    points = BuildPoints(positions, false, line.source, overrides);
    EXPECT_NEAR(points[0].width, 0.5f, 1e-5f);
    EXPECT_NEAR(points[1].width, 0.75f, 1e-5f);
    EXPECT_NEAR(points[2].width, 0.0f, 1e-5f);
}

TEST(LineMesher, ColourChannelsAreClampedBeforePacking)
{
    std::vector<LinePoint> points(2);
    points[1].position = {0, 0, 1};
    for (LinePoint& point : points)
    {
        point.width = 0.1f;
        point.color = {2.0f, -1.0f, 0.5f, 1.5f};
    }
    const std::vector<LineMeshVertex> vertices = Mesh(points, {});
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(vertices[0].color[0], 255);
    EXPECT_EQ(vertices[0].color[1], 0);
    EXPECT_EQ(vertices[0].color[2], 128);
    EXPECT_EQ(vertices[0].color[3], 255);
}

TEST(LineMesher, NothingIsBuiltForFewerThanTwoDistinctPointsAndScratchCanBeReleased)
{
    std::vector<LinePoint> points(3);
    EXPECT_TRUE(Mesh(points, {}).empty()) << "three coincident points";
    EXPECT_TRUE(Mesh({}, {}).empty());
    LineMesher::ReleaseScratch();
    LineMesher::ReleaseScratch();
    points[1].position = {0, 0, 1};
    points[1].width = points[0].width = 0.1f;
    EXPECT_EQ(Mesh(std::span(points).first(2), {}).size(), 6u) << "a new scratch after the release";
}
} // namespace
} // namespace Quillfern
