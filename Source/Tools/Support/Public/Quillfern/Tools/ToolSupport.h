#pragma once
// What the command-line tools share: warnings and errors of the engine code printed to stderr as they
// are logged, and whole-file reads and writes.
#include <Quillfern/Core/Log.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace Quillfern::Tools
{
// Prints each warning and error as "category: message"; counts the errors so a tool can tell whether the
// engine already explained a failure.
class StderrLogSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        if (event.Level < int32_t(LogLevel::Warn))
            return;
        std::lock_guard lock(Mutex);
        std::fprintf(stderr, "%s: %s\n", event.Category.c_str(), event.Message.c_str());
        if (event.Level >= int32_t(LogLevel::Error))
            ++Errors;
    }
    void Flush() override {}

    std::mutex Mutex;
    int Errors = 0;
};

// A path that opens but cannot be read (a directory) makes the stream buffer throw: that is a failed read.
template <typename Bytes> bool ReadWholeFileInto(const std::string& path, Bytes& out)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    try
    {
        out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    catch (const std::ios_base::failure&)
    {
        out.clear();
        return false;
    }
    return !file.bad();
}

inline bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) { return ReadWholeFileInto(path, out); }

inline bool ReadWholeFile(const std::string& path, std::string& out) { return ReadWholeFileInto(path, out); }

inline bool WriteWholeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(static_cast<const char*>(data), std::streamsize(size));
    file.close();
    return !file.fail();
}
} // namespace Quillfern::Tools
