#include "Player/CollisionWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using Quillfern::Vec3;

namespace
{
struct FileBuilder
{
    std::vector<uint8_t> bytes;
    template <typename T> FileBuilder& Put(T value)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
    FileBuilder& Header(uint32_t heightfields, uint32_t triangles)
    {
        bytes = {'T', 'H', 'C', 'W'};
        return Put<uint32_t>(1).Put(heightfields).Put(triangles);
    }
};

CollisionTriangle Tri(Vec3 a, Vec3 b, Vec3 c, uint8_t layer = 7) { return {a, b, c, layer}; }

// A flat quad on y = 0 over [x0, x1] x [z0, z1] as two upward-facing triangles.
void AddQuad(CollisionWorld& world, float x0, float z0, float x1, float z1, uint8_t layer = 7)
{
    world.triangles.push_back(Tri({x0, 0, z0}, {x0, 0, z1}, {x1, 0, z1}, layer));
    world.triangles.push_back(Tri({x0, 0, z0}, {x1, 0, z1}, {x1, 0, z0}, layer));
}

CollisionHeightfield FlatField(uint32_t resolution, uint32_t maskResolution, uint8_t maskByte)
{
    CollisionHeightfield field;
    field.origin = {0, 0, 0};
    field.size = 8;
    field.resolution = resolution;
    field.heightScale = 0.01f;
    field.maskResolution = maskResolution;
    field.heights.assign(size_t(resolution) * resolution, 100);
    field.holeMask.assign(size_t(maskResolution) * maskResolution, maskByte);
    return field;
}

bool ReadBytes(CollisionWorld& world, const std::vector<uint8_t>& bytes) { return world.Read(bytes.data(), bytes.size()); }
} // namespace

TEST(CollisionWorld, ReadAcceptsExactFilesAndRefusesDamagedOnes)
{
    FileBuilder empty;
    empty.Header(0, 0);
    CollisionWorld world;
    ASSERT_EQ(empty.bytes.size(), 16u);
    EXPECT_TRUE(ReadBytes(world, empty.bytes));
    EXPECT_EQ(world.cellsX, 0);
    EXPECT_EQ(world.cellsZ, 0);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"one trailing byte", empty.bytes});
    cases.back().bytes.push_back(0);
    cases.push_back({"15 bytes", std::vector<uint8_t>(empty.bytes.begin(), empty.bytes.end() - 1)});
    cases.push_back({"wrong magic", empty.bytes});
    cases.back().bytes[0] = 'X';
    cases.push_back({"version 2", FileBuilder{}.Header(0, 0).bytes});
    cases.back().bytes[4] = 2;
    // Counts and resolutions far beyond the bytes present fail before anything is sized from them.
    cases.push_back({"triangle count 2^32 - 1", FileBuilder{}.Header(0, 0xFFFFFFFFu).bytes});
    cases.push_back({"heightfield count 2^32 - 1", FileBuilder{}.Header(0xFFFFFFFFu, 0).bytes});
    {
        FileBuilder f;
        f.Header(1, 0).Put(0.0f).Put(0.0f).Put(0.0f).Put(8.0f).Put<uint32_t>(0xFFFFFFFFu).Put(1.0f).Put<uint32_t>(0);
        cases.push_back({"resolution 2^32 - 1", f.bytes});
    }
    {
        // 65536 x 65536 samples wrap to 0 in 32 bits: nothing would be read for a heightfield indexed as huge.
        FileBuilder f;
        f.Header(1, 0).Put(0.0f).Put(0.0f).Put(0.0f).Put(8.0f).Put<uint32_t>(65536).Put(1.0f).Put<uint32_t>(0);
        cases.push_back({"resolution 65536 with no sample bytes", f.bytes});
    }
    {
        FileBuilder f;
        f.Header(1, 0).Put(0.0f).Put(0.0f).Put(0.0f).Put(8.0f).Put<uint32_t>(2).Put(1.0f).Put<uint32_t>(0xFFFFFFFFu);
        f.Put<uint64_t>(0);
        cases.push_back({"mask resolution 2^32 - 1", f.bytes});
    }
    {
        FileBuilder f;
        f.Header(0, 1).Put(std::numeric_limits<float>::quiet_NaN());
        for (int i = 0; i < 8; ++i)
            f.Put(0.0f);
        f.Put<uint8_t>(1);
        cases.push_back({"NaN vertex", f.bytes});
    }
    {
        FileBuilder f;
        f.Header(0, 2);
        for (float x : {0.0f, 1e6f})
        {
            for (int i = 0; i < 3; ++i)
                f.Put(x).Put(0.0f).Put(x);
            f.Put<uint8_t>(1);
        }
        cases.push_back({"triangles 1e6 apart need a grid over the cap", f.bytes});
    }
    {
        // x / 4 = 2.5e9 truncates to INT32_MIN, which would put the triangle's cells before the grid's origin.
        FileBuilder f;
        f.Header(0, 1).Put(3e9f).Put(0.0f).Put(0.0f).Put(1e10f).Put(0.0f).Put(0.0f).Put(3e9f).Put(0.0f).Put(4.0f);
        f.Put<uint8_t>(1);
        cases.push_back({"a vertex beyond the 32-bit cell range", f.bytes});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CollisionWorld loaded;
        AddQuad(loaded, 0, 0, 4, 4);
        ASSERT_TRUE(loaded.BuildGrid());
        EXPECT_FALSE(ReadBytes(loaded, c.bytes));
        // A refused file leaves nothing behind for a later query to trip over.
        EXPECT_TRUE(loaded.triangles.empty());
        EXPECT_EQ(loaded.cellsX, 0);
        std::vector<CollisionTriangle> out;
        loaded.GatherTriangles({-10, -10, -10}, {10, 10, 10}, 0xFF, out);
        EXPECT_TRUE(out.empty());
    }
}

TEST(CollisionWorld, WriteThenReadGivesTheSameBytes)
{
    CollisionWorld world;
    world.heightfields.push_back(FlatField(3, 2, 1));
    world.heightfields.back().holeMask[3] = 0;
    AddQuad(world, -5, -5, 5, 5, 1);
    world.triangles.push_back(Tri({0, 0, 9}, {0, 3, 9}, {3, 0, 9}, 4));
    std::vector<uint8_t> bytes;
    world.Write(bytes);
    EXPECT_EQ(bytes.size(), 16u + 28u + 18u + 4u + 3u * 37u);
    CollisionWorld loaded;
    ASSERT_TRUE(ReadBytes(loaded, bytes));
    std::vector<uint8_t> again;
    loaded.Write(again);
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(loaded.cellsX, 4); // x from -5 (cell -2) to 5 (cell 1)
    EXPECT_EQ(loaded.cellsZ, 5); // z from -5 (cell -2) to 9 (cell 2)
    EXPECT_EQ(loaded.originCellX, -2);
}

TEST(CollisionWorld, HeightfieldsYieldTwoTrianglesPerCellUnlessMasked)
{
    struct Case
    {
        const char* name;
        uint32_t maskResolution;
        uint8_t maskByte;
        size_t expected;
    };
    const Case cases[] = {{"no mask", 0, 0, 2}, {"mask of one open byte", 1, 1, 2}, {"mask of one hole", 1, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CollisionWorld world;
        world.heightfields.push_back(FlatField(2, c.maskResolution, c.maskByte));
        std::vector<CollisionTriangle> out;
        // No triangles, so no grid: the heightfield still answers a box that lies outside any grid.
        world.GatherTriangles({-1, -1, -1}, {9, 5, 9}, 1, out);
        ASSERT_EQ(out.size(), c.expected);
        if (!out.empty())
        {
            EXPECT_EQ(out[0].layer, CollisionWorld::HeightfieldLayer);
            EXPECT_EQ(out[0].v1.z, 8.0f);
            EXPECT_EQ(out[0].v0.y, 1.0f);
            // Both face up.
            for (const CollisionTriangle& t : out)
            {
                const Vec3 n = Vec3::Cross(t.v1 - t.v0, t.v2 - t.v0);
                EXPECT_GT(n.y, 0.0f);
            }
        }
    }
    CollisionWorld world;
    world.heightfields.push_back(FlatField(2, 0, 0));
    std::vector<CollisionTriangle> out;
    world.GatherTriangles({-1, 2, -1}, {9, 5, 9}, 1, out);
    EXPECT_TRUE(out.empty()) << "a box above the surface touches nothing";
}

TEST(CollisionWorld, GatherVisitsHeightfieldsThenCellsZMajorAndReturnsEachTriangleOnce)
{
    CollisionWorld world;
    world.heightfields.push_back(FlatField(2, 0, 0));
    // Triangle 0 spans four cells; 1 lies in cell (1, 0) only, 2 in cell (0, 1); 3 is camera-only.
    world.triangles.push_back(Tri({0.5f, 0, 0.5f}, {7.5f, 0, 0.5f}, {0.5f, 0, 7.5f}, 1));
    world.triangles.push_back(Tri({5, 0, 1}, {6, 0, 1}, {5, 0, 2}, 1));
    world.triangles.push_back(Tri({1, 0, 5}, {2, 0, 5}, {1, 0, 6}, 1));
    world.triangles.push_back(Tri({1, 0, 1}, {2, 0, 1}, {1, 0, 2}, 4));
    ASSERT_TRUE(world.BuildGrid());
    std::vector<CollisionTriangle> out;
    world.GatherTriangles({0, -1, 0}, {8, 1, 8}, 1, out);
    ASSERT_EQ(out.size(), 2u + 3u);
    EXPECT_EQ(out[0].layer, 7);
    EXPECT_EQ(out[1].layer, 7);
    EXPECT_EQ(out[2].v1.x, 7.5f);
    EXPECT_EQ(out[3].v0.x, 5.0f); // cell (1, 0) before cell (0, 1): z-major
    EXPECT_EQ(out[4].v0.z, 5.0f);
}

TEST(CollisionWorld, TheGatherThatWrapsTheCounterClearsTheStamps)
{
    CollisionWorld world;
    AddQuad(world, 0, 0, 4, 4);
    ASSERT_TRUE(world.BuildGrid());
    // Stamps left by the gather numbered 1 long ago; the counter about to wrap would otherwise come back to
    // 1 and skip both triangles.
    world.visitStamps.assign(world.triangles.size(), 1);
    world.visitCounter = 0xFFFFFFFFu;
    std::vector<CollisionTriangle> out;
    world.GatherTriangles({1, -1, 1}, {3, 1, 3}, 1, out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(world.visitCounter, 1u);
}

TEST(CollisionWorld, RaycastHitsFrontFacesOnly)
{
    CollisionWorld world;
    AddQuad(world, -4, -4, 4, 4, 2);
    ASSERT_TRUE(world.BuildGrid());
    struct Case
    {
        const char* name;
        Vec3 origin;
        Vec3 dir;
        float maxDist;
        uint8_t mask;
        bool hit;
        float distance;
    };
    const Case cases[] = {
        {"straight down", {1, 3, 1}, {0, -1, 0}, 10, 2, true, 3},
        {"unnormalised direction gives distance in its units", {1, 3, 1}, {0, -2, 0}, 10, 2, true, 1.5f},
        {"out of reach", {1, 3, 1}, {0, -1, 0}, 2.5f, 2, false, 0},
        {"from behind", {1, -3, 1}, {0, 1, 0}, 10, 2, false, 0},
        {"parallel", {1, 0, 1}, {1, 0, 0}, 10, 2, false, 0},
        {"other layer", {1, 3, 1}, {0, -1, 0}, 10, 4, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CollisionRayHit hit;
        EXPECT_EQ(world.Raycast(c.origin, c.dir, c.maxDist, c.mask, hit), c.hit);
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(hit.distance, c.distance);
            EXPECT_EQ(hit.normal, (Vec3{0, 1, 0}));
        }
    }
    // The nearer of two surfaces wins whatever their order.
    world.triangles.insert(world.triangles.begin(), Tri({-4, -1, -4}, {-4, -1, 4}, {4, -1, 4}, 2));
    ASSERT_TRUE(world.BuildGrid());
    CollisionRayHit hit;
    ASSERT_TRUE(world.Raycast({1, 3, 1}, {0, -1, 0}, 10, 2, hit));
    EXPECT_FLOAT_EQ(hit.distance, 3.0f);
}
