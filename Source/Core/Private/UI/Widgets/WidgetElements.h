#pragma once
// What every builder of the library does first for most of its elements.
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>

#include <string_view>

namespace Quillfern::UI::Widgets
{
// A new element carrying one class, appended as the last child of parent.
inline ElementHandle AddClassedElement(Context& context, ElementHandle parent, std::string_view className)
{
    const ElementHandle element = context.CreateElement();
    context.AddClass(element, StyleHash(className));
    context.AppendChild(parent, element);
    return element;
}
} // namespace Quillfern::UI::Widgets
