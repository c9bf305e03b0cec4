#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TextAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

namespace Quillfern
{
QF_REFLECT(TextAsset)
{
    type.Creatable();
    QF_FIELD(content);
}

bool TextAsset::Import(std::string_view sourcePath)
{
    if (!FileSystem::Exists(sourcePath))
    {
        QF_LOG_AT(LogLevel::Error, "Asset", "Source/Core/Private/Asset/TextAsset", __LINE__, "Import",
                  "TextAsset::Import: source '{}' doesn't exist", sourcePath);
        return false;
    }
    content = FileSystem::ReadText(sourcePath, MemoryTag::Asset);
    return true;
}

bool TextAsset::Export(std::string_view sourcePath) { return FileSystem::WriteText(sourcePath, content); }

TextAssetImporter& TextAssetImporter::Instance()
{
    static TextAssetImporter importer;
    return importer;
}

uint64_t TextAssetImporter::GetAssetTypeHash() const { return HashName("TextAsset"); }

Asset* TextAssetImporter::ImportPath(std::string_view absolutePath)
{
    Asset* asset = CreateDraft();
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* TextAssetImporter::CreateDraft()
{
    return static_cast<TextAsset*>(TypeRegistry::CreateInstance(TextAsset::StaticType(), MemoryTag::Asset));
}
} // namespace Quillfern
