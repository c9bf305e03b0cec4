#include <Quillfern/Core/Time.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>

namespace Quillfern
{
namespace
{
// How long a paused game sleeps in the message wait before it looks at focus again.
constexpr double PausedWaitSeconds = 0.25;
// No source asks for frames further apart than this (the slowest target and background rates are
// 1 Hz); it only keeps a bogus refresh rate from overflowing the tick arithmetic.
constexpr double LongestInterval = 1.0;
} // namespace

uint64_t FramePacerHost::GetFocusedWindow() { return WindowSystem::GetFocusedWindow(); }
uint64_t FramePacerHost::GetMainWindow() { return WindowSystem::GetMainWindow(); }
bool FramePacerHost::IsLiveWindow(uint64_t window) { return WindowSystem::FindWindow(window) != nullptr; }
float FramePacerHost::GetWindowRefreshRate(uint64_t window) { return WindowSystem::GetWindowRefreshRate(window); }
PresentStats FramePacerHost::GetPresentStats() { return RenderSystem::GetPresentStats(); }
bool FramePacerHost::GetRunInBackground() { return Screen::GetRunInBackground(); }
int32_t FramePacerHost::GetBackgroundFrameRate() { return Screen::GetBackgroundFrameRate(); }
void FramePacerHost::WaitForEvents(double maxSeconds) { WindowSystem::WaitForEvents(maxSeconds); }
void FramePacerHost::PumpEvents() { WindowSystem::PumpEvents(); }
void FramePacerHost::WaitHighResolution(double seconds) { Platform::WaitHighResolution(seconds); }

FramePacerHost& FramePacerHost::GetDefault()
{
    static FramePacerHost host;
    return host;
}

FramePacer::FramePacer(bool ignoreFocus, FramePacerHost* host)
    : IgnoreFocus(ignoreFocus), Host(host != nullptr ? host : &FramePacerHost::GetDefault())
{
    Clock.Reset();
}

namespace
{
double PacingInterval(const FramePacingInput& input)
{
    double interval = 0.0;
    // With vertical sync the present itself paces the frame; the target only limits unsynced frames.
    if (input.WindowsPresentedWithVsync == 0 && input.TargetFrameRate > 0)
        interval = 1.0 / input.TargetFrameRate;
    if (!input.Focused && input.BackgroundFrameRate > 0)
        interval = std::max(interval, 1.0 / input.BackgroundFrameRate);
    // Nothing was presented, so nothing blocked: hold to the display's rate rather than spin.
    if (input.WindowsPresented == 0)
        interval = std::max(interval, input.RefreshRate > 0.0f ? 1.0 / input.RefreshRate : 1.0 / 60.0);
    return interval;
}
} // namespace

FramePacingResult FramePacer::ComputeInterval(const FramePacingInput& input)
{
    FramePacingResult result;
    result.Paused = !input.Focused && !input.RunInBackground;
    if (!result.Paused)
        result.Interval = PacingInterval(input);
    return result;
}

bool FramePacer::BeginFrame()
{
    FramePacingInput input;
    const uint64_t focusedWindow = Host->GetFocusedWindow();
    input.Focused = focusedWindow != 0 && Host->IsLiveWindow(focusedWindow);
    const PresentStats stats = Host->GetPresentStats();
    input.WindowsPresented = stats.windowsPresented;
    input.WindowsPresentedWithVsync = stats.windowsPresentedWithVsync;
    input.TargetFrameRate = Time::GetTargetFrameRate();
    if (!IgnoreFocus)
    {
        input.RunInBackground = Host->GetRunInBackground();
        input.BackgroundFrameRate = Host->GetBackgroundFrameRate();
    }
    if (input.Focused)
        input.RefreshRate = Host->GetWindowRefreshRate(focusedWindow);
    else if (const uint64_t mainWindow = Host->GetMainWindow(); mainWindow != 0 && Host->IsLiveWindow(mainWindow))
        input.RefreshRate = Host->GetWindowRefreshRate(mainWindow);

    // A scripted run (ignoreFocus) never pauses, whatever the focus.
    if (!IgnoreFocus && !input.Focused && !input.RunInBackground)
    {
        if (!Paused)
        {
            Paused = true;
            QF_LOG_INFO("Screen", "paused: game window doesn't have focus (Run In Background is off)");
        }
        Host->WaitForEvents(PausedWaitSeconds);
        return false;
    }

    const bool resumed = Paused;
    if (resumed)
    {
        Paused = false;
        LastFrameStart = 0; // the paused time is not a late frame: start a new schedule
        QF_LOG_INFO("Screen", "resumed: game window has focus");
    }

    const uint64_t frequency = Time::GetFrequency();
    const uint64_t intervalTicks =
        static_cast<uint64_t>(std::min(PacingInterval(input), LongestInterval) * static_cast<double>(frequency));
    uint64_t now = Time::Now();
    if (intervalTicks != 0 && LastFrameStart != 0)
    {
        const uint64_t deadline = LastFrameStart + intervalTicks;
        // One coarse sleep would overshoot; sleeping toward the deadline in a loop lands on it.
        while (now < deadline)
        {
            Host->WaitHighResolution(static_cast<double>(deadline - now) / static_cast<double>(frequency));
            now = Time::Now();
        }
        // Snapping to the deadline keeps the cadence (no drift at 60 Hz); a frame late by a whole interval
        // or more starts a new schedule from now instead of rushing to catch up.
        if (now - deadline < intervalTicks)
            now = deadline;
    }
    LastFrameStart = now;
    Host->PumpEvents();

    if (resumed)
        Clock.Reset(); // the paused time must not enter the first delta
    Clock.Tick();
    return true;
}
} // namespace Quillfern
