#pragma once
// Process-wide state of the SDL platform layer: which SDL subsystems run, the system cursors, the SDL
// display behind each monitor record, the window holding the locked cursor, and what stands in for the
// display while running headless.

#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Platform.h>

#include <SDL.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quillfern
{
class Win32Window;

struct PlatformState
{
    bool eventsStarted = false; // SDL's event queue runs (with or without video)
    bool videoStarted = false;  // a real display
    SDL_Cursor* cursors[10] = {};
    std::vector<int> monitorDisplays; // SDL display index of each MonitorInfo, same order
    Win32Window* lockedWindow = nullptr;
    // The window moved while the left button is held: SDL has no move-loop events, so a window drag runs
    // from the first such move until a pump sees the button up.
    Win32Window* draggedWindow = nullptr;
    uint32_t nextHeadlessWindowId = 0x40000000u; // event ids of headless windows; far above SDL's own
    std::string headlessClipboard;
    Vec2I headlessCursor;      // screen position of the last pointer event while headless
    int appliedCursorShape = -1; // what SDL shows now, so repeated applications cost nothing
    int appliedCursorVisible = -1;

    struct ExclusiveMode
    {
        int display = -1;
        SDL_DisplayMode mode{};
    };
    std::vector<ExclusiveMode> exclusiveModes; // display modes switched by SetDisplayMode
};

namespace Platform
{
PlatformState& GetState();
// Ends the window drag in progress (WindowDragEndedEvent) once the global left button is up.
void EndWindowDragIfReleased();
// Current pointer position in screen coordinates; false when it can't be read.
bool GetCursorScreenPosition(Vec2I& position);
// The switched mode of an SDL display, or null.
const SDL_DisplayMode* FindExclusiveMode(int display);
// The SDL display showing most of a screen rectangle's centre; -1 without video.
int FindDisplayForPoint(Vec2I point);

// The display-mode choice of SetDisplayMode over the candidates of one size, in enumeration order
// (refreshRate holds the driver's integer frequency): the asked rate rounded when the size offers it,
// else the size's highest rate. -1 when no candidate has that size.
int32_t ChooseDisplayMode(std::span<const DisplayMode> candidates, Vec2I size, float refreshRate);
// Sorted, de-duplicated append used by GetDisplayModes.
void AppendDisplayModes(std::span<const DisplayMode> modes, std::vector<DisplayMode>& list);
// Parses XDG_PICTURES_DIR from the text of a user-dirs.dirs file, "$HOME" expanded; empty when absent.
std::string ParsePicturesDir(std::string_view userDirs, const std::string& home);
// "en_US.UTF-8@euro" -> "en-US"; "C" and "POSIX" -> empty.
std::string LocaleFromPosixName(std::string_view name);
// FNV-1a 64 with the published offset basis and prime.
uint64_t Fnv1a64(std::string_view bytes);
// Monitor id from its name; a later display with a name seen before is told apart by its index.
uint64_t MonitorIdFor(std::string_view name, int index, bool nameSeenBefore);
} // namespace Platform
} // namespace Quillfern
