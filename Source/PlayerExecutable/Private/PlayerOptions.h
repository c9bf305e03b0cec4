#pragma once
// The player's command line.

#include <cstdint>
#include <optional>
#include <string>

namespace Quillfern
{
struct PlayerOptions
{
    int32_t frames = -1; // -1: unlimited
    bool console = false;
    int32_t loseDeviceFrame = -1; // -1: never
    int32_t failRebuilds = 0;
    std::optional<int32_t> screenWidth;
    std::optional<int32_t> screenHeight;
    std::optional<bool> screenFullscreen;
    std::optional<int32_t> monitor;
    std::string capturePath;   // --capture: the main window's image of one frame is written there as PNG
    int32_t captureFrame = -1; // --capture-frame; -1: frames - 4 of a --frames run, else frame 0
};

// The 0-based frame whose image --capture writes.
int32_t ResolveCaptureFrame(const PlayerOptions& options);

// Unknown arguments are ignored, a later option overrides an earlier one, and a value option that is
// the last argument has no value and is ignored.
PlayerOptions ParsePlayerOptions(int argc, const char* const* argv);
} // namespace Quillfern
