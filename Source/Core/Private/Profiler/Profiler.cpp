#include <Quillfern/Core/Profiler.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace Quillfern::Profiler
{
namespace
{
// Deeper nesting than this is not recorded (its scopes cost the disabled path's price).
constexpr int32_t MaxDepth = 64;

struct State
{
    std::thread::id owner;
    int32_t depth = 0;
    std::array<const char*, MaxDepth> open{};
    std::array<ScopeResult, MaxScopes> frame{};
    uint32_t frameCount = 0;
    std::array<ScopeResult, MaxScopes> results{};
    uint32_t resultCount = 0;
};

State& GetState()
{
    static State state;
    return state;
}

bool SameName(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }

// A scope is summed when it ends, so one that spans a CaptureFrame counts in the frame it ends in.
ScopeResult* FindOrAdd(State& state, const char* name, int32_t depth)
{
    for (uint32_t i = 0; i < state.frameCount; ++i)
    {
        ScopeResult& entry = state.frame[i];
        if (entry.depth == depth && SameName(entry.name, name))
            return &entry;
    }
    if (state.frameCount == MaxScopes)
        return nullptr;
    ScopeResult& entry = state.frame[state.frameCount++];
    entry = ScopeResult{name, 0.0, 0, depth};
    return &entry;
}
} // namespace

void SetEnabled(bool enabled)
{
    State& state = GetState();
    if (enabled)
    {
        state.owner = std::this_thread::get_id();
        state.depth = 0;
        state.frameCount = 0;
    }
    Detail::Enabled.store(enabled, std::memory_order_relaxed);
}

bool IsEnabled() { return Detail::Enabled.load(std::memory_order_relaxed); }

void CaptureFrame()
{
    State& state = GetState();
    std::copy_n(state.frame.begin(), state.frameCount, state.results.begin());
    state.resultCount = state.frameCount;
    state.frameCount = 0;
}

std::span<const ScopeResult> GetResults()
{
    const State& state = GetState();
    return {state.results.data(), state.resultCount};
}

namespace Detail
{
std::atomic<bool> Enabled{false};

bool Enter(const char* name)
{
    State& state = GetState();
    if (!Enabled.load(std::memory_order_relaxed) || std::this_thread::get_id() != state.owner ||
        state.depth >= MaxDepth)
        return false;
    state.open[state.depth++] = name;
    return true;
}

void Leave(std::chrono::steady_clock::time_point start)
{
    const auto end = std::chrono::steady_clock::now();
    State& state = GetState();
    // A scope entered before the profiler was switched off (or re-enabled) still closes here.
    if (state.depth <= 0)
        return;
    const int32_t depth = --state.depth;
    if (ScopeResult* entry = FindOrAdd(state, state.open[depth], depth))
    {
        entry->milliseconds += std::chrono::duration<double, std::milli>(end - start).count();
        ++entry->calls;
    }
}
} // namespace Detail
} // namespace Quillfern::Profiler
