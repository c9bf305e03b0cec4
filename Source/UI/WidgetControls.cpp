// The game controls: toggles, sliders, scroll views, scrollbars, text inputs, dropdowns, folds, layout
// groups and click actions. Each control is a record on the widget state plus handlers on its element;
// handlers capture the state by address, which is safe because the element's destruction destroys it.
#include "UINode.h"
#include "WidgetState.h"

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISystem.h>

#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Quillfern::WidgetInternal
{
namespace
{
UI::Length PxLength(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }
UI::Length PercentLength(float fraction) { return {uint8_t(UI::LengthUnit::Percent), fraction}; }
UI::Length UnsetLength() { return {uint8_t(UI::LengthUnit::Unset), 0}; }
bool IsPx(const UI::Length& length) { return length.unit == uint8_t(UI::LengthUnit::Px); }
bool IsUnset(const UI::Length& length) { return length.unit == uint8_t(UI::LengthUnit::Unset); }

uint64_t IdHash(std::string_view text) { return text.empty() ? 0 : UI::StyleHash(text); }

bool Present(const UI::WidgetArgs& args, std::string_view name)
{
    for (uint32_t i = 0; i < args.entryCount; ++i)
        if (args.entries[i].name == name)
            return true;
    return false;
}

bool Marker(const UI::WidgetArgs& args, std::string_view name) { return !args.Get(name, {}).empty(); }

template <typename Each> void ForEachPart(std::string_view list, Each&& each)
{
    for (size_t start = 0; start <= list.size();)
    {
        const size_t bar = std::min(list.find('|', start), list.size());
        if (bar > start)
            each(list.substr(start, bar - start));
        start = bar + 1;
    }
}

std::pmr::vector<uint64_t> IdList(std::string_view list)
{
    std::pmr::vector<uint64_t> ids(Memory::GetResource(MemoryTag::UI));
    ForEachPart(list, [&ids](std::string_view part) { ids.push_back(UI::StyleHash(part)); });
    return ids;
}

uint8_t Direction(std::string_view text, uint8_t fallback)
{
    return text == "left-to-right"   ? LeftToRight
           : text == "right-to-left" ? RightToLeft
           : text == "bottom-to-top" ? BottomToTop
           : text == "top-to-bottom" ? TopToBottom
                                     : fallback;
}

bool Vertical(uint8_t direction) { return direction == BottomToTop || direction == TopToBottom; }
bool Inverted(uint8_t direction) { return direction == RightToLeft || direction == TopToBottom; }

float UIScale(const UI::Context& context) { return std::max(context.GetScale(), 0.01f); }

bool Inside(const UI::LayoutRect& rect, Vec2 p)
{
    return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

Vec2 Centre(const UI::LayoutRect& rect) { return {rect.x + rect.width * 0.5f, rect.y + rect.height * 0.5f}; }

UI::ElementHandle ParentOf(const UI::Context& context, UI::ElementHandle element)
{
    const UI::ElementNode* node = context.GetElement(element);
    if (node == nullptr || node->parent == UI::NoIndex)
        return {};
    return context.HandleFromIndex(node->parent);
}

// The live states of one context as they are now. Callbacks run during a walk may create or destroy
// widgets, so walks go over this copy and look each state up again before touching it.
std::vector<WidgetState*> SnapshotOf(const UI::Context* context)
{
    std::vector<WidgetState*> out;
    for (WidgetState* state : LiveStates())
        if (state->context == context)
            out.push_back(state);
    return out;
}

// --- Toggle ---
void ToggleClick(WidgetState& state)
{
    ToggleState& toggle = *state.toggle;
    if (!state.interactable || (toggle.on && toggle.group != 0 && !toggle.groupOff))
        return;
    SetToggle(state, !toggle.on, true);
}

void FadeGraphic(WidgetState& state, bool immediate, double now)
{
    ToggleState& toggle = *state.toggle;
    UI::Context& context = *state.context;
    toggle.graphicElement = FindReferenced(context, state.element, toggle.graphic, toggle.graphicElement);
    if (WidgetState* graphic = GetState(context, toggle.graphicElement))
    {
        const Color target{graphic->fadeTarget.r, graphic->fadeTarget.g, graphic->fadeTarget.b, toggle.on ? 1.0f : 0.0f};
        FadeTo(*graphic, target, 0.1f, immediate, now);
    }
}

// --- Slider ---
void SliderDragTo(WidgetState& state, Vec2 pointer)
{
    SliderState& slider = *state.slider;
    UI::Context& context = *state.context;
    const UI::ElementHandle rail = ParentOf(context, slider.handle != 0 && slider.handleElement.index != UI::NoIndex
                                                         ? slider.handleElement
                                                         : slider.fillElement);
    if (!context.IsValid(rail))
        return;
    const UI::LayoutRect rect = context.GetLayout(rail).border;
    float c = 0;
    if (Vertical(slider.direction))
        c = rect.height > 0 ? 1 - (pointer.y - slider.grab.y - rect.y) / rect.height : 0;
    else
        c = rect.width > 0 ? (pointer.x - slider.grab.x - rect.x) / rect.width : 0;
    c = std::clamp(c, 0.0f, 1.0f);
    if (Inverted(slider.direction))
        c = 1 - c;
    const float value = ClampSliderValue(slider, slider.minimum + (slider.maximum - slider.minimum) * c);
    if (value == slider.value && slider.setUp)
        return;
    slider.value = value;
    ApplySlider(state);
    if (slider.onChanged)
        std::function<void(float)>(slider.onChanged)(value);
}

// --- Scrollbar ---
void ScrollbarPress(WidgetState& state)
{
    ScrollbarState& bar = *state.scrollbar;
    UI::Context& context = *state.context;
    if (!state.interactable)
        return;
    bar.pressPointer = context.GetPointerPosition();
    bar.grab = {0, 0};
    bar.dragging = false;
    bar.paging = true;
    if (context.IsValid(bar.handleElement))
    {
        const UI::LayoutRect rect = context.GetLayout(bar.handleElement).border;
        if (Inside(rect, bar.pressPointer))
        {
            const Vec2 centre = Centre(rect);
            bar.grab = {bar.pressPointer.x - centre.x, bar.pressPointer.y - centre.y};
            bar.dragging = true;
            bar.paging = false;
        }
    }
}

void ScrollbarDrag(WidgetState& state)
{
    ScrollbarState& bar = *state.scrollbar;
    UI::Context& context = *state.context;
    if (!state.interactable)
        return;
    const Vec2 pointer = context.GetPointerPosition();
    if (!bar.dragging)
    {
        const float dx = pointer.x - bar.pressPointer.x, dy = pointer.y - bar.pressPointer.y;
        if (dx * dx + dy * dy > 16)
        {
            bar.dragging = true;
            bar.paging = false;
            if (context.IsValid(bar.handleElement))
            {
                const UI::LayoutRect rect = context.GetLayout(bar.handleElement).border;
                const Vec2 centre = Centre(rect);
                bar.grab = Inside(rect, bar.pressPointer)
                               ? Vec2{bar.pressPointer.x - centre.x, bar.pressPointer.y - centre.y}
                               : Vec2{0, 0};
            }
        }
    }
    if (!bar.dragging)
        return;
    const UI::ElementHandle track = ParentOf(context, bar.handleElement);
    if (!context.IsValid(track))
        return;
    const UI::LayoutRect rect = context.GetLayout(track).border;
    const bool vertical = Vertical(bar.direction);
    const float length = vertical ? rect.height : rect.width;
    const float free = (1 - std::clamp(bar.size, 0.0f, 1.0f)) * length;
    if (free <= 0)
        return;
    const float p = vertical ? rect.height + rect.y - (pointer.y - bar.grab.y) : pointer.x - bar.grab.x - rect.x;
    float m = (p - length * bar.size * 0.5f) / free;
    if (Inverted(bar.direction))
        m = 1 - m;
    m = std::clamp(m, 0.0f, 1.0f);
    if (m == bar.value)
        return;
    bar.value = m;
    ApplyScrollbar(state);
    if (bar.valueChanged)
        std::function<void(float)>(bar.valueChanged)(m);
}

void PageScrollbar(WidgetState& state)
{
    ScrollbarState& bar = *state.scrollbar;
    UI::Context& context = *state.context;
    const UI::ElementNode* node = context.GetElement(state.element);
    if (node == nullptr || (node->flags & UI::ElementFlags::Active) == 0 || !context.IsValid(bar.handleElement))
    {
        bar.paging = false;
        return;
    }
    const UI::LayoutRect rect = context.GetLayout(bar.handleElement).border;
    if (Inside(rect, bar.pressPointer))
        return;
    const Vec2 centre = Centre(rect);
    // Screen y grows downwards: "below the centre" along a bottom-to-top track is a larger y.
    const bool before = Vertical(bar.direction) ? bar.pressPointer.y > centre.y : bar.pressPointer.x < centre.x;
    float step = before ? -bar.size : bar.size;
    if (Inverted(bar.direction))
        step = -step;
    const float value = std::clamp(bar.value + step, 0.0f, 1.0f);
    if (value == bar.value)
        return;
    bar.value = value;
    ApplyScrollbar(state);
    if (bar.valueChanged)
        std::function<void(float)>(bar.valueChanged)(value);
}

// --- Scroll view ---
bool ScrollWheel(WidgetState& state, Vec2 notches)
{
    ScrollState& scroll = *state.scroll;
    if (!scroll.vertical)
        return false;
    scroll.offset -= scroll.sensitivity * notches.y;
    ApplyScroll(state);
    return true;
}

// --- Dropdown ---
// Where the template's own style puts it along one axis, relative to the widget's box (start, size).
void PlaceAxis(const UI::Length& near, const UI::Length& far, const UI::Length& size, float marginNear,
               float marginFar, float start, float extent, float& x0, float& x1)
{
    auto resolve = [extent](const UI::Length& length) {
        if (length.unit == uint8_t(UI::LengthUnit::Percent))
            return length.value * extent;
        return IsPx(length) ? length.value : 0.0f; // auto and unset count 0
    };
    x0 = marginNear + (IsUnset(near) ? 0 : resolve(near)) + start;
    if (IsUnset(far))
        x1 = x0 + resolve(size);
    else
    {
        x1 = start + extent - resolve(far) - marginFar;
        if (IsUnset(near))
            x0 = x1 - resolve(size);
    }
}

// Puts the template back under its widget, hidden.
void RestoreTemplate(WidgetState& state)
{
    DropdownState& dropdown = *state.dropdown;
    UI::Context& context = *state.context;
    if (!context.IsValid(dropdown.templateElement))
        return;
    context.AppendChild(state.element, dropdown.templateElement);
    UI::Style style = dropdown.savedStyle;
    style.display = 1;
    context.SetStyle(dropdown.templateElement, style);
}

// Closes every open dropdown of the context that passes the test.
template <typename Test> void CloseDropdownsWhere(UI::Context* context, Test&& test)
{
    for (WidgetState* candidate : SnapshotOf(context))
    {
        WidgetState* state = GetStateIfLive(candidate);
        if (state != nullptr && state->context == context && state->dropdown && IsDropdownOpen(*state) && test(*state))
            CloseDropdown(*state);
    }
}

// --- Fold ---
bool HiddenUpToRoot(UI::Context& context, UI::ElementHandle element)
{
    const uint32_t root = context.GetRoot().index;
    for (UI::ElementHandle at = element; context.IsValid(at) && at.index != root; at = ParentOf(context, at))
        if (context.GetStyle(at).display == 1)
            return true;
    return false;
}

void FoldClick(WidgetState& clicked)
{
    UI::Context* context = clicked.context;
    const uint64_t root = clicked.fold->root;
    std::vector<UI::ElementHandle> parents;
    for (WidgetState* candidate : SnapshotOf(context))
    {
        WidgetState* state = GetStateIfLive(candidate);
        if (state == nullptr || state->context != context || !state->fold || state->fold->root != root)
            continue;
        if (HiddenUpToRoot(*context, state->element))
            continue;
        SetupFold(*state);
        // Setting up a fold may run a layout group; the walk goes on only with states still alive.
        if (GetStateIfLive(state) == nullptr || !state->fold)
            continue;
        UI::Style style = context->GetStyle(state->element);
        style.height = PxLength(state == &clicked ? state->fold->openHeight : state->fold->closedHeight);
        context->SetStyle(state->element, style);
        const UI::ElementHandle parent = ParentOf(*context, state->element);
        if (std::find(parents.begin(), parents.end(), parent) == parents.end())
            parents.push_back(parent);
    }
    for (UI::ElementHandle parent : parents)
        ApplyLayoutGroup(*context, parent);
}

// --- Click actions ---
using ActionMap = std::pmr::unordered_map<uint64_t, std::function<void()>>;

ActionMap& Actions()
{
    static ActionMap actions(Memory::GetResource(MemoryTag::UI));
    return actions;
}

void RunClickActions(WidgetState& state)
{
    if (!state.interactable)
        return;
    UI::Context* context = state.context;
    const UINode clicked{context, state.element};
    CloseDropdownsWhere(context, [&clicked, context](WidgetState& owner) {
        return clicked.IsInside(UINode{context, owner.dropdown->templateElement});
    });
    // The actions may destroy this widget; they run from a copy of the list.
    const std::vector<std::string> list(state.clickActions.begin(), state.clickActions.end());
    const UI::ElementHandle widget = state.element;
    for (const std::string& action : list)
    {
        const std::string_view text(action);
        auto named = [&](std::string_view prefix) -> UINode {
            const std::string_view name = text.substr(prefix.size());
            if (name.empty() || !UISystem::IsLiveContext(context))
                return {};
            return {context, FindReferenced(*context, widget, UI::StyleHash(name), {})};
        };
        if (text == "Hide")
            CloseDropdownsWhere(context, [](WidgetState&) { return true; });
        else if (text.starts_with("show:"))
            named("show:").SetVisible(true);
        else if (text.starts_with("hide:"))
            named("hide:").SetVisible(false);
        else if (text.starts_with("enable:"))
            named("enable:").SetEnabled(true);
        else if (text.starts_with("disable:"))
            named("disable:").SetEnabled(false);
        else if (auto found = Actions().find(UI::StyleHash(text)); found != Actions().end())
        {
            // The handler may unregister or replace its own name while it runs.
            const std::function<void()> handler = found->second;
            if (handler)
                handler();
        }
    }
}

// --- Text input ---
void ShowPlaceholder(WidgetState& state, bool shown)
{
    TextInputState& input = *state.textInput;
    UINode{state.context, input.placeholderElement}.SetVisible(shown);
}
} // namespace

void SetupControls(WidgetState& state, const UI::WidgetArgs& args)
{
    UI::Context& context = *state.context;
    auto handlers = [&]() -> UI::ElementHandlers& { return context.GetHandlers(state.element); };
    // "toggle-on" makes a toggle whatever its value, which is the initial state.
    if (Present(args, "toggle-on"))
    {
        auto toggle = std::make_unique<ToggleState>();
        toggle->on = args.GetBool("toggle-on", false);
        toggle->fade = args.GetBool("toggle-fade", true);
        toggle->groupOff = args.GetBool("toggle-group-off", false);
        toggle->graphic = IdHash(args.Get("toggle-graphic", {}));
        toggle->group = IdHash(args.Get("toggle-group", {}));
        toggle->shows = IdList(args.Get("toggle-shows", {}));
        toggle->enables = IdList(args.Get("toggle-enables", {}));
        state.toggle = std::move(toggle);
        handlers().onClick = Bound(state, [](WidgetState& self) { ToggleClick(self); });
    }
    if (Marker(args, "slider-value"))
    {
        auto slider = std::make_unique<SliderState>();
        slider->value = float(args.GetNumber("slider-value", 0));
        slider->minimum = float(args.GetNumber("slider-min", 0));
        slider->maximum = float(args.GetNumber("slider-max", 1));
        slider->whole = args.GetBool("slider-whole", false);
        slider->direction = Direction(args.Get("slider-direction", {}), LeftToRight);
        slider->fill = IdHash(args.Get("slider-fill", {}));
        slider->handle = IdHash(args.Get("slider-handle", {}));
        state.slider = std::move(slider);
        handlers().onPress = Bound(state, [](WidgetState& self) {
            if (!self.interactable)
                return;
            SliderState& s = *self.slider;
            UI::Context& c = *self.context;
            const Vec2 pointer = c.GetPointerPosition();
            s.grab = {0, 0};
            if (c.IsValid(s.handleElement))
                if (const UI::LayoutRect rect = c.GetLayout(s.handleElement).border; Inside(rect, pointer))
                    s.grab = {pointer.x - Centre(rect).x, pointer.y - Centre(rect).y};
            SliderDragTo(self, pointer);
        });
        handlers().onDrag = Bound(state, [](WidgetState& self, Vec2) {
            if (self.interactable)
                SliderDragTo(self, self.context->GetPointerPosition());
        });
        handlers().onRelease = Bound(state, [](WidgetState& self) {
            if (self.interactable && self.slider->onReleased)
                std::function<void(float)>(self.slider->onReleased)(self.slider->value);
        });
    }
    if (Marker(args, "scroll-content"))
    {
        auto scroll = std::make_unique<ScrollState>();
        scroll->content = IdHash(args.Get("scroll-content", {}));
        scroll->bar = IdHash(args.Get("scroll-bar", {}));
        scroll->horizontal = args.GetBool("scroll-horizontal", false);
        scroll->vertical = args.GetBool("scroll-vertical", true);
        scroll->sensitivity = float(args.GetNumber("scroll-sensitivity", 1));
        scroll->autoHide = args.GetBool("scroll-auto-hide", false);
        state.scroll = std::move(scroll);
        handlers().onWheel = Bound(state, [](WidgetState& self, Vec2 notches) { return ScrollWheel(self, notches); });
        handlers().onPress = Bound(state, [](WidgetState& self) {
            self.scroll->dragStartPointer = self.context->GetPointerPosition();
            self.scroll->dragStartOffset = self.scroll->offset;
        });
        handlers().onDrag = Bound(state, [](WidgetState& self, Vec2) {
            ScrollState& s = *self.scroll;
            if (!s.vertical)
                return;
            const float y = self.context->GetPointerPosition().y;
            s.offset = s.dragStartOffset - (y - s.dragStartPointer.y) / UIScale(*self.context);
            ApplyScroll(self);
        });
    }
    if (Marker(args, "scrollbar-handle"))
    {
        auto bar = std::make_unique<ScrollbarState>();
        bar->handle = IdHash(args.Get("scrollbar-handle", {}));
        bar->direction = Direction(args.Get("scrollbar-direction", {}), BottomToTop);
        bar->value = float(args.GetNumber("scrollbar-value", 0));
        bar->size = float(args.GetNumber("scrollbar-size", 1));
        state.scrollbar = std::move(bar);
        handlers().onPress = Bound(state, [](WidgetState& self) { ScrollbarPress(self); });
        handlers().onDrag = Bound(state, [](WidgetState& self, Vec2) { ScrollbarDrag(self); });
        handlers().onRelease =
            Bound(state, [](WidgetState& self) { self.scrollbar->dragging = self.scrollbar->paging = false; });
    }
    if (Marker(args, "layout"))
    {
        auto group = std::make_unique<LayoutGroupState>();
        group->vertical = args.Get("layout", {}) != "horizontal";
        const std::string padding(args.Get("layout-padding", {}));
        const char* at = padding.c_str();
        for (float& side : group->padding)
        {
            char* end = nullptr;
            const float value = std::strtof(at, &end);
            if (end == at)
                break;
            side = value;
            at = end;
        }
        group->spacing = float(args.GetNumber("layout-spacing", 0));
        const double align = args.GetNumber("layout-align", 0);
        group->align = uint8_t(std::isnan(align) ? 0 : std::clamp(align, 0.0, 8.0));
        group->controlCross = args.GetBool("layout-control-cross", false);
        group->expandCross = args.GetBool("layout-expand-cross", false);
        state.layoutGroup = std::move(group);
    }
    if (Marker(args, "fold-root"))
    {
        auto fold = std::make_unique<FoldState>();
        fold->root = IdHash(args.Get("fold-root", {}));
        fold->closedHeight = float(args.GetNumber("fold-height", 0));
        fold->open = args.GetBool("fold-open", false);
        state.fold = std::move(fold);
    }
    if (Marker(args, "picker-color"))
        SetupPicker(state, args);
    if (Marker(args, "dropdown-template"))
    {
        auto dropdown = std::make_unique<DropdownState>();
        dropdown->templateId = IdHash(args.Get("dropdown-template", {}));
        dropdown->item = IdHash(args.Get("dropdown-item", {}));
        state.dropdown = std::move(dropdown);
        handlers().onClick = Bound(state, [](WidgetState& self) { ToggleDropdown(self); });
    }
    if (Marker(args, "click-actions"))
    {
        state.clickActions.clear();
        ForEachPart(args.Get("click-actions", {}),
                    [&state](std::string_view part) { state.clickActions.emplace_back(part); });
        handlers().onClick = Bound(state, [](WidgetState& self) { RunClickActions(self); });
    }
    if (Marker(args, "input-text"))
    {
        auto input = std::make_unique<TextInputState>();
        input->text = IdHash(args.Get("input-text", {}));
        input->placeholder = IdHash(args.Get("input-placeholder", {}));
        const double limit = args.GetNumber("input-limit", 0);
        input->limit = std::isnan(limit) ? 0 : int32_t(std::clamp(limit, -2147483648.0, 2147483647.0));
        state.textInput = std::move(input);
    }
    state.ticking = HasTickingControl(state);
}

void SetToggle(WidgetState& state, bool on, bool notify)
{
    ToggleState& toggle = *state.toggle;
    if (on == toggle.on && toggle.setUp)
        return;
    toggle.on = on;
    const double now = Now();
    FadeGraphic(state, !toggle.fade, now);
    toggle.setUp = true;
    UI::Context* context = state.context;
    const UI::ElementHandle element = state.element;
    if (on && toggle.group != 0)
    {
        const uint64_t group = toggle.group;
        for (WidgetState* candidate : SnapshotOf(context))
        {
            // A member's callback may have destroyed other widgets, this one among them.
            WidgetState* other = GetStateIfLive(candidate);
            if (other != nullptr && other != &state && other->context == context && other->toggle &&
                other->toggle->group == group && other->toggle->on)
                SetToggle(*other, false, notify);
        }
        if (GetStateIfLive(&state) == nullptr || !state.toggle)
            return;
    }
    if (!notify)
        return;
    // The links and the callback read copies: showing or enabling an element may run other game code.
    const std::pmr::vector<uint64_t> shows = toggle.shows;
    const std::pmr::vector<uint64_t> enables = toggle.enables;
    for (uint64_t id : shows)
        if (UISystem::IsLiveContext(context))
            UINode{context, FindReferenced(*context, element, id, {})}.SetVisible(on);
    for (uint64_t id : enables)
        if (UISystem::IsLiveContext(context))
            UINode{context, FindReferenced(*context, element, id, {})}.SetEnabled(on);
    if (GetStateIfLive(&state) != nullptr && state.toggle && state.toggle->onChanged)
        std::function<void(bool)>(state.toggle->onChanged)(on);
}

float ClampSliderValue(const SliderState& slider, float value)
{
    // A bound that is not a number gives way to the other one, and a value that is not a number leaves
    // the current value, so a slider always holds a number its callbacks and handle can use.
    float low = std::fmin(slider.minimum, slider.maximum);
    float high = std::fmax(slider.minimum, slider.maximum);
    if (std::isnan(low))
        low = high = 0;
    if (std::isnan(value))
        value = std::isnan(slider.value) ? low : slider.value;
    value = std::clamp(value, low, high);
    return slider.whole ? std::round(value) : value;
}

void ApplySlider(WidgetState& state)
{
    SliderState& slider = *state.slider;
    UI::Context& context = *state.context;
    slider.fillElement = FindReferenced(context, state.element, slider.fill, slider.fillElement);
    slider.handleElement = FindReferenced(context, state.element, slider.handle, slider.handleElement);
    const float range = slider.maximum - slider.minimum;
    // + 0 turns a -0 (a backwards range at its start) into 0; a range that is not a number, or infinite at
    // both ends, puts the handle at the start.
    const float ratio = range == 0 ? 0 : (slider.value - slider.minimum) / range;
    const float t = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0f, 1.0f) + 0.0f;
    const bool vertical = Vertical(slider.direction);
    if (context.IsValid(slider.fillElement))
    {
        UI::Style fill = context.GetStyle(slider.fillElement);
        // A fill authored as an inset and a pixel size becomes one stretched between two insets, keeping
        // its extent, so that the far inset can follow the value.
        UI::Length& nearInset = vertical ? fill.top : fill.left;
        UI::Length& farInset = vertical ? fill.bottom : fill.right;
        UI::Length& size = vertical ? fill.height : fill.width;
        float& nearMargin = vertical ? fill.margin.top : fill.margin.left;
        float& farMargin = vertical ? fill.margin.bottom : fill.margin.right;
        if (IsUnset(farInset) && nearInset.unit == uint8_t(UI::LengthUnit::Percent) && IsPx(size))
        {
            farInset = PercentLength(1 - nearInset.value);
            farMargin = -(nearMargin + size.value);
            size = UI::Length{uint8_t(UI::LengthUnit::Auto), 0};
        }
        auto setIf = [](UI::Length& length, float value) {
            if (!IsUnset(length))
                length = PercentLength(value);
        };
        switch (slider.direction)
        {
        case LeftToRight: fill.left = PercentLength(0); setIf(fill.right, 1 - t); break;
        case RightToLeft: fill.left = PercentLength(1 - t); setIf(fill.right, 0); break;
        case BottomToTop: fill.top = PercentLength(1 - t); setIf(fill.bottom, 0); break;
        default: fill.top = PercentLength(0); setIf(fill.bottom, 1 - t); break;
        }
        context.SetStyle(slider.fillElement, fill);
    }
    if (context.IsValid(slider.handleElement))
    {
        UI::Style handle = context.GetStyle(slider.handleElement);
        auto setIf = [](UI::Length& length, float value) {
            if (!IsUnset(length))
                length = PercentLength(value);
        };
        switch (slider.direction)
        {
        case LeftToRight: handle.left = PercentLength(t); setIf(handle.right, 1 - t); break;
        case RightToLeft: handle.left = PercentLength(1 - t); setIf(handle.right, t); break;
        case BottomToTop: handle.top = PercentLength(1 - t); setIf(handle.bottom, t); break;
        default: handle.top = PercentLength(t); setIf(handle.bottom, 1 - t); break;
        }
        context.SetStyle(slider.handleElement, handle);
    }
    slider.setUp = true;
}

float ScrollContentHeight(WidgetState& state)
{
    const ScrollState& scroll = *state.scroll;
    UI::Context& context = *state.context;
    if (!context.IsValid(scroll.contentElement))
        return 0;
    const UI::Length& height = context.GetStyle(scroll.contentElement).height;
    return IsPx(height) ? height.value : context.GetLayout(scroll.contentElement).border.height / UIScale(context);
}

float ScrollViewportHeight(WidgetState& state)
{
    ScrollState& scroll = *state.scroll;
    UI::Context& context = *state.context;
    const UI::ElementHandle viewport = ParentOf(context, scroll.contentElement);
    const float measured = context.IsValid(viewport) ? context.GetLayout(viewport).border.height / UIScale(context) : 0;
    if (scroll.viewportHint >= 0 && std::fabs(scroll.viewportHint - measured) > 0.5f)
        return scroll.viewportHint;
    scroll.viewportHint = -1;
    return measured;
}

void ApplyScroll(WidgetState& state)
{
    ScrollState& scroll = *state.scroll;
    UI::Context& context = *state.context;
    const bool contentValid = context.IsValid(scroll.contentElement);
    const float h = contentValid ? ScrollContentHeight(state) : 0;
    const float v = contentValid ? ScrollViewportHeight(state) : 0;
    // An offset that is not a number (a step or distance that was not one) would stick: back to the top.
    if (std::isnan(scroll.offset))
        scroll.offset = 0;
    scroll.offset = std::clamp(scroll.offset, 0.0f, std::max(h - v, 0.0f));
    if (contentValid)
    {
        UI::Style style = context.GetStyle(scroll.contentElement);
        style.margin.top = scroll.baseMarginTop - scroll.offset;
        context.SetStyle(scroll.contentElement, style);
    }
    scroll.barElement = FindReferenced(context, state.element, scroll.bar, scroll.barElement);
    scroll.appliedContentHeight = h;
    scroll.appliedViewportHeight = v;
    if (scroll.autoHide && v > 0)
        UINode{&context, scroll.barElement}.SetVisible(h > v + 0.01f);
    WidgetState* barState = context.IsValid(scroll.barElement) ? GetState(context, scroll.barElement) : nullptr;
    if (barState == nullptr || !barState->scrollbar)
        return;
    ScrollbarState& bar = *barState->scrollbar;
    if (!bar.valueChanged)
    {
        UI::Context* owner = &context;
        const UI::ElementHandle view = state.element;
        bar.valueChanged = [owner, view](float value) {
            if (!UISystem::IsLiveContext(owner))
                return;
            WidgetState* found = GetState(*owner, view);
            if (found == nullptr || !found->scroll)
                return;
            const float range = std::max(ScrollContentHeight(*found) - ScrollViewportHeight(*found), 0.0f);
            found->scroll->offset = range * (1 - value);
            ApplyScroll(*found);
        };
    }
    bar.size = h > 0 && v / h < 1 ? v / h : 1;
    bar.value = h - v > 0 ? 1 - scroll.offset / (h - v) : 1;
    ApplyScrollbar(*barState);
}

void ApplyScrollbar(WidgetState& state)
{
    ScrollbarState& bar = *state.scrollbar;
    UI::Context& context = *state.context;
    bar.handleElement = FindReferenced(context, state.element, bar.handle, bar.handleElement);
    const float c = std::clamp(bar.size, 0.0f, 1.0f);
    float d = std::clamp(bar.value, 0.0f, 1.0f) * (1 - c);
    if (Inverted(bar.direction))
        d = (1 - c) - d;
    if (!context.IsValid(bar.handleElement))
        return;
    UI::Style style = context.GetStyle(bar.handleElement);
    if (Vertical(bar.direction))
    {
        style.top = PercentLength(1 - (c + d));
        if (!IsUnset(style.bottom))
            style.bottom = PercentLength(d);
    }
    else
    {
        style.left = PercentLength(d);
        if (!IsUnset(style.right))
            style.right = PercentLength(1 - (c + d));
    }
    context.SetStyle(bar.handleElement, style);
}

bool SetupInput(WidgetState& state)
{
    TextInputState& input = *state.textInput;
    if (input.setUp)
        return true;
    UI::Context& context = *state.context;
    input.textElement = FindReferenced(context, state.element, input.text, input.textElement);
    input.placeholderElement = FindReferenced(context, state.element, input.placeholder, input.placeholderElement);
    WidgetState* textState = context.IsValid(input.textElement) ? GetState(context, input.textElement) : nullptr;
    if (textState == nullptr)
        return false;
    input.setUp = true;
    const UI::ElementHandle text = input.textElement;
    UI::Style style = context.GetStyle(text);
    style.textOverflow = 1;
    context.SetStyle(text, style);
    const std::string initial(textState->text);
    context.SetRichText(text, false);
    context.SetEditable(text, true);
    context.SetFocusable(text, true);
    if (!context.IsValid(input.hitArea))
    {
        // The hit area covers the text's margin box, so a click beside the glyphs still focuses it.
        input.hitArea = context.CreateElement();
        context.AppendChild(text, input.hitArea);
        UI::Style area;
        area.display = 0;
        area.position = 1;
        area.left = PxLength(-style.margin.left);
        area.top = PxLength(-style.margin.top);
        area.right = PxLength(-style.margin.right);
        area.bottom = PxLength(-style.margin.bottom);
        area.pointerEvents = 1;
        area.cursor = uint8_t(UI::CursorKind::Text);
        context.SetStyle(input.hitArea, area);
        context.SetInteractive(input.hitArea, true);
        textState->internalChild = input.hitArea;
        context.GetHandlers(input.hitArea).onClick = [owner = &context, text] { owner->SetFocus(text); };
    }
    context.GetHandlers(state.element).onClick = [owner = &context, text] { owner->SetFocus(text); };
    UI::ElementHandlers& handlers = context.GetHandlers(text);
    handlers.onTextChanged = Bound(state, [](WidgetState& self, std::string_view value) {
        ShowPlaceholder(self, value.empty());
        if (self.textInput->onChanged)
            std::function<void(std::string_view)>(self.textInput->onChanged)(value);
    });
    handlers.onSubmit = Bound(state, [](WidgetState& self, std::string_view value) {
        if (self.textInput->onSubmitted)
            std::function<void(std::string_view)>(self.textInput->onSubmitted)(value);
    });
    handlers.onCharFilter = Bound(state, [](WidgetState& self, char32_t) {
        const TextInputState& in = *self.textInput;
        return in.limit <= 0 || CountCodePoints(self.context->GetText(in.textElement)) < size_t(in.limit);
    });
    ShowPlaceholder(state, initial.empty());
    return true;
}

bool SetInputText(WidgetState& state, std::string_view text)
{
    if (!state.textInput)
        return false;
    SetupInput(state);
    TextInputState& input = *state.textInput;
    if (state.context->IsValid(input.textElement))
    {
        state.context->SetText(input.textElement, text);
        ShowPlaceholder(state, text.empty());
    }
    return true;
}

bool GetInputText(WidgetState& state, std::string& out)
{
    if (!state.textInput || !state.context->IsValid(state.textInput->textElement))
        return false;
    out = state.context->GetText(state.textInput->textElement);
    return true;
}

void OpenDropdown(WidgetState& state)
{
    DropdownState& dropdown = *state.dropdown;
    UI::Context& context = *state.context;
    dropdown.templateElement = FindReferenced(context, state.element, dropdown.templateId, dropdown.templateElement);
    if (dropdown.open || !context.IsValid(dropdown.templateElement))
        return;
    const float s = UIScale(context);
    const UI::LayoutRect box = context.GetLayout(state.element).border;
    const UI::LayoutRect w{box.x / s, box.y / s, box.width / s, box.height / s};
    dropdown.savedStyle = context.GetStyle(dropdown.templateElement);
    const UI::Style& saved = dropdown.savedStyle;
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    PlaceAxis(saved.left, saved.right, saved.width, saved.margin.left, saved.margin.right, w.x, w.width, x0, x1);
    PlaceAxis(saved.top, saved.bottom, saved.height, saved.margin.top, saved.margin.bottom, w.y, w.height, y0, y1);
    UI::Style placed = saved;
    placed.display = 0;
    placed.right = placed.bottom = UnsetLength();
    placed.width = PxLength(x1 - x0);
    placed.height = PxLength(y1 - y0);
    placed.margin = {};
    context.SetStyle(dropdown.templateElement, placed);
    UINode{&context, FindReferenced(context, dropdown.templateElement, dropdown.item, {})}.SetVisible(false);
    context.GetHandlers(dropdown.templateElement).onPopupClosed = Bound(state, [](WidgetState& self) {
        // The engine closed the popup (an outside click): put the template back once.
        if (!self.dropdown || !self.dropdown->open)
            return;
        self.dropdown->open = false;
        RestoreTemplate(self);
    });
    dropdown.open = true;
    context.OpenPopup(dropdown.templateElement, Vec2{x0 * s, y0 * s}, 0);
}

void CloseDropdown(WidgetState& state)
{
    DropdownState& dropdown = *state.dropdown;
    dropdown.open = false;
    state.context->ClosePopup(dropdown.templateElement);
    if (GetStateIfLive(&state) == nullptr || !state.dropdown)
        return;
    RestoreTemplate(state);
}

void ReleaseDropdown(WidgetState& state)
{
    UI::Context* context = state.context;
    if (!state.dropdown || !state.dropdown->open || context == nullptr || !UISystem::IsLiveContext(context))
        return;
    const UI::ElementHandle popup = state.dropdown->templateElement;
    state.dropdown->open = false;
    if (!context->IsValid(popup))
        return;
    context->ClosePopup(popup);
    if (context->IsValid(state.element))
        RestoreTemplate(state);
    else
        context->DestroyLater(popup);
}

void ToggleDropdown(WidgetState& state)
{
    if (!state.interactable)
        return;
    if (IsDropdownOpen(state))
        CloseDropdown(state);
    else
        OpenDropdown(state);
}

bool IsDropdownOpen(WidgetState& state)
{
    DropdownState& dropdown = *state.dropdown;
    // Destroying the template closed its popup without telling the dropdown.
    if (dropdown.open && !state.context->IsValid(dropdown.templateElement))
        dropdown.open = false;
    return dropdown.open;
}

void SetupFold(WidgetState& state)
{
    FoldState& fold = *state.fold;
    if (fold.setUp)
        return;
    fold.setUp = true;
    UI::Context& context = *state.context;
    const UI::Length& height = context.GetStyle(state.element).height;
    fold.openHeight = IsPx(height) ? height.value : context.GetLayout(state.element).border.height / UIScale(context);
    if (fold.open)
        return;
    UI::Style style = context.GetStyle(state.element);
    style.height = PxLength(fold.closedHeight);
    context.SetStyle(state.element, style);
    ApplyLayoutGroup(context, ParentOf(context, state.element));
}

void ApplyLayoutGroup(UI::Context& context, UI::ElementHandle element)
{
    if (!context.IsValid(element))
        return;
    WidgetState* state = GetState(context, element);
    if (state == nullptr || !state->layoutGroup)
        return;
    const LayoutGroupState& group = *state->layoutGroup;
    const float scale = UIScale(context);
    auto sizeOf = [&context, scale](UI::ElementHandle e, bool width) {
        const UI::Style& style = context.GetStyle(e);
        const UI::Length& length = width ? style.width : style.height;
        if (IsPx(length))
            return length.value;
        const UI::LayoutBox& box = context.GetLayout(e);
        return (width ? box.border.width : box.border.height) / scale;
    };
    const bool vertical = group.vertical;
    // The children that take part, each with its size along the stack, measured once.
    struct Child
    {
        UI::ElementHandle element;
        float main;
    };
    std::vector<Child> children;
    float total = 0;
    const UI::ElementNode* node = context.GetElement(element);
    for (uint32_t child = node->firstChild; child != UI::NoIndex;)
    {
        const UI::ElementHandle handle = context.HandleFromIndex(child);
        child = context.GetElement(handle)->nextSibling;
        // The group's own internal child (a picture or hit area) is the one its state records.
        if (handle == state->internalChild || context.GetStyle(handle).display == 1)
            continue;
        const float main = sizeOf(handle, !vertical);
        total += (children.empty() ? 0 : group.spacing) + main;
        children.push_back({handle, main});
    }
    const float* pad = group.padding; // left, right, top, bottom
    const float mainStart = vertical ? pad[2] : pad[0];
    const float mainPadding = vertical ? pad[2] + pad[3] : pad[0] + pad[1];
    const float crossStart = vertical ? pad[0] : pad[2];
    const float crossPadding = vertical ? pad[0] + pad[1] : pad[2] + pad[3];
    const float row = float(group.align / 3), column = float(group.align % 3);
    const float mainAlign = vertical ? row : column;
    const float crossAlign = vertical ? column : row;
    const float available = sizeOf(element, vertical) - crossPadding;
    const float free = std::max(sizeOf(element, !vertical) - (total + mainPadding), 0.0f);
    if (children.empty())
        return;
    float position = mainAlign * 0.5f * free + mainStart;
    for (const auto& [child, main] : children)
    {
        const float cross = group.controlCross && group.expandCross ? available : sizeOf(child, vertical);
        const float crossPosition = crossAlign * 0.5f * (available - cross) + crossStart;
        UI::Style style = context.GetStyle(child);
        style.position = 1;
        style.left = style.top = PxLength(0);
        style.right = style.bottom = UnsetLength();
        style.width = PxLength(vertical ? cross : main);
        style.height = PxLength(vertical ? main : cross);
        style.margin.left = vertical ? crossPosition : position;
        style.margin.top = vertical ? position : crossPosition;
        context.SetStyle(child, style);
        position += main + group.spacing;
    }
}

bool HasTickingControl(const WidgetState& state)
{
    return state.toggle || state.slider || state.scroll || state.scrollbar || state.textInput || state.fold ||
           state.picker;
}

void TickControls(WidgetState& state, double now)
{
    if (!HasTickingControl(state))
        return; // most widgets carry no control that ticks
    UI::Context& context = *state.context;
    if (state.toggle && !state.toggle->setUp)
    {
        FadeGraphic(state, true, now);
        state.toggle->setUp = true;
    }
    if (state.slider && !state.slider->setUp)
        ApplySlider(state);
    if (ScrollState* scroll = state.scroll.get())
    {
        if (!scroll->setUp)
        {
            scroll->setUp = true;
            scroll->contentElement = FindReferenced(context, state.element, scroll->content, scroll->contentElement);
            if (context.IsValid(scroll->contentElement))
                scroll->baseMarginTop = context.GetStyle(scroll->contentElement).margin.top;
            ApplyScroll(state);
        }
        else
        {
            const bool valid = context.IsValid(scroll->contentElement);
            const float h = valid ? ScrollContentHeight(state) : 0;
            const float v = valid ? ScrollViewportHeight(state) : 0;
            if (std::fabs(h - scroll->appliedContentHeight) > 0.5f || std::fabs(v - scroll->appliedViewportHeight) > 0.5f)
                ApplyScroll(state);
        }
    }
    if (ScrollbarState* bar = state.scrollbar.get())
    {
        if (!context.IsValid(bar->handleElement))
            ApplyScrollbar(state);
        if (bar->paging)
            PageScrollbar(state);
    }
    if (state.textInput && !state.textInput->setUp)
        SetupInput(state);
    if (state.fold && !state.fold->setUp)
    {
        SetupFold(state);
        const UINode header = UINode{&context, state.element}.GetChild(0);
        if (header.IsValid())
        {
            context.GetHandlers(header.element).onClick = Bound(state, [](WidgetState& self) {
                if (self.fold)
                    FoldClick(self);
            });
        }
    }
    if (state.picker && !state.picker->setUp)
        TickPicker(state);
}
} // namespace Quillfern::WidgetInternal

namespace Quillfern
{
void RegisterClickAction(std::string_view name, std::function<void()> handler)
{
    WidgetInternal::Actions()[UI::StyleHash(name)] = std::move(handler);
}

bool UnregisterClickAction(std::string_view name) { return WidgetInternal::Actions().erase(UI::StyleHash(name)) > 0; }
} // namespace Quillfern
