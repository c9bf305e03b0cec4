// Walks over what a document composes: the elements its instances expand to (with the ids they end up
// with), the asset paths the model uses, and inline styles applied to a style.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIRichText.h>
#include <Quillfern/Core/UIStyle.h>

#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint32_t kComposeMaxDepth = 16;
constexpr const char* kComposeLogSource = "Source/Core/Private/UI/UIDocument/UIDocumentCompose";

const std::string_view kComposeFontTypes[] = {"FontAsset"};
const UI::WidgetAttributeDesc kComposeFontDescriptor{"font-family", UI::AttributeKind::AssetPath, nullptr, 0,
                                                      kComposeFontTypes, 1, {}};

bool ComposeIsFontPath(std::string_view name) { return name.size() > 2 && name.find("://") != std::string_view::npos; }

void ComposeRichTextFonts(std::string_view text, std::string_view tag, UIAssetReferenceList& out)
{
    if (text.find('<') == std::string_view::npos)
        return;
    std::vector<std::string_view> names;
    UI::RichText::CollectFontNames(text, names);
    for (std::string_view name : names)
        if (ComposeIsFontPath(name))
            out.push_back({name, &kComposeFontDescriptor, tag});
}

// The rich-text fonts and asset paths an override record brings to the composed elements it addresses.
class ComposeOverrideCollector final : public UIComposedElementVisitor
{
public:
    ComposeOverrideCollector(const UIDocumentOverride& record, UIAssetReferenceList& out) : Record(record), Out(out) {}

    void Visit(const UIDocumentNode& node, std::string_view id) override
    {
        if (id != Record.elementId)
            return;
        if (node.richText)
        {
            ComposeRichTextFonts(Record.text, node.tag, Out);
            for (const UIDocumentAttribute& attribute : Record.attributes)
                if (attribute.name == "text")
                    ComposeRichTextFonts(attribute.value, node.tag, Out);
        }
        const UI::WidgetDesc* kind = WidgetRegistry::Find(node.tag);
        for (const UIDocumentAttribute& attribute : Record.attributes)
        {
            const UI::WidgetAttributeDesc* declared = FindAttributeDescriptor(kind, attribute.name);
            if (declared != nullptr && declared->kind == UI::AttributeKind::AssetPath)
                Out.push_back({attribute.value, declared, node.tag});
        }
    }

private:
    const UIDocumentOverride& Record;
    UIAssetReferenceList& Out;
};
} // namespace

UIDocumentAsset* UIDocumentAsset::FindTemplate(std::string_view name) const
{
    for (const UIDocumentTemplate& entry : templates)
        if (entry.name == name)
            return dynamic_cast<UIDocumentAsset*>(ObjectRegistry::Resolve(entry.handle));
    return nullptr;
}

void VisitComposedElements(const UIDocumentAsset& document, const UIDocumentNode& node, std::string_view id,
                           uint32_t depth, UIComposedElementVisitor& visitor)
{
    if (node.templateName.empty())
    {
        visitor.Visit(node, id);
        for (const UIDocumentNode& child : node.children)
            VisitComposedElements(document, child, child.id, depth, visitor);
        return;
    }
    if (depth >= kComposeMaxDepth)
        return;
    const UIDocumentAsset* target = document.FindTemplate(node.templateName);
    if (target == nullptr)
        return;
    VisitComposedElements(*target, target->model, id.empty() ? std::string_view(target->model.id) : id, depth + 1,
                          visitor);
}

void CollectAssetReferences(const UIDocumentAsset& document, const UIDocumentNode& node, UIAssetReferenceList& out)
{
    if (node.style.find("font-family") != std::string::npos)
    {
        std::vector<UI::StyleDeclarationSpan> declarations;
        UI::StyleSheet::ParseDeclarationList(node.style, declarations);
        for (const UI::StyleDeclarationSpan& declaration : declarations)
        {
            if (declaration.name != "font-family")
                continue;
            const std::string_view name = UI::StyleSheet::NormalizeFontName(declaration.value);
            if (ComposeIsFontPath(name))
                out.push_back({name, &kComposeFontDescriptor, node.tag});
        }
    }
    if (node.richText)
    {
        ComposeRichTextFonts(node.text, node.tag, out);
        for (const UIDocumentAttribute& attribute : node.attributes)
            if (attribute.name == "text")
                ComposeRichTextFonts(attribute.value, node.tag, out);
    }
    if (!node.templateName.empty())
    {
        for (const UIDocumentOverride& record : node.overrides)
        {
            ComposeOverrideCollector collector(record, out);
            VisitComposedElements(document, node, node.id, 0, collector);
        }
    }
    else
    {
        const UI::WidgetDesc* kind = WidgetRegistry::Find(node.tag);
        for (const UIDocumentAttribute& attribute : node.attributes)
        {
            const UI::WidgetAttributeDesc* declared = FindAttributeDescriptor(kind, attribute.name);
            if (declared != nullptr && declared->kind == UI::AttributeKind::AssetPath)
                out.push_back({attribute.value, declared, node.tag});
        }
    }
    for (const UIDocumentNode& child : node.children)
        CollectAssetReferences(document, child, out);
}

void ApplyInlineStyle(std::string_view text, UI::Style& style, const UI::StyleEnvironment& environment)
{
    std::string wrapped;
    wrapped.reserve(text.size() + 3);
    wrapped.append("*{").append(text).append("}");
    UI::StyleRuleList rules{Memory::GetResource(MemoryTag::UI)};
    UI::StyleSheet::Parse(rules, wrapped);
    if (rules.size() == 1)
    {
        UI::StyleSheet::ApplyDeclarations(style, rules.front(), &environment);
        return;
    }
    QF_LOG_AT(LogLevel::Warn, "UI", kComposeLogSource, __LINE__, "ApplyInlineStyle",
              "UIDocument: inline style isn't a single declaration list, ignored: '{}'", text);
}
} // namespace Quillfern
