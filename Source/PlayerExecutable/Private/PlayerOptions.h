#pragma once
// The player's command line.

#include <cstdint>
#include <optional>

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
};

// Unknown arguments are ignored, a later option overrides an earlier one, and a value option that is
// the last argument has no value and is ignored.
PlayerOptions ParsePlayerOptions(int argc, const char* const* argv);
} // namespace Quillfern
