#include <Quillfern/Core/MeshAsset.h>

#include "GraphicsAssetLabel.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RenderSystem.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
// The vertices and indices travel in the mesh's own cooked form, not as reflected fields.
QF_REFLECT(MeshAsset) { type.Creatable(); }

namespace
{
constexpr uint64_t MeshDeltaFloatsPerVertex = 6;
constexpr uint32_t MeshMaxBlendShapes = 4096;
} // namespace

int32_t MeshAsset::FindBlendShape(std::string_view name) const
{
    for (size_t i = 0; i < blendShapeNames.size(); ++i)
        if (blendShapeNames[i] == name)
            return static_cast<int32_t>(i);
    return -1;
}

std::string MeshAsset::Validate() const
{
    const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
    for (size_t i = 0; i < indices.size(); ++i)
        if (indices[i] >= vertexCount)
            return fmt::format("index {} is {}, past the {} vertices", i, indices[i], vertexCount);
    for (size_t s = 0; s < submeshes.size(); ++s)
        if (uint64_t(submeshes[s].firstIndex) + submeshes[s].indexCount > indices.size())
            return fmt::format("submesh {} runs past the {} indices", s, indices.size());
    if (blendShapeDeltas.size() != blendShapeNames.size() * vertices.size() * MeshDeltaFloatsPerVertex)
        return "its blend-shape deltas don't match its vertices";
    if (!skinInfluences.empty() && skinInfluences.size() != vertices.size())
        return "its skin influences don't match its vertices";
    return {};
}

void MeshAsset::ComputeBounds()
{
    if (vertices.empty())
    {
        boundsMin = {1, 1, 1};
        boundsMax = {-1, -1, -1};
        return;
    }
    boundsMin = boundsMax = {vertices[0].position[0], vertices[0].position[1], vertices[0].position[2]};
    for (const MeshVertex& vertex : vertices)
    {
        boundsMin = {std::min(boundsMin.x, vertex.position[0]), std::min(boundsMin.y, vertex.position[1]),
                     std::min(boundsMin.z, vertex.position[2])};
        boundsMax = {std::max(boundsMax.x, vertex.position[0]), std::max(boundsMax.y, vertex.position[1]),
                     std::max(boundsMax.z, vertex.position[2])};
    }
}

void MeshAsset::ComputeTangents()
{
    std::vector<float> tangent(vertices.size() * 3, 0.0f), bitangent(vertices.size() * 3, 0.0f);
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size())
            continue;
        const MeshVertex& va = vertices[a];
        const MeshVertex& vb = vertices[b];
        const MeshVertex& vc = vertices[c];
        float e1[3], e2[3];
        for (int k = 0; k < 3; ++k)
        {
            e1[k] = vb.position[k] - va.position[k];
            e2[k] = vc.position[k] - va.position[k];
        }
        const float du1 = vb.u - va.u, dv1 = vb.v - va.v, du2 = vc.u - va.u, dv2 = vc.v - va.v;
        const float determinant = du1 * dv2 - du2 * dv1;
        if (std::fabs(determinant) < 1e-12f)
            continue;
        const float r = 1.0f / determinant;
        for (uint32_t vertex : {a, b, c})
            for (int k = 0; k < 3; ++k)
            {
                tangent[vertex * 3 + k] += (e1[k] * dv2 - e2[k] * dv1) * r;
                bitangent[vertex * 3 + k] += (e2[k] * du1 - e1[k] * du2) * r;
            }
    }
    for (size_t v = 0; v < vertices.size(); ++v)
    {
        MeshVertex& vertex = vertices[v];
        const float* n = vertex.normal;
        float* t = &tangent[v * 3];
        // Gram-Schmidt against the normal; a vertex without a usable direction gets any perpendicular one.
        const float along = n[0] * t[0] + n[1] * t[1] + n[2] * t[2];
        float o[3] = {t[0] - n[0] * along, t[1] - n[1] * along, t[2] - n[2] * along};
        float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        if (length < 1e-8f)
        {
            const float helper[3] = {std::fabs(n[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(n[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
            const float d = n[0] * helper[0] + n[1] * helper[1];
            o[0] = helper[0] - n[0] * d;
            o[1] = helper[1] - n[1] * d;
            o[2] = -n[2] * d;
            length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
            length = length < 1e-8f ? 1.0f : length;
        }
        const float* b = &bitangent[v * 3];
        const float cross[3] = {n[1] * o[2] - n[2] * o[1], n[2] * o[0] - n[0] * o[2], n[0] * o[1] - n[1] * o[0]};
        const float handedness = cross[0] * b[0] + cross[1] * b[1] + cross[2] * b[2] < 0.0f ? -1.0f : 1.0f;
        vertex.tangent[0] = o[0] / length;
        vertex.tangent[1] = o[1] / length;
        vertex.tangent[2] = o[2] / length;
        vertex.tangent[3] = handedness;
    }
}

bool MeshAsset::Cook(CookedWriter& record, CookedWriter& payload)
{
    if (!Validate().empty())
        return false;
    record.Write<uint32_t>(MeshRecordVersion);
    record.Write<uint32_t>(static_cast<uint32_t>(vertices.size()));
    record.Write<uint32_t>(static_cast<uint32_t>(indices.size()));
    record.Write<uint32_t>(static_cast<uint32_t>(submeshes.size()));
    record.Write<uint32_t>(static_cast<uint32_t>(blendShapeNames.size()));
    record.Write<uint32_t>(static_cast<uint32_t>(skinInfluences.size()));
    const float bounds[6] = {boundsMin.x, boundsMin.y, boundsMin.z, boundsMax.x, boundsMax.y, boundsMax.z};
    record.WriteBytes(bounds, sizeof(bounds));
    for (const MeshSubmesh& submesh : submeshes)
        record.Write(submesh);
    for (const std::string& name : blendShapeNames)
        record.WriteString(name);
    payload.WriteBytes(vertices.data(), vertices.size() * sizeof(MeshVertex));
    payload.WriteBytes(indices.data(), indices.size() * sizeof(uint32_t));
    payload.WriteBytes(blendShapeDeltas.data(), blendShapeDeltas.size() * sizeof(float));
    payload.WriteBytes(skinInfluences.data(), skinInfluences.size() * sizeof(SkinInfluence));
    return true;
}

bool MeshAsset::LoadCooked(CookedReader& record, CookedReader& payload)
{
    vertices.clear();
    indices.clear();
    submeshes.clear();
    blendShapeNames.clear();
    blendShapeDeltas.clear();
    skinInfluences.clear();
    uint32_t recordVersion = 0, vertexCount = 0, indexCount = 0, submeshCount = 0, shapeCount = 0, influenceCount = 0;
    float bounds[6] = {};
    bool ok = record.Read(recordVersion) && (recordVersion == 1 || recordVersion == MeshRecordVersion) &&
              record.Read(vertexCount) && record.Read(indexCount) && record.Read(submeshCount) && record.Read(shapeCount) &&
              (recordVersion == 1 || record.Read(influenceCount)) && record.ReadBytes(bounds, sizeof(bounds)) &&
              shapeCount <= MeshMaxBlendShapes && (influenceCount == 0 || influenceCount == vertexCount);
    // The counts come from the file: the bytes they imply must be present before anything is sized by them.
    const uint64_t deltaFloats = uint64_t(shapeCount) * vertexCount * MeshDeltaFloatsPerVertex;
    ok = ok && record.Remaining() >= uint64_t(submeshCount) * sizeof(MeshSubmesh) + uint64_t(shapeCount) * 4 &&
         payload.Remaining() >= uint64_t(vertexCount) * sizeof(MeshVertex) + uint64_t(indexCount) * 4 + deltaFloats * 4 +
                                    uint64_t(influenceCount) * sizeof(SkinInfluence);
    if (ok)
    {
        submeshes.resize(submeshCount);
        record.ReadBytes(submeshes.data(), uint64_t(submeshCount) * sizeof(MeshSubmesh));
        for (uint32_t i = 0; i < shapeCount; ++i)
            blendShapeNames.emplace_back(record.ReadString());
        vertices.resize(vertexCount);
        indices.resize(indexCount);
        blendShapeDeltas.resize(deltaFloats);
        payload.ReadBytes(vertices.data(), uint64_t(vertexCount) * sizeof(MeshVertex));
        payload.ReadBytes(indices.data(), uint64_t(indexCount) * 4);
        payload.ReadBytes(blendShapeDeltas.data(), deltaFloats * 4);
        skinInfluences.resize(influenceCount);
        payload.ReadBytes(skinInfluences.data(), uint64_t(influenceCount) * sizeof(SkinInfluence));
        ok = !record.Failed && !payload.Failed;
    }
    // An index past the vertices would have a shader read past the vertex buffer.
    const std::string fault = ok ? Validate() : std::string("its record is damaged");
    if (!fault.empty())
    {
        QF_LOG_ERROR("Graphics", "MeshAsset::LoadCooked: {}: {}. Mesh left empty",
                     GraphicsAssetLabel(*this, "mesh"), fault);
        vertices.clear();
        indices.clear();
        submeshes.clear();
        blendShapeNames.clear();
        blendShapeDeltas.clear();
        skinInfluences.clear();
        return false;
    }
    boundsMin = {bounds[0], bounds[1], bounds[2]};
    boundsMax = {bounds[3], bounds[4], bounds[5]};
    return true;
}

void MeshAsset::OnLoad() { Upload(); }
void MeshAsset::OnUnload() { ReleaseGpu(); }

bool MeshAsset::Upload() { return Upload(RenderSystem::GetDevice()); }

bool MeshAsset::Upload(RHI::Device* device)
{
    if (device == nullptr || vertices.empty() || indices.empty())
        return false;
    if (gpuDevice != device)
    {
        vertexBuffer = RHI::BufferHandle();
        indexBuffer = RHI::BufferHandle();
        skinBuffer = RHI::BufferHandle();
        shapeBuffer = RHI::BufferHandle();
    }
    gpuDevice = device;
    const std::string name = virtualPath.empty() ? std::string("Mesh") : virtualPath;
    struct Slot
    {
        RHI::BufferHandle& buffer;
        uint64_t& address;
        const void* data;
        uint64_t bytes;
        uint8_t usage;
        const char* what;
    };
    // The skinning kernel's inputs are read by address only; vertices and indices by address and as indices.
    const uint8_t byAddress = RHI::BufferUsage::Storage | RHI::BufferUsage::DeviceAddress | RHI::BufferUsage::TransferDst;
    Slot slots[4] = {
        {vertexBuffer, vertexAddress, vertices.data(), vertices.size() * sizeof(MeshVertex), byAddress, " vertices"},
        {indexBuffer, indexAddress, indices.data(), indices.size() * sizeof(uint32_t), uint8_t(byAddress | RHI::BufferUsage::Index), " indices"},
        {skinBuffer, skinAddress, skinInfluences.data(), skinInfluences.size() * sizeof(SkinInfluence), byAddress, " skin"},
        {shapeBuffer, shapeAddress, blendShapeDeltas.data(), blendShapeDeltas.size() * sizeof(float), byAddress, " blend shapes"},
    };
    bool complete = true;
    for (size_t i = 0; i < 4; ++i)
    {
        Slot& slot = slots[i];
        // A buffer too small for the arrays now (or no longer needed) is released and made again: an upload
        // past its end would be refused and leave the old contents drawn.
        if (slot.buffer && (slot.bytes == 0 || slot.bytes > gpuBytes[i]))
        {
            RHI::DestroyResource(*device, slot.buffer);
            slot.buffer = RHI::BufferHandle();
            slot.address = 0;
            gpuBytes[i] = 0;
        }
        if (slot.bytes == 0)
            continue;
        if (!slot.buffer)
        {
            const std::string bufferName = name + slot.what;
            RHI::BufferDesc desc{slot.bytes, slot.usage, static_cast<uint8_t>(RHI::BufferMemory::DeviceLocal), bufferName.c_str()};
            slot.buffer = RHI::CreateBufferResource(*device, &desc);
            gpuBytes[i] = slot.buffer ? slot.bytes : 0;
        }
        complete = complete && bool(slot.buffer);
    }
    if (!complete)
    {
        ReleaseGpu();
        return false;
    }
    for (Slot& slot : slots)
    {
        if (!slot.buffer)
            continue;
        RHI::UploadBuffer(*device, slot.buffer, std::span(static_cast<const uint8_t*>(slot.data), slot.bytes), 0);
        slot.address = RHI::GetBufferDeviceAddress(*device, slot.buffer);
    }
    if (!HasBounds())
        ComputeBounds();
    return true;
}

void MeshAsset::ReleaseGpu()
{
    if (gpuDevice != nullptr && gpuDevice == RenderSystem::GetDevice())
    {
        if (vertexBuffer)
            RHI::DestroyResource(*gpuDevice, vertexBuffer);
        if (indexBuffer)
            RHI::DestroyResource(*gpuDevice, indexBuffer);
        if (skinBuffer)
            RHI::DestroyResource(*gpuDevice, skinBuffer);
        if (shapeBuffer)
            RHI::DestroyResource(*gpuDevice, shapeBuffer);
    }
    vertexBuffer = RHI::BufferHandle();
    indexBuffer = RHI::BufferHandle();
    skinBuffer = RHI::BufferHandle();
    shapeBuffer = RHI::BufferHandle();
    vertexAddress = indexAddress = skinAddress = shapeAddress = 0;
    for (uint64_t& bytes : gpuBytes)
        bytes = 0;
    gpuDevice = nullptr;
}
} // namespace Quillfern
