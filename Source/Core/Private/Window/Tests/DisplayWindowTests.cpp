// Real SDL windows; these run only with a display (for instance under xvfb-run -a) and skip otherwise.
#include "WindowTestSupport.h"

#include "../../Platform/Linux/Window/PlatformState.h"

#include <Quillfern/Core/Platform.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Quillfern
{
namespace
{
using Testing::EventRecorder;

class DisplayWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0')
            GTEST_SKIP() << "no display";
        ASSERT_TRUE(WindowSystem::Initialize());
        if (WindowSystem::IsHeadless())
            GTEST_SKIP() << "the display could not be opened";
    }
    void TearDown() override { WindowSystem::Terminate(); }
};

TEST_F(DisplayWindowTest, MonitorsAndModesComeFromTheDisplay)
{
    const std::span<const MonitorInfo> monitors = WindowSystem::GetMonitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_FALSE(monitors[0].name.empty());
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_GT(monitors[0].bounds.width, 0);
    EXPECT_EQ(monitors[0].id, Platform::Fnv1a64(monitors[0].name));
    std::vector<DisplayMode> modes;
    Platform::GetDisplayModes(monitors[0].id, modes);
    ASSERT_FALSE(modes.empty());
    EXPECT_TRUE(Platform::SetDisplayMode(monitors[0].id, {modes[0].width, modes[0].height}, 0.0f, true));
    EXPECT_FALSE(Platform::SetDisplayMode(monitors[0].id, {3, 3}, 0.0f, true));
    EXPECT_FALSE(Platform::SetDisplayMode(monitors[0].id ^ 1, {modes[0].width, modes[0].height}, 0.0f, true));
}

TEST_F(DisplayWindowTest, RealWindowLivesAndDiesLikeAHeadlessOne)
{
    EventRecorder recorder;
    WindowDesc desc;
    desc.title = "display test";
    desc.size = {320, 240};
    const uint64_t window = WindowSystem::Create(desc);
    ASSERT_NE(window, 0u);
    Window& object = *WindowSystem::FindWindow(window);
    EXPECT_EQ(object.GetClientSize(), (Vec2I{320, 240}));
    EXPECT_TRUE(object.IsVisible());
    EXPECT_TRUE(object.GetNativeHandles().valid);
    EXPECT_GT(object.GetMonitor().bounds.width, 0);
    for (int pump = 0; pump < 3; ++pump)
        WindowSystem::PumpEvents();

    object.SetSize({400, 300});
    EXPECT_EQ(object.GetPlacement().size, (Vec2I{320, 240})); // the normal size follows the size events
    WindowSystem::WaitForEvents(0.05);
    EXPECT_EQ(object.GetClientSize(), (Vec2I{400, 300}));
    EXPECT_EQ(object.GetPlacement().size, (Vec2I{400, 300}));

    EXPECT_TRUE(WindowSystem::SetClipboardText("quill"));
    EXPECT_EQ(WindowSystem::GetClipboardText(), "quill");

    WindowSystem::Close(window);
    EXPECT_FALSE(object.IsVisible());
    WindowSystem::PumpEvents();
    EXPECT_EQ(WindowSystem::GetWindowCount(), 0u);
    EXPECT_EQ(recorder.Events.back(), EventRecorder::Name("Destroyed", window));
}
} // namespace
} // namespace Quillfern
