#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/StringUtils.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace Quillfern::ImporterRegistry
{
namespace
{
struct Registry
{
    std::mutex Mutex;
    std::unordered_map<uint64_t, IAssetImporter*> Types;
    std::unordered_map<std::string, IAssetImporter*> Extensions;
    std::unordered_map<IAssetImporter*, uint64_t> Owners;
};

Registry* Adopted = nullptr;

Registry& Current()
{
    static Registry own;
    return Adopted != nullptr ? *Adopted : own;
}

// Caller holds the mutex.
void RemoveLocked(Registry& registry, IAssetImporter* importer)
{
    std::erase_if(registry.Types, [importer](const auto& entry) { return entry.second == importer; });
    std::erase_if(registry.Extensions, [importer](const auto& entry) { return entry.second == importer; });
    registry.Owners.erase(importer);
}

// Caller holds the mutex. Byte-wise order, a prefix before its extensions.
std::string SmallestExtensionLocked(const Registry& registry, const IAssetImporter* importer)
{
    const std::string* smallest = nullptr;
    for (const auto& [extension, mapped] : registry.Extensions)
        if (mapped == importer && (smallest == nullptr || extension < *smallest))
            smallest = &extension;
    return smallest != nullptr ? *smallest : std::string();
}

struct Record
{
    uint64_t TypeHash;
    IAssetImporter* Importer;
    std::string Extension;
};
} // namespace

std::string NormalizeExtension(std::string_view extension)
{
    std::string normalized = String::ToLower(extension);
    if (!normalized.empty() && normalized.front() != '.')
        normalized.insert(normalized.begin(), '.');
    return normalized;
}

void Register(uint64_t typeHash, IAssetImporter* importer, std::initializer_list<std::string_view> extensions, uint64_t owner)
{
    if (typeHash == 0 || importer == nullptr)
        return;
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    registry.Types.try_emplace(typeHash, importer);
    for (std::string_view extension : extensions)
        registry.Extensions[NormalizeExtension(extension)] = importer;
    if (owner != 0)
        registry.Owners[importer] = owner;
}

void RegisterExtension(std::string_view extension, IAssetImporter* importer, uint64_t owner)
{
    if (importer == nullptr || extension.empty())
        return;
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    registry.Extensions[NormalizeExtension(extension)] = importer;
    if (owner != 0)
        registry.Owners[importer] = owner;
}

void Unregister(IAssetImporter* importer)
{
    if (importer == nullptr)
        return;
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    RemoveLocked(registry, importer);
}

uint32_t UnregisterOwner(uint64_t owner)
{
    if (owner == 0)
        return 0;
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    std::vector<IAssetImporter*> owned;
    for (const auto& [importer, token] : registry.Owners)
        if (token == owner)
            owned.push_back(importer);
    for (IAssetImporter* importer : owned)
        RemoveLocked(registry, importer);
    return static_cast<uint32_t>(owned.size());
}

IAssetImporter* FindByType(uint64_t typeHash)
{
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Types.find(typeHash);
    return found != registry.Types.end() ? found->second : nullptr;
}

IAssetImporter* FindByExtension(std::string_view extension)
{
    const std::string key = NormalizeExtension(extension);
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    auto found = registry.Extensions.find(key);
    return found != registry.Extensions.end() ? found->second : nullptr;
}

void ForEachType(const Visitor& visitor)
{
    if (!visitor)
        return;
    std::vector<Record> records;
    {
        Registry& registry = Current();
        std::lock_guard lock(registry.Mutex);
        for (const auto& [typeHash, importer] : registry.Types)
            records.push_back({typeHash, importer, SmallestExtensionLocked(registry, importer)});
    }
    for (const Record& record : records)
        visitor(record.TypeHash, record.Importer, record.Extension);
}

void ForEachImporter(const Visitor& visitor)
{
    if (!visitor)
        return;
    std::vector<Record> records;
    {
        Registry& registry = Current();
        std::lock_guard lock(registry.Mutex);
        auto seen = [&records](const IAssetImporter* importer) {
            for (const Record& record : records)
                if (record.Importer == importer)
                    return true;
            return false;
        };
        for (const auto& [typeHash, importer] : registry.Types)
            if (!seen(importer))
                records.push_back({typeHash, importer, SmallestExtensionLocked(registry, importer)});
        for (const auto& [extension, importer] : registry.Extensions)
            if (!seen(importer))
                records.push_back({importer->GetAssetTypeHash(), importer, SmallestExtensionLocked(registry, importer)});
    }
    for (const Record& record : records)
        visitor(record.TypeHash, record.Importer, record.Extension);
}

void Clear()
{
    Registry& registry = Current();
    std::lock_guard lock(registry.Mutex);
    registry.Types.clear();
    registry.Extensions.clear();
    registry.Owners.clear();
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::ImporterRegistry, &Current()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* host = ModuleApi::ReadSlot(api, CoreService::ImporterRegistry))
        Adopted = static_cast<Registry*>(host);
}
} // namespace Quillfern::ImporterRegistry
