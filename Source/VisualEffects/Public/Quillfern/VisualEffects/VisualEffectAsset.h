#pragma once
// VisualEffectAsset: owns one CompiledEffect, filled from its cooked form or from a freshly compiled
// effect (Adopt), and refuses any record that fails CompiledEffect::Check. While loaded it holds the
// meshes and textures the effect names. An asset is either empty or holds a record that passed.
//
// Cooked form: the record is u32 version (26), u32 shader count, u32 system count, then the body of
// CompiledEffect::Write. The payload holds each shader: u32 n + n strings (u32 length + bytes) of the
// shader's own string table, u32 R + its record, u32 P + its payload. The import-state section is u32 n
// + n x {string name, u64 value}.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
// One cooked piece set as the effect's payload stores each shader (and qfeffect its cooked files): u32 n, n
// strings (u32 length, bytes), u32 R and the record, u32 P and the payload. Read takes them in place; false
// when a length runs past the bytes. The readers it makes see the strings as their string table.
struct CookedPieces
{
    std::vector<uint32_t> offsets;
    std::string text;
    uint32_t count = 0;
    const uint8_t* record = nullptr;
    uint32_t recordSize = 0;
    const uint8_t* payload = nullptr;
    uint32_t payloadSize = 0;

    bool Read(CookedReader& reader);
    CookedReader RecordReader() const;
    CookedReader PayloadReader() const;
};

// Reflected "VisualEffectAsset": base Asset, creatable, no reflected fields; the compiled effect travels
// in its own cooked form.
class VisualEffectAsset : public Asset
{
    QF_REFLECTED(VisualEffectAsset, Asset)
public:
    VisualEffectAsset();
    ~VisualEffectAsset() override;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    bool WriteImportState(CookedWriter& writer) override;
    bool ReadImportState(CookedReader& reader) override;
    void OnLoad() override;
    void OnUnload() override;

    // Takes the record's fields and every shader of the list (left empty), then checks; false (the
    // effect cleared, the ERROR logged) when the check refuses it.
    bool Adopt(CompiledEffect& compiled, std::vector<ShaderAsset*>& shaderList);
    // Takes the other asset's compiled effect; the other keeps the old, released record.
    void Swap(VisualEffectAsset& other);
    // Holds every mesh port's mesh, every kernel texture and every output texture (OnLoad's work).
    void HoldMesh();

    const CompiledEffect& GetEffect() const { return *effect; }
    uint64_t GetShader(uint32_t index) const;
    uint64_t GetOutputMaterial(uint32_t system, uint32_t output) const;
    void GetKernelTextures(uint32_t system, uint32_t kernel, std::vector<EffectKernelTexture>& out) const;
    void GetMeshes(std::vector<std::pair<uint32_t, uint64_t>>& out) const;

private:
    std::unique_ptr<CompiledEffect> effect;
};
} // namespace Quillfern
