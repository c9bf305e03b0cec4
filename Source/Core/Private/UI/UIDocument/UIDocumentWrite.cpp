// The canonical .qfxml text of a model, and the asset's source-side Import and Export. The text is what
// the cooked record carries and what a live re-import compares, so the same model always gives the same
// bytes: fixed attribute order, declarations before the tree, the writer's indented layout.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIDocumentAsset.h>

namespace Quillfern
{
namespace
{
constexpr const char* SourcePath = "Source/Core/Private/UI/UIDocument";
constexpr std::string_view Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
} // namespace

Xml::Element UIDocumentAsset::NodeToXml(const UIDocumentNode& node, UIDocumentStringStore& store) const
{
    Xml::Element element;
    element.name = node.tag;
    if (!node.templateName.empty())
        element.attributes.push_back({"template", node.templateName});
    if (!node.id.empty())
        element.attributes.push_back({"id", node.id});
    if (node.classCount > 0)
    {
        std::string& joined = store.emplace_back();
        for (uint32_t i = 0; i < node.classCount && i < UIDocumentMaxClasses; ++i)
        {
            if (i != 0)
                joined += ' ';
            joined += node.classes[i];
        }
        element.attributes.push_back({"class", joined});
    }
    if (!node.style.empty())
        element.attributes.push_back({"style", node.style});
    if (!node.richText)
        element.attributes.push_back({"enable-rich-text", "false"});
    if (!node.textKey.empty())
        element.attributes.push_back({"text-key", node.textKey});
    for (const UIDocumentAttribute& attribute : node.attributes)
        element.attributes.push_back({attribute.name, attribute.value});
    element.text = node.text;
    element.children.reserve(node.overrides.size() + node.children.size());
    for (const UIDocumentOverride& entry : node.overrides)
    {
        Xml::Element& child = element.children.emplace_back();
        child.name = "attribute-overrides";
        child.attributes.push_back({"element-id", entry.elementId});
        for (const UIDocumentAttribute& attribute : entry.attributes)
            child.attributes.push_back({attribute.name, attribute.value});
        if (!entry.textKey.empty())
            child.attributes.push_back({"text-key", entry.textKey});
        child.text = entry.text;
    }
    for (const UIDocumentNode& child : node.children)
        element.children.push_back(NodeToXml(child, store));
    return element;
}

std::string UIDocumentAsset::WriteText() const
{
    if (model.tag.empty())
        return {};
    UIDocumentStringStore store;
    Xml::Element ui;
    ui.name = "ui";
    ui.attributes.push_back({"version", store.emplace_back(UIDocumentVersion)});
    ui.children.reserve(sheets.size() + templates.size() + 1);
    for (const UIDocumentSheet& sheet : sheets)
    {
        Xml::Element& element = ui.children.emplace_back();
        element.name = "sheet";
        element.attributes.push_back({"src", sheet.src});
    }
    for (const UIDocumentTemplate& entry : templates)
    {
        Xml::Element& element = ui.children.emplace_back();
        element.name = "template";
        element.attributes.push_back({"src", entry.src});
        element.attributes.push_back({"name", entry.name});
    }
    ui.children.push_back(NodeToXml(model, store));
    std::string text(Declaration);
    Xml::Write(text, ui, true, 0);
    return text;
}

bool UIDocumentAsset::Import(std::string_view sourcePath)
{
    const std::string text = FileSystem::ReadText(sourcePath, MemoryTag::Asset);
    if (text.empty())
    {
        ClearModel();
        QF_LOG_AT(LogLevel::Error, "UI", SourcePath, __LINE__, "Import", "UIDocumentAsset: '{}' unreadable/empty",
                  sourcePath);
        return false;
    }
    std::string error;
    if (!BuildFromText(text, error))
    {
        QF_LOG_AT(LogLevel::Error, "UI", SourcePath, __LINE__, "Import", "UIDocumentAsset: '{}' rejected -> {}",
                  sourcePath, error);
        return false;
    }
    return true;
}

bool UIDocumentAsset::Export(std::string_view sourcePath)
{
    const std::string text = WriteText();
    if (text.empty())
    {
        QF_LOG_AT(LogLevel::Error, "UI", SourcePath, __LINE__, "Export",
                  "UIDocumentAsset: nothing to write to '{}' (the document has no root element)", sourcePath);
        return false;
    }
    return FileSystem::WriteText(sourcePath, text);
}
} // namespace Quillfern
