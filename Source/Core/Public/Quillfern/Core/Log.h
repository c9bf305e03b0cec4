#pragma once
// The engine's single diagnostic channel. Any thread formats a record at the call site and queues it;
// one long-running worker hands whole batches to every sink. Call sites test the minimum level first,
// so nothing is formatted below it: use the QF_LOG_* macros rather than Log::Write directly.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace Quillfern
{
enum class LogLevel : int32_t
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
};

struct LogEvent
{
    int32_t Level = 0;
    std::string Category;
    std::string Message;
    std::chrono::system_clock::time_point Time;
    uint32_t ThreadId = 0;
    const char* SourcePath = "";
    int32_t Line = 0;
    const char* Function = "";
};

class ILogSink
{
public:
    virtual ~ILogSink() = default;
    virtual void Write(const LogEvent& event) = 0;
    virtual void Flush() = 0;
};

// Lines on standard output, in the level's colour when the output is a terminal that may show colour
// (Platform::EnableConsoleColors, asked once at construction).
class ConsoleSink final : public ILogSink
{
public:
    ConsoleSink();
    ~ConsoleSink() override;
    ConsoleSink(const ConsoleSink&) = delete;
    ConsoleSink& operator=(const ConsoleSink&) = delete;
    void Write(const LogEvent& event) override;
    void Flush() override;

    bool WritesColors() const { return Colors; }

private:
    std::string Pending; // lines not yet handed to standard output
    bool Colors = false;
};

// Plain lines appended to a file that receives a banner each time it is opened. When the file cannot be
// opened, the sink stays and ignores Write and Flush. Lines reach the file at Flush, or once enough gather.
class FileSink final : public ILogSink
{
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void Write(const LogEvent& event) override;
    void Flush() override;
    bool IsOpen() const { return File != nullptr; }

private:
    std::FILE* File = nullptr;
    std::string Pending; // lines not yet handed to the file
};

struct LogConfig
{
    bool ConsoleSink = true;
    bool FileSink = true;
    std::string FilePath = "Logs/Engine.log";
    bool AllocateConsole = false;
};

struct ModuleApi;

namespace Log
{
// Adds the configured sinks and starts the writer (a long-running job when the job system runs, else a
// thread of the log's own). Records written before this stay queued and are written after the file banner.
// A second call while running does nothing.
void Initialize(const LogConfig& config);
void InitializeDefault();
// Writes everything queued, stops the writer and releases every sink; later records are dropped until the
// next Initialize. Harmless when the log is not running.
void Terminate();
bool IsRunning();

int32_t GetLevel();
void SetLevel(int32_t level);
inline bool Admits(LogLevel level) { return GetLevel() <= static_cast<int32_t>(level); }

// Formats and queues one record. Does not test the minimum level.
void Write(int32_t level, const char* category, const char* sourcePath, int32_t line, const char* function,
           fmt::string_view format, fmt::format_args args);

template <typename... Args>
void Message(LogLevel level, const char* category, const char* sourcePath, int32_t line, const char* function,
             fmt::format_string<Args...> format, Args&&... args)
{
    Write(static_cast<int32_t>(level), category, sourcePath, line, function, format,
          fmt::make_format_args(args...));
}

void AddSink(std::shared_ptr<ILogSink> sink);
bool RemoveSink(const ILogSink* sink);
void ClearSinks();

// Waits, at most 2 seconds, until the worker has written everything queued so far.
void Flush();

// HH:MM:SS.mmm in local time.
std::string FormatClock(std::chrono::system_clock::time_point time);
// "TRACE" .. "FATAL"; "UNKNOWN" for any other value, negative ones included.
const char* LevelName(int32_t level);
// The ANSI colour of a level; empty for unknown levels, which also get no reset.
const char* LevelColor(int32_t level);
// The part of a source path after its last '/' or '\'; the whole path when it has neither.
std::string_view SourceFileName(const char* sourcePath);
// One whole line as each sink writes it, newline included; the console form without colours is the
// one a console sink writes where colour is off.
std::string FormatConsoleLine(const LogEvent& event, bool colors = true);
std::string FormatFileLine(const LogEvent& event);

void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Log
} // namespace Quillfern

// Call-site convention: level test first, then one Write with the source location.
#define QF_LOG_AT(level, category, path, line, function, ...)                                                   \
    do                                                                                                          \
    {                                                                                                           \
        if (::Quillfern::Log::Admits(level))                                                                    \
            ::Quillfern::Log::Message(level, category, path, line, function, __VA_ARGS__);                     \
    } while (0)

#define QF_LOG(level, category, ...) QF_LOG_AT(level, category, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define QF_LOG_TRACE(category, ...) QF_LOG(::Quillfern::LogLevel::Trace, category, __VA_ARGS__)
#define QF_LOG_DEBUG(category, ...) QF_LOG(::Quillfern::LogLevel::Debug, category, __VA_ARGS__)
#define QF_LOG_INFO(category, ...) QF_LOG(::Quillfern::LogLevel::Info, category, __VA_ARGS__)
#define QF_LOG_WARN(category, ...) QF_LOG(::Quillfern::LogLevel::Warn, category, __VA_ARGS__)
#define QF_LOG_ERROR(category, ...) QF_LOG(::Quillfern::LogLevel::Error, category, __VA_ARGS__)
#define QF_LOG_FATAL(category, ...) QF_LOG(::Quillfern::LogLevel::Fatal, category, __VA_ARGS__)
