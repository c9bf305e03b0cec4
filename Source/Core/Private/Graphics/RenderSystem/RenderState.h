#pragma once
// The render system's one record and the helpers its pieces share. Main thread only.

#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/RHISwapChain.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/ShadowCasting.h>
#include <Quillfern/Core/Skinning.h>

#include "ShadowMath.h"

#include <array>
#include <functional>
#include <mutex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
class Asset;
class Camera;
class MaterialAsset;
class MeshAsset;
class SceneObject;
class RenderPass;
class ShaderAsset;
class TypeInfo;
struct ShaderConstantBlock;
enum class FallbackTexel : uint8_t;
class TextureAsset;
enum class LightType : uint8_t;
enum class PassPoint : uint8_t;

namespace RenderSystem
{
// The values of a quality profile as the render system applies them (clamped).
struct AppliedProfile
{
    int32_t msaa = 1;
    float renderScale = 1.0f;
    uint8_t tonemap = 0;
    int32_t lightsPerView = 256;
    int32_t lightsPerCluster = 32;
    int32_t decalsPerCluster = 32;
    float shadowDistance = 60.0f;
    int32_t shadowCascades = 4;
    float shadowFirstCascadeDistance = 4.0f;
    uint8_t shadowCascadeFit = 0;
    int32_t shadowPcfTaps = 5;
    uint8_t shadowMoments = 0;
    int32_t shadowMomentBlur = 0;
    float shadowMomentPositiveExponent = 40.0f;
    float shadowMomentNegativeExponent = 5.0f;
    float shadowMomentBleedReduction = 0.25f;
    int32_t shadowAtlasSize = 2048;
    int32_t objectShadowCount = 4;
    int32_t objectShadowResolution = 1024;
    uint8_t transparentReceiveShadows = 1;
    int32_t reflectionProbeResolution = 128;
    uint8_t anisotropicFiltering = 1;
    int32_t maxAnisotropy = 16;
    float lodBias = 1.0f;
    int32_t maximumLODLevel = 0;
    uint8_t lodCrossFade = 1;
};

// Copies a profile into applied values, clamping each; the sample count is resolved against the device
// (1 without one), warning when it differs from the request.
void ClampProfile(AppliedProfile& out, const GraphicsProfile& profile, RHI::Device* device);
// The largest power of two from 1 up to the request whose bit is set in both masks.
int32_t PickSampleCount(int32_t request, uint32_t colorMask, uint32_t depthMask);

enum class PipelineKind : uint8_t
{
    Surface = 0,
    Procedural = 1,
    Compute = 2,
};

// A cube in the reflection-probe array: its texture asset and the content it had when uploaded.
struct ProbeArrayContent
{
    uint64_t texture = 0;
    uint32_t version = 0;
    uint32_t revision = 0;
    friend bool operator==(const ProbeArrayContent&, const ProbeArrayContent&) = default;
};
// A reflection probe left out of the array, as warned: the probe, the kind (0 size, 1 format) and its values.
struct ProbeWarning
{
    uint64_t probe = 0;
    uint64_t kind = 0;
    uint64_t value = 0;
    uint64_t wanted = 0;
    friend bool operator==(const ProbeWarning&, const ProbeWarning&) = default;
};

struct CachedPipeline
{
    RHI::PipelineHandle pipeline;
    uint64_t shader = 0;
    uint32_t shaderVersion = 0;
    uint8_t readsInstanceIndex = 0;
    // The configuration it was built for, so a key shared by another configuration is told apart.
    uint8_t described = 0;
    uint8_t colorFormat = 0;
    uint8_t depthFormat = 0;
    uint8_t kind = 0;
    uint8_t flags = 0; // 1 cross-fade, 2 gamma output, 4 moment shadows
    int32_t variant = 0;
    uint32_t samples = 1;
    PipelineState state;
};

// The cache key of one pipeline configuration (wrap-around arithmetic; colliding keys share a pipeline).
struct PipelineKeyInput
{
    uint64_t shader = 0;
    uint32_t shaderVersion = 0;
    int32_t variant = 0;
    uint8_t colorFormat = 0;
    uint8_t depthFormat = 0;
    uint32_t samples = 1;
    PipelineKind kind = PipelineKind::Surface;
    bool crossFade = false;
    bool gammaOutput = false;
    bool momentShadows = false;
};
uint64_t ComputePipelineKey(const PipelineKeyInput& input, const PipelineState& state);
// Whether a cached entry was built for exactly this configuration (entries kept without one match any).
bool PipelineMatches(const CachedPipeline& cached, const PipelineKeyInput& input, const PipelineState& state);
// Whether a SPIR-V vertex program loads the InstanceIndex built-in.
bool ProgramReadsInstanceIndex(std::span<const uint32_t> words);

// A level-of-detail group's slot: its members are the renderers of its levels.
struct LODGroupSlot
{
    uint64_t group = 0; // 0: a free slot
    uint64_t stamp = 0;
    uint8_t dirty = 1;
    float centre[3]{};
    float size = 0.0f;
    std::vector<uint64_t> members;
};

// A group's level choice seen by one view: the drawn level, the level faded against (255: none) and the
// fade (255: the drawn level fully shown, 0: only the second).
struct LodChoice
{
    uint8_t level = 255;
    uint8_t second = 255;
    uint8_t fade = 255;
};

// What the level choice reads of a slot's group this frame: the component (null for a free or gone
// slot), its object, its world centre and size.
struct LodGroupState
{
    const LODGroup* group = nullptr;
    uint64_t object = 0;
    float centre[3]{};
    float size = 1.0f;
};

// An animated cross-fade of one group seen by one view, and the fade frame of its last update.
struct LodFadeEntry
{
    LODFadeState fade;
    uint64_t stamp = ~uint64_t(0);
};

struct LODMember
{
    uint32_t slot = 0;
    uint64_t levelMask = 0;
    int32_t weight = 0; // 1 for a procedural renderer
};

struct ObjectShadowRecord
{
    uint64_t handle = 0;
    uint64_t state = 0;
};

// A colour target the render system draws into for its user, identified by a view id.
struct OffscreenView
{
    RHI::TextureHandle color; // "ViewTargetColor", RGBA8Unorm
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t firstImage = 0; // the target was cleared once
    uint8_t drawn = 0;
    uint8_t colorLost = 0;
    uint8_t hdrLost = 0;
    RHI::TextureHandle hdr; // "ViewTargetRadiance": the resolved colour of its last native-resolution drawing
    std::vector<ViewCascadeRecord> cascades; // written by a shadow pass with cascade output
};

// A view's share of the frame's visible procedural index list: first and count, the scene inputs
// (SceneInputColor, Depth, Normals) its draws read, and whether one of its items writes prepass depth.
// Caster ranges leave the last two 0.
struct ViewProceduralRange
{
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t sceneInputs = 0;
    uint8_t depthWriter = 0;
};

// A mesh or skinned renderer whose materials read scene inputs, as the views' visibility tests see it.
struct SceneInputConsumer
{
    Vec3 boundsMin;
    Vec3 boundsMax;
    uint8_t boundsValid = 0;
    uint64_t scene = 0;
    uint32_t layerMask = 0;
    uint8_t bits = 0;
    uint8_t isolated = 0;
};

// This frame's record of one SubmitView call (the last one per view counts).
struct SubmittedView
{
    uint32_t viewId = 0;
    Mat4 view;
    Mat4 projection;
    Vec3 position;
    Color clearColor;
    uint64_t camera = 0;
    uint32_t layerMask = 0xFFFFFFFFu;
    uint8_t isolated = 0;
    uint8_t tonemap = 1;
    uint8_t wireframe = 0;
    uint32_t wireframeColor = 0xFFFFFFFFu;
    uint8_t timeOverride = 0; // the view runs on its own clock: time
    double time = 0.0;
    uint8_t shadowFit = 0;
    uint8_t cascadeOutput = 0;
    uint8_t nativeResolution = 0; // no render scale, no probes, the physical light units' fixed exposure
    Mat4 shadowFitView;
    Mat4 shadowFitProjection;
    uint32_t firstRow = 0, rowCount = 0;
    uint32_t firstScene = 0, sceneCount = 0;
    uint32_t firstExtra = 0, extraCount = 0; // into viewExtras: procedural renderer types left out
    // Written by the graph build: the view's visible procedural items (and the scene inputs it reads) and
    // its procedural shadow casters.
    ViewProceduralRange procedurals;
    ViewProceduralRange casters;
    uint32_t firstOutline = 0, outlineCount = 0;
    uint32_t outlineColorCount = 0;
    uint32_t outlineColors[4]{};
    float outlineWidth = 2.0f, outlineFill = 0.3f;
    uint8_t debugView = 0, debugOverlay = 0;
    // Written by the frame entry: the view's exposure and the device address of its 16-byte constant (0
    // when the allocation failed).
    float exposure = 1.0f;
    uint64_t exposureAddress = 0;
    uint32_t firstLine = 0, lineCount = 0;
    uint32_t firstOverlayLine = 0, overlayLineCount = 0;
    uint8_t pick = 0;
    uint32_t pickX = 0, pickY = 0;
    uint32_t cascadeCount = 0; // written by the view's shadow pass: the cascades it drew
    // The view constants its scene pass filled; its debug view and overlay bind them as their set 0.
    RHI::UploadAllocation sceneConstants;
};

// A pick in flight: the view, the frame it was recorded in and the objects its ids name (id k is entry k - 1).
struct PickSlot
{
    uint32_t viewId = 0;
    uint64_t frame = 0;
    uint8_t inFlight = 0;
    std::vector<uint64_t> objects;
};
constexpr uint32_t PickSlotCount = 8;

struct CaptureViewRow
{
    uint32_t viewId = 0;
    uint32_t firstCamera = 0;
    uint32_t cameraCount = 0;
    ViewProceduralRange procedurals, casters; // of its first camera, written by the graph build
};

// A camera's exposure this frame (window cameras and the cameras of capture rows): from the world
// environments at its object's position, 1.0 when the camera or its object is gone; the device address of
// its 16-byte constant (0 when the allocation failed).
struct CameraExposure
{
    uint64_t camera = 0;
    float exposure = 1.0f;
    uint64_t address = 0;
};

// What a capture callback receives: RGBA rows top to bottom, alpha 255.
struct CaptureResult
{
    bool success = false;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};
// A capture callback may return a continuation, called once per frame until it reports completion.
using CaptureContinuation = std::function<bool()>;
using CaptureCallback = std::function<CaptureContinuation(const CaptureResult&)>;

struct CaptureRequest
{
    uint64_t window = 0;
    uint32_t viewId = 0;
    RHI::BufferHandle readback;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t format = 0;
    uint64_t requestFrame = 0;
    uint64_t copyFrame = 0;
    uint8_t copyRecorded = 0;
    uint8_t abandoned = 0;
    uint8_t claimed = 0; // a capture pass was added for it this frame
    uint8_t ownsView = 0; // the view was made for this capture and goes with it
    CaptureCallback callback;
    CaptureContinuation continuation;
};

// A value every shader parameter of the same name receives (kinds: 1 float, 4 vector, 5 integer).
struct GlobalShaderValue
{
    std::string name;
    uint64_t hash = 0;
    uint8_t kind = 0;
    float value[4]{};
    int32_t integer = 0;
};
// FNV-1a 64 over the name's bytes, each taken as a signed byte (the plain engine hash for ASCII names).
uint64_t GlobalNameHash(std::string_view name);

// One of the 32 depth-range readback slots: claimed by a view (key: view id with the top bit, or a camera).
struct DepthRangeSlot
{
    uint8_t inFlight = 0;
    uint64_t frame = 0;
    uint64_t key = 0;
};
constexpr uint32_t DepthRangeSlotCount = 32;

// A camera's place in its target: pixel rectangle, and whether it covers less than the whole target.
struct CameraLayoutInput
{
    uint64_t camera = 0;
    RectF viewport{0.0f, 0.0f, 1.0f, 1.0f}; // normalized, y from the bottom
    int32_t priority = 0;
};
// What a scene pass reads besides its colour, depth and the shadow atlases, as graph resources (0xFFFF:
// none): the rows' ambient-occlusion product, and for its procedural items the copy of the opaque scene
// colour it makes itself ("SceneOpaqueColor") and the prepass depth and normals.
struct SceneReads
{
    uint16_t ambientOcclusion = 0xFFFF;
    uint16_t opaqueColor = 0xFFFF;
    uint16_t depth = 0xFFFF;
    uint16_t normals = 0xFFFF;
};

struct CameraRowLayout
{
    uint64_t camera = 0;
    RHI::Rect rect;
    uint8_t partial = 0;
    uint32_t firstRow = 0, rowCount = 0; // the camera's passes in viewRows this frame
    SceneReads sceneReads;               // what its scene pass reads this frame
    ViewProceduralRange procedurals, casters; // written by the graph build
};

// What BuildRowPlans allocated for one entry of viewRows.
struct RowPlanSlot
{
    uint32_t firstStep = 0;
    uint32_t firstTarget = 0;
    uint16_t stepCount = 0;
    uint16_t targetCount = 0;
    RHI::TextureHandle volume;
};
struct PlanStep
{
    uint8_t write = 255, readA = 255, readB = 255;
};
struct PlanTarget
{
    uint16_t resource = 0;
    uint8_t format = 0;
    uint8_t spare = 0;
    uint32_t width = 0, height = 0;
};
// A camera whose depth a frame pass asked for; valid once a frame rendered it into depth.
struct CameraDepthRequest
{
    uint64_t camera = 0;
    uint64_t requestedFrame = 0;
    uint8_t valid = 0;
    RHI::TextureHandle depth;
    Mat4 view;
    Mat4 projection;
    uint32_t width = 0, height = 0;
    uint64_t drawnFrame = 0; // the frame number + 1 of the last frame a view drew it
};
// A pass's volume texture, kept across frames and uploaded when its data identity changes.
struct PassVolumeEntry
{
    RHI::TextureHandle texture;
    uint32_t width = 0, height = 0, depth = 0, format = 0;
    uint64_t identity = 0;
    uint8_t uploaded = 0;
};
// Rectangles in a width x height target; empty ones are dropped, the rest stably sorted by priority
// (lowest first, so the highest is drawn last, on top).
std::vector<CameraRowLayout> LayoutCameraRows(std::span<const CameraLayoutInput> cameras, uint32_t width, uint32_t height);

// One window (or capture view) to draw this frame and the cameras drawn into it.
struct WindowRow
{
    uint64_t window = 0;
    uint32_t viewId = 0;
    std::vector<uint64_t> cameras;
    std::vector<CameraRowLayout> layout; // filled by the graph build
};

// A window's presentation resources, made on its first drawn frame.
struct WindowTarget
{
    RHI::SwapChain swapChain = nullptr;
    uint64_t window = 0;
    RHI::TextureHandle sceneColor; // "SceneColorHDR"
    uint64_t sceneColorSize = 0;
    // 1 while the scene colour holds no drawing: new or rebuilt after a device loss, until the window's
    // cameras are drawn into it; ReadWindowHDR refuses it meanwhile.
    uint8_t sceneColorLost = 1;
    RHI::TextureHandle frame; // "WindowFrame"
    uint64_t frameSize = 0;
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    uint8_t presentable = 0;
    uint8_t acquired = 0; // an image was acquired this frame: it is presented whatever happens
    RHI::TextureHandle image;
};

// A lazily loaded engine shader: looked up once, warned about once.
struct LazyShader
{
    Asset* shader = nullptr;
    uint8_t tried = 0;
};

enum EngineShaderIndex : uint8_t
{
    ShaderPresentPass = 0,
    ShaderLit,
    ShaderDebugLines,
    ShaderWireframe,
    ShaderSky,
    ShaderSkyPrefilter,
    ShaderOutline,
    ShaderDebugView,
    ShaderDebugOverlay,
    ShaderDepthCopy,
    ShaderDepthRange,
    ShaderDepthRangeMS,
    ShaderBlit,
    ShaderSkinning,
    ShaderMomentResolve,
    EngineShaderCount,
};

struct EngineShaderInfo
{
    const char* name;
    const char* guid;
};
const EngineShaderInfo& GetEngineShaderInfo(uint32_t index);

// One light as a view sees it (directional lights have range 0).
struct LightRecord
{
    Vec3 position;
    float range = 0.0f;
    float color[3]{};
    float spotScale = 0.0f;
    Vec3 direction;
    float spotOffset = 1.0f;
    uint8_t type = 0; // LightType
    uint64_t key = 0;
    uint8_t castShadows = 0;
    float shadowStrength = 1.0f;
    float shadowBias = 0.0f;
    float shadowNormalBias = 0.0f;
    float shadowNearPlane = 0.0f;
    float casterBias = 0.0f;
    float casterSlopeBias = 0.0f;
    float spotAngle = 0.0f;
    uint32_t renderingLayerMask = 0xFFFFFFFFu;
    uint32_t shadowLayerMask = 0xFFFFFFFFu;
    TextureAsset* cookie = nullptr;
    Vec3 cookieRight;
    Vec3 cookieUp;
    float cookieSize[2] = {1.0f, 1.0f};
    float cookieOffset[2] = {0.0f, 0.0f};
};

// Why a material's shader can't draw a mesh (it then draws with the error material).
enum class MeshDrawRefusal : uint8_t
{
    None = 0,
    ViewNotRead = 1,
    PushBlock = 2,
    PassInputs = 3,
    Sky = 4,
    OpaqueReadsScene = 5,
};

// A material as a draw uses it: shader, variant, resolved state, sort values.
struct MaterialBinding
{
    MaterialAsset* material = nullptr;
    ShaderAsset* shader = nullptr;
    int32_t variant = 0;
    PipelineState state;
    int32_t sortingPriority = 0;
    uint32_t renderQueue = 2000;
    float alphaClip = 0.0f;
    uint8_t error = 0; // the error material stands in
};

// One submesh of one renderer in a view's draw list.
// What skinning made of one skinned renderer this frame: its vertices (0: not skinned, draw the mesh's)
// and the local bounds of the deformed mesh.
struct SkinningOutput
{
    uint64_t address = 0;
    Vec3 boundsMin{1, 1, 1};
    Vec3 boundsMax{-1, -1, -1};
};

struct DrawRecord
{
    MaterialBinding binding;
    MeshAsset* mesh = nullptr;
    uint64_t renderer = 0;
    Mat4 world;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    float distanceSquared = 0.0f;
    uint8_t frontCounterClockwise = 0;
    uint8_t receiveShadows = 1;
    uint32_t layerMask = 1;
    uint64_t owner = 0;      // the renderer's object
    uint32_t submesh = 0;    // index in the mesh's submeshes
    ShadowCasting castMode = ShadowCasting::On;
    uint64_t viewMask = 1;   // bit i: visible in culling view i
    uint8_t lodFade = 0;     // 0: not cross-fading
    uint8_t fadingIn = 0;
    uint64_t vertexAddress = 0; // the skinned vertices; 0: the mesh's own
};

// One culling view of a draw list: inward planes (a, b, c, d) and the layers it sees.
struct DrawCullView
{
    Vec4 planes[24];
    uint32_t planeCount = 0;
    uint32_t layerMask = 0xFFFFFFFFu;
};

struct DrawListInput
{
    Mat4 viewProjection;
    Vec3 cameraPosition;
    uint32_t layerMask = 0xFFFFFFFFu;
    bool isolated = false;
    uint8_t mode = 0;                         // 0 view, 1 shadow
    std::span<const uint64_t> scenes;         // empty: every scene
    const SceneObject* objectFilter = nullptr; // only this object and its children (null: all)
    MaterialAsset* overrideMaterial = nullptr; // replaces every submesh's material
    // Culling views (at most 64); empty: one view of viewProjection's frustum seeing every layer.
    std::span<const DrawCullView> cullViews;
    // Shadow mode: keeps the casters of an object shadow out of every other shadow view (null: none).
    const ShadowCasterFilter* casterFilter = nullptr;
    // Level-of-detail choices: the camera's projection and the view's key (0: no animated fades).
    Mat4 projection;
    uint64_t viewKey = 0;
    // Where the instance records go, one per draw in draw order (null from the allocator: none written);
    // without an allocator the list is built without them.
    InstanceRecord* (*allocateInstances)(void* user, size_t count) = nullptr;
    void* allocateUser = nullptr;
};

// A refusal a gathering job found, reported on the main thread once the jobs are done.
struct MeshRefusalWork
{
    ShaderAsset* shader = nullptr;
    MaterialAsset* material = nullptr;
    MeshDrawRefusal kind = MeshDrawRefusal::None;
};

// The sort unit of a draw list: three keys (transparency and priority; shader and material; fade,
// distance bucket, mesh, submesh, winding and two-sidedness), the distance (negated for transparent
// draws, so farther comes first) and where its record is (chunk << 26 | index in the chunk).
struct DrawItem
{
    uint64_t key0 = 0;
    uint64_t key1 = 0;
    uint64_t key2 = 0;
    float distance = 0.0f;
    uint32_t record = 0;
};

// One gathering job's share of a draw list; kept across builds so steady frames reuse the storage.
struct DrawChunk
{
    std::vector<DrawRecord> records;
    std::vector<DrawItem> items;  // sorted by the job
    std::vector<DrawItem> bucket; // the merge's output for bucket (this chunk's number)
    std::vector<DrawItem> merged; // the other half of the bucket's pairwise merge
    std::vector<MeshRefusalWork> refusals;
    // Materials this job resolved, direct-mapped by material address; an entry of an earlier build is stale.
    struct Memo
    {
        const MaterialAsset* material = nullptr;
        uint32_t build = 0;
        MaterialBinding binding;
    };
    std::vector<Memo> memo;
};

// Where a scene pass draws: colour and depth (depth may be 0), formats, load operation, samples, size.
struct ScenePassTargets
{
    RHI::TextureHandle color;
    RHI::TextureHandle depth;
    RHI::TextureHandle ambientOcclusion; // the view's produced occlusion, read by the lit surfaces; 0: none
    uint8_t colorFormat = 0;
    uint8_t depthFormat = 0;
    uint8_t load = 1; // RHI::AttachmentLoad
    uint8_t sky = 1;
    uint32_t samples = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The generated sky of a Gradient or Color environment: its "ProceduralSky" cube and SH, remade when the
// hash of its colours and mode changes.
// One environment whose sky is a material: its captured cube ("SkyCapture"), the prefiltered light cube
// ("SkyLight") and the irradiance readback ("SkyIrradiance", one half per frame parity), with the state
// that decides when it is captured again.
struct SkyCaptureRecord
{
    uint64_t environment = 0;
    RHI::TextureHandle capture;
    RHI::TextureHandle light;
    uint32_t size = 0, captureMips = 0, lightMips = 0;
    uint64_t hash = 0;
    uint32_t updateCounter = 0;
    uint8_t valid = 0, alive = 0, needed = 0, firstView = 0;
    double firstViewTime = 0.0;
    float exposure = 0.0f;
    uint64_t material = 0;
    Vec3 sunDirection{0, 1, 0};
    Vec3 sunColor{0, 0, 0};
    float sunConeCos = 2.0f, sunDiscAngle = 0.0f;
    RHI::BufferHandle irradiance;
    uint32_t irradianceLevel = 0, irradianceEdge = 0;
    uint64_t copyFrame[2]{};
    uint8_t pending[2]{};
    uint32_t copyParity = 2;
    std::array<std::array<float, 3>, 9> sh{};
    uint8_t shValid = 0;
    float captureExposure = 1.0f;
    float parityExposure[2]{};
    uint8_t faceFailed = 0; // a face of this frame's capture was left undrawn: not valid after its prefilter
};

struct ProceduralSkyRecord
{
    uint64_t environment = 0;
    uint64_t hash = 0;
    RHI::TextureHandle texture;
    uint32_t mips = 0;
    std::array<std::array<float, 3>, 9> sh{};
};

// A procedural item the scene pass draws.
struct ProceduralDrawRecord
{
    uint32_t renderer = 0; // into the procedural items
    uint32_t entry = 0;    // into the material entries
    float distanceSquared = 0.0f;
    int32_t priority = 0;
    uint8_t transparent = 0;
    uint8_t readsScene = 0;
    uint8_t sceneInputs = 0; // the scene inputs its shader reads (SceneInputColor, Depth, Normals)
    uint64_t key = 0;
};
} // namespace RenderSystem

// The frame's procedural declarations: flat lists the renderers' entries refer into by index ranges.
struct ProceduralLists
{
    struct Item // one per declaring renderer
    {
        uint64_t renderer = 0;
        Vec3 boundsMin;
        Vec3 boundsMax;
        uint8_t boundsValid = 0;
        uint8_t isolated = 0;
        uint64_t scene = 0;
        uint32_t firstMaterial = 0;
        uint32_t materialCount = 0;
        uint32_t firstStep = 0;
        uint32_t stepCount = 0;
        uint32_t layerMask = 1;
        const TypeInfo* type = nullptr; // the renderer's reflected type
        uint8_t seen = 0;
        uint8_t visible = 0;
    };
    struct MaterialEntry // one per AddItem
    {
        uint64_t material = 0;
        Vec3 sortPosition;
        uint32_t firstRead = 0;
        uint32_t readCount = 0;
        uint32_t item = 0;     // within the renderer
        uint32_t renderer = 0; // index into items
        ShadowCasting casting = ShadowCasting::On;
    };
    struct Read
    {
        uint64_t buffer = 0;
        RHI::ResourceState state = RHI::ResourceState::Undefined;
    };
    struct Step
    {
        uint32_t firstAccess = 0;
        uint32_t accessCount = 0;
        uint32_t step = 0; // within the renderer
        uint8_t writes = 0;
    };
    struct Access
    {
        uint64_t buffer = 0;
        RHI::ResourceState state = RHI::ResourceState::Undefined;
        uint8_t write = 0;
    };
    std::vector<Item> items;
    std::vector<MaterialEntry> materialEntries;
    std::vector<Read> itemReads;
    std::vector<Step> viewSteps;
    std::vector<Access> stepAccesses;
    // The frame's visible procedural index list (into items): each view's procedural and caster ranges
    // point into it, so the ranges of different views never overlap.
    std::vector<uint32_t> visible;
    // One per "Render.View.Procedural" pass: the item, its step (an index into viewSteps) and the view.
    struct StepInstance
    {
        uint32_t item = 0;
        uint32_t step = 0;
        Mat4 view;
        Mat4 projection;
        Vec3 cameraPosition;
        uint32_t viewSize[2] = {0, 0};
    };
    std::vector<StepInstance> stepInstances;

    void Clear();
    // Appends a zeroed entry for the renderer (its material and step ranges start at the lists' ends).
    uint32_t AddRenderer(uint64_t renderer);
};

namespace RenderSystem
{
// What a view's shadow pass leaves for the lighting of that view's scene pass (zeroed once read).
struct ViewShadowState
{
    uint64_t viewKey = 0;
    uint64_t tableAddress = 0; // the ShadowViewData records, shadow views in order
    uint32_t viewCount = 0;
    uint32_t cascadeCount = 0;
    float rangeEnd = 0.0f;  // the far distance of the last split, 0 without cascades
    float fadeStart = 0.0f; // 0.9 x rangeEnd
    uint32_t mainLight = 0; // index of the main light among the view's light records
    float mainStrength = 0.0f;
};

// One light that got shadow views in a view's shadow table: its views, and for the main light its object
// shadows too.
struct ShadowLightGroup
{
    uint64_t lightKey = 0;
    uint32_t firstView = 0;
    uint32_t viewCount = 0;
    uint32_t firstObjectView = 0;
    uint32_t objectViewCount = 0;
    float strength = 1.0f;
};

struct RenderState
{
    RHI::Device* device = nullptr;
    uint8_t available = 0;
    std::unordered_map<uint64_t, WindowTarget> windowTargets;

    uint64_t frameNumber = 0;
    uint8_t windowRenderingEnabled = 1;
    FrameGraph frameGraph;

    std::array<LazyShader, EngineShaderCount> engineShaders{};
    std::array<std::array<RHI::TextureHandle, 5>, 5> fallbackTextures{};
    std::array<std::array<uint8_t, 5>, 5> fallbackFailed{};
    RHI::SamplerHandle defaultRepeatSampler;
    RHI::SamplerHandle presentClampSampler;
    RHI::SamplerHandle shadowGatherSampler;
    RHI::SamplerHandle linearClampSampler;
    RHI::TextureHandle shadowAtlas;
    RHI::TextureHandle punctualShadowAtlas;
    // Moment shadows: the moment atlas the cascades resolve into and the multisampled depth target of one
    // cascade tile (none while the filter is PCF, shadows are off or the device has no 2-sample depth).
    RHI::TextureHandle shadowMomentAtlas;
    RHI::TextureHandle shadowMomentDepth;
    uint32_t momentSampleCount = 1;
    RHI::TextureHandle defaultEnvironment;
    RHI::TextureHandle defaultReflectionProbes;
    RHI::TextureHandle defaultAmbientOcclusion;

    int32_t presentOverride = -1;
    uint8_t physicalLightUnits = 0;
    uint8_t colorSpace = 0; // 1 = Gamma
    GraphicsProfile* activeProfile = nullptr;
    GraphicsProfile* defaultProfile = nullptr;
    GraphicsSettings* graphicsSettings = nullptr;
    uint64_t selectedProfile = 0;
    Guid selectedProfileGuid;
    uint8_t configDirty = 1;
    Guid lastRefusedEntry;

    AppliedProfile profile;
    int32_t shadowAtlasBuiltSize = -1;

    std::vector<uint64_t> cameras;
    std::vector<uint64_t> lights, isolatedLights;
    std::vector<uint64_t> meshRenderers, isolatedMeshRenderers;
    std::vector<uint64_t> decals, isolatedDecals; // sorted ascending
    std::vector<uint64_t> environments, isolatedEnvironments;
    std::vector<uint64_t> environmentPriorityWarned;
    std::vector<std::pair<uint64_t, uint64_t>> environmentNotes; // {environment, asset last warned about}
    std::vector<ProceduralSkyRecord> proceduralSkies;
    std::vector<SkyCaptureRecord> skyCaptures; // order of creation
    uint32_t skyCapturesDue = 0;          // records this frame's graph captures, for checks
    // The view's extracted decals: records in extraction order, keys sorted, spheres in key order.
    std::vector<std::array<float, 36>> decalRecords; // a GpuDecal and its sphere
    std::vector<uint64_t> decalKeys;
    std::vector<std::array<float, 4>> decalSpheres;
    uint64_t proceduralSkyUploads = 0; // generated skies filled, for checks
    std::vector<uint64_t> reflectionProbes, isolatedReflectionProbes;
    std::vector<uint64_t> skinnedMeshRenderers, isolatedSkinnedMeshRenderers;
    // GPU skinning, per list (world, isolated): the buffer the renderers are skinned into, the queued
    // dispatches, and one output per registered renderer, reset every frame.
    SkinnedVertexBuffer skinnedVertices, isolatedSkinnedVertices;
    SkinningBatch skinningBatch, isolatedSkinningBatch;
    std::vector<SkinningOutput> skinningOutputs, isolatedSkinningOutputs;
    // Renderer handle -> its output's index, the isolated list's marked by the top bit; rebuilt every frame.
    std::unordered_map<uint64_t, uint32_t> skinningOutputIndex;
    // This frame's graph resources of the two "SkinnedVertices" buffers (0xFFFF: nothing skinned into it).
    uint16_t skinnedVertexResources[2] = {0xFFFF, 0xFFFF};
    std::vector<Mat4> paletteScratch;
    std::vector<uint64_t> proceduralRenderers, isolatedProceduralRenderers;
    std::vector<ObjectShadowRecord> objectShadows;
    std::vector<LODGroupSlot> lodGroups;
    std::unordered_map<uint64_t, LODMember> lodMembers;
    int32_t lodMemberTotal = 0;
    std::vector<LodGroupState> lodGroupStates;              // per lodGroups slot, refilled each frame
    std::unordered_map<uint64_t, LodFadeEntry> lodFadeStates; // by view and group
    uint64_t lodFadeFrame = 0;
    std::vector<LodChoice> lodChoices; // per slot, for the draw list being built
    IWindowOverlay* overlay = nullptr;
    std::vector<uint64_t> overlayWindows;
    std::vector<CaptureRequest> captures;
    std::vector<WindowRow> windowRows;
    uint32_t windowRowCount = 0;

    std::unordered_map<uint32_t, OffscreenView> views;
    uint32_t nextViewId = 1;
    std::vector<SubmittedView> submittedViews;
    std::vector<uint64_t> viewRows;   // RenderPass handles
    std::vector<RowPlanSlot> rowPlans; // one per viewRows entry
    std::vector<PlanStep> planSteps;
    std::vector<PlanTarget> planTargets;
    std::unordered_map<uint64_t, PassVolumeEntry> ownerTargets; // RenderPass handle -> volume
    uint64_t passVolumeUploads = 0;
    std::vector<CameraDepthRequest> cameraDepthRequests;
    // Textures destroyed once the graph of the frame that replaced them has run (a frame pass may still read one).
    std::vector<RHI::TextureHandle> texturesToDestroy;
    std::vector<DebugLine> viewLines; // lines and overlay lines of the submitted views
    std::array<PickSlot, PickSlotCount> pickSlots{};
    RHI::BufferHandle pickReadback; // "PickRing": one u32 id per slot, read two frames later
    std::unordered_map<uint32_t, uint64_t> pickResults; // view -> object
    std::vector<uint64_t> viewScenes; // scene handles
    std::vector<std::pair<uint64_t, uint32_t>> viewOutlines; // {object, colour index}
    std::vector<CaptureViewRow> captureViewRows;
    std::vector<uint64_t> captureViewCameras;
    std::vector<CameraExposure> cameraExposures; // per frame, written by the frame entry

    std::array<DepthRangeSlot, DepthRangeSlotCount> depthRangeSlots{};
    RHI::BufferHandle depthRangeRing;    // "DepthRangeRing": 32 x {nearest, farthest}, read back
    RHI::BufferHandle depthRangeScratch; // "DepthRangeScratch": where the kernels fold
    RHI::BufferHandle depthRangeSeed;    // "DepthRangeSeed": {largest float, 0}
    std::unordered_map<uint64_t, std::pair<float, uint64_t>> depthRanges; // key -> {farthest, frame}
    // The sample counts (bit s for s samples) a D32Float depth target may have and still be sampled, asked of
    // the device once (0: not asked yet); and the counts already warned about as unsampleable.
    uint32_t sampledDepthSamples = 0;
    uint32_t sampledDepthWarned = 0;

    std::vector<GlobalShaderValue> globalValues;
    std::vector<std::pair<uint64_t, uint64_t>> globalTextures; // {name hash, texture asset handle}

    std::unordered_map<uint64_t, CachedPipeline> pipelineCache;
    uint32_t pipelineCacheSwept = 0;
    std::vector<uint64_t> shadersInUse;
    // Changed source paths queued by QueueShaderReload from any thread; the frame drains them.
    std::mutex hotReloadLock;
    std::vector<std::string> pendingHotReloads;

    PresentStats presentStats;
    std::vector<RHI::SwapChain> presentedSwapChains;
    uint64_t frameDrawCounts = 0;
    std::array<uint32_t, 3> shadowCounters{};     // this frame: shadow views drawn, shadow maps, requests without a tile
    std::array<uint32_t, 3> lastShadowCounters{}; // the last frame's, as the statistics report them
    std::array<uint32_t, 2> proceduralCounters{};     // this frame: procedural items found visible, culled
    std::array<uint32_t, 2> lastProceduralCounters{};
    std::vector<uint64_t> viewExtras; // the submitted views' left-out procedural types (type hashes)
    std::vector<SceneInputConsumer> sceneInputConsumers; // this frame's, rebuilt by the graph build

    std::vector<LightRecord> viewLightRecords;
    std::vector<DrawRecord> viewDrawRecords;
    std::vector<DrawChunk> drawChunks;
    uint32_t drawListBuilds = 0; // tells a chunk's memo from last build's
    ProceduralLists procedural; // this frame's declarations
    std::vector<uint64_t> acceptedProbes; // the probes whose cubes fill the probe array this frame, by layer
    // "ReflectionProbes": six layers per accepted probe; what it holds, to rebuild it only on a change.
    RHI::TextureHandle probeArray;
    uint32_t probeArrayCount = 0;
    uint32_t probeArrayResolution = 0;
    std::vector<ProbeArrayContent> probeArrayContents;
    std::vector<ProbeWarning> probeWarnings; // complaints already made, one per probe and state
    ViewShadowState viewShadow;
    // The scene inputs a scene pass hands the procedural items reading them (colour, depth, normals; 0:
    // black), published by its callback while it records. With sceneColorPending the colour is the copy of
    // the opaque scene the pass makes before its first transparent reader, not readable before it.
    RHI::TextureHandle sceneInputTextures[3];
    uint8_t sceneColorPending = 0;
    // Where the scene pass recording a submitted view keeps its view constants (null for other scene passes).
    RHI::UploadAllocation* sceneConstantsOut = nullptr;
    // The shadow pass's per-view lists (kept for their capacity) and the request history, which outlives
    // frames: one entry per view key until the frame entry drops it.
    std::vector<ShadowLightGroup> shadowLightGroups;
    std::vector<ShadowRequest> shadowRequests;
    std::vector<ShadowRequestHistory> shadowRequestHistory;
    std::vector<DrawCullView> shadowCullViews;
    std::vector<ShadowView> punctualShadowViews;
    std::vector<ObjectShadowCandidate> objectShadowCandidates;
    std::vector<uint64_t> objectShadowCasters;                        // per accepted candidate, in order
    std::vector<std::pair<uint64_t, uint32_t>> objectShadowCasterMap; // renderer -> object shadow, sorted
    std::vector<ProceduralDrawRecord> shadowProceduralCasters; // the view's procedural casters
    uint64_t currentViewKey = 0;   // the view being recorded (its id with the top bit set), 0 for none
    uint8_t viewTimeOverride = 0; // the current view runs on its own clock (viewTime)
    uint64_t viewExposureAddress = 0; // the current view's exposure constant, set while its passes record
    double viewTime = 0.0;
    std::vector<std::pair<uint64_t, uint32_t>> reportedMeshRefusals; // {shader, version}
    std::vector<std::pair<uint64_t, uint32_t>> reportedProceduralRefusals;     // scene-pass items, {shader, version}
    std::vector<std::pair<uint64_t, uint32_t>> reportedProceduralCallRefusals; // wrong draw call, {shader, version}
    std::vector<std::pair<uint64_t, uint32_t>> reportedProceduralCasterRefusals; // casters without a depth program, {shader, version}
    MaterialAsset* errorMaterial = nullptr;
    std::vector<uint64_t> dimensionWarnings; // (light or material key) x texture, warned once
    std::vector<std::pair<uint32_t, RHI::SamplerHandle>> samplerCache; // {key, sampler}; 0 for a failed one
};

} // namespace RenderSystem

namespace LightList
{
// Orders the records (directional first, then nearest the camera), keeps at most lightsPerView and
// reports the directional lights at the front and the count dropped.
uint32_t SortAndSelect(std::vector<RenderSystem::LightRecord>& records, const Vec3& camera, int32_t lightsPerView,
                       uint32_t& directional, uint32_t& dropped);
}
// Physical units: a spot light's intensity / pi, a point light's / (4 pi); else unchanged.
float ConvertLightIntensity(LightType type, float intensity, bool physicalUnits);
// scale = 1 / max(cos(inner / 2) - cos(outer / 2), 1e-4), offset = -cos(outer / 2) x scale.
void ComputeSpotAngleScaleOffset(float outerDeg, float innerDeg, float& scale, float& offset);

namespace ScreenCapture::Detail
{
// A capture callback that writes the image as PNG on a job worker and hands the result to the callback in
// the EndFrame stage.
RenderSystem::CaptureCallback CaptureToFile(std::string path, ScreenCaptureCallback callback);
} // namespace ScreenCapture::Detail

namespace RenderSystem
{
// The live state; null before Initialize and after Terminate.
RenderState* GetState();

void MarkLODMemberDirty(uint64_t renderer);
// A free depth-range slot (0..31) claimed for the key, making the three buffers on first use; 32 when
// none is free or the buffers (or the seed's mapping) are missing.
uint32_t ClaimDepthRangeSlot(RHI::Device& device, uint64_t key);
// Writes the seed through its mapping: true when it could (after creation and after a device rebuild).
bool WriteDepthRangeSeed(RenderState& state);
// Reads the results of slots claimed two or more frames ago and frees them.
void CompleteDepthRanges(RenderState& state);
// Takes the queued changed paths and reloads every shader in use whose source or includes changed (the
// Library's artifacts never count); a failed import keeps the last good programs.
void DrainHotReloads(RenderState& state);
// Whether the path, lower-cased with forward slashes, equals one of the (already so written) entries.
bool PathInList(std::span<const std::string> list, std::string_view path);
// Fills acceptedProbes with the world probes whose baked cubes fit the profile's resolution and the first
// one's format (warning once about each one left out) and rebuilds "ReflectionProbes" when they changed.
void ReconcileReflectionProbeArray(RenderState& state);
void ReleaseReflectionProbeArray(RenderState& state);
// True when both depth-range kernels (single- and multisampled) are available; loads them on first ask.
bool HasDepthRangeShaders();
// Whether this frame's views and cameras measure their depth range: the kernels are available and the
// device samples depth targets of the frame's sample count. A count it can't sample is warned about once;
// the multisampled views then measure nothing and their cascades keep the shadow distance.
bool DepthRangeUsable(RenderState& state);
// A depth-range pass named `name` over the depth (graph index) of a view drawn with the projection: claims
// a slot for the key (a view id with the top bit set, or a camera handle) and reduces into it. False, and
// no pass, without the kernels or a free slot.
bool AddDepthRangePass(RenderState& state, const char* name, uint16_t depth, uint64_t key, const Mat4& projection, uint32_t width,
                       uint32_t height, uint32_t samples);
// The frame's MSAA sample count: the applied profile's, at least 1.
uint32_t FrameSampleCount(const RenderState& state);
// The colour and depth a view or window camera draws into at the frame's sample count: the resolved
// colour (`name`, single-sampled, sampled and render target, plus copy destination when multisampled), the
// multisampled colour (`msName`, render target and copy source; the resolved colour itself with one sample)
// and the depth (`depthName`, sampled when `sampledDepth`). All graph transients of width x height.
struct ViewTargets
{
    uint16_t resolved = 0xFFFF, color = 0xFFFF, depth = 0xFFFF;
    RHI::TextureDesc colorDesc;
};
RHI::TextureDesc ViewTargetDesc(uint32_t width, uint32_t height, uint32_t samples, const char* name);
// `resolvedTarget`, when not 0xFFFF, is the graph index of a texture of the same size that stands for the
// resolved colour instead of a transient.
ViewTargets CreateViewTargets(RenderState& state, uint32_t width, uint32_t height, bool sampledDepth, const char* name,
                              const char* msName, const char* depthName, uint16_t resolvedTarget = 0xFFFF);
// The size a view's scene is drawn at: the view's size times the profile's render scale (each side rounded,
// at least 1), or the view's own size for a native-resolution view. Packed, width in the low half.
uint64_t ViewDrawSize(const RenderState& state, const OffscreenView& view, bool nativeResolution);
// A resolve pass of a multisampled colour into its single-sampled twin; none with one sample.
// Begins a render pass on a colour target and a depth target, either of which may be empty, both taken by
// `load` (an RHI::AttachmentLoad): the colour cleared to `clear` (RGBA, or black when null), the depth to 0,
// the far plane of reversed depth. The viewport and scissor cover width x height.
void BeginTargetPass(RHI::CommandList& list, RHI::TextureHandle color, RHI::TextureHandle depth, uint8_t load, const float* clear,
                     uint32_t width, uint32_t height);
void AddResolvePass(FrameGraph& graph, const char* name, uint16_t multisampled, uint16_t resolved, std::span<const uint8_t> userData);
// The offscreen views' passes of the frame (cold-view clears, submitted views, capture views).
void AddViewPasses(RenderState& state, RHI::Device& device, ShaderAsset* presentShader);
void EmptyViewSubmissions(RenderState& state);

// Pass rows. A row cursor walks a view's insertion slots (point x 3 + position) and adds each row's passes
// at its slot, with a scene-colour copy in front of rows that sample the scene colour.
struct RowCursor
{
    RenderState* state = nullptr;
    uint32_t firstRow = 0, endRow = 0;
    uint32_t cursor = 0;
    uint8_t suppressed = 0;
    uint16_t color = 0xFFFF, depth = 0xFFFF;
    RHI::TextureDesc colorDesc; // the view's HDR colour, for the copy
    uint8_t window = 0;         // 1: a window camera (viewOrWindowRow is the window row)
    uint32_t viewOrWindowRow = 0;
    uint32_t camera = 0;        // the layout index of a window camera, or the capture row of a view (0xFFFFFFFF none)
    const char* rowName = "Render.View.Row";
    const char* copyName = "Render.View.ColorCopy";
    // The depth prepass: its slot (RowSlotCount: none), the depth it writes and the normals (0xFFFF: none).
    uint32_t prepassSlot = 63;
    uint16_t prepassDepth = 0xFFFF, prepassNormals = 0xFFFF;
    const char* prepassName = "Render.View.Prepass";
    // A camera's kept depth when it must hold meshes only while the view's procedural items write depth:
    // the prepass draws the meshes into it and "Render.View.PrepassItems" copies it into prepassDepth and
    // adds the items there (0xFFFF: the prepass writes prepassDepth itself).
    uint16_t prepassCameraDepth = 0xFFFF;
    // The shadow atlas as imported into the graph (0xFFFF: none). Prepass and row draws bind it in their view
    // set, so they read it after the shadow pass wrote it.
    uint16_t shadowAtlas = 0xFFFF;
    uint16_t punctualShadowAtlas = 0xFFFF; // likewise for the local lights' atlas
};
// What a row or prepass draws: a submitted view, a window camera or a capture row's first camera.
struct RowViewInfo
{
    Mat4 view;
    Mat4 projection;
    Vec3 position;
    uint32_t layerMask = 0xFFFFFFFFu;
    bool isolated = false;
    std::span<const uint64_t> scenes;
    uint64_t viewKey = 0; // published as currentViewKey while it records
    uint64_t exposureAddress = 0;
    bool procedural = true; // false: a wireframe view, drawn without procedural items
    uint8_t timeOverride = 0; // the view runs on its own clock (time); cameras never do
    double time = 0.0;
    ViewProceduralRange procedurals; // the view's visible procedural items this frame
    ViewProceduralRange casters;     // its procedural shadow casters
};
// The current-view fields while a pass of the view records: its key, clock and exposure constant.
inline void PublishCurrentView(RenderState& state, const RowViewInfo& view)
{
    state.currentViewKey = view.viewKey;
    state.viewTimeOverride = view.timeOverride;
    state.viewTime = view.time;
    state.viewExposureAddress = view.exposureAddress;
}
// Clears them on every way out of the pass.
inline void ClearCurrentView(RenderState& state)
{
    state.currentViewKey = 0;
    state.viewTimeOverride = 0;
    state.viewTime = 0.0;
    state.viewExposureAddress = 0;
}
// The view of a cursor's rows (window: viewOrWindowRow is the window row and camera its layout index;
// otherwise camera is the capture row or 0xFFFFFFFF for the submitted view viewOrWindowRow).
bool ResolveRowView(const RenderState& state, uint8_t window, uint32_t viewOrWindowRow, uint32_t camera, float aspect, RowViewInfo& out);
// Decides whether the cursor's view needs a depth prepass (a row reads scene depth or normals, or a
// frame pass asked for the camera's depth this frame) and creates its targets; the camera's requested
// depth becomes the written depth. cameraHandle 0: a submitted view. extraInputs: scene inputs the view
// itself reads (outlines and debug views: depth 2, normals 4), which need the prepass as well.
void PrepareViewPrepass(RowCursor& cursor, uint64_t cameraHandle, uint32_t width, uint32_t height, uint32_t extraInputs = 0);
// "Render.View.OutlineMask" and "Render.View.Outline" of a submitted view with outlined objects, over its
// colour and prepass depth; nothing without the Outline shader.
void AddViewOutlinePasses(RenderState& state, uint32_t viewId, uint16_t color, uint16_t prepassDepth, uint32_t width, uint32_t height);
// "Render.View.DebugView" of a submitted view in a debug view mode: the inspected prepass target drawn
// over the colour.
void AddViewDebugViewPass(RenderState& state, uint32_t viewId, uint16_t color, uint16_t inspected);
// "Render.View.DebugOverlay": a shadow atlas in a square at the view's top-left corner.
void AddViewDebugOverlayPass(RenderState& state, uint32_t viewId, uint16_t color);
// The overlay square in clip space {x0, y0, x1, y1} for a view size: side 0.3 of the shorter side, inset
// 0.02 of it from the top-left corner.
std::array<float, 4> DebugOverlayRect(uint32_t width, uint32_t height);
// Viewport and scissor over the whole of a target.
void SetTargetViewport(RHI::CommandList& list, RHI::Device& device, RHI::TextureHandle target);
// The submitted view of an id this frame; null when none.
const SubmittedView* FindSubmittedView(const RenderState& state, uint32_t viewId);
// Whether a submitted view draws outlines (it has outlined objects and the Outline shader loads).
bool ViewWantsOutlines(RenderState& state, uint32_t viewId);
// The prepass of the cursor's view: writes the normals (when any) and the depth.
void AddPrepassPasses(RowCursor& cursor);
// The scene inputs the procedural items of the cursor's view read (SceneInputColor, Depth, Normals).
uint32_t ProceduralSceneInputs(const RowCursor& cursor, uint32_t width, uint32_t height);
// The reads of the cursor's scene pass: the product, and what the view's procedural items read of the
// scene (itemInputs; the prepass must already be prepared for depth and normals).
SceneReads PlanSceneReads(RowCursor& cursor, uint16_t ambientOcclusion, uint32_t itemInputs);
// Declares them on the scene pass added last: the opaque colour copy as written, the rest as read.
void DeclareSceneReads(FrameGraph& graph, const SceneReads& reads);
// While a scene pass records: the product into its targets and the item inputs into the render state
// (sceneInputTextures, the colour as a copy still to make); EndSceneReads clears them.
void BeginSceneReads(RenderState& state, const FrameGraphPass& pass, const SceneReads& reads, ScenePassTargets& targets);
void EndSceneReads(RenderState& state);
constexpr uint32_t RowSlotCount = 63;
constexpr uint32_t RowSceneSlot = 28; // Opaque/Normal: the scene pass runs before it
uint32_t RowSlot(const RenderPass& pass);
// The views this frame draws, numbered in this order: the submitted views, every window camera of
// every window row, the capture rows. A PassContext's viewIndex is below this count.
uint32_t FrameViewCount(const RenderState& state);
// The reflected name of the point ("BeforeFrame", "Opaque", ...).
const char* PassPointName(PassPoint point);
// The camera's passes at per-view points appended to viewRows (and their plan slots); {first, count}; one
// WARN per row at a point that isn't per-view.
std::pair<uint32_t, uint32_t> AppendCameraRows(RenderState& state, uint64_t camera);
// Plans the rows [first, end) for a view of the packed size; the graph index of the target producing
// ambient occlusion for the view, or 0xFFFF.
uint16_t BuildRowPlans(RenderState& state, FrameGraph& graph, uint32_t first, uint32_t end, uint64_t viewSize,
                       const Vec3& cameraPosition);
// Adds everything of the slots cursor .. bound - 1.
void AdvanceRows(RowCursor& cursor, uint32_t bound);
void ReleasePassVolumes(RenderState& state);
// "Render.View.Lines" and "Render.View.OverlayLines" of a submitted view over its colour and depth.
void AddViewLinePasses(RenderState& state, uint32_t viewId, uint16_t color, uint16_t depth);
// "Render.View.Pick" and "Render.View.PickCopy" of a submitted view that asked for a pick.
void AddViewPickPasses(RenderState& state, uint32_t viewId);
// Delivers the picks recorded two or more frames ago.
void CompletePicks(RenderState& state);
void ReleasePicks(RenderState& state);
void ReleaseViews();
// Every pending capture of the target (a window, or a view when viewId is not 0) gets a copy pass.
void AddCapturePasses(RenderState& state, uint64_t window, uint32_t viewId, uint16_t target, uint32_t row);
void ClearLODGroupSlot(uint32_t slot);
void ClearLODGroupSlot(RenderState& state, uint32_t slot);

// A view's shadow textures in its frame graph: the cascade target (the moment atlas while moment shadows
// are on, else the shadow atlas), the punctual atlas and, with moments, the moment depth target (0xFFFF:
// not imported). The scene samples them whether or not shadows were drawn.
struct ShadowGraphTextures
{
    uint16_t cascade = 0xFFFF;
    uint16_t punctual = 0xFFFF;
    uint16_t momentDepth = 0xFFFF;
};
ShadowGraphTextures ImportShadowTextures(RenderState& state, FrameGraph& graph);
// The shadow pass's writes (first the cascade target, then the punctual atlas): a render target for the
// moment atlas, else depth.
void WriteShadowTextures(FrameGraph& graph, const ShadowGraphTextures& textures);

// An engine shader by guid: null (warned) when missing, null (released, silent) when of another type.
Asset* LoadEngineShader(const char* guidText, const char* name);
// The engine shader of the index, loaded on first use and tried once.
Asset* GetEngineShader(uint32_t index);
// Skinning (RenderSkinning.cpp): skins every registered skinned renderer of both lists into their
// "SkinnedVertices" and adds "Render.Skinning" and "Render.Skinning.Isolated"; releases the buffers.
void AddSkinningPasses(RenderState& state, RHI::Device& device);
void RecordSkinning(RenderState& state, RHI::Device& device, SkinningBatch& batch, std::span<const uint64_t> renderers,
                    std::span<SkinningOutput> outputs);
void ReleaseSkinning(RenderState& state, RHI::Device& device);
// Material skies (RenderSkyCapture.cpp), in the graph build after skinning and before the views: the
// records created and erased, the records this frame's views and window cameras see marked, and the due
// ones sized and captured.
void TrackSkyCaptures(RenderState& state, RHI::Device& device);
void MarkSkyDemand(RenderState& state, uint32_t windowCount);
void AddSkyPasses(RenderState& state, RHI::Device& device, FrameGraph& graph);
void ReleaseSkyCaptures(RenderState& state, RHI::Device& device);
// The frame entry's part: each irradiance half read back (two frames after its copy) turned into the
// record's sky SH.
void CompleteSkyReadbacks(RenderState& state);
// The environment's record once a prefilter made it usable; null before.
const SkyCaptureRecord* FindValidSkyCapture(const RenderState& state, uint64_t environment);
// The renderer's skinning output of this frame (world list, then isolated), null when it has none.
const SkinningOutput* FindSkinningOutput(const RenderState& state, uint64_t renderer);
// The reads of this frame's skinned vertices, declared on the pass being added (one that draws renderers).
void DeclareSkinningReads(const RenderState& state, FrameGraph& graph);
RHI::PipelineHandle GetPipeline(const ShaderAsset& shader, uint8_t colorFormat, uint8_t depthFormat,
                                const PipelineState* stateOverride, uint32_t samples, int32_t variantIndex,
                                PipelineKind kind, bool* readsInstanceIndex, bool crossFade);
// Keeps a pipeline just made for a key the cache did not hold (sweeping first when it has grown); a zero
// pipeline is not kept.
RHI::PipelineHandle CachePipeline(uint64_t key, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                                  bool readsInstanceIndex);
void ReleasePipelines();
// Where a frame of (frameWidth, frameHeight) lands, aspect kept and centred, in an extent; the whole
// extent when either size is empty.
RHI::Rect LetterboxViewport(uint32_t frameWidth, uint32_t frameHeight, uint32_t extentWidth, uint32_t extentHeight);
// The clear colour of the highest-priority camera that resolves (opaque black without one).
Color CamerasClearColor(std::span<const uint64_t> cameras);
// Begins a render pass on one colour target, cleared to the colour (or loaded, or left undefined).
void BeginColorPass(RHI::CommandList& list, RHI::TextureHandle texture, RHI::AttachmentLoad load, const float (&clear)[4]);
// The present draw: a full-screen triangle sampling source (set 1) into target, tonemapped with the
// operator (the profile's when negative, 0 none); without a pipeline the target is only cleared.
void RecordPresentDraw(PassCounters& context, RHI::TextureHandle source, RHI::TextureHandle target,
                       RHI::PipelineHandle pipeline, RHI::PixelFormat targetFormat, int32_t tonemap = -1);
void ApplyProfile(const GraphicsProfile& profile);
void RebuildShadowAtlases();
// Keeps "ShadowMomentAtlas" (atlas size, RGBA32Float) and "ShadowMomentDepth" (one cascade tile, 4 or 2
// samples) in line with the profile: both exist only with the Moments filter and shadows on; with no
// 2-sample depth target the depth target isn't made and the cascades stay plain depth.
void UpdateMomentShadowTargets();
// Moment shadows are on with the Moments filter while both moment targets exist and the MomentResolve
// shader is loaded; the cascades then resolve into the moment atlas, which the scene pass binds in place of
// the shadow atlas (SceneShadowTexture).
bool MomentShadowsOn(const RenderState& state);
RHI::TextureHandle SceneShadowTexture(const RenderState& state);
void FillDefaultTextures();
void ReleaseWindowTarget(uint64_t window);
RHI::TextureHandle CreateFallbackTexture(uint8_t shape, uint8_t color, const char* name);
// Window captures: the final image of a window, delivered two frames after its copy; a failed result at
// once when there is no available state or the window does not resolve.
void CaptureWindowImage(uint64_t window, CaptureCallback callback);
// A temporary view of the cameras at the size, captured and destroyed with its capture; a failed result at
// once without a camera or when the view cannot be made.
void CaptureOffscreen(std::span<const uint64_t> cameras, uint64_t size, CaptureCallback callback);
void CaptureAllCameras(uint64_t size, CaptureCallback callback);
// Delivers finished captures (after the device frame began) and fails the ones never served.
void DeliverCaptures(RenderState& state);
// Fails every pending capture and drops the records (teardown).
void FailAllCaptures();
// The scene pass: the view's lights and environment, its SceneConstants and its mesh draws, recorded into
// the targets (the pass begins and ends here). Returns the draw calls recorded.
// The shadow pass of a view: fits the main light's cascades, draws their casters into the cascade tiles of
// cascadeTarget, the shadow-casting local lights' tiles into punctualTarget, and publishes the view's
// shadow table in viewShadow and its light groups in shadowLightGroups. A shadow-fit pair (both or neither)
// replaces the camera's view and projection for fitting the cascades. The view's procedural casters (of
// its culling mask and isolation) draw into the cascades and local light views. cascadeOut, when given,
// is emptied and receives the fitted cascades. A non-empty scene list keeps the casters and object shadows
// to those scenes. Returns the draw calls recorded.
uint32_t RecordViewShadows(RHI::CommandList& list, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition,
                           RHI::TextureHandle cascadeTarget, RHI::TextureHandle punctualTarget, uint64_t viewKey, uint32_t* triangles, bool isolated,
                           uint32_t cullingMask, const Mat4* shadowFitView = nullptr, const Mat4* shadowFitProjection = nullptr,
                           std::vector<ViewCascadeRecord>* cascadeOut = nullptr, std::span<const uint64_t> scenes = {},
                           std::span<const uint32_t> proceduralCasters = {});
// `procedurals`: the view's visible procedural items (indices into the frame's items), drawn when their
// layers meet layerMask.
uint32_t RecordScenePass(RHI::CommandList& list, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition,
                         const Color& clear, const ScenePassTargets& targets, uint32_t* triangles, uint32_t layerMask, bool isolated,
                         MaterialAsset* overrideMaterial = nullptr, uint8_t wireframe = 0, uint32_t wireframeColor = 0xFFFFFFFFu,
                         uint8_t probesEnabled = 1, std::span<const uint64_t> scenes = {},
                         std::span<const uint32_t> procedurals = {});
// The view's lights in viewLightRecords, directional first; returns the count kept. An isolated view with
// scenes takes only the isolated lights of those scenes.
uint32_t GatherViewLights(RenderState& state, const Mat4& view, const Mat4& projection, const Vec3& cameraPosition, bool isolated,
                          uint32_t& directional, uint32_t& dropped, std::span<const uint64_t> scenes = {});
// The 64-byte GpuLight records of the lights (one zeroed record for none); the device address, 0 when the
// upload ring had no room.
uint64_t WriteLightArray(RenderState& state, std::span<const LightRecord> lights, GpuLight** mappedOut = nullptr);
void FillDefaultEnvironment(EnvironmentConstants& out);
// The light's cookie record (rows by light type, texture | sampler << 20) and its flag and index in the
// light's record; false (no cookie) for a texture of the wrong dimension (warned once per light and
// texture) or without table slots.
bool PackLightCookie(RenderState& state, const LightRecord& light, GpuLight& record, GpuLightCookie& out, uint32_t recordIndex);
// The targets of a scene pass whose first two accesses are its HDR colour and its depth (no occlusion
// product: BeginSceneReads finds it).
ScenePassTargets HdrSceneTargets(RHI::Device& device, const FrameGraphPass& pass);
// A camera's view (its object's inverse world matrix), projection at the aspect and position; false
// without its object.
bool CameraView(const Camera& camera, float aspect, Mat4& view, Mat4& projection, Vec3& position);
MeshDrawRefusal ClassifyMeshShader(const ShaderAsset& shader, const PipelineState& resolvedState);
// A mesh surface: no kernel and none of the mesh-draw refusals for the material's resolved state.
bool IsMeshSurfaceFor(const ShaderAsset& shader, const MaterialAsset& material);
// Logs the refusal once per shader and version (WARN "Graphics").
void NameMeshDrawRefusal(RenderState& state, const ShaderAsset& shader, const MaterialAsset& material, MeshDrawRefusal kind);
// The material's binding, or the error material's (magenta Lit) for a missing or refused one; false only
// when the error material can't draw either.
// With a deferred list (a gathering job) a refusal is appended there for the main thread instead of
// reported, and the error material must already exist.
bool ResolveMaterial(RenderState& state, MaterialAsset* material, MaterialBinding& out,
                     std::vector<MeshRefusalWork>* deferred = nullptr);
// Set 1 of the draw: the packed block, textures (fallbacks for missing or mismatched ones) and samplers;
// false when any of it can't be bound (the draw is then skipped).
// A texture's sampler from its import settings and the profile's anisotropy, made once per key.
RHI::SamplerHandle GetTextureSampler(RenderState& state, const TextureAsset& texture);
// The cache key of that sampler: 1 linear, +2 trilinear, +4 x address mode, anisotropy << 4.
uint32_t TextureSamplerKey(const RenderState& state, const TextureAsset& texture, uint8_t& anisotropy);
uint64_t DimensionWarningKey(const Guid& material, std::string_view slot, const Guid& texture);
// WARN once per key: the material's slot samples another dimension than the texture has.
void WarnDimensionMismatch(RenderState& state, uint64_t key, const MaterialAsset& material, std::string_view slot,
                           uint8_t slotDimension, const TextureAsset& texture);
bool BindMaterialSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const MaterialBinding& binding);
// The view's mesh draws, culled and in draw order (opaque grouped, then transparent back to front):
// gathered in chunks on the job workers, each chunk sorted, then merged by a sample sort; the instance
// records are written in draw order when the input has an allocator. Main thread; blocks on its jobs.
void BuildDrawList(RenderState& state, const DrawListInput& input, std::vector<DrawRecord>& out);
// BuildDrawList with the instance records written straight into the upload ring, in draw order. Returns
// the records' device address, 0 when the ring had no room (the draws can't be recorded then).
uint64_t BuildDrawListIntoUploads(RenderState& state, DrawListInput& input, std::vector<DrawRecord>& out);
// Item order: the three keys, then distance, then record. A NaN distance goes after every number (two
// NaNs tie), so the order stays strict and weak for the sorts and the sample sort's bucket bounds.
inline bool DrawItemLess(const DrawItem& a, const DrawItem& b)
{
    if (a.key0 != b.key0)
        return a.key0 < b.key0;
    if (a.key1 != b.key1)
        return a.key1 < b.key1;
    if (a.key2 != b.key2)
        return a.key2 < b.key2;
    const bool aNaN = a.distance != a.distance, bNaN = b.distance != b.distance;
    if (aNaN != bNaN)
        return bNaN;
    if (!aNaN && a.distance != b.distance)
        return a.distance < b.distance;
    return a.record < b.record;
}
// One record per probe, in order; a probe whose component or object no longer resolves gets a zeroed
// record (the memory may hold an earlier frame's bytes).
void WriteProbeRecords(std::span<const uint64_t> probes, GpuReflectionProbe* out);
// An asset's file name without folder and extension, as messages name it ("(unnamed)" without a path).
std::string AssetDisplayName(const Asset* asset);
// Commits the writer's set and binds it at the index; false when it could not be made.
bool CommitAndBindSet(RHI::CommandList& list, RHI::TransientSetWriter& writer, uint32_t index);
// A material's binding as main-thread draws use it: shader, variant, resolved state, sort values.
MaterialBinding MainThreadMaterialBinding(MaterialAsset& material, ShaderAsset& shader);
// The textures of a view set (0: a shadow binding stays unwritten, the others take their defaults).
struct ViewSetTextures
{
    RHI::TextureHandle shadow;         // binding 1
    RHI::TextureHandle punctualShadow; // binding 3
    RHI::TextureHandle environment;    // binding 4
    RHI::TextureHandle environment2;   // binding 9
    RHI::TextureHandle ambientOcclusion; // binding 6
};
// Writes and binds set 0 of a draw: the view constants (256 bytes) at binding 0, the view textures and
// their samplers at the bindings the shader declares, then the globals. False when the set can't be made.
bool CommitViewSet(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                   const RHI::UploadAllocation& constants, const ViewSetTextures& textures);
// The fallback texture of a shape (SampleDimension) and texel, made on first use ("MaterialFallback");
// a failed creation is not tried again and gives 0.
RHI::TextureHandle GetFallbackTexture(RenderState& state, uint8_t dimension, FallbackTexel texel);
// A global constant block's bytes from the global shader values (zero where none fits).
void FillGlobalBlock(const RenderState& state, const ShaderConstantBlock& block, uint8_t* bytes);
// Adds the global bindings of set 0 (binding 10's block, global textures and samplers from 11) to a writer
// the caller made for set 0.
void BindGlobalSet(RenderState& state, RHI::Device& device, RHI::TransientSetWriter& writer, const ShaderAsset& shader);
// The pipeline kind a graphics draw of the shader builds: a template's surface programs, else the
// shader's own (procedural) vertex program.
PipelineKind GraphicsKindOf(const ShaderAsset& shader);
// The view inputs of a pass's set 2: matrices and target size for its view record.
struct PassViewInputs
{
    Mat4 view;
    Mat4 projection;
    uint32_t width = 0;
    uint32_t height = 0;
};
// Writes and binds set 2 of a pass draw: the view record block, the six inputs by name (a missing one, or
// any other texture, samples opaque black) and clamped samplers. True with nothing to bind; false (bind
// nothing) when a declared set can't be made.
bool BindPassInputs(RenderState& state, RHI::CommandList& list, RHI::PipelineHandle pipeline, const ShaderAsset& shader,
                    const RHI::TextureHandle (&inputs)[6], const PassViewInputs& view);
// Draws kept across the items of one depth-only or id render pass.
struct DrawStateTracker
{
    uint64_t pipeline = 0;
    const MaterialAsset* material = nullptr;
    uint8_t materialBound = 0;
    uint8_t biasSet = 0;
    float biasConstant = 0.0f, biasSlope = 0.0f;
};
// Binds what one mesh draw of a depth-only or id pass needs (pipeline with the view set and empty pass
// inputs, the material set, a dynamic depth bias) and pushes its draw header; false when it can't draw.
bool BindDrawState(RenderState& state, RHI::CommandList& list, DrawStateTracker& tracker, const DrawRecord& record,
                   const PipelineState& passState, uint8_t colorFormat, const RHI::UploadAllocation& constants, uint64_t instanceAddress,
                   uint32_t id, bool& readsInstanceIndex, uint32_t samples, const PassViewInputs& passView);
// The view constants (a SceneConstants block with the view-projection and a view record) and the draw
// list of a view's depth-only or id pass; false (nothing drawn) without upload space.
struct ViewDrawSetup
{
    RHI::UploadAllocation constants;
    std::vector<DrawRecord> draws;
    uint64_t instanceBase = 0; // 0: no instance records, draw nothing
};
bool PrepareViewDraws(RenderState& state, const RowViewInfo& view, uint32_t width, uint32_t height, ViewDrawSetup& out);
// Records a view's depth prepass: meshes into the depth (cleared to 0) and, with a normals target, their
// encoded normals (cleared to the flat (0.5, 0.5, 1, 1)); the draw calls.
uint32_t RecordViewPrepass(RHI::CommandList& list, const RowViewInfo& view, RHI::TextureHandle normals, RHI::TextureHandle depth,
                           uint32_t width, uint32_t height, uint32_t* triangles);
// Copies a mesh-only depth into the target depth (DepthCopy) and draws the view's procedural depth writers
// over it (and their normals, with a normals target): the draw calls + 1, or 0 without the DepthCopy shader.
uint32_t RecordPrepassItems(RHI::CommandList& list, const RowViewInfo& view, RHI::TextureHandle source, RHI::TextureHandle depth,
                            RHI::TextureHandle normals, uint32_t width, uint32_t height);
// Textures queued to be destroyed are, and camera depths no frame pass asked for lately or whose camera
// is gone (or all of them) are released.
void ReleaseCameraDepths(RenderState& state, bool all);
// Copies a colour target into an HDR target with the Blit shader (when it has been loaded), or resolves a
// multisampled one; the draws recorded (a resolve is none).
uint32_t CopyToHdrTarget(RHI::CommandList& list, RHI::TextureHandle source, RHI::TextureHandle target, bool resolve);
// Once per frame before the views: empties the procedural lists and lets every registered procedural
// renderer declare its bounds, items and steps.
void DeclareProceduralRenderers(RenderState& state);
// A "Render.View.Procedural" pass for every writing view step of the view's visible procedural
// renderers (its procedural range), with the step's buffers declared; its callback runs the renderer's
// ExecuteStep for that view.
void AddProceduralViewSteps(RenderState& state, FrameGraph& graph, const ViewProceduralRange& range, const Mat4& view,
                            const Mat4& projection, const Vec3& cameraPosition, uint32_t width, uint32_t height);
// The item indices of a range of the frame's visible procedural index list (empty when out of it).
std::span<const uint32_t> ProceduralRangeItems(const RenderState& state, const ViewProceduralRange& range);
// The buffer reads of the items of a range, declared on the pass being added (the one drawing them), so
// the graph orders and keeps the view steps and frame passes that write them.
void DeclareProceduralReads(RenderState& state, FrameGraph& graph, const ViewProceduralRange& range);
// The drawable items of a view's range whose layers meet the mask, one record per material entry, sorted
// (opaque first; transparent farthest first); refused shaders are reported once per version and left out.
void GatherProceduralDraws(RenderState& state, std::span<const uint32_t> items, const Vec3& cameraPosition, uint32_t layerMask,
                           std::vector<ProceduralDrawRecord>& out);
// The procedural items of the frame's n-th view (FrameViewCount numbering); empty when there is none.
std::span<const uint32_t> FrameViewProceduralItems(const RenderState& state, uint32_t viewIndex);
// The scenes the frame's n-th view draws (empty: every world scene) and whether they are isolated ones; a
// submitted view's own list, none for window cameras and capture rows.
std::span<const uint64_t> FrameViewScenes(const RenderState& state, uint32_t viewIndex, bool& isolated);
// Whether a transparent procedural item goes before a transparent mesh draw: a lower priority, or the
// same priority and farther.
bool ProceduralDrawsBefore(const ProceduralDrawRecord& item, const DrawRecord& mesh);
// What the scene pass hands each procedural item it records.
struct ProceduralRecordInput
{
    RHI::CommandList* list = nullptr;
    uint8_t colorFormat = 0;
    uint8_t depthFormat = 0;
    uint32_t samples = 1;
    RHI::UploadAllocation constants;
    ViewSetTextures textures;
    uint32_t* draws = nullptr;
    Mat4 view;
    Mat4 projection;
    Vec3 cameraPosition;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t mode = 0; // 0 scene colour, 1 depth prepass, 2 shadow casters, 3 id pass
    uint32_t id = 0;  // what the id pass writes
    const DrawCullView* shadowCull = nullptr; // shadow casters: the shadow view's culling record
    float depthBias[2] = {0.0f, 0.0f};        // shadow casters: the light's (constant, slope) caster bias
    RHI::TextureHandle sceneInputs[3]; // colour, depth, normals for items reading them
};
// Draws procedural items into an id pass (R32Uint colour, D32Float depth), the i-th taking the i-th id
// (0: not drawn); the draw calls the renderers made.
uint32_t RecordProceduralIds(RenderState& state, RHI::CommandList& list, const RHI::UploadAllocation& constants, const Mat4& view,
                             const Mat4& projection, const Vec3& position, uint32_t width, uint32_t height,
                             std::span<const ProceduralDrawRecord> items, std::span<const uint32_t> ids);
// The object of a procedural item's renderer; 0 when the renderer or its object is gone.
uint64_t ProceduralItemObject(const RenderState& state, const ProceduralDrawRecord& item);
// Records the item through its renderer's Record; nothing when the renderer is gone.
void RecordProceduralItem(RenderState& state, const ProceduralRecordInput& input, const ProceduralDrawRecord& item);
// The caster records of a view's caster range: one per material entry whose casting mode is not Off.
void ExpandProceduralCasters(const RenderState& state, std::span<const uint32_t> items, std::vector<ProceduralDrawRecord>& out);
// Whether a caster entry draws into a shadow view: within the view's culling record (when given; an item
// without bounds is never culled), a procedural program or a mesh surface, and the variant of the
// material's keywords has a procedural vertex program. A shader lacking that program is reported once per
// revision; the other refusals are the scene pass's to report.
bool ProceduralCasterDraws(RenderState& state, const ProceduralDrawRecord& record, const DrawCullView* cull);
// Draws the view's procedural items in a depth-only (mode 1), shadow-caster (mode 2) or id (mode 3) pass:
// blended items leave no depth in the prepass; casters are culled by the shadow view's record and an
// entry whose shader has no procedural vertex program is reported once per shader revision; the id pass
// draws them all but skips items whose id (the i-th entry, 0 past the list's end) is 0. The draw calls
// the renderers made.
uint32_t RecordProceduralItems(RenderState& state, const ProceduralRecordInput& pass, std::span<const ProceduralDrawRecord> items,
                               std::span<const uint32_t> ids);
// The view record of a view: matrices and inverses, time (the overridden view time when set), depth
// parameters, target size and the current view's exposure address.
void BuildViewRecord(RenderState& state, ViewRecord& out, const Mat4& view, const Mat4& projection, uint32_t width, uint32_t height);
// The record's sort item (record index 0); shadow lists leave the distance bucket out of key2.
DrawItem ComputeDrawItem(const DrawRecord& record, bool shadowMode);
void WriteInstanceRecord(const DrawRecord& record, InstanceRecord& out);
bool ConvertToRGBA8(std::span<const uint8_t> pixels, uint8_t format, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out);
} // namespace RenderSystem
} // namespace Quillfern
