#pragma once
// Collects the log records written while it lives, for checking level, category and text. Unlike the
// shared capture, Records() keeps what it returned until Clear(), so a test can look more than once.

#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern::Testing
{
class LogCapture
{
public:
    LogCapture() { Clear(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLogRecord> Records()
    {
        for (CapturedLogRecord& record : Capture.Take())
            Kept.push_back(std::move(record));
        return Kept;
    }
    void Clear()
    {
        Capture.Take();
        Kept.clear();
    }
    // How many records have exactly this level, category and message.
    size_t Count(LogLevel level, const std::string& category, const std::string& message)
    {
        const std::vector<CapturedLogRecord> records = Records();
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), [&](const CapturedLogRecord& record) {
            return record.Level == level && record.Category == category && record.Message == message;
        }));
    }

private:
    // Records reach sinks only through a running log; one without sinks of its own is enough. Started
    // before the capture below is installed.
    struct LogStarter
    {
        LogStarter() { Log::Initialize(LogConfig{false, false, "", false}); }
    };
    LogStarter Started;
    ScopedLogCapture Capture;
    std::vector<CapturedLogRecord> Kept;
};
} // namespace Quillfern::Testing
