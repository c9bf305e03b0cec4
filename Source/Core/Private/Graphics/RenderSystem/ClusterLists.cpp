// The clustered light and decal cell lists of a view, their depth ranges, and the decal keys and fades.
#include "RenderState.h"
#include "SceneLighting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern
{
void ClusterGrid::Configure(ClusterGrid& grid, const Mat4& projection, float nearPlane, float farPlane)
{
    grid = ClusterGrid{};
    const float p00 = std::fabs(projection.m[0]);
    const float p11 = std::fabs(projection.m[5]);
    grid.invP00 = p00 > 0.0f ? 1.0f / p00 : 1.0f;
    grid.invP11 = p11 > 0.0f ? 1.0f / p11 : 1.0f;

    // The view depth where clip depth reaches 0 or 1 (depth = (m10 z + m14) / (m11 z)); the nearer
    // positive one bounds how close the grid may start.
    float minimumNear = std::numeric_limits<float>::max();
    const float m10 = projection.m[10], m11 = projection.m[11], m14 = projection.m[14];
    if (m11 != 0.0f)
    {
        if (m11 - m10 != 0.0f)
        {
            const float z = m14 / (m11 - m10);
            if (z > 0.0f && std::isfinite(z))
                minimumNear = std::min(minimumNear, z);
        }
        if (m10 != 0.0f)
        {
            const float z = -m14 / m10;
            if (z > 0.0f && std::isfinite(z))
                minimumNear = std::min(minimumNear, z);
        }
    }
    if (minimumNear == std::numeric_limits<float>::max())
        minimumNear = 0.1f;
    grid.minimumNear = std::max(minimumNear, 0.001f);

    float farDepth = farPlane;
    const float cellAngle = std::max(2.0f * 0.0625f * grid.invP00, 2.0f / 9.0f * grid.invP11);
    const float cellNear = farDepth > 0.0f ? farDepth / std::pow(1.0f + cellAngle, float(Slices)) : 0.0f;
    const float nearDepth = std::max({nearPlane, grid.minimumNear, cellNear});
    farDepth = std::max(farDepth, 1.001f * nearDepth);
    grid.nearPlane = nearDepth;
    grid.farPlane = farDepth;
    grid.sliceScale = float(Slices) / std::log2(farDepth / nearDepth);
    grid.sliceBias = -std::log2(nearDepth) * grid.sliceScale;
}

uint32_t ClusterGrid::SliceOf(float depth) const
{
    if (!(depth > nearPlane))
        return 0;
    const float slice = std::floor(std::log2(depth) * sliceScale + sliceBias);
    return uint32_t(std::clamp(slice, 0.0f, float(slices - 1)));
}

namespace
{
struct ClusterCellRange
{
    uint32_t x0, x1, y0, y1, s0, s1;
};

// The cells a view-space sphere's bounding box reaches; false when it lies outside the grid.
bool ClusterCellsOfSphere(const ClusterGrid& grid, const Vec3& c, float r, ClusterCellRange& out)
{
    // The first slice also holds everything nearer than the grid's near depth (the shaders clamp the
    // slice the same way), so only a sphere wholly behind the camera or beyond the far depth is out.
    const float zNear = c.z - r, zFar = c.z + r;
    if (!(zFar > 0.0f) || zNear > grid.farPlane)
        return false;
    out.s0 = grid.SliceOf(zNear);
    out.s1 = grid.SliceOf(zFar);
    if (zNear <= 1e-4f)
    {
        out.x0 = out.y0 = 0;
        out.x1 = grid.cellsX - 1;
        out.y1 = grid.cellsY - 1;
        return true;
    }
    // x / z and y / z over the box corners (z > 0 here), then to NDC and to cells.
    const float xs[2] = {c.x - r, c.x + r}, ys[2] = {c.y - r, c.y + r}, zs[2] = {zNear, zFar};
    float minX = std::numeric_limits<float>::max(), maxX = -minX, minY = minX, maxY = -minX;
    for (float z : zs)
    {
        for (float x : xs)
        {
            minX = std::min(minX, x / z);
            maxX = std::max(maxX, x / z);
        }
        for (float y : ys)
        {
            minY = std::min(minY, y / z);
            maxY = std::max(maxY, y / z);
        }
    }
    const float ndcX0 = minX / grid.invP00, ndcX1 = maxX / grid.invP00;
    const float ndcY0 = minY / grid.invP11, ndcY1 = maxY / grid.invP11;
    if (ndcX1 < -1.0f || ndcX0 > 1.0f || ndcY1 < -1.0f || ndcY0 > 1.0f)
        return false;
    const auto cell = [](float t, uint32_t count) {
        return uint32_t(std::clamp(std::floor(t * float(count)), 0.0f, float(count - 1)));
    };
    out.x0 = cell((ndcX0 + 1.0f) * 0.5f, grid.cellsX);
    out.x1 = cell((ndcX1 + 1.0f) * 0.5f, grid.cellsX);
    // Screen rows count from the top, where NDC y is +1.
    out.y0 = cell((1.0f - ndcY1) * 0.5f, grid.cellsY);
    out.y1 = cell((1.0f - ndcY0) * 0.5f, grid.cellsY);
    return true;
}

// Fills per-cell lists of at most cap entries; a full cell keeps the entries of the smallest rank
// (replacing the largest). Returns the entries refused by full cells.
uint32_t ClusterAssign(const ClusterGrid& grid, const Mat4& view, std::span<const ClusterGrid::Sphere> spheres, uint32_t base,
                       uint32_t cap, std::vector<ClusterGrid::Header>& outHeaders, std::vector<uint32_t>& outIndices,
                       std::vector<uint32_t>& scratch)
{
    const uint32_t cells = grid.cellsX * grid.cellsY * grid.slices;
    outHeaders.assign(cells, {});
    outIndices.clear();
    cap = std::min<uint32_t>(cap, uint32_t(spheres.size()));
    if (cap == 0)
        return 0;
    scratch.assign(size_t(cells) * cap, 0);
    std::vector<float> ranks(spheres.size());
    std::vector<uint32_t> counts(cells, 0);
    uint32_t overflow = 0;
    for (size_t i = 0; i < spheres.size(); ++i)
    {
        const Vec3 c = view.TransformPoint(spheres[i].centre);
        const float r = std::max(spheres[i].radius, 1e-4f);
        ranks[i] = std::sqrt(Vec3::Dot(c, c)) / r;
        ClusterCellRange range;
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || std::isnan(r) || !ClusterCellsOfSphere(grid, c, r, range))
            continue;
        for (uint32_t s = range.s0; s <= range.s1; ++s)
            for (uint32_t y = range.y0; y <= range.y1; ++y)
                for (uint32_t x = range.x0; x <= range.x1; ++x)
                {
                    const uint32_t cellIndex = x + grid.cellsX * (y + grid.cellsY * s);
                    uint32_t* list = scratch.data() + size_t(cellIndex) * cap;
                    uint32_t& count = counts[cellIndex];
                    if (count < cap)
                    {
                        list[count++] = uint32_t(i);
                        continue;
                    }
                    ++overflow;
                    uint32_t worst = 0;
                    for (uint32_t k = 1; k < cap; ++k)
                        if (ranks[list[k]] > ranks[list[worst]])
                            worst = k;
                    if (ranks[i] < ranks[list[worst]])
                        list[worst] = uint32_t(i);
                }
    }
    for (uint32_t cellIndex = 0; cellIndex < cells; ++cellIndex)
    {
        outHeaders[cellIndex] = {uint32_t(outIndices.size()), counts[cellIndex]};
        const uint32_t* list = scratch.data() + size_t(cellIndex) * cap;
        for (uint32_t k = 0; k < counts[cellIndex]; ++k)
            outIndices.push_back(base + list[k]);
    }
    return overflow;
}
} // namespace

uint32_t ClusterGrid::AssignLights(const ClusterGrid& grid, const Mat4& view, std::span<const RenderSystem::LightRecord> localLights,
                                   uint32_t directionalCount, uint32_t cap, std::vector<Header>& outHeaders,
                                   std::vector<uint32_t>& outIndices, std::vector<uint32_t>& scratch)
{
    std::vector<Sphere> spheres(localLights.size());
    for (size_t i = 0; i < localLights.size(); ++i)
        spheres[i] = {localLights[i].position, localLights[i].range};
    return ClusterAssign(grid, view, spheres, directionalCount, cap, outHeaders, outIndices, scratch);
}

uint32_t ClusterGrid::AssignDecals(const ClusterGrid& grid, const Mat4& view, std::span<const Sphere> spheres, uint32_t cap,
                                   std::vector<Header>& outHeaders, std::vector<uint32_t>& outIndices)
{
    std::vector<uint32_t> scratch;
    return ClusterAssign(grid, view, spheres, 0, std::min(cap, 255u), outHeaders, outIndices, scratch);
}

void ClusterGrid::PackCellLists(std::span<const Header> lightHeaders, std::span<const uint32_t> lightIndices,
                                std::span<const Header> decalHeaders, std::span<const uint32_t> decalIndices,
                                std::vector<Header>& outHeaders, std::vector<uint32_t>& outIndices)
{
    const size_t cells = std::max(lightHeaders.size(), decalHeaders.size());
    outHeaders.assign(cells, {});
    outIndices.clear();
    for (size_t cellIndex = 0; cellIndex < cells; ++cellIndex)
    {
        const Header lights = cellIndex < lightHeaders.size() ? lightHeaders[cellIndex] : Header{};
        const Header decals = cellIndex < decalHeaders.size() ? decalHeaders[cellIndex] : Header{};
        outHeaders[cellIndex] = {uint32_t(outIndices.size()), (lights.count & 0xFFu) | ((decals.count & 0xFFu) << 8)};
        for (uint32_t k = 0; k < lights.count; ++k)
            outIndices.push_back(lightIndices[lights.first + k]);
        for (uint32_t k = 0; k < decals.count; ++k)
            outIndices.push_back(decalIndices[decals.first + k]);
    }
}

namespace
{
template <typename Items, typename Sphere> DepthRange ClusterDepthRange(const Mat4& view, const Items& items, Sphere&& sphere)
{
    DepthRange out;
    const Vec4 row = view.Row(2);
    for (const auto& item : items)
    {
        Vec3 centre;
        float radius = 0.0f;
        sphere(item, centre, radius);
        const float depth = row.x * centre.x + row.y * centre.y + row.z * centre.z + row.w;
        // A sphere without a finite centre or a radius is left out; an infinite radius reaches as far as
        // a float does, so the grid stays finite.
        if (!std::isfinite(depth) || std::isnan(radius) || !(depth + radius > 0.0f))
            continue;
        const float nearEnd = std::max(depth - radius, std::numeric_limits<float>::lowest());
        const float farEnd = std::min(depth + radius, std::numeric_limits<float>::max());
        out.nearDepth = out.found ? std::min(out.nearDepth, nearEnd) : nearEnd;
        out.farDepth = out.found ? std::max(out.farDepth, farEnd) : farEnd;
        out.found = true;
    }
    return out;
}
} // namespace

DepthRange DepthRangeOfBoxes(const Mat4& view, std::span<const RenderSystem::LightRecord> lights)
{
    return ClusterDepthRange(view, lights, [](const RenderSystem::LightRecord& l, Vec3& c, float& r) {
        c = l.position;
        r = l.range;
    });
}

DepthRange DepthRangeOfSpheres(const Mat4& view, std::span<const ClusterGrid::Sphere> spheres)
{
    return ClusterDepthRange(view, spheres, [](const ClusterGrid::Sphere& s, Vec3& c, float& r) {
        c = s.centre;
        r = s.radius;
    });
}

namespace RenderSystem
{
uint64_t DecalSortKey(int32_t priority, uint32_t extractionIndex)
{
    return (uint64_t(uint32_t(priority) ^ 0x80000000u) << 32) | extractionIndex;
}

float DecalDistanceFade(float distance, float drawDistance, float startFade)
{
    const float d = std::max(drawDistance, 0.0f);
    if (distance > d)
        return -1.0f;
    const float range = d * (startFade < 0.0f ? 1.0f : 1.0f - std::min(startFade, 1.0f));
    return range > 0.0001f ? std::clamp((d - distance) / range, 0.0f, 1.0f) : 1.0f;
}

void DecalAngleFade(float fromDeg, float toDeg, float& scale, float& bias)
{
    constexpr float Radians = 0.017453292f;
    scale = 0.0f;
    bias = 1.0f;
    const float a0 = std::min(std::max(fromDeg, 0.0f), 180.0f) * Radians;
    if (!(a0 < 3.14159274f))
        return;
    // An end that is not a number fades at the start angle rather than sending NaN to the shader.
    const float a1 = std::min(std::max(std::max(std::isnan(toDeg) ? fromDeg : toDeg, fromDeg), 0.0f), 180.0f) * Radians;
    const float r = std::max(a1 - a0, 0.0001f);
    scale = -1.0f / r;
    bias = (a0 + r) / r;
}
} // namespace RenderSystem
} // namespace Quillfern
