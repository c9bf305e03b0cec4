#pragma once
// The frame's render graph: passes declare what they read and write, Compile culls what nobody needs and
// places the transient textures, Execute records each kept pass with the barriers its declarations imply.
//
// Rules the graph keeps:
// - Culling. Walking the passes from last to first, a pass is kept when it writes a resource that is kept
//   from outside (an import's keep flag, a kept marker) or that a later kept pass reads. A kept pass makes
//   every resource it reads needed, and a needed resource stays needed for earlier writers too, since a
//   pass may load what an earlier one wrote. Passes that write nothing are culled. Culled passes record
//   nothing and their transients are not allocated.
// - Transients. A transient texture comes from the graph's pool: an idle pooled texture of the same
//   description is reused, otherwise one is created. Its contents at first use are undefined (whatever a
//   previous frame left); its tracked state is where the last frame left it, so the first transition of a
//   frame starts there. Pooled textures unused for more than 120 frames are destroyed at Reset.
// - Declarations. A pass may declare one resource more than once only in one state: a read and a write in
//   the same state merge into one write access. Another state for the same resource, or a declaration
//   before any pass was added, is refused with one ERROR and returns NoResource.
// - Execution. Per kept pass, in the order added: a checkpoint with its name, the transition of each
//   access into its state (a written buffer also gets an unordered-access barrier; markers get nothing),
//   the callback, then the final state of every texture whose last use this was.

#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
class FrameGraph;
struct FrameGraphPass;

// The execution context every callback receives; callbacks add what they drew.
struct PassCounters
{
    RHI::CommandList* commandList = nullptr;
    RHI::Device* device = nullptr;
    uint32_t draws = 0;
    uint32_t triangles = 0;
};

using FrameGraphCallback = void (*)(PassCounters& context, const FrameGraphPass& pass);

struct FrameGraphPass
{
    enum : uint8_t
    {
        TextureKind = 0,
        BufferKind = 3,
    };
    const char* name = nullptr;
    FrameGraphCallback callback = nullptr;
    uint8_t userData[23]{};
    uint16_t firstAccess = 0;
    uint16_t accessCount = 0;
    uint16_t writeCount = 0; // 0 when culled
    uint32_t flags = 0;
    const FrameGraph* graph = nullptr;

    // The resolved resource of the pass's i-th declaration, in declaration order.
    uint8_t GetKind(uint32_t access) const;
    RHI::TextureHandle GetTexture(uint32_t access) const;
    RHI::BufferHandle GetBuffer(uint32_t access) const;
    // The i-th declaration itself: {resource index, state, write}; resource NoResource past the end.
    struct Access
    {
        uint16_t resource = 0xFFFF;
        RHI::ResourceState state{};
        uint8_t write = 0;
    };
    Access GetAccess(uint32_t access) const;
};

struct FrameGraphStats
{
    uint32_t passesExecuted = 0;
    uint32_t passesCulled = 0;
    uint32_t transientsCreated = 0;  // since Initialize
    uint32_t transientsReused = 0;   // since Initialize
    uint32_t transientsDestroyed = 0; // since Initialize
};

class FrameGraph
{
public:
    static constexpr uint16_t NoResource = 0xFFFF;

    void Initialize();
    // Destroys the pooled transient textures; the device must still exist.
    void ReleaseTransients();
    void Reset(RHI::Device& device);

    uint16_t ImportTexture(RHI::TextureHandle texture, uint8_t keep, RHI::ResourceState finalState);
    uint16_t CreateTexture(const RHI::TextureDesc& desc);
    uint16_t ImportBuffer(RHI::BufferHandle buffer, uint8_t keep);
    uint16_t CreateBuffer(uint8_t keep); // a marker without a GPU object
    // User data is copied; at most 23 bytes.
    void AddPass(const char* name, uint32_t flags, FrameGraphCallback callback, std::span<const uint8_t> userData = {});
    uint16_t Read(uint16_t resource, RHI::ResourceState state);
    uint16_t Write(uint16_t resource, RHI::ResourceState state);

    void Compile();
    void Execute(PassCounters& context);

    uint32_t GetPassCount() const;
    const FrameGraphPass* GetPass(uint32_t index) const;
    bool IsPassCulled(uint32_t index) const;
    // The texture behind a resource once compiled (transients included); 0 for others.
    RHI::TextureHandle GetTexture(uint16_t resource) const;
    const FrameGraphStats& GetStats() const;

    FrameGraph() = default;
    ~FrameGraph();
    FrameGraph(const FrameGraph&) = delete;
    FrameGraph& operator=(const FrameGraph&) = delete;

    struct Impl;

private:
    friend struct FrameGraphPass;
    uint16_t Declare(uint16_t resource, RHI::ResourceState state, bool write, const char* operation);
    Impl* State = nullptr;
};
} // namespace Quillfern
