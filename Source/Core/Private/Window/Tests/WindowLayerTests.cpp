// The window layer's rules that do not need a live display: hit zones, icon choice, cursor wrap, the
// render mapping, display-mode choice and monitor ids.
#include "WindowTestSupport.h"

#include "../../Platform/Linux/Window/PlatformState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace Quillfern
{
namespace
{
using Testing::HeadlessWindowTest;

TEST(WindowLayer, BorderZonesOfACustomFrame)
{
    struct Case
    {
        Vec2I Point;
        WindowHitZone Zone;
    };
    const Vec2I size{400, 300};
    const Case cases[] = {
        {{0, 0}, WindowHitZone::TopLeft},       {{399, 0}, WindowHitZone::TopRight},
        {{0, 299}, WindowHitZone::BottomLeft},  {{399, 299}, WindowHitZone::BottomRight},
        {{200, 7}, WindowHitZone::Top},         {{200, 8}, WindowHitZone::Client},
        {{200, 292}, WindowHitZone::Bottom},    {{7, 150}, WindowHitZone::Left},
        {{392, 150}, WindowHitZone::Right},     {{391, 150}, WindowHitZone::Client},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Point.x << "," << c.Point.y);
        EXPECT_EQ(HitTestBorder(c.Point, size, 8), c.Zone);
    }
}

TEST_F(HeadlessWindowTest, CustomFrameHitTestCombinesBordersAndTheCallback)
{
    const uint64_t window = CreateWindow(WindowFlags::CustomFrame | WindowFlags::Resizable, {400, 300});
    Win32Window& record = *Get(window).GetNative();
    static WindowHitZone answer;
    Get(window).SetHitTestCallback([](Window&, Vec2I, void*) { return answer; }, nullptr);
    struct Case
    {
        const char* Name;
        Vec2I Point;
        WindowHitZone Callback;
        WindowHitZone Expected;
    };
    const Case cases[] = {
        {"border stays a border", {0, 150}, WindowHitZone::Caption, WindowHitZone::Left},
        {"client over border", {0, 150}, WindowHitZone::ClientOverBorder, WindowHitZone::Client},
        {"caption inside", {200, 20}, WindowHitZone::Caption, WindowHitZone::Caption},
        {"close box inside", {200, 20}, WindowHitZone::CloseButton, WindowHitZone::CloseButton},
        {"client over border inside", {200, 20}, WindowHitZone::ClientOverBorder, WindowHitZone::Client},
        {"unknown zone", {200, 20}, static_cast<WindowHitZone>(40), WindowHitZone::Client},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        answer = c.Callback;
        EXPECT_EQ(record.HitTest(c.Point), c.Expected);
    }
    // Maximized, the borders no longer resize: the callback answers everywhere.
    Get(window).Maximize();
    answer = WindowHitZone::Caption;
    EXPECT_EQ(record.HitTest({0, 150}), WindowHitZone::Caption);
}

TEST(WindowLayer, IconChoicePrefersTheSmallestLargeEnoughImage)
{
    const uint8_t pixels[64 * 64 * 4] = {};
    auto icon = [&](int32_t w, int32_t h) { return WindowIcon{w, h, pixels, uint64_t(w) * uint64_t(h) * 4}; };
    struct Case
    {
        const char* Name;
        std::vector<WindowIcon> Icons;
        int32_t Target;
        int32_t Expected;
    };
    const Case cases[] = {
        {"smallest at least the target", {icon(16, 16), icon(64, 64), icon(48, 48)}, 32, 2},
        {"none reaches: the largest", {icon(16, 16), icon(24, 24)}, 32, 1},
        {"equal sizes: the earlier", {icon(48, 48), icon(48, 40)}, 32, 0},
        {"the larger side counts", {icon(40, 10), icon(33, 33)}, 32, 1},
        {"unusable images are skipped",
         {WindowIcon{0, 16, pixels, 1024}, WindowIcon{16, 16, nullptr, 1024}, WindowIcon{16, 16, pixels, 1023},
          icon(8, 8)},
         32,
         3},
        {"nothing usable", {WindowIcon{-4, 4, pixels, 64}}, 32, -1},
        {"byte count that overflows a naive product",
         {WindowIcon{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), pixels, 16}},
         32,
         -1},
        {"empty list", {}, 32, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PickIconImage(c.Icons.data(), c.Icons.size(), c.Target), c.Expected);
    }
}

TEST(WindowLayer, CursorWrapsAtTheMonitorEdges)
{
    const RectI monitor{100, 0, 1920, 1080}; // right edge 2020 (exclusive), bottom 1080
    struct Case
    {
        Vec2I Point;
        Vec2I Expected;
    };
    const Case cases[] = {
        {{500, 500}, {500, 500}},    // inside: stays
        {{102, 500}, {2015, 500}},   // within 2 of the left edge: to the right
        {{103, 500}, {103, 500}},
        {{2017, 500}, {104, 500}},   // within 3 of the right edge: to the left
        {{2016, 500}, {2016, 500}},
        {{500, 0}, {500, 1075}},
        {{500, 1077}, {500, 4}},
        {{101, 1079}, {2015, 4}},    // both axes at once
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Point.x << "," << c.Point.y);
        EXPECT_EQ(WrapCursorPoint(c.Point, monitor), c.Expected);
    }
    // A monitor narrower than 8 pixels never wraps.
    EXPECT_EQ(WrapCursorPoint({0, 0}, RectI{0, 0, 7, 7}), (Vec2I{0, 0}));
}

TEST_F(HeadlessWindowTest, ClientPointsMapIntoTheLetterboxedRenderImage)
{
    const uint64_t window = CreateWindow(WindowFlags::Resizable, {1280, 1024});
    Window& object = Get(window);
    EXPECT_EQ(object.ClientToRender({640, 512}), (Vec2I{640, 512})); // no render size: unchanged
    object.SetRenderSize({1920, 1080});
    struct Case
    {
        Vec2I Client;
        Vec2I Render;
    };
    // Scale 2/3, view 1280 x 720 at offset (0, 152).
    const Case cases[] = {
        {{640, 512}, {960, 540}},
        {{0, 152}, {0, 0}},
        {{1279, 871}, {1918, 1078}},
        {{0, 0}, {0, -228}},       // in the top bar: above the image
        {{0, 1023}, {0, 1306}},    // in the bottom bar: below it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Client.x << "," << c.Client.y);
        EXPECT_EQ(object.ClientToRender(c.Client), c.Render);
    }
    // Extreme aspects and far points neither divide by zero nor overflow.
    object.SetRenderSize({100000, 1});
    object.SetSize({10, 10});
    EXPECT_EQ(object.ClientToRender({5, 5}), (Vec2I{5, 5}));
    object.SetRenderSize({16384, 16384});
    object.SetSize({1, 1});
    EXPECT_EQ(object.ClientToRender({std::numeric_limits<int32_t>::max(), 0}).x, 2147483520);
}

TEST(WindowLayer, DisplayModeChoiceFollowsTheAskedRate)
{
    // The driver's list for one monitor, in its own order.
    const std::vector<DisplayMode> modes = {
        {2560, 1440, 60}, {2560, 1440, 144}, {1920, 1080, 60}, {1920, 1080, 120}, {1920, 1080, 75}, {1280, 720, 0},
    };
    struct Case
    {
        const char* Name;
        Vec2I Size;
        float Rate;
        int32_t Expected;
    };
    const Case cases[] = {
        {"60.2 rounds to the offered 60", {2560, 1440}, 60.2f, 0},
        {"no rate asked: the highest", {2560, 1440}, 0.0f, 1},
        {"rate not offered: the highest", {2560, 1440}, 75.0f, 1},
        {"offered rate after a higher one", {1920, 1080}, 75.0f, 4},
        {"1 Hz counts as no rate", {1920, 1080}, 1.0f, 3},
        {"hardware-default rate only", {1280, 720}, 60.0f, 5},
        {"size not offered", {800, 600}, 60.0f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Platform::ChooseDisplayMode(modes, c.Size, c.Rate), c.Expected);
    }
}

TEST(WindowLayer, DisplayModeListIsSortedAndUnique)
{
    std::vector<DisplayMode> list;
    const std::vector<DisplayMode> driver = {
        {1920, 1080, 60}, {2560, 1440, 60}, {1920, 1080, 60}, {1920, 1080, 144}, {1920, 1200, 60}, {1280, 720, 1},
    };
    Platform::AppendDisplayModes(driver, list);
    EXPECT_THAT(list, testing::ElementsAre(DisplayMode{2560, 1440, 60}, DisplayMode{1920, 1200, 60},
                                           DisplayMode{1920, 1080, 144}, DisplayMode{1920, 1080, 60},
                                           DisplayMode{1280, 720, 0}));
}

TEST(WindowLayer, MonitorIdsAreFnv1aOfTheName)
{
    // Pinned: a changed hash would break every saved monitor choice.
    EXPECT_EQ(Platform::Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Platform::Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Platform::MonitorIdFor("DP-1", 0, false), Platform::Fnv1a64("DP-1"));
    // Two monitors of one model: the later one is told apart, and differently at each index.
    const uint64_t second = Platform::MonitorIdFor("DP-1", 1, true);
    EXPECT_NE(second, Platform::Fnv1a64("DP-1"));
    EXPECT_NE(second, Platform::MonitorIdFor("DP-1", 2, true));
}
} // namespace
} // namespace Quillfern
