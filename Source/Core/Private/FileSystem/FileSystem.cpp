#include <Quillfern/Core/FileSystem.h>

#include <Quillfern/Core/File.h>
#include <Quillfern/Core/PathSchemes.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>

namespace Quillfern
{
namespace
{
namespace fs = std::filesystem;

thread_local FileAccessLog* CurrentLog = nullptr;

int64_t LastWriteTimeOfResolved(const std::string& resolved)
{
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(fs::path(resolved), error);
    if (error)
        return 0;
    // Both clocks count nanoseconds here; only their epochs differ. The sum is checked because the
    // file clock reaches further than a signed 64-bit count of nanoseconds since 1970.
    const int64_t epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::file_clock::to_sys(fs::file_time_type{}).time_since_epoch())
                              .count();
    const int64_t sinceFileEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    int64_t sinceUnixEpoch = 0;
    if (__builtin_add_overflow(epoch, sinceFileEpoch, &sinceUnixEpoch))
        return sinceFileEpoch > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sinceUnixEpoch;
}

// Opens, sizes and reads a whole file into storage provided by allocate(size) -> pointer. A file that
// shrinks between sizing and reading delivers what was there; one that grows delivers the size taken.
template <typename Allocate>
bool ReadWhole(const std::string& resolved, Allocate&& allocate, uint64_t& bytesRead)
{
    bytesRead = 0;
    uint64_t size = 0;
    const Platform::FileHandle handle = Platform::OpenFileForRead(resolved, false, &size);
    if (!handle)
        return false;
    bool ok = true;
    if (size > 0)
    {
        try
        {
            void* destination = allocate(size);
            ok = Platform::ReadFileAvailable(handle, 0, destination, size, bytesRead);
        }
        catch (const std::bad_alloc&)
        {
            ok = false; // a size no allocation can hold reads as a file that can't be read
        }
        catch (const std::length_error&)
        {
            ok = false;
        }
    }
    Platform::CloseFile(handle);
    if (!ok)
        bytesRead = 0;
    return ok;
}
} // namespace

namespace FileSystem
{
uint64_t HashBytes(const void* data, uint64_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

MemoryBlock ReadBytes(std::string_view path, MemoryTag tag)
{
    const std::string resolved = PathSchemes::Resolve(path);
    MemoryBlock block;
    uint64_t bytesRead = 0;
    const bool ok = ReadWhole(
        resolved,
        [&](uint64_t size) {
            block.Reset(size, tag);
            return block.Data();
        },
        bytesRead);
    if (!ok || bytesRead == 0)
    {
        block.Release();
    }
    else if (bytesRead < block.Size())
    {
        MemoryBlock shorter(bytesRead, tag);
        std::memcpy(shorter.Data(), block.Data(), bytesRead);
        block = std::move(shorter);
    }
    FileAccessScope::RecordRead(resolved, block.Data(), block.Size());
    return block;
}

bool TryReadText(std::string_view path, std::string& text)
{
    const std::string resolved = PathSchemes::Resolve(path);
    text.clear();
    uint64_t bytesRead = 0;
    const bool ok = ReadWhole(
        resolved,
        [&](uint64_t size) {
            text.resize(static_cast<size_t>(size));
            return text.data();
        },
        bytesRead);
    text.resize(static_cast<size_t>(bytesRead));
    FileAccessScope::RecordRead(resolved, text.data(), text.size());
    return ok;
}

std::string ReadText(std::string_view path, MemoryTag)
{
    std::string text;
    TryReadText(path, text);
    return text;
}

bool WriteBytes(std::string_view path, const void* data, uint64_t size)
{
    const std::string resolved = PathSchemes::Resolve(path);
    if (!Platform::CanWriteFile(resolved) || !Platform::WriteWholeFile(resolved, data, size))
        return false;
    FileAccessScope::RecordWrite(resolved);
    return true;
}

bool WriteText(std::string_view path, std::string_view text) { return WriteBytes(path, text.data(), text.size()); }

bool ReplaceBytes(std::string_view path, const void* data, uint64_t size)
{
    const std::string resolved = PathSchemes::Resolve(path);
    if (!Platform::CanWriteFile(resolved) || !Platform::ReplaceWholeFile(resolved, data, size))
        return false;
    FileAccessScope::RecordWrite(resolved);
    return true;
}

bool ReplaceText(std::string_view path, std::string_view text)
{
    return ReplaceBytes(path, text.data(), text.size());
}

bool Exists(std::string_view path) { return fs::exists(fs::path(PathSchemes::Resolve(path))); }

bool IsDirectory(std::string_view path) { return fs::is_directory(fs::path(PathSchemes::Resolve(path))); }

bool CreateDirectories(std::string_view path)
{
    std::string resolved = PathSchemes::Resolve(path);
    // A trailing '/' would make the standard library report "nothing created" after creating it.
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    std::error_code error;
    const bool created = fs::create_directories(fs::path(resolved), error);
    return created && !error;
}

uint64_t GetFileSize(std::string_view path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(fs::path(PathSchemes::Resolve(path)), error);
    return error ? 0 : static_cast<uint64_t>(size);
}

int64_t GetLastWriteTime(std::string_view path) { return LastWriteTimeOfResolved(PathSchemes::Resolve(path)); }

int64_t GetLastWriteUnixTime(std::string_view path)
{
    const int64_t seconds = GetLastWriteTime(path) / 1000000000;
    return seconds < 1 ? 0 : seconds;
}

int64_t GetCreationUnixTime(std::string_view path)
{
    return Platform::GetFileCreationTime(PathSchemes::Resolve(path));
}
} // namespace FileSystem

FileAccessScope::FileAccessScope(FileAccessLog& log) : Log(&log), Previous(CurrentLog) { CurrentLog = &log; }

FileAccessScope::~FileAccessScope()
{
    CurrentLog = Previous;
    if (Previous == nullptr || Previous == Log)
        return;
    for (const FileReadRecord& record : Log->reads)
    {
        bool known = false;
        for (const FileReadRecord& existing : Previous->reads)
            known = known || existing.path == record.path;
        if (!known)
            Previous->reads.push_back(record);
    }
    for (const std::string& written : Log->writes)
    {
        bool known = false;
        for (const std::string& existing : Previous->writes)
            known = known || existing == written;
        if (!known)
            Previous->writes.push_back(written);
    }
}

void FileAccessScope::RecordRead(std::string_view resolvedPath, const void* data, uint64_t size)
{
    FileAccessLog* log = CurrentLog;
    if (log == nullptr)
        return;
    std::string key = PathSchemes::ToSchemePath(resolvedPath);
    if (key.empty())
        return;
    for (const FileReadRecord& existing : log->reads)
    {
        if (existing.path == key)
            return;
    }
    FileReadRecord record;
    record.size = size;
    record.writeTime = LastWriteTimeOfResolved(std::string(resolvedPath));
    record.contentHash = FileSystem::HashBytes(data, size);
    record.path = std::move(key);
    log->reads.push_back(std::move(record));
}

void FileAccessScope::RecordWrite(std::string_view resolvedPath)
{
    FileAccessLog* log = CurrentLog;
    if (log == nullptr)
        return;
    std::string key = PathSchemes::ToSchemePath(resolvedPath);
    if (key.empty())
        return;
    for (const std::string& existing : log->writes)
    {
        if (existing == key)
            return;
    }
    log->writes.push_back(std::move(key));
}
} // namespace Quillfern
