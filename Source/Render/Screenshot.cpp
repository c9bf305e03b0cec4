#include "Render/Screenshot.h"

#include "OS/OS.h"

#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Screen.h>

#include <filesystem>
#include <fmt/format.h>

namespace Screenshot
{
namespace
{
// Main thread only: the capture service delivers its callback on the main thread.
bool busy = false;
bool resultReady = false;
std::string& LastPath()
{
    static std::string path;
    return path;
}
} // namespace

std::string MakePath(std::string_view picturesFolder, const std::tm& localTime)
{
    const std::string stem = fmt::format("{}/Tarnholm/Screen_{:04}-{:02}-{:02}T{:02}-{:02}-{:02}", picturesFolder,
                                         localTime.tm_year + 1900, localTime.tm_mon + 1, localTime.tm_mday,
                                         localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    std::string path = stem + ".png";
    std::error_code error;
    for (int suffix = 2; std::filesystem::exists(path, error); ++suffix)
        path = fmt::format("{}_{}.png", stem, suffix);
    return path;
}

bool Take(Quillfern::Handle<Quillfern::Camera> camera)
{
    if (busy || !camera || camera.Resolve() == nullptr)
        return false;
    const std::string folder = Quillfern::Platform::GetPicturesPath();
    const int32_t width = Quillfern::Screen::GetWidth();
    const int32_t height = Quillfern::Screen::GetHeight();
    if (width <= 0 || height <= 0 || folder.empty())
        return false;
    const std::string path = MakePath(folder, OS::LocalTime(static_cast<int64_t>(std::time(nullptr))));
    const uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(width)) |
                          (static_cast<uint64_t>(static_cast<uint32_t>(height)) << 32);
    busy = Quillfern::ScreenCapture::CaptureCameraToFile(camera.Value, size, path, &Detail::OnCaptured);
    return busy;
}

bool TakeSavedPath(std::string& path)
{
    if (!resultReady)
        return false;
    resultReady = false;
    path = LastPath();
    return true;
}

std::string DisplayPath(std::string_view path)
{
    const std::filesystem::path file(path);
    const std::filesystem::path parent = file.parent_path();
    const std::filesystem::path grandparent = parent.parent_path();
    std::filesystem::path shown;
    for (const std::filesystem::path& part : {grandparent.filename(), parent.filename(), file.filename()})
        if (!part.empty())
            shown /= part;
    return shown.make_preferred().string();
}

void ShowInFolder(std::string_view path) { OS::ShowInExplorer(std::string(path)); }

namespace Detail
{
void OnCaptured(const Quillfern::ScreenCaptureResult& result)
{
    busy = false;
    resultReady = true;
    LastPath() = result.success ? result.path : std::string();
}
} // namespace Detail
} // namespace Screenshot
