// The platform-independent part of Window; the native operations live in the platform window layer.
#include <Quillfern/Core/Window.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern
{
namespace
{
// Far-away points (in the bars of an extreme aspect) saturate instead of overflowing the cast.
int32_t SaturateToInt32(float value)
{
    constexpr float Low = static_cast<float>(std::numeric_limits<int32_t>::min());
    constexpr float High = 2147483520.0f; // the largest f32 below 2^31
    if (!(value > Low))
        return std::numeric_limits<int32_t>::min();
    return value < High ? static_cast<int32_t>(value) : static_cast<int32_t>(High);
}
} // namespace

Window::Window() = default;

Window::~Window()
{
    // The window system destroys the native side first; this covers a window torn down any other way.
    if (Native != nullptr)
        DestroyNative();
}

Vec2I Window::ClientToRender(Vec2I point) const
{
    const Vec2I render = GetRenderSize();
    const Vec2I client = GetClientSize();
    if (render.x <= 0 || render.y <= 0 || client.x <= 0 || client.y <= 0)
        return point;
    // The render image is fitted into the client area with its aspect kept and centred between bars.
    const float rw = static_cast<float>(render.x);
    const float rh = static_cast<float>(render.y);
    const float scale = std::min(static_cast<float>(client.x) / rw, static_cast<float>(client.y) / rh);
    const int32_t viewWidth = std::min(client.x, static_cast<int32_t>(std::round(rw * scale)));
    const int32_t viewHeight = std::min(client.y, static_cast<int32_t>(std::round(rh * scale)));
    if (viewWidth <= 0 || viewHeight <= 0)
        return point; // a render image too thin to show anything has no inside to map into
    const int32_t offsetX = (client.x - viewWidth) / 2;
    const int32_t offsetY = (client.y - viewHeight) / 2;
    const float x = std::floor(static_cast<float>(int64_t{point.x} - offsetX) * rw / static_cast<float>(viewWidth));
    const float y = std::floor(static_cast<float>(int64_t{point.y} - offsetY) * rh / static_cast<float>(viewHeight));
    return {SaturateToInt32(x), SaturateToInt32(y)};
}
} // namespace Quillfern
