// Files, directories, moves and locked handles over POSIX.
#include "OS/OS.h"
#include "OS/OSSeams.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace OS
{
namespace
{
constexpr size_t FilePieceBytes = 1048576;
constexpr int FileMoveTries = 20;
constexpr uint32_t FileMovePauseMs = 100;
// Another process may unlink a lock file between our open and our lock; the open then retries on the
// new file, a few times at most.
constexpr int FileLockReopenTries = 8;

int RealRename(const char* source, const char* target) { return ::rename(source, target); }
void RealSleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
ssize_t RealWrite(int descriptor, const void* bytes, size_t count) { return ::write(descriptor, bytes, count); }

Seams::RenameFunction FileRenameCall = &RealRename;
Seams::SleepFunction FileSleepCall = &RealSleep;
Seams::WriteFunction FileWriteCall = &RealWrite;

std::string FileWithoutTrailingSlashes(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

// The path without its last element: "" for a bare name, "/" for an element of the root.
std::string FileParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    size_t end = slash;
    while (end > 0 && path[end - 1] == '/')
        --end;
    return end == 0 ? std::string("/") : path.substr(0, end);
}
} // namespace

namespace Seams
{
void SetRename(RenameFunction rename) { FileRenameCall = rename != nullptr ? rename : &RealRename; }
void SetSleep(SleepFunction sleep) { FileSleepCall = sleep != nullptr ? sleep : &RealSleep; }
void SetWrite(WriteFunction write) { FileWriteCall = write != nullptr ? write : &RealWrite; }
} // namespace Seams

struct OpenFile
{
    int Descriptor = -1;
    bool DeleteOnClose = false;
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
};

int32_t LastError() { return errno; }
bool IsSharingViolation(int32_t code) { return code == EWOULDBLOCK; }
bool IsAccessDenied(int32_t code) { return code == EACCES || code == EPERM; }
bool IsPathNotFound(int32_t code) { return code == ENOENT || code == ENOTDIR; }

bool IsFile(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsDirectoryAttr(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRealDirectory(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int64_t FileSize(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return -1;
    return int64_t(info.st_size);
}

int32_t CreateDirectories(const std::string& rawPath)
{
    if (rawPath.empty())
        return ENOENT;
    const std::string path = FileWithoutTrailingSlashes(rawPath);
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0)
        // Something other than a directory is in the way: reporting success would send the caller on to
        // write into a "directory" that is a file.
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    const std::string parent = FileParentOf(path);
    if (!parent.empty() && parent != path)
    {
        const int32_t parentResult = CreateDirectories(parent);
        if (parentResult != 0)
            return parentResult;
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return 0;
    const int32_t error = errno;
    if (error == EEXIST)
        // Made by someone else meanwhile: fine when it is a directory.
        return IsDirectoryAttr(path) ? 0 : ENOTDIR;
    return error;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

int32_t MoveReplace(const std::string& source, const std::string& target)
{
    const std::string parent = FileParentOf(FileWithoutTrailingSlashes(target));
    if (!parent.empty())
        (void)CreateDirectories(parent);
    for (int attempt = 1;; ++attempt)
    {
        if (FileRenameCall(source.c_str(), target.c_str()) == 0)
            return 0;
        const int32_t error = errno;
        const bool transient = IsAccessDenied(error) || IsSharingViolation(error) || error == EBUSY;
        if (!transient || attempt >= FileMoveTries)
            return error;
        FileSleepCall(FileMovePauseMs);
    }
}

namespace
{
// Opens and locks; on success the handle records which file it locked.
FileHandle FileOpenLocked(const std::string& path, int flags, int lockKind, bool truncateOnceLocked,
                          bool deleteOnClose, int32_t& error)
{
    error = 0;
    for (int attempt = 0; attempt < FileLockReopenTries; ++attempt)
    {
        const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (descriptor < 0)
        {
            error = errno;
            return nullptr;
        }
        if (::flock(descriptor, lockKind | LOCK_NB) != 0)
        {
            error = errno == EINTR ? EWOULDBLOCK : errno;
            ::close(descriptor);
            return nullptr;
        }
        struct stat opened{};
        struct stat named{};
        if (::fstat(descriptor, &opened) != 0 || S_ISDIR(opened.st_mode))
        {
            // A read-only open succeeds on a directory; its handle would read nothing and report the
            // directory's own size, so it is refused as the writing opens are.
            error = S_ISDIR(opened.st_mode) ? EISDIR : errno;
            ::close(descriptor);
            return nullptr;
        }
        // The lock protects the file the path names; a holder that unlinked it between our open and our
        // lock leaves us holding an orphan, so open the path again.
        if (::stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        {
            ::close(descriptor);
            if ((flags & O_CREAT) == 0)
            {
                error = ENOENT;
                return nullptr;
            }
            continue;
        }
        if (truncateOnceLocked && ::ftruncate(descriptor, 0) != 0)
        {
            error = errno;
            ::close(descriptor);
            return nullptr;
        }
        return new OpenFile{descriptor, deleteOnClose, deleteOnClose ? path : std::string(), opened.st_dev,
                            opened.st_ino};
    }
    error = EWOULDBLOCK;
    return nullptr;
}
} // namespace

FileHandle OpenRead(const std::string& path)
{
    int32_t error = 0;
    FileHandle file = FileOpenLocked(path, O_RDONLY, LOCK_SH, false, false, error);
    errno = error;
    return file;
}

FileHandle CreateWrite(const std::string& path, int32_t& error)
{
    return FileOpenLocked(path, O_WRONLY | O_CREAT, LOCK_EX, true, false, error);
}

FileHandle OpenShared(const std::string& path, int32_t& error)
{
    return FileOpenLocked(path, O_RDWR | O_CREAT, LOCK_SH, false, false, error);
}

FileHandle OpenExclusive(const std::string& path, bool deleteOnClose, int32_t& error)
{
    return FileOpenLocked(path, O_RDWR | O_CREAT, LOCK_EX, deleteOnClose, deleteOnClose, error);
}

uint64_t HandleSize(FileHandle file)
{
    struct stat info{};
    if (file == nullptr || ::fstat(file->Descriptor, &info) != 0)
        return UINT64_MAX;
    return uint64_t(info.st_size);
}

int64_t ReadSome(FileHandle file, std::span<uint8_t> bytes)
{
    if (file == nullptr)
        return -1;
    const size_t piece = std::min(bytes.size(), FilePieceBytes);
    for (;;)
    {
        const ssize_t got = ::read(file->Descriptor, bytes.data(), piece);
        if (got >= 0)
            return int64_t(got);
        if (errno != EINTR)
            return -1;
    }
}

bool ReadAt(FileHandle file, uint64_t offset, std::span<uint8_t> bytes)
{
    if (file == nullptr || offset > uint64_t(INT64_MAX) || ::lseek(file->Descriptor, off_t(offset), SEEK_SET) < 0)
        return false;
    while (!bytes.empty())
    {
        const int64_t got = ReadSome(file, bytes);
        if (got <= 0)
            return false;
        bytes = bytes.subspan(size_t(got));
    }
    return true;
}

bool WriteAll(FileHandle file, std::span<const uint8_t> bytes, int32_t& error)
{
    error = 0;
    if (file == nullptr)
    {
        error = EBADF;
        return false;
    }
    while (!bytes.empty())
    {
        const size_t piece = std::min(bytes.size(), FilePieceBytes);
        errno = 0;
        const ssize_t written = FileWriteCall(file->Descriptor, bytes.data(), piece);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A write that takes nothing is a failure even when the system names no reason; the caller must
            // not see the success code with it.
            error = errno != 0 ? errno : EIO;
            return false;
        }
        bytes = bytes.subspan(size_t(written));
    }
    return true;
}

bool Flush(FileHandle file) { return file != nullptr && ::fsync(file->Descriptor) == 0; }

void CloseFile(FileHandle file)
{
    if (file == nullptr)
        return;
    if (file->DeleteOnClose)
    {
        // Unlink while the lock is still held, and only the file this handle locked: a path that names a
        // newer file belongs to someone else.
        struct stat named{};
        if (::stat(file->Path.c_str(), &named) == 0 && named.st_dev == file->Device && named.st_ino == file->Inode)
            ::unlink(file->Path.c_str());
    }
    ::close(file->Descriptor);
    delete file;
}

void CloseHandle(FileHandle file) { CloseFile(file); }
} // namespace OS
