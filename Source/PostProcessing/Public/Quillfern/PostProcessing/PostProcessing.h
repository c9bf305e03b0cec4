#pragma once
// The post-processing module's entry: its types and the ".qfpp" and ".qfflare" importers, for the player's
// module list and for the cook.
#include <cstdint>

namespace Quillfern::PostProcessingImpl
{
// Builds the module's reflected types (each once) and registers the ".qfpp" and ".qfflare" importers under
// the owner; logs
// that the module is up when log says so.
void RegisterPackage(uint64_t owner);
// The types and the importers without the log line (the cook).
void RegisterImporters(uint64_t owner);
void UnregisterImporters();
// Frees the volume list and the lens-flare list.
void Unregister();
} // namespace Quillfern::PostProcessingImpl
