#pragma once
// Captures log records in tests: a sink that keeps level, category, message, function and source position
// of every record, and a scoped installer that listens to the log for the life of one test.

#include <Quillfern/Core/Log.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern::Testing
{
struct CapturedLogRecord
{
    LogLevel Level;
    std::string Category;
    std::string Message;
    std::string Function;
    std::string SourcePath;
    int32_t Line = 0;
};

class CapturingLogSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Records.push_back({static_cast<LogLevel>(event.Level), event.Category, event.Message, event.Function,
                           event.SourcePath, event.Line});
    }
    void Flush() override {}

    // The records written since the last call; flushes the log first so queued records are included.
    std::vector<CapturedLogRecord> Take()
    {
        Log::Flush();
        std::lock_guard lock(Mutex);
        return std::exchange(Records, {});
    }

private:
    std::mutex Mutex;
    std::vector<CapturedLogRecord> Records;
};

// Adds a capturing sink for its own lifetime. Removal flushes first, so a record still queued when one
// test ends is delivered to this sink rather than to the next test's.
class ScopedLogCapture
{
public:
    ScopedLogCapture()
    {
        Log::Flush();
        Log::AddSink(Sink);
    }
    ~ScopedLogCapture()
    {
        Log::Flush();
        Log::RemoveSink(Sink.get());
    }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<CapturedLogRecord> Take() { return Sink->Take(); }
    CapturingLogSink& GetSink() { return *Sink; }

private:
    std::shared_ptr<CapturingLogSink> Sink = std::make_shared<CapturingLogSink>();
};
} // namespace Quillfern::Testing
