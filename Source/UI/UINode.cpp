// UINode's operations. Each one tests usability first, then (where it concerns one) the game widget.
#include "UINode.h"

#include "WidgetState.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UISystem.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quillfern
{
namespace
{
using WidgetInternal::WidgetState;

constexpr uint8_t Px = uint8_t(UI::LengthUnit::Px);

UI::Length Pixels(float value) { return {Px, value}; }

float PxOr(const UI::Length& length, float fallback) { return length.unit == Px ? length.value : fallback; }

WidgetState* StateOf(const UINode& node)
{
    return node.IsValid() ? WidgetInternal::GetState(*node.context, node.element) : nullptr;
}

WidgetState* StateOfKind(const UINode& node, WidgetInternal::GraphicKind kind)
{
    WidgetState* state = StateOf(node);
    return state != nullptr && state->kind == kind ? state : nullptr;
}

// The children that count for a game screen: internal children are the widget's own business.
std::vector<UI::ElementHandle> Children(UI::Context& context, UI::ElementHandle element)
{
    std::vector<UI::ElementHandle> out;
    const UI::ElementNode* node = context.GetElement(element);
    for (uint32_t child = node != nullptr ? node->firstChild : UI::NoIndex; child != UI::NoIndex;)
    {
        const UI::ElementHandle handle = context.HandleFromIndex(child);
        if (!WidgetInternal::IsInternalChild(context, child))
            out.push_back(handle);
        child = context.GetElement(handle)->nextSibling;
    }
    return out;
}

const UI::Style& DefaultStyle()
{
    static const UI::Style style;
    return style;
}

float Measure(const UINode& node, float width, bool height)
{
    WidgetState* state = StateOfKind(node, WidgetInternal::GraphicKind::Text);
    if (state == nullptr || node.context->GetFontSystem() == nullptr)
        return 0;
    const float scale = std::max(node.context->GetScale(), 0.01f);
    const UI::Style& style = node.context->GetStyle(node.element);
    const float fontSize = style.fontSize.unit == Px ? style.fontSize.value : 14.0f;
    const Vec2 size = WidgetInternal::MeasureText(*node.context, node.element, state->text, fontSize * scale,
                                                  height ? width * scale : 0, !height);
    return (height ? size.y : size.x) / scale;
}
} // namespace

UINode UINode::Find(const UIPanelRenderer* panel, std::string_view name)
{
    UI::Context* context = panel != nullptr ? panel->GetContext() : nullptr;
    if (context == nullptr)
        return {};
    return {context, panel->FindElement(name)};
}

const UIPanelRenderer* UINode::PanelOf(const SceneObject* object)
{
    const auto* panel = object != nullptr ? static_cast<const UIPanelRenderer*>(
                                                Component::Resolve(object->GetComponent<UIPanelRenderer>()))
                                          : nullptr;
    return panel != nullptr && panel->GetContext() != nullptr ? panel : nullptr;
}

bool UINode::IsValid() const
{
    return context != nullptr && UISystem::IsLiveContext(context) && context->IsValid(element);
}

UINode UINode::FindChild(std::string_view name) const
{
    if (!IsValid())
        return {};
    return {context, WidgetInternal::FindDescendant(*context, element, UI::StyleHash(name))};
}

UINode UINode::GetParent() const
{
    if (!IsValid())
        return {};
    const UI::ElementNode* node = context->GetElement(element);
    if (node->parent == UI::NoIndex)
        return {};
    return {context, context->HandleFromIndex(node->parent)};
}

int32_t UINode::GetChildCount() const { return IsValid() ? int32_t(Children(*context, element).size()) : 0; }

UINode UINode::GetChild(int32_t n) const
{
    if (!IsValid() || n < 0)
        return {};
    const std::vector<UI::ElementHandle> children = Children(*context, element);
    return size_t(n) < children.size() ? UINode{context, children[size_t(n)]} : UINode{};
}

bool UINode::IsInside(const UINode& ancestor) const
{
    if (!IsValid() || ancestor.context != context)
        return false;
    for (UI::ElementHandle at = element;;)
    {
        if (at == ancestor.element)
            return true;
        const UI::ElementNode* node = context->GetElement(at);
        if (node == nullptr || node->parent == UI::NoIndex)
            return false;
        at = context->HandleFromIndex(node->parent);
    }
}

bool UINode::IsVisible() const { return IsValid() && context->GetStyle(element).display != 1; }

void UINode::SetVisible(bool shown) const
{
    if (!IsValid())
        return;
    const uint8_t display = shown ? 0 : 1;
    if (context->GetStyle(element).display == display)
        return;
    UI::Style style = context->GetStyle(element);
    style.display = display;
    context->SetStyle(element, style);
}

const UI::Style& UINode::GetStyle() const { return IsValid() ? context->GetStyle(element) : DefaultStyle(); }

void UINode::SetStyle(const UI::Style& style) const
{
    if (IsValid())
        context->SetStyle(element, style);
}

float UINode::GetWidth() const { return IsValid() ? PxOr(context->GetStyle(element).width, 0) : 0; }

float UINode::GetHeight() const
{
    if (!IsValid())
        return 0;
    const UI::Length& height = context->GetStyle(element).height;
    if (height.unit == Px)
        return height.value;
    return context->GetLayout(element).height / std::max(context->GetScale(), 0.01f);
}

void UINode::SetWidth(float width, float anchor) const
{
    if (!IsValid())
        return;
    UI::Style style = context->GetStyle(element);
    const float previous = PxOr(style.width, width);
    style.margin.left += (previous - width) * anchor;
    style.width = Pixels(width);
    context->SetStyle(element, style);
}

void UINode::SetLeft(float x) const
{
    if (!IsValid())
        return;
    UI::Style style = context->GetStyle(element);
    style.margin.left = x;
    context->SetStyle(element, style);
}

void UINode::SetStyleFlag(bool wrap) const
{
    if (!IsValid())
        return;
    UI::Style style = context->GetStyle(element);
    style.textOverflow = wrap ? 0 : 1;
    context->SetStyle(element, style);
    if (WidgetState* state = StateOf(*this))
        state->refitRequested = true;
}

void UINode::SetText(std::string_view text) const
{
    if (!IsValid())
        return;
    WidgetState* state = WidgetInternal::GetState(*context, element);
    if (state != nullptr && WidgetInternal::SetInputText(*state, text))
        return;
    if (state != nullptr && state->kind == WidgetInternal::GraphicKind::Text)
    {
        std::pmr::string expanded = WidgetInternal::ExpandTabs(text);
        if (expanded == state->text)
            return;
        state->text = std::move(expanded);
        state->refitRequested = true;
        context->SetText(element, state->text);
        return;
    }
    context->SetText(element, text);
}

std::string UINode::GetText() const
{
    if (!IsValid())
        return {};
    if (WidgetState* state = WidgetInternal::GetState(*context, element))
    {
        if (std::string out; WidgetInternal::GetInputText(*state, out))
            return out;
        if (state->kind == WidgetInternal::GraphicKind::Text)
            return std::string(state->text);
    }
    return context->GetText(element);
}

void UINode::SetRichText(bool on) const
{
    if (!IsValid())
        return;
    context->SetRichText(element, on);
    if (WidgetState* state = StateOf(*this))
        state->refitRequested = true;
}

float UINode::MeasureTextWidth() const { return Measure(*this, 0, false); }

float UINode::MeasureTextHeight(float width) const { return Measure(*this, width, true); }

void UINode::ForEachNode(const std::function<void(UINode)>& fn) const
{
    if (!fn || !IsValid())
        return;
    const std::vector<WidgetState*> states(WidgetInternal::LiveStates().begin(), WidgetInternal::LiveStates().end());
    for (WidgetState* candidate : states)
    {
        // fn may destroy widgets: a state is looked at only while it is still live.
        WidgetState* state = WidgetInternal::GetStateIfLive(candidate);
        if (state == nullptr || state->context != context)
            continue;
        UI::ElementHandle considered;
        if (state->textInput != nullptr)
            considered = state->textInput->textElement;
        else if (state->kind == WidgetInternal::GraphicKind::Text)
            considered = state->element;
        else
            continue;
        const UINode node{context, considered};
        if (node.IsInside(*this))
            fn(node);
    }
}

void UINode::SetWidgetColor(Color color) const
{
    if (WidgetState* state = StateOf(*this))
        state->color = color;
}

Color UINode::GetWidgetColor() const
{
    const WidgetState* state = StateOf(*this);
    return state != nullptr ? state->color : Color{1, 1, 1, 1};
}

void UINode::SetImage(uint64_t handle) const
{
    WidgetState* state = StateOfKind(*this, WidgetInternal::GraphicKind::Image);
    if (state == nullptr)
        return;
    if (state->assetReference != nullptr)
        AssetDatabase::ReleaseRef(state->assetReference);
    state->assetReference = nullptr;
    if (handle != 0)
        if (const auto* asset = dynamic_cast<const Asset*>(ObjectRegistry::Resolve(handle)))
            state->assetReference = AssetDatabase::LoadProduct(asset->assetId);
    state->imageHandle = handle;
    WidgetInternal::ApplyImage(*state);
}

void UINode::SetFillAmount(float amount) const
{
    WidgetState* state = StateOfKind(*this, WidgetInternal::GraphicKind::Image);
    if (state == nullptr)
        return;
    const float clamped = std::isnan(amount) ? amount : std::clamp(amount, 0.0f, 1.0f);
    if (clamped == state->fillAmount)
        return;
    state->fillAmount = clamped;
    WidgetInternal::ApplyImage(*state);
}

void UINode::CopyImage(const UINode& from) const
{
    WidgetState* to = StateOfKind(*this, WidgetInternal::GraphicKind::Image);
    const WidgetState* source = StateOfKind(from, WidgetInternal::GraphicKind::Image);
    if (to == nullptr || source == nullptr)
        return;
    to->scaleMode = source->scaleMode;
    to->fillMethod = source->fillMethod;
    to->fillOrigin = source->fillOrigin;
    to->fillAmount = source->fillAmount;
    to->fillClockwise = source->fillClockwise;
    to->sliceScale = source->sliceScale;
    const Color color = source->color;
    SetImage(source->imageHandle);
    to->color = color;
}

void UINode::SetEnabled(bool on) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || state->interactable == on)
        return;
    state->interactable = on;
    WidgetInternal::RefreshInteractivity(*state);
}

bool UINode::IsEnabled() const
{
    const WidgetState* state = StateOf(*this);
    return state == nullptr || state->interactable;
}

void UINode::SetLayoutSpacing(float spacing) const
{
    if (WidgetState* state = StateOf(*this); state != nullptr && state->layoutGroup != nullptr)
        state->layoutGroup->spacing = spacing;
}

void UINode::ApplyLayout() const
{
    if (IsValid())
        WidgetInternal::ApplyLayoutGroup(*context, element);
}

void UINode::OnClick(std::function<void()> fn) const
{
    if (!IsValid())
        return;
    context->GetHandlers(element).onClick = std::move(fn);
    const WidgetState* state = WidgetInternal::GetState(*context, element);
    if (state == nullptr || !state->selectable)
        context->SetInteractive(element, true);
}

void UINode::StackChildren(const StackLayout& layout) const
{
    if (!IsValid())
        return;
    const UI::Style& container = context->GetStyle(element);
    const float width = PxOr(container.width, 0);
    const float height = PxOr(container.height, 0);
    std::vector<UI::ElementHandle> kept;
    float total = 0;
    for (UI::ElementHandle child : Children(*context, element))
    {
        const UI::Style& style = context->GetStyle(child);
        if (!context->IsValid(child) || style.display == 1)
            continue;
        total += (kept.empty() ? 0 : layout.spacing) + PxOr(style.height, 0);
        kept.push_back(child);
    }
    const float offset = layout.fitContainer ? 0 : (height - layout.top - layout.bottom - total) * layout.align;
    float y = layout.top + offset;
    for (UI::ElementHandle child : kept)
    {
        UI::Style style = context->GetStyle(child);
        style.position = 1;
        style.left = style.top = Pixels(0);
        style.right = style.bottom = UI::Length{uint8_t(UI::LengthUnit::Unset), 0};
        style.margin.left = layout.left;
        style.margin.top = y;
        if (width > 0 && layout.stretchWidth)
            style.width = Pixels(width - layout.left - layout.right);
        context->SetStyle(child, style);
        y += PxOr(style.height, 0) + layout.spacing;
    }
    if (layout.fitContainer)
    {
        // The container grows or shrinks about the point at fraction `align` of its height.
        const float size = total + layout.top + layout.bottom;
        UI::Style style = context->GetStyle(element);
        style.margin.top += (height - size) * layout.align;
        style.height = Pixels(size);
        context->SetStyle(element, style);
    }
}

namespace
{
template <typename Record> Record* ControlOf(const UINode& node, std::unique_ptr<Record> WidgetState::* member)
{
    WidgetState* state = StateOf(node);
    return state != nullptr ? (state->*member).get() : nullptr;
}
} // namespace

void UINode::SetToggle(bool on, bool notify) const
{
    if (WidgetState* state = StateOf(*this); state != nullptr && state->toggle)
        WidgetInternal::SetToggle(*state, on, notify);
}

bool UINode::GetToggle() const
{
    const auto* toggle = ControlOf(*this, &WidgetState::toggle);
    return toggle != nullptr && toggle->on;
}

void UINode::OnToggleChanged(std::function<void(bool)> fn) const
{
    if (auto* toggle = ControlOf(*this, &WidgetState::toggle))
        toggle->onChanged = std::move(fn);
}

void UINode::SetSliderValue(float value, bool notify) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->slider)
        return;
    WidgetInternal::SliderState& slider = *state->slider;
    const float clamped = WidgetInternal::ClampSliderValue(slider, value);
    if (clamped == slider.value && slider.setUp)
        return;
    slider.value = clamped;
    WidgetInternal::ApplySlider(*state);
    if (notify && slider.onChanged)
        std::function<void(float)>(slider.onChanged)(clamped);
}

float UINode::GetSliderValue() const
{
    const auto* slider = ControlOf(*this, &WidgetState::slider);
    return slider != nullptr ? slider->value : 0;
}

Vec2 UINode::GetSliderRange() const
{
    const auto* slider = ControlOf(*this, &WidgetState::slider);
    return slider != nullptr ? Vec2{slider->minimum, slider->maximum} : Vec2{0, 1};
}

void UINode::SetSliderRange(float minimum, float maximum) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->slider)
        return;
    WidgetInternal::SliderState& slider = *state->slider;
    slider.minimum = minimum;
    slider.maximum = maximum;
    const float clamped = WidgetInternal::ClampSliderValue(slider, slider.value);
    if (clamped != slider.value || !slider.setUp)
    {
        slider.value = clamped;
        WidgetInternal::ApplySlider(*state);
    }
    WidgetInternal::ApplySlider(*state);
}

void UINode::OnSliderChanged(std::function<void(float)> fn) const
{
    if (auto* slider = ControlOf(*this, &WidgetState::slider))
        slider->onChanged = std::move(fn);
}

void UINode::OnSliderReleased(std::function<void(float)> fn) const
{
    if (auto* slider = ControlOf(*this, &WidgetState::slider))
        slider->onReleased = std::move(fn);
}

void UINode::SetScrollContentHeight(float height, bool scrollToEnd, bool alignTop) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll)
        return;
    WidgetInternal::ScrollState& scroll = *state->scroll;
    if (std::isnan(height))
        height = 0; // it would reach the content's margin and stay there
    scroll.setUp = true;
    scroll.contentElement = WidgetInternal::FindReferenced(*context, element, scroll.content, scroll.contentElement);
    if (!context->IsValid(scroll.contentElement))
        return;
    UI::Style style = context->GetStyle(scroll.contentElement);
    style.top = UI::Length{uint8_t(UI::LengthUnit::Percent), 0};
    style.bottom = UI::Length{uint8_t(UI::LengthUnit::Unset), 0};
    style.height = Pixels(height);
    context->SetStyle(scroll.contentElement, style);
    const float viewport = WidgetInternal::ScrollViewportHeight(*state);
    scroll.baseMarginTop = alignTop ? 0 : std::max(viewport - height, 0.0f);
    if (scrollToEnd)
        scroll.offset = std::max(height - viewport, 0.0f);
    WidgetInternal::ApplyScroll(*state);
}

void UINode::SetScrollViewportHint(float height) const
{
    if (auto* scroll = ControlOf(*this, &WidgetState::scroll))
        scroll->viewportHint = height;
}

namespace
{
float ScrollRange(WidgetState& state)
{
    return WidgetInternal::ScrollContentHeight(state) - WidgetInternal::ScrollViewportHeight(state);
}
} // namespace

float UINode::GetScrollDistanceToBottom() const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll)
        return 0;
    return std::max(ScrollRange(*state) - state->scroll->offset, 0.0f);
}

void UINode::SetScrollDistanceToBottom(float distance) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll)
        return;
    state->scroll->offset = std::max(ScrollRange(*state) - distance, 0.0f);
    WidgetInternal::ApplyScroll(*state);
}

bool UINode::IsScrolledToBottom() const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll)
        return true;
    return state->scroll->offset >= ScrollRange(*state) - 1;
}

void UINode::ScrollBy(float amount) const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll || !state->scroll->vertical)
        return;
    state->scroll->offset -= amount * state->scroll->sensitivity;
    WidgetInternal::ApplyScroll(*state);
}

void UINode::ScrollToTop() const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->scroll)
        return;
    state->scroll->offset = 0;
    WidgetInternal::ApplyScroll(*state);
}

void UINode::FocusInput() const
{
    WidgetState* state = StateOf(*this);
    if (state == nullptr || !state->textInput)
        return;
    WidgetInternal::SetupInput(*state);
    if (context->IsValid(state->textInput->textElement))
        context->SetFocus(state->textInput->textElement);
}

bool UINode::IsInputFocused() const
{
    const auto* input = ControlOf(*this, &WidgetState::textInput);
    if (input == nullptr)
        return false;
    const UI::ElementNode* node = context->GetElement(input->textElement);
    return node != nullptr && (node->flags & UI::ElementFlags::Focus) != 0;
}

void UINode::OnInputChanged(std::function<void(std::string_view)> fn) const
{
    if (auto* input = ControlOf(*this, &WidgetState::textInput))
        input->onChanged = std::move(fn);
}

void UINode::OnInputSubmitted(std::function<void(std::string_view)> fn) const
{
    if (auto* input = ControlOf(*this, &WidgetState::textInput))
        input->onSubmitted = std::move(fn);
}

void UINode::ToggleDropdown() const
{
    if (WidgetState* state = StateOf(*this); state != nullptr && state->dropdown)
        WidgetInternal::ToggleDropdown(*state);
}

bool UINode::IsDropdownOpen() const
{
    WidgetState* state = StateOf(*this);
    return state != nullptr && state->dropdown && WidgetInternal::IsDropdownOpen(*state);
}
} // namespace Quillfern

namespace Quillfern
{
void UINode::SetPickerColor(Color color) const
{
    if (WidgetState* state = StateOf(*this); state != nullptr && state->picker)
        WidgetInternal::SetPickerColor(*state, color);
}

Color UINode::GetPickerColor() const
{
    const WidgetState* state = StateOf(*this);
    return state != nullptr && state->picker ? state->picker->color : Color{1, 1, 1, 1};
}

void UINode::OnPickerChanged(std::function<void(Color)> fn) const
{
    if (WidgetState* state = StateOf(*this); state != nullptr && state->picker)
        state->picker->onChanged = std::move(fn);
}
} // namespace Quillfern
