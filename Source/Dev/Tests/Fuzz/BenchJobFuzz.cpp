// The benchmark's job file on arbitrary bytes: parsing fills settings and views and never fails.
#include "Dev/BenchJob.h"

#include <Quillfern/Core/Log.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Quillfern::Log::SetLevel(static_cast<int32_t>(Quillfern::LogLevel::Fatal));
        return true;
    }();
    (void)quiet;
    BenchJob job;
    BenchJobFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), job);
    std::unordered_set<std::string> names;
    for (const BenchView& view : job.views)
    {
        // Every view that survives names its own file inside the output folder and has a drawable size.
        if (!BenchJobFile::IsSafeFileName(view.name) || !names.insert(view.name).second || view.width < 1 || view.height < 1 ||
            view.width > BenchJobFile::MaxViewSide || view.height > BenchJobFile::MaxViewSide)
            std::abort();
    }
    (void)job.IsValid();
    return 0;
}
