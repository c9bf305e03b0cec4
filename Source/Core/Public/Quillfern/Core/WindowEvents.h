#pragma once
// Window and monitor events, each with its fixed bus id. Every window event leads with the u64 handle of
// the window it concerns. The window system publishes created, destroying, destroyed and monitors-changed
// itself; the others come from the platform window layer, only for windows whose creation has finished
// and that are not being destroyed. Records are valid only during their delivery.

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
enum class WindowState : uint8_t
{
    Normal = 0,
    Minimized = 1,
    Maximized = 2,
    Fullscreen = 3, // borderless window covering its monitor
};

struct WindowCreatedEvent
{
    static constexpr uint64_t Id = 0x807da5baea184ee7ull;
    uint64_t window = 0;
};

// Published while the window and its native side still exist.
struct WindowDestroyingEvent
{
    static constexpr uint64_t Id = 0x6fa3d4a40b37c75full;
    uint64_t window = 0;
};

// Published after the Window object is gone: the handle no longer resolves.
struct WindowDestroyedEvent
{
    static constexpr uint64_t Id = 0xf9a7e58561165f38ull;
    uint64_t window = 0;
};

struct MonitorsChangedEvent
{
    static constexpr uint64_t Id = 0x27fd62ea9b2c870eull;
};

// The user (or the session, or a termination signal for the main window) asked to close the window.
// Nothing is closed by the window system itself: the receiver decides and calls WindowSystem::Close.
struct WindowCloseRequestedEvent
{
    static constexpr uint64_t Id = 0x1147d2fed1e81b79ull;
    uint64_t window = 0;
};

struct WindowFocusEvent
{
    static constexpr uint64_t Id = 0x6ee7d45717de8f07ull;
    uint64_t window = 0;
    bool focused = false;
};

struct WindowResizedEvent
{
    static constexpr uint64_t Id = 0xcba12bb7c6736ed3ull;
    uint64_t window = 0;
    int32_t width = 0; // client size
    int32_t height = 0;
    bool interactive = false; // the user is still dragging the frame
};

struct WindowMovedEvent
{
    static constexpr uint64_t Id = 0x06176554c965ffe4ull;
    uint64_t window = 0;
    int32_t x = 0; // outer top-left, screen coordinates
    int32_t y = 0;
};

struct WindowStateChangedEvent
{
    static constexpr uint64_t Id = 0x05ff3634bac80d8eull;
    uint64_t window = 0;
    WindowState state = WindowState::Normal;
};

struct WindowDragBeganEvent
{
    static constexpr uint64_t Id = 0x70adcf32c3b7a590ull;
    uint64_t window = 0;
    int32_t x = 0; // cursor, screen coordinates
    int32_t y = 0;
};

struct WindowDragMovedEvent
{
    static constexpr uint64_t Id = 0xcb531dc768a9592eull;
    uint64_t window = 0;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    int32_t x = 0; // window rectangle, screen coordinates
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct WindowDragEndedEvent
{
    static constexpr uint64_t Id = 0x21ef72ef0caa4e65ull;
    uint64_t window = 0;
    int32_t x = 0; // cursor, screen coordinates
    int32_t y = 0;
};

struct WindowDPIChangedEvent
{
    static constexpr uint64_t Id = 0xe2fd2f3ead5586b0ull;
    uint64_t window = 0;
    float dpiScale = 1.0f;
    int32_t x = 0; // suggested rectangle, screen coordinates
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Files dropped on a window created with WindowFlags::AcceptFiles. The record owns the list while it is
// delivered; receivers copy what they keep.
struct WindowFilesDroppedEvent
{
    static constexpr uint64_t Id = 0xccfaeaa129a4b7e2ull;
    uint64_t window = 0;
    int32_t x = 0; // drop point, client coordinates
    int32_t y = 0;
    std::vector<std::string> paths; // UTF-8
};
} // namespace Quillfern
