#include "Update/UpdateFiles.h"

#include "OS/OS.h"

#include <fmt/format.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept
{
    if (this != &other)
    {
        Reset();
        Handle = other.Release();
    }
    return *this;
}

void UniqueHandle::Reset()
{
    if (Handle != nullptr)
        OS::CloseHandle(Handle);
    Handle = nullptr;
}

OS::OpenFile* UniqueHandle::Release()
{
    OS::OpenFile* handle = Handle;
    Handle = nullptr;
    return handle;
}

bool UniqueHandle::OpenShared(const std::string& path, int32_t& error)
{
    Reset();
    Handle = OS::OpenShared(path, error);
    return Handle != nullptr;
}

bool UniqueHandle::OpenExclusive(const std::string& path, bool deleteOnClose, int32_t& error)
{
    Reset();
    Handle = OS::OpenExclusive(path, deleteOnClose, error);
    return Handle != nullptr;
}

std::string ToNativePath(std::string_view utf8) { return std::string(utf8); }
std::string ToUtf8Path(std::string_view native) { return std::string(native); }

std::string JoinPath(std::string_view folder, std::string_view relative)
{
    std::string path(folder);
    path += '/';
    path += relative;
    return path;
}

std::string AppendSuffix(std::string_view path, std::string_view suffix)
{
    std::string result(path);
    result += suffix;
    return result;
}

std::string ErrorText(std::string_view verb, std::string_view path, int32_t code)
{
    return fmt::format("{} {} (error {})", verb, ToUtf8Path(path), code);
}

bool WriteWorkFile(const std::string& path, std::span<const uint8_t> bytes, bool flush, std::string& error)
{
    int32_t code = 0;
    OS::FileHandle file = OS::CreateWrite(path, code);
    if (file == nullptr)
    {
        error = ErrorText("can't write", path, code);
        return false;
    }
    bool written = OS::WriteAll(file, bytes, code);
    if (written && flush && !OS::Flush(file))
    {
        code = OS::LastError();
        written = false;
    }
    OS::CloseFile(file);
    if (!written)
    {
        error = ErrorText("can't write", path, code);
        return false;
    }
    return true;
}

bool MoveWorkFile(const std::string& source, const std::string& target, std::string& error)
{
    const int32_t code = OS::MoveReplace(source, target);
    if (code == 0)
        return true;
    error = fmt::format("can't move {} to {} (error {})", ToUtf8Path(source), ToUtf8Path(target), code);
    return false;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    OS::FileHandle file = OS::OpenRead(path);
    if (file == nullptr)
        return lines;
    const uint64_t size = OS::HandleSize(file);
    std::string bytes;
    bool read = false;
    if (size != 0 && size <= 2147483647u)
    {
        bytes.resize(size);
        read = OS::ReadAt(file, 0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    }
    OS::CloseFile(file);
    if (!read)
        return lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view piece(bytes.data() + start, end - start);
        start = end + 1;
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        if (!piece.empty())
            lines.emplace_back(piece);
    }
    return lines;
}

std::vector<std::string> ListEntries(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                     bool folders)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = ::readdir(directory))
    {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        struct stat info = {};
        const bool isFolder = ::stat(JoinPath(folder, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (isFolder == folders)
            names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

void AddHoldingFolders(const std::string& path, std::string_view stop, std::set<std::string>& folders)
{
    std::string folder = path;
    while (folder.size() > stop.size() && folder.starts_with(stop))
    {
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash < stop.size())
            break;
        folder.resize(slash);
        folders.insert(folder);
    }
}

int32_t SyncPath(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    const int32_t code = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return code;
}

void RemoveTree(const std::string& path)
{
    // remove_all removes a symbolic link itself and never descends through one.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool MarkExecutable(const std::string& path) { return ::chmod(path.c_str(), 0755) == 0; }
