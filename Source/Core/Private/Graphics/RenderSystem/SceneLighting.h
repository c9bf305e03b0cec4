#pragma once
// Environment, exposure, cluster, decal and level-of-detail mathematics of a view: the stacking of
// environment layers, generated sky cubes and their spherical harmonics, camera exposure, the clustered
// light and decal cell lists and the choice of levels of detail. No device work happens here.
//
// Conventions shared by the functions below:
// - Spherical harmonics: the nine real, orthonormal order-2 basis functions in the usual order (Y00; Y1-1
//   ~ y, Y10 ~ z, Y11 ~ x; Y2-2 ~ xy, Y2-1 ~ yz, Y20 ~ 3z^2 - 1, Y21 ~ xz, Y22 ~ x^2 - y^2) with constants
//   0.282095, 0.488603, 1.092548, 0.315392 and 0.546274. Coefficients are the plain projection of
//   radiance (no cosine convolution), so a uniform radiance c has coefficient 0 = c * sqrt(4 pi)
//   (c * 3.5449052) and evaluating the sum in a direction gives the radiance seen there. World +Y is up.
// - Cube faces: layer order +X, -X, +Y, -Y, +Z, -Z; a texel (s, t) of a face, s to the right and t down,
//   both -1..1 at the face's edges, looks along +X (1, -t, -s), -X (-1, -t, s), +Y (s, 1, t),
//   -Y (s, -1, -t), +Z (s, -t, 1), -Z (-s, -t, -1): the Vulkan cube-map addressing.
// - Prefilter: mip m of a probe chain holds mip 0 convolved with a normalised-Phong lobe whose exponent
//   follows the roughness m / (mips - 1) (exponent 2 / r^4 - 2, at least 1), gathered from mip 0 reduced to
//   at most 8 texels a side.
// - Cluster cells: a light or decal sphere enters every cell that its view-space bounding box reaches:
//   its depth slices from the box's near and far depth, its cells on screen from the smallest and largest
//   x / z and y / z over the box's corners (the whole screen once the box reaches the camera plane).
//   The first slice also holds everything nearer than the grid's near depth and the last everything
//   farther, as the shaders clamp the slice; a sphere without a finite centre or radius enters no cell.
//   View space looks along +z; screen rows count from the top.

#include "RenderState.h"

#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/Math.h>

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace Quillfern
{
class Camera;
class Environment;
class LODGroup;
namespace RenderSystem
{
struct LightRecord;
}

// One environment at a position: its priority, its volume weight there (0..1) and its index in the list
// that was walked.
struct EnvironmentLayer
{
    float priority = 0.0f;
    float weight = 0.0f;
    float order = 0.0f;
};

using ShCoefficients = std::array<std::array<float, 3>, 9>;

// Sorts order[0..n) bottom to top (priority ascending, equal priorities later-found first) and deals out
// the blend weights from the top; returns the weight nothing covers (1 when n is 0).
float SortEnvironmentLayers(std::span<const EnvironmentLayer> layers, std::span<float> blendWeights, std::span<uint32_t> order);
// The two strongest flagged candidates (-1 and 0 when missing), rescaled to carry the sum of all of them.
void ResolveEnvironmentLayerWeights(std::span<const float> weights, std::span<const uint8_t> flags, int32_t outIndex[2],
                                    float outWeight[2]);

// Sky colours of a generated sky: colourMode 1 fills every direction with the sky colour.
struct SkyColours
{
    float sky[3]{};
    float equator[3]{};
    float ground[3]{};
    uint8_t colourMode = 0;
};

// A cube's mip chain of RGBA16Float texels, mip-major, six faces a mip.
struct CubemapChain
{
    std::vector<uint16_t> texels; // four halves a texel
    uint32_t faceSize = 0;
    uint32_t mipCount = 0;
};

uint32_t CubemapMipCount(uint32_t size);
uint32_t MipCountForSize(uint32_t size);
uint32_t PrefilterMipCount(uint32_t size);
uint64_t CubemapMipChainBytes(uint32_t faceSize, uint32_t mipCount, uint32_t mip, uint32_t face);
void PlanCubemapMips(const SkyColours& colours, uint32_t faceSize, CubemapChain& out);
void FilterProbeCubemap(CubemapChain& chain, ShCoefficients& outSh);
void ComputeAmbientSH(const float sky[3], const float equator[3], const float ground[3], ShCoefficients& outSh);
ShCoefficients ProjectCubemapToSH(uint32_t faceEdge, std::span<const uint16_t> texels);
// The radiance the coefficients give along a unit direction.
Vec3 EvaluateSH(const ShCoefficients& sh, const Vec3& direction);
// The direction through the centre of texel (x, y) of a face.
Vec3 CubeTexelDirection(uint32_t face, uint32_t x, uint32_t y, uint32_t edge);

uint16_t FloatToHalf(float value);
float HalfToFloat(uint16_t value);

// Camera exposure. EV100 from aperture, shutter time and ISO; the blend of the environment layers'
// settings (Fixed: the value is an EV100; PhysicalCamera: the camera's EV100) in EV space, whatever the
// layers leave uncovered taking EV100 16; without physical light units the exposure is 1.0.
float ComputeEV100(float aperture, float shutterTime, float iso);
struct ExposureSetting
{
    uint8_t mode = 0; // ExposureMode
    float value = 16.0f;
    float weight = 0.0f;
};
float BlendExposure(std::span<const ExposureSetting> layers, uint32_t count, bool physicalLightUnits, float ev100);
float PhysicalLightUnitScale(bool physicalLightUnits);

// The clustered cell grid of one view: 16 x 9 cells on screen and 24 logarithmic depth slices.
struct ClusterGrid
{
    static constexpr uint32_t CellsX = 16;
    static constexpr uint32_t CellsY = 9;
    static constexpr uint32_t Slices = 24;
    static constexpr uint32_t CellCount = CellsX * CellsY * Slices;

    uint32_t cellsX = CellsX;
    uint32_t cellsY = CellsY;
    uint32_t slices = Slices;
    float sliceScale = 0.0f;
    float sliceBias = 0.0f;
    float invP00 = 1.0f;
    float invP11 = 1.0f;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    float minimumNear = 0.1f;

    struct Header
    {
        uint32_t first = 0;
        uint32_t count = 0;
    };
    struct Sphere
    {
        Vec3 centre;
        float radius = 0.0f;
    };

    static void Configure(ClusterGrid& grid, const Mat4& projection, float nearPlane, float farPlane);
    // The slice of a view depth, clamped to the grid.
    uint32_t SliceOf(float depth) const;
    static uint32_t AssignLights(const ClusterGrid& grid, const Mat4& view, std::span<const RenderSystem::LightRecord> localLights,
                                 uint32_t directionalCount, uint32_t cap, std::vector<Header>& outHeaders,
                                 std::vector<uint32_t>& outIndices, std::vector<uint32_t>& scratch);
    static uint32_t AssignDecals(const ClusterGrid& grid, const Mat4& view, std::span<const Sphere> spheres, uint32_t cap,
                                 std::vector<Header>& outHeaders, std::vector<uint32_t>& outIndices);
    // Per cell {offset, light count | decal count << 8} and the cell's light then decal indices.
    static void PackCellLists(std::span<const Header> lightHeaders, std::span<const uint32_t> lightIndices,
                              std::span<const Header> decalHeaders, std::span<const uint32_t> decalIndices,
                              std::vector<Header>& outHeaders, std::vector<uint32_t>& outIndices);
};

struct DepthRange
{
    bool found = false;
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
};
DepthRange DepthRangeOfBoxes(const Mat4& view, std::span<const RenderSystem::LightRecord> lights);
DepthRange DepthRangeOfSpheres(const Mat4& view, std::span<const ClusterGrid::Sphere> spheres);


namespace RenderSystem
{
struct RenderState;

float ComputeVolumeWeight(bool isGlobal, const Mat4& world, const Vec3& size, float blendDistance, float weight,
                          const Vec3& position);

struct EnvironmentLayers
{
    static constexpr uint32_t MaxLayers = 8;
    Environment* environments[MaxLayers]{};
    EnvironmentLayer layers[MaxLayers]{};
    float blendWeights[MaxLayers]{};
    uint32_t order[MaxLayers]{};
    uint32_t count = 0;
    float remainingWeight = 1.0f;
};
void GatherEnvironmentLayers(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position,
                             EnvironmentLayers& out);
// The exposure at a position: the environment layers' settings blended from the top down with the camera's
// EV100 (that of aperture 16, 1/200 s and ISO 200 without a camera); 1.0 without physical light units.
float ViewExposure(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position, const Camera* camera);
// The exposure in a 16-byte constant of the upload ring; its device address, 0 when the allocation fails.
uint64_t WriteExposureConstant(RenderState& state, float exposure);
// Every submitted view's exposure and constant: from its environments when it tonemaps, else 1.0; then
// those of the window cameras and of the capture rows' cameras (cameraExposures).
void WriteViewExposures(RenderState& state);
// The camera's entry of this frame's cameraExposures; null when the frame has none for it.
const CameraExposure* FindCameraExposure(const RenderState& state, uint64_t camera);

// What one environment contributes once resolved.
struct EnvironmentRecord
{
    uint64_t skyCube = 0; // RHI::TextureHandle value
    uint32_t skyMips = 0;
    ShCoefficients sh{};
    float skyIntensity = 1.0f;
    float reflection = 1.0f;
    float skyExposureScale = 1.0f;
    float ambientFlat[3]{};
    uint8_t drawsSky = 0;
    float sunConeCos = 2.0f;
    float sunDiscAngle = 0.0f;
    uint64_t skyMaterial = 0;
    float sunTint[3] = {1, 1, 1};
};
EnvironmentRecord DefaultEnvironmentRecord(uint64_t defaultCube);

struct FogLayer
{
    float color[3]{};
    float weight = 0.0f;
    float mode = 0.0f;
    float p0 = 0.0f;
    float p1 = 0.0f;
    float zero = 0.0f;
};
static_assert(sizeof(FogLayer) == 32);
FogLayer MakeFogLayer(const Environment& environment, float weight);
// A value for the GPU: itself when finite, else 0 (a NaN or an infinity in a component's colour or
// intensity must not spread through the blend into every pixel).
inline float FiniteOrZero(float value)
{
    return value - value == 0.0f ? value : 0.0f;
}

struct SkyLayer
{
    EnvironmentRecord record;
    float opacity = 0.0f;
};

struct ReflectionCube
{
    uint64_t cube = 0;
    uint32_t mips = 0;
    float weight = 0.0f;
};

struct ResolvedEnvironment
{
    ShCoefficients sh{};
    ReflectionCube cubeA, cubeB;
    float flatReflection[3]{};
    float totalReflection = 0.0f;
    SkyLayer skyLayers[4];
    uint32_t skyLayerCount = 0;
    float sunTint[3]{};
    FogLayer fog[EnvironmentLayers::MaxLayers];
    uint32_t fogCount = 0;
};
// Blends resolved layer records (indexed by layer slot) with the default record.
void BlendEnvironment(const EnvironmentLayers& layers, std::span<const EnvironmentRecord> records,
                      const EnvironmentRecord& defaultRecord, ResolvedEnvironment& out);

// One extracted decal: the world-to-decal rows (a world point maps into the unit box centred on 0), its
// placement and look, its fades, and its bounding sphere.
struct GpuDecal
{
    float rows[3][4];
    float tiling[2];
    float offset[2];
    float color[4]; // alpha: "baseColor" alpha x opacity x distance fade
    float emissive[3];
    float normalScale;
    int32_t textures[4]; // baseColorTexture, normalTexture, maskTexture, emissiveTexture; -1 = none
    float angleFade[2];  // scale and bias; (0, 1) = none
    uint32_t layers;
    uint32_t zero;
};
static_assert(sizeof(GpuDecal) == 128);
struct DecalRecord
{
    GpuDecal gpu;
    ClusterGrid::Sphere sphere;
};
// The decals a view sees, sorted by priority, into the render state's decal lists.
void ExtractDecals(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& cameraPosition, const Frustum& frustum);

// Decals: the sort key, distance fade (negative when culled) and the angle-fade scale and bias.
uint64_t DecalSortKey(int32_t priority, uint32_t extractionIndex);
float DecalDistanceFade(float distance, float drawDistance, float startFade);
void DecalAngleFade(float fromDeg, float toDeg, float& scale, float& bias);

// The uploaded cluster lists of a view's local lights; address 0 when the view has none in front of it.
struct ViewClusters
{
    uint64_t address = 0;
    ClusterGrid grid;
    uint32_t localLightCount = 0;
    float cellsPerPixel[2]{};
    uint64_t decalAddress = 0;
};
// With the render state's extracted decals (ExtractDecals) in the same cells and their records uploaded.
ViewClusters UploadViewClusters(RenderState& state, const Mat4& view, const Mat4& projection, std::span<const LightRecord> lights,
                                uint32_t directional, uint32_t width, uint32_t height);

// The push block of a sky-template shader: the inverse view-projection its directions come from, the sun
// and its disc, the intensity and the layer's opacity.
struct SkyPushBlock
{
    float inverseViewProjection[16];
    float sunDirection[3];
    float sunConeCos;
    float sunColor[3];
    float skyIntensity;
    float sunDiscAngle;
    uint32_t reserved;
    float opacity;
};
static_assert(sizeof(SkyPushBlock) == 108);
// One environment resolved on its own; the view's layers at a position resolved and blended.
EnvironmentRecord ResolveOneEnvironment(RenderState& state, Environment& environment, bool sunPresent);
void ResolveViewEnvironment(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position, bool sunPresent,
                            ResolvedEnvironment& out);
// Drops the generated skies of environments no longer registered or no longer Gradient or Color.
void PruneProceduralSkies(RenderState& state);
// The EnvironmentConstants block and its fog layers: its size and its bytes.
uint32_t EnvironmentConstantsSize(const ResolvedEnvironment& resolved);
void WriteEnvironmentConstants(const ResolvedEnvironment& resolved, bool physicalLightUnits, void* out);
// Draws the sky layers bottom first with the Sky engine shader; returns the draws.
uint32_t DrawSkyLayers(RenderState& state, RHI::CommandList& list, const ResolvedEnvironment& resolved, const Mat4& viewProjection,
                       const Vec3& sunDirection, const float sunColor[3], const ScenePassTargets& targets,
                       const RHI::UploadAllocation& constants);
// An asset's name as messages print it: its file name without the extension.
std::string AssetDisplayName(const Asset* asset);
// Binds set 0 of a view's pipeline: its constants and, at the environment binding, the given cube (the
// default environment when 0).
bool CommitSceneViewSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                        const RHI::UploadAllocation& constants, RHI::TextureHandle environment);

// Level-of-detail choice of one group seen by one view.
struct LodViewParams
{
    Vec3 cameraPosition;
    bool perspective = true;
    float screenScale = 1.0f;
    uint64_t viewKey = 0;
    double time = 0.0;
};
LodViewParams MakeLodViewParams(const Mat4& projection, const Vec3& cameraPosition, float lodBias, uint64_t viewKey, double time);
uint64_t LodFadeStateKey(uint64_t groupObject, uint64_t viewKey);
// The choice of a group at a centre and size; state is the view's fade state of the group, or null.
LodChoice SelectLodLevel(const LODGroup& group, const Vec3& centre, float size, const LodViewParams& params, bool crossFade,
                         int32_t maximumLevel, LODFadeState* state);
// A choice held to the profile's maximum level (0: no limit) among a group's levelCount levels.
LodChoice ClampLodChoice(LodChoice choice, size_t levelCount, int32_t maximumLevel);
// Whether a renderer in the levels of levelMask draws under a choice, with its fade byte and direction.
bool LodVisibility(const LodChoice& choice, uint64_t levelMask, uint8_t& fade, uint8_t& fadingIn);

// Rebuilding a group's slot: where its members and bounds (in the group's space) go.
struct LodMemberContext
{
    RenderState* state = nullptr;
    uint32_t slot = 0;
    std::vector<uint64_t>* members = nullptr;
    uint32_t level = 0;
    Vec3 boundsMin{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 boundsMax{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    Mat4 inverseGroupWorld;
    const SceneObject* levelObject = nullptr;
};
// The group's change stamp: its levels, their objects and those objects' component counts.
uint64_t ComputeLODSignature(const LODGroup& group);
// Makes the renderer a member of the context's slot at its level (weight 1 for a procedural renderer),
// growing the group's bounds by its mesh when it is drawn.
void AddLODMember(LodMemberContext& context, const Component& renderer, const MeshAsset* mesh, int32_t weight);
// The frame's step: advances the fade frame (expiring fades unused for 120 frames), rebuilds changed
// slots' memberships and fills lodGroupStates.
void RefreshLodGroups(RenderState& state);
// One group's choice for a view (its animated fade advanced at most once per fade frame).
void SelectLodLevels(LodChoice& out, RenderState& state, uint32_t groupIndex, const LodViewParams& params);
// Every group's choice into lodChoices before a draw list is gathered (nothing without members).
void SelectDrawListLods(RenderState& state, const Mat4& projection, const Vec3& cameraPosition, uint64_t viewKey);
// Whether a renderer draws under lodChoices: members of no group always do.
bool LodVisibility(const RenderState& state, uint64_t renderer, uint8_t& fade, uint8_t& fadingIn);

// Per-view procedural visibility, asked by the graph build before a view's passes are added.
// A renderer in a level of detail is visible when the view's choice for its group shows one of its levels
// (a handle in no group, or in a slot past the group states, always is).
bool IsVisibleByLOD(RenderState& state, const LodViewParams& lod, uint64_t renderer);
// The view's visible procedural items appended to the visible index list (their range in `out`), the scene
// inputs their materials read (colour only when blending) and whether one of them writes prepass depth.
// Items of the other isolation, without material entries, outside the scene list (empty: all) or of an
// excluded type (or one derived from it) are skipped uncounted; the rest count as visible or culled.
void GatherViewProcedurals(ViewProceduralRange& out, RenderState& state, bool isolated, std::span<const uint64_t> scenes,
                           std::span<const uint64_t> exclusions, const Mat4& viewProjection, uint32_t cullingMask, const LodViewParams& lod);
// The OR of the scene-input bits of the frame's consumers the view sees (its isolation, layers, scenes and,
// for bounded ones, frustum).
uint8_t CollectVisibleSceneInputs(const RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Mat4& viewProjection,
                                  uint32_t cullingMask);
// The view's procedural items that may cast shadows (a material entry not Off), appended to the visible
// index list: no frustum test, the shadow views cull them.
void GatherProceduralCasters(ViewProceduralRange& out, RenderState& state, bool isolated, std::span<const uint64_t> scenes,
                             std::span<const uint64_t> exclusions, uint32_t cullingMask, const LodViewParams& lod);
// Whether the type, or a type it derives from, has its hash in the list.
bool ProceduralTypeExcluded(const TypeInfo* type, std::span<const uint64_t> exclusions);
// The scene inputs a material reads when drawn on a mesh: 0 unless its shader passes the mesh-draw checks.
uint8_t MaterialSceneInputs(MaterialAsset* material);
// Rebuilds the frame's scene-input consumer list from the mesh and skinned renderers (world, then isolated);
// left empty while no loaded shader reads a scene input.
void CollectSceneInputConsumers(RenderState& state);
// Both ranges of one view: its visible items with their scene inputs (the consumers' too unless
// consumerQueryOff) and, when it casts shadows, its casters.
void GatherViewVisibility(RenderState& state, bool isolated, std::span<const uint64_t> scenes, std::span<const uint64_t> exclusions,
                          const Mat4& view, const Mat4& projection, const Vec3& cameraPosition, uint32_t cullingMask, uint64_t viewKey,
                          bool consumerQueryOff, bool casts, ViewProceduralRange& procedurals, ViewProceduralRange& casters);
} // namespace RenderSystem
} // namespace Quillfern
