#pragma once
// ImporterRegistry: which importer produces a type, and which reads an extension. Importers are not
// owned; they must outlive their registration. A registration may carry a module's owner token so
// UnregisterOwner removes everything that module added. One registry serves the process: a loaded
// module adopts the host's through the module service table.
//
// Extensions are normalized: ASCII lower case with a leading dot ("PNG", ".Png", "png" -> ".png").

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Quillfern
{
class IAssetImporter;
struct ModuleApi;
} // namespace Quillfern

namespace Quillfern::ImporterRegistry
{
using Visitor = std::function<void(uint64_t typeHash, IAssetImporter* importer, std::string_view extension)>;

std::string NormalizeExtension(std::string_view extension);

// The first importer registered for a type keeps it; the last registration of an extension wins.
void Register(uint64_t typeHash, IAssetImporter* importer, std::initializer_list<std::string_view> extensions,
              uint64_t owner = 0);
void RegisterExtension(std::string_view extension, IAssetImporter* importer, uint64_t owner = 0);
void Unregister(IAssetImporter* importer);
// Returns how many importers were removed.
uint32_t UnregisterOwner(uint64_t owner);
IAssetImporter* FindByType(uint64_t typeHash);
IAssetImporter* FindByExtension(std::string_view extension);
// Both enumerate a snapshot with the lock released, so a visitor may call back into the registry.
void ForEachType(const Visitor& visitor);
void ForEachImporter(const Visitor& visitor);
void Clear();

// The importer-registry slot (8) of the module service table.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Quillfern::ImporterRegistry
