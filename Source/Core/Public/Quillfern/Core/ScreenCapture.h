#pragma once
// Screen captures to PNG files: the render system copies a window's final image, two frames later the
// pixels are encoded and written on a job worker, and the callback runs on the main thread in the EndFrame
// stage. Missing folders are created; a failed write logs "couldn't write screenshot '{}'".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Quillfern
{
struct ScreenCaptureResult
{
    bool success = false;
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
};
using ScreenCaptureCallback = std::function<void(const ScreenCaptureResult&)>;

namespace ScreenCapture
{
// False, and nothing happens, for an empty path, a window that does not resolve or without a device.
bool CaptureWindowToFile(uint64_t window, std::string_view path, ScreenCaptureCallback callback);
// One camera rendered into a temporary view of the packed size (width low, height high); false, and nothing
// happens, for an empty path, a camera that does not resolve, a side of 0 or less or without a device.
bool CaptureCameraToFile(uint64_t camera, uint64_t size, std::string_view path, ScreenCaptureCallback callback);
// EndFrame (order 0): hands finished files to their callbacks.
void DeliverPending(void* context, void* userData);
// Fails every capture still waiting for the GPU and finishes the writes under way (render-system teardown).
void CancelPending();
// Captures waiting for the GPU or a write.
size_t GetPendingCount();
} // namespace ScreenCapture
} // namespace Quillfern
