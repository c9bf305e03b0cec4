#pragma once
// Render system: the device, the per-frame render graph and presentation.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct ModuleApi;

namespace RHI
{
class Device;
void SimulateDeviceLoss(Device* device, int32_t failRebuilds);
} // namespace RHI

struct PresentStats
{
    uint32_t windowsPresented = 0;
    uint32_t windowsPresentedWithVsync = 0;
    uint64_t paceResult = 0; // present waits in the high half, swap chains with present wait in the low
};

// All zero without a state or a device.
struct RenderStatistics
{
    uint64_t memoryInUse = 0;
    uint64_t memoryBudget = 0;
    uint32_t buffers = 0;
    uint32_t textures = 0;
    uint32_t samplers = 0;
    uint32_t pipelines = 0;
    uint32_t draws = 0;
    uint32_t triangles = 0;
    // Last frame's shadows: views drawn, shadow maps asked for (one per cascade set, one per local light
    // request) and requests left without a tile.
    uint32_t shadowViews = 0;
    uint32_t shadowMaps = 0;
    uint32_t shadowRequestsWithoutTile = 0;
    // Last frame's procedural items, summed over its views: found visible, and tested but culled (by layers,
    // frustum or level of detail). Items a view leaves out by type are neither.
    uint32_t visibleProceduralItems = 0;
    uint32_t culledProceduralItems = 0;
};

struct ViewOutline
{
    uint64_t object = 0;
    uint32_t color = 0; // packed RGBA8
};

// A coloured segment drawn over a view (ViewSubmission::lines and overlayLines).
struct DebugLine
{
    Vec3 from;
    Vec3 to;
    uint32_t color = 0xFFFFFFFFu; // packed RGBA8, red in the low byte
};

// What a view shows this frame (SubmitView); the spans are copied.
struct ViewSubmission
{
    Mat4 view;
    Mat4 projection;
    Vec3 position;
    Color clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t wireframe = 0;                  // the view's meshes drawn as lines, without procedural items
    uint32_t wireframeColor = 0xFFFFFFFFu;  // packed RGBA8, red in the low byte
    std::span<const uint64_t> rows;   // RenderPass handles at per-view points
    std::span<const uint64_t> scenes; // all world or all isolated
    // Type hashes of procedural renderers the view leaves out, with every type derived from them.
    std::span<const uint64_t> extras;
    const Mat4* shadowFitView = nullptr; // both or neither
    const Mat4* shadowFitProjection = nullptr;
    uint8_t cascadeOutput = 0; // 1: the shadow pass keeps the view's cascades for CopyViewRecords
    uint8_t tonemap = 1; // 0: presented without the profile's tonemap operator, at exposure 1.0
    uint64_t camera = 0;
    std::span<const ViewOutline> outlines; // at most 4 colours per view
    float outlineWidth = 2.0f;             // in pixels
    float outlineFill = 0.3f;              // how strongly an outlined object's visible part takes its colour
    std::span<const DebugLine> lines;        // depth-tested against the view's scene
    std::span<const DebugLine> overlayLines; // drawn over everything
    uint8_t pick = 0;                        // 1: find the object under (pickX, pickY), in view pixels
    uint32_t pickX = 0, pickY = 0;
    uint8_t debugView = 0;    // 0 off, 1 the prepass normals, 2 linear depth in grey, 3 depth in coloured bands
    uint8_t debugOverlay = 0; // 0 off, 1 the shadow atlas, 2 the punctual shadow atlas in the top-left corner
    // 1: drawn at the view's own size whatever the profile's render scale, without reflection probes, at the
    // fixed exposure of the physical light units; its resolved HDR colour stays readable (ReadViewHDR).
    uint8_t nativeResolution = 0;
    // The view's own clock (copied): what it draws animates at this time, and a material sky it is the
    // first to see this frame is captured at it. Null: the frame's clock.
    const double* timeOverride = nullptr;
};

// One cascade of a view's main light, as its shadow pass drew it.
struct ViewCascadeRecord
{
    Mat4 viewProjection;
    float texelWorldSize = 0.0f;
    float farDistance = 0.0f;
};

namespace RHI
{
class CommandList;
}

// What the UI system draws over windows, installed with RenderSystem::SetOverlay.
class IWindowOverlay
{
public:
    virtual ~IWindowOverlay() = default;
    // Appends every window that shows UI this frame.
    virtual void CollectWindows(std::vector<uint64_t>& windows) = 0;
    // Records the window's UI into its target at the Overlay point; returns the draws recorded.
    virtual uint32_t RenderWindow(uint64_t window, RHI::CommandList& list, uint64_t targetTexture, uint64_t frameExtent) = 0;
    // Whether RenderSurfaces has work this frame.
    virtual bool HasSurfaces() = 0;
    // Records the UI's offscreen surfaces; returns the draws recorded.
    virtual uint32_t RenderSurfaces(RHI::CommandList& list) = 0;
};

namespace RenderSystem
{
// Starts on a device, or headless when none can be made (then false); a second call keeps the first state.
bool Initialize();
// Fails pending captures, waits for the device and destroys everything; nothing without a state.
void Terminate();
bool IsInitialized();
bool IsAvailable();
RHI::Device* GetDevice();
PresentStats GetPresentStats();
RenderStatistics GetStatistics();
int32_t GetMsaaSamples();
int32_t GetReflectionProbeResolution();

// A reversed-depth perspective looking along +z, as cameras and submitted views use it: the near plane maps
// to 1, the far plane to 0.
Mat4 PerspectiveReversed(float fieldOfViewDeg, float aspect, float nearPlane, float farPlane);

// The Render-stage frame (order 1) and the rebuild after a device loss (true when usable afterwards).
void RenderAll(void* context, void* userData);
bool RecoverDevice();
// Queues a changed source file (any thread); the next frame reloads the shaders in use that read it.
void QueueShaderReload(std::string_view path);

// Component registration, from each component's OnEnable and OnDisable. Components of isolated scenes go
// to lists of their own (cameras and object shadows of isolated scenes are not registered); a remove
// searches every list of its kind.
void AddCamera(uint64_t camera);
void RemoveCamera(uint64_t camera);
void AddLight(uint64_t light);
void RemoveLight(uint64_t light);
void AddDecal(uint64_t decal);
void RemoveDecal(uint64_t decal);
void AddEnvironment(uint64_t environment);
void RemoveEnvironment(uint64_t environment);
void AddReflectionProbe(uint64_t probe);
void RemoveReflectionProbe(uint64_t probe);
void AddMeshRenderer(uint64_t renderer);
void RemoveMeshRenderer(uint64_t renderer);
void AddSkinnedMeshRenderer(uint64_t renderer);
void RemoveSkinnedMeshRenderer(uint64_t renderer);
void AddProceduralRenderer(uint64_t renderer);
void RemoveProceduralRenderer(uint64_t renderer);
void AddObjectShadow(uint64_t shadow);
void RemoveObjectShadow(uint64_t shadow);
void AddLODGroup(uint64_t group);
void RemoveLODGroup(uint64_t group);
std::span<const uint64_t> GetCameras();
uint8_t GetColorSpace(); // 1 = Gamma

// Installs the window overlay (null removes it); nothing without a state.
void SetOverlay(IWindowOverlay* overlay);

// Global shader values: every shader parameter of the name receives them; a later set overwrites.
void SetGlobalFloat(std::string_view name, float value);
void SetGlobalVector(std::string_view name, const float (&value)[4]);
void SetGlobalInt(std::string_view name, int32_t value);
void SetGlobalTexture(std::string_view name, uint64_t textureAsset);
void ClearGlobal(std::string_view name);
void ClearGlobals();

// Offscreen views: sizes pack the width in the low 32 bits. Ids start at 1 and are never reused; 0 is none.
uint32_t CreateView(uint64_t size);
void ResizeView(uint32_t id, uint64_t size);
void DestroyView(uint32_t id);
// Only the last submission of a frame counts; mixed world and isolated scenes are refused (WARN).
void SubmitView(uint32_t id, const ViewSubmission& description);
// Synchronous readback of the view's RGBA8 colour; false for an unknown view or lost contents.
bool ReadViewColor(uint32_t id, std::vector<uint8_t>& pixels, uint64_t& size);
// Synchronous readback of the RGBA16Float colour the view's last native-resolution drawing resolved (8 bytes a
// texel, size from the texture); false for an unknown view, one never drawn at native resolution, or contents
// lost with the device and not drawn since.
bool ReadViewHDR(uint32_t id, std::vector<uint8_t>& pixels, uint64_t& size);
// The same for a window's "SceneColorHDR", the resolved colour its cameras last drew (at the render scale);
// false for a window never drawn with a camera, or whose contents went with the device and aren't drawn since.
bool ReadWindowHDR(uint64_t window, std::vector<uint8_t>& pixels, uint64_t& size);
uint8_t GetViewDrawn(uint32_t id);
// Copies up to out's length of the cascades the view's last shadow pass drew (when the view was submitted
// with cascadeOutput) and returns how many; 0 without a state or for an id naming no view.
uint32_t CopyViewRecords(uint32_t id, std::span<ViewCascadeRecord> out);
// The object under the pixel of the view's last delivered pick (0: background), two frames after the
// submission that asked; false while none has been delivered since the last call.
bool TakePickResult(uint32_t id, uint64_t& object);
void SetViewCameras(uint32_t id, std::span<const uint64_t> cameras);
void SetWindowRendering(uint8_t enabled);
uint8_t IsWindowRenderingEnabled();

// The render-state slot (16) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace RenderSystem

namespace FramePasses
{
// The frame-pass slot (21) of the module service table.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace FramePasses
} // namespace Quillfern
