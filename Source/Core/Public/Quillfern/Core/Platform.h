#pragma once
// Operating-system services the engine needs beyond the standard library.
//
// The folder, locale, console, time and launch functions keep no shared state and may run on any thread.
// The window-layer functions (message pump, waits, monitors, display modes, clipboard, the window under a
// point) belong to the main thread and exist between RegisterWindowClass and Shutdown, which the window
// system calls.

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <ctime>
#include <memory_resource>
#include <string>
#include <vector>

namespace Quillfern
{
struct MonitorInfo;

struct DisplayMode
{
    int32_t width = 0;
    int32_t height = 0;
    float refreshRate = 0.0f; // 0 when the driver reports none

    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

namespace Platform
{
// Absolute path of the running executable (UTF-8, '/' separators); empty when it cannot be found.
std::string GetExecutablePath();
// The per-user application-data folder, normalised; empty when none can be found.
std::string GetLocalAppDataPath();
// The user's profile folder, normalised; empty when none can be found.
std::string GetUserProfilePath();
// The user's Pictures folder, normalised; empty when none can be found.
std::string GetPicturesPath();

// The raw operating-system answers behind the four above; empty on failure.
std::string QueryExecutablePath();
// LOCALAPPDATA; else USERPROFILE + "/AppData/Local"; else XDG_DATA_HOME; else $HOME/.local/share.
std::string QueryLocalAppDataPath();
// USERPROFILE; else HOME.
std::string QueryUserProfilePath();
// XDG_PICTURES_DIR of the XDG user-dirs file; else $HOME/Pictures.
std::string QueryPicturesPath();

// The user's preferred language or locale as a tag such as "en-US"; empty when unknown.
std::string GetUserLocaleName();
// The local calendar time of a time value (thread-safe).
std::tm LocalTime(std::time_t time);

// Sleeps on a high-resolution timer; non-positive durations return at once.
void WaitHighResolution(double seconds);
// True when standard output goes somewhere (a console sink can write to it).
bool AttachConsole(bool allocate);
// Whether console lines may carry ANSI colour: standard output is a terminal and NO_COLOR is unset.
bool EnableConsoleColors();

// Hands a URL, or a folder, to the desktop's opener (xdg-open) as one argument, never through a shell.
// False when the text is empty, starts with '-', holds a control character, or the opener can't start.
bool OpenUrl(const std::string& url);
bool OpenFolder(const std::string& path);

// Window layer (main thread). RegisterWindowClass starts the video layer (headless when asked or when no
// display is available) and installs the termination-signal handlers; Shutdown undoes it. False only when
// not even the headless event layer could start.
bool RegisterWindowClass(bool headless);
void Shutdown();
bool IsHeadless();
// Dispatches every queued window message to the window layer; a termination signal received since the
// last pump becomes a close request of the main window.
void PumpMessages();
// Waits until input arrives or the time is up; a negative time waits without limit.
void WaitForMessages(double seconds);

// Refills the list (and the parallel native list) from the displays the system reports.
void EnumerateMonitors(std::pmr::vector<MonitorInfo>& monitors);
// Appends the monitor's modes at its current colour depth, each once, sorted by width, height and
// refresh rate, all descending. Nothing for an unknown id.
void GetDisplayModes(uint64_t monitorId, std::vector<DisplayMode>& modes);
// Switches the monitor to the mode of that size with the asked rate (rounded), else the size's highest
// rate; the switch takes effect on the engine windows that cover the monitor in fullscreen. Test mode
// only answers whether it could. False for an unknown id or a size the monitor doesn't offer.
bool SetDisplayMode(uint64_t monitorId, Vec2I size, float refreshRate, bool test);
// Gives the monitor its desktop mode back.
void RestoreDisplayMode(uint64_t monitorId);
// The engine window under a screen point, topmost first; 0 when none.
uint64_t FindWindowAt(Vec2I point, uint64_t skipWindow);

bool SetClipboardText(const std::string& text);
std::string GetClipboardText();
} // namespace Platform
} // namespace Quillfern
