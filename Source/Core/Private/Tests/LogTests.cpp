#include <Quillfern/Core/BuildInfo.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace Quillfern;
using testing::HasSubstr;

namespace
{
class CaptureSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Events.push_back(event);
    }
    void Flush() override { Flushes.fetch_add(1); }
    std::vector<LogEvent> Snapshot()
    {
        std::lock_guard lock(Mutex);
        return Events;
    }
    std::vector<std::string> Messages()
    {
        std::vector<std::string> messages;
        for (const LogEvent& event : Snapshot())
            messages.push_back(event.Message);
        return messages;
    }
    std::atomic<int> Flushes{0};

private:
    std::mutex Mutex;
    std::vector<LogEvent> Events;
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream stream(text);
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::filesystem::path FreshDirectory(const char* name)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("quillfern-logtests-" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(path);
    return path;
}

LogConfig FileOnly(const std::filesystem::path& path) { return LogConfig{false, true, path.string(), false}; }
LogConfig NoSinks() { return LogConfig{false, false, "", false}; }

class LogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(JobSystem::Initialize(JobSystemConfig{2}));
        // Nothing runs the log yet, so this drops whatever earlier code queued: each test starts empty.
        Log::Flush();
    }
    void TearDown() override
    {
        Log::Terminate();
        Log::ClearSinks();
        Log::SetLevel(0);
        JobSystem::Terminate();
    }
};

LogEvent MakeEvent(int32_t level, const char* path, int32_t line = 42)
{
    LogEvent event;
    event.Level = level;
    event.Category = "Asset";
    event.Message = "mounted 3 files";
    event.Time = std::chrono::system_clock::now();
    event.SourcePath = path;
    event.Line = line;
    event.Function = "Mount";
    return event;
}

TEST(LogLines, ConsoleAndFileFormsPerLevelAndPath)
{
    struct Case { const char* Name; int32_t Level; const char* Path; const char* Color; const char* LevelText; const char* File; };
    const Case cases[] = {
        {"trace", 0, "Source/Core/Private/Asset/AssetDatabase.cpp", "\x1b[90m", "TRACE", "AssetDatabase.cpp"},
        {"debug", 1, "a/b.cpp", "\x1b[37m", "DEBUG", "b.cpp"},
        {"info", 2, "a/b.cpp", "\x1b[32m", "INFO", "b.cpp"},
        {"warn", 3, "a/b.cpp", "\x1b[33m", "WARN", "b.cpp"},
        {"error", 4, "a/b.cpp", "\x1b[31m", "ERROR", "b.cpp"},
        {"fatal", 5, "a/b.cpp", "\x1b[41;37m", "FATAL", "b.cpp"},
        {"level 7 is unknown and uncoloured", 7, "a/b.cpp", "", "UNKNOWN", "b.cpp"},
        {"negative levels are unknown", -1, "a/b.cpp", "", "UNKNOWN", "b.cpp"},
        {"backslash separators", 2, "C:\\src\\Core\\Private\\Log.cpp", "\x1b[32m", "INFO", "Log.cpp"},
        {"mixed separators", 2, "C:\\src/Core\\Log.cpp", "\x1b[32m", "INFO", "Log.cpp"},
        {"no separator", 2, "PlayerMain", "\x1b[32m", "INFO", "PlayerMain"},
        {"empty path", 2, "", "\x1b[32m", "INFO", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const LogEvent event = MakeEvent(c.Level, c.Path);
        const std::string clock = Log::FormatClock(event.Time);
        const std::string reset = c.Color[0] != '\0' ? "\x1b[0m" : "";
        EXPECT_EQ(Log::FormatConsoleLine(event), std::string(c.Color) + "[" + clock + "] [Asset] [" + c.LevelText +
                                                     "] [" + c.File + ":42]: mounted 3 files" + reset + "\n");
        EXPECT_EQ(Log::FormatConsoleLine(event, false),
                  "[" + clock + "] [Asset] [" + c.LevelText + "] [" + c.File + ":42]: mounted 3 files\n");
        EXPECT_EQ(Log::FormatFileLine(event),
                  "[" + clock + "] [Asset] [" + c.LevelText + "] [" + c.File + ":42 (Mount)]: mounted 3 files\n");
    }
}

namespace
{
// Sets or clears NO_COLOR for one scope and puts back what the environment held before.
class ScopedNoColor
{
public:
    explicit ScopedNoColor(const char* value)
    {
        if (const char* old = std::getenv("NO_COLOR"))
            Saved = old;
        if (value != nullptr)
            ::setenv("NO_COLOR", value, 1);
        else
            ::unsetenv("NO_COLOR");
    }
    ~ScopedNoColor()
    {
        if (Saved)
            ::setenv("NO_COLOR", Saved->c_str(), 1);
        else
            ::unsetenv("NO_COLOR");
    }

private:
    std::optional<std::string> Saved;
};

// Reads what is available on fd until want bytes arrived or nothing comes for two seconds.
std::string ReadAvailable(int fd, size_t want)
{
    std::string text;
    char buffer[4096];
    while (text.size() < want)
    {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 2000) <= 0)
            break;
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Points standard output at target while a fresh console sink writes every level, then puts it back.
// Returns whether the sink chose colours.
bool WriteThroughConsoleSink(int target, const std::vector<LogEvent>& events)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(target, STDOUT_FILENO);
    bool colors = false;
    {
        ConsoleSink sink;
        colors = sink.WritesColors();
        for (const LogEvent& event : events)
            sink.Write(event);
        sink.Flush();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return colors;
}
} // namespace

TEST(LogLines, ConsoleSinkColoursOnlyATerminal)
{
    std::vector<LogEvent> events;
    for (int32_t level = 0; level < 6; ++level)
        events.push_back(MakeEvent(level, "a/b.cpp"));
    std::string plain;
    std::string coloured;
    for (const LogEvent& event : events)
    {
        plain += Log::FormatConsoleLine(event, false);
        coloured += Log::FormatConsoleLine(event, true);
    }
    ASSERT_EQ(plain.find('\x1b'), std::string::npos);
    for (const char* color : {"\x1b[90m", "\x1b[37m", "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[41;37m"})
        ASSERT_THAT(coloured, HasSubstr(color));

    struct Case
    {
        const char* Name;
        bool Terminal;
        const char* NoColor; // null: unset
        bool Colours;
    };
    const Case cases[] = {
        {"pipe", false, nullptr, false},
        {"pipe, NO_COLOR=1", false, "1", false},
        {"terminal", true, nullptr, true},
        {"terminal, NO_COLOR=1", true, "1", false},
        {"terminal, NO_COLOR empty", true, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const ScopedNoColor noColor(c.NoColor);
        int reader = -1;
        int writer = -1;
        if (c.Terminal)
        {
            ASSERT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
            // Raw mode: the terminal would otherwise turn each newline into CR LF on the way through.
            termios mode{};
            ASSERT_EQ(::tcgetattr(writer, &mode), 0);
            ::cfmakeraw(&mode);
            ASSERT_EQ(::tcsetattr(writer, TCSANOW, &mode), 0);
        }
        else
        {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            reader = ends[0];
            writer = ends[1];
        }
        const bool colours = WriteThroughConsoleSink(writer, events);
        const std::string expected = c.Colours ? coloured : plain;
        const std::string written = ReadAvailable(reader, expected.size());
        ::close(writer);
        ::close(reader);
        EXPECT_EQ(colours, c.Colours);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(written.find('\x1b') != std::string::npos, c.Colours);
    }
}

TEST(LogLines, ClockIsLocalTimeWithPaddedMilliseconds)
{
    struct Case { int64_t Millis; const char* Suffix; };
    const Case cases[] = {{5, ".005"}, {1999, ".999"}, {60000, ".000"}, {-1, ".999"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Millis);
        const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000 + c.Millis));
        const std::time_t whole = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
        std::tm local{};
        localtime_r(&whole, &local);
        char expected[16];
        std::strftime(expected, sizeof(expected), "%H:%M:%S", &local);
        EXPECT_EQ(Log::FormatClock(time), std::string(expected) + c.Suffix);
    }
}

TEST_F(LogTest, WritesFileWithBannerAndStopsWritingAfterTerminate)
{
    // The directory does not exist yet: the sink creates it.
    const std::filesystem::path path = FreshDirectory("banner") / "nested" / "Engine.log";
    Log::Initialize(FileOnly(path));
    QF_LOG_WARN("Core", "low on {}", "disk");
    Log::Terminate();
    QF_LOG_ERROR("Core", "after the end");
    Log::Flush();

    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(64, '='));
    const std::regex session(R"(SESSION \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Quillfern 0\.0\.0 \(([0-9a-f]{12}), Release\))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[2], match, session)) << lines[2];
    EXPECT_EQ(match[1].str(), BuildInfo::GetCommit());
    EXPECT_EQ(lines[3], std::string(64, '='));
    EXPECT_THAT(lines[4], HasSubstr("[Core] [INFO] [Log.cpp:"));
    EXPECT_THAT(lines[4], HasSubstr("(Initialize)]: Log subsystem initialized"));
    EXPECT_THAT(lines[5], HasSubstr("[Core] [WARN] [LogTests.cpp:"));
    EXPECT_THAT(lines[5], HasSubstr("]: low on disk"));
    EXPECT_THAT(lines[6], HasSubstr("]: Shutting down log subsystem..."));
    EXPECT_EQ(ReadFile(path).find('\r'), std::string::npos) << "lines end in a bare LF";
}

TEST_F(LogTest, ReopeningAppendsAnotherBanner)
{
    const std::filesystem::path path = FreshDirectory("append") / "Engine.log";
    for (int run = 0; run < 2; ++run)
    {
        Log::Initialize(FileOnly(path));
        QF_LOG_INFO("Core", "run {}", run);
        Log::Terminate();
    }
    const std::string text = ReadFile(path);
    EXPECT_EQ(CountOf(text, "SESSION "), 2u);
    const size_t second = text.find("\n\n" + std::string(64, '=') + "\nSESSION ", text.find("run 0"));
    EXPECT_NE(second, std::string::npos) << "the second banner follows the first run's lines after a blank line";
    EXPECT_LT(text.find("run 0"), text.find("run 1"));
}

TEST_F(LogTest, SecondInitializeAddsSinksOnce)
{
    const std::filesystem::path path = FreshDirectory("twice") / "Engine.log";
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    Log::Initialize(FileOnly(path));
    Log::Initialize(FileOnly(path));
    QF_LOG_INFO("Core", "only once");
    Log::Flush();
    EXPECT_EQ(CountOf(ReadFile(path), "only once"), 1u);
    EXPECT_EQ(CountOf(ReadFile(path), "SESSION "), 1u);
    const std::vector<std::string> messages = capture->Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "only once"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Log subsystem initialized"), 1);
}

TEST_F(LogTest, UnopenableFileReportsOnStandardErrorAndOtherSinksCarryOn)
{
    // A directory named like the log file cannot be opened as one; its name needs escaping when quoted.
    const std::filesystem::path path = FreshDirectory("unopenable") / "we\"ird\\name.log";
    std::filesystem::create_directories(path);
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    testing::internal::CaptureStderr();
    Log::Initialize(FileOnly(path));
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "Failed to open log file: \"" + (path.parent_path() / "we\\\"ird\\\\name.log").string() + "\"\n");
    QF_LOG_INFO("Core", "still here");
    Log::Flush();
    EXPECT_THAT(capture->Messages(), testing::Contains("still here"));
}

TEST_F(LogTest, SinksAreAddedRemovedAndClearedInOrder)
{
    auto first = std::make_shared<CaptureSink>();
    auto second = std::make_shared<CaptureSink>();
    auto third = std::make_shared<CaptureSink>();
    Log::AddSink(first);
    Log::AddSink(second);
    Log::AddSink(third);
    Log::AddSink(nullptr); // ignored
    EXPECT_TRUE(Log::RemoveSink(second.get()));
    EXPECT_FALSE(Log::RemoveSink(second.get()));
    EXPECT_FALSE(Log::RemoveSink(nullptr));
    Log::Initialize(NoSinks());
    QF_LOG_INFO("Core", "to the remaining sinks");
    Log::Flush();
    EXPECT_THAT(first->Messages(), testing::Contains("to the remaining sinks"));
    EXPECT_THAT(third->Messages(), testing::Contains("to the remaining sinks"));
    EXPECT_TRUE(second->Messages().empty());
    EXPECT_GE(first->Flushes.load(), 1) << "sinks are flushed once per batch";

    Log::ClearSinks();
    QF_LOG_INFO("Core", "to nobody");
    Log::Flush();
    EXPECT_THAT(first->Messages(), testing::Not(testing::Contains("to nobody")));
}

struct CountedFormat
{
    static inline std::atomic<int> Formatted{0};
};
} // namespace

template <> struct fmt::formatter<CountedFormat> : fmt::formatter<int>
{
    auto format(const CountedFormat&, fmt::format_context& context) const
    {
        CountedFormat::Formatted.fetch_add(1);
        return fmt::formatter<int>::format(1, context);
    }
};

namespace
{
TEST_F(LogTest, RecordsBelowTheMinimumLevelAreNeverFormatted)
{
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    Log::SetLevel(static_cast<int32_t>(LogLevel::Warn));
    Log::Initialize(NoSinks());
    CountedFormat::Formatted = 0;
    QF_LOG_INFO("Core", "skipped {}", CountedFormat{});
    QF_LOG_DEBUG("Core", "skipped {}", CountedFormat{});
    EXPECT_EQ(CountedFormat::Formatted.load(), 0);
    QF_LOG_WARN("Core", "kept {}", CountedFormat{});
    QF_LOG_FATAL("Core", "fatal is an ordinary level {}", CountedFormat{});
    EXPECT_EQ(CountedFormat::Formatted.load(), 2);
    Log::Flush();
    const std::vector<LogEvent> events = capture->Snapshot();
    ASSERT_EQ(events.size(), 2u) << "the start-up line is below WARN too";
    EXPECT_EQ(events[0].Level, 3);
    EXPECT_EQ(events[0].Message, "kept 1");
    EXPECT_EQ(events[1].Level, 5);
}

TEST_F(LogTest, RecordsCarryTheirSourceAndThread)
{
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    Log::Initialize(NoSinks());
    QF_LOG_AT(LogLevel::Error, "Player", "Source/PlayerExecutable/Private/PlayerMain", 120, "RunPlayer", "code {}", -1);
    std::thread([] { QF_LOG_INFO("Player", "from elsewhere"); }).join();
    Log::Flush();
    const std::vector<LogEvent> events = capture->Snapshot();
    ASSERT_GE(events.size(), 3u);
    const LogEvent& fixed = events[events.size() - 2];
    EXPECT_EQ(fixed.Category, "Player");
    EXPECT_EQ(fixed.Message, "code -1");
    EXPECT_STREQ(fixed.SourcePath, "Source/PlayerExecutable/Private/PlayerMain");
    EXPECT_EQ(fixed.Line, 120);
    EXPECT_STREQ(fixed.Function, "RunPlayer");
    EXPECT_NE(fixed.ThreadId, 0u);
    EXPECT_NE(fixed.ThreadId, events.back().ThreadId);
}

TEST_F(LogTest, ManyThreadsKeepTheirOwnOrder)
{
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    Log::Initialize(NoSinks());
    constexpr int Threads = 8;
    constexpr int PerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < PerThread; ++i)
                QF_LOG_INFO("Test", "{} {}", t, i);
        });
    for (std::thread& thread : threads)
        thread.join();
    Log::Flush();
    std::vector<int> next(Threads, 0);
    int total = 0;
    for (const LogEvent& event : capture->Snapshot())
    {
        if (event.Category != "Test")
            continue;
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(event.Message.c_str(), "%d %d", &t, &i), 2);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        ++total;
    }
    EXPECT_EQ(total, Threads * PerThread);
}

class ThrowingSink final : public ILogSink
{
public:
    void Write(const LogEvent&) override { throw std::runtime_error("sink broke"); }
    void Flush() override {}
};

TEST_F(LogTest, BadInputNeverStopsTheLog)
{
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(std::make_shared<ThrowingSink>());
    Log::AddSink(capture);
    Log::Initialize(NoSinks());
    testing::internal::CaptureStderr();
    QF_LOG_INFO("Core", "first");
    Log::Flush();
    // A format string checked only at run time, and malformed, is kept with a note instead of throwing.
    EXPECT_NO_THROW(Log::Write(2, "Core", "x.cpp", 1, "F", "width {:", fmt::make_format_args()));
    Log::Write(2, nullptr, nullptr, 1, nullptr, "null texts are empty", fmt::make_format_args());
    QF_LOG_INFO("Core", "second");
    Log::Flush();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_THAT(error, HasSubstr("sink broke"));
    const std::vector<LogEvent> events = capture->Snapshot();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.back().Message, "second");
    EXPECT_THAT(events[events.size() - 3].Message, testing::StartsWith("<format error: "));
    EXPECT_THAT(events[events.size() - 3].Message, testing::EndsWith("width {:"));
    EXPECT_EQ(events[events.size() - 2].Category, "");
    EXPECT_THAT(Log::FormatFileLine(events[events.size() - 2]), HasSubstr("] [] [INFO] [:1 ()]: null texts are empty\n"));
}

TEST_F(LogTest, StartsWithoutAJobSystem)
{
    JobSystem::Terminate();
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    Log::Initialize(NoSinks());
    QF_LOG_INFO("Core", "written by the log's own thread");
    Log::Flush();
    Log::Terminate();
    EXPECT_THAT(capture->Messages(), testing::Contains("written by the log's own thread"));
}

TEST_F(LogTest, RestartsAfterTerminate)
{
    auto capture = std::make_shared<CaptureSink>();
    for (int run = 0; run < 3; ++run)
    {
        Log::AddSink(capture);
        Log::Initialize(NoSinks());
        QF_LOG_INFO("Core", "run {}", run);
        Log::Terminate();
        Log::Terminate();
    }
    const std::vector<std::string> messages = capture->Messages();
    EXPECT_THAT(messages, testing::Contains("run 2"));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Shutting down log subsystem..."), 3);
}

// A fresh process, as at program start: nothing has closed the log yet, so records written before
// Initialize wait in the queue.
TEST(LogStart, RecordsBeforeInitializeFollowTheBanner)
{
    // The child process runs this body again; it must write where the parent reads.
    const bool inChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const char* inherited = std::getenv("QF_LOGTESTS_EARLY_LOG");
    const std::filesystem::path path = inChild && inherited != nullptr ? std::filesystem::path(inherited)
                                                                       : FreshDirectory("early") / "Engine.log";
    ::setenv("QF_LOGTESTS_EARLY_LOG", path.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            JobSystem::Initialize(JobSystemConfig{2}); // logs before the log starts, as the player does
            QF_LOG_INFO("Player", "early {}", 1);
            QF_LOG_WARN("Player", "early {}", 2);
            Log::Initialize(FileOnly(path));
            QF_LOG_INFO("Player", "late");
            Log::Terminate();
            JobSystem::Terminate();
            QF_LOG_INFO("Player", "dropped");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[2].rfind("SESSION ", 0), 0u);
    EXPECT_THAT(lines[4], HasSubstr("]: JobSystem initialized with 2 worker(s)"));
    EXPECT_THAT(lines[5], HasSubstr("[INFO] [LogTests.cpp:"));
    EXPECT_THAT(lines[5], HasSubstr("]: early 1"));
    EXPECT_THAT(lines[6], HasSubstr("[WARN] [LogTests.cpp:"));
    EXPECT_THAT(lines[6], HasSubstr("]: early 2"));
    EXPECT_THAT(lines[7], HasSubstr("]: Log subsystem initialized"));
    EXPECT_THAT(lines[8], HasSubstr("]: late"));
    // The log stops before the job system, so the job system's closing line is not written.
    EXPECT_THAT(lines[9], HasSubstr("]: Shutting down log subsystem..."));
}
} // namespace
