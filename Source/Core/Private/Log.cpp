// Provisional log: writes each record straight to standard output. Replaced by the queued log.
#include <Quillfern/Core/Log.h>

#include <cstdio>
#include <mutex>

namespace Quillfern::Log
{
namespace
{
int32_t MinimumLevel = 0;
std::mutex Mutex;
} // namespace

void Initialize(const LogConfig&) {}
void InitializeDefault() {}
void Terminate() {}
bool IsRunning() { return false; }
int32_t GetLevel() { return MinimumLevel; }
void SetLevel(int32_t level) { MinimumLevel = level; }

const char* LevelName(int32_t level)
{
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    return static_cast<uint32_t>(level) < 6 ? names[level] : "UNKNOWN";
}

void Write(int32_t level, const char* category, const char*, int32_t, const char*, fmt::string_view format,
           fmt::format_args args)
{
    std::string message = fmt::vformat(format, args);
    std::lock_guard lock(Mutex);
    std::fprintf(stdout, "[%s] [%s] %s\n", category, LevelName(level), message.c_str());
}

void AddSink(std::shared_ptr<ILogSink>) {}
bool RemoveSink(const ILogSink*) { return false; }
void ClearSinks() {}
void Flush() { std::fflush(stdout); }
std::string FormatClock(std::chrono::system_clock::time_point) { return {}; }
void PublishToModuleApi(ModuleApi&) {}
void AdoptFromModuleApi(const ModuleApi&) {}
} // namespace Quillfern::Log
