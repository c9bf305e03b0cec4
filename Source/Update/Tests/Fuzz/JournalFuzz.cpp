// The swap journal reader on arbitrary files: ReadLines cuts the bytes, ReadSwapJournal checks them.
// Never crashes; an accepted journal names "old-" and digits and only safe paths.
#include "Update/StagedUpdate.h"
#include "Update/UpdateFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qf-journal-fuzz-" + std::to_string(::getpid());
    std::string error;
    if (!WriteWorkFile(path, {data, size}, false, error))
        return 0;
    SwapJournal journal;
    if (ReadSwapJournal(ReadLines(path), journal))
    {
        if (!journal.backup.starts_with("old-") || journal.serial < 1)
            std::abort();
        for (const SwapJournal::Line& line : journal.lines)
            if (!ManifestReader::IsSafePath(line.name))
                std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
