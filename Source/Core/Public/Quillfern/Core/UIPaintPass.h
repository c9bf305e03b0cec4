#pragma once
// Paint passes: every Context::Paint is one pass with a number of its own (process-wide, never reused), so
// that code run from paint callbacks can do its once-per-frame work (read a clock, refresh a cache) once for
// all the elements it paints instead of once per element.
//
//   if (UI::GetPaintPass() != cachedPass) { cachedPass = UI::GetPaintPass(); cachedNow = ReadClock(); }
//
// Main thread only, like the contexts themselves.
#include <cstdint>

namespace Quillfern::UI
{
namespace Detail
{
// Written only by Context::Paint; read through GetPaintPass, which a paint callback may call per element.
extern uint64_t RunningPaintPass;
} // namespace Detail

// The number of the paint pass running now; 0 while no Context::Paint runs. A paint nested in a paint
// callback runs a pass of its own, after which the outer pass's number comes back.
inline uint64_t GetPaintPass() { return Detail::RunningPaintPass; }
} // namespace Quillfern::UI
