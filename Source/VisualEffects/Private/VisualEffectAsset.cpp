// The visual-effect asset: cooked record and shader payload, adoption of a compiled effect, swapping,
// holding meshes and textures while loaded, and the getters the effect runtime reads.
#include <Quillfern/VisualEffects/EffectStage.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>

#include <string>
#include <utility>

namespace Quillfern
{
QF_REFLECT(VisualEffectAsset) { type.Creatable(); }

#define QF_EFFECT_ASSET_LOG(level, function, ...)                                                                  \
    QF_LOG_AT(level, "VisualEffects", "Source/VisualEffects/Private/VisualEffectAsset", __LINE__, function, __VA_ARGS__)

namespace
{
// Loads the guid with one reference and keeps it when the product is of the wanted type; else WARNs and
// gives the reference back. The handle, or 0.
uint64_t EffectAssetHold(const Guid& guid, uint64_t wantedType, const char* function, const char* unresolved,
                         const char* mistyped)
{
    if (guid.IsZero())
        return 0;
    Asset* asset = AssetDatabase::LoadProduct(guid);
    if (asset == nullptr)
    {
        QF_EFFECT_ASSET_LOG(LogLevel::Warn, function, fmt::runtime(unresolved), guid.ToString());
        return 0;
    }
    if (asset->GetTypeHash() != wantedType)
    {
        QF_EFFECT_ASSET_LOG(LogLevel::Warn, function, fmt::runtime(mistyped), guid.ToString());
        AssetDatabase::ReleaseRef(asset);
        return 0;
    }
    return asset->GetHandle();
}

uint64_t EffectAssetHoldTexture(const Guid& guid)
{
    return EffectAssetHold(guid, TextureAsset::StaticType()->Hash, "HoldTexture",
                           "an effect uses texture {} (nothing resolves it)", "an effect uses {} (not a texture)");
}

// The shader's record and payload as the effect's payload carries them.
bool EffectAssetCookShader(ShaderAsset& shader, CookedWriter& payload)
{
    CookedStringTable strings;
    std::vector<uint8_t> record;
    std::vector<uint8_t> own;
    CookedWriter recordWriter(record, strings);
    CookedWriter payloadWriter(own, strings);
    if (!shader.Cook(recordWriter, payloadWriter))
        return false;
    payload.Write<uint32_t>(uint32_t(strings.Strings.size()));
    for (const std::string& text : strings.Strings)
    {
        payload.Write<uint32_t>(uint32_t(text.size()));
        payload.WriteBytes(text.data(), text.size());
    }
    payload.Write<uint32_t>(uint32_t(record.size()));
    payload.WriteBytes(record.data(), record.size());
    payload.Write<uint32_t>(uint32_t(own.size()));
    payload.WriteBytes(own.data(), own.size());
    return true;
}

// Reads a u32 length and takes that many bytes in place; false when they aren't all there.
bool EffectAssetTakeBytes(CookedReader& reader, const uint8_t*& data, uint32_t& size)
{
    if (!reader.Read(size) || reader.Remaining() < size)
    {
        reader.Failed = true;
        return false;
    }
    data = reader.Data + reader.Cursor;
    reader.Cursor += size;
    return true;
}

// One shader of the payload into shader; false when the payload ends inside it or the shader refuses.
bool EffectAssetLoadShader(CookedReader& payload, ShaderAsset& shader)
{
    CookedPieces pieces;
    if (!pieces.Read(payload))
        return false;
    CookedReader record = pieces.RecordReader();
    CookedReader own = pieces.PayloadReader();
    return shader.LoadCooked(record, own);
}
} // namespace

bool CookedPieces::Read(CookedReader& reader)
{
    offsets.assign(1, 0);
    text.clear();
    if (!reader.Read(count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!EffectAssetTakeBytes(reader, bytes, length) || text.size() + length > UINT32_MAX)
            return false;
        text.append(reinterpret_cast<const char*>(bytes), length);
        offsets.push_back(uint32_t(text.size()));
    }
    return EffectAssetTakeBytes(reader, record, recordSize) && EffectAssetTakeBytes(reader, payload, payloadSize);
}

CookedReader CookedPieces::RecordReader() const
{
    CookedReader reader(record, recordSize);
    reader.SetStringTable(offsets.data(), text.data(), count, uint32_t(text.size()));
    return reader;
}

CookedReader CookedPieces::PayloadReader() const
{
    CookedReader reader(payload, payloadSize);
    reader.SetStringTable(offsets.data(), text.data(), count, uint32_t(text.size()));
    return reader;
}

VisualEffectAsset::VisualEffectAsset() : effect(std::make_unique<CompiledEffect>()) {}

VisualEffectAsset::~VisualEffectAsset()
{
    effect->Clear();
}

bool VisualEffectAsset::Cook(CookedWriter& record, CookedWriter& payload)
{
    record.Write<uint32_t>(CompiledEffect::CookedVersion);
    record.Write<uint32_t>(uint32_t(effect->shaders.size()));
    record.Write<uint32_t>(uint32_t(effect->systems.size()));
    effect->Write(record);
    if (record.ReferencedAssets != nullptr && !effect->systems.empty())
    {
        std::vector<Guid>& dependencies = *record.ReferencedAssets;
        dependencies.push_back(EffectKernels::Reset);
        dependencies.push_back(EffectKernels::Arguments);
        bool sorts = false;
        bool strips = false;
        for (const EffectSystem& system : effect->systems)
        {
            strips = strips || system.stripCount != 0;
            for (const EffectOutput& output : system.outputs)
                sorts = sorts || output.sortMode != 0;
        }
        if (sorts)
        {
            dependencies.push_back(EffectKernels::BlockSort);
            dependencies.push_back(EffectKernels::Merge);
        }
        if (strips)
            dependencies.push_back(EffectKernels::Strip);
    }
    for (ShaderAsset* shader : effect->shaders)
        if (shader == nullptr || !EffectAssetCookShader(*shader, payload))
            return false;
    return true;
}

bool VisualEffectAsset::LoadCooked(CookedReader& record, CookedReader& payload)
{
    effect->Clear();
    effect->generation += 1;
    if (record.Failed)
        return false;
    uint32_t version = 0;
    uint32_t shaderCount = 0;
    uint32_t systemCount = 0;
    if (!record.Read(version) || !record.Read(shaderCount) || !record.Read(systemCount))
        return false;
    if (version != CompiledEffect::CookedVersion)
        return false;
    CompiledEffect fresh;
    if (!fresh.Read(record) || fresh.systems.size() != systemCount)
        return false;
    for (uint32_t i = 0; i < shaderCount; ++i)
    {
        auto* shader = new ShaderAsset();
        if (!EffectAssetLoadShader(payload, *shader))
        {
            delete shader;
            effect->Clear();
            return false;
        }
        effect->shaders.push_back(shader);
    }
    effect->MoveFieldsFrom(fresh);
    std::string error;
    if (!effect->Check(error))
    {
        QF_EFFECT_ASSET_LOG(LogLevel::Error, "LoadCooked", "a cooked effect was rejected: {}", error);
        effect->Clear();
        return false;
    }
    return true;
}

bool VisualEffectAsset::WriteImportState(CookedWriter& writer)
{
    effect->WriteImportState(writer);
    return true;
}

bool VisualEffectAsset::ReadImportState(CookedReader& reader)
{
    return effect->ReadImportState(reader);
}

void VisualEffectAsset::OnLoad()
{
    HoldMesh();
}

void VisualEffectAsset::OnUnload()
{
    effect->Release();
}

bool VisualEffectAsset::Adopt(CompiledEffect& compiled, std::vector<ShaderAsset*>& shaderList)
{
    effect->Clear();
    effect->generation += 1;
    effect->MoveFieldsFrom(compiled);
    effect->shaders.assign(shaderList.begin(), shaderList.end());
    shaderList.clear();
    std::string error;
    if (!effect->Check(error))
    {
        QF_EFFECT_ASSET_LOG(LogLevel::Error, "Adopt", "a compiled effect was rejected: {}", error);
        effect->Clear();
        return false;
    }
    return true;
}

void VisualEffectAsset::Swap(VisualEffectAsset& other)
{
    if (&other == this)
        return;
    // No effect instance outlives its asset's generation: instances compare it and rebuild.
    if (RHI::Device* device = RenderSystem::GetDevice())
        RHI::WaitIdle(*device);
    // Instances built from the outgoing record let go of it now; the stage rebuilds them next frame.
    EffectStage::ResetInstancesOf(*this);
    const bool wasHeld = effect->held;
    const uint32_t oldGeneration = effect->generation;
    effect->Release();
    std::swap(effect, other.effect);
    effect->generation = oldGeneration + 1;
    if (wasHeld)
        HoldMesh();
}

void VisualEffectAsset::HoldMesh()
{
    CompiledEffect& record = *effect;
    record.Release();
    record.heldTextures.clear();
    record.heldMeshes.clear();
    for (const EffectMeshPort& port : record.meshes)
        record.heldMeshes.push_back(EffectAssetHold(port.mesh, MeshAsset::StaticType()->Hash, "HoldMesh",
                                                    "an effect uses mesh {} (nothing resolves it)",
                                                    "an effect uses {} (not a mesh)"));
    for (const EffectSystem& system : record.systems)
    {
        for (const KernelTextureBinding& binding : system.initializeTextures)
            record.heldTextures.push_back(EffectAssetHoldTexture(binding.texture));
        for (const KernelTextureBinding& binding : system.updateTextures)
            record.heldTextures.push_back(EffectAssetHoldTexture(binding.texture));
    }
    size_t position = 0;
    for (const EffectSystem& system : record.systems)
        for (const EffectOutput& output : system.outputs)
        {
            MaterialAsset* material = position < record.materials.size() ? record.materials[position] : nullptr;
            ++position;
            if (material == nullptr)
                continue;
            for (const OutputTexture& texture : output.textures)
            {
                if (texture.texture.IsZero())
                    continue;
                for (MaterialTexture& entry : material->textures)
                    if (entry.name == texture.name)
                    {
                        entry.textureId = texture.texture;
                        entry.texture = EffectAssetHoldTexture(texture.texture);
                    }
            }
        }
    record.held = true;
}

uint64_t VisualEffectAsset::GetShader(uint32_t index) const
{
    return index < effect->shaders.size() && effect->shaders[index] != nullptr ? effect->shaders[index]->GetHandle() : 0;
}

uint64_t VisualEffectAsset::GetOutputMaterial(uint32_t system, uint32_t output) const
{
    if (system >= effect->systems.size() || output >= effect->systems[system].outputs.size())
        return 0;
    size_t position = output;
    for (uint32_t i = 0; i < system; ++i)
        position += effect->systems[i].outputs.size();
    return position < effect->materials.size() ? effect->materials[position]->GetHandle() : 0;
}

void VisualEffectAsset::GetKernelTextures(uint32_t system, uint32_t kernel, std::vector<EffectKernelTexture>& out) const
{
    out.clear();
    if (system >= effect->systems.size() || kernel > 1)
        return;
    size_t position = 0;
    for (uint32_t i = 0; i < system; ++i)
        position += effect->systems[i].initializeTextures.size() + effect->systems[i].updateTextures.size();
    const EffectSystem& record = effect->systems[system];
    if (kernel == 1)
        position += record.initializeTextures.size();
    for (const KernelTextureBinding& binding : kernel == 0 ? record.initializeTextures : record.updateTextures)
    {
        const uint64_t handle = position < effect->heldTextures.size() ? effect->heldTextures[position] : 0;
        out.push_back({binding.slot, binding.info, handle, -1});
        ++position;
    }
}

void VisualEffectAsset::GetMeshes(std::vector<std::pair<uint32_t, uint64_t>>& out) const
{
    out.clear();
    for (size_t m = 0; m < effect->meshes.size(); ++m)
        out.emplace_back(effect->meshes[m].recordOffset, m < effect->heldMeshes.size() ? effect->heldMeshes[m] : 0);
}
} // namespace Quillfern
