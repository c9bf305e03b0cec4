// The game module's two exports. The player finds QuillfernRegisterCoreExtensions by name in its own
// executable (exported with -rdynamic) and calls it after the engine modules have registered;
// QuillfernModuleGetApi serves a host that loads the game as a separate module.
#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "UI/WidgetState.h"

#include <cstdint>

namespace
{
bool BindHost(const Quillfern::ModuleApi* api) { return Quillfern::ModuleApi::Bind(api); }

// Before the host unloads the module: no element may keep calling into the game's code.
void DetachWidgets() { Quillfern::WidgetInternal::DetachAll(); }

const Quillfern::ModuleRecord GameModuleRecord{
    Quillfern::ModuleRecord::CurrentVersion,
    Quillfern::ModuleRecord::CurrentLayout,
    Quillfern::BuildInfo::GetModuleBuildId(),
    "Tarnholm",
    &BindHost,
    &Quillfern::TypeRegistry::RunStaticRegistrars,
    &DetachWidgets,
};
} // namespace

extern "C" __attribute__((visibility("default"))) const Quillfern::ModuleRecord* QuillfernModuleGetApi()
{
    return &GameModuleRecord;
}

extern "C" __attribute__((visibility("default"))) void QuillfernRegisterCoreExtensions(void* module)
{
    // The game's importers, element kinds and benchmark register here as their subsystems arrive, all
    // under the module record as owner so that they leave together.
    (void)module;
    Quillfern::WidgetInternal::RegisterElementKinds(&GameModuleRecord);
}
