#include <Quillfern/Core/File.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace Quillfern
{
namespace
{
// Larger single requests gain nothing and some kernels cap a transfer just below 2 GiB.
constexpr uint64_t MaxChunk = 0x40000000;

int OpenRetrying(const char* path, int flags, mode_t mode = 0)
{
    int descriptor;
    do
        descriptor = ::open(path, flags, mode);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Only regular files are files here: a directory would fail every read, and a FIFO or device would
// block or never end. The status taken for the check also gives the size.
Platform::FileHandle KeepIfRegular(int descriptor, uint64_t* size)
{
    if (descriptor < 0)
        return {};
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
    {
        ::close(descriptor);
        return {};
    }
    if (size != nullptr)
        *size = static_cast<uint64_t>(status.st_size);
    return Platform::FileHandle{descriptor};
}

bool WriteAll(int descriptor, const void* data, uint64_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, bytes, static_cast<size_t>(std::min(size, MaxChunk)));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        bytes += written;
        size -= static_cast<uint64_t>(written);
    }
    return true;
}

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The rename is only durable once the folder's entry list reaches the disk.
void SyncFolder(const std::string& folder)
{
    const int descriptor = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

std::atomic<uint64_t> TemporaryCounter{0};
} // namespace

namespace Platform
{
FileHandle OpenFileForRead(std::string_view path, bool, uint64_t* size)
{
    const std::string terminated(path);
    // Non-blocking, so a FIFO of that name can't hang the open before it is refused. The flag has no
    // effect on the regular files that are kept.
    return KeepIfRegular(OpenRetrying(terminated.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), size);
}

FileHandle ReopenFileForRead(FileHandle handle, bool)
{
    if (!handle)
        return {};
    // Opening the descriptor's /proc entry gives a new open file description of the same file, even
    // when it has been deleted or renamed since. Without /proc a duplicate is the next best thing:
    // every read here is positional, so the shared file position does not matter.
    const std::string link = fmt::format("/proc/self/fd/{}", handle.Descriptor);
    int descriptor = OpenRetrying(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        descriptor = ::fcntl(handle.Descriptor, F_DUPFD_CLOEXEC, 0);
    return KeepIfRegular(descriptor, nullptr);
}

void CloseFile(FileHandle handle)
{
    if (handle)
        ::close(handle.Descriptor);
}

bool GetOpenFileSize(FileHandle handle, uint64_t& size)
{
    if (!handle)
        return false;
    struct stat status{};
    if (::fstat(handle.Descriptor, &status) != 0 || status.st_size < 0)
        return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool ReadFileAvailable(FileHandle handle, uint64_t offset, void* destination, uint64_t length, uint64_t& bytesRead)
{
    bytesRead = 0;
    if (length == 0)
        return true;
    if (!handle || destination == nullptr)
        return false;
    auto* bytes = static_cast<uint8_t*>(destination);
    while (bytesRead < length)
    {
        const uint64_t position = offset + bytesRead;
        if (position < offset || position > static_cast<uint64_t>(LLONG_MAX))
            return false;
        const size_t chunk = static_cast<size_t>(std::min(length - bytesRead, MaxChunk));
        const ssize_t got = ::pread(handle.Descriptor, bytes + bytesRead, chunk, static_cast<off_t>(position));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break; // the file ends here
        bytesRead += static_cast<uint64_t>(got);
    }
    return true;
}

bool ReadFileAt(FileHandle handle, uint64_t offset, void* destination, uint64_t length)
{
    uint64_t bytesRead = 0;
    return ReadFileAvailable(handle, offset, destination, length, bytesRead) && bytesRead == length;
}

int64_t GetFileCreationTime(std::string_view path)
{
    const std::string terminated(path);
    struct statx status{};
    if (::statx(AT_FDCWD, terminated.c_str(), 0, STATX_BTIME, &status) != 0)
        return 0;
    if ((status.stx_mask & STATX_BTIME) == 0)
        return 0;
    return status.stx_btime.tv_sec > 0 ? static_cast<int64_t>(status.stx_btime.tv_sec) : 0;
}

bool CanWriteFile(std::string_view) { return true; }

bool WriteWholeFile(std::string_view path, const void* data, uint64_t size)
{
    if (data == nullptr && size != 0)
        return false;
    const std::string terminated(path);
    const int descriptor = OpenRetrying(terminated.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    const bool written = WriteAll(descriptor, data, size);
    // Close reports delayed write errors (a full disk on a network file system).
    const bool closed = ::close(descriptor) == 0;
    return written && closed;
}

bool ReplaceWholeFile(std::string_view path, const void* data, uint64_t size)
{
    if ((data == nullptr && size != 0) || path.empty())
        return false;
    std::string target(path);
    // Replacing a symbolic link would cut it; write beside the file it points at instead.
    struct stat linkStatus{};
    if (::lstat(target.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode))
    {
        char* real = ::realpath(target.c_str(), nullptr);
        if (real != nullptr)
        {
            target = real;
            std::free(real);
        }
    }
    struct stat existing{};
    const bool hadTarget = ::stat(target.c_str(), &existing) == 0;
    if (hadTarget && S_ISDIR(existing.st_mode))
        return false;

    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt)
    {
        // A short hidden name in the target's folder: a target name near the file system's limit still
        // gets its temporary, and a scan of the folder never takes a leftover for a file of its own.
        const size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
        temporary = fmt::format("{}.qf-{}-{}.tmp", folder, ::getpid(), TemporaryCounter.fetch_add(1));
        descriptor = OpenRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;

    bool ok = WriteAll(descriptor, data, size);
    if (ok && hadTarget)
    {
        // Best effort: ownership can only be kept by a privileged writer.
        (void)!::fchown(descriptor, existing.st_uid, existing.st_gid);
        ok = ::fchmod(descriptor, existing.st_mode & 07777) == 0;
    }
    // The data must be on the disk before the rename makes it the file; otherwise a crash right after
    // could leave the new name pointing at an empty file.
    ok = ok && ::fsync(descriptor) == 0;
    ok = (::close(descriptor) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(ParentFolder(target));
    return true;
}
} // namespace Platform

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : Handle(other.Handle), Size(other.Size), ShareDelete(other.ShareDelete)
{
    other.Handle = {};
    other.Size = 0;
}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept
{
    if (this == &other)
        return *this;
    const Platform::FileHandle old = Handle;
    Handle = other.Handle;
    Size = other.Size;
    ShareDelete = other.ShareDelete;
    other.Handle = {};
    other.Size = 0;
    Platform::CloseFile(old);
    return *this;
}

void ReadOnlyFile::Close()
{
    Platform::CloseFile(Handle);
    Handle = {};
    Size = 0;
}

bool ReadOnlyFile::TakeHandle(Platform::FileHandle handle, bool shareDelete)
{
    // The new handle is obtained before the old one is dropped, so reopening an object from itself
    // works.
    Close();
    if (!handle)
        return false;
    uint64_t size = 0;
    if (!Platform::GetOpenFileSize(handle, size))
    {
        Platform::CloseFile(handle);
        return false;
    }
    Handle = handle;
    Size = size;
    ShareDelete = shareDelete;
    return true;
}

bool ReadOnlyFile::Open(std::string_view path, bool shareDelete)
{
    return TakeHandle(Platform::OpenFileForRead(path, shareDelete), shareDelete);
}

bool ReadOnlyFile::Adopt(Platform::FileHandle handle, bool shareDelete) { return TakeHandle(handle, shareDelete); }

bool ReadOnlyFile::Reopen(const ReadOnlyFile& other)
{
    const bool shareDelete = other.ShareDelete;
    return TakeHandle(Platform::ReopenFileForRead(other.Handle, shareDelete), shareDelete);
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* destination, uint64_t length) const
{
    if (!Handle || offset > Size || length > Size - offset)
        return false;
    return Platform::ReadFileAt(Handle, offset, destination, length);
}
} // namespace Quillfern
