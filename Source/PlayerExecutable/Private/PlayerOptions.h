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
    int32_t screenshotFrame = -1; // --screenshot-frame: the main camera's screenshot at that frame; -1: none
    std::string usageError;    // set when a value is refused; the player then doesn't start
};

// The player's usage line, printed with a usage error.
extern const char* const PlayerUsage;

// The 0-based frame whose image --capture writes.
int32_t ResolveCaptureFrame(const PlayerOptions& options);

// Unknown arguments are ignored, a later option overrides an earlier one, and a value option that is
// the last argument has no value and is ignored. --capture-frame takes only a non-negative integer: any
// other value sets usageError, and so does the same for --screenshot-frame.
PlayerOptions ParsePlayerOptions(int argc, const char* const* argv);
} // namespace Quillfern
