#pragma once
// The native file layer under the file system service, and ReadOnlyFile for readers that take a file
// in pieces (the content package, import artifacts, audio streams). Paths here are file-system paths,
// not scheme paths. Nothing here logs; failure is a null handle or false.

#include <cstdint>
#include <string_view>

namespace Quillfern
{
namespace Platform
{
// An open operating-system file. The default value is the null handle; functions of this layer never
// hand out any other "invalid" value, so a handle is either open or null.
struct FileHandle
{
    int Descriptor = -1;
    explicit operator bool() const { return Descriptor >= 0; }
    friend bool operator==(FileHandle, FileHandle) = default;
};

// Opens an existing regular file for reading; null for a missing file or a directory. Files on this
// system may always be deleted or renamed while open, so shareDelete changes nothing here; it is kept
// so callers state what they rely on. When size is given it receives the file's size.
FileHandle OpenFileForRead(std::string_view path, bool shareDelete, uint64_t* size = nullptr);
// A second, independent handle on the file behind an open one (its own file position and read-ahead),
// which stays usable when the other is closed, also after the file was deleted. Null for null input.
FileHandle ReopenFileForRead(FileHandle handle, bool shareDelete);
void CloseFile(FileHandle handle); // null is ignored
bool GetOpenFileSize(FileHandle handle, uint64_t& size);
// Reads exactly length bytes at offset, in chunks of at most 1 GiB; false on an error or when the file
// ends first (the destination may then hold the bytes read so far).
bool ReadFileAt(FileHandle handle, uint64_t offset, void* destination, uint64_t length);
// As ReadFileAt, but a file that ends first is not a failure: bytesRead tells how much arrived.
bool ReadFileAvailable(FileHandle handle, uint64_t offset, void* destination, uint64_t length,
                       uint64_t& bytesRead);
// Birth time in whole seconds since 1970; 0 when the file is missing, the file system does not keep
// birth times, or the time is not after 1970-01-01 00:00:00.
int64_t GetFileCreationTime(std::string_view path);
// The gate asked before every whole-file write; this system never refuses.
bool CanWriteFile(std::string_view resolvedPath);

// Creates or truncates the file and writes all bytes; false when it can't be opened or any write or the
// close fails.
bool WriteWholeFile(std::string_view path, const void* data, uint64_t size);
// Writes the bytes to a new temporary file beside the target, flushes it to the disk and renames it
// over the target, so readers and crashes see the old or the new content, never a mix. Keeps the
// permission bits of an existing target. False, with the target untouched, on any failure.
bool ReplaceWholeFile(std::string_view path, const void* data, uint64_t size);
} // namespace Platform

// A read-only file handle with positional reads, move-only. The size is taken when the handle is
// obtained; a file that grows later is read only up to that size.
class ReadOnlyFile
{
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Each of the three always drops the handle held before, also when it fails: a failed call leaves
    // the object closed.
    bool Open(std::string_view path, bool shareDelete);
    // Takes ownership of an open handle, also when its size can't be read (it is then closed).
    bool Adopt(Platform::FileHandle handle, bool shareDelete);
    // An independent handle on the same file as other, for a second reader.
    bool Reopen(const ReadOnlyFile& other);
    void Close();

    // False, without touching the file, when closed or when [offset, offset + length) is not inside the
    // size found at opening.
    bool ReadAt(uint64_t offset, void* destination, uint64_t length) const;

    bool IsOpen() const { return static_cast<bool>(Handle); }
    uint64_t GetSize() const { return Size; }
    bool GetShareDelete() const { return ShareDelete; }
    Platform::FileHandle GetHandle() const { return Handle; }

private:
    bool TakeHandle(Platform::FileHandle handle, bool shareDelete);

    Platform::FileHandle Handle;
    uint64_t Size = 0;
    bool ShareDelete = false;
};
} // namespace Quillfern
