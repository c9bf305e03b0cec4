#pragma once
// Screenshots of a camera to "<Pictures>/Tarnholm/Screen_YYYY-MM-DDTHH-MM-SS.png" at the game view's size.
// One capture is in flight at a time; the HUD polls TakeSavedPath each frame for the result.
//
//   if (Screenshot::Take(camera)) ...            // queued
//   std::string path;
//   if (Screenshot::TakeSavedPath(path))         // true once per finished capture
//       path.empty() ? ...failed... : ...saved at path...

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/ScreenCapture.h>

#include <ctime>
#include <string>
#include <string_view>

namespace Screenshot
{
// False, and nothing queued, while a capture is in flight, for a null or stale camera, a game view of zero
// size, an unknown Pictures folder, or when the capture service refuses (no graphics device).
bool Take(Quillfern::Handle<Quillfern::Camera> camera);
// True exactly once per finished capture: path receives the saved file, empty when the capture failed.
bool TakeSavedPath(std::string& path);
// The path's last three components (the Pictures folder, the game's folder, the file) joined with the
// platform's separator; a shorter path keeps what it has.
std::string DisplayPath(std::string_view path);
// Opens the file manager on the file's folder; returns at once.
void ShowInFolder(std::string_view path);

// folder + "/Tarnholm/Screen_....png" for the local time; a name already taken on disk gets "_2", "_3", ...
// before ".png", so a second shot within the same second never replaces the first.
std::string MakePath(std::string_view picturesFolder, const std::tm& localTime);

namespace Detail
{
// The capture service's completion (main thread, EndFrame).
void OnCaptured(const Quillfern::ScreenCaptureResult& result);
} // namespace Detail
} // namespace Screenshot
