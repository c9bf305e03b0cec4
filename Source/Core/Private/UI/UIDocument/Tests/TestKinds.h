#pragma once
// Widget kinds for document tests: descriptors built field by field, registered by each test's fixture.
#include <Quillfern/Core/WidgetRegistry.h>

namespace Quillfern::TestKinds
{
// The owner token the document tests register their kinds under.
inline const int TestOwner = 0;

inline UI::WidgetParts Build(UI::Context&, UI::ElementHandle, const UI::WidgetArgs&) { return {}; }

// Field by field: -Wextra flags aggregate initialisers that leave fields to their defaults.
constexpr UI::WidgetAttributeDesc MakeAttribute(std::string_view name, UI::AttributeKind kind,
                                                const std::string_view* choices = nullptr, uint32_t choiceCount = 0)
{
    UI::WidgetAttributeDesc desc;
    desc.name = name;
    desc.kind = kind;
    desc.choices = choices;
    desc.choiceCount = choiceCount;
    return desc;
}

inline UI::WidgetDesc Kind(std::string_view tag, const UI::WidgetAttributeDesc* attributes, uint32_t attributeCount,
                           const std::string_view* classes = nullptr, uint32_t classCount = 0,
                           UI::WidgetValidator validate = nullptr)
{
    UI::WidgetDesc desc;
    desc.tag = tag;
    desc.factory = &Build;
    desc.attributes = attributes;
    desc.attributeCount = attributeCount;
    desc.classes = classes;
    desc.classCount = classCount;
    desc.category = "Controls";
    desc.validate = validate;
    return desc;
}
} // namespace Quillfern::TestKinds
