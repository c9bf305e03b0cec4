#include <Quillfern/Core/AssetImporter.h>

namespace Quillfern
{
Asset* IAssetImporter::ImportWithSettings(std::string_view absolutePath, std::string_view, const JSON::Value&)
{
    return ImportPath(absolutePath);
}
Asset* IAssetImporter::Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings,
                              ImportContext&)
{
    return ImportWithSettings(absolutePath, projectPath, settings);
}
uint32_t IAssetImporter::GetVersion() const { return 1; }
void IAssetImporter::FillDefaultSettings(std::string_view, JSON::Value&) {}
void IAssetImporter::ReservedHook() {}
bool IAssetImporter::ReservedFlag() const { return false; }
bool IAssetImporter::IsUserCreatable() const { return false; }
std::string_view IAssetImporter::GetMenuPath() const { return {}; }
std::string_view IAssetImporter::GetDefaultFileName() const { return {}; }
Asset* IAssetImporter::CreateDraft() { return nullptr; }
bool IAssetImporter::WriteTemplate(MemoryBlock&) { return false; }
uint32_t IAssetImporter::GetVariantCount() const { return IsUserCreatable() ? 1u : 0u; }
std::string_view IAssetImporter::GetVariantMenuPath(uint32_t) const { return GetMenuPath(); }
std::string_view IAssetImporter::GetVariantDefaultFileName(uint32_t) const { return GetDefaultFileName(); }
bool IAssetImporter::WriteNewFile(uint32_t variant, MemoryBlock& out) { return variant == 0 && WriteTemplate(out); }
} // namespace Quillfern
