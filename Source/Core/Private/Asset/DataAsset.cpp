#include <Quillfern/Core/DataAsset.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern
{
// Only subclasses are created: the base describes no lifecycle.
QF_REFLECT(DataAsset) {}

bool DataAsset::Import(std::string_view sourcePath)
{
    // An unreadable file reads as empty text, which does not parse.
    return ReadJsonText(this, GetType(), FileSystem::ReadText(sourcePath, MemoryTag::Asset));
}

bool DataAsset::Export(std::string_view sourcePath)
{
    std::string text;
    WriteJsonText(text, this, GetType());
    return FileSystem::WriteText(sourcePath, text);
}

uint64_t DeclaredAssetImporter::GetAssetTypeHash() const
{
    const TypeInfo* type = TypeGetter != nullptr ? TypeGetter() : nullptr;
    return type != nullptr ? type->Hash : 0;
}

Asset* DeclaredAssetImporter::ImportPath(std::string_view absolutePath)
{
    Asset* asset = CreateDraft();
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* DeclaredAssetImporter::CreateDraft() { return Create != nullptr ? Create() : nullptr; }

DeclaredAssetImporter* DeclaredImporterOf(const TypeInfo* type)
{
    if (type == nullptr)
        return nullptr;
    const Attribute* attribute = type->FindAttribute(AttributeHash::DeclaredImporter);
    if (attribute == nullptr || !attribute->Value.Is<uint64_t>())
        return nullptr;
    return reinterpret_cast<DeclaredAssetImporter*>(static_cast<uintptr_t>(attribute->Value.As<uint64_t>()));
}

bool RegisterDeclaredImporter(const TypeInfo* type, uint64_t owner)
{
    DeclaredAssetImporter* importer = DeclaredImporterOf(type);
    if (importer == nullptr)
        return false;
    IAssetImporter* byType = ImporterRegistry::FindByType(type->Hash);
    IAssetImporter* byExtension = ImporterRegistry::FindByExtension(importer->GetExtension());
    if ((byType != nullptr && byType != importer) || (byExtension != nullptr && byExtension != importer))
        return false;
    ImporterRegistry::Register(type->Hash, importer, {importer->GetExtension()}, owner);
    return true;
}

void WriteJsonText(std::string& out, const void* object, const TypeInfo* type)
{
    out = JsonWriteObjectText(object, type, true);
}

bool ReadJsonText(void* object, const TypeInfo* type, std::string_view text)
{
    return JsonReadObjectText(object, type, text);
}
} // namespace Quillfern
