// The "-resume" position line on arbitrary text: read or refused, never a crash, and every value it hands
// to the camera and the pose is finite and in range. A line the strict form accepts is always readable.
#include "UI/LoadScreen.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    ResumePose pose;
    const bool read = ReadResumeLine(line, pose);
    if (read && (!std::isfinite(pose.yaw) || !std::isfinite(pose.pitch) || !std::isfinite(pose.zoom) ||
                 pose.posture < 0 || pose.posture > 1000))
        std::abort();
    if (IsResumeLine(line) && !read)
        std::abort();
    return 0;
}
