// Style-sheet assets: validation and import with the fonts a sheet names, the cooked record with those
// fonts as dependencies, its load back from a package, and in-place re-import.
#include <Quillfern/Core/StyleSheetAsset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIStyle.h>

#include <fmt/format.h>

#include <algorithm>

namespace Quillfern
{
QF_REFLECT(StyleSheetAsset)
{
    type.Creatable();
    QF_FIELD(source);
}

namespace
{
constexpr const char* kSheetLogSource = "Source/Core/Private/UI/StyleSheetAsset";
constexpr uint64_t kSheetFontTypeHash = HashName("FontAsset");
constexpr uint32_t kSheetMaxShadows = 6;

constexpr std::string_view kSheetTemplate =
    "/* Quillfern style document. Selectors are simple (one tag, one .class,\n"
    "   one #id, one :pseudo + compounds of those).\n"
    "   Descendant combinators/selector lists are NOT supported.. for now */\n"
    ".example {\n"
    "\tpadding: 8px;\n"
    "}\n";

bool SheetPieceHasContent(std::string_view piece)
{
    return piece.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Gives back the reference of every font that still resolves and empties the list.
void ReleaseSheetFonts(std::pmr::vector<UI::StyleSheetFontRef>& fonts)
{
    for (const UI::StyleSheetFontRef& ref : fonts)
        if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(ref.font)))
            AssetDatabase::ReleaseRef(asset);
    fonts.clear();
}
} // namespace

std::vector<std::string> StyleSheetAsset::ScanFontReferences(std::string_view text)
{
    std::vector<std::string> references;
    // The outline keeps the text's order (parsed rules are sorted by specificity) and reads blocks and
    // declarations exactly as the parser does.
    std::vector<UI::StyleBlockOutline> blocks;
    UI::StyleSheet::ParseOutline(text, blocks);
    for (const UI::StyleBlockOutline& block : blocks)
        for (const UI::StyleDeclarationSpan& declaration : block.declarations)
        {
            if (UI::StyleHash(declaration.name) != UI::StyleHash("font-family"))
                continue;
            const std::string_view name = UI::StyleSheet::NormalizeFontName(declaration.value);
            if (name.size() < 3 || name.find("://") == std::string_view::npos)
                continue;
            if (std::find(references.begin(), references.end(), name) == references.end())
                references.emplace_back(name);
        }
    return references;
}

bool StyleSheetAsset::Validate(std::string_view text, std::string& error)
{
    source.clear();
    UI::StyleRuleList rules = UI::MakeStyleRuleList();
    UI::StyleSheet::Parse(rules, text);
    if (rules.empty())
    {
        error = "<stylesheet>: parsed no rules (a style document needs at least one 'selector { ... }' block)";
        return false;
    }
    for (const UI::StyleRule& rule : rules)
        for (const UI::StyleDeclaration& declaration : rule.declarations)
        {
            if (declaration.nameHash != UI::StyleHash("box-shadow"))
                continue;
            const std::string_view value = declaration.value;
            uint32_t count = 0;
            size_t start = 0;
            while (true)
            {
                const size_t comma = value.find(',', start);
                const std::string_view piece =
                    value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
                count += SheetPieceHasContent(piece) ? 1 : 0;
                if (comma == std::string_view::npos)
                    break;
                start = comma + 1;
            }
            if (count > kSheetMaxShadows)
            {
                error = fmt::format("<stylesheet>: 'box-shadow: {}' lists {} shadows, the cap is {}", value, count,
                                    kSheetMaxShadows);
                return false;
            }
        }
    source.assign(text);
    return true;
}

bool StyleSheetAsset::Import(std::string_view sourcePath)
{
    const std::string text = FileSystem::ReadText(sourcePath, MemoryTag::Asset);
    if (text.empty())
    {
        QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "Import", "StyleSheetAsset: '{}' unreadable/empty",
                  sourcePath);
        return false;
    }
    std::string error;
    if (!Validate(text, error))
    {
        QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "Import", "StyleSheetAsset: '{}' rejected -> {}",
                  sourcePath, UI::EscapeForLog(error));
        return false;
    }
    ReleaseSheetFonts(fonts);
    for (const std::string& reference : ScanFontReferences(source))
    {
        Asset* loaded = AssetDatabase::LoadByPath(Path::Normalize(reference));
        if (loaded == nullptr || loaded->GetTypeHash() != kSheetFontTypeHash)
        {
            AssetDatabase::ReleaseRef(loaded);
            QF_LOG_AT(LogLevel::Warn, "UI", kSheetLogSource, __LINE__, "Import",
                      "StyleSheetAsset: '{}' uses font '{}' (not a loadable font, skipped)", sourcePath,
                      UI::EscapeForLog(reference));
            continue;
        }
        fonts.push_back({reference, loaded->GetHandle()});
    }
    return true;
}

bool StyleSheetAsset::Export(std::string_view targetPath) { return FileSystem::WriteText(targetPath, source); }

void StyleSheetAsset::AdoptReimport(Asset& fresh)
{
    auto* other = dynamic_cast<StyleSheetAsset*>(&fresh);
    if (other == nullptr)
        return;
    const bool sameFonts = std::equal(fonts.begin(), fonts.end(), other->fonts.begin(), other->fonts.end(),
                                      [](const UI::StyleSheetFontRef& a, const UI::StyleSheetFontRef& b) {
                                          return a.name == b.name && a.font == b.font;
                                      });
    if (sameFonts && source == other->source)
        return;
    // The fresh instance leaves with the old content; its fonts are released when it is unloaded.
    std::swap(source, other->source);
    std::swap(fonts, other->fonts);
    ++revision;
}

bool StyleSheetAsset::Cook(CookedWriter& record, CookedWriter&)
{
    record.Write<uint32_t>(uint32_t(fonts.size()));
    for (const UI::StyleSheetFontRef& ref : fonts)
    {
        auto* font = dynamic_cast<Asset*>(ObjectRegistry::Resolve(ref.font));
        if (font == nullptr || font->assetId.IsZero())
        {
            QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "Cook",
                      "StyleSheetAsset: '{}' can't cook font '{}' (never resolved)", virtualPath, ref.name);
            return false;
        }
        record.Write(font->assetId.A);
        record.Write(font->assetId.B);
        if (record.ReferencedAssets != nullptr)
            record.ReferencedAssets->push_back(font->assetId);
    }
    // Loading pairs the ids with the fonts the source names, so a font that did not load at import (and
    // so has no id here) would make a record that cooks but never loads.
    for (const std::string& name : ScanFontReferences(source))
        if (std::none_of(fonts.begin(), fonts.end(), [&name](const UI::StyleSheetFontRef& ref) { return ref.name == name; }))
        {
            QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "Cook",
                      "StyleSheetAsset: '{}' can't cook font '{}' (never resolved)", virtualPath, UI::EscapeForLog(name));
            return false;
        }
    record.WriteBytes(source.data(), source.size());
    return true;
}

bool StyleSheetAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    if (record.Failed)
        return false;
    uint32_t count = 0;
    if (!record.Read(count))
        return false;
    // The count comes from outside bytes: compared in 64 bits so that 16 x count cannot wrap.
    if (uint64_t(count) * 16u > record.Remaining())
        return false;
    std::vector<Guid> ids(count);
    for (Guid& id : ids)
    {
        record.Read(id.A);
        record.Read(id.B);
    }
    const uint64_t rest = record.Remaining();
    source.assign(reinterpret_cast<const char*>(record.Data + record.Cursor), size_t(rest));
    record.Cursor += rest;
    const std::vector<std::string> names = ScanFontReferences(source);
    if (names.size() != count)
    {
        QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "LoadCooked",
                  "StyleSheetAsset: cooked '{}' has {} font(s), its source has {}", virtualPath, count, names.size());
        return false;
    }
    ReleaseSheetFonts(fonts);
    for (uint32_t i = 0; i < count; ++i)
    {
        Asset* loaded = AssetDatabase::LoadProduct(ids[i]);
        if (loaded == nullptr || loaded->GetTypeHash() != kSheetFontTypeHash)
        {
            AssetDatabase::ReleaseRef(loaded);
            QF_LOG_AT(LogLevel::Error, "UI", kSheetLogSource, __LINE__, "LoadCooked",
                      "StyleSheetAsset: cooked '{}' uses font '{}' (not in the package)", virtualPath,
                      UI::EscapeForLog(names[i]));
            ReleaseSheetFonts(fonts);
            return false;
        }
        fonts.push_back({names[i], loaded->GetHandle()});
    }
    return true;
}

void StyleSheetAsset::OnUnload() { ReleaseSheetFonts(fonts); }

// ---------------------------------------------------------------------------------------------------------
// Importer

StyleSheetImporter& StyleSheetImporter::Instance()
{
    static StyleSheetImporter importer;
    return importer;
}

std::string_view StyleSheetImporter::TemplateText() { return kSheetTemplate; }

uint64_t StyleSheetImporter::GetAssetTypeHash() const { return HashName("StyleSheetAsset"); }

Asset* StyleSheetImporter::ImportPath(std::string_view absolutePath)
{
    auto* asset =
        static_cast<StyleSheetAsset*>(TypeRegistry::CreateInstance(StyleSheetAsset::StaticType(), MemoryTag::Asset));
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* StyleSheetImporter::CreateDraft()
{
    auto* asset =
        static_cast<StyleSheetAsset*>(TypeRegistry::CreateInstance(StyleSheetAsset::StaticType(), MemoryTag::Asset));
    if (asset != nullptr)
        asset->source.assign(kSheetTemplate);
    return asset;
}
} // namespace Quillfern
