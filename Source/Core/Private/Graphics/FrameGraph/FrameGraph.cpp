#include <Quillfern/Core/FrameGraph.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RHIRecording.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* LogCategory = "Graphics";
constexpr uint32_t MaxIdleFrames = 120;

enum class ResourceKind : uint8_t
{
    ImportedTexture,
    TransientTexture,
    ImportedBuffer,
    Marker,
};

struct Resource
{
    ResourceKind kind = ResourceKind::ImportedTexture;
    uint64_t handle = 0;
    uint8_t keep = 0;
    uint8_t finalState = 0;
    RHI::TextureDesc desc;
    int32_t lastUse = -1; // pass index of the last kept use
};

struct Access
{
    uint16_t resource = 0;
    uint8_t state = 0;
    uint8_t write = 0;
};

struct PooledTexture
{
    RHI::TextureHandle handle;
    RHI::TextureDesc desc;
    uint32_t idleFrames = 0;
    bool inUse = false;
};

bool SameDesc(const RHI::TextureDesc& a, const RHI::TextureDesc& b)
{
    return a.width == b.width && a.height == b.height && a.format == b.format && a.usage == b.usage && a.mips == b.mips &&
           std::max(a.samples, 1u) == std::max(b.samples, 1u) && std::max(a.layers, 1u) == std::max(b.layers, 1u) &&
           a.cube == b.cube && a.cubeArray == b.cubeArray && std::max(a.depth, 1u) == std::max(b.depth, 1u) &&
           a.shape == b.shape;
}

bool IsTexture(ResourceKind kind) { return kind == ResourceKind::ImportedTexture || kind == ResourceKind::TransientTexture; }
} // namespace

struct FrameGraph::Impl
{
    RHI::Device* device = nullptr;
    std::vector<Resource> resources;
    std::vector<Access> accesses;
    std::vector<FrameGraphPass> passes;
    std::deque<std::string> names; // a deque: the passes point into it
    std::vector<uint8_t> culled;
    std::vector<PooledTexture> pool;
    FrameGraphStats stats;
};

uint8_t FrameGraphPass::GetKind(uint32_t access) const
{
    if (graph == nullptr || access >= accessCount)
        return TextureKind;
    const FrameGraph::Impl& impl = *graph->State;
    return IsTexture(impl.resources[impl.accesses[firstAccess + access].resource].kind) ? TextureKind : BufferKind;
}

RHI::TextureHandle FrameGraphPass::GetTexture(uint32_t access) const
{
    if (graph == nullptr || access >= accessCount)
        return {};
    const FrameGraph::Impl& impl = *graph->State;
    const Resource& resource = impl.resources[impl.accesses[firstAccess + access].resource];
    return IsTexture(resource.kind) ? RHI::TextureHandle(resource.handle) : RHI::TextureHandle();
}

FrameGraphPass::Access FrameGraphPass::GetAccess(uint32_t access) const
{
    if (graph == nullptr || access >= accessCount)
        return {};
    const auto& entry = graph->State->accesses[firstAccess + access];
    return {entry.resource, static_cast<RHI::ResourceState>(entry.state), static_cast<uint8_t>(entry.write ? 1 : 0)};
}

RHI::BufferHandle FrameGraphPass::GetBuffer(uint32_t access) const
{
    if (graph == nullptr || access >= accessCount)
        return {};
    const FrameGraph::Impl& impl = *graph->State;
    const Resource& resource = impl.resources[impl.accesses[firstAccess + access].resource];
    return resource.kind == ResourceKind::ImportedBuffer ? RHI::BufferHandle(resource.handle) : RHI::BufferHandle();
}

FrameGraph::~FrameGraph() { delete State; }

void FrameGraph::Initialize()
{
    if (State == nullptr)
        State = new Impl();
}

void FrameGraph::ReleaseTransients()
{
    if (State == nullptr)
        return;
    for (PooledTexture& pooled : State->pool)
        if (State->device != nullptr)
        {
            RHI::DestroyResource(*State->device, pooled.handle);
            ++State->stats.transientsDestroyed;
        }
    State->pool.clear();
}

void FrameGraph::Reset(RHI::Device& device)
{
    Initialize();
    Impl& impl = *State;
    impl.device = &device;
    impl.resources.clear();
    impl.accesses.clear();
    impl.passes.clear();
    impl.names.clear();
    impl.culled.clear();
    impl.stats.passesExecuted = 0;
    impl.stats.passesCulled = 0;
    for (size_t i = 0; i < impl.pool.size();)
    {
        PooledTexture& pooled = impl.pool[i];
        pooled.idleFrames = pooled.inUse ? 0 : pooled.idleFrames + 1;
        pooled.inUse = false;
        if (pooled.idleFrames > MaxIdleFrames)
        {
            RHI::DestroyResource(device, pooled.handle);
            ++impl.stats.transientsDestroyed;
            impl.pool[i] = impl.pool.back();
            impl.pool.pop_back();
            continue;
        }
        ++i;
    }
}

uint16_t FrameGraph::ImportTexture(RHI::TextureHandle texture, uint8_t keep, RHI::ResourceState finalState)
{
    Initialize();
    for (size_t i = 0; i < State->resources.size(); ++i)
    {
        Resource& resource = State->resources[i];
        if (resource.kind == ResourceKind::ImportedTexture && resource.handle == texture.Value)
        {
            resource.keep |= keep;
            if (finalState != RHI::ResourceState::Undefined)
                resource.finalState = static_cast<uint8_t>(finalState);
            return static_cast<uint16_t>(i);
        }
    }
    Resource resource;
    resource.kind = ResourceKind::ImportedTexture;
    resource.handle = texture.Value;
    resource.keep = keep;
    resource.finalState = static_cast<uint8_t>(finalState);
    State->resources.push_back(resource);
    return static_cast<uint16_t>(State->resources.size() - 1);
}

uint16_t FrameGraph::CreateTexture(const RHI::TextureDesc& desc)
{
    Initialize();
    Resource resource;
    resource.kind = ResourceKind::TransientTexture;
    resource.desc = desc;
    resource.desc.name = nullptr; // names are not kept past the call; pooled textures are named once
    State->resources.push_back(resource);
    return static_cast<uint16_t>(State->resources.size() - 1);
}

uint16_t FrameGraph::ImportBuffer(RHI::BufferHandle buffer, uint8_t keep)
{
    Initialize();
    for (size_t i = 0; i < State->resources.size(); ++i)
    {
        Resource& resource = State->resources[i];
        if (resource.kind == ResourceKind::ImportedBuffer && resource.handle == buffer.Value)
        {
            resource.keep |= keep;
            return static_cast<uint16_t>(i);
        }
    }
    Resource resource;
    resource.kind = ResourceKind::ImportedBuffer;
    resource.handle = buffer.Value;
    resource.keep = keep;
    State->resources.push_back(resource);
    return static_cast<uint16_t>(State->resources.size() - 1);
}

uint16_t FrameGraph::CreateBuffer(uint8_t keep)
{
    Initialize();
    Resource resource;
    resource.kind = ResourceKind::Marker;
    resource.keep = keep;
    State->resources.push_back(resource);
    return static_cast<uint16_t>(State->resources.size() - 1);
}

void FrameGraph::AddPass(const char* name, uint32_t flags, FrameGraphCallback callback, std::span<const uint8_t> userData)
{
    Initialize();
    Impl& impl = *State;
    impl.names.emplace_back(name != nullptr ? name : "<unnamed>");
    FrameGraphPass pass;
    pass.callback = callback;
    pass.flags = flags;
    pass.firstAccess = static_cast<uint16_t>(impl.accesses.size());
    pass.graph = this;
    if (userData.size() > sizeof(pass.userData))
        QF_LOG_ERROR(LogCategory, "FrameGraph::AddPass: {} B of user data for '{}' exceed {} B (truncated)", userData.size(),
                     impl.names.back(), sizeof(pass.userData));
    if (!userData.empty())
        std::memcpy(pass.userData, userData.data(), std::min(userData.size(), sizeof(pass.userData)));
    pass.name = impl.names.back().c_str();
    impl.passes.push_back(pass);
}

uint16_t FrameGraph::Read(uint16_t resource, RHI::ResourceState state) { return Declare(resource, state, false, "Read"); }
uint16_t FrameGraph::Write(uint16_t resource, RHI::ResourceState state) { return Declare(resource, state, true, "Write"); }

uint16_t FrameGraph::Declare(uint16_t resource, RHI::ResourceState state, bool write, const char* operation)
{
    Initialize();
    Impl& impl = *State;
    if (impl.passes.empty())
    {
        QF_LOG_ERROR(LogCategory, "FrameGraph::{}: resource {} declared before any pass. Dropped", operation, resource);
        return NoResource;
    }
    FrameGraphPass& pass = impl.passes.back();
    if (resource >= impl.resources.size())
    {
        QF_LOG_ERROR(LogCategory, "FrameGraph::{}: pass '{}' names unknown resource {}. Dropped", operation, pass.name, resource);
        return NoResource;
    }
    for (uint32_t i = pass.firstAccess; i < impl.accesses.size(); ++i)
    {
        Access& access = impl.accesses[i];
        if (access.resource != resource)
            continue;
        // One resource is in one state for the whole pass: a second state has no barrier that could serve both.
        if (access.state != static_cast<uint8_t>(state))
        {
            QF_LOG_ERROR(LogCategory, "FrameGraph::{}: pass '{}' declares resource {} as {} and {}. Dropped", operation,
                         pass.name, resource, RHI::GetStateName(static_cast<RHI::ResourceState>(access.state)),
                         RHI::GetStateName(state));
            return NoResource;
        }
        if (write && access.write == 0)
        {
            access.write = 1;
            ++pass.writeCount;
        }
        return resource;
    }
    impl.accesses.push_back({resource, static_cast<uint8_t>(state), static_cast<uint8_t>(write ? 1 : 0)});
    ++pass.accessCount;
    pass.writeCount += write ? 1 : 0;
    return resource;
}

void FrameGraph::Compile()
{
    Initialize();
    Impl& impl = *State;
    const size_t passCount = impl.passes.size();
    impl.culled.assign(passCount, 1);
    std::vector<uint8_t> needed(impl.resources.size(), 0);
    for (size_t r = 0; r < impl.resources.size(); ++r)
        needed[r] = impl.resources[r].keep != 0 ? 1 : 0;
    for (size_t p = passCount; p-- > 0;)
    {
        const FrameGraphPass& pass = impl.passes[p];
        bool keep = false;
        for (uint32_t a = pass.firstAccess; a < pass.firstAccess + pass.accessCount && !keep; ++a)
            keep = impl.accesses[a].write != 0 && needed[impl.accesses[a].resource] != 0;
        if (!keep)
            continue;
        impl.culled[p] = 0;
        for (uint32_t a = pass.firstAccess; a < pass.firstAccess + pass.accessCount; ++a)
            needed[impl.accesses[a].resource] = 1;
    }
    for (size_t p = 0; p < passCount; ++p)
    {
        if (impl.culled[p] != 0)
        {
            impl.passes[p].writeCount = 0;
            continue;
        }
        const FrameGraphPass& pass = impl.passes[p];
        for (uint32_t a = pass.firstAccess; a < pass.firstAccess + pass.accessCount; ++a)
            impl.resources[impl.accesses[a].resource].lastUse = static_cast<int32_t>(p);
    }
    for (Resource& resource : impl.resources)
    {
        if (resource.kind != ResourceKind::TransientTexture || resource.lastUse < 0 || impl.device == nullptr)
            continue;
        auto found = std::find_if(impl.pool.begin(), impl.pool.end(), [&](const PooledTexture& pooled) {
            return !pooled.inUse && SameDesc(pooled.desc, resource.desc);
        });
        if (found != impl.pool.end())
        {
            found->inUse = true;
            resource.handle = found->handle.Value;
            ++impl.stats.transientsReused;
            continue;
        }
        RHI::TextureDesc desc = resource.desc;
        desc.name = "FrameGraphTransient";
        const RHI::TextureHandle handle = RHI::CreateTextureResource(*impl.device, &desc);
        if (!handle)
            continue;
        impl.pool.push_back({handle, resource.desc, 0, true});
        resource.handle = handle.Value;
        ++impl.stats.transientsCreated;
    }
}

void FrameGraph::Execute(PassCounters& context)
{
    if (State == nullptr || context.commandList == nullptr)
        return;
    Impl& impl = *State;
    RHI::CommandList& list = *context.commandList;
    for (size_t p = 0; p < impl.passes.size(); ++p)
    {
        if (p < impl.culled.size() && impl.culled[p] != 0)
        {
            ++impl.stats.passesCulled;
            continue;
        }
        const FrameGraphPass& pass = impl.passes[p];
        RHI::SetCheckpoint(list, pass.name);
        for (uint32_t a = pass.firstAccess; a < pass.firstAccess + pass.accessCount; ++a)
        {
            const Access& access = impl.accesses[a];
            const Resource& resource = impl.resources[access.resource];
            const auto state = static_cast<RHI::ResourceState>(access.state);
            if (IsTexture(resource.kind) && resource.handle != 0)
                RHI::TransitionTexture(list, RHI::TextureHandle(resource.handle), state);
            else if (resource.kind == ResourceKind::ImportedBuffer)
            {
                RHI::TransitionBuffer(list, RHI::BufferHandle(resource.handle), state);
                if (access.write != 0)
                    RHI::UnorderedAccessBarrier(list, RHI::BufferHandle(resource.handle));
            }
        }
        if (pass.callback != nullptr)
            pass.callback(context, pass);
        ++impl.stats.passesExecuted;
        for (const Resource& resource : impl.resources)
            if (resource.lastUse == static_cast<int32_t>(p) && IsTexture(resource.kind) && resource.finalState != 0 &&
                resource.handle != 0)
                RHI::TransitionTexture(list, RHI::TextureHandle(resource.handle), static_cast<RHI::ResourceState>(resource.finalState));
    }
}

uint32_t FrameGraph::GetPassCount() const { return State != nullptr ? static_cast<uint32_t>(State->passes.size()) : 0; }
const FrameGraphPass* FrameGraph::GetPass(uint32_t index) const
{
    return State != nullptr && index < State->passes.size() ? &State->passes[index] : nullptr;
}
bool FrameGraph::IsPassCulled(uint32_t index) const
{
    return State != nullptr && index < State->culled.size() && State->culled[index] != 0;
}
RHI::TextureHandle FrameGraph::GetTexture(uint16_t resource) const
{
    if (State == nullptr || resource >= State->resources.size() || !IsTexture(State->resources[resource].kind))
        return {};
    return RHI::TextureHandle(State->resources[resource].handle);
}
const FrameGraphStats& FrameGraph::GetStats() const
{
    static const FrameGraphStats none;
    return State != nullptr ? State->stats : none;
}
} // namespace Quillfern
