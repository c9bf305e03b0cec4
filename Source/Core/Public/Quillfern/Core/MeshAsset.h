#pragma once
// MeshAsset: 52-byte vertices (GraphicsContract.h) and u32 indices, one submesh per glTF primitive, its
// local bounds, its blend shapes and, for a skinned mesh, each vertex's skin influences. The CPU arrays
// stay after Upload: effects and skinning read them.
//
// Cooked record (version MeshRecordVersion): u32 version, u32 vertex count, u32 index count,
// u32 submesh count, u32 blend-shape count, u32 influence count (0 or the vertex count), bounds min and
// max (6 x f32), submeshes {u32 first index, u32 index count, u32 material slot}, blend-shape names
// (strings). The payload holds the vertices, the indices, per blend shape a position delta and a normal
// delta (3 x f32 each) per vertex, then the influences (SkinInfluence). Version 1 records (no influence
// count, no influences) still load.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct MeshSubmesh
{
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    uint32_t materialSlot = 0;
};

// Reflected "MeshAsset": base Asset, creatable, no fields of its own.
class MeshAsset : public Asset
{
    QF_REFLECTED(MeshAsset, Asset)
public:
    static constexpr uint32_t MeshRecordVersion = 2;

    MeshAsset() = default;
    ~MeshAsset() override = default;

    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False, the mesh left empty, for a short record, counts beyond the bytes present, an index past the
    // vertex count or a submesh past the indices.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnLoad() override;
    void OnUnload() override;

    // The blend shape's index by its exact name, -1 when the mesh has none of that name.
    int32_t FindBlendShape(std::string_view name) const;
    // Empty when the arrays hang together; else what is wrong (an index past the vertex count, ...).
    std::string Validate() const;
    // Tangents from the positions, normals and texture coordinates, for meshes that come without.
    void ComputeTangents();
    void ComputeBounds();
    bool HasBounds() const { return boundsMax.x >= boundsMin.x; }

    // Creates the GPU buffers when rendering is available (or on the device given) and fills them;
    // called again after a device rebuild, it fills the same buffers.
    bool Upload();
    bool Upload(RHI::Device* device);
    void ReleaseGpu();
    bool HasGpuData() const { return vertexAddress != 0 && indexBuffer; }
    bool HasSkin() const { return !skinInfluences.empty(); }

    std::pmr::vector<MeshVertex> vertices{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> indices{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<MeshSubmesh> submeshes{Memory::GetResource(MemoryTag::Asset)};
    Vec3 boundsMin{1, 1, 1};
    Vec3 boundsMax{-1, -1, -1}; // below the minimum: no bounds
    std::vector<std::string> blendShapeNames;
    // Per blend shape, vertex count x (position delta, normal delta).
    std::pmr::vector<float> blendShapeDeltas{Memory::GetResource(MemoryTag::Asset)};
    // Empty, or one per vertex.
    std::pmr::vector<SkinInfluence> skinInfluences{Memory::GetResource(MemoryTag::Asset)};

    RHI::BufferHandle vertexBuffer;
    RHI::BufferHandle indexBuffer;
    uint64_t vertexAddress = 0;
    uint64_t indexAddress = 0;
    // The skinning kernel's inputs, made by Upload when the mesh has influences or blend shapes.
    RHI::BufferHandle skinBuffer;
    RHI::BufferHandle shapeBuffer;
    uint64_t skinAddress = 0;
    uint64_t shapeAddress = 0;
    // The byte sizes the four buffers (vertex, index, skin, blend shape) were made with: a later Upload
    // of longer arrays makes them again.
    uint64_t gpuBytes[4] = {};
    RHI::Device* gpuDevice = nullptr;
};
} // namespace Quillfern
