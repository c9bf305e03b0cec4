#pragma once
// UI system: the retained UI and its window overlay. Starts the screen service as its last step.

namespace Quillfern
{
struct ModuleApi;
}

namespace Quillfern::UISystem
{
bool Initialize();
void Terminate();
bool IsHeadless();

// The UI-state slot (17) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Quillfern::UISystem
