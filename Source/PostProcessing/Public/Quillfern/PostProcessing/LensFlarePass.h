#pragma once
// LensFlarePass: the render-pass row that draws every enabled LensFlare into the view: each flare is
// projected and its elements laid out on the CPU, the results go to the GPU as one block in the frame's
// upload ring (flare records, draw records, baked colour ramps), and every run of copies that share a
// material is one instanced draw of six vertices a copy with the engine shader LensFlare.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/PostProcessing/LensFlare.h>
#include <Quillfern/PostProcessing/LensFlareLayout.h>

#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class MaterialAsset;
class ShaderAsset;
class TextureAsset;
struct PassContext;

inline constexpr const char* LensFlareShaderGuid = "a7f8d3d5e27daede-bed4e70d1b07356a";
inline constexpr uint32_t FlareBakedColorCount = 16;

struct FlareRecord
{
    float screenX = 0, screenY = 0;
    float depth = 0;
    float depthSign = 1;
    float radiusX = 0, radiusY = 0;
    int32_t sampleCount = 0; // 0: no occlusion test
    uint32_t allowOffScreen = 0;
};
static_assert(sizeof(FlareRecord) == 32);

// Draw-record flag bits above the shape value in bits 0 to 7.
enum : uint32_t
{
    FlareFlagInverse = 1u << 8,
    FlareFlagAngular = 1u << 9,
    FlareFlagPremultiplied = 1u << 10,
};

struct FlareDrawRecord
{
    float centreX = 0, centreY = 0;
    float width = 0, height = 0;
    float color[4] = {0, 0, 0, 0};
    float gradient = 0;
    float falloffExponent = 1;
    float shapeParameter = 0; // ring thickness, or the polygon's side count
    float roundness = 0;
    float rotation = 0;
    uint32_t flare = 0;       // index into the flare records
    uint32_t flags = 0;
    uint32_t colorOffset = 0; // byte offset of the baked ramp in the block; 0 for a constant colour
};
static_assert(sizeof(FlareDrawRecord) == 64);

struct FlarePushConstants
{
    uint64_t blockAddress = 0;
    uint32_t firstDrawOffset = 0;
    float inverseAspect = 1;
};
static_assert(sizeof(FlarePushConstants) == 16);

// The material blend code of an element's blend: additive 2, premultiplied 3, alpha 1.
uint8_t FlareBlendCode(LensFlareBlend blend);
// The draw record of one copy with the element's clamped shape values and flags; colorOffset is the
// gradient reference until the block is packed.
FlareDrawRecord MakeFlareDrawRecord(const LensFlareElement& element, const FlareInstance& copy, uint32_t flare, uint32_t gradientReference);

// Transient materials of the pass's shader, one per (texture, blend).
class FlareMaterialCache
{
public:
    struct Entry
    {
        uint64_t key = 0;     // the texture's handle, 0 for none
        uint64_t texture = 0;
        uint8_t blendCode = 0;
        MaterialAsset* material = nullptr;
    };

    FlareMaterialCache() = default;
    FlareMaterialCache(const FlareMaterialCache&) = delete;
    FlareMaterialCache& operator=(const FlareMaterialCache&) = delete;
    ~FlareMaterialCache();

    MaterialAsset* Get(const ShaderAsset& shader, const TextureAsset* texture, uint8_t blendCode);
    // Drops, in order, every textured entry whose texture no longer resolves.
    void Purge();
    const std::vector<Entry>& Entries() const { return entries; }

private:
    std::vector<Entry> entries;
};

// One Record's gathered data: records, their materials, the baked ramps and where each ramp starts.
struct FlareFrame
{
    std::vector<FlareRecord> flares;
    std::vector<FlareDrawRecord> draws;
    std::vector<MaterialAsset*> materials; // parallel to draws
    std::vector<std::array<float, 4>> colors;
    std::vector<int32_t> gradientStarts;
    std::vector<FlareInstance> copies;

    uint64_t FlareBytes() const { return uint64_t(flares.size()) * sizeof(FlareRecord); }
    uint64_t DrawBytes() const { return uint64_t(draws.size()) * sizeof(FlareDrawRecord); }
    uint64_t BlockBytes() const { return FlareBytes() + DrawBytes() + uint64_t(colors.size()) * 16u; }
    // Writes the block (BlockBytes long) with every gradient reference turned into its byte offset.
    void Pack(uint8_t* block) const;
    // Runs of consecutive draw records sharing a material: {first record, count}.
    std::vector<std::pair<uint32_t, uint32_t>> Batches() const;
};

// Reflected "LensFlarePass": a RenderPass row at Post/Normal with no fields of its own.
class LensFlarePass : public RenderPass
{
    QF_REFLECTED(LensFlarePass, RenderPass)
public:
    LensFlarePass();
    ~LensFlarePass() override;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    void Record(PassContext& context) override;
    uint8_t GetSceneInputs() const override;

    // Gathers the registered flares for the view into the frame (materials from the cache, made with the
    // given shader when it resolves).
    void Gather(const FlareView& view, FlareFrame& frame);
    FlareMaterialCache& Materials() { return *materials; }

    uint64_t shader = 0;
    bool shaderLoadTried = false;
    bool warned = false;

private:
    FlareMaterialCache* materials = nullptr;
};
} // namespace Quillfern
