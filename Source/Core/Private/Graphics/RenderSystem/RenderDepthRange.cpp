// The GPU depth-range reduction of a view or window camera: after its scene, the nearest and farthest view
// distance its depth holds are folded into its claimed slot of "DepthRangeScratch" (seeded from
// "DepthRangeSeed") and copied into the "DepthRangeRing"; the frame entry reads the slot two frames later
// and the cascade fitting of the view's later shadows uses the farthest distance.

#include "RenderState.h"

#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
struct DepthRangeData
{
    uint32_t slot;
    float m22;
    float m32;
    uint16_t width; // targets are at most 16384 texels a side
    uint16_t height;
    uint8_t orthographic;
    uint8_t multisampled;
};
static_assert(sizeof(DepthRangeData) <= 23);

// Matches the kernels' push block.
struct DepthRangePush
{
    uint32_t byteOffset;
    float m22;
    float m32;
    uint32_t width;
    uint32_t height;
    uint32_t orthographic;
};
static_assert(sizeof(DepthRangePush) == 24);

void RecordDepthRangePass(PassCounters& counters, const FrameGraphPass& pass)
{
    DepthRangeData data;
    std::memcpy(&data, pass.userData, sizeof(data));
    RenderState* state = GetState();
    const RHI::TextureHandle depth = pass.GetTexture(0);
    if (state == nullptr || counters.commandList == nullptr || !depth || data.slot >= DepthRangeSlotCount || !state->depthRangeScratch ||
        !state->depthRangeSeed || !state->depthRangeRing)
        return;
    auto* shader = dynamic_cast<ShaderAsset*>(GetEngineShader(data.multisampled != 0 ? ShaderDepthRangeMS : ShaderDepthRange));
    const RHI::PipelineHandle pipeline =
        shader != nullptr ? GetPipeline(*shader, 0, 0, nullptr, 1, 0, PipelineKind::Compute, nullptr, false) : RHI::PipelineHandle{};
    if (!pipeline)
        return;
    RHI::CommandList& list = *counters.commandList;
    const uint64_t offset = uint64_t(data.slot) * 8;
    RHI::TransitionBuffer(list, state->depthRangeSeed, RHI::ResourceState::TransferSrc);
    RHI::TransitionBuffer(list, state->depthRangeScratch, RHI::ResourceState::TransferDst);
    RHI::CopyBufferRegion(list, state->depthRangeSeed, state->depthRangeScratch, 0, offset, 8);
    RHI::TransitionBuffer(list, state->depthRangeScratch, RHI::ResourceState::UnorderedAccess);
    RHI::SetPipeline(list, pipeline);
    RHI::TransientSetWriter writer;
    RHI::CreateTransientSet(writer, *counters.device, pipeline, 2);
    writer.SetTexture(0, depth).SetStorageBuffer(1, state->depthRangeScratch, 0, 0);
    RHI::BindTransientSet(list, 2, writer.Commit());
    const DepthRangePush push{uint32_t(offset), data.m22, data.m32, data.width, data.height, data.orthographic};
    RHI::PushConstants(list, {reinterpret_cast<const uint8_t*>(&push), sizeof(push)});
    RHI::Dispatch(list, (push.width + 63) / 64, (push.height + 63) / 64, 1);
    RHI::TransitionBuffer(list, state->depthRangeScratch, RHI::ResourceState::TransferSrc);
    RHI::TransitionBuffer(list, state->depthRangeRing, RHI::ResourceState::TransferDst);
    RHI::CopyBufferRegion(list, state->depthRangeScratch, state->depthRangeRing, offset, offset, 8);
}
} // namespace

bool HasDepthRangeShaders() { return GetEngineShader(ShaderDepthRange) != nullptr && GetEngineShader(ShaderDepthRangeMS) != nullptr; }

bool DepthRangeUsable(RenderState& state)
{
    if (state.device == nullptr || !HasDepthRangeShaders())
        return false;
    const uint32_t samples = FrameSampleCount(state);
    if (samples < 2)
        return true;
    // A device may render multisampled depth it can't sample: such a target made sampled would be refused.
    if (state.sampledDepthSamples == 0)
        state.sampledDepthSamples = RHI::GetSupportedSampleCounts(*state.device, RHI::PixelFormat::D32Float,
                                                                  RHI::TextureUsage::DepthStencil | RHI::TextureUsage::Sampled);
    if ((state.sampledDepthSamples & samples) != 0)
        return true;
    if ((state.sampledDepthWarned & samples) == 0)
    {
        state.sampledDepthWarned |= samples;
        QF_LOG_AT(LogLevel::Warn, "Graphics", "Source/Core/Private/Graphics/RenderSystem", __LINE__, "DepthRangeUsable",
                  "'{}' can't sample {}x multisampled depth: views and cameras at {}x measure no depth range (their shadow "
                  "cascades span the whole shadow distance)",
                  RHI::GetSelectedAdapter(*state.device).name, samples, samples);
    }
    return false;
}

bool AddDepthRangePass(RenderState& state, const char* name, uint16_t depth, uint64_t key, const Mat4& projection, uint32_t width,
                       uint32_t height, uint32_t samples)
{
    if (state.device == nullptr || depth == 0xFFFF || width == 0 || height == 0 || !DepthRangeUsable(state))
        return false;
    const uint32_t slot = ClaimDepthRangeSlot(*state.device, key);
    if (slot >= DepthRangeSlotCount)
        return false;
    // Column-major: m22 is m[10], m32 m[14] and m23 m[11] (0 for an orthographic projection).
    const DepthRangeData data{slot,
                              projection.m[10],
                              projection.m[14],
                              uint16_t(std::min(width, 65535u)),
                              uint16_t(std::min(height, 65535u)),
                              uint8_t(projection.m[11] == 0.0f ? 1 : 0),
                              uint8_t(samples >= 2 ? 1 : 0)};
    FrameGraph& graph = state.frameGraph;
    graph.AddPass(name, 0, &RecordDepthRangePass, {reinterpret_cast<const uint8_t*>(&data), sizeof(data)});
    graph.Read(depth, RHI::ResourceState::ShaderResource);
    graph.Write(graph.CreateBuffer(1), RHI::ResourceState::UnorderedAccess);
    return true;
}
} // namespace Quillfern::RenderSystem
