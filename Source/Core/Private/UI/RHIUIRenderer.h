#pragma once
// The UI renderer on the graphics device: draws a painted render list into any colour target and holds
// the glyph and icon atlases of the font and icon systems.
//
//   UI::RHIUIRenderer renderer(device);          // null: headless, every call does nothing
//   renderer.AdvanceFrame();                     // once per rendered frame: pooled layers age by frames
//   renderer.Render(list, {&commandList, target, width, height});
//
// One upload of the instances per list, read by the UI shader through a device address; pipelines per
// target format; five samplers; the white texture "UIWhite"; offscreen layers from a pool of at most 32
// targets kept while used within 120 frames; drop-shadow masks drawn as coverage and blurred in two
// passes. After a device rebuild OnDeviceRestored repairs what the rebuild lost.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIPainter.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <vector>

namespace Quillfern::UI
{
// Where a render list is drawn: a colour texture of that size, recorded into the command list.
struct RenderTarget
{
    RHI::CommandList* commandList = nullptr;
    RHI::TextureHandle texture{};
    int32_t width = 0;
    int32_t height = 0;
};

class IRenderer
{
public:
    virtual ~IRenderer() = default;
    virtual void Render(const RenderList& list, const RenderTarget& target) = 0;
};

class RHIUIRenderer final : public IRenderer, public IAtlasBackend
{
public:
    // The UI shader, base variant.
    static constexpr const char* ShaderGuid = "338097fb9c0c87b0-92e117f93e38c514";
    static constexpr uint32_t PoolCapacity = 32;
    static constexpr uint64_t PoolIdleFrames = 120;

    explicit RHIUIRenderer(RHI::Device* device = nullptr);
    ~RHIUIRenderer() override;
    RHIUIRenderer(const RHIUIRenderer&) = delete;
    RHIUIRenderer& operator=(const RHIUIRenderer&) = delete;

    void Render(const RenderList& list, const RenderTarget& target) override;
    RHI::TextureHandle CreateAtlasTexture(Vec2I size, uint8_t kind) override;
    bool UploadAtlasRegion(RHI::TextureHandle texture, const AtlasRect& rect, const uint8_t* pixels,
                           uint64_t length) override;

    RHI::Device* GetDevice() const { return device; }
    // Ages the layer pool by one frame; the overlay calls it once per rendered frame, however many
    // contexts it draws.
    void AdvanceFrame() { ++frameCounter; }
    void OnDeviceRestored();

    RHI::PipelineHandle GetOrCreatePipeline(RHI::PixelFormat format);
    RHI::TextureHandle AcquireTarget(Vec2I size, RHI::PixelFormat format, const char* name);

    struct TargetEntry
    {
        RHI::TextureHandle texture{};
        Vec2I size{0, 0};
        Vec2 origin{0, 0};
        uint8_t ownsLayer = 0;
    };
    bool BeginTarget(const TargetEntry& entry, bool clear);

    // Draws every tiled shadow request's coverage into the mask and blurs it; the mask or 0.
    RHI::TextureHandle DrawShadowMasks(RHI::CommandList& list, const RenderList& renderList, uint64_t instanceAddress,
                                       uint64_t requestAddress, uint32_t requestCount);

    // Statistics of the last Render call.
    uint32_t lastDrawCalls = 0;
    uint32_t lastInstances = 0;

    // For checks: pooled targets, cached pipelines, atlas textures and white-texture binds of the last
    // Render call.
    struct PoolEntry
    {
        RHI::TextureHandle texture{};
        int32_t width = 0;
        int32_t height = 0;
        uint8_t format = 0;
        uint8_t inUse = 0;
        uint64_t lastUsed = 0;
    };
    const std::pmr::vector<PoolEntry>& GetPool() const { return pool; }
    uint64_t GetFrameCounter() const { return frameCounter; }
    size_t GetPipelineCount() const { return pipelines.size(); }
    uint32_t lastWhiteBinds = 0;
    uint32_t lastPushes = 0;
    RHI::TextureHandle GetWhiteTexture() const { return white; }

private:
    struct PipelineEntry
    {
        uint8_t format = 0;
        RHI::PipelineHandle pipeline{};
    };
    struct CoverageTarget
    {
        RHI::CommandList* list = nullptr;
        RHI::TextureHandle mask{};
        Vec2I atlasSize{0, 0};
        RHI::Rect tile{};
    };
    struct DrawState
    {
        uint64_t texture = ~0ull;
        uint8_t sampler = 0xff;
        uint64_t address = 0;
        uint32_t srgb = ~0u;
    };

    void CreateSamplersAndWhite();
    void UploadWhite();
    void ClearAtlas(RHI::TextureHandle texture);
    void DestroyPipelines();
    RHI::TextureHandle ResolveTexture(uint64_t texture) const;
    bool BindTextureSet(RHI::CommandList& list, RHI::PipelineHandle pipeline, RHI::TextureHandle texture,
                        uint8_t sampler, uint32_t& srgb);
    void Push(RHI::CommandList& list, Vec2I size, Vec2 origin, uint64_t address, uint32_t srgb, uint32_t mode);
    void DrawCoverage(size_t first, size_t end, const CoverageTarget& target, Vec2 offset);
    void PoolUpkeep();
    // Marks a pooled target free again within the same list (its content already composited).
    void ReleaseTarget(RHI::TextureHandle texture);

    RHI::Device* device = nullptr;
    uint64_t shader = 0;
    uint8_t shaderTried = 0;
    uint32_t shaderVersion = 0;
    std::pmr::vector<PipelineEntry> pipelines;
    RHI::SamplerHandle samplers[5]{};
    uint8_t samplersCreated = 0;
    RHI::TextureHandle white{};
    std::pmr::vector<PoolEntry> pool;
    uint64_t frameCounter = 0;
    std::pmr::vector<RHI::TextureHandle> atlases;

    RHI::CommandList* recording = nullptr;
    // The list being drawn, for the coverage pass.
    const RenderList* drawing = nullptr;
    uint64_t drawingAddress = 0;
};

// One render of the context (input pass, layout, paint) into a fresh cleared w x h target, read back as RGBA8
// rows; false when the target can't be made.
bool RenderContextPixels(RHI::Device& device, RHIUIRenderer& renderer, Context& context, int32_t w, int32_t h,
                         std::vector<uint8_t>& pixels);
} // namespace Quillfern::UI
