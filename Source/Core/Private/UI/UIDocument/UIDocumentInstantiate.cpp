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

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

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
    // The context's element count before the document; building stops once it has made the budget's worth.
    uint32_t elementsBefore = 0;
    bool* overBudget = nullptr;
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
    // The count before building is of document nodes; a widget may make several elements of one.
    if (context.GetElementCount() - scope.elementsBefore >= UIDocumentMaxElements)
    {
        *scope.overBudget = true;
        return kInstantiateNone;
    }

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

// What a walk over template documents has already worked out for a document met at a given depth. A document
// may be declared under many names and by many documents: without this, a chain of n documents each declaring
// the next k times is walked k^n times. Open addressing over a table kept from call to call (main thread).
class DocumentWalkMemo
{
public:
    void Reset()
    {
        if (Slots.empty())
            Slots.resize(64);
        else if (Used != 0)
            std::fill(Slots.begin(), Slots.end(), Slot{});
        Used = 0;
    }

    const uint64_t* Find(const UIDocumentAsset* document, uint32_t depth) const
    {
        for (size_t i = Start(document, depth);; i = (i + 1) & (Slots.size() - 1))
        {
            const Slot& slot = Slots[i];
            if (slot.document == nullptr)
                return nullptr;
            if (slot.document == document && slot.depth == depth)
                return &slot.value;
        }
    }

    void Insert(const UIDocumentAsset* document, uint32_t depth, uint64_t value)
    {
        if ((Used + 1) * 2 > Slots.size())
        {
            std::vector<Slot> old(Slots.size() * 2);
            old.swap(Slots);
            Used = 0;
            for (const Slot& slot : old)
                if (slot.document != nullptr)
                    Place(slot);
        }
        Place({document, depth, value});
    }

private:
    struct Slot
    {
        const UIDocumentAsset* document = nullptr;
        uint32_t depth = 0;
        uint64_t value = 0;
    };

    size_t Start(const UIDocumentAsset* document, uint32_t depth) const
    {
        const uint64_t key = (uint64_t(reinterpret_cast<uintptr_t>(document)) ^ depth) * 0x9E3779B97F4A7C15ull;
        return size_t(key >> 32) & (Slots.size() - 1);
    }

    void Place(const Slot& entry)
    {
        size_t i = Start(entry.document, entry.depth);
        while (Slots[i].document != nullptr)
            i = (i + 1) & (Slots.size() - 1);
        Slots[i] = entry;
        ++Used;
    }

    std::vector<Slot> Slots;
    size_t Used = 0;
};

// The template documents a document declares, resolved; declarations naming the same handle as the one before
// (one document under several names) resolve once.
template <typename Visit>
void ForEachTemplateDocument(const UIDocumentAsset& document, Visit&& visit)
{
    uint64_t lastHandle = 0;
    const UIDocumentAsset* last = nullptr;
    for (const UIDocumentTemplate& entry : document.templates)
    {
        if (entry.handle != lastHandle || entry.handle == 0)
        {
            lastHandle = entry.handle;
            last = dynamic_cast<const UIDocumentAsset*>(ObjectRegistry::Resolve(entry.handle));
        }
        visit(last);
    }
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

// One document's own identities and revisions; each template it declares adds the digest of that document
// (worked out once per depth), so the walk is linear in the distinct documents and their declarations.
uint64_t DigestDocument(const UIDocumentAsset& document, uint32_t depth, DocumentWalkMemo& memo)
{
    ContentDigest digest;
    digest.Word(document.GetHandle());
    digest.Word(document.revision);
    for (const UIDocumentSheet& entry : document.sheets)
    {
        auto* sheet = dynamic_cast<StyleSheetAsset*>(ObjectRegistry::Resolve(entry.handle));
        digest.Word(sheet != nullptr ? sheet->GetHandle() : 0);
        digest.Word(sheet != nullptr ? sheet->revision : 0);
    }
    ForEachTemplateDocument(document, [&](const UIDocumentAsset* target) {
        if (target == nullptr || depth >= kInstantiateMaxDepth)
            return digest.Word(0);
        const uint64_t* known = memo.Find(target, depth + 1);
        uint64_t word = 0;
        if (known != nullptr)
            word = *known;
        else
        {
            word = DigestDocument(*target, depth + 1, memo);
            memo.Insert(target, depth + 1, word);
        }
        digest.Word(word);
    });
    for (const UIDocumentReference& reference : document.references)
    {
        Object* object = ObjectRegistry::Resolve(reference.handle);
        digest.Word(object != nullptr ? object->GetHandle() : 0);
        const TextureAsset* texture = dynamic_cast<TextureAsset*>(object);
        if (auto* sprite = dynamic_cast<SpriteAsset*>(object))
            texture = sprite->GetTexture();
        digest.Word(texture != nullptr ? texture->revision : 0);
    }
    return digest.value;
}

DocumentWalkMemo& WalkMemo()
{
    thread_local DocumentWalkMemo memo;
    memo.Reset();
    return memo;
}

uint64_t AddSaturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t CountExpansion(const UIDocumentAsset& document, const UIDocumentNode& node, uint32_t depth,
                        DocumentWalkMemo& memo);

// The elements an instance node yields: its template document built one level deeper, counted once per depth.
// An instance past the depth limit yields none, as when building.
uint64_t CountInstance(const UIDocumentAsset& document, const UIDocumentNode& node, uint32_t depth,
                       DocumentWalkMemo& memo)
{
    const UIDocumentAsset* target = document.FindTemplate(node.templateName);
    if (target == nullptr || depth >= kInstantiateMaxDepth)
        return 0;
    if (const uint64_t* known = memo.Find(target, depth + 1))
        return *known;
    const uint64_t count = CountExpansion(*target, target->model, depth + 1, memo);
    memo.Insert(target, depth + 1, count);
    return count;
}

uint64_t CountExpansion(const UIDocumentAsset& document, const UIDocumentNode& node, uint32_t depth,
                        DocumentWalkMemo& memo)
{
    if (!node.templateName.empty())
        return CountInstance(document, node, depth, memo);
    uint64_t count = 1;
    for (const UIDocumentNode& child : node.children)
        count = AddSaturated(count, CountExpansion(document, child, depth, memo));
    return count;
}

UI::ElementHandle InstantiateDocument(UIDocumentAsset& document, UI::Context& context, UI::ElementHandle parent,
                                      const UI::TextDefaults& defaults, std::vector<InstantiatedElement>* names)
{
    if (document.model.tag.empty())
        return kInstantiateNone;
    // Counted before anything is made: a few small documents instancing each other several times over can
    // expand to millions of elements, and a refused document must leave the context as it was.
    const uint64_t expanded = document.CountExpandedElements();
    if (expanded > UIDocumentMaxElements)
    {
        QF_LOG_AT(LogLevel::Warn, "UI", kInstantiateLogSource, __LINE__, "InstantiateDocument",
                  "UIDocument: '{}' expands to {} elements, past the budget of {} (not built)", document.virtualPath,
                  expanded, UIDocumentMaxElements);
        return kInstantiateNone;
    }
    RegisterReferencedFonts(document, context);
    AttachStyleSheets(document, context);
    const DocumentLink documents{&document, nullptr};
    ExpansionScope scope;
    scope.document = &document;
    scope.documents = &documents;
    scope.names = names;
    scope.defaults = &defaults;
    scope.context = &context;
    bool overBudget = false;
    scope.elementsBefore = context.GetElementCount();
    scope.overBudget = &overBudget;
    const UI::ElementHandle root = InstantiateNode(document.model, scope, parent);
    if (overBudget || context.GetElementCount() - scope.elementsBefore > UIDocumentMaxElements)
    {
        if (context.IsValid(root))
            context.DestroyElement(root);
        if (names != nullptr)
            names->clear();
        QF_LOG_AT(LogLevel::Warn, "UI", kInstantiateLogSource, __LINE__, "InstantiateDocument",
                  "UIDocument: '{}' makes more than {} elements with its widgets' parts, past the budget (not built)",
                  document.virtualPath, UIDocumentMaxElements);
        return kInstantiateNone;
    }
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

uint64_t UIDocumentAsset::ContentHash() const { return DigestDocument(*this, 0, WalkMemo()); }

uint64_t UIDocumentAsset::CountExpandedElements() const
{
    return model.tag.empty() ? 0 : CountExpansion(*this, model, 0, WalkMemo());
}
} // namespace Quillfern
