// The queued log: writers format at the call site and append to one queue under one mutex; a single writer
// takes the whole queue at a time and hands it to the sinks outside the mutex, so a slow sink never holds
// up the threads that log.
#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ModuleApi.h>
#include <Quillfern/Core/Platform.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace Quillfern
{
namespace
{
constexpr const char* LevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
constexpr const char* LevelColors[] = {"\x1b[90m", "\x1b[37m", "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[41;37m"};
constexpr const char* ColorReset = "\x1b[0m";
constexpr uint32_t LevelCount = 6;
constexpr auto FlushTimeout = std::chrono::seconds(2);
constexpr size_t QueueReserve = 4096;

struct LogState
{
    std::vector<std::shared_ptr<ILogSink>> Sinks;
    std::atomic<int32_t> MinimumLevel{0};
    std::vector<LogEvent> Queue;
    std::mutex Mutex;
    std::condition_variable WorkerWake;
    std::condition_variable FlushWake;
    JobHandle Worker = 0;
    // Used instead of a job when the log starts without a running job system.
    std::thread OwnWorker;
    uint64_t Enqueued = 0;
    uint64_t Written = 0;
    std::atomic<bool> Running{false};
    std::atomic<bool> Closed{false};
};

LogState* Adopted = nullptr;

LogState& State()
{
    if (Adopted != nullptr)
        return *Adopted;
    // Never destroyed: threads that are still running at exit (a writer the program never stopped, a job
    // that logs) would otherwise lock a destroyed mutex during static destruction.
    static LogState* const own = new LogState;
    return *own;
}

uint32_t CurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

// Local time split at the second; the text of the last second is kept, since a batch of records mostly
// shares it and the local-time conversion is the costliest part of a line.
class ClockFormatter
{
public:
    void Append(std::string& out, std::chrono::system_clock::time_point time)
    {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
        const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
        if (whole != CachedSecond || CachedText[0] == '\0')
        {
            std::tm local{};
            localtime_r(&whole, &local);
            if (std::strftime(CachedText, sizeof(CachedText), "%H:%M:%S", &local) == 0)
                std::memcpy(CachedText, "00:00:00", 9);
            CachedSecond = whole;
        }
        out.append(CachedText);
        fmt::format_to(std::back_inserter(out), ".{:03}", static_cast<int>(millis));
    }

private:
    std::time_t CachedSecond = 0;
    char CachedText[16] = {};
};

thread_local ClockFormatter ThreadClock;

// The four bracketed fields shared by both line forms; the function name appears only in the file form.
void AppendFields(std::string& out, const LogEvent& event, bool withFunction)
{
    out.push_back('[');
    ThreadClock.Append(out, event.Time);
    out.append("] [");
    out.append(event.Category);
    out.append("] [");
    out.append(Log::LevelName(event.Level));
    out.append("] [");
    out.append(Log::SourceFileName(event.SourcePath));
    fmt::format_to(std::back_inserter(out), ":{}", event.Line);
    if (withFunction)
    {
        out.append(" (");
        out.append(event.Function != nullptr ? event.Function : "");
        out.push_back(')');
    }
    out.append("]: ");
    out.append(event.Message);
}

void AppendConsoleLine(std::string& out, const LogEvent& event, bool colors)
{
    const char* color = colors ? Log::LevelColor(event.Level) : "";
    out.append(color);
    AppendFields(out, event, false);
    if (color[0] != '\0')
        out.append(ColorReset);
    out.push_back('\n');
}

void AppendFileLine(std::string& out, const LogEvent& event)
{
    AppendFields(out, event, true);
    out.push_back('\n');
}

std::string QuotedPath(const std::string& path)
{
    std::string quoted = "\"";
    for (char c : path)
    {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string SessionBanner()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    if (std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local) == 0)
        stamp[0] = '\0';
    const std::string rule(64, '=');
    return fmt::format("\n{0}\nSESSION {1} | Quillfern {2} ({3}, {4})\n{0}\n", rule, stamp, BuildInfo::GetVersion(),
                       BuildInfo::GetCommit(), BuildInfo::GetConfiguration());
}

void RunWorker(void*)
{
    LogState& state = State();
    std::vector<LogEvent> batch;
    std::vector<std::shared_ptr<ILogSink>> sinks;
    for (;;)
    {
        std::unique_lock lock(state.Mutex);
        state.WorkerWake.wait(lock, [&] { return !state.Queue.empty() || !state.Running.load(); });
        if (state.Queue.empty())
            break; // stopped, and everything queued until now is written
        // The swap hands the emptied batch's capacity back to the queue, so steady logging reuses two buffers.
        batch.swap(state.Queue);
        if (state.Queue.capacity() < QueueReserve)
            state.Queue.reserve(QueueReserve);
        sinks = state.Sinks;
        lock.unlock();

        for (const LogEvent& event : batch)
            for (const std::shared_ptr<ILogSink>& sink : sinks)
            {
                // A sink that throws loses that record only; the writer, and every other sink, carry on.
                try
                {
                    sink->Write(event);
                }
                catch (const std::exception& error)
                {
                    std::fprintf(stderr, "Log sink failed: %s\n", error.what());
                }
                catch (...)
                {
                    std::fprintf(stderr, "Log sink failed\n");
                }
            }
        for (const std::shared_ptr<ILogSink>& sink : sinks)
        {
            try
            {
                sink->Flush();
            }
            catch (...)
            {
                std::fprintf(stderr, "Log sink failed to flush\n");
            }
        }

        lock.lock();
        state.Written += batch.size();
        lock.unlock();
        state.FlushWake.notify_all();
        batch.clear();
        sinks.clear();
    }
}

} // namespace

ConsoleSink::ConsoleSink() : Colors(Platform::EnableConsoleColors()) {}

ConsoleSink::~ConsoleSink() { Flush(); }

// Both sinks gather a batch's lines and write them in one call at Flush (the writer flushes once per batch),
// or sooner when the gathered text grows large.
constexpr size_t SinkBufferLimit = 64 * 1024;

void ConsoleSink::Write(const LogEvent& event)
{
    AppendConsoleLine(Pending, event, Colors);
    if (Pending.size() >= SinkBufferLimit)
        Flush();
}

void ConsoleSink::Flush()
{
    if (!Pending.empty())
        std::fwrite(Pending.data(), 1, Pending.size(), stdout);
    Pending.clear();
    std::fflush(stdout);
}

FileSink::FileSink(const std::string& path)
{
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);
    // Binary append: lines end in a bare LF, and every write lands at the end even if another process
    // appends to the same file.
    File = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    if (File == nullptr)
    {
        std::fprintf(stderr, "Failed to open log file: %s\n", QuotedPath(path).c_str());
        return;
    }
    const std::string banner = SessionBanner();
    std::fwrite(banner.data(), 1, banner.size(), File);
    std::fflush(File);
}

FileSink::~FileSink()
{
    if (File == nullptr)
        return;
    Flush();
    std::fclose(File);
}

void FileSink::Write(const LogEvent& event)
{
    if (File == nullptr)
        return;
    AppendFileLine(Pending, event);
    if (Pending.size() >= SinkBufferLimit)
        Flush();
}

void FileSink::Flush()
{
    if (File == nullptr)
        return;
    if (!Pending.empty())
        std::fwrite(Pending.data(), 1, Pending.size(), File);
    Pending.clear();
    std::fflush(File);
}

namespace Log
{
void Initialize(const LogConfig& config)
{
    LogState& state = State();
    bool expected = false;
    if (!state.Running.compare_exchange_strong(expected, true))
        return;
    state.Closed.store(false);

    if (config.ConsoleSink && Platform::AttachConsole(config.AllocateConsole))
        AddSink(std::make_shared<ConsoleSink>());
    if (config.FileSink)
        AddSink(std::make_shared<FileSink>(config.FilePath));

    {
        // Room for a burst before the first growth; the writer swaps buffers, so both keep their capacity.
        std::lock_guard lock(state.Mutex);
        state.Queue.reserve(QueueReserve);
    }
    if (JobSystem::IsRunning())
        state.Worker = JobSystem::Schedule(&RunWorker, nullptr, nullptr, {}, true);
    else
        state.OwnWorker = std::thread(&RunWorker, nullptr);

    bool hasSinks = false;
    {
        std::lock_guard lock(state.Mutex);
        hasSinks = !state.Sinks.empty();
    }
    if (hasSinks)
        QF_LOG_INFO("Core", "Log subsystem initialized");
}

void InitializeDefault() { Initialize(LogConfig{true, true, "Logs/Engine.log", false}); }

void Terminate()
{
    LogState& state = State();
    if (!state.Running.load())
        return;
    QF_LOG_INFO("Core", "Shutting down log subsystem...");
    state.Closed.store(true);
    {
        std::lock_guard lock(state.Mutex);
        bool expected = true;
        if (!state.Running.compare_exchange_strong(expected, false))
            return;
    }
    state.WorkerWake.notify_all();
    if (state.Worker != 0)
        JobSystem::Wait(state.Worker);
    state.Worker = 0;
    if (state.OwnWorker.joinable())
        state.OwnWorker.join();

    std::vector<std::shared_ptr<ILogSink>> released;
    {
        std::lock_guard lock(state.Mutex);
        released.swap(state.Sinks);
    }
    // Released outside the mutex: a sink's destructor may itself log.
    released.clear();
}

bool IsRunning() { return State().Running.load(); }

int32_t GetLevel() { return State().MinimumLevel.load(std::memory_order_relaxed); }
void SetLevel(int32_t level) { State().MinimumLevel.store(level, std::memory_order_relaxed); }

void Write(int32_t level, const char* category, const char* sourcePath, int32_t line, const char* function,
           fmt::string_view format, fmt::format_args args)
{
    LogState& state = State();
    if (state.Closed.load(std::memory_order_relaxed))
        return;

    LogEvent event;
    event.Level = level;
    event.Category = category != nullptr ? category : "";
    // A malformed format string reaching here at run time is our caller's bug; keep the record, say so and
    // keep the raw format text, rather than throw out of a log call.
    try
    {
        event.Message = fmt::vformat(format, args);
    }
    catch (const fmt::format_error& error)
    {
        event.Message = fmt::format("<format error: {}> {}", error.what(), std::string_view(format.data(), format.size()));
    }
    event.Time = std::chrono::system_clock::now();
    event.ThreadId = CurrentThreadId();
    event.SourcePath = sourcePath != nullptr ? sourcePath : "";
    event.Line = line;
    event.Function = function != nullptr ? function : "";

    bool wake = false;
    {
        std::lock_guard lock(state.Mutex);
        // Tested again under the mutex: a record that slips past Terminate's last pass would otherwise sit in
        // the queue unwritten and later be reported as dropped.
        if (state.Closed.load(std::memory_order_relaxed))
            return;
        // The writer sleeps only on an empty queue, so only the record that makes it non-empty must wake it.
        wake = state.Queue.empty();
        state.Queue.push_back(std::move(event));
        ++state.Enqueued;
    }
    if (wake)
        state.WorkerWake.notify_one();
}

void AddSink(std::shared_ptr<ILogSink> sink)
{
    if (sink == nullptr)
        return;
    LogState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Sinks.push_back(std::move(sink));
}

bool RemoveSink(const ILogSink* sink)
{
    LogState& state = State();
    std::shared_ptr<ILogSink> removed;
    {
        std::lock_guard lock(state.Mutex);
        for (auto it = state.Sinks.begin(); it != state.Sinks.end(); ++it)
            if (it->get() == sink)
            {
                removed = std::move(*it);
                state.Sinks.erase(it);
                break;
            }
    }
    return removed != nullptr;
}

void ClearSinks()
{
    LogState& state = State();
    std::vector<std::shared_ptr<ILogSink>> released;
    std::lock_guard lock(state.Mutex);
    released.swap(state.Sinks);
}

void Flush()
{
    LogState& state = State();
    std::unique_lock lock(state.Mutex);
    const uint64_t target = state.Enqueued;
    if (state.Written >= target)
        return;
    if (state.Running.load())
    {
        state.WorkerWake.notify_one();
        state.FlushWake.wait_until(lock, std::chrono::steady_clock::now() + FlushTimeout,
                                   [&] { return state.Written >= target; });
        return;
    }
    // No writer will ever take these: they were queued into a log that is not running.
    const size_t dropped = state.Queue.size();
    state.Queue.clear();
    state.Written = state.Enqueued;
    lock.unlock();
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        std::fprintf(stderr,
                     "[Module] dropped %zu log event(s) queued before the log started (a module unloaded under "
                     "them)\n",
                     dropped);
}

std::string FormatClock(std::chrono::system_clock::time_point time)
{
    std::string text;
    ThreadClock.Append(text, time);
    return text;
}

const char* LevelName(int32_t level)
{
    return static_cast<uint32_t>(level) < LevelCount ? LevelNames[level] : "UNKNOWN";
}

const char* LevelColor(int32_t level)
{
    return static_cast<uint32_t>(level) < LevelCount ? LevelColors[level] : "";
}

std::string_view SourceFileName(const char* sourcePath)
{
    if (sourcePath == nullptr)
        return {};
    const std::string_view path(sourcePath);
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FormatConsoleLine(const LogEvent& event, bool colors)
{
    std::string line;
    AppendConsoleLine(line, event, colors);
    return line;
}

std::string FormatFileLine(const LogEvent& event)
{
    std::string line;
    AppendFileLine(line, event);
    return line;
}

void PublishToModuleApi(ModuleApi& api) { ModuleApi::WriteSlot(api, CoreService::LogState, &State()); }

void AdoptFromModuleApi(const ModuleApi& api)
{
    if (void* state = ModuleApi::ReadSlot(api, CoreService::LogState))
        Adopted = static_cast<LogState*>(state);
}
} // namespace Log
} // namespace Quillfern
