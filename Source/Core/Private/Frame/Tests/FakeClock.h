#pragma once
// A hand-driven tick source for the time service: microsecond ticks that move only when a test says so.
// Installing it restarts the service's clock; the destructor puts the real counter back.

#include <Quillfern/Core/Time.h>

#include <cmath>
#include <cstdint>

namespace Quillfern::Testing
{
class FakeClock
{
public:
    static constexpr uint64_t Frequency = 1000000;

    FakeClock()
    {
        Ticks() = 5 * Frequency; // non-zero: 0 reads as "no frame yet" in the pacer
        Time::SetTickSource({&Read, nullptr, Frequency});
    }
    ~FakeClock() { Time::SetTickSource({}); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    static uint64_t& Ticks()
    {
        static uint64_t ticks = 0;
        return ticks;
    }
    static void Advance(double seconds) { Ticks() += static_cast<uint64_t>(std::llround(seconds * Frequency)); }
    static void AdvanceTicks(uint64_t ticks) { Ticks() += ticks; }

private:
    static uint64_t Read(void*) { return Ticks(); }
};
} // namespace Quillfern::Testing
