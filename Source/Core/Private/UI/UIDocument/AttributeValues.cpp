// What document checks need of widget kinds: finding a declared attribute, naming what its kind wants,
// and running a kind's whole-element check.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIDocumentAsset.h>

namespace Quillfern
{
std::string DescribeValueKind(const UI::WidgetAttributeDesc& attribute)
{
    switch (attribute.kind)
    {
    case UI::AttributeKind::String:
        return "a string";
    case UI::AttributeKind::Boolean:
        return "a boolean ('true' or 'false')";
    case UI::AttributeKind::Number:
        return "a number";
    case UI::AttributeKind::Choice:
    {
        std::string text = "1 of ";
        for (uint32_t i = 0; i < attribute.choiceCount; ++i)
        {
            if (i != 0)
                text += '/';
            text += '\'';
            text += attribute.choices[i];
            text += '\'';
        }
        return text;
    }
    case UI::AttributeKind::Color:
        return "a hex color (like #ff8800)";
    case UI::AttributeKind::AssetPath:
        return "an asset path (project://path, or project://path#name for a sprite)";
    }
    return "a string";
}

const UI::WidgetAttributeDesc* FindAttributeDescriptor(const UI::WidgetDesc* desc, std::string_view name)
{
    if (desc == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < desc->attributeCount; ++i)
        if (desc->attributes[i].name == name)
            return &desc->attributes[i];
    return nullptr;
}

bool RunWidgetValidator(const UI::WidgetDesc& desc, const UIDocumentAttribute* attributes, size_t attributeCount,
                        uint32_t childCount, std::string& error)
{
    if (desc.validate == nullptr)
        return true;
    std::pmr::vector<UI::WidgetArgEntry> entries{Memory::GetResource(MemoryTag::Asset)};
    entries.reserve(attributeCount);
    for (size_t i = 0; i < attributeCount; ++i)
        entries.push_back({attributes[i].name, attributes[i].value, nullptr});
    return desc.validate(entries.data(), static_cast<uint32_t>(entries.size()), childCount, error);
}
} // namespace Quillfern
