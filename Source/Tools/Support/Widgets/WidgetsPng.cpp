// qfwidgets' png command: the session's context drawn offscreen by the UI renderer on the Vulkan device.
#include "WidgetsContainers.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/RHI.h>

#include "UI/RHIUIRenderer.h"

#include <vector>

namespace Quillfern::WidgetsTool
{
bool WritePng(UI::Context& context, const std::string& file, std::string& error)
{
    const Vec2I size = context.GetViewportSize();
    if (size.x <= 0 || size.y <= 0)
    {
        error = "the viewport is empty";
        return false;
    }
    RHI::Device* device = RHI::Device::Create(RHI::DeviceDesc{false, -1, true});
    if (device == nullptr)
    {
        error = "no Vulkan device";
        return false;
    }
    bool ok = false;
    {
        UI::RHIUIRenderer renderer(device);
        std::vector<uint8_t> pixels;
        if (!UI::RenderContextPixels(*device, renderer, context, size.x, size.y, pixels))
            error = "the offscreen target can't be made";
        else if (!ImageFile::WritePng(file, uint32_t(size.x), uint32_t(size.y), pixels))
            error = "can't write '" + file + "'";
        else
            ok = true;
        RHI::WaitIdle(*device);
    }
    RHI::Device::Destroy(device);
    return ok;
}
} // namespace Quillfern::WidgetsTool
