#pragma once
// Pipelines, descriptor sets and command recording of the graphics device. Pipelines take SPIR-V and the
// shader's reflected bindings: sets 0 to 2 come from a cache of set layouts keyed by the binding list, set 3
// is the device's bindless texture table. Transient sets live one frame. Every recording call takes the
// frame's command list first and refuses invalid input with one log line instead of recording it.

#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>

using VkDescriptorSet = struct VkDescriptorSet_T*;

namespace Quillfern::RHI
{
enum class BindingKind : uint8_t
{
    UniformBuffer = 0,
    StorageBuffer = 1,
    Texture = 2,
    Sampler = 3,
};

// One reflected binding. Stage bits: 0 vertex, 1 pixel, 2 compute; 0 means every graphics stage.
struct ShaderBinding
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint8_t kind = 0; // BindingKind
    uint8_t stages = 0;
};

enum class BlendMode : uint8_t { Opaque = 0, Alpha = 1, Additive = 2, Premultiplied = 3, Multiply = 4 };
enum class DepthMode : uint8_t { TestWrite = 0, Test = 1, Off = 2 };
enum class CullMode : uint8_t { Back = 0, Front = 1, None = 2 };
enum class Topology : uint8_t { Triangles = 0, Lines = 1, Points = 2 };
// Reversed depth makes greater-or-equal the usual compare.
enum class DepthCompare : uint8_t { GreaterEqual = 0, Greater = 1, Less = 2, LessEqual = 3, Equal = 4, NotEqual = 5, Always = 6 };

struct SpecializationConstant
{
    uint32_t id = 0;
    uint32_t value = 0;
};

struct GraphicsPipelineDesc
{
    const void* vertexCode = nullptr; // SPIR-V, entry point "VSMain"
    uint64_t vertexCodeSize = 0;
    const void* pixelCode = nullptr; // SPIR-V, entry point "PSMain"; none for a depth-only pipeline
    uint64_t pixelCodeSize = 0;
    const SpecializationConstant* specialization = nullptr; // applied to the pixel stage
    uint64_t specializationCount = 0;
    const ShaderBinding* bindings = nullptr;
    uint64_t bindingCount = 0;
    uint32_t pushConstantSize = 0;
    uint8_t blend = 0;
    uint8_t depth = 0;
    uint8_t cull = 0;
    uint8_t topology = 0;
    uint8_t wireframe = 0;
    float depthBiasConstant = 0.0f;
    float depthBiasSlope = 0.0f;
    uint8_t dynamicDepthBias = 0;
    uint8_t colorFormats[4]{};
    uint32_t colorCount = 0;
    uint8_t depthFormat = 0;
    const char* name = nullptr;
    uint32_t samples = 1;
    uint8_t depthCompare = 0;
};

struct ComputePipelineDesc
{
    const void* kernelCode = nullptr; // SPIR-V, entry point "CSMain"
    uint64_t kernelCodeSize = 0;
    const ShaderBinding* bindings = nullptr;
    uint64_t bindingCount = 0;
    uint32_t pushConstantSize = 0;
    const char* name = nullptr;
};

PipelineHandle CreateGraphicsPipeline(Device& device, const GraphicsPipelineDesc& desc);
PipelineHandle CreateComputePipeline(Device& device, const ComputePipelineDesc& desc);

// Bindless table indices, handed out on first request and kept with the resource; -1 when none.
int32_t GetTextureTableIndex(Device& device, TextureHandle handle);
int32_t GetSamplerTableIndex(Device& device, SamplerHandle handle);

// A set for one frame: create it for a pipeline's set index, queue up to 16 bindings, commit, and bind
// the result with BindTransientSet while that pipeline is bound. A writer for a stale pipeline is inert.
struct TransientSetWriter
{
    struct Binding
    {
        uint32_t binding = 0;
        uint8_t kind = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        uint64_t resource = 0;
    };
    DeviceImpl* device = nullptr;
    uint64_t pipeline = 0; // the whole handle: a pipeline destroyed before Commit makes the writer inert
    uint32_t set = 0;
    Binding bindings[16]{};
    uint32_t count = 0;

    TransientSetWriter& SetBuffer(uint32_t binding, BufferHandle buffer, uint64_t offset, uint64_t size);
    TransientSetWriter& SetStorageBuffer(uint32_t binding, BufferHandle buffer, uint64_t offset, uint64_t size);
    TransientSetWriter& SetTexture(uint32_t binding, TextureHandle texture);
    TransientSetWriter& SetSampler(uint32_t binding, SamplerHandle sampler);
    VkDescriptorSet Commit();
    // Like Commit, but the set outlives the frame: committing the same bindings for the same layout in a
    // later frame binds the kept set without allocating or writing one. A kept set no frame has bound for
    // a few frames is freed; a destroyed resource's handle never finds it again.
    VkDescriptorSet CommitKept();
};
TransientSetWriter& CreateTransientSet(TransientSetWriter& writer, Device& device, PipelineHandle pipeline, uint32_t set);

// Recording
enum class AttachmentLoad : uint8_t { Load = 0, Clear = 1, DontCare = 2 };

struct ColorAttachment
{
    TextureHandle texture;
    uint8_t load = 0;
    uint8_t discard = 0;
    float clear[4]{};
    uint32_t layer = 0;
    uint32_t mip = 0;
};

struct DepthAttachment
{
    TextureHandle texture;
    uint8_t load = 0;
    uint8_t discard = 0;
    float clearDepth = 0.0f;
    uint32_t layer = 0;
};

struct RenderPassDesc
{
    const ColorAttachment* colors = nullptr;
    uint32_t colorCount = 0; // at most 4
    const DepthAttachment* depth = nullptr;
};

struct Rect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

void TransitionTexture(CommandList& list, TextureHandle texture, ResourceState state);
void TransitionBuffer(CommandList& list, BufferHandle buffer, ResourceState state);
void UnorderedAccessBarrier(CommandList& list, BufferHandle buffer);
void BeginRenderPass(CommandList& list, const RenderPassDesc* desc);
void EndRenderPass(CommandList& list);
void SetViewport(CommandList& list, const Rect* rect);
void SetScissor(CommandList& list, const Rect* rect);
void SetFrontFace(CommandList& list, uint8_t counterClockwise);
void SetDepthBias(CommandList& list, float constant, float slope);
void SetPipeline(CommandList& list, PipelineHandle pipeline);
void BindTransientSet(CommandList& list, uint32_t set, VkDescriptorSet descriptorSet);
void PushConstants(CommandList& list, std::span<const uint8_t> bytes);
void BindIndexBuffer(CommandList& list, BufferHandle buffer, uint8_t sixteenBit);
// firstVertex offsets the vertex index the shader sees (gl_VertexIndex starts there).
void Draw(CommandList& list, uint32_t vertices, uint32_t instances, uint32_t firstVertex = 0);
void DrawIndexed(CommandList& list, uint32_t indices, uint32_t firstIndex, uint32_t instances);
void DrawIndirect(CommandList& list, BufferHandle buffer, uint64_t offset);
void Dispatch(CommandList& list, uint32_t x, uint32_t y, uint32_t z);
void DispatchIndirect(CommandList& list, BufferHandle buffer, uint64_t offset);
void CopyBufferRegion(CommandList& list, BufferHandle source, BufferHandle destination, uint64_t sourceOffset,
                      uint64_t destinationOffset, uint64_t size);
void CopyBufferToTexture(CommandList& list, BufferHandle buffer, TextureHandle texture, uint32_t mip);
void CopyTextureToBuffer(CommandList& list, TextureHandle texture, BufferHandle buffer, uint64_t offset,
                         uint32_t mip, uint32_t layer);
void GenerateMips(CommandList& list, TextureHandle texture);
void ResolveTexture(CommandList& list, TextureHandle source, TextureHandle destination);
// Scales mip 0 of the source over mip 0 of the destination, converting formats (nearest filtering).
// Callers put the source in TransferSrc and the destination in TransferDst first.
void BlitTexture(CommandList& list, TextureHandle source, TextureHandle destination);
void SetCheckpoint(CommandList& list, const char* name);
} // namespace Quillfern::RHI
