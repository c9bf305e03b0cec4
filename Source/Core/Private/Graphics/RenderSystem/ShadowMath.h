#pragma once
// Shadow mathematics of a view: cascade splits and fitting, the punctual atlas allocator, request ranking
// and tile sizes, the matrices of every kind of shadow view, caster culling planes and the transforms the
// Lit shader samples through. No device work happens here.
//
// Decisions shared by the functions below (the shader side in Quillfern.glslh follows them):
// - Spaces. View space looks along +z with x right and y up (left-handed); clip y = +1 is the top row of a
//   target, so texture v = 0.5 - 0.5 y. Every shadow projection is reversed like the camera's: the plane
//   nearest the light maps to depth 1, the farthest to 0; shadow maps are cleared to 0 and casters test
//   "greater or equal". A receiver is lit when its own depth is >= the stored depth (minus its bias).
// - Light-space fit (cascades). Each cascade's slice of the camera frustum [d_i, d_i+1] is bounded by a
//   sphere: centre = mean of the slice's eight corners, radius = the largest corner distance rounded up to
//   1/16 world unit, so the box keeps its size while the camera turns. The light's orthographic box is
//   as wide and high as the sphere and reaches r + caster reach toward the light and r away from it.
// - Texel snapping. The box centre is moved, in a light space that rotates with the light alone (never with
//   the camera), to the nearest whole multiple of one texel along x and y, so a moving camera never makes
//   shadow edges crawl; the box is one texel wider than the sphere on each side (2 r (1 + 2 / tile) in
//   all), so the snapped box still holds it. Object shadows snap the same way.
// - Face order. Point lights render six faces in the cube-map layer order +X, -X, +Y, -Y, +Z, -Z, each
//   looking from the light toward the face centre with the middle of the face's top edge as up: +X and
//   -X and +Z and -Z up +Y, +Y up -Z, -Y up +Z (the Vulkan cube addressing). The shader picks the face of
//   the light-to-receiver direction's largest axis in that order. Each face is widened so that the
//   filter border of the PCF kernel (ShadowFilterMargin) still lands inside its own tile.
// - PCF kernel. t taps a side (odd, 1..7) sample a t x t grid of texel centres around the receiver, each
//   a hardware-free depth compare, weighted equally; the grid is clamped to the tile's clamp rectangle,
//   so a kernel never reads a neighbour tile.
// - Culling planes (FitCascadeMatrices): the shadow box's six planes pushed out by the margin, plus the
//   planes of the camera slice that a shadow cannot cross inward (for a directional light the planes whose
//   inward normal points against the light's travel, for a point light those the light lies inside of).

#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Math.h>

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace Quillfern
{
class SceneObject;
namespace RenderSystem
{
struct LightRecord;
}

// Matrices of one shadow view and the world size of one texel (at distance 1 for perspective views).
struct ShadowView
{
    Mat4 viewProjection;
    Mat4 view;
    Mat4 projection;
    float texelWorldSize = 0.0f;
    float farDistance = 0.0f;
};

// Culling record of one shadow view: planes (inside when a x + b y + c z + d >= 0) and the caster layers.
struct ShadowCullView
{
    Vec4 planes[24];
    uint32_t planeCount = 0;
    uint32_t casterLayerMask = 0;
};

struct ShadowTileRect
{
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const ShadowTileRect&, const ShadowTileRect&) = default;
};

// A quadtree of power-of-two squares over a square atlas.
class ShadowAtlas
{
public:
    // One free square of the next power of two at or above atlasSize (none for 0).
    void Reset(uint32_t atlasSize);
    // The smallest free square that holds the tile (its size rounded up to a power of two), split into
    // four until it has that size; size 0 when none fits.
    ShadowTileRect Allocate(uint32_t tileSize);
    uint32_t Size() const { return m_size; }

private:
    std::vector<ShadowTileRect> m_free;
    uint32_t m_size = 0;
};

// The farthest visible depth a view keeps for its cascades: quantised up to quarter octaves of 1.1 x the
// measured depth, growing at once and shrinking only after 30 frames in a row asked for less.
struct ShadowDistanceHysteresis
{
    float distance = 0.0f;
    uint32_t framesBelow = 0;
    static void Update(ShadowDistanceHysteresis& state, float farDepth);
};

struct CascadeSplits
{
    uint32_t count = 0;
    float distances[5]{};
};

CascadeSplits ComputeCascadeSplits(float nearPlane, float farPlane, uint32_t cascadeCount, float firstCascadeDistance);
uint32_t CascadeGridDimension(uint32_t cascadeCount);
ShadowTileRect CascadeTileRect(uint32_t cascade, uint32_t atlasSize, uint32_t cascadeCount);
// (start, end) view depths over which cascade i is used, with the blend band before its start.
std::array<float, 2> CascadeBlendRange(const CascadeSplits& splits, uint32_t cascade);
// Fits up to splits.count cascades into the list; 0 when the tile size is 0 or the direction has no length.
uint32_t FitShadowCascades(const Mat4& view, const Mat4& projection, const Vec3& lightDirection, const CascadeSplits& splits,
                           uint32_t tileSize, float casterReach, std::span<ShadowView> cascades);
// Culling planes of the casters of a shadow view that can shade the camera between depthStart and depthEnd.
// lightVector is (direction toward the light, 0) or (position, 1).
ShadowCullView FitCascadeMatrices(const ShadowView& shadowView, const Mat4& cameraView, const Mat4& cameraProjection,
                                  std::array<float, 2> depthInterval, const Vec4& lightVector, float margin);
float ShadowFilterMargin(float pcfTaps, float normalBias);
float ComputeShadowImportance(const Mat4& cameraProjection, const Vec3& cameraPosition, const Vec3& lightPosition, float range);
float ShadowRequestPriority(float importance, const Color& colour);
uint32_t ShadowTileSizeFor(float importance, uint32_t atlasSize, uint32_t faces);
uint32_t MaxShadowTileSize(uint32_t atlasSize, uint32_t objectShadowCount, uint32_t objectShadowResolution);

// One local light asking for shadow views.
struct ShadowRequest
{
    uint64_t lightKey = 0;
    Vec3 position;
    Vec3 direction;
    float range = 0.0f;
    float spotAngleDeg = 0.0f;
    uint8_t lightType = 0; // Point (1) takes six faces
    float shadowStrength = 1.0f;
    float shadowBias = 0.0f;
    float shadowNormalBias = 0.0f;
    float shadowNearPlane = 0.1f;
    float casterBias = 0.0f;
    float casterSlopeBias = 0.0f;
    float priority = 0.0f;
    uint32_t tileSize = 0;
    uint32_t casterLayerMask = 0xFFFFFFFFu;
    uint32_t Faces() const { return lightType == 1 ? 6u : 1u; }
};

namespace ShadowRequestList
{
// Priority x 1.25 for every request whose key is in the sorted list.
void MatchPrevious(std::span<ShadowRequest> requests, std::span<const uint64_t> sortedPreviousKeys);
// Sorts by priority (then tile size, then key) and sets the tiles; returns how many got one.
uint32_t Fit(std::vector<ShadowRequest>& requests, uint32_t atlasSize, int32_t freeViewSlots, uint64_t reservedArea);
} // namespace ShadowRequestList

// Index of the view's main light, the first shadow-casting directional light among the leading
// directional records; -1 when there is none.
int32_t FindMainShadowLight(std::span<const RenderSystem::LightRecord> lights, uint32_t directionalCount);
// One request per shadow-casting local light (the records after the directional ones), ranked for this
// camera: importance from its distance and the projection, priority from importance and colour, and the
// tile it asks for (six faces for a point light).
void BuildShadowRequests(std::span<const RenderSystem::LightRecord> lights, uint32_t directionalCount, const Mat4& projection,
                         const Vec3& cameraPosition, uint32_t atlasSize, std::vector<ShadowRequest>& out);

// The lights of one view key that got tiles last time it drew (keys sorted), and when that was.
struct ShadowRequestHistory
{
    uint64_t viewKey = 0;
    uint64_t frame = 0;
    std::vector<uint64_t> keys;
};
// The view key's entry, appended with an empty list when missing.
ShadowRequestHistory& FindShadowHistory(std::vector<ShadowRequestHistory>& history, uint64_t viewKey, uint64_t frame);
// Drops entries whose frame plus 1 is below the current frame.
void DropStaleShadowHistory(std::vector<ShadowRequestHistory>& history, uint64_t frame);

// Where the tiles of one view's local lights and object shadows went, in shadow view order.
struct ShadowTilePlanEntry
{
    uint32_t request = 0; // index into the sorted requests; ShadowTilePlan::ObjectEntry for an object shadow
    uint32_t face = 0;    // the light's face, or the object shadow's number
    ShadowTileRect tile;
};
struct ShadowTilePlan
{
    static constexpr uint32_t ObjectEntry = 0xFFFFFFFFu;
    std::vector<ShadowTilePlanEntry> views;
    uint32_t firstObjectView = 0; // shadow view number (after the cascades) of the first object shadow
    uint32_t objectCount = 0;
    uint32_t shadowMaps = 0;          // requests considered
    uint32_t requestsWithoutTile = 0; // tile size 0 or tiles that didn't fit
    std::vector<uint64_t> grantedKeys; // sorted: next frame's history
};
// Allocates the sorted requests' tiles (every face or none) and the object shadows' tiles (stopping at the
// first that doesn't fit); the object shadows go in before the first request with a smaller tile.
// firstView is the number of the first shadow view after the cascades.
ShadowTilePlan PlanShadowTiles(std::span<const ShadowRequest> sortedRequests, uint32_t atlasSize, uint32_t objectTileSize,
                               uint32_t objectCount, uint32_t firstView);

ShadowView BuildSpotShadowView(const Vec3& position, const Vec3& direction, float spotAngleDeg, float range, uint32_t tileSize,
                               float nearPlane);
ShadowView BuildPointShadowFaceView(const Vec3& position, uint32_t face, float range, uint32_t tileSize, float pcfTaps,
                                    float nearPlane);
ShadowView BuildDirectionalShadowView(const Vec3& lightDirection, const Vec3& centre, float radius, float margin, float extraDepth,
                                      uint32_t tileSize);
float QuantizeShadowRange(float radius, float previous);
// World position to atlas coordinates: u, v in 0..1 over the atlas, z the shadow depth.
Mat4 ShadowTileTransform(const ShadowView& view, const ShadowTileRect& tile, uint32_t atlasSize);
Mat4 BuildCubeFaceView(uint32_t face, const Vec3& eye);
// The (x0, y0, x1, y1) texture rectangle a PCF kernel is clamped to: the tile less half a texel.
Vec4 ShadowClampRect(const ShadowTileRect& tile, uint32_t atlasSize);

// The table record of a shadow view in its tile. cascadeFar is 0 for views other than cascades; an object
// shadow's normal offset (negative read as 0) is added to the normal bias in texels of the view.
ShadowViewData PackShadowViewData(const ShadowView& view, const ShadowTileRect& tile, uint32_t atlasSize, float cascadeFar,
                                  float bias, float normalBias, float objectNormalOffset = 0.0f);

// Shadow-mode caster depth bias: the material's constant and slope bias less the light's caster biases.
struct ShadowCasterBias
{
    float constant = 0.0f;
    float slope = 0.0f;
    bool enabled = false; // false when the light's pair is zero: the material's state is used unchanged
};
ShadowCasterBias CasterDepthBias(float materialConstant, float materialSlope, float casterBias, float casterSlopeBias);

// Samples of the moment depth target from the counts a device supports for a sampled D32Float depth target
// (bit n set for n samples): 4, else 2, else 1, which means no moment target and plain depth cascades.
uint32_t MomentSampleCount(uint32_t supportedSampleCounts);

// Near plane of a projection as the shadow fitting reads it (0.1 when it can't be derived).
float ProjectionNearPlane(const Mat4& projection);
// VisibleDepth: scales the range and first cascade distance to a measured depth d in (0, range).
void ApplyVisibleDepth(float measuredDepth, float& range, float& firstCascadeDistance);

// The main light's cascades of one view, before any device work: the split list, the fitted views, their
// caster culling records and the object shadow range they leave.
struct ViewCascadeInput
{
    Mat4 view;       // the camera's
    Mat4 projection; // the camera's
    bool hasFitPair = false; // the view's own shadow-fit view and projection replace the camera's for fitting
    Mat4 fitView;
    Mat4 fitProjection;
    float shadowDistance = 0.0f;
    float firstCascadeDistance = 0.0f;
    uint32_t cascadeCount = 1;
    uint8_t cascadeFit = 0;      // 1 VisibleDepth
    float measuredDepth = 0.0f;  // the view's kept visible depth, 0 when there is none
    uint32_t atlasSize = 0;
    float pcfTaps = 1.0f;
    Vec3 lightDirection;         // the way the main light travels
    float shadowNormalBias = 0.0f;
    uint32_t shadowLayerMask = 0xFFFFFFFFu;
    uint32_t cullingMask = 0xFFFFFFFFu;
    bool isolated = false;
};
struct ViewCascades
{
    CascadeSplits splits;
    uint32_t count = 0; // cascades fitted; shadow views 0..count-1
    ShadowView views[4];
    ShadowCullView culls[4];
    float objectRangeEnd = 0.0f;   // 0 for isolated views and without cascades
    uint32_t objectCasterMask = 0; // the camera's culling mask and the light's shadow layers, else 0
};
ViewCascades FitViewCascades(const ViewCascadeInput& input);
// The shadow table records of the fitted cascades, each in its cascade tile of the atlas.
void PackCascadeTable(const ViewCascades& cascades, uint32_t atlasSize, float bias, float normalBias, std::span<ShadowViewData> out);

// An ObjectShadow competing for a tile.
struct ObjectShadowCandidate
{
    uint32_t index = 0;
    int32_t priority = 0;
    float distanceSquared = 0.0f;
    float normalOffset = 0.0f;
    uint64_t handle = 0;
    Vec3 boundsMin;
    Vec3 boundsMax;
    uint32_t firstCaster = 0;
    uint32_t casterCount = 0;
};
// Collects the casters of an object shadow: the mesh and skinned mesh renderers of the owner's subtree that
// are enabled, cast shadows, meet the caster mask and have a mesh with bounds; a subtree under an active
// object with an enabled ObjectShadow of its own is left to that shadow, as are inactive subtrees.
// Appends their handles and returns true with their merged world bounds when there was at least one.
bool CollectObjectShadowCasters(const SceneObject& owner, uint32_t casterMask, std::vector<uint64_t>& casters, Vec3& boundsMin,
                                Vec3& boundsMax);

// Higher priority first, then nearer, then the smaller component handle.
void SortObjectShadowCandidates(std::span<ObjectShadowCandidate> candidates);

// Which renderers cast into which object shadow, for the shadow draw list: an object with an object shadow
// of its own casts only into it.
struct ShadowCasterFilter
{
    std::span<const std::pair<uint64_t, uint32_t>> casters; // (renderer handle, object shadow number), sorted by handle
    uint64_t cascadeMask = 0;
    uint64_t objectMask = 0;
    uint32_t firstObjectView = 0;
};
// A renderer's shadow-view mask after the filter: a mask without object-shadow bits is unchanged; a caster
// of object shadow k whose bit is set keeps that bit alone of the cascade and object bits; any other
// renderer loses its object-shadow bits.
uint64_t ApplyShadowCasterFilter(const ShadowCasterFilter& filter, uint64_t rendererHandle, uint64_t viewMask);

} // namespace Quillfern
