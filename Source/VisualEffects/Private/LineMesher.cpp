#include <Quillfern/VisualEffects/LineMesher.h>

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ProceduralRenderer.h>

#include <cmath>

namespace Quillfern
{
namespace
{
// Points closer than this (squared) to the last kept one add nothing to the ribbon.
constexpr float DuplicateDistanceSquared = 1e-10f;
// Turns flatter than this (cosine between the segments) get no corner fan.
constexpr float StraightCosine = 0.9999f;

// The unit vector along v, or fallback when v is no longer than minLength.
Vec3 NormalizeOr(const Vec3& v, float minLength, const Vec3& fallback)
{
    const float length = v.Length();
    return length > minLength ? v / length : fallback;
}

// The lists the mesher reuses for every line and trail; see ReleaseScratch.
struct MesherScratch
{
    std::pmr::vector<LineMeshVertex> vertices{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<LinePoint> kept{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<Vec3> directions{Memory::GetResource(MemoryTag::Graphics)};
    // Four vertices per kept point: A and B on the incoming side, C and D on the outgoing side.
    std::pmr::vector<LineMeshVertex> frames{Memory::GetResource(MemoryTag::Graphics)};
};
MesherScratch* LineScratch = nullptr;

MesherScratch& GetLineScratch()
{
    if (LineScratch == nullptr)
        LineScratch = new MesherScratch();
    return *LineScratch;
}

uint8_t PackChannel(float value) { return uint8_t(std::lround(Math::Clamp01(value) * 255.0f)); }

// Writes the triangle so that it faces the side its vertices' normals point to.
void EmitTriangle(std::pmr::vector<LineMeshVertex>& out, const LineMeshVertex& first, const LineMeshVertex& second,
                  const LineMeshVertex& third)
{
    const Vec3 normal = Vec3::Cross(second.position - first.position, third.position - first.position);
    const Vec3 facing = first.normal + second.normal + third.normal;
    out.push_back(first);
    if (Vec3::Dot(normal, facing) >= 0.0f)
    {
        out.push_back(second);
        out.push_back(third);
    }
    else
    {
        out.push_back(third);
        out.push_back(second);
    }
}

// A fan of steps + 1 triangles around centre, sweeping `angle` radians from the unit direction start
// about the axis f at radius halfWidth; v follows how far each rim vertex lies towards -side.
void EmitFan(std::pmr::vector<LineMeshVertex>& out, const LineMeshVertex& centre, const LineMeshVertex& pattern,
             const Vec3& origin, const Vec3& start, const Vec3& f, const Vec3& side, float angle, uint32_t steps,
             float halfWidth, float scaleV)
{
    const uint32_t n = steps + 1;
    const Vec3 across = Vec3::Cross(f, start);
    LineMeshVertex previous = pattern;
    for (uint32_t k = 0; k <= n; ++k)
    {
        const float theta = float(k) * angle / float(n);
        const Vec3 r = start * std::cos(theta) + across * std::sin(theta);
        LineMeshVertex vertex = pattern;
        vertex.position = origin + r * halfWidth;
        vertex.v = (0.5f - 0.5f * Vec3::Dot(r, side)) * scaleV;
        if (k >= 1)
            EmitTriangle(out, centre, previous, vertex);
        previous = vertex;
    }
}
} // namespace

namespace LinePoints
{
void Build(std::span<const Vec3> positions, const LineWidthSource& source, bool loop, std::span<const float> overrides,
           std::pmr::vector<LinePoint>& out)
{
    out.clear();
    const size_t n = positions.size();
    if (n == 0)
        return;
    const size_t count = loop && n != 1 ? n + 1 : n;
    out.resize(count);
    float distance = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        out[i].position = positions[i % n];
        if (i > 0)
            distance += (out[i].position - out[i - 1].position).Length();
        out[i].u = distance;
    }
    const float total = out.back().u;
    const float divisor = count >= 3 ? float(count - 1) : 1.0f;
    for (size_t k = 0; k < count; ++k)
    {
        LinePoint& point = out[k];
        const float indexFraction = float(k) / divisor;
        const float distanceFraction = total > 0.0f ? point.u / total : indexFraction;
        float h = distanceFraction;
        if (k < overrides.size())
            h = overrides[k];
        else if (!overrides.empty())
            h = 1.0f;
        const bool curve = source.width != nullptr && !source.width->keys.empty();
        const float width = (curve ? source.width->Evaluate(h) : 1.0f) * source.widthMultiplier;
        point.width = width > 0.0f ? width : 0.0f; // a NaN width counts as none, like a negative one
        point.color = source.color != nullptr ? source.color->Evaluate(h) : Color{1, 1, 1, 1};
        switch (source.textureMode)
        {
        case LineTextureMode::Stretch:
            point.u = distanceFraction;
            break;
        case LineTextureMode::Tile:
            break; // the distance itself
        case LineTextureMode::DistributePerSegment:
            point.u = indexFraction;
            break;
        case LineTextureMode::RepeatPerSegment:
            point.u = float(k);
            break;
        }
    }
}

void DeclareItems(ProceduralDeclaration& declaration, std::span<const LinePoint> points,
                  std::span<const Handle<MaterialAsset>> materials, ShadowCasting casting)
{
    if (points.size() < 2)
        return;
    Vec3 boundsMin = points[0].position;
    Vec3 boundsMax = points[0].position;
    for (const LinePoint& point : points)
    {
        const Vec3 grow{point.width, point.width, point.width};
        const Vec3 low = point.position - grow;
        const Vec3 high = point.position + grow;
        boundsMin = {Math::Min(boundsMin.x, low.x), Math::Min(boundsMin.y, low.y), Math::Min(boundsMin.z, low.z)};
        boundsMax = {Math::Max(boundsMax.x, high.x), Math::Max(boundsMax.y, high.y), Math::Max(boundsMax.z, high.z)};
    }
    declaration.SetBounds(boundsMin, boundsMax);
    const Vec3 centre = (boundsMin + boundsMax) * 0.5f;
    for (const Handle<MaterialAsset>& material : materials)
    {
        if (dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(material.Value)) != nullptr)
            declaration.AddItem(material.Value, centre, casting);
    }
}
} // namespace LinePoints

namespace LineMesher
{
std::span<const LineMeshVertex> Build(std::span<const LinePoint> points, const LineFacing& facing, const LineMeshParams& params)
{
    MesherScratch& scratch = GetLineScratch();
    std::pmr::vector<LineMeshVertex>& out = scratch.vertices;
    out.clear();
    std::pmr::vector<LinePoint>& kept = scratch.kept;
    kept.clear();
    for (const LinePoint& point : points)
    {
        if (kept.empty() || (point.position - kept.back().position).LengthSquared() > DuplicateDistanceSquared)
            kept.push_back(point);
    }
    const size_t m = kept.size();
    if (m < 2)
        return {};

    std::pmr::vector<Vec3>& directions = scratch.directions;
    directions.resize(m - 1);
    for (size_t i = 0; i + 1 < m; ++i)
        directions[i] = NormalizeOr(kept[i + 1].position - kept[i].position, Math::Epsilon, {});
    // A loop arrives with its start repeated at the end; that repeat closes the ribbon but is not a point
    // of its own, so a loop of two positions (there and back) stays an open line.
    const bool repeatsStart = (kept.back().position - kept.front().position).LengthSquared() <= DuplicateDistanceSquared;
    const bool closed = params.loop != 0 && m - (repeatsStart ? 1 : 0) > 2;
    const uint32_t cornerSteps = Math::Min(params.cornerVertices, MaxFanSteps);
    const uint32_t capSteps = Math::Min(params.endCapVertices, MaxFanSteps);
    const float scaleU = params.textureScale.x;
    const float scaleV = params.textureScale.y;

    const auto facingAt = [&](const Vec3& position) {
        if (facing.perspective == 0)
            return facing.direction;
        return NormalizeOr(facing.cameraPosition - position, Math::Epsilon, facing.direction);
    };
    const Vec3 f0 = facingAt(kept[0].position);
    const Vec3 helper = std::fabs(f0.y) < 0.99f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    Vec3 side = NormalizeOr(Vec3::Cross(f0, helper), Math::Epsilon, {});

    std::pmr::vector<LineMeshVertex>& frames = scratch.frames;
    frames.resize(m * 4);
    for (size_t i = 0; i < m; ++i)
    {
        const LinePoint& point = kept[i];
        const Vec3 f = facingAt(point.position);
        const Vec3 previous = i > 0 ? directions[i - 1] : (closed ? directions[m - 2] : directions[0]);
        const Vec3 next = i + 1 < m ? directions[i] : (closed ? directions[0] : previous);
        const bool joint = (i > 0 && i + 1 < m) || closed;
        const Vec3 sum = previous + next;
        const Vec3 t = sum.LengthSquared() > 1e-8f ? NormalizeOr(sum, Math::Epsilon, previous) : previous;
        side = NormalizeOr(Vec3::Cross(f, t), 1e-6f, side);
        const Vec3 along = NormalizeOr(Vec3::Cross(side, f), Math::Epsilon, {});
        const float w = point.width;
        const float hw = 0.5f * w;
        const Vec3 p = point.position - f * (facing.shadowOffset * w);

        LineMeshVertex pattern;
        pattern.u = point.u * scaleU;
        pattern.normal = f;
        pattern.tangent[0] = along.x;
        pattern.tangent[1] = along.y;
        pattern.tangent[2] = along.z;
        pattern.tangent[3] = 1.0f;
        pattern.color[0] = PackChannel(point.color.r);
        pattern.color[1] = PackChannel(point.color.g);
        pattern.color[2] = PackChannel(point.color.b);
        pattern.color[3] = PackChannel(point.color.a);
        const auto at = [&](const Vec3& position, float v) {
            LineMeshVertex vertex = pattern;
            vertex.position = position;
            vertex.v = v;
            return vertex;
        };

        LineMeshVertex* frame = &frames[i * 4]; // A, B, C, D
        if (!joint || params.cornerVertices == 0 || Vec3::Dot(previous, next) > StraightCosine)
        {
            frame[0] = frame[2] = at(p - side * hw, scaleV);
            frame[1] = frame[3] = at(p + side * hw, 0.0f);
        }
        else
        {
            const Vec3 a = NormalizeOr(Vec3::Cross(f, previous), 1e-6f, side);
            const Vec3 b = NormalizeOr(Vec3::Cross(f, next), 1e-6f, side);
            const float sigma = Vec3::Dot(Vec3::Cross(previous, next), f) >= 0.0f ? 1.0f : -1.0f;
            const LineMeshVertex inner = at(p + side * (sigma * hw), sigma > 0.0f ? 0.0f : scaleV);
            const float outerV = sigma > 0.0f ? scaleV : 0.0f;
            const LineMeshVertex incoming = at(p - a * (sigma * hw), outerV);
            const LineMeshVertex outgoing = at(p - b * (sigma * hw), outerV);
            // The inner vertex is shared by both sides of the joint; the outer ones follow each segment.
            frame[sigma > 0.0f ? 1 : 0] = frame[sigma > 0.0f ? 3 : 2] = inner;
            frame[sigma > 0.0f ? 0 : 1] = incoming;
            frame[sigma > 0.0f ? 2 : 3] = outgoing;
            // The start of a closed line is the same joint as its repeated end, which draws the fan.
            if (!(i == 0 && closed))
            {
                const Vec3 startDir = a * -sigma;
                const Vec3 endDir = b * -sigma;
                const float angle = std::atan2(Vec3::Dot(Vec3::Cross(startDir, endDir), f), Vec3::Dot(startDir, endDir));
                EmitFan(out, inner, pattern, p, startDir, f, side, angle, cornerSteps, hw, scaleV);
            }
        }
        if (params.endCapVertices > 0 && !closed && (i == 0 || i + 1 == m))
        {
            const float angle = i == 0 ? 3.14159265358979f : -3.14159265358979f;
            EmitFan(out, at(p, 0.5f * scaleV), pattern, p, side, f, side, angle, capSteps, hw, scaleV);
        }
    }
    for (size_t i = 0; i + 1 < m; ++i)
    {
        const LineMeshVertex* here = &frames[i * 4];
        const LineMeshVertex* there = &frames[(i + 1) * 4];
        EmitTriangle(out, here[2], there[0], there[1]);
        EmitTriangle(out, here[2], there[1], here[3]);
    }
    return {out.data(), out.size()};
}

bool Draw(ProceduralContext& context, std::span<const LinePoint> points, const LineMeshParams& params,
          LineAlignment alignment, const Vec3& zAxis, float shadowBias, bool receiveShadows)
{
    LineFacing facing;
    if (alignment == LineAlignment::TransformZ)
    {
        facing.direction = NormalizeOr(zAxis, Math::Epsilon, {0, 0, 1});
    }
    else
    {
        const Vec4 row = context.view.Row(2);
        facing.cameraPosition = context.cameraPosition;
        facing.direction = NormalizeOr(-Vec3{row.x, row.y, row.z}, Math::Epsilon, {0, 0, -1});
        facing.perspective = std::fabs(context.projection.At(3, 2)) > 1e-6f ? 1 : 0;
    }
    facing.shadowOffset = context.mode == 2 ? shadowBias : 0.0f;
    const std::span<const LineMeshVertex> vertices = Build(points, facing, params);
    if (vertices.size() < 3)
        return false;
    return context.DrawTriangles({reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size_bytes()},
                                 uint32_t(vertices.size()), receiveShadows);
}

void ReleaseScratch()
{
    delete LineScratch;
    LineScratch = nullptr;
}
} // namespace LineMesher
} // namespace Quillfern
