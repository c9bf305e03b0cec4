#pragma once
// Number conversions the animation readers and the state machine share.

#include <cmath>
#include <cstdint>
#include <limits>

namespace Quillfern
{
// value truncated toward zero and held to the i32 range, so no float ever reaches an integer conversion
// it can't take; false (out unchanged) for NaN.
inline bool AnimationTruncateToInt32(double value, int32_t& out)
{
    if (std::isnan(value))
        return false;
    const double truncated = std::trunc(value);
    if (truncated >= 2147483647.0)
        out = std::numeric_limits<int32_t>::max();
    else if (truncated <= -2147483648.0)
        out = std::numeric_limits<int32_t>::min();
    else
        out = static_cast<int32_t>(truncated);
    return true;
}
} // namespace Quillfern
