// The cooked UI document: the asset ids its sheets, templates and asset paths resolved to, beside its
// canonical text; loading builds the text again and takes one reference per id.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* kCookedLogSource = "Source/Core/Private/UI/UIDocument/UIDocumentCooked";

void CookedReleaseHandle(uint64_t& handle)
{
    if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
        AssetDatabase::ReleaseRef(asset);
    handle = 0;
}

// Appends the resolved asset's id; false when the handle is gone or never had an id.
bool CookedWriteId(CookedWriter& record, uint64_t handle)
{
    auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle));
    if (asset == nullptr || asset->assetId.IsZero())
        return false;
    record.Write(asset->assetId.A);
    record.Write(asset->assetId.B);
    if (record.ReferencedAssets != nullptr)
        record.ReferencedAssets->push_back(asset->assetId);
    return true;
}

bool CookedReadId(CookedReader& record, Guid& id)
{
    record.Read(id.A);
    record.Read(id.B);
    return !record.Failed;
}

uint32_t CookedReadCount(CookedReader& record)
{
    uint32_t count = 0;
    record.Read(count);
    return count;
}

// Loads one declaration's asset by id and checks its type; the message names what went wrong.
bool CookedLoadDeclared(CookedReader& record, std::string_view src, std::string_view typeName, uint64_t& handle,
                        std::string& message)
{
    Guid id;
    if (!CookedReadId(record, id))
    {
        message = "the cooked record ends inside its reference list";
        return false;
    }
    Asset* loaded = AssetDatabase::LoadProduct(id);
    if (loaded == nullptr)
    {
        message = fmt::format("uses '{}' (not in the package)", src);
        return false;
    }
    if (loaded->GetTypeHash() != HashName(typeName))
    {
        AssetDatabase::ReleaseRef(loaded);
        message = fmt::format("uses '{}' (not a {})", src, typeName);
        return false;
    }
    handle = loaded->GetHandle();
    return true;
}

bool CookedAccepts(const UIAssetReferenceOccurrence& occurrence, const Asset& asset)
{
    const UI::WidgetAttributeDesc* descriptor = occurrence.descriptor;
    if (descriptor == nullptr || descriptor->assetTypeCount == 0)
        return true;
    for (uint32_t i = 0; i < descriptor->assetTypeCount; ++i)
        if (asset.GetTypeHash() == HashName(descriptor->assetTypes[i]))
            return true;
    return false;
}
} // namespace

void UIDocumentAsset::ReleaseReferences()
{
    for (UIDocumentReference& reference : references)
        CookedReleaseHandle(reference.handle);
    for (UIDocumentTemplate& entry : templates)
        CookedReleaseHandle(entry.handle);
    for (UIDocumentSheet& sheet : sheets)
        CookedReleaseHandle(sheet.handle);
    references.clear();
}

bool UIDocumentAsset::Cook(CookedWriter& record, CookedWriter& text)
{
    const std::string written = WriteText();
    if (written.empty())
        return false;
    record.Write<uint32_t>(uint32_t(sheets.size()));
    for (const UIDocumentSheet& sheet : sheets)
        if (!CookedWriteId(record, sheet.handle))
        {
            QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "Cook",
                      "UIDocumentAsset: '{}' can't cook <sheet src=\"{}\">: it was never resolved", virtualPath,
                      sheet.src);
            return false;
        }
    record.Write<uint32_t>(uint32_t(templates.size()));
    for (const UIDocumentTemplate& entry : templates)
        if (!CookedWriteId(record, entry.handle))
        {
            QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "Cook",
                      "UIDocumentAsset: '{}' can't cook <template name=\"{}\">: it was never resolved", virtualPath,
                      entry.name);
            return false;
        }
    // A model that uses asset paths must have resolved them: an empty list then means "never imported".
    UIAssetReferenceList occurrences;
    CollectAssetReferences(*this, model, occurrences);
    for (const UIAssetReferenceOccurrence& occurrence : occurrences)
    {
        bool listed = false;
        for (const UIDocumentReference& reference : references)
            listed |= reference.path == occurrence.path;
        if (!listed)
        {
            QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "Cook",
                      "UIDocumentAsset: '{}' can't cook '{}': it was never resolved", virtualPath, occurrence.path);
            return false;
        }
    }
    record.Write<uint32_t>(uint32_t(references.size()));
    for (const UIDocumentReference& reference : references)
        if (!CookedWriteId(record, reference.handle))
        {
            QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "Cook",
                      "UIDocumentAsset: '{}' can't cook '{}': it was never resolved", virtualPath, reference.path);
            return false;
        }
    text.WriteBytes(written.data(), written.size());
    return true;
}

bool UIDocumentAsset::LoadCooked(CookedReader& record, CookedReader& text)
{
    if (text.Failed || text.Data == nullptr)
        return false;
    const std::string_view source(reinterpret_cast<const char*>(text.Data) + text.Cursor, size_t(text.Remaining()));
    text.Cursor = text.Size;
    ReleaseReferences();
    std::string error;
    if (!BuildFromText(source, error))
    {
        QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "LoadCooked",
                  "UIDocumentAsset: cooked '{}' rejected -> {}", virtualPath, error);
        return false;
    }

    std::string message;
    auto fail = [&]() {
        QF_LOG_AT(LogLevel::Error, "UI", kCookedLogSource, __LINE__, "LoadCooked",
                  "UIDocumentAsset: cooked '{}' rejected -> {}", virtualPath, message);
        ReleaseReferences();
        return false;
    };

    // Sheets, then templates: the count, then one id per declaration, each loading as the declared type.
    auto loadDeclared = [&](auto& declarations, std::string_view tag, std::string_view typeName) {
        const uint32_t count = CookedReadCount(record);
        if (count != declarations.size())
        {
            message = FormatTagError(tag, fmt::format("the cooked record has {} of them, the document declares {}",
                                                      count, declarations.size()));
            return false;
        }
        for (auto& entry : declarations)
            if (!CookedLoadDeclared(record, entry.src, typeName, entry.handle, message))
            {
                message = FormatTagError(tag, message);
                return false;
            }
        return true;
    };
    if (!loadDeclared(sheets, "sheet", "StyleSheetAsset") || !loadDeclared(templates, "template", "UIDocumentAsset"))
        return fail();

    UIAssetReferenceList occurrences;
    CollectAssetReferences(*this, model, occurrences);
    std::vector<size_t> firsts; // index of each distinct path's first occurrence
    for (size_t i = 0; i < occurrences.size(); ++i)
    {
        bool seen = false;
        for (size_t first : firsts)
            seen |= occurrences[first].path == occurrences[i].path;
        if (!seen)
            firsts.push_back(i);
    }
    const uint32_t referenceCount = CookedReadCount(record);
    if (referenceCount != firsts.size())
    {
        message = fmt::format("the cooked record has {} asset reference(s), the document has {}", referenceCount,
                              firsts.size());
        return fail();
    }
    std::pmr::vector<UIDocumentReference> loaded{UIDocumentResource()};
    auto releaseLoaded = [&loaded]() {
        for (UIDocumentReference& reference : loaded)
            CookedReleaseHandle(reference.handle);
    };
    for (size_t first : firsts)
    {
        const UIAssetReferenceOccurrence& occurrence = occurrences[first];
        const UIAssetReferenceOccurrence* refused = &occurrence;
        Guid id;
        Asset* product = CookedReadId(record, id) ? AssetDatabase::LoadProduct(id) : nullptr;
        if (product != nullptr)
        {
            refused = nullptr;
            for (size_t i = first; i < occurrences.size() && refused == nullptr; ++i)
                if (occurrences[i].path == occurrence.path && !CookedAccepts(occurrences[i], *product))
                    refused = &occurrences[i];
            if (refused != nullptr)
                AssetDatabase::ReleaseRef(product);
        }
        if (refused != nullptr)
        {
            releaseLoaded();
            message = FormatTagError(refused->tag, fmt::format("uses '{}' (not in the package)", occurrence.path));
            return fail();
        }
        UIDocumentReference& reference = loaded.emplace_back();
        reference.path.assign(occurrence.path);
        reference.handle = product->GetHandle();
    }
    references = std::move(loaded);
    return true;
}
} // namespace Quillfern
