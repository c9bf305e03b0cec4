#include <Quillfern/Core/Skinning.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/RHIRecording.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr uint64_t SkinDeltaFloatsPerVertex = 6;

struct ShapeWeight
{
    uint32_t shape;
    float weight;
};
static_assert(sizeof(ShapeWeight) == 8);

// The weights the kernel applies: within the mesh's shapes, finite and not 0.
template <class Visit>
void ForEachActiveShape(const MeshAsset& mesh, std::span<const float> weights, Visit&& visit)
{
    const size_t shapes = std::min(weights.size(), mesh.blendShapeNames.size());
    for (size_t s = 0; s < shapes; ++s)
        if (weights[s] != 0.0f && std::isfinite(weights[s]))
            visit(static_cast<uint32_t>(s), weights[s]);
}
} // namespace

void BuildSkinPalette(const SkinAsset& skin, std::span<const Mat4> boneMatrices, std::span<const int16_t> remap,
                      Mat4* palette, uint32_t count)
{
    count = std::min(count, skin.GetBoneCount());
    for (uint32_t i = 0; i < count; ++i)
    {
        const int64_t bone = remap.empty() ? int64_t(i) : (i < remap.size() ? int64_t(remap[i]) : -1);
        palette[i] = bone >= 0 && size_t(bone) < boneMatrices.size() ? boneMatrices[size_t(bone)] * skin.inverseBindPoses[i]
                                                                   : Mat4::Identity();
    }
}

SkinBounds ComputeBlendShapeBounds(const MeshAsset& mesh, std::span<const Mat4> palette, std::span<const float> weights)
{
    SkinBounds bounds;
    const size_t vertexCount = mesh.vertices.size();
    const bool deltasFit = mesh.blendShapeDeltas.size() == mesh.blendShapeNames.size() * vertexCount * SkinDeltaFloatsPerVertex;
    const bool skinned = !palette.empty() && mesh.skinInfluences.size() == vertexCount;
    for (size_t v = 0; v < vertexCount; ++v)
    {
        Vec3 position{mesh.vertices[v].position[0], mesh.vertices[v].position[1], mesh.vertices[v].position[2]};
        if (deltasFit)
            ForEachActiveShape(mesh, weights, [&](uint32_t shape, float weight) {
                const float* delta = &mesh.blendShapeDeltas[(uint64_t(shape) * vertexCount + v) * SkinDeltaFloatsPerVertex];
                position = position + Vec3{delta[0], delta[1], delta[2]} * weight;
            });
        if (skinned)
        {
            const SkinInfluence& influence = mesh.skinInfluences[v];
            Vec3 blended{0, 0, 0};
            float total = 0.0f;
            for (int k = 0; k < 4; ++k)
                if (influence.joints[k] < palette.size() && influence.weights[k] != 0.0f)
                {
                    blended = blended + palette[influence.joints[k]].TransformPoint(position) * influence.weights[k];
                    total += influence.weights[k];
                }
            if (total > 0.0f)
                position = blended * (1.0f / total);
        }
        if (v == 0)
            bounds.min = bounds.max = position;
        bounds.min = {std::min(bounds.min.x, position.x), std::min(bounds.min.y, position.y), std::min(bounds.min.z, position.z)};
        bounds.max = {std::max(bounds.max.x, position.x), std::max(bounds.max.y, position.y), std::max(bounds.max.z, position.z)};
    }
    return bounds;
}

void SkinnedVertexBuffer::Reserve(RHI::Device& device, uint64_t vertexCount)
{
    if (vertexCount <= capacity && buffer)
    {
        address = RHI::GetBufferDeviceAddress(device, buffer); // a rebuilt device moves it
        return;
    }
    Release(device);
    if (vertexCount == 0)
        return;
    RHI::BufferDesc desc{vertexCount * sizeof(MeshVertex), RHI::BufferUsage::Storage | RHI::BufferUsage::DeviceAddress,
                         static_cast<uint8_t>(RHI::BufferMemory::DeviceLocal), "SkinnedVertices"};
    buffer = RHI::CreateBufferResource(device, &desc);
    if (!buffer)
        return;
    capacity = vertexCount;
    address = RHI::GetBufferDeviceAddress(device, buffer);
}

void SkinnedVertexBuffer::Release(RHI::Device& device)
{
    if (buffer)
        RHI::DestroyResource(device, buffer);
    buffer = RHI::BufferHandle();
    capacity = 0;
    address = 0;
}

void SkinningBatch::Begin(SkinnedVertexBuffer* buffer)
{
    dispatches.clear();
    target = buffer;
    usedVertices = 0;
}

uint64_t SkinningBatch::Add(RHI::Device& device, const MeshAsset& mesh, std::span<const Mat4> palette,
                            std::span<const float> weights)
{
    const uint64_t vertexCount = mesh.vertices.size();
    if (target == nullptr || target->address == 0 || !mesh.HasGpuData() || vertexCount == 0 ||
        usedVertices + vertexCount > target->capacity)
        return 0;
    SkinningPush push{};
    push.sourceVertices = mesh.vertexAddress;
    push.targetVertices = target->address + usedVertices * sizeof(MeshVertex);
    push.vertexCount = static_cast<uint32_t>(vertexCount);
    if (!palette.empty() && mesh.skinAddress != 0)
    {
        const RHI::UploadAllocation upload = RHI::AllocateUpload(device, palette.size_bytes(), 16);
        if (upload.mapped == nullptr)
            return 0;
        std::memcpy(upload.mapped, palette.data(), palette.size_bytes());
        push.palette = RHI::GetBufferDeviceAddress(device, upload.buffer) + upload.offset;
        push.influences = mesh.skinAddress;
        push.boneCount = static_cast<uint32_t>(palette.size());
    }
    uint32_t shapeCount = 0;
    if (mesh.shapeAddress != 0)
        ForEachActiveShape(mesh, weights, [&](uint32_t, float) { ++shapeCount; });
    if (shapeCount > 0)
    {
        const RHI::UploadAllocation upload = RHI::AllocateUpload(device, uint64_t(shapeCount) * sizeof(ShapeWeight), 16);
        if (upload.mapped == nullptr)
            return 0;
        auto* out = static_cast<ShapeWeight*>(upload.mapped);
        ForEachActiveShape(mesh, weights, [&](uint32_t shape, float weight) { *out++ = {shape, weight}; });
        push.shapeDeltas = mesh.shapeAddress;
        push.shapeWeights = RHI::GetBufferDeviceAddress(device, upload.buffer) + upload.offset;
        push.shapeCount = shapeCount;
    }
    dispatches.push_back(push);
    usedVertices += vertexCount;
    return push.targetVertices;
}

void SkinningBatch::Record(RHI::CommandList& commands, RHI::PipelineHandle pipeline)
{
    if (pipeline && !dispatches.empty())
    {
        RHI::SetPipeline(commands, pipeline);
        for (const SkinningPush& push : dispatches)
        {
            RHI::PushConstants(commands, std::span(reinterpret_cast<const uint8_t*>(&push), sizeof(push)));
            RHI::Dispatch(commands, (push.vertexCount + SkinningGroupSize - 1) / SkinningGroupSize, 1, 1);
        }
    }
    dispatches.clear();
    usedVertices = 0;
}
} // namespace Quillfern
