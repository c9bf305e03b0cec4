#pragma once
// The least CPU-scope profiler: named scopes on the main thread, summed per frame.
//
//   Profiler::SetEnabled(true);                  // once, on the main thread (the thread it is enabled on)
//   { QF_PROFILE_SCOPE("Scene Update"); ... }    // anywhere on that thread
//   Profiler::CaptureFrame();                    // once a frame: the sums so far become the results
//   for (const Profiler::ScopeResult& scope : Profiler::GetResults()) ...
//
// A scope's name must be a string literal (or live as long as the program): only the pointer is kept.
// Disabled (the default), a scope costs one relaxed atomic load and a branch on entry and one branch on
// exit; it takes no time stamp. Scopes on other threads are not recorded, so worker code may carry them.
// One frame keeps at most MaxScopes distinct (name, depth) pairs; scopes beyond them are not counted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

namespace Quillfern::Profiler
{
inline constexpr uint32_t MaxScopes = 128;

struct ScopeResult
{
    const char* name = "";
    double milliseconds = 0.0; // summed over the frame's calls
    uint32_t calls = 0;
    int32_t depth = 0; // 0: outermost
};

// Enabling records the calling thread as the one whose scopes count, and starts an empty frame.
void SetEnabled(bool enabled);
bool IsEnabled();
// Takes the scopes summed since the last capture as the results and starts the next frame's sums.
void CaptureFrame();
// The last captured frame's scopes, in the order each was first entered; valid until the next CaptureFrame.
std::span<const ScopeResult> GetResults();

namespace Detail
{
// Read inline by every scope, so a disabled scope makes no call.
extern std::atomic<bool> Enabled;
bool Enter(const char* name);
void Leave(std::chrono::steady_clock::time_point start);
} // namespace Detail

class Scope
{
public:
    explicit Scope(const char* name)
    {
        if (Detail::Enabled.load(std::memory_order_relaxed) && Detail::Enter(name))
        {
            Active = true;
            Start = std::chrono::steady_clock::now();
        }
    }
    ~Scope()
    {
        if (Active)
            Detail::Leave(Start);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool Active = false;
    std::chrono::steady_clock::time_point Start;
};
} // namespace Quillfern::Profiler

#define QF_PROFILE_CONCAT_INNER(a, b) a##b
#define QF_PROFILE_CONCAT(a, b) QF_PROFILE_CONCAT_INNER(a, b)
#define QF_PROFILE_SCOPE(name) ::Quillfern::Profiler::Scope QF_PROFILE_CONCAT(qfProfileScope, __LINE__)(name)
