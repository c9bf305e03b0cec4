#pragma once
// Collects the log records written while it lives, for checking level, category and text.

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quillfern::Testing
{
class CapturingSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        Events.push_back(event);
    }
    void Flush() override {}

    std::vector<LogEvent> Snapshot()
    {
        std::lock_guard lock(Mutex);
        return Events;
    }
    void Clear()
    {
        std::lock_guard lock(Mutex);
        Events.clear();
    }

private:
    std::mutex Mutex;
    std::vector<LogEvent> Events;
};

class LogCapture
{
public:
    LogCapture()
    {
        // Records reach sinks only through a running log; one without sinks of its own is enough.
        Log::Initialize(LogConfig{false, false, "", false});
        Log::AddSink(Sink);
        Clear();
    }
    ~LogCapture() { Log::RemoveSink(Sink.get()); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEvent> Records()
    {
        Log::Flush();
        return Sink->Snapshot();
    }
    void Clear()
    {
        Log::Flush();
        Sink->Clear();
    }
    // How many records have exactly this level, category and message.
    size_t Count(LogLevel level, const std::string& category, const std::string& message)
    {
        const std::vector<LogEvent> records = Records();
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const LogEvent& event) {
            return event.Level == static_cast<int32_t>(level) && event.Category == category && event.Message == message;
        }));
    }

private:
    std::shared_ptr<CapturingSink> Sink = std::make_shared<CapturingSink>();
};
} // namespace Quillfern::Testing
