// The module service record: Fill publishes every core service into one static table, Bind adopts a
// host's table after checking that it comes from this very engine build.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Variant.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/WindowSystem.h>

namespace Quillfern
{
namespace
{
// The window system and input share their state through Get/Adopt of the record itself; these put that
// record into and take it out of their slots.
void PublishWindowSystem(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::WindowSystem, &WindowSystem::Get()); }
void AdoptWindowSystem(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::WindowSystem))
        WindowSystem::Adopt(static_cast<WindowSystemState*>(host));
}
void PublishInput(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::InputState, &Input::Get()); }
void AdoptInput(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::InputState))
        Input::Adopt(static_cast<InputState*>(host));
}

struct ServiceEntry
{
    CoreService slot;
    void (*publish)(ModuleApi& api);
    void (*adopt)(const ModuleApi& api);
};

// Table order; a service's publish and adopt name its own slot.
constexpr ServiceEntry Services[CoreServiceCount] = {
    {CoreService::MemoryStatistics, &Memory::PublishToModuleApi, &Memory::AdoptFromModuleApi},
    {CoreService::MemoryResources, &Memory::PublishResourcesToModuleApi, &Memory::AdoptResourcesFromModuleApi},
    {CoreService::ObjectRegistry, &ObjectRegistry::PublishToModuleApi, &ObjectRegistry::AdoptFromModuleApi},
    {CoreService::LogState, &Log::PublishToModuleApi, &Log::AdoptFromModuleApi},
    {CoreService::TypeRegistry, &TypeRegistry::PublishToModuleApi, &TypeRegistry::AdoptFromModuleApi},
    {CoreService::ValueOperations, &ValueOpsRegistry::PublishToModuleApi, &ValueOpsRegistry::AdoptFromModuleApi},
    {CoreService::AssetReferenceResolver, &AssetReferenceResolver::PublishToModuleApi,
     &AssetReferenceResolver::AdoptFromModuleApi},
    {CoreService::AssetDatabase, &AssetDatabase::PublishToModuleApi, &AssetDatabase::AdoptFromModuleApi},
    {CoreService::ImporterRegistry, &ImporterRegistry::PublishToModuleApi, &ImporterRegistry::AdoptFromModuleApi},
    {CoreService::EventBus, &EventBus::PublishToModuleApi, &EventBus::AdoptFromModuleApi},
    {CoreService::TimeState, &Time::PublishToModuleApi, &Time::AdoptFromModuleApi},
    {CoreService::JobSystem, &JobSystem::PublishToModuleApi, &JobSystem::AdoptFromModuleApi},
    {CoreService::PathSchemes, &PathSchemes::PublishToModuleApi, &PathSchemes::AdoptFromModuleApi},
    {CoreService::WindowSystem, &PublishWindowSystem, &AdoptWindowSystem},
    {CoreService::InputState, &PublishInput, &AdoptInput},
    {CoreService::SceneSystem, &SceneSystem::PublishToModuleApi, &SceneSystem::AdoptFromModuleApi},
    {CoreService::RenderState, &RenderSystem::PublishToModuleApi, &RenderSystem::AdoptFromModuleApi},
    {CoreService::UIState, &UISystem::PublishToModuleApi, &UISystem::AdoptFromModuleApi},
    {CoreService::WidgetRegistry, &WidgetRegistry::ExportInstance, &WidgetRegistry::ImportInstance},
    {CoreService::Settings, &Settings::PublishToModuleApi, &Settings::AdoptFromModuleApi},
    {CoreService::FrameStages, &FrameStages::PublishToModuleApi, &FrameStages::AdoptFromModuleApi},
    {CoreService::FramePasses, &FramePasses::PublishToModuleApi, &FramePasses::AdoptFromModuleApi},
};

constexpr bool ServicesInTableOrder()
{
    for (uint32_t i = 0; i < CoreServiceCount; ++i)
        if (static_cast<uint32_t>(Services[i].slot) != i)
            return false;
    return true;
}
static_assert(ServicesInTableOrder());

// Filled only by Fill; a module that never hosts leaves it empty.
CoreServiceTable StaticTable;
} // namespace

uint64_t ModuleApi::Fill(ModuleApi& record)
{
    StaticTable.count = CoreServiceCount;
    record.services = &StaticTable;
    for (const ServiceEntry& service : Services)
        service.publish(record);
    record.version = CurrentVersion;
    record.size = RecordSize;
    record.engineBuildStamp = BuildInfo::GetEngineStamp();
    return record.engineBuildStamp;
}

bool ModuleApi::Bind(const ModuleApi* record)
{
    // Every check comes before the first adoption: a record from another build shares nothing.
    if (record == nullptr || record->services == nullptr || record->version != CurrentVersion ||
        record->size != RecordSize)
        return false;
    if (record->engineBuildStamp != BuildInfo::GetEngineStamp())
        return false;
    if (record->services->count != CoreServiceCount)
        return false;
    for (const ServiceEntry& service : Services)
        service.adopt(*record);
    return true;
}
} // namespace Quillfern
