#pragma once
// Hooks for the job system's own tests; nothing else calls them.

#include <cstdint>

namespace Quillfern::JobSystem::Testing
{
// Sets a slot's generation directly, so a test can reach the wrap of the 32-bit counter without running
// four billion jobs. Only for an idle slot of a running system.
void SetSlotGeneration(uint32_t slot, uint32_t generation);
// Threads of long-running jobs still listed for joining: running, or ended and not yet taken by a later
// thread's end or a long-running job's start.
uint32_t GetDedicatedThreadCount();
} // namespace Quillfern::JobSystem::Testing
