#pragma once
// MaterialAsset: a shader, its keywords, property values, textures and state overrides.
//
// Source form (.mat, JSON):
//   {"shader": GUID or path, "keywords": ["QUILLFERN_ALPHA_CLIP"], "renderQueue": 2000, "alphaClip": 0.5,
//    "sortingPriority": 0, "properties": {"baseColor": [1, 0.5, 0.2, 1], "strength": 2, "lit": true},
//    "textures": {"baseColorTexture": GUID or path},
//    "state": {"blend": "alpha", "depth": "test", "cull": "off", "wireframe": false, "depthBias": 0,
//              "slopeBias": 0, "depthCompare": 0}}
// A path is "project://..." or relative to the material's folder.
//
// Cooked record (version MaterialRecordVersion): u32 version, shader guid, u64 keyword key, u32 n +
// keyword strings, u32 render queue, f32 alpha clip, i32 sorting priority, u32 n + properties {string
// name, u8 kind, 4 x f32, i32}, u32 n + textures {string name, guid}, override flags u16 + 18 B state.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class ShaderAsset;
struct ShaderConstantBlock;
struct ShaderParameter;

// 1 float, 2 vec2, 3 vec3, 4 vec4 or colour, 5 int, 6 bool.
struct MaterialProperty
{
    std::string name;
    uint64_t nameHash = 0;
    uint8_t kind = 0;
    float values[4] = {0, 0, 0, 0};
    int32_t intValue = 0;
};

struct MaterialTexture
{
    std::string name;
    uint64_t nameHash = 0;
    Guid textureId;
    uint64_t texture = 0; // held TextureAsset handle, 0 when none loaded
};

// Which PipelineState fields the material overrides.
namespace MaterialOverride
{
enum : uint16_t
{
    Blend = 1 << 0,
    Depth = 1 << 1,
    Cull = 1 << 2,
    Wireframe = 1 << 3,
    DepthBias = 1 << 4,
    SlopeBias = 1 << 5,
    DepthCompare = 1 << 6,
};
}

// Reflected "MaterialAsset": base Asset, creatable, no fields of its own.
class MaterialAsset : public Asset
{
    QF_REFLECTED(MaterialAsset, Asset)
public:
    static constexpr uint32_t MaterialRecordVersion = 1;
    static constexpr uint32_t MaxProperties = 256;

    MaterialAsset() = default;
    ~MaterialAsset() override = default;

    bool Import(std::string_view sourcePath) override;
    // The .mat text; sourcePath places relative paths. False with error saying why.
    bool ImportText(std::string_view sourcePath, std::string_view text, std::string& error);
    // Every property names a parameter of the shader with a value of its kind, every texture a texture
    // binding; false with error naming the first that doesn't.
    bool MaterialFitsShader(const ShaderAsset& shaderAsset, std::string& error) const;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    ShaderAsset* GetShader() const;
    uint64_t FindTexture(uint64_t nameHash) const;
    const MaterialProperty* FindProperty(uint64_t nameHash) const;
    float GetFloat(uint64_t nameHash, float fallback) const;
    void GetVector4(uint64_t nameHash, const float fallback[4], float out[4]) const;
    // Set or add the property of that name with one, three or four numbers.
    void SetVector4(std::string_view name, float x, float y, float z, float w);
    void SetVector3(std::string_view name, float x, float y, float z);
    void SetFloat(std::string_view name, float value);
    // The shader's state with this material's overrides; a blended result whose depth byte is 0 gets 1
    // (transparent surfaces test depth without writing it).
    void ApplyStateOverrides(PipelineState& out, const PipelineState& shaderState) const;
    // Fills the material block (1 to 1024 bytes) from the properties, the shader's defaults for the rest;
    // false (out untouched) for a block outside those sizes. Members that don't fit are left out.
    bool PackConstants(const ShaderConstantBlock& block, std::vector<uint8_t>& out,
                       std::span<const ShaderParameter> parameters) const;
    // Adds a property for every shader parameter the material doesn't set and a texture entry for every
    // texture parameter it doesn't name.
    void ApplyShaderDefaults(const ShaderConstantBlock* block, std::span<const std::string> textureNames,
                             std::span<const ShaderParameter> parameters);

    Guid shaderId;
    uint64_t shader = 0; // held ShaderAsset handle
    uint64_t keywordKey = 0;
    std::vector<std::string> keywords;
    uint32_t renderQueue = 2000;
    float alphaClip = 0.0f;
    int32_t sortingPriority = 0;
    std::vector<MaterialProperty> properties;
    std::vector<MaterialTexture> textures;
    uint16_t overrides = 0; // MaterialOverride bits
    PipelineState overrideState;
};

// A live material at a slot of a renderer's per-slot instance list, else 0.
namespace MaterialSlots
{
uint64_t Get(std::span<const uint64_t> slots, uint32_t slot);
}
} // namespace Quillfern
