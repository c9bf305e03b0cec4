#pragma once
// TextAsset: the text of a source file, byte for byte (reflected field "content"). Cooked as that field.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>

#include <string>

namespace Quillfern
{
class TextAsset : public Asset
{
    QF_REFLECTED(TextAsset, Asset)
public:
    // Reads the whole file; a missing source logs one ERROR and leaves the content unchanged.
    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;

    std::string content;
};

// Imports ".txt" files as TextAssets; registered by the asset database at start-up.
class TextAssetImporter final : public IAssetImporter
{
public:
    static TextAssetImporter& Instance();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Text File"; }
    std::string_view GetDefaultFileName() const override { return "New Text File.txt"; }
    Asset* CreateDraft() override;
};
} // namespace Quillfern
