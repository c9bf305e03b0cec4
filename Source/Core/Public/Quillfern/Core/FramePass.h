#pragma once
// FramePass: frame-level GPU work added before the views are drawn (the particle simulation is one).
// Each rendered frame the render system calls every registered pass's Declare with a builder: the pass
// adds steps (graph passes named "Render.BeforeFrame") and declares, per step, the buffers it reads and
// writes and, when it needs one, a camera's depth. When the graph runs a step, the pass's Record gets a
// context for that step and dispatches kernels and copies buffers through it; the context checks every
// dispatch against the step's declarations and the kernel's bindings and drops (WARN) what doesn't fit.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
class FrameGraph;
struct FrameGraphPass;
struct PassCounters;

struct CameraDepthInput
{
    int32_t texture = -1; // graph resource index, -1 when nothing was declared
    Mat4 view;
    Mat4 projection;
    uint32_t width = 0, height = 0; // 0 while the camera's depth is not available
};

struct KernelBufferBinding
{
    uint32_t binding = 0;
    RHI::BufferHandle buffer;
};

struct KernelImageBinding
{
    uint32_t binding = 0;
    uint32_t samplerBinding = 0;
    uint64_t textureAsset = 0;           // a TextureAsset handle (with its sampler at samplerBinding)
    uint32_t frameTexture = 0xFFFFFFFFu; // or a graph texture the step reads
};

struct FramePassBuilder
{
    FrameGraph* graph = nullptr;
    uint32_t framePassIndex = 0;
    uint32_t passFlags = 0;
    uint32_t stepCount = 0;

    // A graph pass "Render.BeforeFrame" for the next step; declarations that follow belong to it.
    void AddStep();
    // The step's buffer accesses; before the first step nothing is declared (WARN) and 0xFFFF returned.
    uint16_t ReadBuffer(RHI::BufferHandle buffer, RHI::ResourceState state);
    uint16_t WriteBuffer(RHI::BufferHandle buffer, RHI::ResourceState state);
    // The camera's depth of its last rendered frame as a step read; a black fallback until it exists.
    CameraDepthInput ReadCameraDepth(uint64_t camera);
    // The graph callback of every step.
    static void RunStep(PassCounters& context, const FrameGraphPass& pass);
};

struct FramePassContext
{
    PassCounters* commands = nullptr;
    const FrameGraphPass* pass = nullptr;
    uint32_t step = 0;

    bool Dispatch(uint64_t kernel, std::span<const KernelBufferBinding> buffers, std::span<const KernelImageBinding> images,
                  std::span<const uint8_t> push, uint32_t x, uint32_t y, uint32_t z);
    bool DispatchIndirect(uint64_t kernel, std::span<const KernelBufferBinding> buffers, std::span<const KernelImageBinding> images,
                          std::span<const uint8_t> push, RHI::BufferHandle arguments, uint64_t offset);
    bool CopyBuffer(RHI::BufferHandle source, RHI::BufferHandle destination, uint64_t sourceOffset, uint64_t destinationOffset,
                    uint64_t size);
    // The checks and bindings both dispatches share; false (WARN naming the kernel) when refused.
    bool BindKernel(uint64_t kernel, std::span<const KernelBufferBinding> buffers, std::span<const KernelImageBinding> images,
                    std::span<const uint8_t> push);
};

class FramePass
{
public:
    virtual ~FramePass() = default;
    virtual void Declare(FramePassBuilder builder) = 0;
    virtual void Record(FramePassContext& context) = 0;
};

namespace FramePasses
{
void Register(FramePass* pass, uint64_t owner);
void Unregister(FramePass* pass);
// Every pass registered by the owner.
void UnregisterOwner(uint64_t owner);
uint32_t GetCount();
// Null past the end or for a removed pass.
FramePass* Get(uint32_t index);
// Calls every registered pass's Declare on the graph (the render system's frame build).
void DeclareAll(FrameGraph& graph);
} // namespace FramePasses
} // namespace Quillfern
