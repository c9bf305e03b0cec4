#pragma once
// The control records a game widget may carry, one per control kind; each exists only when its marker
// attribute is present. A record names other elements by the string hash of their document id and
// resolves them lazily (WidgetInternal::FindReferenced), since they may not exist while the document builds.
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::WidgetInternal
{
struct ToggleState
{
    bool on = false;
    bool fade = true;
    bool groupOff = false;
    uint64_t graphic = 0;
    uint64_t group = 0;
    UI::ElementHandle graphicElement;
    std::pmr::vector<uint64_t> shows;
    std::pmr::vector<uint64_t> enables;
    bool setUp = false;
    std::function<void(bool)> onChanged;
};

// Rail directions of sliders and scrollbars.
inline constexpr uint8_t LeftToRight = 0;
inline constexpr uint8_t RightToLeft = 1;
inline constexpr uint8_t BottomToTop = 2;
inline constexpr uint8_t TopToBottom = 3;

struct SliderState
{
    float minimum = 0;
    float maximum = 1;
    float value = 0;
    bool whole = false;
    uint8_t direction = LeftToRight;
    uint64_t fill = 0;
    uint64_t handle = 0;
    UI::ElementHandle fillElement;
    UI::ElementHandle handleElement;
    bool setUp = false;
    Vec2 grab{0, 0};
    std::function<void(float)> onChanged;
    std::function<void(float)> onReleased;
};

struct ScrollState
{
    bool horizontal = false; // accepted and kept; the view scrolls vertically only
    bool vertical = true;
    float sensitivity = 1;
    uint64_t content = 0;
    uint64_t bar = 0;
    UI::ElementHandle contentElement;
    UI::ElementHandle barElement;
    float baseMarginTop = 0;
    float offset = 0;
    float viewportHint = -1;
    bool setUp = false;
    bool autoHide = false;
    float appliedContentHeight = -1;
    float appliedViewportHeight = -1;
    Vec2 dragStartPointer{0, 0};
    float dragStartOffset = 0;
};

struct ScrollbarState
{
    uint8_t direction = BottomToTop;
    uint64_t handle = 0;
    UI::ElementHandle handleElement;
    float value = 0;
    float size = 1;
    bool dragging = false;
    bool paging = false;
    Vec2 pressPointer{0, 0};
    Vec2 grab{0, 0};
    std::function<void(float)> valueChanged;
};

struct TextInputState
{
    uint64_t text = 0;
    uint64_t placeholder = 0;
    UI::ElementHandle textElement;
    UI::ElementHandle placeholderElement;
    UI::ElementHandle hitArea;
    int32_t limit = 0;
    bool setUp = false;
    std::function<void(std::string_view)> onSubmitted;
    std::function<void(std::string_view)> onChanged;
};

struct LayoutGroupState
{
    bool vertical = true;
    float padding[4] = {0, 0, 0, 0}; // left, right, top, bottom
    float spacing = 0;
    uint8_t align = 0; // row * 3 + column
    bool controlCross = false;
    bool expandCross = false;
};

struct FoldState
{
    float closedHeight = 0;
    float openHeight = 0;
    uint64_t root = 0;
    bool open = false;
    bool setUp = false;
};

// Parts of a colour picker that the pointer picks on.
inline constexpr uint8_t PickerMain = 0;
inline constexpr uint8_t PickerHue = 1;

struct PickerState
{
    uint64_t mainId = 0, hueId = 0, previewId = 0, alphaId = 0;
    UI::ElementHandle mainElement, hueElement, previewElement, alphaElement;
    uint64_t mainMarkerId = 0, hueMarkerId = 0, hexId = 0;
    UI::ElementHandle mainMarkerElement, hueMarkerElement, hexElement;
    UI::ElementHandle saturationOverlay, valueOverlay;
    Color color{1, 1, 1, 1};
    float hue = 0;        // sixths of the colour circle, [0, 6)
    float saturation = 0; // kept apart from the colour so that black and grey do not lose it
    bool hueHorizontal = false;
    bool setUp = false;
    std::function<void(Color)> onChanged;
};

// The colour maths of the picker, free of elements.
// Hue and saturation of a colour, written only where the colour carries them: black keeps both, grey keeps
// the hue.
void DeriveHueSaturation(Color color, float& hue, float& saturation);
// Red, green and blue of (hue in sixths, saturation, value); alpha stays as given.
Color ColorFromHsv(float hue, float saturation, float value, float alpha = 1);
// "#" and six lowercase hex digits: the text's hex digits in order, the first six kept, left-padded with 0.
std::string NormalizeHex(std::string_view text);

struct DropdownState
{
    uint64_t templateId = 0;
    uint64_t item = 0;
    UI::ElementHandle templateElement;
    UI::Style savedStyle;
    bool open = false;
};

// UTF-8 code points: every byte that is not a continuation byte counts one.
inline size_t CountCodePoints(std::string_view text)
{
    size_t count = 0;
    for (char c : text)
        count += (uint8_t(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}
} // namespace Quillfern::WidgetInternal
