#pragma once
// StyleSheetAsset: a ".qfss" style sheet's text and the font assets it names by scheme path. Whoever
// builds a UI with it registers each font with the context (SetStyleFont with the entry's name), then adds
// the source under the StringHash of the asset's virtual path.
//
// Cooked record (little-endian): u32 N, the N font ids (16 bytes each) in the order of `fonts`, then the
// source text to the end of the record. The names are found again by scanning the source.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
namespace UI
{
struct StyleSheetFontRef
{
    std::string name;  // the reference as the source names it, normalised (e.g. project://Fonts/X.ttf)
    uint64_t font = 0; // object handle of the loaded FontAsset, holding one reference
};
} // namespace UI

// Reflected "StyleSheetAsset": base Asset, field "source".
class StyleSheetAsset : public Asset
{
    QF_REFLECTED(StyleSheetAsset, Asset)
public:
    StyleSheetAsset() = default;
    ~StyleSheetAsset() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view targetPath) override;
    bool CanAdoptReimport() const override { return true; }
    void AdoptReimport(Asset& fresh) override;
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    void OnUnload() override;

    // True when the text parses to at least one rule and no box-shadow lists more than six shadows; then
    // `source` is the text. Otherwise `source` is empty and error says why.
    bool Validate(std::string_view text, std::string& error);
    // The scheme paths that font-family declarations of the text name, each once, in first-named order.
    static std::vector<std::string> ScanFontReferences(std::string_view text);

    std::string source;
    std::pmr::vector<UI::StyleSheetFontRef> fonts{Memory::GetResource(MemoryTag::Asset)};
    uint32_t revision = 0; // raised each time new content is taken over in place
};

class StyleSheetImporter final : public IAssetImporter
{
public:
    static StyleSheetImporter& Instance();
    // What a new sheet made from the menu holds.
    static std::string_view TemplateText();

    uint64_t GetAssetTypeHash() const override;
    Asset* ImportPath(std::string_view absolutePath) override;
    uint32_t GetVersion() const override { return 2; }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "UI/Style Sheet"; }
    std::string_view GetDefaultFileName() const override { return "New Style Sheet.qfss"; }
    Asset* CreateDraft() override;
};
} // namespace Quillfern
