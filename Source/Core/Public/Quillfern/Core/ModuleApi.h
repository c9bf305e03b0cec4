#pragma once
// The module service record: how a separately built code image shares the host's core services.
//
// Every core service keeps its state behind a getter that answers an adopted pointer when one is set and
// its own function-local static otherwise. The host fills a record with a pointer per service; a module
// binds that record before it first touches any service, and from then on every getter of the module
// answers the host's state. Binding is refused as a whole unless the record comes from an identical
// engine build.
//
//   Host:   ModuleApi api;  ModuleApi::Fill(api);            // hand &api to the module's bind entry
//   Module: if (!ModuleApi::Bind(api)) refuse to load;
//
// The layout is fixed because the other image reads it: {u32 version 5, u32 size 24, u64 engine build
// stamp, pointer to {u64 count 22, 22 service pointers}}. Fill and Bind run once, before other threads
// use the services.

#include <cstddef>
#include <cstdint>

namespace Quillfern
{
// Slots of the core service table, in table order.
enum class CoreService : uint32_t
{
    MemoryStatistics = 0,
    MemoryResources = 1,
    ObjectRegistry = 2,
    LogState = 3,
    TypeRegistry = 4,
    ValueOperations = 5,
    AssetReferenceResolver = 6,
    AssetDatabase = 7,
    ImporterRegistry = 8,
    EventBus = 9,
    TimeState = 10,
    JobSystem = 11,
    PathSchemes = 12,
    WindowSystem = 13,
    InputState = 14,
    SceneSystem = 15,
    RenderState = 16,
    UIState = 17,
    WidgetRegistry = 18,
    Settings = 19,
    FrameStages = 20,
    FramePasses = 21,
};
inline constexpr uint32_t CoreServiceCount = 22;

struct CoreServiceTable
{
    uint64_t count = 0;
    void* services[CoreServiceCount] = {};
};

struct ModuleApi
{
    static constexpr uint32_t CurrentVersion = 5;
    static constexpr uint32_t RecordSize = 24;

    uint32_t version = 0;
    uint32_t size = 0;
    uint64_t engineBuildStamp = 0;
    CoreServiceTable* services = nullptr;

    // Every service publishes into the static core service table, in table order; the record receives
    // version, size, the engine build stamp and the table. Returns the stamp.
    static uint64_t Fill(ModuleApi& record);
    // Adopts a host's services: false, adopting nothing, for a null record or table, another version,
    // size or engine build, or a table without exactly 22 services.
    static bool Bind(const ModuleApi* record);
    static bool Bind(const ModuleApi& record) { return Bind(&record); }

    // The pointer in a slot of the record's table; null when the record has no table or the table is
    // too short to hold the slot. Services read their own slot through these.
    static void* ReadSlot(const ModuleApi& record, CoreService slot);
    static void WriteSlot(ModuleApi& record, CoreService slot, void* pointer);
};
static_assert(offsetof(ModuleApi, version) == 0 && offsetof(ModuleApi, size) == 4 &&
              offsetof(ModuleApi, engineBuildStamp) == 8 && offsetof(ModuleApi, services) == 16 &&
              sizeof(ModuleApi) == ModuleApi::RecordSize);
static_assert(offsetof(CoreServiceTable, services) == 8 && sizeof(CoreServiceTable) == 8 + 22 * sizeof(void*));

// The record a module exports through QuillfernModuleGetApi, in this field order.
struct ModuleRecord
{
    static constexpr uint32_t CurrentVersion = 5;
    // The second word: the record's own layout revision. A host reads the fields below only when both
    // words match what it knows.
    static constexpr uint32_t CurrentLayout = 1;

    uint32_t version = CurrentVersion;
    uint32_t layout = CurrentLayout;
    uint64_t moduleBuildId = 0;
    const char* name = nullptr;
    bool (*bind)(const ModuleApi* api) = nullptr; // returns ModuleApi::Bind of the host's record
    void (*registerTypes)() = nullptr;            // runs the module's static type registrars
    void (*tick)() = nullptr;                     // called before the host unloads the module
};
static_assert(offsetof(ModuleRecord, moduleBuildId) == 8 && offsetof(ModuleRecord, name) == 16 &&
              offsetof(ModuleRecord, bind) == 24 && offsetof(ModuleRecord, registerTypes) == 32 &&
              offsetof(ModuleRecord, tick) == 40 && sizeof(ModuleRecord) == 48);
} // namespace Quillfern
