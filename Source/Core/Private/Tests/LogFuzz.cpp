// Feeds arbitrary levels, paths, categories and run-time format strings through the log's write and line
// formatting: nothing may crash, throw, or produce a line that does not end its record.
#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Quillfern;

namespace
{
std::string TakeField(const uint8_t*& data, size_t& size)
{
    if (size == 0)
        return {};
    const size_t length = std::min<size_t>(data[0], size - 1);
    std::string field(reinterpret_cast<const char*>(data + 1), length);
    data += 1 + length;
    size -= 1 + length;
    return field;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t level = 0;
    if (size >= 4)
    {
        std::memcpy(&level, data, 4);
        data += 4;
        size -= 4;
    }
    const std::string path = TakeField(data, size);
    const std::string category = TakeField(data, size);
    const std::string format(reinterpret_cast<const char*>(data), size);

    // The log is not running, so the record is queued and dropped again at Flush.
    const int number = 42;
    const char* text = "text";
    const double real = 2.5;
    Log::Write(level, category.c_str(), path.c_str(), 7, "Fuzz", format, fmt::make_format_args(number, text, real));
    Log::Flush();

    LogEvent event;
    event.Level = level;
    event.Category = category;
    event.Message = format;
    event.SourcePath = path.c_str();
    event.Function = "Fuzz";
    for (const std::string& line : {Log::FormatConsoleLine(event), Log::FormatFileLine(event)})
        if (line.empty() || line.back() != '\n')
            std::abort();
    if (Log::SourceFileName(path.c_str()).find_first_of("/\\") != std::string_view::npos)
        std::abort();
    return 0;
}
