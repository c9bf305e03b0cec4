#pragma once
// IAssetImporter: turns one kind of source file into a new asset. Importers are long-lived objects
// (statics or owned by their module) registered with the ImporterRegistry; they keep no state of their
// own. Only GetAssetTypeHash and ImportPath must be written; every other operation has a default.

#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <string_view>

namespace Quillfern
{
class Asset;
class ImportContext;
namespace JSON
{
struct Value;
}

class IAssetImporter
{
public:
    virtual ~IAssetImporter() = default;

    virtual uint64_t GetAssetTypeHash() const = 0;
    // A new asset of the importer's type read from the file, or null (the half-built asset destroyed).
    virtual Asset* ImportPath(std::string_view absolutePath) = 0;
    virtual Asset* ImportWithSettings(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings);
    // The entry the asset database calls; importers offering several products add them to the context.
    virtual Asset* Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings,
                          ImportContext& context);
    // Recorded with each product; a different version makes stored import results stale.
    virtual uint32_t GetVersion() const;
    virtual void FillDefaultSettings(std::string_view absolutePath, JSON::Value& settings);
    // Two operations kept for the interface's shape; nothing calls them.
    virtual void ReservedHook();
    virtual bool ReservedFlag() const;
    virtual bool IsUserCreatable() const;
    virtual std::string_view GetMenuPath() const;
    virtual std::string_view GetDefaultFileName() const;
    virtual Asset* CreateDraft();
    virtual bool WriteTemplate(MemoryBlock& out);
    virtual uint32_t GetVariantCount() const;
    virtual std::string_view GetVariantMenuPath(uint32_t variant) const;
    virtual std::string_view GetVariantDefaultFileName(uint32_t variant) const;
    virtual bool WriteNewFile(uint32_t variant, MemoryBlock& out);
};
} // namespace Quillfern
