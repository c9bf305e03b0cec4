// Popups and the modal backdrop, focus and capture, keys and text editing, scrolling into view and the
// built-in tooltip, driven through the frame step on the manual clock.
#include "../ContextState.h"
#include "StyleTestSupport.h"

#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
struct FocusFixture : ::testing::Test
{
    Context context;
    std::vector<std::string> calls;

    void SetUp() override
    {
        ContextSettings settings;
        settings.viewportWidth = 1000;
        settings.viewportHeight = 800;
        Context::Create(context, settings, nullptr, nullptr);
        SetManualClock(true);
    }
    void TearDown() override { SetManualClock(false); }

    ElementHandle Box(ElementHandle parent, int x, int y, int w, int h, std::string_view more = {})
    {
        const ElementHandle e = context.CreateElement();
        context.AppendChild(parent, e);
        StyleTesting::ApplyDeclarations(context, e,
                                        "position: absolute; left: " + std::to_string(x) + "px; top: " +
                                            std::to_string(y) + "px; width: " + std::to_string(w) +
                                            "px; height: " + std::to_string(h) + "px; " + std::string(more));
        return e;
    }
    ElementHandle Field(std::string_view text, bool multiLine = false)
    {
        const ElementHandle e = Box(context.GetRoot(), 0, 0, 100, 20);
        context.SetText(e, text);
        context.SetEditable(e, true);
        context.SetMultiLine(e, multiLine);
        return e;
    }
    void Send(UI::InputEvent event)
    {
        context.PushInputEvent(event);
        context.Update();
    }
    // A pointer event at (x, y), sent with its own frame.
    void SendPointer(InputEventKind kind, int x, int y, uint8_t mods = 0)
    {
        UI::InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = x;
        event.position[1] = y;
        event.modifiers = mods;
        Send(event);
    }
    void Press(int x, int y)
    {
        SendPointer(InputEventKind::ButtonDown, x, y);
        SendPointer(InputEventKind::ButtonUp, x, y);
    }
    void KeyPress(Key key, uint8_t mods = 0)
    {
        UI::InputEvent event;
        event.kind = uint8_t(InputEventKind::KeyDown);
        event.key = key;
        event.modifiers = mods;
        Send(event);
    }
    void Type(char32_t c)
    {
        UI::InputEvent event;
        event.kind = uint8_t(InputEventKind::Char);
        event.codepoint = uint32_t(c);
        Send(event);
    }
    void MoveTo(int x, int y) { SendPointer(InputEventKind::PointerMove, x, y); }
    const EditState& Edit(ElementHandle e) { return *context.GetEditState(e); }
    bool Flagged(ElementHandle e, uint16_t bit) { return (context.GetElement(e)->flags & bit) != 0; }
};

TEST_F(FocusFixture, PopupStackLayersAndCloses)
{
    const ElementHandle root = context.GetRoot();
    ElementHandle popups[3];
    for (int i = 0; i < 3; ++i)
    {
        popups[i] = Box(root, 0, 0, 50, 50);
        context.GetHandlers(popups[i]).onPopupClosed = [this, i] { calls.push_back("closed " + std::to_string(i)); };
    }
    context.OpenPopup(popups[0], {10, 10}, 0);
    context.OpenPopup(popups[1], {20, 20}, 0);
    context.OpenPopup(popups[2], {30, 30}, PopupOptions::Modal);
    EXPECT_EQ(context.GetStyle(popups[0]).zIndex, 10000);
    EXPECT_EQ(context.GetStyle(popups[1]).zIndex, 10010);
    EXPECT_EQ(context.GetStyle(popups[2]).zIndex, 10020);
    const ElementHandle backdrop = context.GetBackdrop();
    ASSERT_TRUE(context.IsValid(backdrop));
    EXPECT_EQ(context.GetStyle(backdrop).zIndex, 10015);
    EXPECT_TRUE(Flagged(backdrop, ElementFlags::Visible));

    // Opening the root or an open popup again changes nothing.
    const uint32_t version = context.GetStructureVersion();
    context.OpenPopup(popups[1], {500, 500}, 0);
    context.OpenPopup(root, {0, 0}, 0);
    EXPECT_EQ(context.GetPopupCount(), 3u);
    EXPECT_EQ(context.GetStyle(popups[1]).left.value, 20.0f);
    EXPECT_EQ(context.GetStructureVersion(), version);

    // Keys for elements outside the modal popup are refused; the modal popup itself is not blocked.
    const ElementHandle below = Box(root, 0, 0, 10, 10);
    EXPECT_TRUE(context.IsBlockedByModal(below.index));
    EXPECT_TRUE(context.IsBlockedByModal(popups[1].index));
    EXPECT_FALSE(context.IsBlockedByModal(popups[2].index));
    EXPECT_FALSE(context.IsBlockedByModal(NoIndex));

    context.ClosePopup(popups[0]);
    EXPECT_EQ(calls, (std::vector<std::string>{"closed 2", "closed 1", "closed 0"}));
    EXPECT_EQ(context.GetPopupCount(), 0u);
    EXPECT_FALSE(Flagged(backdrop, ElementFlags::Visible));
    EXPECT_TRUE(context.IsValid(popups[0]));
    EXPECT_EQ(context.GetElement(popups[0])->parent, NoIndex);
}

TEST_F(FocusFixture, PopupPlacementClampsCentresAndFlips)
{
    struct Case
    {
        Vec2 requested;
        uint8_t options;
        LayoutRect anchor;
        Vec2 placed;
    };
    const Case cases[] = {
        {{900, 700}, 0, {}, {800, 650}},
        {{900, 700}, PopupOptions::Centered, {}, {400, 325}},
        {{-30, -5}, 0, {}, {0, 0}},
        // Opened to the right of an anchor near the right edge: clamping would cover it, so it flips left.
        {{950, 100}, 0, {700, 100, 250, 30}, {500, 100}},
        // Opened below an anchor near the bottom: flips above it.
        {{100, 760}, 0, {100, 700, 50, 60}, {100, 550}},
    };
    for (const Case& c : cases)
    {
        const ElementHandle popup = Box(context.GetRoot(), 0, 0, 200, 150);
        context.OpenPopup(popup, c.requested, c.options, c.anchor);
        context.Update();
        const LayoutRect border = context.GetLayout(popup).border;
        EXPECT_EQ(border.x, c.placed.x) << c.requested.x << "," << c.requested.y;
        EXPECT_EQ(border.y, c.placed.y) << c.requested.x << "," << c.requested.y;
        context.DestroyElement(popup);
    }
}

TEST_F(FocusFixture, OutsidePressClosesPopupsUnlessTheTopStaysOpen)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle button = Box(root, 500, 500, 50, 50);
    int clicks = 0;
    context.GetHandlers(button).onClick = [&clicks] { ++clicks; };
    const ElementHandle menu = Box(root, 0, 0, 100, 100);
    context.OpenPopup(menu, {0, 0}, 0);
    context.Update();
    Press(510, 510);
    EXPECT_EQ(context.GetPopupCount(), 0u);
    EXPECT_EQ(clicks, 0); // the press was spent closing the menu
    Press(510, 510);
    EXPECT_EQ(clicks, 1);

    context.OpenPopup(menu, {0, 0}, PopupOptions::StayOpen);
    context.Update();
    Press(510, 510);
    EXPECT_EQ(context.GetPopupCount(), 1u);
    EXPECT_EQ(clicks, 2);

    // A press inside a lower popup closes the ones above it and goes on.
    const ElementHandle submenu = Box(root, 0, 0, 50, 50);
    context.OpenPopup(submenu, {300, 300}, 0);
    context.Update();
    Press(10, 10);
    EXPECT_EQ(context.GetPopupCount(), 1u);
    EXPECT_TRUE(context.IsPopupOpen(menu));
}

// Destroying a modal popup's element must not leave the backdrop up: it would swallow every later press.
TEST_F(FocusFixture, DestroyingAModalPopupTakesItsBackdropAndRestoresFocus)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle field = Field("name");
    const ElementHandle button = Box(root, 500, 500, 50, 50);
    int clicks = 0;
    context.GetHandlers(button).onClick = [&clicks] { ++clicks; };
    context.SetFocus(field);
    const ElementHandle dialog = Box(root, 0, 0, 200, 100);
    const ElementHandle inner = Box(dialog, 0, 0, 100, 20);
    context.SetText(inner, "x");
    context.SetEditable(inner, true);
    // Staying open, the dialog keeps its backdrop up through outside presses.
    context.OpenPopup(dialog, {100, 100}, PopupOptions::Modal | PopupOptions::StayOpen);
    context.SetFocus(inner);
    context.Update();
    Press(510, 510);
    EXPECT_EQ(clicks, 0); // blocked by the backdrop

    context.DestroyElement(dialog);
    context.Update();
    EXPECT_FALSE(Flagged(context.GetBackdrop(), ElementFlags::Visible));
    EXPECT_EQ(context.GetFocus(), field);
    Press(510, 510);
    EXPECT_EQ(clicks, 1);
}

TEST_F(FocusFixture, ClosingRestoresFocusOnlyToALiveTarget)
{
    const ElementHandle root = context.GetRoot();
    for (const bool destroyTarget : {false, true})
    {
        const ElementHandle before = Field("a");
        context.SetFocus(before);
        const ElementHandle popup = Box(root, 0, 0, 100, 100);
        const ElementHandle inner = Box(popup, 0, 0, 100, 20);
        context.SetFocusable(inner, true);
        context.OpenPopup(popup, {0, 0}, 0);
        context.SetFocus(inner);
        if (destroyTarget)
            context.DestroyElement(before);
        context.ClosePopup(popup);
        EXPECT_EQ(context.GetFocus(), destroyTarget ? ElementHandle{} : before);
        context.DestroyElement(popup);
    }
}

// A focus handler that moves the focus elsewhere must leave exactly one element flagged Focus.
TEST_F(FocusFixture, FocusHandlersThatMoveTheFocusLeaveOneFocusedElement)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle a = Box(root, 0, 0, 10, 10);
    const ElementHandle b = Box(root, 20, 0, 10, 10);
    const ElementHandle c = Box(root, 40, 0, 10, 10);
    for (ElementHandle e : {a, b, c})
        context.SetFocusable(e, true);
    context.SetFocus(a);
    // a's blur sends the focus to c while b is being focused.
    context.GetHandlers(a).onBlur = [this, c] { context.SetFocus(c); };
    context.SetFocus(b);
    EXPECT_EQ(context.GetFocus(), c);
    int flagged = 0;
    for (ElementHandle e : {a, b, c})
        flagged += Flagged(e, ElementFlags::Focus) ? 1 : 0;
    EXPECT_EQ(flagged, 1);
    EXPECT_TRUE(Flagged(c, ElementFlags::Focus));

    // Not focusable: nothing changes; a stale handle clears the focus.
    const ElementHandle plain = Box(root, 60, 0, 10, 10);
    context.SetFocus(plain);
    EXPECT_EQ(context.GetFocus(), c);
    context.DestroyElement(plain);
    context.SetFocus(plain);
    EXPECT_EQ(context.GetFocus(), ElementHandle{});
}

TEST_F(FocusFixture, CaptureIdsAndWhatACaptureBlocks)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle slider = Box(root, 0, 0, 50, 50);
    const ElementHandle other = Box(root, 100, 0, 50, 50);
    int presses = 0;
    context.GetHandlers(other).onPress = [&presses] { ++presses; };
    context.Update();
    const uint32_t first = context.BeginCapture(slider, 3);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(context.BeginCapture(other, 0), 0u);
    EXPECT_EQ(context.GetCaptureCursor(), 3);
    MoveTo(110, 10);
    EXPECT_EQ(context.GetHovered(), ElementHandle{});
    Press(110, 10);
    EXPECT_EQ(presses, 0);
    context.EndCapture(first + 1);
    EXPECT_EQ(context.GetCaptureCursor(), 3);
    context.EndCapture(first);
    Press(110, 10);
    EXPECT_EQ(presses, 1);
    // Ids are not reused; a destroyed capturer releases at the next input pass.
    const uint32_t second = context.BeginCapture(slider, 1);
    EXPECT_EQ(second, 2u);
    context.DestroyElement(slider);
    context.Update();
    EXPECT_EQ(context.GetCaptureCursor(), 0);
}

TEST_F(FocusFixture, PressFocusesAndOutsidePressClears)
{
    const ElementHandle field = Field("hello");
    context.Update();
    Press(5, 5);
    EXPECT_EQ(context.GetFocus(), field);
    // Focusing selects everything; without fonts the caret lands at 0 and the select-all stays.
    EXPECT_EQ(Edit(field).anchor, 0);
    EXPECT_EQ(Edit(field).caret, 5);
    EXPECT_TRUE(context.WantsKeyboard());
    Press(500, 500);
    EXPECT_EQ(context.GetFocus(), ElementHandle{});
}

TEST_F(FocusFixture, EditingKeysTable)
{
    struct Case
    {
        const char* name;
        const char* start;
        int caret;
        int anchor;
        std::vector<std::pair<Key, uint8_t>> keys;
        std::u32string typed;
        const char* text;
        int caretAfter;
        int anchorAfter;
    };
    const uint8_t S = KeyMod::Shift;
    const uint8_t C = KeyMod::Ctrl;
    const Case cases[] = {
        {"typing e-acute", "ab", 2, 2, {}, U"\u00e9", "ab\xc3\xa9", 4, 4},
        {"backspace a two-byte code point", "a\xc3\xa9", 3, 3, {{Key::Backspace, 0}}, U"", "a", 1, 1},
        {"left over a two-byte code point", "a\xc3\xa9", 3, 3, {{Key::Left, 0}}, U"", "a\xc3\xa9", 1, 1},
        {"right over a four-byte code point", "\xf0\x9f\x98\x80z", 0, 0, {{Key::Right, 0}}, U"", "\xf0\x9f\x98\x80z", 4, 4},
        {"delete a three-byte code point", "\xe2\x82\xac!", 0, 0, {{Key::Delete, 0}}, U"", "!", 0, 0},
        {"shift-left twice selects", "abc", 3, 3, {{Key::Left, S}, {Key::Left, S}}, U"", "abc", 1, 3},
        {"left collapses at the caret", "abc", 1, 3, {{Key::Left, 0}}, U"", "abc", 0, 0},
        {"typing replaces the selection", "abcd", 1, 3, {}, U"X", "aXd", 2, 2},
        {"backspace removes the selection", "abcd", 3, 1, {{Key::Backspace, 0}}, U"", "ad", 1, 1},
        {"backspace at 0", "ab", 0, 0, {{Key::Backspace, 0}}, U"", "ab", 0, 0},
        {"delete at the end", "ab", 2, 2, {{Key::Delete, 0}}, U"", "ab", 2, 2},
        {"home and shift-end", "abc", 1, 1, {{Key::Home, 0}, {Key::End, S}}, U"", "abc", 3, 0},
        {"ctrl-a selects all", "abc", 1, 1, {{Key::A, C}}, U"", "abc", 3, 0},
        {"ctrl-left, ctrl-backspace, ctrl-z do nothing", "abc", 2, 2,
         {{Key::Left, C}, {Key::Backspace, C}, {Key::Z, C}}, U"", "abc", 2, 2},
        {"control characters are not typed", "ab", 2, 2, {}, U"\t\r", "ab", 2, 2},
        {"up in a single line does nothing", "ab", 1, 1, {{Key::Up, 0}}, U"", "ab", 1, 1},
    };
    for (const Case& c : cases)
    {
        const ElementHandle field = Field(c.start);
        context.SetFocus(field);
        EditState& edit = context.state->editStates[context.GetElement(field)->editIndex];
        edit.caret = c.caret;
        edit.anchor = c.anchor;
        for (const auto& [key, mods] : c.keys)
            KeyPress(key, mods);
        for (char32_t ch : c.typed)
            Type(ch);
        EXPECT_EQ(context.GetText(field), c.text) << c.name;
        EXPECT_EQ(Edit(field).caret, c.caretAfter) << c.name;
        EXPECT_EQ(Edit(field).anchor, c.anchorAfter) << c.name;
        context.DestroyElement(field);
    }
}

TEST_F(FocusFixture, PasteFiltersControlCharactersAndTheCharFilter)
{
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    struct Case
    {
        bool multiLine;
        bool rejectAll;
        std::string clip;
        std::string text;
    };
    const Case cases[] = {
        {false, false, "a\r\nb\tc", "abc"},
        {true, false, "a\r\nb\tc", "a\nbc"},
        // A stray continuation byte and bytes from 0xF8 are skipped; a cut-off sequence keeps what it has.
        {false, false, std::string("x\x80y\xf8z"), "xyz"},
        {false, true, "abc", ""},
    };
    for (const Case& c : cases)
    {
        const ElementHandle field = Field("SEL", c.multiLine);
        std::vector<std::string> changes;
        context.GetHandlers(field).onTextChanged = [&changes](std::string_view t) { changes.emplace_back(t); };
        if (c.rejectAll)
            context.GetHandlers(field).onCharFilter = [](char32_t) { return false; };
        context.SetFocus(field); // selects "SEL", which the paste replaces
        WindowSystem::SetClipboardText(c.clip);
        KeyPress(Key::V, KeyMod::Ctrl);
        const std::string& expected = c.text;
        EXPECT_EQ(context.GetText(field), expected) << c.clip;
        EXPECT_EQ(changes, std::vector<std::string>{expected}) << c.clip;
        context.DestroyElement(field);
    }
    // Copy and cut put the selection on the clipboard.
    const ElementHandle field = Field("copy me");
    context.SetFocus(field);
    KeyPress(Key::X, KeyMod::Ctrl);
    EXPECT_EQ(WindowSystem::GetClipboardText(), "copy me");
    EXPECT_EQ(context.GetText(field), "");
    WindowSystem::Terminate();
}

TEST_F(FocusFixture, EscapeEnterAndTabCompletion)
{
    // Escape restores what the field held when focused, reports it, then drops the focus.
    const ElementHandle field = Field("a");
    std::vector<std::string> changes;
    context.GetHandlers(field).onTextChanged = [&changes](std::string_view t) { changes.emplace_back(t); };
    context.SetFocus(field);
    Type('x');
    Type('y');
    EXPECT_EQ(context.GetText(field), "xy");
    KeyPress(Key::Escape);
    EXPECT_EQ(context.GetText(field), "a");
    EXPECT_EQ(changes.back(), "a");
    EXPECT_EQ(context.GetFocus(), ElementHandle{});

    // Enter inside a dialog: submit, commit, then the linked default button.
    const ElementHandle dialog = Box(context.GetRoot(), 0, 0, 200, 100);
    const ElementHandle ok = Box(dialog, 0, 50, 50, 20);
    const ElementHandle name = Box(dialog, 0, 0, 100, 20);
    context.SetText(name, "bob");
    context.SetEditable(name, true);
    context.SetLinkedElement(dialog, ok);
    context.GetHandlers(name).onSubmit = [this](std::string_view t) { calls.push_back("submit " + std::string(t)); };
    context.GetHandlers(ok).onClick = [this] { calls.push_back("ok"); };
    context.OpenPopup(dialog, {0, 0}, 0);
    context.SetFocus(name);
    Type('!');
    KeyPress(Key::Enter);
    EXPECT_EQ(calls, (std::vector<std::string>{"submit !", "ok"}));
    EXPECT_EQ(Edit(name).committedText, "!");

    // Tab accepts the overlay only with the caret at the end and no selection.
    const ElementHandle search = Field("four");
    context.SetFocus(search);
    EditState& edit = context.state->editStates[context.GetElement(search)->editIndex];
    for (const int caret : {2, 4})
    {
        context.SetOverlayText(search, "abc", Color{});
        edit.caret = edit.anchor = caret;
        KeyPress(Key::Tab);
    }
    EXPECT_EQ(context.GetText(search), "fourabc");
    EXPECT_EQ(Edit(search).caret, 7);
    EXPECT_TRUE(Edit(search).overlayText.empty());
}

TEST_F(FocusFixture, KeysWhileAModalPopupBlocksTheFocus)
{
    const ElementHandle field = Field("text");
    context.SetFocus(field);
    const ElementHandle dialog = Box(context.GetRoot(), 0, 0, 200, 100);
    const ElementHandle ok = Box(dialog, 0, 50, 50, 20);
    int okClicks = 0;
    context.GetHandlers(ok).onClick = [&okClicks] { ++okClicks; };
    context.SetLinkedElement(dialog, ok);
    context.OpenPopup(dialog, {0, 0}, PopupOptions::Modal);
    Type('z');
    KeyPress(Key::Backspace);
    EXPECT_EQ(context.GetText(field), "text");
    KeyPress(Key::Enter);
    EXPECT_EQ(okClicks, 1);
    KeyPress(Key::Escape);
    EXPECT_EQ(context.GetPopupCount(), 0u);
}

TEST_F(FocusFixture, ScrollIntoViewMovesTheNearestScrollContainer)
{
    const ElementHandle list = Box(context.GetRoot(), 0, 0, 100, 100, "overflow: scroll; flex-direction: column");
    ElementHandle rows[10];
    for (ElementHandle& row : rows)
    {
        row = context.CreateElement();
        context.AppendChild(list, row);
        StyleTesting::ApplyDeclarations(context, row, "width: 100px; height: 40px; flex-shrink: 0");
    }
    context.Update();
    struct Case
    {
        int row;
        float offset;
    };
    // Row 5 spans 200..240: scrolled so its bottom shows (240 - 100 + 1); then row 1 brings it back up.
    for (const Case c : {Case{5, 141}, Case{5, 141}, Case{1, 40}, Case{9, 300}})
    {
        context.ScrollIntoView(rows[c.row]);
        context.Update();
        EXPECT_EQ(context.GetElement(list)->scrollOffset[1], c.offset) << c.row;
    }
    context.ScrollRangeIntoView(list.index, 10, 20);
    EXPECT_EQ(context.GetElement(list)->scrollOffset[1], 10);
    context.ScrollRangeIntoView(rows[0].index, 300, 340); // not a scroll container
    EXPECT_EQ(context.GetElement(list)->scrollOffset[1], 10);
}

TEST_F(FocusFixture, TooltipWaitsFollowsAndPlacesItself)
{
    Object font;
    context.state->tooltipFont = font.GetHandle();
    const ElementHandle root = context.GetRoot();
    const ElementHandle panel = Box(root, 100, 100, 200, 200);
    const ElementHandle button = Box(panel, 10, 10, 50, 50);
    const ElementHandle other = Box(root, 500, 100, 50, 50);
    context.SetTooltip(panel, "panel help");
    UI::InputEvent enter;
    enter.kind = uint8_t(InputEventKind::PointerEnter);
    Send(enter);
    MoveTo(120, 120);
    EXPECT_FALSE(context.IsTooltipVisible());
    AdvanceClock(0.5);
    context.Update();
    ASSERT_TRUE(context.IsTooltipVisible());
    const ElementHandle tooltip = context.GetTooltipElement();
    EXPECT_EQ(context.GetText(tooltip), "panel help"); // the parent's text
    EXPECT_EQ(context.GetStyle(tooltip).zIndex, 20000);
    EXPECT_EQ(context.GetLayout(tooltip).border.x, 120);
    EXPECT_EQ(context.GetLayout(tooltip).border.y, 138); // 18 px below the pointer
    EXPECT_NE(std::find(context.GetLoadedSheets().begin(), context.GetLoadedSheets().end(), 0xf24499cb163acabeull),
              context.GetLoadedSheets().end());
    (void)button;

    // Another element hides it at once; that one has no text and is not tried again...
    MoveTo(510, 110);
    EXPECT_FALSE(context.IsTooltipVisible());
    AdvanceClock(1.0);
    context.Update();
    EXPECT_FALSE(context.IsTooltipVisible());
    // ...until it gets a text, which shows at the next update since the delay has passed.
    context.SetTooltip(other, "other");
    context.Update();
    EXPECT_TRUE(context.IsTooltipVisible());

    // Near the bottom edge it flips above the pointer; the bare root never shows one.
    const ElementHandle low = Box(root, 0, 770, 1000, 30);
    context.SetTooltip(low, "low");
    MoveTo(990, 790);
    AdvanceClock(1.0);
    context.Update();
    const LayoutRect box = context.GetLayout(tooltip).border;
    EXPECT_EQ(box.x, 1000 - box.width);
    EXPECT_EQ(box.y, 790 - 18 - box.height);
    context.SetTooltip(root, "root");
    MoveTo(700, 500);
    AdvanceClock(1.0);
    context.Update();
    EXPECT_FALSE(context.IsTooltipVisible());
}
// Monospaced cells of half the font size, one line per line feed, a caret stop before every byte and at the
// end: caret positions the tests can compute by hand.
class CaretGridFontSystem final : public IFontSystem
{
public:
    bool Layout(const TextLayoutRequest& request, TextLayout& out) override
    {
        const float cell = request.size * 0.5f;
        out.caretStops.clear();
        uint32_t line = 0;
        float x = 0;
        float widest = 0;
        for (uint64_t i = 0; i <= request.textLength; ++i)
        {
            out.caretStops.push_back(CaretStop{uint32_t(i), x, line});
            widest = std::max(widest, x);
            if (i < request.textLength && request.text[i] == '\n')
            {
                ++line;
                x = 0;
            }
            else
                x += cell;
        }
        out.width = widest;
        out.ellipsized = request.overflow == 2 && request.maxWidth > 0 && widest > request.maxWidth ? 1 : 0;
        out.lineHeight = request.size;
        out.height = float(line + 1) * request.size;
        return true;
    }
    Vec2 LayoutScratch(const TextLayoutRequest& request) override
    {
        TextLayout scratch;
        Layout(request, scratch);
        return {scratch.width, scratch.height};
    }
    float GetLineHeight(uint64_t, float pixelSize) override { return pixelSize; }
    bool GetFaceInfo(uint64_t, FaceInfo&) override { return false; }
    bool GetAtlas(AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return 1; }
    FontStats GetStats() override { return {}; }
    void ResetStats() override {}
};

// 16 px text: 8 px cells and 16 px lines.
struct CaretFixture : FocusFixture
{
    CaretGridFontSystem fonts;

    void SetUp() override
    {
        ContextSettings settings;
        settings.viewportWidth = 1000;
        settings.viewportHeight = 800;
        Context::Create(context, settings, &fonts, nullptr);
        SetManualClock(true);
    }
    void Down(int x, int y, uint8_t mods = 0) { SendPointer(InputEventKind::ButtonDown, x, y, mods); }
    void Up(int x, int y) { SendPointer(InputEventKind::ButtonUp, x, y); }
    void Expect(ElementHandle field, int caret, int anchor, const char* step)
    {
        EXPECT_EQ(Edit(field).caret, caret) << step;
        EXPECT_EQ(Edit(field).anchor, anchor) << step;
    }
};

TEST_F(CaretFixture, PressesAndDragsPlaceTheCaret)
{
    const ElementHandle field = Field("abcdefgh"); // 0..64 px wide at (0, 0)
    context.Update();
    Down(25, 5); // nearest stop to 25 px: 3 (24 px)
    Expect(field, 8, 0, "a press into an unfocused field keeps the select-all");
    MoveTo(41, 5);
    Expect(field, 5, 3, "dragging from the press point selects from there");
    Up(41, 5);
    Down(9, 5);
    Expect(field, 1, 1, "a press into the focused field places the caret");
    Up(9, 5);
    Down(49, 5, KeyMod::Shift);
    Expect(field, 6, 1, "shift extends the selection");
    Up(49, 5);
}

TEST_F(CaretFixture, UpAndDownKeepTheirColumn)
{
    // Lines: "abcd" (0..4), "ab" (5..7), "abcdef" (8..14).
    const ElementHandle field = Field("abcd\nab\nabcdef", true);
    context.Update();
    context.SetFocus(field);
    EditState& edit = context.state->editStates[context.GetElement(field)->editIndex];
    edit.caret = edit.anchor = 3;
    const struct
    {
        Key key;
        int caret;
    } steps[] = {{Key::Down, 7}, {Key::Down, 11}, {Key::Up, 7}, {Key::Up, 3}, {Key::Up, 0}, {Key::End, 4},
                 {Key::Down, 7}, {Key::Down, 12}, {Key::Down, 14}, {Key::Home, 8}};
    for (const auto& step : steps)
    {
        KeyPress(step.key);
        EXPECT_EQ(Edit(field).caret, step.caret) << int(step.key);
    }
}

TEST_F(CaretFixture, TheCaretIsKeptInView)
{
    const ElementHandle field = Field("abcdefghijklmnopqrst"); // 160 px of text in 100 px
    context.Update();
    context.SetFocus(field); // caret at the end
    context.Update();
    EXPECT_EQ(context.GetElement(field)->scrollOffset[0], 61); // 160 - 100 + 1
    KeyPress(Key::Home);
    EXPECT_EQ(context.GetElement(field)->scrollOffset[0], 0);
    context.ClearFocus();
    KeyPress(Key::End);
    EXPECT_EQ(context.GetElement(field)->scrollOffset[0], 0);
}
TEST_F(CaretFixture, TooltipTextFromATruncatedLabel)
{
    struct Case
    {
        const char* label;
        bool interactiveLabel;
        const char* expected;
    };
    const Case cases[] = {
        {"a long label", false, "a long label"}, // 96 px cut to 40: the full text
        {"fits", false, ""},
        {"a long label", true, ""}, // an interactive label is a control of its own, not searched
    };
    for (const Case& c : cases)
    {
        const ElementHandle container = Box(context.GetRoot(), 0, 0, 40, 20);
        const ElementHandle label = context.CreateElement();
        context.AppendChild(container, label);
        StyleTesting::ApplyDeclarations(context, label, "width: 40px; height: 16px; text-overflow: ellipsis");
        context.SetText(label, c.label);
        context.SetInteractive(label, c.interactiveLabel);
        context.Update();
        EXPECT_EQ(context.GetTooltipText(container.index), c.expected) << c.label;
        context.DestroyElement(container);
    }
}
} // namespace

// Handlers that destroy the edited field, or move the focus, in the middle of an edit leave the context
// consistent: nothing is written into a dead or replaced field.
TEST_F(FocusFixture, EditHandlersThatDestroyOrRefocusMidEdit)
{
    ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
    enum class Slot { CharFilter, TextChanged, Submit, Key, Focus };
    struct Case
    {
        const char* name;
        Slot slot;
        bool replace; // also create a new editable field, which may take the dead one's slot
        std::vector<std::pair<Key, uint8_t>> keys;
        char32_t typed;
    };
    const Case cases[] = {
        {"filter destroys on paste", Slot::CharFilter, false, {{Key::V, KeyMod::Ctrl}}, 0},
        {"filter replaces on paste", Slot::CharFilter, true, {{Key::V, KeyMod::Ctrl}}, 0},
        {"filter replaces on typing", Slot::CharFilter, true, {}, U'q'},
        {"changed replaces on backspace", Slot::TextChanged, true, {{Key::Backspace, 0}}, 0},
        {"changed replaces on escape", Slot::TextChanged, true, {{Key::Escape, 0}}, U'q'},
        {"submit replaces", Slot::Submit, true, {{Key::Enter, 0}}, 0},
        {"key replaces", Slot::Key, true, {{Key::Backspace, 0}}, 0},
        {"focus replaces", Slot::Focus, true, {}, 0},
    };
    for (const Case& c : cases)
    {
        const ElementHandle field = Field("abc");
        ElementHandle replacement;
        auto kill = [this, field, &replacement, &c] {
            if (!context.IsValid(field))
                return;
            context.DestroyElement(field);
            if (c.replace)
            {
                replacement = Field("new");
                context.SetFocus(replacement);
            }
        };
        context.SetFocus(field);
        if (c.typed != 0 && c.slot == Slot::TextChanged)
            Type(c.typed); // an edit first, so that Escape has something to restore
        if (c.slot == Slot::Focus)
            context.ClearFocus();
        ElementHandlers& handlers = context.GetHandlers(field);
        switch (c.slot)
        {
        case Slot::CharFilter: handlers.onCharFilter = [kill](char32_t) { kill(); return true; }; break;
        case Slot::TextChanged: handlers.onTextChanged = [kill](std::string_view) { kill(); }; break;
        case Slot::Submit: handlers.onSubmit = [kill](std::string_view) { kill(); }; break;
        case Slot::Key: handlers.onKey = [kill](Key, uint8_t) { kill(); return false; }; break;
        case Slot::Focus: handlers.onFocus = kill; break;
        }
        if (c.slot == Slot::Focus)
        {
            context.Update();
            Press(5, 5);
        }
        WindowSystem::SetClipboardText("xyz");
        for (const auto& [key, mods] : c.keys)
            KeyPress(key, mods);
        if (c.typed != 0 && c.slot != Slot::TextChanged)
            Type(c.typed);
        EXPECT_FALSE(context.IsValid(field)) << c.name;
        if (c.replace)
        {
            ASSERT_TRUE(context.IsValid(replacement)) << c.name;
            EXPECT_EQ(context.GetText(replacement), "new") << c.name;
            const EditState& edit = Edit(replacement);
            EXPECT_TRUE(edit.caret >= 0 && edit.caret <= 3 && edit.anchor >= 0 && edit.anchor <= 3) << c.name;
            context.DestroyElement(replacement);
        }
        context.Update();
    }
    WindowSystem::Terminate();
}

// The end of a press whose release was lost may destroy the element the next press lands on: that press
// takes nothing, and an element created later in the same slot is not pressed or clicked.
TEST_F(FocusFixture, PressEndThatDestroysTheNextPressedElement)
{
    const ElementHandle root = context.GetRoot();
    const ElementHandle a = Box(root, 0, 0, 50, 50);
    const ElementHandle b = Box(root, 100, 0, 50, 50);
    int bPress = 0;
    context.GetHandlers(b).onPress = [&bPress] { ++bPress; };
    context.GetHandlers(a).onPressEnd = [this, b] { context.DestroyElement(b); };
    context.Update();
    SendPointer(InputEventKind::ButtonDown, 10, 10);
    SendPointer(InputEventKind::ButtonDown, 110, 10);
    EXPECT_EQ(bPress, 0);
    EXPECT_EQ(context.state->pressed, NoIndex);
    const ElementHandle c = Box(root, 100, 0, 50, 50);
    int cClicks = 0;
    context.GetHandlers(c).onClick = [&cClicks] { ++cClicks; };
    context.Update();
    SendPointer(InputEventKind::ButtonUp, 110, 10);
    EXPECT_EQ(cClicks, 0);
}
