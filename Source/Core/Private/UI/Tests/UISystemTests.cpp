// The UI system over a headless window system and no render system: start and stop, window UIs following
// their windows, panel surfaces (order, sizing, input routing), the cursor, the cross-window drag and the
// panel settings asset.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
namespace
{
using UI::Context;
using UI::ElementHandle;

int CountLines(Testing::ScopedLogCapture& capture, LogLevel level, std::string_view text)
{
    int count = 0;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == level && record.Message == text)
            ++count;
    return count;
}

class UISystemFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        ASSERT_TRUE(Settings::Initialize({})); // the screen service declares its category there
        Input::Reset();
    }
    void TearDown() override
    {
        UISystem::Terminate();
        Settings::Terminate();
        Input::Reset();
        WindowSystem::Terminate();
    }

    static uint64_t MakeWindow(Vec2I size = {1280, 720})
    {
        WindowDesc desc;
        desc.size = size;
        return WindowSystem::Create(desc);
    }
    // A 400 x 300 window placed at (x, 0) on the desktop.
    static uint64_t MakeWindowAt(int32_t x)
    {
        WindowDesc desc;
        desc.size = {400, 300};
        desc.hasPosition = true;
        desc.position = {x, 0};
        return WindowSystem::Create(desc);
    }
    static void PushButton(InputEventType type, uint64_t window)
    {
        InputEvent event;
        event.type = type;
        event.window = window;
        Input::PushEvent(event);
    }
    static UI::DragPayload Lantern()
    {
        UI::DragPayload payload;
        payload.kind = UI::StyleHash("item");
        payload.label = "Lantern";
        return payload;
    }

    // An absolutely placed box with press, release and leave counters.
    struct Box
    {
        ElementHandle element;
        int presses = 0;
        int releases = 0;
        int leaves = 0;
    };
    static void Place(Context& context, Box& box, float x, float y, float w, float h)
    {
        box.element = context.CreateElement();
        context.AppendChild(context.GetRoot(), box.element);
        UI::Style style = context.GetStyle(box.element);
        style.position = 1;
        style.left = {uint8_t(UI::LengthUnit::Px), x};
        style.top = {uint8_t(UI::LengthUnit::Px), y};
        style.width = {uint8_t(UI::LengthUnit::Px), w};
        style.height = {uint8_t(UI::LengthUnit::Px), h};
        context.SetStyle(box.element, style);
        UI::ElementHandlers& handlers = context.GetHandlers(box.element);
        handlers.onPress = [&box] { ++box.presses; };
        handlers.onRelease = [&box] { ++box.releases; };
        handlers.onPointerLeave = [&box] { ++box.leaves; };
        context.UpdateLayout();
    }

    static UI::InputEvent Event(UI::InputEventKind kind, int32_t x, int32_t y)
    {
        UI::InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = x;
        event.position[1] = y;
        return event;
    }
    static void Frame()
    {
        UISystem::Update(nullptr, nullptr);
        Input::BeginFrame();
    }
};

TEST_F(UISystemFixture, StartAndStopFollowTheirOrderAndAnswerNothingOutsideTheirLifetime)
{
    EXPECT_EQ(UISystem::GetScreenMode(), 2);
    EXPECT_EQ(UISystem::GetOrCreateWindowUI(MakeWindow()), nullptr);
    EXPECT_EQ(UISystem::CreateSurface({10, 10}, 1), 0);
    EXPECT_FALSE(Screen::IsInitialized());

    Testing::ScopedLogCapture capture;
    const size_t dpiSubscribers = EventBus::Get().GetSubscriberCount(WindowDPIChangedEvent::Id);
    ASSERT_TRUE(UISystem::Initialize());
    EXPECT_EQ(CountLines(capture, LogLevel::Info, "UISystem initialized (headless)"), 1);
    EXPECT_TRUE(Screen::IsInitialized());
    EXPECT_TRUE(UISystem::IsHeadless());
    EXPECT_NE(UISystem::GetFontSystem(), nullptr);
    EXPECT_NE(UISystem::GetIconSystem(), nullptr);
    EXPECT_EQ(UISystem::GetScreenMode(), 0);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(WindowDPIChangedEvent::Id), dpiSubscribers + 1);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(GraphicsDeviceRestoredEvent::Id), 1u);

    UI::IFontSystem* fonts = UISystem::GetFontSystem();
    ASSERT_TRUE(UISystem::Initialize()); // a second start makes nothing
    EXPECT_EQ(UISystem::GetFontSystem(), fonts);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(WindowDPIChangedEvent::Id), dpiSubscribers + 1);
    EXPECT_EQ(CountLines(capture, LogLevel::Info, "UISystem initialized (headless)"), 0);

    UISystem::GetOrCreateWindowUI(MakeWindow());
    UISystem::CreateSurface({64, 32}, 1.0f);
    EXPECT_EQ(UISystem::GetStats().liveContexts, 2);

    UISystem::Terminate();
    EXPECT_FALSE(Screen::IsInitialized());
    EXPECT_EQ(UISystem::GetScreenMode(), 2);
    EXPECT_EQ(UISystem::GetStats().liveContexts, 0);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(WindowDPIChangedEvent::Id), dpiSubscribers);
    UISystem::Terminate(); // harmless twice
}

TEST_F(UISystemFixture, TheDefaultFontWarnsOnceWhenUnavailable)
{
    ASSERT_TRUE(UISystem::Initialize());
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(UISystem::GetDefaultFont(), 0u);
    EXPECT_EQ(UISystem::GetDefaultFont(), 0u);
    UISystem::GetOrCreateWindowUI(MakeWindow()); // contexts ask for it as their tooltip font
    UISystem::CreateSurface({8, 8}, 1.0f);
    EXPECT_EQ(CountLines(capture, LogLevel::Warn, "the default font (Inter-Regular) is unavailable"), 1);
}

TEST(UISystemScale, EffectiveScaleCorrectsForTheRenderSize)
{
    struct Case
    {
        float dpi;
        Vec2I render, client;
        float expected;
    };
    const Case cases[] = {
        {1.0f, {1280, 720}, {1920, 1200}, 1280.0f / 1920.0f}, // f = 1.5, W = 1920
        {1.0f, {1280, 720}, {1000, 1000}, 1280.0f / 1000.0f}, // width-bound fit
        {1.0f, {800, 800}, {1920, 1080}, 800.0f / 1080.0f},   // height-bound fit: W = 1080
        {1.5f, {0, 0}, {1920, 1080}, 1.5f},                   // no render size: the DPI scale alone
        {2.0f, {640, 0}, {1920, 1080}, 2.0f},                 // a half-set render size counts as none
        {1.0f, {1280, 720}, {0, 0}, 1.0f},                    // no client area: W = 0 leaves it
        {1.0f, {1280, 720}, {640, 0}, 2.0f},                  // an empty client height: W = client width
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(UISystem::EffectiveScaleFor(c.dpi, c.render, c.client), c.expected)
            << c.render.x << "x" << c.render.y << " in " << c.client.x << "x" << c.client.y;
}

TEST_F(UISystemFixture, WindowUIsFollowTheirWindowsAndEndWithThem)
{
    ASSERT_TRUE(UISystem::Initialize());
    EXPECT_EQ(UISystem::GetOrCreateWindowUI(0), nullptr);
    const uint64_t window = MakeWindow({1920, 1200});
    Window* native = WindowSystem::FindWindow(window);
    ASSERT_NE(native, nullptr);
    native->SetRenderSize({1280, 720});
    int created = 0;
    UISystem::SetWindowUICreatedHandler([&created](Context&) { ++created; });
    Context* context = UISystem::GetOrCreateWindowUI(window);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(UISystem::GetOrCreateWindowUI(window), context);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(context->GetViewportSize().x, 1280);
    EXPECT_FLOAT_EQ(context->GetScale(), 1280.0f / 1920.0f);
    EXPECT_TRUE(UISystem::IsLiveContext(context));

    // A new render size is seen by the next frame.
    native->SetRenderSize({960, 600});
    Frame();
    EXPECT_EQ(context->GetViewportSize().x, 960);
    EXPECT_EQ(context->GetViewportSize().y, 600);
    EXPECT_FLOAT_EQ(context->GetScale(), 960.0f / 1920.0f);

    // The DPI event's scale replaces the window's, still corrected for the render size.
    EventBus::Get().Publish(WindowDPIChangedEvent{window, 2.0f, 0, 0, 1920, 1200});
    EXPECT_FLOAT_EQ(context->GetScale(), 2.0f * 960.0f / 1920.0f);

    // Without a render size a resize gives the event's client size.
    const uint64_t plain = MakeWindow({400, 300});
    Context* plainContext = UISystem::GetOrCreateWindowUI(plain);
    ASSERT_NE(plainContext, nullptr);
    EventBus::Get().Publish(WindowResizedEvent{plain, 500, 320, false});
    EXPECT_EQ(plainContext->GetViewportSize().x, 500);
    EXPECT_EQ(plainContext->GetViewportSize().y, 320);

    EventBus::Get().Publish(WindowDestroyingEvent{window});
    EXPECT_EQ(UISystem::FindWindowContext(window), nullptr);
    EXPECT_FALSE(UISystem::IsLiveContext(context));
    EXPECT_EQ(UISystem::FindWindowContext(plain), plainContext);
}

TEST_F(UISystemFixture, SurfacesRefuseBadSizesAndKeepIdsUnique)
{
    ASSERT_TRUE(UISystem::Initialize());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Vec2I size;
        float scale;
    };
    for (const Case& c : {Case{{0, 10}, 1}, Case{{10, -1}, 1}, Case{{10, 10}, 0}, Case{{10, 10}, -2}, Case{{10, 10}, nan}})
        EXPECT_EQ(UISystem::CreateSurface(c.size, c.scale), 0);
    const int32_t a = UISystem::CreateSurface({64, 32}, 1.0f);
    const int32_t b = UISystem::CreateSurface({64, 32}, 1.0f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    UISystem::DestroySurface(a);
    EXPECT_EQ(UISystem::GetSurfaceContext(a), nullptr);
    EXPECT_EQ(UISystem::CreateSurface({8, 8}, 1.0f), 3);
    EXPECT_EQ(UISystem::GetSurfaceTexture(b).Value, 0u); // no device, no texture

    UISystem::ResizeSurface(b, {0, 40}, 1.0f); // ignored
    EXPECT_EQ(UISystem::GetSurfaceSize(b).x, 64);
    UISystem::ResizeSurface(b, {100, 40}, 2.0f);
    EXPECT_EQ(UISystem::GetSurfaceContext(b)->GetViewportSize().x, 100);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceContext(b)->GetScale(), 2.0f);
    EXPECT_TRUE(UISystem::GetSurfaceName(b).empty());
}

// Panels sort by the settings' sortOrder, then their own order, then id; the last is on top.
TEST_F(UISystemFixture, PanelOrderUsesThreeKeys)
{
    ASSERT_TRUE(UISystem::Initialize());
    UISystem::SetScreen({uint8_t(UIScreenMode::Fixed), {800, 600}, 1.0f});
    auto* front = static_cast<UIPanelSettings*>(TypeRegistry::CreateInstance(UIPanelSettings::StaticType(), MemoryTag::Asset));
    auto* back = static_cast<UIPanelSettings*>(TypeRegistry::CreateInstance(UIPanelSettings::StaticType(), MemoryTag::Asset));
    front->sortOrder = 1;
    back->sortOrder = 0;
    const int32_t first = UISystem::CreatePanelSurface({front->GetHandle(), 0.0f, "front"});
    const int32_t second = UISystem::CreatePanelSurface({back->GetHandle(), 5.0f, "back"});
    const int32_t third = UISystem::CreatePanelSurface({0, 5.0f, "tie-a"});
    const int32_t fourth = UISystem::CreatePanelSurface({0, 5.0f, "tie-b"});
    const int32_t free = UISystem::CreateSurface({10, 10}, 1.0f);
    std::vector<int32_t> order;
    UISystem::ForEachPanelSurface([&order](int32_t id, Context&) { order.push_back(id); });
    EXPECT_EQ(order, (std::vector<int32_t>{second, third, fourth, first}));
    EXPECT_EQ(UISystem::GetSurfaceName(second), "back");

    // A callable that destroys the surface it is given still visits every other one once.
    order.clear();
    UISystem::ForEachPanelSurface([&order](int32_t id, Context&) {
        order.push_back(id);
        UISystem::DestroySurface(id);
    });
    EXPECT_EQ(order, (std::vector<int32_t>{second, third, fourth, first}));
    EXPECT_NE(UISystem::GetSurfaceContext(free), nullptr);
    TypeRegistry::DestroyInstance(front);
    TypeRegistry::DestroyInstance(back);
}

TEST_F(UISystemFixture, PanelsAreSizedAndScaledToTheScreen)
{
    ASSERT_TRUE(UISystem::Initialize());
    auto* settings = static_cast<UIPanelSettings*>(TypeRegistry::CreateInstance(UIPanelSettings::StaticType(), MemoryTag::Asset));
    settings->scaleMode = UIPanelScaleMode::ScaleWithScreenSize;
    settings->referenceResolution = {400, 300};
    // Mode 0 without a main window: the screen is unavailable and the panel starts at 1 x 1.
    const int32_t panel = UISystem::CreatePanelSurface({settings->GetHandle(), 0.0f, "hud"});
    EXPECT_EQ(UISystem::GetSurfaceSize(panel).x, 1);
    Vec2I size{};
    float scale = 0;
    EXPECT_FALSE(UISystem::GetScreen(size, scale));
    EXPECT_EQ(UISystem::GetScreenSize().x, 0);

    UISystem::SetScreen({uint8_t(UIScreenMode::Fixed), {800, 600}, 1.5f});
    Frame();
    EXPECT_EQ(UISystem::GetSurfaceSize(panel).x, 800);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceScale(panel), 2.0f);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceContext(panel)->GetScale(), 2.0f);

    const uint64_t main = MakeWindow({640, 480});
    UISystem::SetScreen({uint8_t(UIScreenMode::MainWindow), {0, 0}, 1.0f});
    ASSERT_EQ(WindowSystem::GetMainWindow(), main);
    Frame();
    EXPECT_EQ(UISystem::GetSurfaceSize(panel).y, 480);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceScale(panel), 1.6f);

    UISystem::SetScreen({uint8_t(UIScreenMode::None), {0, 0}, 1.0f});
    Frame(); // unavailable: the panel keeps its last size
    EXPECT_EQ(UISystem::GetSurfaceSize(panel).y, 480);
    TypeRegistry::DestroyInstance(settings);
}

// Mode 0: a window-UI element over the panels takes the point; presses on empty space reach every panel as
// a complete click; a drag that starts on a panel keeps it captured until the release.
TEST_F(UISystemFixture, MainWindowInputIsRoutedToPanels)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t main = MakeWindow({400, 300});
    Context* window = UISystem::GetOrCreateWindowUI(main);
    const int32_t lower = UISystem::CreatePanelSurface({0, 0.0f, "lower"});
    const int32_t upper = UISystem::CreatePanelSurface({0, 1.0f, "upper"});
    Context* lowerContext = UISystem::GetSurfaceContext(lower);
    Context* upperContext = UISystem::GetSurfaceContext(upper);
    Box button, lowerBox, upperBox, lowerRoot, upperRoot;
    Place(*window, button, 0, 0, 50, 50);
    Place(*lowerContext, lowerBox, 0, 0, 200, 200);
    Place(*upperContext, upperBox, 100, 100, 200, 200);
    UI::ElementHandlers& lowerRootHandlers = lowerContext->GetHandlers(lowerContext->GetRoot());
    lowerRootHandlers.onPress = [&] { ++lowerRoot.presses; };
    lowerRootHandlers.onRelease = [&] { ++lowerRoot.releases; };
    UI::ElementHandlers& upperRootHandlers = upperContext->GetHandlers(upperContext->GetRoot());
    upperRootHandlers.onPress = [&] { ++upperRoot.presses; };
    upperRootHandlers.onRelease = [&] { ++upperRoot.releases; };

    auto push = [main](InputEventType type, int32_t x, int32_t y) {
        InputEvent event;
        event.type = type;
        event.window = main;
        event.position = {x, y};
        Input::PushEvent(event);
    };
    // Over the window UI's button: only the window UI sees the press.
    push(InputEventType::MouseMove, 10, 10);
    push(InputEventType::MouseButtonDown, 10, 10);
    Frame();
    push(InputEventType::MouseButtonUp, 10, 10);
    Frame();
    EXPECT_EQ(button.presses, 1);
    EXPECT_EQ(lowerBox.presses + upperBox.presses + lowerRoot.presses + upperRoot.presses, 0);
    EXPECT_EQ(lowerRoot.releases + upperRoot.releases, 0);

    // The overlap goes to the panel on top.
    push(InputEventType::MouseMove, 150, 150);
    push(InputEventType::MouseButtonDown, 150, 150);
    Frame();
    EXPECT_EQ(upperBox.presses, 1);
    EXPECT_EQ(lowerBox.presses, 0);
    EXPECT_EQ(UISystem::GetCapturedSurface(), upper);
    EXPECT_EQ(UISystem::GetKeyboardSurface(), upper);
    // Dragged outside: still captured, the release lands there too, the next move sends a leave.
    push(InputEventType::MouseMove, 390, 10);
    push(InputEventType::MouseButtonUp, 390, 10);
    Frame();
    EXPECT_EQ(upperRoot.releases, 1); // released over the upper panel's empty space
    EXPECT_EQ(lowerRoot.releases, 0);
    EXPECT_EQ(UISystem::GetCapturedSurface(), 0);
    push(InputEventType::MouseMove, 395, 12);
    Frame();
    EXPECT_EQ(upperBox.leaves, 1);

    // Empty space: every panel gets a press and at once a release; the keyboard surface is cleared.
    push(InputEventType::MouseButtonDown, 390, 20);
    Frame();
    EXPECT_EQ(lowerRoot.presses, 1);
    EXPECT_EQ(upperRoot.presses, 1);
    EXPECT_EQ(lowerRoot.releases, 1);
    EXPECT_EQ(upperRoot.releases, 2);
    EXPECT_EQ(UISystem::GetKeyboardSurface(), 0);
    EXPECT_EQ(UISystem::GetCapturedSurface(), 0);
    push(InputEventType::MouseButtonUp, 390, 20);
    Frame();
}

TEST_F(UISystemFixture, KeysGoToTheKeyboardSurfaceOrAFocusedPanel)
{
    ASSERT_TRUE(UISystem::Initialize());
    UISystem::SetScreen({uint8_t(UIScreenMode::Fixed), {300, 200}, 1.0f});
    // A free surface made first and destroyed later moves the panel down the surface array.
    const int32_t scratch = UISystem::CreateSurface({10, 10}, 1.0f);
    const int32_t panel = UISystem::CreatePanelSurface({0, 0.0f, "chat"});
    Context* context = UISystem::GetSurfaceContext(panel);
    Box box;
    Place(*context, box, 0, 0, 100, 100);
    int keys = 0;
    context->GetHandlers(box.element).onKey = [&keys](Key, uint8_t) {
        ++keys;
        return true;
    };
    UI::InputEvent key = Event(UI::InputEventKind::KeyDown, 0, 0);
    key.key = Key::A;
    UISystem::RoutePanelInput(key);
    Frame();
    EXPECT_EQ(keys, 0); // nothing focused, no keyboard surface: nowhere

    UISystem::DestroySurface(scratch);
    UISystem::CreateSurface({10, 10}, 1.0f); // takes the slot the panel had
    UISystem::RoutePanelInput(Event(UI::InputEventKind::ButtonDown, 10, 10));
    EXPECT_EQ(UISystem::GetKeyboardSurface(), panel);
    UISystem::RoutePanelInput(Event(UI::InputEventKind::ButtonUp, 10, 10));
    Frame();
    EXPECT_EQ(box.presses, 1);
    UISystem::DestroySurface(panel); // the ids naming it are cleared
    EXPECT_EQ(UISystem::GetKeyboardSurface(), 0);
    EXPECT_EQ(UISystem::GetCapturedSurface(), 0);
}

// In mode 0 the main window wants the keyboard when a panel does; other windows and other modes do not.
TEST_F(UISystemFixture, PanelsMakeOnlyTheMainWindowWantInput)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t main = MakeWindow({400, 300});
    const uint64_t other = MakeWindow({400, 300});
    UISystem::GetOrCreateWindowUI(other);
    const int32_t panel = UISystem::CreatePanelSurface({0, 0.0f, "chat"});
    Context* context = UISystem::GetSurfaceContext(panel);
    const ElementHandle field = context->CreateElement();
    context->AppendChild(context->GetRoot(), field);
    context->SetFocusable(field, true);
    context->SetEditable(field, true);
    context->SetFocus(field);
    ASSERT_TRUE(context->WantsKeyboard());
    EXPECT_TRUE(UISystem::WantsKeyboard(main));
    EXPECT_FALSE(UISystem::WantsKeyboard(other));
    EXPECT_FALSE(UISystem::WantsKeyboard(0));
    UISystem::SetScreen({uint8_t(UIScreenMode::Fixed), {400, 300}, 1.0f});
    EXPECT_FALSE(UISystem::WantsKeyboard(main));
}

// Handlers may destroy window UIs and surfaces, their own included, in the middle of the frame.
TEST_F(UISystemFixture, HandlersMayDestroyTheirOwnContextDuringTheFrame)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t first = MakeWindow({200, 200});
    const uint64_t second = MakeWindow({200, 200});
    Context* firstContext = UISystem::GetOrCreateWindowUI(first);
    Context* secondContext = UISystem::GetOrCreateWindowUI(second);
    Box firstBox, secondBox;
    Place(*firstContext, firstBox, 0, 0, 100, 100);
    Place(*secondContext, secondBox, 0, 0, 100, 100);
    firstContext->GetHandlers(firstBox.element).onPress = [first, &firstBox] {
        ++firstBox.presses;
        UISystem::DestroyWindowUI(first);
    };
    const int32_t surfaceA = UISystem::CreateSurface({100, 100}, 1.0f);
    const int32_t surfaceB = UISystem::CreateSurface({100, 100}, 1.0f);
    Box surfaceBox, otherBox;
    Place(*UISystem::GetSurfaceContext(surfaceA), surfaceBox, 0, 0, 50, 50);
    Place(*UISystem::GetSurfaceContext(surfaceB), otherBox, 0, 0, 50, 50);
    UISystem::GetSurfaceContext(surfaceA)->GetHandlers(surfaceBox.element).onPress = [&] {
        ++surfaceBox.presses;
        UISystem::DestroySurface(surfaceA);
        UISystem::DestroySurface(surfaceB);
    };
    for (uint64_t window : {first, second})
    {
        InputEvent press;
        press.type = InputEventType::MouseButtonDown;
        press.window = window;
        press.position = {10, 10};
        Input::PushEvent(press);
    }
    UISystem::GetSurfaceContext(surfaceA)->PushInputEvent(Event(UI::InputEventKind::ButtonDown, 10, 10));
    Frame();
    EXPECT_EQ(firstBox.presses, 1);
    EXPECT_EQ(secondBox.presses, 1); // the second window UI still ran after the first went
    EXPECT_EQ(surfaceBox.presses, 1);
    EXPECT_EQ(UISystem::FindWindowContext(first), nullptr);
    EXPECT_EQ(UISystem::GetSurfaceContext(surfaceB), nullptr);
    EXPECT_EQ(UISystem::GetStats().liveContexts, 1);
    Frame();
}

TEST_F(UISystemFixture, CursorModeIsLeftAloneWithoutCaptureWhenAsked)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t handle = MakeWindow({200, 200});
    Window* window = WindowSystem::FindWindow(handle);
    Context* context = UISystem::GetOrCreateWindowUI(handle);
    Box box;
    Place(*context, box, 0, 0, 100, 100);
    UISystem::SetCursorModeDuringCaptureOnly(true);
    window->SetCursorMode(2);
    Frame();
    EXPECT_EQ(window->GetCursorMode(), 2); // the game's mode stays

    const uint32_t capture = context->BeginCapture(box.element, 1);
    ASSERT_NE(capture, 0u);
    Frame();
    EXPECT_EQ(window->GetCursorMode(), context->GetCaptureCursor());
    context->EndCapture(capture);
    window->SetCursorMode(2);
    Frame(); // once more in the frame after the capture
    EXPECT_EQ(window->GetCursorMode(), context->GetCaptureCursor());
    window->SetCursorMode(2);
    Frame();
    EXPECT_EQ(window->GetCursorMode(), 2);
}

TEST_F(UISystemFixture, DragsEndWhenTheButtonIsUp)
{
    ASSERT_TRUE(UISystem::Initialize());
    const UI::DragPayload payload = Lantern();
    UISystem::BeginDrag(payload);
    ASSERT_TRUE(UISystem::IsDragging());
    ASSERT_NE(UISystem::GetDragPayload(), nullptr);
    EXPECT_EQ(UISystem::GetDragPayload()->label, "Lantern");
    Frame(); // no window under the pointer and the button up: ended without a drop
    EXPECT_FALSE(UISystem::IsDragging());
    EXPECT_EQ(UISystem::GetDragPayload(), nullptr);

    UISystem::BeginDrag(payload);
    UISystem::CancelDrag();
    EXPECT_FALSE(UISystem::IsDragging());
    EXPECT_EQ(UISystem::GetGhostWindow(), 0u);
}

// The ghost follows the pointer into the window under it; the release drops the payload there.
TEST_F(UISystemFixture, DragGhostMovesBetweenWindowsAndTheReleaseDrops)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t a = MakeWindowAt(0);
    const uint64_t b = MakeWindowAt(1000);
    Context* contextA = UISystem::GetOrCreateWindowUI(a);
    Context* contextB = UISystem::GetOrCreateWindowUI(b);
    ASSERT_NE(contextB, nullptr);
    EventBus::Get().Publish(WindowDPIChangedEvent{b, 2.0f, 1000, 0, 400, 300});
    ASSERT_FLOAT_EQ(contextB->GetScale(), 2.0f);
    Box target;
    Place(*contextB, target, 0, 0, 150, 150);
    int drops = 0;
    std::string dropped;
    contextB->GetHandlers(target.element).onAcceptDrop = [](const UI::DragPayload& payload) {
        return payload.kind == UI::StyleHash("item");
    };
    contextB->GetHandlers(target.element).onDrop = [&](const UI::DragPayload& payload, Vec2) {
        ++drops;
        dropped = payload.label;
    };
    const uint32_t countA = contextA->GetElementCount();

    // Hovered before the drag; the drag's first frame takes the hover away.
    InputEvent hover;
    hover.type = InputEventType::MouseMove;
    hover.window = b;
    hover.position = {20, 20};
    Input::PushEvent(hover);
    Frame();
    ASSERT_EQ(contextB->GetHovered(), target.element);

    PushButton(InputEventType::MouseButtonDown, a); // the button is held from here on
    UISystem::BeginDrag(Lantern());
    Input::SetCursorPosition({100, 50});
    Frame();
    ASSERT_EQ(UISystem::GetGhostWindow(), a);
    EXPECT_FALSE(contextB->IsValid(contextB->GetHovered()));
    EXPECT_EQ(contextA->GetElementCount(), countA + 1);

    Input::SetCursorPosition({1100, 50});
    Frame();
    ASSERT_EQ(UISystem::GetGhostWindow(), b);
    EXPECT_EQ(contextA->GetElementCount(), countA); // removed from the window it left in the same frame
    const ElementHandle ghost = contextB->HandleFromIndex(UISystem::GetGhostElementIndex());
    ASSERT_TRUE(contextB->IsValid(ghost));
    const UI::Style& style = contextB->GetStyle(ghost);
    EXPECT_FLOAT_EQ(style.left.value, 57.0f);
    EXPECT_FLOAT_EQ(style.top.value, 30.0f);
    EXPECT_EQ(style.position, 1);
    EXPECT_EQ(style.zIndex, 20000);
    EXPECT_EQ(style.pointerEvents, 0);
    EXPECT_FLOAT_EQ(style.padding.left, 8.0f);
    EXPECT_FLOAT_EQ(style.padding.top, 4.0f);
    EXPECT_FLOAT_EQ(style.borderWidth.bottom, 1.0f);
    EXPECT_EQ(contextB->GetText(ghost), "Lantern");

    PushButton(InputEventType::MouseButtonUp, b);
    Frame();
    EXPECT_FALSE(UISystem::IsDragging());
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(dropped, "Lantern");
    EXPECT_FALSE(contextB->IsValid(ghost));
    EXPECT_EQ(UISystem::GetGhostWindow(), 0u);
}

// An accept handler runs while the drag step walks the window UIs; it may remove its own window UI or add one.
TEST_F(UISystemFixture, AcceptHandlersMayChangeTheWindowUIsDuringTheDrag)
{
    ASSERT_TRUE(UISystem::Initialize());
    const uint64_t a = MakeWindowAt(0);
    const uint64_t extra = MakeWindowAt(1000);
    ASSERT_NE(UISystem::GetOrCreateWindowUI(MakeWindowAt(2000)), nullptr);
    Context* contextA = UISystem::GetOrCreateWindowUI(a);
    Box target;
    Place(*contextA, target, 0, 0, 150, 150);
    int accepts = 0;
    contextA->GetHandlers(target.element).onAcceptDrop = [&](const UI::DragPayload&) {
        if (++accepts == 1)
            UISystem::GetOrCreateWindowUI(extra); // the array may move
        else
            UISystem::DestroyWindowUI(a);
        return true;
    };

    PushButton(InputEventType::MouseButtonDown, a); // held from here on
    UISystem::BeginDrag(Lantern());
    Input::SetCursorPosition({20, 20});
    Frame();
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(UISystem::GetGhostWindow(), a);
    ASSERT_NE(UISystem::FindWindowContext(extra), nullptr);

    Frame(); // its own window UI goes from inside its accept handler
    EXPECT_EQ(accepts, 2);
    EXPECT_EQ(UISystem::FindWindowContext(a), nullptr);
    EXPECT_EQ(UISystem::GetGhostWindow(), 0u);
    EXPECT_TRUE(UISystem::IsDragging());
    EXPECT_EQ(UISystem::GetStats().liveContexts, 2);
    UISystem::CancelDrag();
    Frame();
}

TEST(UIPanelSettingsScale, ComputeScaleByMode)
{
    struct Case
    {
        const char* name;
        UIPanelScaleMode mode;
        UIPanelScreenMatchMode match;
        float matchValue;
        bool logarithmic;
        Vec2I reference;
        Vec2I screen;
        float dpi;
        float scale;
        float expected;
    };
    using S = UIPanelScaleMode;
    using M = UIPanelScreenMatchMode;
    const Case cases[] = {
        {"pixel", S::ConstantPixelSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {2400, 800}, 2, 1, 1},
        {"physical", S::ConstantPhysicalSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {1, 1}, 1.5f, 1, 1.5f},
        {"physical no dpi", S::ConstantPhysicalSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {1, 1}, 0, 2, 2},
        {"width", S::ScaleWithScreenSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {2400, 400}, 1, 1, 2},
        {"height", S::ScaleWithScreenSize, M::MatchWidthOrHeight, 1, false, {1200, 800}, {2400, 400}, 1, 1, 0.5f},
        {"linear half", S::ScaleWithScreenSize, M::MatchWidthOrHeight, 0.5f, false, {1200, 800}, {2400, 400}, 1, 1, 1.25f},
        {"log half", S::ScaleWithScreenSize, M::MatchWidthOrHeight, 0.5f, true, {1200, 800}, {2400, 400}, 1, 1, 1},
        {"match clamped", S::ScaleWithScreenSize, M::MatchWidthOrHeight, 7, false, {1200, 800}, {2400, 400}, 1, 1, 0.5f},
        {"shrink", S::ScaleWithScreenSize, M::Shrink, 0, false, {1200, 800}, {2400, 400}, 1, 1, 2},
        {"expand", S::ScaleWithScreenSize, M::Expand, 0, false, {1200, 800}, {2400, 400}, 1, 1, 0.5f},
        {"no reference", S::ScaleWithScreenSize, M::Expand, 0, false, {0, 800}, {2400, 400}, 1, 3, 3},
        {"no screen", S::ScaleWithScreenSize, M::Expand, 0, false, {1200, 800}, {0, 0}, 1, 1, 1},
        {"floor", S::ConstantPixelSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {1, 1}, 1, 0.0001f, 0.01f},
        {"nan factor", S::ConstantPixelSize, M::MatchWidthOrHeight, 0, false, {1200, 800}, {1, 1}, 1,
         std::numeric_limits<float>::quiet_NaN(), 0.01f},
    };
    for (const Case& c : cases)
    {
        UIPanelSettings settings;
        settings.scaleMode = c.mode;
        settings.screenMatchMode = c.match;
        settings.match = c.matchValue;
        settings.logarithmicMatch = c.logarithmic;
        settings.referenceResolution = c.reference;
        settings.scale = c.scale;
        EXPECT_NEAR(UIPanelSettings::ComputeScale(settings, c.screen, c.dpi), c.expected, 1e-5f) << c.name;
    }
    for (float dpi : {0.0f, -3.0f, 0.001f})
        EXPECT_FLOAT_EQ(UIPanelSettings::DefaultScale(dpi), 0.01f);
    EXPECT_FLOAT_EQ(UIPanelSettings::DefaultScale(1.25f), 1.25f);
}

TEST(UIPanelSettingsAsset, ImportKeepsDefaultsAndCooksNoDependencyWithoutAFont)
{
    UIPanelSettingsImporter& importer = UIPanelSettingsImporter::Instance();
    EXPECT_EQ(importer.GetAssetTypeHash(), 0xed3466c633307bfeull);
    EXPECT_EQ(importer.GetMenuPath(), "UI/Panel Settings");
    EXPECT_EQ(importer.GetDefaultFileName(), "New Panel Settings.qfpanel");
    auto* fresh = static_cast<UIPanelSettings*>(importer.CreateDraft());
    ASSERT_NE(fresh, nullptr);
    const UIPanelSettings defaults;
    auto sameFields = [](const UIPanelSettings& a, const UIPanelSettings& b) {
        return a.scaleMode == b.scaleMode && a.scale == b.scale && a.referenceDPI == b.referenceDPI &&
               a.referenceResolution.x == b.referenceResolution.x && a.referenceResolution.y == b.referenceResolution.y &&
               a.screenMatchMode == b.screenMatchMode && a.match == b.match && a.logarithmicMatch == b.logarithmicMatch &&
               a.font.Value == b.font.Value && a.fontSizePx == b.fontSizePx && a.textColor.r == b.textColor.r &&
               a.textColor.a == b.textColor.a;
    };
    EXPECT_TRUE(sameFields(*fresh, defaults));
    EXPECT_EQ(fresh->scaleMode, UIPanelScaleMode::ConstantPhysicalSize);
    EXPECT_EQ(fresh->referenceResolution.x, 1200);

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qfpanel-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "Hud.qfpanel").string();
    ASSERT_TRUE(FileSystem::WriteText(path, "{ \"sortOrder\": 3.5 }"));
    Asset* imported = importer.ImportPath(path);
    ASSERT_NE(imported, nullptr);
    auto* settings = static_cast<UIPanelSettings*>(imported);
    EXPECT_FLOAT_EQ(settings->sortOrder, 3.5f);
    settings->sortOrder = 0;
    EXPECT_TRUE(sameFields(*settings, defaults));

    std::vector<uint8_t> bytes, payloadBytes;
    CookedStringTable strings;
    std::vector<Guid> referenced;
    CookedWriter record(bytes, strings, &referenced);
    CookedWriter payload(payloadBytes, strings);
    EXPECT_TRUE(settings->Cook(record, payload));
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(referenced.empty());

    // With a font, its id is cooked as a dependency.
    auto* font = dynamic_cast<Asset*>(TypeRegistry::CreateInstance(FontAsset::StaticType(), MemoryTag::Asset));
    ASSERT_NE(font, nullptr);
    font->assetId = Guid{0x1234, 0x5678};
    settings->font = Handle<FontAsset>(font->GetHandle());
    bytes.clear();
    EXPECT_TRUE(settings->Cook(record, payload));
    ASSERT_EQ(referenced.size(), 1u);
    EXPECT_EQ(referenced[0].B, 0x5678u);
    settings->font = {};
    TypeRegistry::DestroyInstance(font);

    // Export then import gives the same fields, and a second export the same text.
    settings->scaleMode = UIPanelScaleMode::ScaleWithScreenSize;
    settings->screenMatchMode = UIPanelScreenMatchMode::Expand;
    settings->referenceResolution = {1920, 1080};
    settings->match = 0.25f;
    settings->logarithmicMatch = true;
    settings->textColor = Color{0.5f, 0.25f, 1.0f, 0.75f};
    const std::string exported = (dir / "Exported.qfpanel").string();
    ASSERT_TRUE(settings->Export(exported));
    Asset* again = importer.ImportPath(exported);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(sameFields(*static_cast<UIPanelSettings*>(again), *settings));
    const std::string reexported = (dir / "Reexported.qfpanel").string();
    ASSERT_TRUE(again->Export(reexported));
    EXPECT_EQ(FileSystem::ReadText(reexported, MemoryTag::Asset), FileSystem::ReadText(exported, MemoryTag::Asset));
    TypeRegistry::DestroyInstance(again);
    EXPECT_FALSE(settings->Export((dir / "NoSuchDir" / "Out.qfpanel").string()));

    // A missing source: the ERROR line and no asset.
    Testing::ScopedLogCapture capture;
    const std::string missing = (dir / "Missing.qfpanel").string();
    EXPECT_EQ(importer.ImportPath(missing), nullptr);
    EXPECT_EQ(CountLines(capture, LogLevel::Error, "UIPanelSettings::Import: source '" + missing + "' doesn't exist"), 1);
    ASSERT_TRUE(FileSystem::WriteText(path, "[1, 2]"));
    EXPECT_EQ(importer.ImportPath(path), nullptr);

    TypeRegistry::DestroyInstance(fresh);
    TypeRegistry::DestroyInstance(imported);
    std::filesystem::remove_all(dir);
}
} // namespace
} // namespace Quillfern
