#pragma once
// Shared by the reflection tests: a running log with a capturing sink, and the registry started once.

#include <Quillfern/Core/Log.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quillfern::Testing
{
class CaptureSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Events.push_back(event);
    }
    void Flush() override {}
    std::vector<LogEvent> Take()
    {
        Log::Flush();
        std::lock_guard lock(Mutex);
        std::vector<LogEvent> events;
        events.swap(Events);
        return events;
    }

private:
    std::mutex Mutex;
    std::vector<LogEvent> Events;
};

// Adds a capturing sink for the scope of one test.
class LogCapture
{
public:
    LogCapture() : Sink(std::make_shared<CaptureSink>())
    {
        Log::Flush();
        Log::AddSink(Sink);
    }
    ~LogCapture() { Log::RemoveSink(Sink.get()); }
    std::vector<LogEvent> Take() { return Sink->Take(); }

private:
    std::shared_ptr<CaptureSink> Sink;
};
} // namespace Quillfern::Testing
