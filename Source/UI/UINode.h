#pragma once
// UINode: how game code reaches one UI element. A plain value (context pointer and element handle) that
// owns nothing and is copied freely. Every operation first checks that the reference is usable (the
// context still belongs to a live window UI or surface and the handle still names its element); on an
// unusable reference a setter does nothing and a getter returns its neutral value, so screens keep the
// references they found and call them every frame without checks.
//
//   UINode title = UINode::Find(panel, "title");   // the context is kept even when the name is missing
//   title.SetText("Inventory");
//   if (title.FindChild("icon").IsVisible()) ...
//
// An element may carry a game widget (WidgetState); its state then takes precedence over the plain
// element for text, colour, picture and interactivity. Main thread only.
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Quillfern
{
class SceneObject;
class UIPanelRenderer;

// What StackChildren lays the children out with.
struct StackLayout
{
    float left = 0;   // px
    float right = 0;  // px
    float top = 0;    // px
    float bottom = 0; // px
    float spacing = 0;
    bool stretchWidth = false;
    float align = 0; // 0 top .. 1 bottom
    bool fitContainer = false;
};

struct UINode
{
    UI::Context* context = nullptr;
    UI::ElementHandle element;

    // --- Lookup and navigation ---
    static UINode Find(const UIPanelRenderer* panel, std::string_view name);
    // The object's panel renderer when it has a context to search, else null (a screen's own panel).
    static const UIPanelRenderer* PanelOf(const SceneObject* object);
    bool IsValid() const;
    UINode FindChild(std::string_view name) const;
    UINode GetParent() const;
    int32_t GetChildCount() const; // internal children (a widget's picture) are not counted
    UINode GetChild(int32_t n) const;
    bool IsInside(const UINode& ancestor) const; // the element itself counts

    // --- Style and geometry (the element's base style) ---
    bool IsVisible() const;
    void SetVisible(bool shown) const;
    const UI::Style& GetStyle() const; // a shared default style when unusable
    void SetStyle(const UI::Style& style) const;
    float GetWidth() const;
    float GetHeight() const;
    // Sets the width in px keeping the point at fraction `anchor` of the box in place (through the left margin).
    void SetWidth(float width, float anchor) const;
    void SetLeft(float x) const;
    void SetStyleFlag(bool wrap) const;

    // --- Text ---
    void SetText(std::string_view text) const;
    std::string GetText() const;
    void SetRichText(bool on) const;
    float MeasureTextWidth() const;
    float MeasureTextHeight(float width) const;
    // Calls fn for every text widget (or text input's text element) inside this element, the element
    // included. An empty fn does nothing.
    void ForEachNode(const std::function<void(UINode)>& fn) const;

    // --- Game widget state ---
    void SetWidgetColor(Color color) const;
    Color GetWidgetColor() const;
    void SetImage(uint64_t handle) const;
    void SetFillAmount(float amount) const;
    void CopyImage(const UINode& from) const;
    void SetEnabled(bool on) const;
    bool IsEnabled() const;
    void SetLayoutSpacing(float spacing) const;
    void ApplyLayout() const;
    void OnClick(std::function<void()> fn) const;
    void StackChildren(const StackLayout& layout) const;

    // --- Controls (each does nothing, or answers neutrally, without its control) ---
    void SetToggle(bool on, bool notify) const;
    bool GetToggle() const;
    void OnToggleChanged(std::function<void(bool)> fn) const; // an empty fn removes the callback
    void SetSliderValue(float value, bool notify) const;
    float GetSliderValue() const;
    Vec2 GetSliderRange() const; // (minimum, maximum); (0, 1) without a slider
    void SetSliderRange(float minimum, float maximum) const;
    void OnSliderChanged(std::function<void(float)> fn) const;
    void OnSliderReleased(std::function<void(float)> fn) const;
    // Content of a known height (px): short content sits at the viewport's bottom unless alignTop.
    void SetScrollContentHeight(float height, bool scrollToEnd, bool alignTop) const;
    void SetScrollViewportHint(float height) const;
    float GetScrollDistanceToBottom() const;
    void SetScrollDistanceToBottom(float distance) const;
    bool IsScrolledToBottom() const;
    void ScrollBy(float amount) const;
    void ScrollToTop() const;
    // Colour picker: the colour (opaque white without a picker), set from code, and the callback that
    // receives the colour after every refresh.
    void SetPickerColor(Color color) const;
    Color GetPickerColor() const;
    void OnPickerChanged(std::function<void(Color)> fn) const;
    void FocusInput() const;
    bool IsInputFocused() const;
    void OnInputChanged(std::function<void(std::string_view)> fn) const;
    void OnInputSubmitted(std::function<void(std::string_view)> fn) const;
    void ToggleDropdown() const;
    bool IsDropdownOpen() const;
};

// Named handlers that documents run through "click-actions". Registering a name again replaces its
// handler; Unregister answers whether there was one. Main thread only.
void RegisterClickAction(std::string_view name, std::function<void()> handler);
bool UnregisterClickAction(std::string_view name);
} // namespace Quillfern
