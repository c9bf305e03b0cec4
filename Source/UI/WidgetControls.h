#pragma once
// The control records a game widget may carry, one per control kind; each exists only when its marker
// attribute is present. A record names other elements by the string hash of their document id and
// resolves them lazily (WidgetInternal::FindReferenced), since they may not exist while the document builds.
#include <Quillfern/Core/UIContext.h>

#include <cstdint>

namespace Quillfern::WidgetInternal
{
struct ToggleState
{
    bool on = false;
    bool setUp = false;
};

struct SliderState
{
    bool setUp = false;
};

struct ScrollState
{
    uint64_t content = 0;
    UI::ElementHandle contentElement;
    bool setUp = false;
    float appliedContentHeight = -1;
    float appliedViewportHeight = -1;
};

struct ScrollbarState
{
    uint64_t handle = 0;
    UI::ElementHandle handleElement;
};

struct TextInputState
{
    uint64_t text = 0;
    uint64_t placeholder = 0;
    UI::ElementHandle textElement;
    UI::ElementHandle placeholderElement;
    bool setUp = false;
};

struct LayoutGroupState
{
    float spacing = 0;
};

struct FoldState
{
    bool setUp = false;
};

struct PickerState
{
    bool setUp = false;
};

struct DropdownState
{
    uint64_t templateId = 0;
};
} // namespace Quillfern::WidgetInternal
