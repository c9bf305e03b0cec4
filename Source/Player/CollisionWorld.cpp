// The collision world's file form, grid and queries. On the movement path: built with -ffp-contract=off,
// no fast-math, baseline x86-64, every float operation in the order written.
#include "Player/CollisionWorld.h"

#include "Player/MovementMath.h"

#include <bit>
#include <cmath>
#include <cstring>

using Quillfern::Vec3;
using MovementSim::Max;
using MovementSim::Min;
using MovementSim::Cross;
using MovementSim::Dot;
using MovementSim::Sub;

static_assert(std::endian::native == std::endian::little, "the collision file is read with memcpy");

namespace
{
constexpr size_t CollisionHeaderBytes = 16;
constexpr size_t CollisionHeightfieldFixedBytes = 28;
constexpr size_t CollisionTriangleBytes = 37;

// Reads little-endian fields behind a cursor; every Take is preceded by a check of the bytes left.
struct CollisionReader
{
    const uint8_t* bytes;
    size_t length;
    size_t at = 0;

    uint64_t Left() const { return length - at; }
    template <typename T> T Take()
    {
        T value;
        std::memcpy(&value, bytes + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    Vec3 TakeVec3()
    {
        Vec3 v;
        v.x = Take<float>();
        v.y = Take<float>();
        v.z = Take<float>();
        return v;
    }
};

template <typename T> void CollisionPut(std::vector<uint8_t>& out, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

void CollisionPutVec3(std::vector<uint8_t>& out, const Vec3& v)
{
    CollisionPut(out, v.x);
    CollisionPut(out, v.y);
    CollisionPut(out, v.z);
}

bool CollisionFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// floor(v / cellSize) as a cell index; the 64-bit result keeps index differences from overflowing.
int64_t CollisionCell(float v, float cellSize) { return MovementSim::TruncToInt(MovementSim::Floor(v / cellSize)); }

// The grid cells first..last that the box from lo to hi spans along one axis, clamped to the grid; false when
// it spans none.
bool CollisionCellSpan(float lo, float hi, float cellSize, int32_t originCell, int32_t cells, int64_t& first,
                       int64_t& last)
{
    first = CollisionCell(lo, cellSize) - originCell;
    last = CollisionCell(hi, cellSize) - originCell;
    first = 0 < first ? first : 0;
    last = last < cells - 1 ? last : cells - 1;
    return first <= last;
}
} // namespace

bool CollisionWorld::Read(const uint8_t* bytes, size_t length)
{
    // A refused file leaves the world empty: half-read triangles under a grid built for the previous content
    // would send the next gather to indices that no longer exist.
    if (ReadContent(bytes, length))
        return true;
    heightfields.clear();
    triangles.clear();
    BuildGrid();
    return false;
}

bool CollisionWorld::ReadContent(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < CollisionHeaderBytes || std::memcmp(bytes, "THCW", 4) != 0)
        return false;
    CollisionReader reader{bytes, length, 4};
    if (reader.Take<uint32_t>() != 1)
        return false;
    const uint32_t heightfieldCount = reader.Take<uint32_t>();
    const uint32_t triangleCount = reader.Take<uint32_t>();
    heightfields.clear();
    triangles.clear();

    // Sizes are computed in 64 bits and checked against the bytes left before anything is sized from them,
    // so a damaged count or resolution fails here instead of asking for gigabytes.
    for (uint32_t h = 0; h < heightfieldCount; ++h)
    {
        if (reader.Left() < CollisionHeightfieldFixedBytes)
            return false;
        CollisionHeightfield field;
        field.origin = reader.TakeVec3();
        field.size = reader.Take<float>();
        field.resolution = reader.Take<uint32_t>();
        field.heightScale = reader.Take<float>();
        field.maskResolution = reader.Take<uint32_t>();
        const uint64_t samples = uint64_t(field.resolution) * field.resolution;
        const uint64_t maskBytes = uint64_t(field.maskResolution) * field.maskResolution;
        if (samples > reader.Left() / 2 || maskBytes > reader.Left() - samples * 2)
            return false;
        field.heights.resize(samples);
        if (samples != 0)
            std::memcpy(field.heights.data(), bytes + reader.at, samples * 2);
        reader.at += samples * 2;
        field.holeMask.assign(bytes + reader.at, bytes + reader.at + maskBytes);
        reader.at += maskBytes;
        heightfields.push_back(std::move(field));
    }

    if (uint64_t(triangleCount) > reader.Left() / CollisionTriangleBytes)
        return false;
    triangles.resize(triangleCount);
    for (CollisionTriangle& triangle : triangles)
    {
        triangle.v0 = reader.TakeVec3();
        triangle.v1 = reader.TakeVec3();
        triangle.v2 = reader.TakeVec3();
        triangle.layer = reader.Take<uint8_t>();
    }
    if (!BuildGrid())
        return false;
    return reader.at == length;
}

void CollisionWorld::Write(std::vector<uint8_t>& out) const
{
    out.insert(out.end(), {'T', 'H', 'C', 'W'});
    CollisionPut<uint32_t>(out, 1);
    CollisionPut<uint32_t>(out, uint32_t(heightfields.size()));
    CollisionPut<uint32_t>(out, uint32_t(triangles.size()));
    for (const CollisionHeightfield& field : heightfields)
    {
        CollisionPutVec3(out, field.origin);
        CollisionPut(out, field.size);
        CollisionPut(out, field.resolution);
        CollisionPut(out, field.heightScale);
        CollisionPut(out, field.maskResolution);
        for (uint16_t height : field.heights)
            CollisionPut(out, height);
        out.insert(out.end(), field.holeMask.begin(), field.holeMask.end());
    }
    for (const CollisionTriangle& triangle : triangles)
    {
        CollisionPutVec3(out, triangle.v0);
        CollisionPutVec3(out, triangle.v1);
        CollisionPutVec3(out, triangle.v2);
        CollisionPut(out, triangle.layer);
    }
}

bool CollisionWorld::BuildGrid()
{
    cellStart.clear();
    cellTriangles.clear();
    visitStamps.assign(triangles.size(), 0);
    visitCounter = 0;
    cellsX = 0;
    cellsZ = 0;
    originCellX = 0;
    originCellZ = 0;
    if (triangles.empty())
        return true;

    float minX = triangles[0].v0.x;
    float minZ = triangles[0].v0.z;
    float maxX = minX;
    float maxZ = minZ;
    for (const CollisionTriangle& triangle : triangles)
    {
        // A NaN or infinite vertex has no cell; such a world is refused rather than indexed at random.
        if (!CollisionFinite(triangle.v0) || !CollisionFinite(triangle.v1) || !CollisionFinite(triangle.v2))
            return false;
        for (const Vec3* v : {&triangle.v0, &triangle.v1, &triangle.v2})
        {
            minX = Min(minX, v->x);
            minZ = Min(minZ, v->z);
            maxX = Max(maxX, v->x);
            maxZ = Max(maxZ, v->z);
        }
    }
    // Cell indices are 32-bit: beyond that range the truncation gives INT32_MIN and the cells would stop
    // growing with the coordinate, putting a triangle's cells outside the grid. Such worlds are refused.
    auto inCellRange = [this](float v) {
        const float q = v / cellSize;
        return q > -2147483648.0f && q < 2147483648.0f;
    };
    if (!(cellSize > 0.0f) || !inCellRange(minX) || !inCellRange(maxX) || !inCellRange(minZ) || !inCellRange(maxZ))
        return false;
    const int64_t originX = CollisionCell(minX, cellSize);
    const int64_t originZ = CollisionCell(minZ, cellSize);
    const int64_t countX = CollisionCell(maxX, cellSize) - originX + 1;
    const int64_t countZ = CollisionCell(maxZ, cellSize) - originZ + 1;
    if (countX <= 0 || countZ <= 0 || uint64_t(countX) * uint64_t(countZ) > MaxGridCells)
        return false;

    struct CellRange
    {
        int64_t x0, x1, z0, z1;
    };
    std::vector<CellRange> ranges(triangles.size());
    uint64_t entries = 0;
    for (size_t t = 0; t < triangles.size(); ++t)
    {
        const CollisionTriangle& tri = triangles[t];
        CellRange& r = ranges[t];
        r.x0 = CollisionCell(Min(Min(tri.v0.x, tri.v1.x), tri.v2.x), cellSize) - originX;
        r.x1 = CollisionCell(Max(Max(tri.v0.x, tri.v1.x), tri.v2.x), cellSize) - originX;
        r.z0 = CollisionCell(Min(Min(tri.v0.z, tri.v1.z), tri.v2.z), cellSize) - originZ;
        r.z1 = CollisionCell(Max(Max(tri.v0.z, tri.v1.z), tri.v2.z), cellSize) - originZ;
        entries += uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.z1 - r.z0 + 1);
        if (entries > MaxGridEntries)
            return false;
    }

    const size_t cellCount = size_t(countX * countZ);
    // The counts become the running cursors once the prefix offsets are known.
    std::vector<uint32_t> cursor(cellCount, 0);
    for (const CellRange& r : ranges)
        for (int64_t z = r.z0; z <= r.z1; ++z)
            for (int64_t x = r.x0; x <= r.x1; ++x)
                ++cursor[size_t(z * countX + x)];
    cellStart.resize(cellCount + 1);
    cellStart[0] = 0;
    for (size_t c = 0; c < cellCount; ++c)
    {
        cellStart[c + 1] = cellStart[c] + cursor[c];
        cursor[c] = cellStart[c];
    }
    cellTriangles.resize(entries);
    for (size_t t = 0; t < ranges.size(); ++t)
    {
        const CellRange& r = ranges[t];
        for (int64_t z = r.z0; z <= r.z1; ++z)
            for (int64_t x = r.x0; x <= r.x1; ++x)
                cellTriangles[cursor[size_t(z * countX + x)]++] = uint32_t(t);
    }
    originCellX = int32_t(originX);
    originCellZ = int32_t(originZ);
    cellsX = int32_t(countX);
    cellsZ = int32_t(countZ);
    return true;
}

void CollisionWorld::GatherTriangles(const Vec3& boxMin, const Vec3& boxMax, uint8_t mask,
                                     std::vector<CollisionTriangle>& out)
{
    GatherHeightfieldTriangles(boxMin, boxMax, out);
    if (cellsX <= 0 || cellsZ <= 0)
        return;
    ++visitCounter;
    if (visitCounter == 0)
    {
        std::fill(visitStamps.begin(), visitStamps.end(), 0);
        visitCounter = 1;
    }
    const int32_t stamp = int32_t(visitCounter);

    int64_t z0 = 0;
    int64_t z1 = 0;
    int64_t x0 = 0;
    int64_t x1 = 0;
    if (!CollisionCellSpan(boxMin.z, boxMax.z, cellSize, originCellZ, cellsZ, z0, z1)
        || !CollisionCellSpan(boxMin.x, boxMax.x, cellSize, originCellX, cellsX, x0, x1))
        return;

    for (int64_t z = z0; z <= z1; ++z)
        for (int64_t x = x0; x <= x1; ++x)
        {
            const size_t cell = size_t(z * cellsX + x);
            for (uint32_t e = cellStart[cell]; e < cellStart[cell + 1]; ++e)
            {
                const uint32_t t = cellTriangles[e];
                if (visitStamps[t] == stamp)
                    continue;
                visitStamps[t] = stamp;
                const CollisionTriangle& tri = triangles[t];
                if ((mask & tri.layer) == 0)
                    continue;
                if (boxMin.x <= Max(Max(tri.v0.x, tri.v1.x), tri.v2.x) && boxMax.x >= Min(Min(tri.v0.x, tri.v1.x), tri.v2.x)
                    && boxMin.y <= Max(Max(tri.v0.y, tri.v1.y), tri.v2.y) && boxMax.y >= Min(Min(tri.v0.y, tri.v1.y), tri.v2.y)
                    && boxMin.z <= Max(Max(tri.v0.z, tri.v1.z), tri.v2.z) && boxMax.z >= Min(Min(tri.v0.z, tri.v1.z), tri.v2.z))
                    out.push_back(tri);
            }
        }
}

void CollisionWorld::GatherHeightfieldTriangles(const Vec3& boxMin, const Vec3& boxMax,
                                                std::vector<CollisionTriangle>& out) const
{
    for (const CollisionHeightfield& field : heightfields)
    {
        const Vec3& o = field.origin;
        if (field.resolution < 2 || o.x > boxMax.x || boxMin.x > o.x + field.size || o.z > boxMax.z
            || boxMin.z > field.size + o.z)
            continue;
        const uint32_t res = field.resolution;
        const float step = field.size / static_cast<float>(res - 1);
        const float last = static_cast<float>(res - 2);
        // Floor never gives NaN (a NaN truncates to INT32_MIN), so the clamped values are whole floats in
        // [0, resolution - 2].
        auto clampIndex = [last](float f) { return f < 0.0f ? 0.0f : Min(last, f); };
        const float row0 = clampIndex(MovementSim::Floor((boxMin.z - o.z) / step));
        const float row1 = clampIndex(MovementSim::Floor((boxMax.z - o.z) / step));
        if (row0 > row1)
            continue;
        const float col0 = clampIndex(MovementSim::Floor((boxMin.x - o.x) / step));
        const float col1 = clampIndex(MovementSim::Floor((boxMax.x - o.x) / step));
        if (col0 > col1)
            continue;
        auto worldY = [&field, &o](uint32_t row, uint32_t column) {
            return field.heightScale * static_cast<float>(field.heights[size_t(row) * field.resolution + column]) + o.y;
        };
        for (uint32_t i = uint32_t(row0); i <= uint32_t(row1); ++i)
            for (uint32_t k = uint32_t(col0); k <= uint32_t(col1); ++k)
            {
                if (field.maskResolution != 0)
                {
                    // 64-bit products give the 32-bit results for every mask a file can hold, and can't index
                    // past the mask.
                    const uint64_t maskRow = uint64_t(field.maskResolution) * i / (res - 1);
                    const uint64_t maskColumn = uint64_t(field.maskResolution) * k / (res - 1);
                    if (field.holeMask[size_t(maskRow * field.maskResolution + maskColumn)] == 0)
                        continue;
                }
                const float ha = worldY(i, k);
                const float hb = worldY(i, k + 1);
                const float hc = worldY(i + 1, k);
                const float hd = worldY(i + 1, k + 1);
                if (boxMin.y > Max(Max(ha, hb), Max(hc, hd)) || Min(Min(ha, hb), Min(hc, hd)) > boxMax.y)
                    continue;
                const float x0 = step * static_cast<float>(k) + o.x;
                const float x1 = step * static_cast<float>(k + 1) + o.x;
                const float z0 = static_cast<float>(i) * step + o.z;
                const float z1 = o.z + static_cast<float>(i + 1) * step;
                out.push_back({{x0, ha, z0}, {x0, hc, z1}, {x1, hd, z1}, HeightfieldLayer});
                out.push_back({{x0, ha, z0}, {x1, hd, z1}, {x1, hb, z0}, HeightfieldLayer});
            }
    }
}

bool CollisionWorld::Raycast(const Vec3& origin, const Vec3& dir, float maxDist, uint8_t mask, CollisionRayHit& out)
{
    const Vec3 end{dir.x * maxDist + origin.x, dir.y * maxDist + origin.y, dir.z * maxDist + origin.z};
    const Vec3 boxMin{Min(origin.x, end.x), Min(origin.y, end.y), Min(origin.z, end.z)};
    const Vec3 boxMax{Max(origin.x, end.x), Max(origin.y, end.y), Max(origin.z, end.z)};
    rayTriangles.clear();
    GatherTriangles(boxMin, boxMax, mask, rayTriangles);
    bool hit = false;
    for (const CollisionTriangle& tri : rayTriangles)
    {
        if ((tri.layer & mask) == 0)
            continue;
        const Vec3 e1 = Sub(tri.v1, tri.v0);
        const Vec3 e2 = Sub(tri.v2, tri.v0);
        const Vec3 n = Cross(e1, e2);
        if (!(Dot(dir, n) < 0.0f))
            continue;
        const Vec3 pv = Cross(dir, e2);
        const float det = Dot(e1, pv);
        if (std::fabs(det) < 1e-12f)
            continue;
        const float inv = 1.0f / det;
        const Vec3 s = Sub(origin, tri.v0);
        const float u = Dot(s, pv) * inv;
        if (u < 0.0f || u > 1.0f)
            continue;
        const Vec3 qv = Cross(s, e1);
        const float v = Dot(dir, qv) * inv;
        if (v < 0.0f || u + v > 1.0f)
            continue;
        const float t = inv * Dot(e2, qv);
        if (t < 0.0f || t > maxDist)
            continue;
        if (hit && !(t < out.distance))
            continue;
        hit = true;
        out.distance = t;
        out.normal = MovementSim::NormalizedOrZero(n);
    }
    return hit;
}
