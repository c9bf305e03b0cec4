#pragma once
// Whole-file reads and writes and file queries. Every path may be a scheme path ("project://a.ini"); it
// is resolved through the path schemes first. Nothing here logs: failures are told by the result (an
// empty block or string, false, 0) and the caller writes the log line.
//
// FileAccessScope records, per thread, which files were read (size, write time, content hash) and
// written while it is open; the asset database wraps each import in one.

#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
namespace FileSystem
{
// The whole file, in one block allocated under the tag (16-byte aligned). Empty block (tag 0) when the
// file can't be opened or is empty.
MemoryBlock ReadBytes(std::string_view path, MemoryTag tag);
// The whole file as bytes (no line-end translation); empty when it can't be opened or is empty.
std::string ReadText(std::string_view path, MemoryTag tag = MemoryTag::Core);
// As ReadText, but tells a file that can't be read (false) from an empty one (true, empty text).
bool TryReadText(std::string_view path, std::string& text);

// Create or truncate the file and write the bytes. False when the file can't be opened or a write or
// the close fails (a full disk). Missing parent folders are not created.
bool WriteBytes(std::string_view path, const void* data, uint64_t size);
bool WriteText(std::string_view path, std::string_view text);
// Replace the file as a whole: the bytes go to a temporary file in the same folder, reach the disk, and
// are renamed over the old file, so a crash leaves either the old or the new content, never a
// truncated one. An existing file's permission bits are kept.
bool ReplaceBytes(std::string_view path, const void* data, uint64_t size);
bool ReplaceText(std::string_view path, std::string_view text);

// True for an existing file, directory or other entry. A status error other than a missing entry
// (no permission on a folder on the way) reaches the caller as std::filesystem::filesystem_error.
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
// True only when at least one directory was created.
bool CreateDirectories(std::string_view path);
// Size in bytes; 0 for a missing file or a directory.
uint64_t GetFileSize(std::string_view path);
// Nanoseconds since 1970-01-01 00:00 UTC; 0 on any error.
int64_t GetLastWriteTime(std::string_view path);
// Whole seconds since 1970; 0 on any error or when not positive.
int64_t GetLastWriteUnixTime(std::string_view path);
// Whole seconds since 1970 of the file's birth; 0 when the file system does not keep it.
int64_t GetCreationUnixTime(std::string_view path);

// FNV-1a 64 with the published offset basis and prime; the content hash of read records.
uint64_t HashBytes(const void* data, uint64_t size);
} // namespace FileSystem

struct FileReadRecord
{
    std::string path;    // scheme form of the resolved path
    uint64_t size = 0;   // bytes the read returned
    int64_t writeTime = 0;
    uint64_t contentHash = 0;
};

// What one or more FileAccessScopes recorded. The owner picks the resource both lists allocate from.
struct FileAccessLog
{
    explicit FileAccessLog(std::pmr::memory_resource* resource = std::pmr::get_default_resource())
        : reads(resource), writes(resource)
    {
    }
    std::pmr::vector<FileReadRecord> reads; // in order of first reading; one record per path
    std::pmr::vector<std::string> writes;   // scheme-form paths in order of first writing
};

// Makes a log the thread's current one while it lives. Scopes nest: closing an inner scope merges its
// records into the enclosing log, keeping the enclosing log's earlier record of a path. Close scopes on
// the thread that opened them, in reverse order.
class FileAccessScope
{
public:
    explicit FileAccessScope(FileAccessLog& log);
    ~FileAccessScope();
    FileAccessScope(const FileAccessScope&) = delete;
    FileAccessScope& operator=(const FileAccessScope&) = delete;

    // Record into the thread's current log; nothing happens when no scope is open on this thread.
    static void RecordRead(std::string_view resolvedPath, const void* data, uint64_t size);
    static void RecordWrite(std::string_view resolvedPath);

private:
    FileAccessLog* Log;
    FileAccessLog* Previous;
};
} // namespace Quillfern
