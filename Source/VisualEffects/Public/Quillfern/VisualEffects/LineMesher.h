#pragma once
// The ribbon shared by LineRenderer and TrailRenderer: a point list with width, colour and texture u per
// point (LinePoints::Build), its bounds and draw items (LinePoints::DeclareItems), and the camera-facing
// triangles built from it (LineMesher::Build) and drawn through the procedural context (LineMesher::Draw).
//
// Usage, once per frame and renderer: Declare builds the points and declares the items; Record calls
// LineMesher::Draw for each drawn item. Main thread only: the mesher keeps one process-wide scratch, so
// building a ribbon allocates only when a list must grow; LineMesher::ReleaseScratch frees it at teardown.

#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/ShadowCasting.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace Quillfern
{
class MaterialAsset;
struct ProceduralContext;
struct ProceduralDeclaration;

// Which way a line's or trail's ribbon faces.
enum class LineAlignment : uint8_t
{
    View = 0,       // towards the camera
    TransformZ = 1, // along the object's Z axis
};
QF_REFLECT_ENUM(LineAlignment, View, TransformZ)

// How the texture's u coordinate runs along the ribbon.
enum class LineTextureMode : uint8_t
{
    Stretch = 0,              // 0 to 1 over the whole length
    Tile = 1,                 // the distance along the line, in world units
    DistributePerSegment = 2, // 0 to 1 by point index, whatever the segment lengths
    RepeatPerSegment = 3,     // the point index: once per segment
};
QF_REFLECT_ENUM(LineTextureMode, Stretch, Tile, DistributePerSegment, RepeatPerSegment)

// One point along a ribbon, in order from the line's start (a trail's head).
struct LinePoint
{
    Vec3 position;
    float width = 0.0f;
    Color color;
    float u = 0.0f; // texture u; holds the distance along the line while LinePoints::Build runs
};

// Where a point's width, colour and texture u come from.
struct LineWidthSource
{
    const AnimationCurve* width = nullptr; // null or without keys: 1
    float widthMultiplier = 1.0f;
    const Gradient* color = nullptr; // null: opaque white
    LineTextureMode textureMode = LineTextureMode::Stretch;
};

struct LineMeshParams
{
    uint32_t cornerVertices = 0; // extra fan steps at each turn; meshed as at most MaxFanSteps
    uint32_t endCapVertices = 0; // extra fan steps of each end cap; meshed as at most MaxFanSteps
    uint8_t loop = 0;
    Vec2 textureScale{1, 1};
};

// The direction the ribbon faces, from the camera or from the object's Z axis.
struct LineFacing
{
    Vec3 cameraPosition;
    Vec3 direction{0, 0, -1};
    uint8_t perspective = 0;   // 1: each point faces the camera position
    float shadowOffset = 0.0f; // widths pushed back along the facing (shadow passes)
};

// The 52-byte vertex record ProceduralContext::DrawTriangles takes.
struct LineMeshVertex
{
    Vec3 position;
    float u = 0.0f;
    Vec3 normal;
    float v = 0.0f;
    float tangent[4] = {0, 0, 0, 0}; // along the line, w = 1
    uint8_t color[4] = {0, 0, 0, 0}; // r, g, b, a
};
static_assert(sizeof(LineMeshVertex) == 52);

namespace LinePoints
{
// Fills out with one point per position (and the first again at the end of a closed loop of three or
// more). The line parameter of point k is overrides[k] when present, 1 past the end of a non-empty
// override list, else the point's distance fraction; width and colour are read at it.
void Build(std::span<const Vec3> positions, const LineWidthSource& source, bool loop, std::span<const float> overrides,
           std::pmr::vector<LinePoint>& out);
// Bounds around the points grown by each point's width, then one item per material that resolves, sorted
// at the bounds' centre. Nothing for fewer than two points.
void DeclareItems(ProceduralDeclaration& declaration, std::span<const LinePoint> points,
                  std::span<const Handle<MaterialAsset>> materials, ShadowCasting casting);
} // namespace LinePoints

namespace LineMesher
{
// Corner fans and end caps take at most this many extra steps each, whatever a component stores: an
// unbounded count would ask for billions of vertices per ribbon.
inline constexpr uint32_t MaxFanSteps = 64;

// The triangle list of the ribbon in the scratch vertex list: corner fans and end caps in point order,
// then the segments' quads. Valid until the next Build or ReleaseScratch.
std::span<const LineMeshVertex> Build(std::span<const LinePoint> points, const LineFacing& facing, const LineMeshParams& params);
// Faces the ribbon (the view's camera, or the Z axis with TransformZ), builds it and draws it with the
// context's current item; false when fewer than 3 vertices were built or the draw was refused.
bool Draw(ProceduralContext& context, std::span<const LinePoint> points, const LineMeshParams& params,
          LineAlignment alignment, const Vec3& zAxis, float shadowBias, bool receiveShadows);
// Frees the process-wide scratch; the next Build makes a new one.
void ReleaseScratch();
} // namespace LineMesher
} // namespace Quillfern
