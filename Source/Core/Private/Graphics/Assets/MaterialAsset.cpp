#include <Quillfern/Core/MaterialAsset.h>

#include "GraphicsAssetLabel.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
// Properties, textures and state travel in the material's own cooked form, not as reflected fields.
QF_REFLECT(MaterialAsset) { type.Creatable(); }

namespace
{
constexpr uint64_t MaterialShaderTypeHash = HashName("ShaderAsset");

// A shader default as an int: cooked defaults are any float, so NaN gives 0 and the rest saturates.
int32_t MaterialDefaultInteger(float value)
{
    if (!(value == value))
        return 0;
    return static_cast<int32_t>(std::clamp(double(value), -2147483648.0, 2147483647.0));
}
constexpr uint64_t MaterialTextureTypeHash = HashName("TextureAsset");

// A guid text, else a path: "scheme://..." as it is, anything else beside the material.
Guid MaterialResolveReference(std::string_view sourcePath, std::string_view text)
{
    const Guid parsed = Guid::Parse(text);
    if (!parsed.IsZero())
        return parsed;
    if (text.empty())
        return {};
    // The importer may be handed the resolved file path: relative references resolve beside its scheme path.
    const std::string base = sourcePath.find("://") != std::string_view::npos ? std::string(sourcePath)
                                                                                : PathSchemes::ToSchemePath(sourcePath);
    const std::string path = text.find("://") != std::string_view::npos ? Path::Normalize(text)
                                                                        : Path::Join(Path::Parent(base), text);
    return AssetDatabase::FindGuidByPath(path);
}

template <size_t N> bool MaterialPickWord(std::string_view word, const char* const (&names)[N], uint8_t& out)
{
    for (size_t i = 0; i < N; ++i)
        if (word == names[i])
        {
            out = static_cast<uint8_t>(i);
            return true;
        }
    return false;
}

void MaterialWriteGuid(CookedWriter& writer, const Guid& guid)
{
    writer.Write<uint64_t>(guid.A);
    writer.Write<uint64_t>(guid.B);
    if (writer.ReferencedAssets != nullptr && !guid.IsZero())
        writer.ReferencedAssets->push_back(guid);
}
} // namespace

ShaderAsset* MaterialAsset::GetShader() const { return dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(shader)); }

uint64_t MaterialAsset::FindTexture(uint64_t nameHash) const
{
    for (const MaterialTexture& texture : textures)
        if (texture.nameHash == nameHash)
            return ObjectRegistry::Resolve(texture.texture) != nullptr ? texture.texture : 0;
    return 0;
}

const MaterialProperty* MaterialAsset::FindProperty(uint64_t nameHash) const
{
    for (const MaterialProperty& property : properties)
        if (property.nameHash == nameHash)
            return &property;
    return nullptr;
}

float MaterialAsset::GetFloat(uint64_t nameHash, float fallback) const
{
    const MaterialProperty* property = FindProperty(nameHash);
    if (property == nullptr)
        return fallback;
    return property->kind == 5 || property->kind == 6 ? float(property->intValue) : property->values[0];
}

void MaterialAsset::GetVector4(uint64_t nameHash, const float fallback[4], float out[4]) const
{
    const MaterialProperty* property = FindProperty(nameHash);
    std::memcpy(out, property != nullptr ? property->values : fallback, 4 * sizeof(float));
}

namespace
{
void SetMaterialValues(std::vector<MaterialProperty>& properties, std::string_view name, uint8_t kind, float x, float y,
                       float z, float w)
{
    const uint64_t hash = HashName(name);
    auto found = std::find_if(properties.begin(), properties.end(), [&](const MaterialProperty& p) { return p.nameHash == hash; });
    MaterialProperty& property = found != properties.end() ? *found : properties.emplace_back();
    property.name = std::string(name);
    property.nameHash = hash;
    property.kind = kind;
    property.values[0] = x;
    property.values[1] = y;
    property.values[2] = z;
    property.values[3] = w;
}
} // namespace

void MaterialAsset::SetVector4(std::string_view name, float x, float y, float z, float w)
{
    SetMaterialValues(properties, name, 4, x, y, z, w);
}

void MaterialAsset::SetVector3(std::string_view name, float x, float y, float z)
{
    SetMaterialValues(properties, name, 3, x, y, z, 0);
}

void MaterialAsset::SetFloat(std::string_view name, float value)
{
    SetMaterialValues(properties, name, 1, value, 0, 0, 0);
}

void MaterialAsset::ApplyStateOverrides(PipelineState& out, const PipelineState& shaderState) const
{
    out = shaderState;
    if (overrides & MaterialOverride::Blend)
        out.blend = overrideState.blend;
    if (overrides & MaterialOverride::Depth)
        out.depth = overrideState.depth;
    if (overrides & MaterialOverride::Cull)
        out.cull = overrideState.cull;
    if (overrides & MaterialOverride::Wireframe)
        out.wireframe = overrideState.wireframe;
    if (overrides & MaterialOverride::DepthBias)
        out.depthBiasConstant = overrideState.depthBiasConstant;
    if (overrides & MaterialOverride::SlopeBias)
        out.depthBiasSlope = overrideState.depthBiasSlope;
    if (overrides & MaterialOverride::DepthCompare)
        out.depthCompare = overrideState.depthCompare;
    if (out.blend != 0 && out.depth == 0)
        out.depth = 1;
}

bool MaterialAsset::PackConstants(const ShaderConstantBlock& block, std::vector<uint8_t>& out,
                                  std::span<const ShaderParameter> parameters) const
{
    if (block.size == 0 || block.size > MaxMaterialBlockBytes)
        return false;
    out.assign(block.size, 0);
    for (const ShaderBlockMember& member : block.members)
    {
        // A member outside the block is never written: the block is all the shader reads.
        if (uint64_t(member.offset) + member.size > block.size || member.kind == 0)
            continue;
        float values[4] = {0, 0, 0, 0};
        int32_t integer = 0;
        for (const ShaderParameter& parameter : parameters)
            if (parameter.name == member.name)
            {
                std::memcpy(values, parameter.defaultValue, sizeof(values));
                integer = MaterialDefaultInteger(parameter.defaultValue[0]);
            }
        if (const MaterialProperty* property = FindProperty(HashName(member.name)))
        {
            std::memcpy(values, property->values, sizeof(values));
            integer = property->kind == 5 || property->kind == 6 ? property->intValue : MaterialDefaultInteger(property->values[0]);
        }
        uint8_t* at = out.data() + member.offset;
        if (member.kind == 5 || member.kind == 6)
            std::memcpy(at, &integer, std::min<uint32_t>(member.size, 4));
        else
            std::memcpy(at, values, std::min<uint32_t>(member.size, uint32_t(member.kind) * 4));
    }
    return true;
}

void MaterialAsset::ApplyShaderDefaults(const ShaderConstantBlock* block, std::span<const std::string> textureNames,
                                        std::span<const ShaderParameter> parameters)
{
    if (block != nullptr)
        for (const ShaderParameter& parameter : parameters)
        {
            if (FindProperty(HashName(parameter.name)) != nullptr || parameter.kind == 0)
                continue;
            MaterialProperty& property = properties.emplace_back();
            property.name = parameter.name;
            property.nameHash = HashName(parameter.name);
            property.kind = parameter.kind;
            std::memcpy(property.values, parameter.defaultValue, sizeof(property.values));
            property.intValue = MaterialDefaultInteger(parameter.defaultValue[0]);
        }
    for (const std::string& name : textureNames)
    {
        const uint64_t hash = HashName(name);
        if (std::none_of(textures.begin(), textures.end(), [&](const MaterialTexture& t) { return t.nameHash == hash; }))
            textures.push_back({name, hash, Guid(), 0});
    }
}

bool MaterialAsset::Import(std::string_view sourcePath)
{
    std::string text;
    std::string error;
    if (!FileSystem::TryReadText(PathSchemes::Resolve(sourcePath), text))
        error = "can't be read";
    else if (ImportText(sourcePath, text, error))
        return true;
    QF_LOG_ERROR("Graphics", "MaterialAsset::Import: '{}' {}. Material not imported", sourcePath, error);
    return false;
}

bool MaterialAsset::MaterialFitsShader(const ShaderAsset& shaderAsset, std::string& error) const
{
    // A number may set an int or bool member and a bool an int one; any other difference would pack the
    // wrong bytes (a two-number colour draws with alpha 0).
    static const char* const kindWords[] = {"unset", "a number", "two numbers", "three numbers", "four numbers", "an int",
                                            "a bool"};
    for (const MaterialProperty& property : properties)
    {
        const ShaderParameter* parameter = shaderAsset.FindParameter(property.name);
        if (parameter == nullptr)
        {
            error = fmt::format("property '{}' isn't a parameter of its shader", property.name);
            return false;
        }
        const bool fits = property.kind == parameter->kind || (property.kind == 1 && (parameter->kind == 5 || parameter->kind == 6)) ||
                          (property.kind == 6 && parameter->kind == 5);
        if (!fits)
        {
            error = fmt::format("property '{}' is {}, but its shader's is {}", property.name,
                                kindWords[std::min<size_t>(property.kind, 6)],
                                parameter->kind <= 6 && parameter->kind != 0 ? kindWords[parameter->kind] : "no material value");
            return false;
        }
    }
    std::vector<std::string> textureNames;
    shaderAsset.GetTextureParameters(textureNames);
    for (const MaterialTexture& texture : textures)
        if (std::find(textureNames.begin(), textureNames.end(), texture.name) == textureNames.end())
        {
            error = fmt::format("texture '{}' isn't a texture of its shader", texture.name);
            return false;
        }
    return true;
}

bool MaterialAsset::ImportText(std::string_view sourcePath, std::string_view text, std::string& error)
{
    static const char* const blendWords[] = {"opaque", "alpha", "additive", "premultiplied", "multiply"};
    static const char* const depthWords[] = {"on", "test", "off"};
    static const char* const cullWords[] = {"back", "front", "off"};
    Arena arena(text.size() * 2 + 1024, MemoryTag::Asset);
    JSON::Value document;
    if (!JSON::Parse(document, text, arena) || !document.IsObject())
    {
        error = "isn't a JSON object";
        return false;
    }
    const std::string_view shaderText = document.Get("shader").AsString();
    shaderId = MaterialResolveReference(sourcePath, shaderText);
    if (shaderId.IsZero())
    {
        error = fmt::format("names shader '{}', which isn't in the content", shaderText);
        return false;
    }
    shader = AssetReferenceResolver::FromGuid(shaderId, MaterialShaderTypeHash);
    keywords.clear();
    for (const JSON::Value& keyword : document.Get("keywords").Elements())
        if (keyword.IsString())
            keywords.emplace_back(keyword.AsString());
    renderQueue = static_cast<uint32_t>(std::clamp(document.Get("renderQueue").AsNumber(2000), 0.0, 5000.0));
    alphaClip = static_cast<float>(document.Get("alphaClip").AsNumber(0.0));
    sortingPriority = static_cast<int32_t>(std::clamp(document.Get("sortingPriority").AsNumber(0), -1e6, 1e6));

    properties.clear();
    const JSON::Value& propertyList = document.Get("properties");
    for (size_t i = 0; i < propertyList.Size() && propertyList.IsObject(); ++i)
    {
        const std::string_view name = propertyList.MemberKey(i);
        const JSON::Value& value = propertyList.MemberValue(i);
        MaterialProperty property;
        property.name = std::string(name);
        property.nameHash = HashName(name);
        if (value.IsBool())
        {
            property.kind = 6;
            property.intValue = value.AsBool() ? 1 : 0;
        }
        else if (value.IsNumber())
        {
            property.kind = 1;
            property.values[0] = static_cast<float>(value.AsNumber());
            property.intValue = static_cast<int32_t>(std::clamp(value.AsNumber(), -2147483648.0, 2147483647.0));
        }
        else if (value.IsArray() && value.Size() >= 1 && value.Size() <= 4)
        {
            property.kind = static_cast<uint8_t>(value.Size());
            for (size_t c = 0; c < value.Size(); ++c)
                property.values[c] = static_cast<float>(value.At(c).AsNumber());
        }
        else
        {
            error = fmt::format("property '{}' is neither a number, a bool nor one to four numbers", name);
            return false;
        }
        properties.push_back(std::move(property));
    }
    if (properties.size() > MaxProperties)
    {
        error = fmt::format("has more than {} properties", MaxProperties);
        return false;
    }

    textures.clear();
    const JSON::Value& textureList = document.Get("textures");
    for (size_t i = 0; i < textureList.Size() && textureList.IsObject(); ++i)
    {
        const std::string_view name = textureList.MemberKey(i);
        const std::string_view reference = textureList.MemberValue(i).AsString();
        MaterialTexture texture{std::string(name), HashName(name), MaterialResolveReference(sourcePath, reference), 0};
        if (texture.textureId.IsZero())
        {
            error = fmt::format("texture '{}' names '{}', which isn't in the content", name, reference);
            return false;
        }
        texture.texture = AssetReferenceResolver::FromGuid(texture.textureId, MaterialTextureTypeHash);
        textures.push_back(std::move(texture));
    }

    overrides = 0;
    overrideState = PipelineState();
    const JSON::Value& state = document.Get("state");
    const auto word = [&](const char* key, const auto& words, uint8_t& out, uint16_t bit) {
        const JSON::Value& value = state.Get(key);
        if (value.IsNull())
            return true;
        if (!MaterialPickWord(value.AsString(), words, out))
        {
            error = fmt::format("state \"{}\" '{}' isn't one of its words", key, value.AsString());
            return false;
        }
        overrides |= bit;
        return true;
    };
    if (!word("blend", blendWords, overrideState.blend, MaterialOverride::Blend) ||
        !word("depth", depthWords, overrideState.depth, MaterialOverride::Depth) ||
        !word("cull", cullWords, overrideState.cull, MaterialOverride::Cull))
        return false;
    if (state.Get("wireframe").IsBool())
    {
        overrideState.wireframe = state.Get("wireframe").AsBool() ? 1 : 0;
        overrides |= MaterialOverride::Wireframe;
    }
    if (state.Get("depthBias").IsNumber())
    {
        overrideState.depthBiasConstant = static_cast<float>(state.Get("depthBias").AsNumber());
        overrides |= MaterialOverride::DepthBias;
    }
    if (state.Get("slopeBias").IsNumber())
    {
        overrideState.depthBiasSlope = static_cast<float>(state.Get("slopeBias").AsNumber());
        overrides |= MaterialOverride::SlopeBias;
    }
    if (state.Get("depthCompare").IsNumber())
    {
        overrideState.depthCompare = static_cast<uint8_t>(std::clamp(state.Get("depthCompare").AsNumber(), 0.0, 7.0));
        overrides |= MaterialOverride::DepthCompare;
    }

    // A reference to another kind of asset, or a shader that doesn't import, would cook and only fail when
    // drawn: with the database at hand, what is not loaded yet is loaded to be checked.
    Asset* heldShader = nullptr;
    ShaderAsset* shaderAsset = GetShader();
    if (shaderAsset == nullptr && AssetDatabase::IsInitialized())
    {
        heldShader = AssetDatabase::LoadProduct(shaderId);
        shaderAsset = dynamic_cast<ShaderAsset*>(heldShader);
        if (shaderAsset == nullptr)
        {
            error = heldShader != nullptr ? fmt::format("names '{}' as its shader, which is no shader", shaderText)
                                          : fmt::format("names shader '{}', which doesn't import", shaderText);
            if (heldShader != nullptr)
                AssetDatabase::ReleaseRef(heldShader);
            return false;
        }
    }
    const bool shaderFits = shaderAsset == nullptr || MaterialFitsShader(*shaderAsset, error);
    if (heldShader != nullptr)
        AssetDatabase::ReleaseRef(heldShader);
    if (!shaderFits)
        return false;
    if (AssetDatabase::IsInitialized())
        for (const MaterialTexture& texture : textures)
        {
            Asset* held = AssetDatabase::LoadProduct(texture.textureId);
            const bool isTexture = dynamic_cast<TextureAsset*>(held) != nullptr;
            if (held != nullptr)
                AssetDatabase::ReleaseRef(held);
            if (!isTexture)
            {
                const std::string path = AssetDatabase::FindPathByGuid(texture.textureId);
                error = fmt::format("texture '{}' names '{}', which {}", texture.name,
                                    path.empty() ? texture.textureId.ToString() : path,
                                    held != nullptr ? "is no texture" : "doesn't import");
                return false;
            }
        }
    keywordKey = ShaderAsset::KeywordKey(keywords);
    return true;
}

bool MaterialAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (properties.size() > MaxProperties || textures.size() > MaxProperties)
        return false;
    record.Write<uint32_t>(MaterialRecordVersion);
    MaterialWriteGuid(record, shaderId);
    record.Write<uint64_t>(keywordKey);
    record.Write<uint32_t>(static_cast<uint32_t>(keywords.size()));
    for (const std::string& keyword : keywords)
        record.WriteString(keyword);
    record.Write<uint32_t>(renderQueue);
    record.Write<float>(alphaClip);
    record.Write<int32_t>(sortingPriority);
    record.Write<uint32_t>(static_cast<uint32_t>(properties.size()));
    for (const MaterialProperty& property : properties)
    {
        record.WriteString(property.name);
        record.Write<uint8_t>(property.kind);
        record.WriteBytes(property.values, sizeof(property.values));
        record.Write<int32_t>(property.intValue);
    }
    record.Write<uint32_t>(static_cast<uint32_t>(textures.size()));
    for (const MaterialTexture& texture : textures)
    {
        record.WriteString(texture.name);
        MaterialWriteGuid(record, texture.textureId);
    }
    record.Write<uint16_t>(overrides);
    record.Write(overrideState);
    return true;
}

bool MaterialAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    keywords.clear();
    properties.clear();
    textures.clear();
    uint32_t recordVersion = 0, count = 0;
    bool ok = record.Read(recordVersion) && recordVersion == MaterialRecordVersion && record.Read(shaderId.A) &&
              record.Read(shaderId.B) && record.Read(keywordKey) && record.Read(count) && count <= 64 &&
              uint64_t(count) * 4 <= record.Remaining();
    for (uint32_t i = 0; ok && i < count; ++i)
        keywords.emplace_back(record.ReadString());
    ok = ok && record.Read(renderQueue) && record.Read(alphaClip) && record.Read(sortingPriority) && record.Read(count) &&
         count <= MaxProperties && uint64_t(count) * 25 <= record.Remaining();
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        MaterialProperty& property = properties.emplace_back();
        property.name = std::string(record.ReadString());
        property.nameHash = HashName(property.name);
        ok = record.Read(property.kind) && property.kind >= 1 && property.kind <= 6 &&
             record.ReadBytes(property.values, sizeof(property.values)) && record.Read(property.intValue);
    }
    ok = ok && record.Read(count) && count <= MaxProperties && uint64_t(count) * 20 <= record.Remaining();
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        MaterialTexture& texture = textures.emplace_back();
        texture.name = std::string(record.ReadString());
        texture.nameHash = HashName(texture.name);
        ok = record.Read(texture.textureId.A) && record.Read(texture.textureId.B);
    }
    ok = ok && record.Read(overrides) && record.Read(overrideState) && !record.Failed;
    if (!ok)
    {
        QF_LOG_ERROR("Graphics", "MaterialAsset::LoadCooked: {} has a damaged material record. Material left empty",
                     GraphicsAssetLabel(*this, "material"));
        keywords.clear();
        properties.clear();
        textures.clear();
        shaderId = Guid();
        return false;
    }
    shader = AssetReferenceResolver::FromGuid(shaderId, MaterialShaderTypeHash);
    for (MaterialTexture& texture : textures)
        texture.texture = texture.textureId.IsZero() ? 0 : AssetReferenceResolver::FromGuid(texture.textureId, MaterialTextureTypeHash);
    return true;
}

uint64_t MaterialSlots::Get(std::span<const uint64_t> slots, uint32_t slot)
{
    if (slot >= slots.size() || slots[slot] == 0)
        return 0;
    return dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(slots[slot])) != nullptr ? slots[slot] : 0;
}
} // namespace Quillfern
