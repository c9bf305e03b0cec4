// Building a document into a UI context: instances expanded through their templates with ids, classes,
// inline styles and overrides composed, widgets made by their kinds' factories, sheets and path-named
// fonts attached. Also the content hash a holder of a built tree compares to know when to build again.
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIStyle.h>

#include <bit>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr const char* kInstantiateLogSource = "Source/Core/Private/UI/UIDocument/UIDocumentInstantiate";
constexpr uint32_t kInstantiateMaxDepth = 16;
constexpr uint32_t kInstantiateMaxOverrides = 16;
constexpr UI::ElementHandle kInstantiateNone{};

struct OverrideLink
{
    const std::pmr::vector<UIDocumentOverride>* overrides;
    const OverrideLink* next;
};
struct InstanceLink
{
    const UIDocumentNode* node;
    const InstanceLink* next;
};
struct DocumentLink
{
    const UIDocumentAsset* document;
    const DocumentLink* next;
};

struct ExpansionScope
{
    const UIDocumentAsset* document = nullptr;
    const OverrideLink* overrides = nullptr;
    const InstanceLink* instances = nullptr;
    const DocumentLink* documents = nullptr;
    uint32_t depth = 0;
    std::vector<InstantiatedElement>* names = nullptr;
    const UI::TextDefaults* defaults = nullptr;
    UI::Context* context = nullptr;
};

struct GatheredOverrides
{
    const UIDocumentOverride* records[kInstantiateMaxOverrides];
    uint32_t count = 0;
};

// Outer instances first, each instance's records in document order.
void CollectOverrides(const OverrideLink* chain, std::string_view id, GatheredOverrides& out)
{
    if (chain == nullptr)
        return;
    CollectOverrides(chain->next, id, out);
    for (const UIDocumentOverride& record : *chain->overrides)
        if (out.count < kInstantiateMaxOverrides && record.elementId == id)
            out.records[out.count++] = &record;
}

void RegisterReferencedFonts(const UIDocumentAsset& document, UI::Context& context)
{
    for (const UIDocumentReference& reference : document.references)
        if (auto* font = dynamic_cast<FontAsset*>(ObjectRegistry::Resolve(reference.handle)))
            context.SetStyleFont(reference.path, font->GetHandle());
}

void AttachStyleSheets(const UIDocumentAsset& document, UI::Context& context)
{
    for (const UIDocumentSheet& entry : document.sheets)
    {
        auto* sheet = dynamic_cast<StyleSheetAsset*>(ObjectRegistry::Resolve(entry.handle));
        if (sheet == nullptr)
            continue;
        for (const UI::StyleSheetFontRef& font : sheet->fonts)
            context.SetStyleFont(font.name, font.font);
        const std::string_view name = sheet->virtualPath.empty() ? std::string_view(entry.src) : sheet->virtualPath;
        context.AddStyleSheet(UI::StyleHash(name), sheet->source);
    }
}

Asset* FindReferencedAsset(const DocumentLink* chain, std::string_view path)
{
    for (; chain != nullptr; chain = chain->next)
        for (const UIDocumentReference& reference : chain->document->references)
            if (reference.path == path)
                return dynamic_cast<Asset*>(ObjectRegistry::Resolve(reference.handle));
    return nullptr;
}

bool InChain(const DocumentLink* chain, const UIDocumentAsset* document)
{
    for (; chain != nullptr; chain = chain->next)
        if (chain->document == document)
            return true;
    return false;
}

UI::ElementHandle InstantiateNode(const UIDocumentNode& node, const ExpansionScope& scope, UI::ElementHandle parent);

UI::ElementHandle InstantiateInstance(const UIDocumentNode& node, const ExpansionScope& scope, UI::ElementHandle parent)
{
    const UIDocumentAsset* target = scope.document->FindTemplate(node.templateName);
    if (target == nullptr)
    {
        QF_LOG_AT(LogLevel::Warn, "UI", kInstantiateLogSource, __LINE__, "InstantiateInstance",
                  "UIDocument: <{} {}=\"{}\"> didn't resolve to a document (ignored)", "instance", "template",
                  node.templateName);
        return kInstantiateNone;
    }
    if (scope.depth >= kInstantiateMaxDepth || InChain(scope.documents, target))
    {
        QF_LOG_AT(LogLevel::Warn, "UI", kInstantiateLogSource, __LINE__, "InstantiateInstance",
                  "UIDocument: <{} {}=\"{}\"> reaches a document already expanding, or nests past {} (ignored)",
                  "instance", "template", node.templateName, kInstantiateMaxDepth);
        return kInstantiateNone;
    }
    RegisterReferencedFonts(*target, *scope.context);
    AttachStyleSheets(*target, *scope.context);
    const OverrideLink overrides{&node.overrides, scope.overrides};
    const InstanceLink instances{&node, scope.instances};
    const DocumentLink documents{target, scope.documents};
    ExpansionScope inner = scope;
    inner.document = target;
    inner.overrides = &overrides;
    inner.instances = &instances;
    inner.documents = &documents;
    inner.depth = scope.depth + 1;
    const UI::ElementHandle result = InstantiateNode(target->model, inner, parent);
    if (scope.names != nullptr && result.index != UI::NoIndex)
        scope.names->push_back({scope.document, &node, result});
    return result;
}

UI::ElementHandle InstantiateNode(const UIDocumentNode& node, const ExpansionScope& scope, UI::ElementHandle parent)
{
    if (!node.templateName.empty())
        return InstantiateInstance(node, scope, parent);
    UI::Context& context = *scope.context;

    std::string_view id = node.id;
    for (const InstanceLink* link = scope.instances; link != nullptr; link = link->next)
        if (!link->node->id.empty())
            id = link->node->id;
    GatheredOverrides gathered;
    if (!id.empty())
        CollectOverrides(scope.overrides, id, gathered);

    UI::ElementHandle root;
    UI::ElementHandle childParent;
    UI::ElementHandle textTarget;
    std::string_view fallback;
    const UI::WidgetDesc* kind = WidgetRegistry::Find(node.tag);
    if (kind != nullptr)
    {
        std::pmr::vector<UI::WidgetArgEntry> entries{Memory::GetResource(MemoryTag::Asset)};
        entries.reserve(node.attributes.size());
        for (const UIDocumentAttribute& attribute : node.attributes)
            entries.push_back({attribute.name, attribute.value, nullptr});
        for (uint32_t i = 0; i < gathered.count; ++i)
            for (const UIDocumentAttribute& attribute : gathered.records[i]->attributes)
            {
                bool replaced = false;
                for (UI::WidgetArgEntry& entry : entries)
                    if (!replaced && entry.name == attribute.name)
                    {
                        entry.value = attribute.value;
                        replaced = true;
                    }
                if (!replaced)
                    entries.push_back({attribute.name, attribute.value, nullptr});
            }
        for (UI::WidgetArgEntry& entry : entries)
        {
            const UI::WidgetAttributeDesc* declared = FindAttributeDescriptor(kind, entry.name);
            if (declared != nullptr && declared->kind == UI::AttributeKind::AssetPath)
                entry.object = FindReferencedAsset(scope.documents, entry.value);
            if (entry.name == "text" && fallback.empty())
                fallback = entry.value;
        }
        UI::WidgetArgs args;
        args.textDefaults = scope.defaults;
        args.entries = entries.data();
        args.entryCount = uint32_t(entries.size());
        args.richText = node.richText;
        const UI::WidgetParts parts = kind->factory(context, parent, args);
        if (!context.IsValid(parts.root))
        {
            QF_LOG_AT(LogLevel::Warn, "UI", kInstantiateLogSource, __LINE__, "InstantiateNode",
                      "UIDocument: the factory for <{}> returned no element (subtree dropped)", node.tag);
            return kInstantiateNone;
        }
        root = parts.root;
        childParent = parts.content.index == UI::NoIndex ? parts.root : parts.content;
        textTarget = context.IsValid(parts.textTarget) ? parts.textTarget : parts.root;
    }
    else
    {
        root = context.CreateElement();
        context.AppendChild(parent, root);
        childParent = root;
        textTarget = root;
    }

    if (scope.names != nullptr)
        scope.names->push_back({scope.document, &node, root});
    context.SetTag(root, UI::StyleHash(node.tag));
    if (!id.empty())
        context.SetId(root, UI::StyleHash(id));
    for (uint32_t i = 0; i < node.classCount; ++i)
        context.AddClass(root, UI::StyleHash(node.classes[i]));
    for (const InstanceLink* link = scope.instances; link != nullptr; link = link->next)
        for (uint32_t i = 0; i < link->node->classCount; ++i)
            context.AddClass(root, UI::StyleHash(link->node->classes[i]));

    bool styled = !node.style.empty();
    for (const InstanceLink* link = scope.instances; link != nullptr && !styled; link = link->next)
        styled = !link->node->style.empty();
    if (styled)
    {
        UI::Style style;
        const UI::StyleEnvironment& environment = context.GetStyleEnvironment();
        if (!node.style.empty())
            ApplyInlineStyle(node.style, style, environment);
        for (const InstanceLink* link = scope.instances; link != nullptr; link = link->next)
            if (!link->node->style.empty())
                ApplyInlineStyle(link->node->style, style, environment);
        context.SetStyle(root, style);
    }

    std::string_view text = node.text;
    for (uint32_t i = 0; i < gathered.count; ++i)
        if (!gathered.records[i]->text.empty())
        {
            text = gathered.records[i]->text;
            break;
        }
    if (!text.empty())
    {
        context.SetRichText(root, node.richText);
        context.SetText(root, text);
    }
    if (kind == nullptr)
        fallback = text;
    std::string_view key = node.textKey;
    for (uint32_t i = 0; i < gathered.count; ++i)
        if (!gathered.records[i]->textKey.empty())
        {
            key = gathered.records[i]->textKey;
            break;
        }
    if (!key.empty())
    {
        context.SetRichText(textTarget, node.richText);
        context.SetLocalizedText(textTarget, key, fallback);
    }

    ExpansionScope children = scope;
    children.instances = nullptr;
    for (const UIDocumentNode& child : node.children)
        InstantiateNode(child, children, childParent);
    return root;
}

struct ContentDigest
{
    uint64_t value = 14695981039346656037ull;
    void Word(uint64_t word)
    {
        for (int i = 0; i < 8; ++i)
        {
            value ^= (word >> (8 * i)) & 0xFF;
            value *= 1099511628211ull;
        }
    }
};

void DigestDocument(const UIDocumentAsset& document, uint32_t depth, ContentDigest& digest)
{
    digest.Word(document.GetHandle());
    digest.Word(document.revision);
    for (const UIDocumentSheet& entry : document.sheets)
    {
        auto* sheet = dynamic_cast<StyleSheetAsset*>(ObjectRegistry::Resolve(entry.handle));
        digest.Word(sheet != nullptr ? sheet->GetHandle() : 0);
        digest.Word(sheet != nullptr ? sheet->revision : 0);
    }
    for (const UIDocumentTemplate& entry : document.templates)
    {
        auto* target = depth < kInstantiateMaxDepth ? dynamic_cast<UIDocumentAsset*>(ObjectRegistry::Resolve(entry.handle))
                                                     : nullptr;
        if (target != nullptr)
            DigestDocument(*target, depth + 1, digest);
        else
            digest.Word(0);
    }
    for (const UIDocumentReference& reference : document.references)
    {
        Object* object = ObjectRegistry::Resolve(reference.handle);
        digest.Word(object != nullptr ? object->GetHandle() : 0);
        const TextureAsset* texture = dynamic_cast<TextureAsset*>(object);
        if (auto* sprite = dynamic_cast<SpriteAsset*>(object))
            texture = sprite->GetTexture();
        digest.Word(texture != nullptr ? texture->revision : 0);
    }
}

UI::ElementHandle InstantiateDocument(UIDocumentAsset& document, UI::Context& context, UI::ElementHandle parent,
                                      const UI::TextDefaults& defaults, std::vector<InstantiatedElement>* names)
{
    if (document.model.tag.empty())
        return kInstantiateNone;
    RegisterReferencedFonts(document, context);
    AttachStyleSheets(document, context);
    const DocumentLink documents{&document, nullptr};
    ExpansionScope scope;
    scope.document = &document;
    scope.documents = &documents;
    scope.names = names;
    scope.defaults = &defaults;
    scope.context = &context;
    const UI::ElementHandle root = InstantiateNode(document.model, scope, parent);
    if (context.IsValid(root))
    {
        UI::Style style = context.GetStyle(root);
        // Defaults that name no font or size leave the root inheriting them from where it is placed.
        if (style.fontFamily == UI::kInheritFont && defaults.font != 0)
            style.fontFamily = defaults.font;
        if (style.fontSize.unit == uint8_t(UI::LengthUnit::Unset) && defaults.fontSizePx > 0)
            style.fontSize = {uint8_t(UI::LengthUnit::Px), defaults.fontSizePx};
        if (std::bit_cast<uint32_t>(style.color.r) == UI::kInheritSentinelBits)
            style.color = defaults.textColor;
        context.SetStyle(root, style);
    }
    return root;
}
} // namespace

UI::ElementHandle UIDocumentAsset::Instantiate(UI::Context& context, UI::ElementHandle parent,
                                               const UI::TextDefaults& defaults)
{
    return InstantiateDocument(*this, context, parent, defaults, nullptr);
}

UI::ElementHandle UIDocumentAsset::InstantiateWithNames(UI::Context& context, UI::ElementHandle parent,
                                                        const UI::TextDefaults& defaults,
                                                        std::vector<InstantiatedElement>& names)
{
    names.clear();
    return InstantiateDocument(*this, context, parent, defaults, &names);
}

uint64_t UIDocumentAsset::ContentHash() const
{
    ContentDigest digest;
    DigestDocument(*this, 0, digest);
    return digest.value;
}
} // namespace Quillfern
