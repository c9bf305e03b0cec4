// Kept apart from the window code: the window-system headers define macros (CursorShape, None, Bool)
// that collide with engine names.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

namespace Quillfern
{
bool QueryNativeHandles(SDL_Window* window, void*& instance, void*& nativeWindow)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE)
        return false;
    switch (info.subsystem)
    {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
        instance = info.info.x11.display;
        nativeWindow = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
        return true;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
        instance = info.info.wl.display;
        nativeWindow = info.info.wl.surface;
        return true;
#endif
    default:
        return false;
    }
}
} // namespace Quillfern
