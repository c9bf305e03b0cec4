#pragma once
// A headless context for widget tests: 800 x 600 at scale 1 on the manual clock, with pointer, key and
// text input that each run one input pass and layout.
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIWidgets.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::UI::WidgetTesting
{
struct WidgetFixture : ::testing::Test
{
    Context context;
    std::vector<std::string> calls;

    void SetUp() override
    {
        ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        settings.scale = 1;
        Context::Create(context, settings, nullptr, nullptr);
        SetManualClock(true);
    }
    void TearDown() override
    {
        Context::Destroy(context);
        SetManualClock(false);
    }

    void Send(InputEventKind kind, Vec2 at = {0, 0}, Key key = Key::Unknown, uint8_t mods = 0, uint32_t codepoint = 0)
    {
        InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = int32_t(at.x);
        event.position[1] = int32_t(at.y);
        event.key = key;
        event.modifiers = mods;
        event.codepoint = codepoint;
        context.PushInputEvent(event);
        context.Update();
    }
    void Layout() { context.Update(); }
    void Down(Vec2 at) { Send(InputEventKind::ButtonDown, at); }
    void Move(Vec2 at) { Send(InputEventKind::PointerMove, at); }
    void Up(Vec2 at) { Send(InputEventKind::ButtonUp, at); }
    void Click(Vec2 at)
    {
        Down(at);
        Up(at);
        AdvanceClock(1.0); // no double clicks between test clicks
    }
    void Click(ElementHandle element) { Click(Centre(element)); }
    void Press(Key key, uint8_t mods = 0)
    {
        Send(InputEventKind::KeyDown, {}, key, mods);
        Send(InputEventKind::KeyUp, {}, key, mods);
    }
    void Type(std::string_view text)
    {
        for (char c : text)
            Send(InputEventKind::Char, {}, Key::Unknown, 0, uint32_t(uint8_t(c)));
    }
    Vec2 Centre(ElementHandle element)
    {
        const LayoutRect& box = context.GetLayout(element).border;
        return Vec2{box.x + box.width / 2, box.y + box.height / 2};
    }
    // A column panel at the top left that widgets are built into.
    ElementHandle Panel(float width = 300)
    {
        const ElementHandle panel = context.CreateElement();
        context.AppendChild(context.GetRoot(), panel);
        Style style;
        style.flexDirection = 1;
        style.alignItems = uint8_t(Align::FlexStart);
        style.alignSelf = uint8_t(Align::FlexStart); // as tall as its content: growing fields don't fill the screen
        style.width = Length{uint8_t(LengthUnit::Px), width};
        context.SetStyle(panel, style);
        return panel;
    }
    // Gives an element a fixed pixel size through its base style.
    void Size(ElementHandle element, float width, float height)
    {
        Style style = context.GetStyle(element);
        style.width = Length{uint8_t(LengthUnit::Px), width};
        style.height = Length{uint8_t(LengthUnit::Px), height};
        context.SetStyle(element, style);
    }
    ElementHandle Child(ElementHandle element, uint32_t number)
    {
        const ElementNode* node = context.GetElement(element);
        uint32_t at = node != nullptr ? node->firstChild : NoIndex;
        for (uint32_t i = 0; i < number && at != NoIndex; ++i)
            at = context.GetElement(context.HandleFromIndex(at))->nextSibling;
        return at == NoIndex ? ElementHandle{} : context.HandleFromIndex(at);
    }
    uint32_t ChildCount(ElementHandle element)
    {
        uint32_t n = 0;
        while (Child(element, n).index != NoIndex)
            ++n;
        return n;
    }
    bool Visible(ElementHandle element)
    {
        const ElementNode* node = context.GetElement(element);
        return node != nullptr && (node->flags & ElementFlags::Visible) != 0;
    }
    void LogValue(ElementHandle element, const std::string& name = "valueChanged")
    {
        context.GetHandlers(element).onValue = [this, name](double v) {
            calls.push_back(name + "(" + UI::Widgets::FormatNumber(v, 6) + ")");
        };
    }
};
} // namespace Quillfern::UI::WidgetTesting
