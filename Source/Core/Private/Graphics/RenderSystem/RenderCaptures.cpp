// Captures: a window's final image copied into a readback buffer by the frame graph and delivered two
// frames later as RGBA; the screen capture service turns such images into PNG files on a job worker.
#include "RenderState.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/Window.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace Quillfern
{
namespace RenderSystem
{
bool ConvertToRGBA8(std::span<const uint8_t> pixels, uint8_t format, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out)
{
    const auto pixelFormat = static_cast<RHI::PixelFormat>(format);
    const bool bgra = pixelFormat == RHI::PixelFormat::BGRA8Unorm || pixelFormat == RHI::PixelFormat::BGRA8Srgb;
    const bool rgba = pixelFormat == RHI::PixelFormat::RGBA8Unorm || pixelFormat == RHI::PixelFormat::RGBA8Srgb;
    if ((!bgra && !rgba) || width == 0 || height == 0 || pixels.size() / 4 / width < height)
        return false;
    const size_t count = size_t(width) * height;
    out.resize(count * 4);
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* in = &pixels[i * 4];
        uint8_t* to = &out[i * 4];
        to[0] = bgra ? in[2] : in[0];
        to[1] = in[1];
        to[2] = bgra ? in[0] : in[2];
        to[3] = 255;
    }
    return true;
}

void CaptureWindowImage(uint64_t window, CaptureCallback callback)
{
    RenderState* state = GetState();
    if (state == nullptr || state->available == 0 || dynamic_cast<Window*>(ObjectRegistry::Resolve(window)) == nullptr)
    {
        if (callback)
            (void)callback(CaptureResult{});
        return;
    }
    CaptureRequest request;
    request.window = window;
    request.requestFrame = state->frameNumber;
    request.callback = std::move(callback);
    state->captures.push_back(std::move(request));
}

namespace
{
// Reads a finished request's pixels; a failed result for anything that isn't ready, mapped and 8-bit.
CaptureResult CaptureReadResult(RenderState& state, const CaptureRequest& request, bool ready)
{
    CaptureResult result;
    if (!ready || state.device == nullptr || RHI::IsDeviceLost(*state.device) || !request.readback)
        return result;
    const void* mapped = RHI::GetMappedPointer(*state.device, request.readback);
    if (mapped == nullptr)
        return result;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(mapped), size_t(request.width) * request.height * 4);
    if (!ConvertToRGBA8(bytes, request.format, request.width, request.height, result.pixels))
        return result;
    result.success = true;
    result.width = request.width;
    result.height = request.height;
    return result;
}

void CaptureFinish(RenderState& state, CaptureRequest& request, CaptureResult result, std::vector<CaptureRequest>& kept)
{
    if (request.readback && state.device != nullptr)
        RHI::DestroyResource(*state.device, request.readback);
    request.readback = {};
    if (request.ownsView != 0)
        DestroyView(request.viewId);
    request.ownsView = 0;
    CaptureContinuation next = request.callback ? request.callback(result) : CaptureContinuation{};
    if (next)
    {
        request.continuation = std::move(next);
        request.callback = {};
        kept.push_back(std::move(request));
    }
}
} // namespace

void DeliverCaptures(RenderState& state)
{
    std::vector<CaptureRequest> pending;
    pending.swap(state.captures);
    std::vector<CaptureRequest> kept;
    for (CaptureRequest& request : pending)
    {
        if (request.continuation)
        {
            if (!request.continuation())
                kept.push_back(std::move(request));
            continue;
        }
        if (request.copyRecorded != 0)
        {
            if (state.frameNumber < request.copyFrame + 2)
            {
                kept.push_back(std::move(request));
                continue;
            }
            CaptureFinish(state, request, CaptureReadResult(state, request, true), kept);
            continue;
        }
        if (request.abandoned != 0 || request.requestFrame + 30 < state.frameNumber)
        {
            CaptureFinish(state, request, CaptureResult{}, kept);
            continue;
        }
        kept.push_back(std::move(request));
    }
    // Requests added by callbacks while delivering go after the ones kept.
    for (CaptureRequest& added : state.captures)
        kept.push_back(std::move(added));
    state.captures = std::move(kept);
}

void FailAllCaptures()
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    std::vector<CaptureRequest> pending;
    pending.swap(state->captures);
    for (CaptureRequest& request : pending)
    {
        if (request.readback && state->device != nullptr)
            RHI::DestroyResource(*state->device, request.readback);
        if (request.ownsView != 0)
            DestroyView(request.viewId);
        if (request.callback)
            (void)request.callback(CaptureResult{});
    }
}
} // namespace RenderSystem

namespace ScreenCapture
{
namespace
{
// One file being written: the worker fills the result and sets done; the main thread hands it over.
struct PendingWrite
{
    std::string path;
    RenderSystem::CaptureResult image;
    ScreenCaptureResult result;
    ScreenCaptureCallback callback;
    std::atomic<bool> done{false};
};

std::mutex WritesLock;
std::vector<std::shared_ptr<PendingWrite>> Writes;

void ScreenCaptureWrite(PendingWrite& write)
{
    const std::string folder = Path::Parent(write.path);
    if (!folder.empty())
        FileSystem::CreateDirectories(folder);
    write.result.success = ImageFile::WritePng(write.path, write.image.width, write.image.height, write.image.pixels);
    if (!write.result.success)
        QF_LOG(LogLevel::Error, "Graphics", "couldn't write screenshot '{}'", write.path);
    write.result.width = write.image.width;
    write.result.height = write.image.height;
    write.image.pixels = {};
    write.done.store(true, std::memory_order_release);
}

} // namespace

RenderSystem::CaptureCallback Detail::CaptureToFile(std::string path, ScreenCaptureCallback callback)
{
    return [path = std::move(path), callback = std::move(callback)](const RenderSystem::CaptureResult& image)
               -> RenderSystem::CaptureContinuation {
        auto write = std::make_shared<PendingWrite>();
        write->path = path;
        write->result.path = path;
        write->callback = callback;
        if (!image.success)
            write->done.store(true, std::memory_order_release);
        else
        {
            write->image = image;
            PendingWrite* raw = write.get();
            JobSystem::Schedule([raw] { ScreenCaptureWrite(*raw); });
        }
        std::lock_guard lock(WritesLock);
        Writes.push_back(std::move(write));
        return {};
    };
}

namespace
{
// Hands the finished writes (all of them when waiting) to their callbacks, in request order.
void ScreenCaptureHandOver(bool wait)
{
    std::vector<std::shared_ptr<PendingWrite>> finished;
    {
        std::lock_guard lock(WritesLock);
        for (auto it = Writes.begin(); it != Writes.end();)
        {
            if (wait)
                while (!(*it)->done.load(std::memory_order_acquire))
                    std::this_thread::yield();
            if ((*it)->done.load(std::memory_order_acquire))
            {
                finished.push_back(std::move(*it));
                it = Writes.erase(it);
            }
            else
                ++it;
        }
    }
    for (const auto& write : finished)
        if (write->callback)
            write->callback(write->result);
}
} // namespace

bool CaptureWindowToFile(uint64_t window, std::string_view path, ScreenCaptureCallback callback)
{
    if (path.empty() || !RenderSystem::IsAvailable() || dynamic_cast<Window*>(ObjectRegistry::Resolve(window)) == nullptr)
        return false;
    RenderSystem::CaptureWindowImage(window, Detail::CaptureToFile(std::string(path), std::move(callback)));
    return true;
}

void DeliverPending(void*, void*) { ScreenCaptureHandOver(false); }

void CancelPending()
{
    RenderSystem::FailAllCaptures();
    ScreenCaptureHandOver(true);
}

size_t GetPendingCount()
{
    size_t count = 0;
    if (RenderSystem::RenderState* state = RenderSystem::GetState())
        count += state->captures.size();
    std::lock_guard lock(WritesLock);
    return count + Writes.size();
}
} // namespace ScreenCapture
} // namespace Quillfern
