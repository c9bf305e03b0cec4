#pragma once
// The UI painter's output: a flat list of 128-byte rounded-rectangle instances the UI shader reads directly,
// draw commands that batch them by texture, sampler and layer key and bracket offscreen layers and
// drop-shadow scopes, and the frame's drop-shadow atlas tiles. Painting never touches the device.
//
//   UI::RenderList list;
//   context.Paint(list);            // clears, walks the tree, sorts
//   renderer.Render(list, ...);     // reads it
//
// Paint callbacks draw through a PaintScope (FillRect, DrawImage, DrawLine, StrokeRect).
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIContext.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI
{
// Instance flag bits, passed to the shader unchanged.
namespace InstanceFlags
{
inline constexpr uint32_t Coverage = 0x1;
inline constexpr uint32_t SmoothRamp = 0x2;
inline constexpr uint32_t VerticalGradient = 0x4;
inline constexpr uint32_t ShapeRect = 0x8;
inline constexpr uint32_t Premultiplied = 0x10;
inline constexpr uint32_t Ring = 0x20;
inline constexpr uint32_t Rotated = 0x40;
inline constexpr uint32_t RadialFill = 0x80;
inline constexpr uint32_t Unsnapped = 0x100;
} // namespace InstanceFlags

// One quad as the UI shader reads it (through a buffer device address): pixels in target space, y down.
struct RenderInstance
{
    float position[2] = {0, 0};
    float size[2] = {0, 0};
    float aux[4] = {0, 0, 0, 0};   // UV rectangle; the shape rectangle (ShapeRect); the inner rectangle (Ring)
    float color[4] = {0, 0, 0, 0}; // straight alpha, opacity multiplied in
    float color2[4] = {0, 0, 0, 0}; // gradient end; inner radii (Ring); pivot, start, sweep (RadialFill)
    float radii[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
    float clip[4] = {0, 0, 0, 0};   // x, y, width, height
    float clipRadii[4] = {0, 0, 0, 0};
    float softness = 0;
    uint32_t flags = 0;
    float angle = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(RenderInstance) == 128, "the UI shader reads 128-byte instances");
static_assert(offsetof(RenderInstance, aux) == 16 && offsetof(RenderInstance, color) == 32 &&
                  offsetof(RenderInstance, color2) == 48 && offsetof(RenderInstance, radii) == 64 &&
                  offsetof(RenderInstance, clip) == 80 && offsetof(RenderInstance, clipRadii) == 96 &&
                  offsetof(RenderInstance, softness) == 112 && offsetof(RenderInstance, flags) == 116 &&
                  offsetof(RenderInstance, angle) == 120,
              "the UI shader's instance layout");

enum class RenderCommandKind : uint8_t
{
    Draw = 0,
    BeginLayer = 1,
    EndLayer = 2,
    BeginShadow = 3,
    EndShadow = 4,
};

// Samplers of the UI renderer.
namespace UISampler
{
inline constexpr uint8_t LinearClamp = 0;
inline constexpr uint8_t LinearWrap = 1;
inline constexpr uint8_t NearestClamp = 2;
inline constexpr uint8_t NearestWrap = 3;
inline constexpr uint8_t BilinearClamp = 4;
} // namespace UISampler

// Texture values of a draw besides device handles: 0 the renderer's white texture.
inline constexpr uint64_t kLayerTexture = ~0ull;       // the layer closed just before the draw
inline constexpr uint64_t kShadowAtlasTexture = ~1ull; // the frame's drop-shadow atlas

struct RenderCommand
{
    uint8_t kind = 0; // RenderCommandKind
    uint8_t sampler = 0;
    int32_t layer = 0;
    uint64_t texture = 0;
    uint32_t firstInstance = 0;
    uint32_t instanceCount = 0;
    float rect[4] = {0, 0, 0, 0}; // layers: x, y, width, height in the enclosing target
    uint32_t shadowRequest = 0;
};

struct ShadowRequest
{
    float content[4] = {0, 0, 0, 0}; // left, top, right, bottom (whole pixels)
    int32_t atlasX = 0;
    int32_t atlasY = 0;
    int32_t tileWidth = 0; // 0: no tile this frame
    int32_t tileHeight = 0;
    int32_t margin = 0;
    float blur = 0;
};

struct RadialFillParams
{
    float pivotX = 0;
    float pivotY = 0;
    float start = 0; // radians, 0 along +x, y down
    float sweep = 0;
};

struct QuadDesc
{
    LayoutRect rect;
    Color color{1, 1, 1, 1};
    Color color2{1, 1, 1, 1};
    uint8_t hasGradient = 0;
    float gradientX = 1;
    float gradientY = 0;
    uint64_t texture = 0;
    float uv[4] = {0, 0, 0, 0};
    uint8_t sampler = 0;
    float radii[4] = {0, 0, 0, 0};
    float softness = 0;
    float angle = 0;
    uint8_t smoothRamp = 0;
    uint8_t coverage = 0;
    uint8_t premultiplied = 0;
    uint8_t snap = 0;
    uint8_t unsnapped = 0;
    const LayoutRect* shape = nullptr;
    const LayoutRect* inner = nullptr;
    float innerRadii[4] = {0, 0, 0, 0};
    const RadialFillParams* radial = nullptr;
};

struct RenderList
{
    explicit RenderList(std::pmr::memory_resource* resource = Memory::GetResource(MemoryTag::UI))
        : instances(resource), commands(resource), shadowRequests(resource)
    {
    }

    std::pmr::vector<RenderInstance> instances;
    std::pmr::vector<RenderCommand> commands;
    std::pmr::vector<ShadowRequest> shadowRequests;
    int32_t shadowAtlasSize[2] = {0, 0};

    void Clear();
    // Appends and batches: a draw of the same texture, sampler and layer that ends at this instance grows.
    void AddInstance(const RenderInstance& instance, uint64_t texture, uint8_t sampler, int32_t layer);
    // Appends without batching; answers the instance index.
    uint32_t AppendInstance(const RenderInstance& instance);
    void PushCommand(const RenderCommand& command) { commands.push_back(command); }
    // Builds the instance from desc and adds it; grows bounds (when not null) by the quad.
    void AddQuad(LayoutRect* bounds, const QuadDesc& desc, float opacity, int32_t layer, const LayoutRect& clip,
                 const float clipRadii[4]);
};

// The drawing interface of one element paint.
class PaintScope
{
public:
    RenderList* list = nullptr;
    LayoutRect* bounds = nullptr;
    LayoutRect clip{};
    float clipRadii[4] = {0, 0, 0, 0};
    float opacity = 1;
    int32_t layer = 0;
    uint8_t snap = 1;

    void FillRect(const LayoutRect& rect, Color color, const float radii[4], float softness);
    // mode 0 plain, 1 premultiplied texture, 2 red channel as coverage (nearest sampler)
    void DrawImage(const LayoutRect& rect, uint64_t texture, const float uv[4], Color color, uint8_t sampler,
                   const float radii[4], uint8_t mode);
    void DrawLine(Vec2 from, Vec2 to, float thickness, Color color, bool roundCaps);
    void StrokeRect(const LayoutRect& rect, const float widths[4], Color color, const float radii[4]);
    void SetSnap(bool on) { snap = on ? 1 : 0; }
};

struct PaintStats
{
    uint64_t elementsVisited = 0;
    uint64_t elementsPainted = 0;
    uint64_t elementsCulled = 0;
    uint64_t sortCalls = 0;
    uint64_t sortsPerformed = 0;
};

// Orders the commands in [begin, end) by layer key without letting any command leave its layer or shadow
// group; equal keys keep paint order. Answers whether anything moved.
bool SortRenderCommands(std::pmr::vector<RenderCommand>& commands, size_t begin, size_t end);

// Keeps radius i only when the square of that size at corner i of rect overlaps clip.
void TrimClipRadii(const LayoutRect& rect, const float radii[4], const LayoutRect& clip, float out[4]);

RadialFillParams ComputeRadialFill(uint8_t method, uint8_t origin, float amount, bool clockwise,
                                   const LayoutRect& rect);

struct SliceSpan
{
    float destStart = 0, destEnd = 0, sourceStart = 0, sourceEnd = 0;
};
// Appends the spans of one nine-slice axis (start border, middle, end border).
void SliceAxis(float destStart, float destEnd, float sourceStart, float sourceEnd, float borderStart,
               float borderEnd, float scale, float tile, std::vector<SliceSpan>& out);
void SliceMiddle(float destStart, float destEnd, float sourceStart, float sourceEnd, float tile,
                 std::vector<SliceSpan>& out);

// Adds two layer keys, saturating at the ends of the 32-bit range.
int32_t AddLayerKeys(int32_t a, int32_t b);

// The drop-shadow atlas's largest side and the blur cap.
inline constexpr int32_t kShadowAtlasMax = 2048;
inline constexpr float kShadowBlurMax = 64.0f;
} // namespace Quillfern::UI
