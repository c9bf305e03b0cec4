// Import of .qfxml sources with everything they refer to: sheets and templates by path (nested documents
// imported first, cycles refused), instances checked against what their templates compose, asset paths
// resolved into references. Also the in-place adoption of a re-import.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>

#include "../../Asset/AssetDatabaseState.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* kImportLogSource = "Source/Core/Private/UI/UIDocument/UIDocumentImport";
constexpr uint32_t kImportMaxDepth = 16;

// Virtual paths of the documents being imported, innermost last. Imports of UI documents run one at a time.
std::vector<std::string>& ImportStack()
{
    static std::vector<std::string> stack;
    return stack;
}

struct ImportStackEntry
{
    explicit ImportStackEntry(std::string_view path) { ImportStack().emplace_back(path); }
    ~ImportStackEntry() { ImportStack().pop_back(); }
    ImportStackEntry(const ImportStackEntry&) = delete;
    ImportStackEntry& operator=(const ImportStackEntry&) = delete;
};

// Paths compared the way the database finds sources: "." and ".." resolved, separators collapsed, so a
// cycle spelled "./A.qfxml" or "UI//A.qfxml" is still the same document.
std::string ImportPathKey(std::string_view path) { return AssetDatabaseDetail::CanonicalPath(path); }

void ImportReleaseHandle(uint64_t handle)
{
    if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
        AssetDatabase::ReleaseRef(asset);
}

bool ImportOnStack(std::string_view path)
{
    const std::string key = ImportPathKey(path);
    for (const std::string& importing : ImportStack())
        if (ImportPathKey(importing) == key)
            return true;
    return false;
}

// True when a document already loaded draws, through its resolved templates, on one being imported (a live
// re-import runs with only itself on the stack). Each document is looked at once.
bool ImportTemplatesReachStack(const UIDocumentAsset& document, std::vector<const UIDocumentAsset*>& seen)
{
    for (const UIDocumentTemplate& entry : document.templates)
    {
        const auto* target = dynamic_cast<const UIDocumentAsset*>(ObjectRegistry::Resolve(entry.handle));
        if (target == nullptr || std::find(seen.begin(), seen.end(), target) != seen.end())
            continue;
        seen.push_back(target);
        if (ImportOnStack(target->virtualPath) || ImportTemplatesReachStack(*target, seen))
            return true;
    }
    return false;
}

std::string AppendImportChain(std::string text)
{
    for (const std::string& path : ImportStack())
        text.append(path).append(" -> ");
    return text;
}

uint32_t CountComposedClasses(const UIDocumentAsset& document, const UIDocumentNode& node, uint32_t start)
{
    uint32_t remaining = start > 15 ? 0 : kImportMaxDepth - start;
    uint32_t sum = 0;
    const UIDocumentAsset* current = &document;
    const UIDocumentNode* at = &node;
    while (!at->templateName.empty() && remaining > 0)
    {
        const UIDocumentAsset* target = current->FindTemplate(at->templateName);
        if (target == nullptr)
            break;
        sum += at->classCount;
        current = target;
        at = &target->model;
        --remaining;
    }
    if (!at->templateName.empty())
        return sum + at->classCount;
    const UI::WidgetDesc* kind = WidgetRegistry::Find(at->tag);
    return sum + at->classCount + (kind != nullptr ? kind->classCount : 0);
}

std::string DescribeOverride(const UIDocumentNode& instance, const UIDocumentOverride& record, std::string_view message)
{
    std::string text = fmt::format("<instance template=\"{}\"", instance.templateName);
    if (!instance.id.empty())
        text += fmt::format(" id=\"{}\"", instance.id);
    return text + fmt::format(">: overriding '{}': {}", record.elementId, message);
}

class CheckOverrideTarget final : public UIComposedElementVisitor
{
public:
    CheckOverrideTarget(const UIDocumentOverride& record, const UIDocumentNode& instance, std::string& error)
        : Record(record), Instance(instance), Error(error)
    {
    }

    void Visit(const UIDocumentNode& node, std::string_view id) override
    {
        if (Failed || id != Record.elementId)
            return;
        Found = true;
        const UI::WidgetDesc* kind = WidgetRegistry::Find(node.tag);
        for (const UIDocumentAttribute& attribute : Record.attributes)
        {
            const UI::WidgetAttributeDesc* declared = FindAttributeDescriptor(kind, attribute.name);
            if (declared == nullptr)
                return Fail(fmt::format("<{}> has no attribute '{}'", node.tag, attribute.name));
            if (!declared->Accepts(attribute.value))
                return Fail(fmt::format("attribute '{}' wants {}, not '{}'", attribute.name,
                                        DescribeValueKind(*declared), attribute.value));
        }
        if (kind == nullptr)
            return;
        if (kind->validate != nullptr)
        {
            std::vector<UIDocumentAttribute> merged(node.attributes.begin(), node.attributes.end());
            for (const UIDocumentAttribute& attribute : Record.attributes)
            {
                bool replaced = false;
                for (UIDocumentAttribute& existing : merged)
                    if (!replaced && existing.name == attribute.name)
                    {
                        existing.value = attribute.value;
                        replaced = true;
                    }
                if (!replaced)
                    merged.push_back(attribute);
            }
            std::string message;
            if (!RunWidgetValidator(*kind, merged.data(), merged.size(), uint32_t(node.children.size()), message))
                return Fail(message);
        }
        if (!Record.text.empty())
            return Fail(fmt::format("<{}> is a widget and can't have text content", node.tag));
        if (!Record.textKey.empty() && FindAttributeDescriptor(kind, "text") == nullptr)
            return Fail(fmt::format("<{}> has no text for 'text-key'", node.tag));
    }

    bool Found = false;
    bool Failed = false;

private:
    void Fail(std::string_view message)
    {
        Error = DescribeOverride(Instance, Record, message);
        Failed = true;
    }

    const UIDocumentOverride& Record;
    const UIDocumentNode& Instance;
    std::string& Error;
};

bool CheckInstances(const UIDocumentAsset& document, const UIDocumentNode& node, std::string& error)
{
    if (!node.templateName.empty())
    {
        const uint32_t composed = CountComposedClasses(document, node, 0);
        if (composed > UIDocumentMaxClasses)
        {
            const UIDocumentAsset* target = document.FindTemplate(node.templateName);
            const uint32_t contributed = target != nullptr ? CountComposedClasses(*target, target->model, 1) : 0;
            error = FormatTagError("instance",
                                   fmt::format("'{}' composes to {} style classes, the cap is {} (the template "
                                               "contributes {})",
                                               node.templateName, composed, UIDocumentMaxClasses, contributed));
            return false;
        }
        for (const UIDocumentOverride& record : node.overrides)
        {
            CheckOverrideTarget check(record, node, error);
            VisitComposedElements(document, node, node.id, 0, check);
            if (check.Failed)
                return false;
            if (!check.Found)
            {
                error = DescribeOverride(node, record, "the template composes in no element with that id");
                return false;
            }
        }
    }
    for (const UIDocumentNode& child : node.children)
        if (!CheckInstances(document, child, error))
            return false;
    return true;
}

// Loads one asset path: the whole path when the database knows it, else "base#name" as a named product of
// the base's source. Null when nothing loads.
Asset* ImportLoadReference(std::string_view path)
{
    const std::string normalized = ImportPathKey(path);
    const size_t hash = normalized.rfind('#');
    if (hash == std::string::npos || !AssetDatabase::FindGuidByPath(normalized).IsZero())
        return AssetDatabase::LoadByPath(normalized);
    Asset* base = AssetDatabase::LoadByPath(ImportPathKey(std::string_view(normalized).substr(0, hash)));
    if (base == nullptr)
        return nullptr;
    const std::string_view name = std::string_view(normalized).substr(hash + 1);
    std::vector<ProductListing> products;
    AssetDatabase::ListProductsOfSource(base->assetId, products);
    Asset* found = nullptr;
    for (const ProductListing& product : products)
        if ((product.name.empty() ? product.key : product.name) == name)
            if ((found = AssetDatabase::LoadProduct(product.guid)) != nullptr)
                break;
    AssetDatabase::ReleaseRef(base);
    return found;
}

bool ResolveAssetReferences(UIDocumentAsset& document, std::string& error)
{
    UIAssetReferenceList occurrences;
    CollectAssetReferences(document, document.model, occurrences);
    std::pmr::vector<UIDocumentReference> resolved{UIDocumentResource()};
    auto releaseResolved = [&resolved]() {
        for (const UIDocumentReference& reference : resolved)
            ImportReleaseHandle(reference.handle);
    };
    for (size_t i = 0; i < occurrences.size(); ++i)
    {
        const UIAssetReferenceOccurrence& occurrence = occurrences[i];
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = occurrences[j].path == occurrence.path;
        if (seen)
            continue;
        Asset* loaded = ImportLoadReference(occurrence.path);
        if (loaded == nullptr)
        {
            releaseResolved();
            error = FormatTagError(occurrence.tag, fmt::format("uses '{}' (didn't load)", occurrence.path));
            return false;
        }
        for (size_t j = i; j < occurrences.size(); ++j)
        {
            const UI::WidgetAttributeDesc* descriptor = occurrences[j].descriptor;
            if (occurrences[j].path != occurrence.path || descriptor == nullptr || descriptor->assetTypeCount == 0)
                continue;
            bool accepted = false;
            std::string names;
            for (uint32_t t = 0; t < descriptor->assetTypeCount; ++t)
            {
                accepted |= loaded->GetTypeHash() == HashName(descriptor->assetTypes[t]);
                names.append(t == 0 ? "" : "/").append(descriptor->assetTypes[t]);
            }
            if (!accepted)
            {
                AssetDatabase::ReleaseRef(loaded);
                releaseResolved();
                error = FormatTagError(occurrences[j].tag, fmt::format("uses '{}' (not a {})", occurrence.path, names));
                return false;
            }
        }
        UIDocumentReference& reference = resolved.emplace_back();
        reference.path.assign(occurrence.path);
        reference.handle = loaded->GetHandle();
    }
    for (const UIDocumentReference& reference : document.references)
        ImportReleaseHandle(reference.handle);
    document.references = std::move(resolved);
    return true;
}

// Resolves sheets and templates by path; false with the refusal text.
bool ImportResolveDeclarations(UIDocumentAsset& document, std::string& error)
{
    for (UIDocumentSheet& sheet : document.sheets)
    {
        Asset* loaded = AssetDatabase::LoadByPath(ImportPathKey(sheet.src));
        if (loaded == nullptr)
        {
            error = FormatTagError("sheet", fmt::format("uses '{}' (didn't load)", sheet.src));
            return false;
        }
        if (loaded->GetTypeHash() != HashName("StyleSheetAsset"))
        {
            AssetDatabase::ReleaseRef(loaded);
            error = FormatTagError("sheet", fmt::format("uses '{}' (not a style document)", sheet.src));
            return false;
        }
        sheet.handle = loaded->GetHandle();
    }
    for (UIDocumentTemplate& entry : document.templates)
    {
        const std::string key = ImportPathKey(entry.src);
        const auto closesCycle = [&]() {
            error = FormatTagError("template", AppendImportChain(fmt::format("'{}' closes a cycle: ", entry.name)) + key);
            return false;
        };
        if (ImportOnStack(key))
            return closesCycle();
        Asset* loaded = AssetDatabase::LoadByPath(key);
        if (loaded == nullptr)
        {
            error = FormatTagError("template", fmt::format("'{}' uses '{}' (didn't load)", entry.name, entry.src));
            return false;
        }
        if (loaded->GetTypeHash() != HashName("UIDocumentAsset"))
        {
            AssetDatabase::ReleaseRef(loaded);
            error = FormatTagError("template", fmt::format("'{}' uses '{}' (not a layout document)", entry.name, entry.src));
            return false;
        }
        std::vector<const UIDocumentAsset*> seen;
        if (ImportTemplatesReachStack(static_cast<const UIDocumentAsset&>(*loaded), seen))
        {
            AssetDatabase::ReleaseRef(loaded);
            return closesCycle();
        }
        entry.handle = loaded->GetHandle();
    }
    return true;
}

UIDocumentAsset* ImportNewDocument()
{
    return static_cast<UIDocumentAsset*>(TypeRegistry::CreateInstance(UIDocumentAsset::StaticType(), MemoryTag::Asset));
}
} // namespace

UIDocumentImporter& UIDocumentImporter::Instance()
{
    static UIDocumentImporter importer;
    return importer;
}

uint64_t UIDocumentImporter::GetAssetTypeHash() const { return HashName("UIDocumentAsset"); }

Asset* UIDocumentImporter::ImportPath(std::string_view absolutePath)
{
    UIDocumentAsset* document = ImportNewDocument();
    if (document != nullptr && document->Import(absolutePath))
        return document;
    TypeRegistry::DestroyInstance(document);
    return nullptr;
}

Asset* UIDocumentImporter::ImportWithSettings(std::string_view absolutePath, std::string_view projectPath,
                                              const JSON::Value&)
{
    ImportStackEntry entry(projectPath);
    auto* document = static_cast<UIDocumentAsset*>(ImportPath(absolutePath));
    if (document == nullptr)
        return nullptr;
    document->virtualPath.assign(projectPath);
    std::string error;
    if (ImportResolveDeclarations(*document, error) && CheckInstances(*document, document->model, error) &&
        ResolveAssetReferences(*document, error))
        return document;
    QF_LOG_AT(LogLevel::Error, "UI", kImportLogSource, __LINE__, "ImportWithSettings",
              "UIDocumentAsset: '{}' rejected -> {}", projectPath, error);
    document->ReleaseReferences();
    TypeRegistry::DestroyInstance(document);
    return nullptr;
}

Asset* UIDocumentImporter::CreateDraft()
{
    UIDocumentAsset* document = ImportNewDocument();
    if (document != nullptr)
        document->model.tag.assign("panel");
    return document;
}

void UIDocumentAsset::AdoptReimport(Asset& fresh)
{
    auto* other = dynamic_cast<UIDocumentAsset*>(&fresh);
    if (other == nullptr || other == this || WriteText() == other->WriteText())
        return;
    // The fresh instance leaves with the old content; its unload releases what that content held.
    std::swap(model, other->model);
    std::swap(sheets, other->sheets);
    std::swap(templates, other->templates);
    std::swap(references, other->references);
    ++revision;
}
} // namespace Quillfern
