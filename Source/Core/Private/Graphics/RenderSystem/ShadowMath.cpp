#include "ShadowMath.h"

#include "RenderState.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace Quillfern
{
namespace
{
uint32_t ShadowMathFloorPow2(uint32_t v)
{
    if (v == 0)
        return 0;
    uint32_t p = 1;
    while (p <= v / 2)
        p *= 2;
    return p;
}

uint32_t ShadowMathCeilPow2(uint32_t v)
{
    uint32_t p = 1;
    while (p < v && p < (1u << 31))
        p *= 2;
    return p;
}

// A left-handed look-along view: rows right, up, forward, the eye at the origin.
Mat4 ShadowMathLookTo(const Vec3& eye, const Vec3& forwardIn, const Vec3& upHint)
{
    const Vec3 forward = forwardIn.Normalized();
    Vec3 right = Vec3::Cross(upHint, forward);
    if (right.LengthSquared() < 1e-12f)
        right = Vec3::Cross(std::abs(forward.y) < 0.99f ? Vec3{0, 1, 0} : Vec3{0, 0, 1}, forward);
    right = right.Normalized();
    const Vec3 up = Vec3::Cross(forward, right);
    Mat4 m;
    const Vec3 rows[3] = {right, up, forward};
    for (int r = 0; r < 3; ++r)
    {
        m.At(r, 0) = rows[r].x;
        m.At(r, 1) = rows[r].y;
        m.At(r, 2) = rows[r].z;
        m.At(r, 3) = -Vec3::Dot(rows[r], eye);
    }
    return m;
}

// Up hint for a light direction: world +Y unless the light runs (nearly) along it.
Vec3 ShadowMathUpFor(const Vec3& direction)
{
    return std::abs(direction.Normalized().y) < 0.99f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
}

// Reversed orthographic box: x, y in [-halfWidth, halfWidth], z from near (depth 1) to far (depth 0).
Mat4 ShadowMathOrtho(float halfWidth, float nearZ, float farZ)
{
    Mat4 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = 1.0f / halfWidth;
    m.m[5] = 1.0f / halfWidth;
    m.m[10] = -1.0f / (farZ - nearZ);
    m.m[14] = farZ / (farZ - nearZ);
    m.m[15] = 1.0f;
    return m;
}

// Reversed perspective with the tangent of its half angle given.
Mat4 ShadowMathPerspective(float tanHalf, float nearZ, float farZ)
{
    const float fieldOfViewDeg = 2.0f * std::atan(tanHalf) * 180.0f / std::numbers::pi_v<float>;
    return RenderSystem::PerspectiveReversed(fieldOfViewDeg, 1.0f, nearZ, farZ);
}

// An orthographic light view around a world sphere, its centre snapped to whole texels in a light space
// that only the light's direction turns.
ShadowView ShadowMathFitSphere(const Vec3& direction, const Vec3& centre, float halfWidth, float behind, float ahead,
                               uint32_t tileSize)
{
    const Vec3 dir = direction.Normalized();
    const Mat4 rotation = ShadowMathLookTo({0, 0, 0}, dir, ShadowMathUpFor(dir));
    const float texel = 2.0f * halfWidth / static_cast<float>(tileSize);
    Vec3 local = rotation.TransformPoint(centre);
    local.x = std::round(local.x / texel) * texel; // moves the box by at most half a texel
    local.y = std::round(local.y / texel) * texel;
    Mat4 inverse;
    Mat4::Inverse(rotation, inverse);
    const Vec3 snapped = inverse.TransformPoint(local);
    const Vec3 eye = snapped - dir * behind;
    ShadowView out;
    out.view = ShadowMathLookTo(eye, dir, ShadowMathUpFor(dir));
    out.projection = ShadowMathOrtho(halfWidth, 0.0f, behind + ahead);
    out.viewProjection = out.projection * out.view;
    out.texelWorldSize = texel;
    return out;
}

// A view-space plane (inside when n.p + d >= 0) as a normalised world plane.
Vec4 ShadowMathWorldPlane(const Mat4& view, const Vec4& plane)
{
    Vec4 out;
    out.x = plane.x * view.At(0, 0) + plane.y * view.At(1, 0) + plane.z * view.At(2, 0);
    out.y = plane.x * view.At(0, 1) + plane.y * view.At(1, 1) + plane.z * view.At(2, 1);
    out.z = plane.x * view.At(0, 2) + plane.y * view.At(1, 2) + plane.z * view.At(2, 2);
    out.w = plane.x * view.At(0, 3) + plane.y * view.At(1, 3) + plane.z * view.At(2, 3) + plane.w;
    const float length = std::sqrt(out.x * out.x + out.y * out.y + out.z * out.z);
    if (length < 1e-12f)
        return {0, 1, 0, 0};
    return {out.x / length, out.y / length, out.z / length, out.w / length};
}

// The view-space point of a projection at normalised device (x, y) and view depth z.
Vec3 ShadowMathUnproject(const Mat4& p, float ndcX, float ndcY, float z)
{
    const float w = p.m[11] * z + p.m[15];
    const float px = std::abs(p.m[0]) > 1e-12f ? p.m[0] : 1.0f;
    const float py = std::abs(p.m[5]) > 1e-12f ? p.m[5] : 1.0f;
    return {(ndcX * w - p.m[8] * z - p.m[12]) / px, (ndcY * w - p.m[9] * z - p.m[13]) / py, z};
}
} // namespace

void ShadowAtlas::Reset(uint32_t atlasSize)
{
    m_free.clear();
    m_size = atlasSize == 0 ? 0 : ShadowMathCeilPow2(atlasSize);
    if (m_size != 0)
        m_free.push_back({0, 0, m_size, m_size});
}

ShadowTileRect ShadowAtlas::Allocate(uint32_t tileSize)
{
    if (tileSize == 0 || tileSize > m_size)
        return {};
    const uint32_t size = ShadowMathCeilPow2(tileSize);
    // Smallest square that holds the tile; among equals the first freed (top-left first after a split).
    size_t best = m_free.size();
    for (size_t i = 0; i < m_free.size(); ++i)
        if (m_free[i].width >= size && (best == m_free.size() || m_free[i].width < m_free[best].width))
            best = i;
    if (best == m_free.size())
        return {};
    ShadowTileRect square = m_free[best];
    m_free.erase(m_free.begin() + static_cast<std::ptrdiff_t>(best));
    while (square.width > size)
    {
        const uint32_t half = square.width / 2;
        // Keep the top-left quarter; the other three stay free in reading order.
        const ShadowTileRect rest[3] = {{square.x + half, square.y, half, half},
                                        {square.x, square.y + half, half, half},
                                        {square.x + half, square.y + half, half, half}};
        m_free.insert(m_free.begin(), std::begin(rest), std::end(rest));
        square = {square.x, square.y, half, half};
    }
    return square;
}

void ShadowDistanceHysteresis::Update(ShadowDistanceHysteresis& state, float farDepth)
{
    if (!(farDepth > 0.0f) || !std::isfinite(farDepth))
        return;
    const float target = std::exp2(std::ceil(4.0f * std::log2(farDepth * 1.1f)) / 4.0f);
    if (target >= state.distance)
    {
        state.distance = target;
        state.framesBelow = 0;
        return;
    }
    if (++state.framesBelow >= 30)
    {
        state.distance = target;
        state.framesBelow = 0;
    }
}

CascadeSplits ComputeCascadeSplits(float nearPlane, float farPlane, uint32_t cascadeCount, float firstCascadeDistance)
{
    CascadeSplits splits;
    const uint32_t n = std::clamp(cascadeCount, 1u, 4u);
    splits.count = n;
    float* d = splits.distances;
    d[0] = std::max(std::isfinite(nearPlane) ? nearPlane : 0.0f, 0.001f);
    d[n] = std::max(std::isfinite(farPlane) ? farPlane : 0.0f, 1.001f * d[0]);
    if (n >= 2)
    {
        d[1] = std::clamp(std::isfinite(firstCascadeDistance) ? firstCascadeDistance : d[0], d[0], d[n]);
        for (uint32_t k = 2; k < n; ++k)
            d[k] = d[1] * std::pow(d[n] / d[1], static_cast<float>(k - 1) / static_cast<float>(n - 1));
    }
    const float ratio = std::pow(d[n] / d[0], 0.001f);
    for (uint32_t k = 1; k <= n; ++k)
        d[k] = std::max(d[k], d[k - 1] * ratio);
    return splits;
}

uint32_t CascadeGridDimension(uint32_t cascadeCount)
{
    return cascadeCount < 2 ? 1u : 2u;
}

ShadowTileRect CascadeTileRect(uint32_t cascade, uint32_t atlasSize, uint32_t cascadeCount)
{
    if (cascadeCount <= 1)
        return {0, 0, atlasSize, atlasSize};
    const uint32_t half = atlasSize / 2;
    return {(cascade & 1u) * half, ((cascade & 3u) >> 1) * half, half, half};
}

std::array<float, 2> CascadeBlendRange(const CascadeSplits& splits, uint32_t cascade)
{
    const uint32_t i = std::min(cascade, splits.count == 0 ? 0u : splits.count - 1);
    if (i == 0)
        return {-std::numeric_limits<float>::infinity(), splits.distances[1]};
    const float previous = i == 1 ? 0.0f : splits.distances[i - 1];
    const float start = splits.distances[i];
    return {start - 0.1f * (start - previous), splits.distances[i + 1]};
}

uint32_t FitShadowCascades(const Mat4& view, const Mat4& projection, const Vec3& lightDirection, const CascadeSplits& splits,
                           uint32_t tileSize, float casterReach, std::span<ShadowView> cascades)
{
    if (tileSize == 0 || !(lightDirection.LengthSquared() > 1e-12f))
        return 0;
    const uint32_t count = std::min<uint32_t>(splits.count, static_cast<uint32_t>(cascades.size()));
    Mat4 inverseView;
    Mat4::Inverse(view, inverseView);
    for (uint32_t i = 0; i < count; ++i)
    {
        Vec3 corners[8];
        int c = 0;
        for (float z : {splits.distances[i], splits.distances[i + 1]})
            for (float y : {-1.0f, 1.0f})
                for (float x : {-1.0f, 1.0f})
                    corners[c++] = ShadowMathUnproject(projection, x, y, z);
        Vec3 centre;
        for (const Vec3& corner : corners)
            centre += corner / 8.0f;
        float radius = 0.0f;
        for (const Vec3& corner : corners)
            radius = std::max(radius, (corner - centre).Length());
        radius = std::max(std::ceil(radius * 16.0f) / 16.0f, 1.0f / 16.0f);
        // One texel of slack on each side keeps the sphere inside once the centre is snapped.
        const float halfWidth = radius * (1.0f + 2.0f / static_cast<float>(tileSize));
        ShadowView& out = cascades[i];
        out = ShadowMathFitSphere(lightDirection, inverseView.TransformPoint(centre), halfWidth,
                                  halfWidth + std::max(casterReach, 0.0f), halfWidth, tileSize);
        out.farDistance = splits.distances[i + 1];
    }
    return count;
}

ShadowCullView FitCascadeMatrices(const ShadowView& shadowView, const Mat4& cameraView, const Mat4& cameraProjection,
                                  std::array<float, 2> depthInterval, const Vec4& lightVector, float margin)
{
    ShadowCullView out;
    const Frustum box = Frustum::FromMatrix(shadowView.viewProjection);
    for (const Vec4& plane : box.planes)
        out.planes[out.planeCount++] = {plane.x, plane.y, plane.z, plane.w + std::max(margin, 0.0f)};

    // The camera slice in view space: side planes from the projection's corners, depth planes from the interval.
    const Frustum camera = Frustum::FromMatrix(cameraProjection);
    Vec4 slice[6];
    uint32_t sliceCount = 0;
    for (uint32_t p = Frustum::Left; p <= Frustum::Top; ++p)
        slice[sliceCount++] = camera.planes[p];
    if (std::isfinite(depthInterval[0]) && depthInterval[0] > 0.0f)
        slice[sliceCount++] = {0, 0, 1, -depthInterval[0]};
    if (std::isfinite(depthInterval[1]))
        slice[sliceCount++] = {0, 0, -1, depthInterval[1]};

    const Vec3 toLight{lightVector.x, lightVector.y, lightVector.z};
    for (uint32_t s = 0; s < sliceCount && out.planeCount < 24; ++s)
    {
        const Vec4 plane = ShadowMathWorldPlane(cameraView, slice[s]);
        const Vec3 normal{plane.x, plane.y, plane.z};
        bool keep;
        if (lightVector.w == 0.0f)
            keep = Vec3::Dot(normal, -toLight) <= 0.0f; // the light's travel never crosses it inward
        else
            keep = Vec3::Dot(normal, toLight) + plane.w >= 0.0f; // the light lies inside it
        if (keep)
            out.planes[out.planeCount++] = {plane.x, plane.y, plane.z, plane.w + std::max(margin, 0.0f)};
    }
    return out;
}

float ShadowFilterMargin(float pcfTaps, float normalBias)
{
    const float taps = std::isfinite(pcfTaps) ? std::max(pcfTaps, 1.0f) : 1.0f;
    const float offset = std::isfinite(normalBias) ? std::abs(normalBias) : 0.0f;
    return ((taps + 1.0f) / 2.0f + 1.0f) * 1.4142135f + offset + 1.0f;
}

float ComputeShadowImportance(const Mat4& cameraProjection, const Vec3& cameraPosition, const Vec3& lightPosition, float range)
{
    if (!(range > 0.0f))
        return 0.0f;
    const float distance = (lightPosition - cameraPosition).Length();
    const float p5 = std::abs(cameraProjection.m[5]);
    const float screen = p5 <= 1e-6f ? 1.0f : 1.0f / p5;
    return std::clamp((range / std::max(range, distance)) / std::max(1e-4f, screen), 0.0f, 1.0f);
}

float ShadowRequestPriority(float importance, const Color& colour)
{
    // A priority that is not a number would break the ranking's order: such a light ranks last.
    const float priority = std::max({colour.r, colour.g, colour.b, 0.0f}) * std::max(importance, 0.0f);
    return std::isfinite(priority) ? priority : 0.0f;
}

uint32_t ShadowTileSizeFor(float importance, uint32_t atlasSize, uint32_t faces)
{
    uint32_t c = ShadowMathFloorPow2(atlasSize);
    const uint64_t halfArea = static_cast<uint64_t>(atlasSize) * atlasSize / 2;
    while (c > 1 && static_cast<uint64_t>(std::max(faces, 1u)) * c * c > halfArea)
        c /= 2;
    const uint32_t m = std::min(1024u, c);
    const float limit = std::clamp(std::isfinite(importance) ? importance : 0.0f, 0.0f, 1.0f) * static_cast<float>(m);
    uint32_t p = 1;
    while (static_cast<float>(p * 2 - 1) < limit && p * 2 <= m)
        p *= 2;
    return std::clamp(p, std::min(c, 256u), m);
}

uint32_t MaxShadowTileSize(uint32_t atlasSize, uint32_t objectShadowCount, uint32_t objectShadowResolution)
{
    if (objectShadowCount == 0 || objectShadowResolution == 0)
        return 0;
    uint32_t tile = std::min(atlasSize, ShadowMathFloorPow2(objectShadowResolution));
    const uint64_t halfArea = static_cast<uint64_t>(atlasSize) * atlasSize / 2;
    while (tile > 3 && static_cast<uint64_t>(objectShadowCount) * tile * tile > halfArea)
        tile /= 2;
    return tile;
}

namespace ShadowRequestList
{
void MatchPrevious(std::span<ShadowRequest> requests, std::span<const uint64_t> sortedPreviousKeys)
{
    for (ShadowRequest& request : requests)
        if (std::binary_search(sortedPreviousKeys.begin(), sortedPreviousKeys.end(), request.lightKey))
            request.priority *= 1.25f;
}

uint32_t Fit(std::vector<ShadowRequest>& requests, uint32_t atlasSize, int32_t freeViewSlots, uint64_t reservedArea)
{
    std::stable_sort(requests.begin(), requests.end(), [](const ShadowRequest& a, const ShadowRequest& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        if (a.tileSize != b.tileSize)
            return a.tileSize > b.tileSize;
        return a.lightKey < b.lightKey;
    });
    const uint64_t atlasArea = static_cast<uint64_t>(atlasSize) * atlasSize;
    const uint64_t available = atlasArea > reservedArea ? atlasArea - reservedArea : 0;
    int64_t slots = std::max(freeViewSlots, 0);
    for (ShadowRequest& request : requests)
    {
        if (request.tileSize == 0)
            continue;
        if (static_cast<int64_t>(request.Faces()) > slots)
            request.tileSize = 0;
        else
            slots -= request.Faces();
    }
    auto total = [&requests]() {
        uint64_t sum = 0;
        for (const ShadowRequest& r : requests)
            sum += static_cast<uint64_t>(r.Faces()) * r.tileSize * r.tileSize;
        return sum;
    };
    uint32_t largest = 0;
    for (const ShadowRequest& r : requests)
        largest = std::max(largest, r.tileSize);
    while (total() > available && largest > 256)
    {
        largest /= 2;
        for (ShadowRequest& r : requests)
            r.tileSize = std::min(r.tileSize, largest);
    }
    uint64_t used = 0;
    uint32_t placed = 0;
    for (ShadowRequest& request : requests)
    {
        const uint64_t area = static_cast<uint64_t>(request.Faces()) * request.tileSize * request.tileSize;
        if (request.tileSize == 0)
            continue;
        if (used + area > available)
        {
            request.tileSize = 0;
            continue;
        }
        used += area;
        ++placed;
    }
    return placed;
}
} // namespace ShadowRequestList

int32_t FindMainShadowLight(std::span<const RenderSystem::LightRecord> lights, uint32_t directionalCount)
{
    const size_t count = std::min<size_t>(directionalCount, lights.size());
    for (size_t i = 0; i < count; ++i)
        if (lights[i].type == 0 && lights[i].castShadows != 0)
            return static_cast<int32_t>(i);
    return -1;
}

void BuildShadowRequests(std::span<const RenderSystem::LightRecord> lights, uint32_t directionalCount, const Mat4& projection,
                         const Vec3& cameraPosition, uint32_t atlasSize, std::vector<ShadowRequest>& out)
{
    out.clear();
    for (size_t i = std::min<size_t>(directionalCount, lights.size()); i < lights.size(); ++i)
    {
        const RenderSystem::LightRecord& light = lights[i];
        // An unbounded or undefined range leaves no frustum to draw the light's shadow into.
        if (light.castShadows == 0 || light.type == 0 || !std::isfinite(light.range) || !(light.range > 0.0f))
            continue;
        ShadowRequest request;
        request.lightKey = light.key;
        request.position = light.position;
        request.direction = light.direction;
        request.range = light.range;
        request.spotAngleDeg = light.spotAngle;
        request.lightType = light.type;
        request.shadowStrength = light.shadowStrength;
        request.shadowBias = light.shadowBias;
        request.shadowNormalBias = light.shadowNormalBias;
        request.shadowNearPlane = light.shadowNearPlane;
        request.casterBias = light.casterBias;
        request.casterSlopeBias = light.casterSlopeBias;
        request.casterLayerMask = light.shadowLayerMask;
        const float importance = ComputeShadowImportance(projection, cameraPosition, light.position, light.range);
        request.priority = ShadowRequestPriority(importance, {light.color[0], light.color[1], light.color[2], 1.0f});
        request.tileSize = ShadowTileSizeFor(importance, atlasSize, request.Faces());
        out.push_back(request);
    }
}

ShadowRequestHistory& FindShadowHistory(std::vector<ShadowRequestHistory>& history, uint64_t viewKey, uint64_t frame)
{
    for (ShadowRequestHistory& entry : history)
        if (entry.viewKey == viewKey)
            return entry;
    ShadowRequestHistory& added = history.emplace_back();
    added.viewKey = viewKey;
    added.frame = frame;
    return added;
}

void DropStaleShadowHistory(std::vector<ShadowRequestHistory>& history, uint64_t frame)
{
    std::erase_if(history, [frame](const ShadowRequestHistory& entry) { return entry.frame + 1 < frame; });
}

ShadowTilePlan PlanShadowTiles(std::span<const ShadowRequest> sortedRequests, uint32_t atlasSize, uint32_t objectTileSize,
                               uint32_t objectCount, uint32_t firstView)
{
    ShadowTilePlan plan;
    ShadowAtlas atlas;
    atlas.Reset(atlasSize);
    bool objectsPlaced = false;
    auto placeObjects = [&]() {
        objectsPlaced = true;
        plan.firstObjectView = firstView + static_cast<uint32_t>(plan.views.size());
        for (uint32_t k = 0; k < objectCount && objectTileSize != 0; ++k)
        {
            const ShadowTileRect tile = atlas.Allocate(objectTileSize);
            if (tile.width == 0)
                break;
            plan.views.push_back({ShadowTilePlan::ObjectEntry, k, tile});
            ++plan.objectCount;
        }
    };
    for (uint32_t r = 0; r < sortedRequests.size(); ++r)
    {
        const ShadowRequest& request = sortedRequests[r];
        if (!objectsPlaced && request.tileSize < objectTileSize)
            placeObjects();
        ++plan.shadowMaps;
        if (request.tileSize == 0)
        {
            ++plan.requestsWithoutTile;
            continue;
        }
        ShadowTileRect tiles[6];
        const uint32_t faces = request.Faces();
        uint32_t placed = 0;
        for (; placed < faces; ++placed)
        {
            tiles[placed] = atlas.Allocate(request.tileSize);
            if (tiles[placed].width == 0)
                break;
        }
        if (placed < faces) // the faces already taken stay taken for this view, undrawn
        {
            ++plan.requestsWithoutTile;
            continue;
        }
        for (uint32_t f = 0; f < faces; ++f)
            plan.views.push_back({r, f, tiles[f]});
        plan.grantedKeys.push_back(request.lightKey);
    }
    if (!objectsPlaced)
        placeObjects();
    std::sort(plan.grantedKeys.begin(), plan.grantedKeys.end());
    return plan;
}

uint64_t ApplyShadowCasterFilter(const ShadowCasterFilter& filter, uint64_t rendererHandle, uint64_t viewMask)
{
    if ((viewMask & filter.objectMask) == 0)
        return viewMask;
    const auto found = std::lower_bound(filter.casters.begin(), filter.casters.end(), rendererHandle,
                                        [](const std::pair<uint64_t, uint32_t>& entry, uint64_t handle) { return entry.first < handle; });
    if (found != filter.casters.end() && found->first == rendererHandle && found->second + filter.firstObjectView < 64)
    {
        const uint64_t own = uint64_t(1) << (found->second + filter.firstObjectView);
        if ((viewMask & own) != 0)
            return (viewMask & ~(filter.cascadeMask | filter.objectMask)) | own;
    }
    return viewMask & ~filter.objectMask;
}

ShadowView BuildSpotShadowView(const Vec3& position, const Vec3& direction, float spotAngleDeg, float range, uint32_t tileSize,
                               float nearPlane)
{
    const Vec3 dir = direction.LengthSquared() > 1e-12f ? direction : Vec3{0, 0, 1};
    const float angle = std::clamp(spotAngleDeg, 1.0f, 179.0f) * std::numbers::pi_v<float> / 180.0f;
    const float tanHalf = std::tan(angle * 0.5f);
    ShadowView out;
    out.view = ShadowMathLookTo(position, dir, ShadowMathUpFor(dir));
    out.projection = ShadowMathPerspective(tanHalf, std::max(nearPlane, 0.01f), std::max(range, 0.02f));
    out.viewProjection = out.projection * out.view;
    out.texelWorldSize = 2.0f * tanHalf / static_cast<float>(std::max(tileSize, 1u));
    return out;
}

ShadowView BuildPointShadowFaceView(const Vec3& position, uint32_t face, float range, uint32_t tileSize, float pcfTaps,
                                    float nearPlane)
{
    // Widen the face so the kernel's border texels sample this face's own content.
    const float tile = static_cast<float>(std::max(tileSize, 1u));
    const float border = (std::max(pcfTaps, 1.0f) + 1.0f) / 2.0f;
    const float tanHalf = tile > 2.0f * border + 1.0f ? tile / (tile - 2.0f * border) : 1.0f;
    ShadowView out;
    out.view = BuildCubeFaceView(face, position);
    out.projection = ShadowMathPerspective(tanHalf, std::max(nearPlane, 0.01f), std::max(range, 0.02f));
    out.viewProjection = out.projection * out.view;
    out.texelWorldSize = 2.0f * tanHalf / tile;
    return out;
}

ShadowView BuildDirectionalShadowView(const Vec3& lightDirection, const Vec3& centre, float radius, float margin, float extraDepth,
                                      uint32_t tileSize)
{
    const float tile = static_cast<float>(std::max(tileSize, 1u));
    const float r = std::max(radius, 0.001f);
    // Grow the box so that `margin` texels of its own size surround the sphere.
    const float spare = 1.0f - 2.0f * std::max(margin, 0.0f) / tile;
    const float halfWidth = spare > 0.5f ? r / spare : 2.0f * r;
    const Vec3 dir = lightDirection.LengthSquared() > 1e-12f ? lightDirection : Vec3{0, -1, 0};
    return ShadowMathFitSphere(dir, centre, halfWidth, halfWidth + std::max(extraDepth, 0.0f), halfWidth, tileSize);
}

float QuantizeShadowRange(float radius, float previous)
{
    const float c = std::exp2(std::ceil(4.0f * std::log2(std::max(radius, 0.001f))) / 4.0f);
    return (previous >= c && previous < 1.3f * c) ? previous : c;
}

Mat4 ShadowTileTransform(const ShadowView& view, const ShadowTileRect& tile, uint32_t atlasSize)
{
    const float s = static_cast<float>(std::max(atlasSize, 1u));
    const float w = static_cast<float>(tile.width) / s;
    const float h = static_cast<float>(tile.height) / s;
    Mat4 toTile; // clip (x, y, z) to (u, v, z): u right, v down
    toTile.m[0] = 0.5f * w;
    toTile.m[5] = -0.5f * h;
    toTile.m[12] = static_cast<float>(tile.x) / s + 0.5f * w;
    toTile.m[13] = static_cast<float>(tile.y) / s + 0.5f * h;
    return toTile * view.viewProjection;
}

Mat4 BuildCubeFaceView(uint32_t face, const Vec3& eye)
{
    static const Vec3 forward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    static const Vec3 up[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    const uint32_t f = std::min(face, 5u);
    return ShadowMathLookTo(eye, forward[f], up[f]);
}

Vec4 ShadowClampRect(const ShadowTileRect& tile, uint32_t atlasSize)
{
    const float s = static_cast<float>(std::max(atlasSize, 1u));
    const float e = 0.5f / s;
    return {static_cast<float>(tile.x) / s + e, static_cast<float>(tile.y) / s + e,
            static_cast<float>(tile.x + tile.width) / s - e, static_cast<float>(tile.y + tile.height) / s - e};
}

ShadowViewData PackShadowViewData(const ShadowView& view, const ShadowTileRect& tile, uint32_t atlasSize, float cascadeFar,
                                  float bias, float normalBias, float objectNormalOffset)
{
    ShadowViewData out{};
    const Mat4 toAtlas = ShadowTileTransform(view, tile, atlasSize);
    std::copy(std::begin(toAtlas.m), std::end(toAtlas.m), out.worldToAtlas);
    const Vec4 clamp = ShadowClampRect(tile, atlasSize);
    out.clampRect[0] = clamp.x;
    out.clampRect[1] = clamp.y;
    out.clampRect[2] = clamp.z;
    out.clampRect[3] = clamp.w;
    out.cascadeFar = cascadeFar;
    out.texelWorldSize = view.texelWorldSize;
    // A bias that is not a number would turn every receiver's lookup into one.
    out.bias = std::isfinite(bias) ? bias : 0.0f;
    out.normalBias = std::isfinite(normalBias) ? normalBias : 0.0f;
    const float offset = std::max(std::isfinite(objectNormalOffset) ? objectNormalOffset : 0.0f, 0.0f);
    if (offset > 0.0f && view.texelWorldSize > 0.0f)
        out.normalBias += offset / view.texelWorldSize;
    return out;
}

ShadowCasterBias CasterDepthBias(float materialConstant, float materialSlope, float casterBias, float casterSlopeBias)
{
    ShadowCasterBias out{materialConstant, materialSlope, false};
    casterBias = std::isfinite(casterBias) ? casterBias : 0.0f;
    casterSlopeBias = std::isfinite(casterSlopeBias) ? casterSlopeBias : 0.0f;
    if (casterBias == 0.0f && casterSlopeBias == 0.0f)
        return out;
    // Reversed depth: pushing a caster away from the light lowers its depth.
    out.constant = materialConstant - casterBias;
    out.slope = materialSlope - casterSlopeBias;
    out.enabled = true;
    return out;
}

uint32_t MomentSampleCount(uint32_t supportedSampleCounts)
{
    if ((supportedSampleCounts & 4u) != 0)
        return 4;
    return (supportedSampleCounts & 2u) != 0 ? 2u : 1u;
}

float ProjectionNearPlane(const Mat4& p)
{
    if (std::abs(p.m[11]) < 1e-6f)
        return 0.1f;
    const float k = 1.0f - p.m[10];
    if (std::abs(k) < 1e-9f)
        return 0.1f;
    return std::max(p.m[14] / k, 0.001f);
}

void ApplyVisibleDepth(float measuredDepth, float& range, float& firstCascadeDistance)
{
    if (measuredDepth > 0.0f && measuredDepth < range)
    {
        firstCascadeDistance = firstCascadeDistance * measuredDepth / range;
        range = measuredDepth;
    }
}

ViewCascades FitViewCascades(const ViewCascadeInput& input)
{
    ViewCascades out;
    if (!(input.shadowDistance > 0.0f) || input.atlasSize == 0)
        return out;
    float range = input.shadowDistance;
    float first = input.firstCascadeDistance;
    // The measured depth belongs to the camera; a view fitting to its own pair keeps the full range.
    if (!input.hasFitPair && input.cascadeFit == 1)
        ApplyVisibleDepth(input.measuredDepth, range, first);
    const Mat4& fitView = input.hasFitPair ? input.fitView : input.view;
    const Mat4& fitProjection = input.hasFitPair ? input.fitProjection : input.projection;
    out.splits = ComputeCascadeSplits(ProjectionNearPlane(fitProjection), range, input.cascadeCount, first);
    const uint32_t tileSize = input.atlasSize / CascadeGridDimension(out.splits.count);
    out.count = FitShadowCascades(fitView, fitProjection, input.lightDirection, out.splits, tileSize, 200.0f, out.views);
    if (out.count == 0)
        return out;
    const float margin = ShadowFilterMargin(input.pcfTaps, input.shadowNormalBias);
    const Vec3 toLight = -input.lightDirection.Normalized();
    for (uint32_t i = 0; i < out.count; ++i)
    {
        out.culls[i] = FitCascadeMatrices(out.views[i], fitView, fitProjection, CascadeBlendRange(out.splits, i),
                                          {toLight.x, toLight.y, toLight.z, 0.0f}, out.views[i].texelWorldSize * margin);
        out.culls[i].casterLayerMask = input.shadowLayerMask;
    }
    if (!input.isolated)
    {
        out.objectRangeEnd = out.splits.distances[out.splits.count];
        out.objectCasterMask = input.cullingMask & input.shadowLayerMask;
    }
    return out;
}

void PackCascadeTable(const ViewCascades& cascades, uint32_t atlasSize, float bias, float normalBias, std::span<ShadowViewData> out)
{
    const uint32_t count = std::min<uint32_t>(cascades.count, static_cast<uint32_t>(out.size()));
    for (uint32_t i = 0; i < count; ++i)
        out[i] = PackShadowViewData(cascades.views[i], CascadeTileRect(i, atlasSize, cascades.count), atlasSize,
                                    cascades.views[i].farDistance, bias, normalBias);
}

void SortObjectShadowCandidates(std::span<ObjectShadowCandidate> candidates)
{
    std::sort(candidates.begin(), candidates.end(), [](const ObjectShadowCandidate& a, const ObjectShadowCandidate& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        if (a.distanceSquared != b.distanceSquared)
            return a.distanceSquared < b.distanceSquared;
        return a.handle < b.handle;
    });
}

} // namespace Quillfern
