#include <Quillfern/Core/FrameStages.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Time.h>

#include <memory_resource>
#include <new>
#include <string_view>
#include <vector>

namespace Quillfern
{
namespace
{
struct Entry
{
    FrameStageFunction Function; // null: removed, erased at the next Normalize
    void* UserData;
    OwnerToken Owner;
    uint8_t Order;
};

constexpr std::string_view StageNames[FrameStageCount] = {"FixedUpdate", "Update",   "UIUpdate",
                                                          "LateUpdate",  "EndFrame", "Render"};
} // namespace

struct FrameStagesRegistry
{
    std::pmr::vector<Entry> Stages[FrameStageCount] = {
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
        std::pmr::vector<Entry>(Memory::GetResource(MemoryTag::Core)),
    };
    int32_t RunningDepth = 0;
    bool RemovalPending = false;
    bool SortPending = false;
};

namespace
{
FrameStagesRegistry* Adopted = nullptr;

FrameStagesRegistry& LocalRegistry()
{
    // Never destroyed: modules unregister from their own static destructors at exit, in an order no
    // one controls, and must still find a live registry.
    static FrameStagesRegistry* const registry = new FrameStagesRegistry();
    return *registry;
}

FrameStagesRegistry& Registry() { return Adopted != nullptr ? *Adopted : LocalRegistry(); }

// Stable: equal orders keep registration order. Lists are short and nearly sorted, so insertion sort.
void SortByOrder(std::pmr::vector<Entry>& entries)
{
    for (size_t i = 1; i < entries.size(); ++i)
    {
        const Entry moving = entries[i];
        size_t at = i;
        while (at > 0 && entries[at - 1].Order > moving.Order)
        {
            entries[at] = entries[at - 1];
            --at;
        }
        entries[at] = moving;
    }
}

// Closes the stage's run on every exit, a throwing callback included.
class RunScope
{
public:
    RunScope(FrameStagesRegistry& registry, uint8_t stage) : Owner(registry)
    {
        Time::EnterStage(Scope, stage);
        Owner.RunningDepth += 1;
    }
    ~RunScope()
    {
        Owner.RunningDepth -= 1;
        FrameStages::Normalize();
        Time::LeaveStage(Scope);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    FrameStagesRegistry& Owner;
    TimeStageScope Scope;
};
} // namespace

namespace FrameStages
{
const char* GetStageName(uint8_t stage) { return stage < FrameStageCount ? StageNames[stage].data() : "Unknown"; }

bool Register(uint8_t stage, uint8_t order, FrameStageFunction function, void* userData, OwnerToken owner)
{
    if (stage >= FrameStageCount || function == nullptr)
    {
        QF_LOG_WARN("Frame", "FrameStages::Register: ignoring a registration with no function or an unknown stage");
        return false;
    }
    if (owner == nullptr)
    {
        QF_LOG_WARN("Frame", "FrameStages::Register: ignoring a registration into '{}' with no owner",
                    StageNames[stage]);
        return false;
    }
    FrameStagesRegistry& registry = Registry();
    registry.Stages[stage].push_back({function, userData, owner, order});
    registry.SortPending = true;
    Normalize();
    return true;
}

uint32_t Unregister(OwnerToken owner)
{
    if (owner == nullptr)
        return 0;
    FrameStagesRegistry& registry = Registry();
    uint32_t removed = 0;
    for (std::pmr::vector<Entry>& entries : registry.Stages)
    {
        for (Entry& entry : entries)
        {
            if (entry.Function != nullptr && entry.Owner == owner)
            {
                entry.Function = nullptr;
                registry.RemovalPending = true;
                ++removed;
            }
        }
    }
    Normalize();
    return removed;
}

void Normalize()
{
    FrameStagesRegistry& registry = Registry();
    // Indices must not shift under a running walk; the outermost run normalizes when it ends.
    if (registry.RunningDepth != 0 || (!registry.RemovalPending && !registry.SortPending))
        return;
    for (std::pmr::vector<Entry>& entries : registry.Stages)
    {
        if (registry.RemovalPending)
            std::erase_if(entries, [](const Entry& entry) { return entry.Function == nullptr; });
        if (registry.SortPending && entries.size() >= 2)
            SortByOrder(entries);
    }
    registry.RemovalPending = false;
    registry.SortPending = false;
}

void Run(uint8_t stage, void* context)
{
    if (stage >= FrameStageCount)
        return;
    FrameStagesRegistry& registry = Registry();
    RunScope scope(registry, stage);
    const std::pmr::vector<Entry>& entries = registry.Stages[stage];
    // By index, re-reading the size: a callback may append to this very vector (and reallocate it).
    for (size_t index = 0; index < entries.size(); ++index)
    {
        const Entry entry = entries[index];
        if (entry.Function != nullptr)
            entry.Function(context, entry.UserData);
    }
}

void PublishToModuleApi(ModuleApi& api)
{
    ModuleApi::WriteSlot(api, CoreService::FrameStages, &Registry());
}

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::FrameStages))
        Adopted = static_cast<FrameStagesRegistry*>(host);
}
} // namespace FrameStages
} // namespace Quillfern
