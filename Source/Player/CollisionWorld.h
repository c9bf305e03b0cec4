#pragma once
// CollisionWorld: a level's static collision geometry, triangles indexed by a uniform grid over the
// horizontal plane plus heightfields whose triangles are made on demand. The movement simulation sweeps
// against it bit for bit as the game server does, so every query visits and returns triangles in one
// fixed order (heightfields first, then grid cells z-major, indices ascending). Main thread only: a gather
// writes the visit stamps, so two queries on one world must never overlap.
#include <Quillfern/Core/Math.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct CollisionTriangle
{
    Quillfern::Vec3 v0;
    Quillfern::Vec3 v1;
    Quillfern::Vec3 v2;
    // 1 blocks the character capsule, 2 is ground for downward rays, 4 blocks the camera.
    uint8_t layer = 0;
};

struct CollisionHeightfield
{
    Quillfern::Vec3 origin; // corner with the smallest x and z
    float size = 0.0f;      // side length along x and z
    uint32_t resolution = 0;
    float heightScale = 0.0f;
    uint32_t maskResolution = 0; // 0: no hole mask
    std::vector<uint16_t> heights; // resolution x resolution, rows along z
    std::vector<uint8_t> holeMask; // maskResolution x maskResolution, 0 = hole
};

struct CollisionRayHit
{
    float distance = 0.0f;
    Quillfern::Vec3 normal;
};

class CollisionWorld
{
public:
    // Heightfield triangles always carry every layer bit.
    static constexpr uint8_t HeightfieldLayer = 7;
    // The grid is sized from the triangle bounds alone, so a file whose triangles lie far apart (or one
    // crafted to) would ask for a grid without bound. Worlds needing more cells than this (a 8 km square at
    // the default 4 m cells), or more than MaxGridEntries cell entries in all, are refused by Read.
    static constexpr uint64_t MaxGridCells = uint64_t(1) << 22;
    static constexpr uint64_t MaxGridEntries = uint64_t(1) << 24;

    // Replaces the whole content with the "THCW" version 1 form. False on a wrong magic or version,
    // truncated or trailing bytes, a non-finite vertex, a vertex whose cell index leaves the 32-bit range, or
    // a grid over the caps; the world is then empty.
    bool Read(const uint8_t* bytes, size_t length);
    // Appends the file form of the world.
    void Write(std::vector<uint8_t>& out) const;
    // Rebuilds the grid from `triangles`; false (and an empty grid) when it would exceed the caps, a vertex
    // is not finite or lies beyond the 32-bit cell range.
    bool BuildGrid();

    // Appends the heightfield triangles overlapping the box, then the grid triangles whose layer meets
    // the mask and whose bounds overlap the box, each once. Callers empty `out` first.
    void GatherTriangles(const Quillfern::Vec3& boxMin, const Quillfern::Vec3& boxMax, uint8_t mask,
                         std::vector<CollisionTriangle>& out);
    void GatherHeightfieldTriangles(const Quillfern::Vec3& boxMin, const Quillfern::Vec3& boxMax,
                                    std::vector<CollisionTriangle>& out) const;
    // The nearest front face along dir (not normalised here) within maxDist.
    bool Raycast(const Quillfern::Vec3& origin, const Quillfern::Vec3& dir, float maxDist, uint8_t mask,
                 CollisionRayHit& out);

    std::vector<CollisionHeightfield> heightfields;
    std::vector<CollisionTriangle> triangles;
    float cellSize = 4.0f;
    int32_t originCellX = 0;
    int32_t originCellZ = 0;
    int32_t cellsX = 0;
    int32_t cellsZ = 0;
    std::vector<uint32_t> cellStart;
    std::vector<uint32_t> cellTriangles;
    std::vector<int32_t> visitStamps;
    uint32_t visitCounter = 0;

private:
    bool ReadContent(const uint8_t* bytes, size_t length);

    std::vector<CollisionTriangle> rayTriangles;
};
