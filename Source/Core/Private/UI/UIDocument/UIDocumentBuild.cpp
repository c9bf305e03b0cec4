// From .qfxml text to the validated document model. The first problem ends the build with one message
// that names the element it is about; the asset is then left empty, never half-built.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>

#include <fmt/format.h>

namespace Quillfern
{
namespace
{
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text made only of whitespace counts as none. The reader gives such content as empty, but references
// (&#32;) can still produce it; kept, it would be written as plain whitespace that reads back empty, and
// the canonical text would stop being a fixed point (or an override would override nothing).
bool IsBlankText(std::string_view text)
{
    for (char c : text)
        if (!IsBlank(c))
            return false;
    return true;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

const Xml::Attribute* FindXmlAttribute(const Xml::Element& element, std::string_view name)
{
    for (const Xml::Attribute& attribute : element.attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

bool Fail(std::string& error, std::string message)
{
    error = std::move(message);
    return false;
}

bool FailOn(std::string& error, const Xml::Element& element, std::string_view message)
{
    return Fail(error, FormatElementError(element, message));
}

// Counts the shadows of every "box-shadow" declaration; the first over the cap fails.
bool CheckBoxShadows(std::string_view style, const Xml::Element& element, std::string& error)
{
    size_t position = 0;
    while (position < style.size())
    {
        const size_t colon = style.find(':', position);
        if (colon == std::string_view::npos)
            return true;
        size_t end = style.find(';', colon + 1);
        if (end == std::string_view::npos)
            end = style.size();
        if (Trim(style.substr(position, colon - position)) == "box-shadow")
        {
            const std::string_view value = style.substr(colon + 1, end - colon - 1);
            uint32_t count = 0;
            size_t itemStart = 0;
            for (;;)
            {
                const size_t comma = value.find(',', itemStart);
                const std::string_view item =
                    value.substr(itemStart, comma == std::string_view::npos ? std::string_view::npos : comma - itemStart);
                if (!IsBlankText(item))
                    ++count;
                if (comma == std::string_view::npos)
                    break;
                itemStart = comma + 1;
            }
            if (count > UIDocumentMaxShadows)
                return FailOn(error, element,
                              fmt::format("box-shadow lists {} shadows, the cap is {}", count, UIDocumentMaxShadows));
        }
        position = end + 1;
    }
    return true;
}

// Splits "class" into the node's classes; a token past the budget fails.
bool ReadClasses(std::string_view value, uint32_t budget, const UI::WidgetDesc* kind, const Xml::Element& element,
                 UIDocumentNode& node, std::string& error)
{
    node.classCount = 0;
    size_t at = 0;
    uint32_t number = 0;
    for (;;)
    {
        while (at < value.size() && IsBlank(value[at]))
            ++at;
        if (at == value.size())
            return true;
        const size_t start = at;
        while (at < value.size() && !IsBlank(value[at]))
            ++at;
        ++number;
        if (number > budget)
        {
            std::string message =
                FormatElementError(element, fmt::format("has {}+ style classes, the cap is {}", number, UIDocumentMaxClasses));
            if (kind != nullptr)
            {
                std::string contributed;
                for (uint32_t i = 0; i < kind->classCount; ++i)
                {
                    if (i != 0)
                        contributed += ", ";
                    contributed += kind->classes[i];
                }
                message += fmt::format(" and <{}> contributes {} ({})", element.name, kind->classCount, contributed);
            }
            return Fail(error, std::move(message));
        }
        node.classes[number - 1].assign(value.substr(start, at - start));
        node.classCount = static_cast<uint8_t>(number);
    }
}

bool BuildOverride(const Xml::Element& child, UIDocumentOverride& entry, std::string& error)
{
    for (const Xml::Attribute& attribute : child.attributes)
    {
        if (attribute.name == "id" || attribute.name == "class" || attribute.name == "style" ||
            attribute.name == "enable-rich-text")
            return FailOn(error, child,
                          fmt::format("'{}' can't be overridden. Vary an instance's appearance with a selector",
                                      attribute.name));
        if (attribute.name == "text-key")
            entry.textKey.assign(attribute.value);
        else if (attribute.name == "element-id")
            entry.elementId.assign(attribute.value);
        else
        {
            UIDocumentAttribute& added = entry.attributes.emplace_back();
            added.name.assign(attribute.name);
            added.value.assign(attribute.value);
        }
    }
    if (entry.elementId.empty())
        return FailOn(error, child, "needs an 'element-id' set to the element inside the template to change");
    if (!child.children.empty())
        return FailOn(error, child, "changes attributes and text on ONE element and takes no child elements");
    if (!IsBlankText(child.text))
        entry.text.assign(child.text);
    if (entry.attributes.empty() && entry.text.empty() && entry.textKey.empty())
        return FailOn(error, child, "overrides nothing (give it an attribute to set or text content to use)");
    return true;
}
} // namespace

std::string FormatTagError(std::string_view tag, std::string_view message)
{
    std::string text;
    text.reserve(tag.size() + message.size() + 4);
    text += '<';
    text += tag;
    text += ">: ";
    text += message;
    return text;
}

std::string DescribeElement(const Xml::Element& element)
{
    std::string text = "<";
    text += element.name;
    for (std::string_view name : {"id", "element-id", "name", "src"})
    {
        const Xml::Attribute* attribute = FindXmlAttribute(element, name);
        if (attribute != nullptr && !attribute->value.empty())
        {
            text += fmt::format(" {}=\"{}\"", name, attribute->value);
            break;
        }
    }
    text += '>';
    return text;
}

std::string FormatElementError(const Xml::Element& element, std::string_view message)
{
    std::string text = DescribeElement(element);
    text += ": ";
    text += message;
    return text;
}

void UIDocumentAsset::ClearModel()
{
    model = UIDocumentNode{};
    sheets.clear();
    templates.clear();
}

bool UIDocumentAsset::BuildFromText(std::string_view text, std::string& error)
{
    // Handles are dropped, not released: the build runs on freshly created assets.
    ClearModel();
    Arena arena(text.size() + 64, MemoryTag::Asset);
    Xml::Error xmlError;
    const Xml::Element root = Xml::Parse(text, arena, xmlError);
    if (xmlError.code != Xml::ErrorCode::Ok)
        return Fail(error, Xml::FormatError(xmlError));
    if (root.name != "ui")
        return Fail(error, FormatTagError(root.name, "the document root must be <ui>"));
    const Xml::Attribute* version = FindXmlAttribute(root, "version");
    if (version == nullptr)
        return Fail(error, FormatTagError("ui", "missing the required 'version' attribute"));
    if (version->value != UIDocumentVersion)
        return Fail(error, FormatTagError("ui", fmt::format("version '{}' isn't readable by this build (which reads {})",
                                                            version->value, UIDocumentVersion)));
    for (const Xml::Attribute& attribute : root.attributes)
        if (attribute.name != "version")
            return Fail(error, FormatTagError("ui", fmt::format("unknown attribute '{}'", attribute.name)));

    auto fail = [&](std::string message) {
        ClearModel();
        return Fail(error, std::move(message));
    };
    const Xml::Element* treeRoot = nullptr;
    for (const Xml::Element& child : root.children)
    {
        if (child.name == "sheet")
        {
            for (const Xml::Attribute& attribute : child.attributes)
                if (attribute.name != "src")
                    return fail(FormatElementError(child, fmt::format("unknown attribute '{}'", attribute.name)));
            const Xml::Attribute* src = FindXmlAttribute(child, "src");
            if (src == nullptr || src->value.empty())
                return fail(FormatElementError(child, "needs a 'src' set to the style document to load"));
            if (!child.children.empty() || !IsBlankText(child.text))
                return fail(FormatElementError(child, "is a declaration and has no content"));
            for (const UIDocumentSheet& sheet : sheets)
                if (sheet.src == src->value)
                    return fail(FormatElementError(child, fmt::format("uses '{}' a 2nd time", src->value)));
            sheets.emplace_back().src.assign(src->value);
        }
        else if (child.name == "template")
        {
            for (const Xml::Attribute& attribute : child.attributes)
                if (attribute.name != "name" && attribute.name != "src")
                    return fail(FormatElementError(child, fmt::format("unknown attribute '{}'", attribute.name)));
            const Xml::Attribute* src = FindXmlAttribute(child, "src");
            const Xml::Attribute* name = FindXmlAttribute(child, "name");
            if (src == nullptr || src->value.empty())
                return fail(FormatElementError(child, "needs a 'src' set to the document to import"));
            if (name == nullptr || name->value.empty())
                return fail(FormatElementError(child, "needs a 'name' for an <instance> to refer to"));
            if (!child.children.empty() || !IsBlankText(child.text))
                return fail(FormatElementError(child, "is a declaration and has no content"));
            for (const UIDocumentTemplate& declared : templates)
                if (declared.name == name->value)
                    return fail(FormatElementError(
                        child, fmt::format("declares the name '{}' a second time", name->value)));
            UIDocumentTemplate& added = templates.emplace_back();
            added.name.assign(name->value);
            added.src.assign(src->value);
        }
        else if (treeRoot != nullptr)
            return fail(FormatTagError("ui", fmt::format("more than one root element ({} follows {})",
                                                         DescribeElement(child), DescribeElement(*treeRoot))));
        else
            treeRoot = &child;
    }
    if (treeRoot == nullptr)
        return fail(FormatTagError("ui", "the document has no root element"));
    if (!BuildNode(*treeRoot, model, error) || !CheckTemplateUses(model, error))
    {
        ClearModel();
        return false;
    }
    return true;
}

bool UIDocumentAsset::BuildNode(const Xml::Element& element, UIDocumentNode& node, std::string& error)
{
    if (element.name == "attribute-overrides")
        return FailOn(error, element, "belongs directly inside an <instance>");
    if (element.name == "template" || element.name == "sheet")
        return FailOn(error, element, "is a declaration and belongs directly inside <ui>, beside the root element");
    node.tag.assign(element.name);

    const bool isInstance = element.name == "instance";
    const UI::WidgetDesc* kind = isInstance ? nullptr : WidgetRegistry::Find(element.name);
    uint32_t budget = UIDocumentMaxClasses;
    if (kind != nullptr)
        budget = kind->classCount >= UIDocumentMaxClasses ? 0 : UIDocumentMaxClasses - kind->classCount;

    for (const Xml::Attribute& attribute : element.attributes)
    {
        const std::string_view name = attribute.name;
        if (name == "style")
        {
            node.style.assign(attribute.value);
            if (!CheckBoxShadows(attribute.value, element, error))
                return false;
        }
        else if (name == "class")
        {
            if (!ReadClasses(attribute.value, budget, kind, element, node, error))
                return false;
        }
        else if (name == "id")
            node.id.assign(attribute.value);
        else if (isInstance)
        {
            if (name != "template")
                return FailOn(error, element, fmt::format("unknown attribute '{}'", name));
            node.templateName.assign(attribute.value);
        }
        else if (name == "enable-rich-text")
        {
            if (kind != nullptr && FindAttributeDescriptor(kind, "text") == nullptr)
                return FailOn(error, element,
                              fmt::format("attribute 'enable-rich-text' needs text (<{}> has none)", element.name));
            if (attribute.value != "true" && attribute.value != "false")
                return FailOn(error, element,
                              fmt::format("attribute 'enable-rich-text' wants true/false, not '{}'", attribute.value));
            node.richText = attribute.value == "true";
        }
        else if (name == "text-key")
        {
            if (kind != nullptr && FindAttributeDescriptor(kind, "text") == nullptr)
                return FailOn(error, element,
                              fmt::format("attribute 'text-key' needs text (<{}> has none)", element.name));
            if (attribute.value.empty())
                return FailOn(error, element, "attribute 'text-key' is empty");
            node.textKey.assign(attribute.value);
        }
        else
        {
            const UI::WidgetAttributeDesc* declared = FindAttributeDescriptor(kind, name);
            if (declared == nullptr)
                return FailOn(error, element, fmt::format("unknown attribute '{}'", name));
            if (!declared->Accepts(attribute.value))
                return FailOn(error, element,
                              fmt::format("attribute '{}' wants {}, not '{}'", name, DescribeValueKind(*declared),
                                          attribute.value));
            UIDocumentAttribute& added = node.attributes.emplace_back();
            added.name.assign(name);
            added.value.assign(attribute.value);
        }
    }

    // Widget attributes are kept in the kind's declaration order, so the written text is canonical.
    if (kind != nullptr && node.attributes.size() >= 2)
    {
        std::pmr::vector<UIDocumentAttribute> ordered{UIDocumentResource()};
        ordered.reserve(node.attributes.size());
        for (uint32_t i = 0; i < kind->attributeCount; ++i)
            for (UIDocumentAttribute& attribute : node.attributes)
                if (attribute.name == kind->attributes[i].name)
                {
                    ordered.push_back(std::move(attribute));
                    break;
                }
        node.attributes = std::move(ordered);
    }

    if (isInstance && node.templateName.empty())
        return FailOn(error, element, "needs a 'template' naming a <template> this document declares");
    if (!IsBlankText(element.text))
        node.text.assign(element.text);
    if (kind != nullptr)
    {
        if (!node.text.empty())
            return FailOn(error, element, "a widget element can't have text content (use its declared attributes)");
        std::string refusal;
        if (!RunWidgetValidator(*kind, node.attributes.data(), node.attributes.size(),
                                static_cast<uint32_t>(element.children.size()), refusal))
            return FailOn(error, element, refusal);
    }
    if (isInstance)
    {
        if (!node.text.empty())
            return FailOn(error, element,
                          "can't have text content (change text inside the template with <attribute-overrides>)");
        for (const Xml::Element& child : element.children)
        {
            if (child.name != "attribute-overrides")
                return FailOn(error, child,
                              "isn't allowed inside an <instance>, which takes only <attribute-overrides> children");
            UIDocumentOverride& entry = node.overrides.emplace_back();
            if (!BuildOverride(child, entry, error))
                return false;
            for (size_t i = 0; i + 1 < node.overrides.size(); ++i)
                if (node.overrides[i].elementId == entry.elementId)
                    return FailOn(error, child,
                                  fmt::format("addresses '{}' a 2nd time in one <instance>", entry.elementId));
        }
        return true;
    }
    node.children.reserve(element.children.size());
    for (const Xml::Element& child : element.children)
        if (!BuildNode(child, node.children.emplace_back(), error))
            return false;
    return true;
}

bool UIDocumentAsset::CheckTemplateUses(const UIDocumentNode& node, std::string& error) const
{
    if (!node.templateName.empty())
    {
        bool declared = false;
        for (const UIDocumentTemplate& entry : templates)
            declared |= entry.name == node.templateName;
        if (!declared)
            return Fail(error, FormatTagError("instance", fmt::format("uses the template '{}' (this document doesn't "
                                                                      "declare it)",
                                                                      node.templateName)));
    }
    for (const UIDocumentNode& child : node.children)
        if (!CheckTemplateUses(child, error))
            return false;
    return true;
}
} // namespace Quillfern
