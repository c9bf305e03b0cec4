#include "PlayerOptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Quillfern
{
namespace
{
// Base-10 with no end check, as strtol reads it: "12abc" is 12, "abc" is 0.
int32_t ReadInteger(const char* text)
{
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// Decimal digits only, at most INT32_MAX; false for anything else ("", "-1", "3x", "1e3").
bool ReadFrameIndex(const char* text, int32_t& value)
{
    int64_t result = 0;
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
    {
        if (*text < '0' || *text > '9')
            return false;
        result = result * 10 + (*text - '0');
        if (result > INT32_MAX)
            return false;
    }
    value = static_cast<int32_t>(result);
    return true;
}
} // namespace

const char* const PlayerUsage = "usage: tarnholm [--frames N] [--console] [--lose-device N] [--fail-rebuilds N] "
                                "[--screen-width N] [--screen-height N] [--screen-fullscreen 0|1] [--monitor N] "
                                "[--capture PATH] [--capture-frame N] [--screenshot-frame N]";

PlayerOptions ParsePlayerOptions(int argc, const char* const* argv)
{
    PlayerOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        const bool hasValue = i + 1 < argc;
        auto is = [argument](const char* name) { return std::strcmp(argument, name) == 0; };
        if (is("--console"))
        {
            options.console = true;
            continue;
        }
        if (!hasValue)
            continue;
        if (is("--frames"))
            options.frames = std::max(0, ReadInteger(argv[++i]));
        else if (is("--lose-device"))
            options.loseDeviceFrame = ReadInteger(argv[++i]);
        else if (is("--fail-rebuilds"))
            options.failRebuilds = std::max(0, ReadInteger(argv[++i]));
        else if (is("--screen-width"))
            options.screenWidth = ReadInteger(argv[++i]);
        else if (is("--screen-height"))
            options.screenHeight = ReadInteger(argv[++i]);
        else if (is("--screen-fullscreen"))
            options.screenFullscreen = ReadInteger(argv[++i]) != 0;
        else if (is("--monitor"))
            options.monitor = ReadInteger(argv[++i]);
        else if (is("--capture"))
            options.capturePath = argv[++i];
        else if (is("--capture-frame") || is("--screenshot-frame"))
        {
            // A frame the run can't name would capture some other frame than the one asked for.
            int32_t& frame = is("--capture-frame") ? options.captureFrame : options.screenshotFrame;
            const char* value = argv[++i];
            if (!ReadFrameIndex(value, frame))
            {
                frame = -1;
                options.usageError = std::string(argument) + " needs a frame number (0 or more), not '" + value + "'";
            }
        }
    }
    return options;
}

int32_t ResolveCaptureFrame(const PlayerOptions& options)
{
    if (options.captureFrame >= 0)
        return options.captureFrame;
    return options.frames > 0 ? std::max(0, options.frames - 4) : 0;
}
} // namespace Quillfern
