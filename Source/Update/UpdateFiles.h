#pragma once
// The install folder's small file operations, shared by the plan, the staged build, the swap, the
// rollback and the cleanup. None throws or logs: each reports a bool and, where it has one, an English
// failure text with the errno in decimal ("can't write {} (error {})", "can't move {} to {} (error {})").
//
// On Linux native paths are the UTF-8 texts themselves with '/' separators, so ToNativePath and
// ToUtf8Path change nothing. Sharing is OS-layer flock: an exclusive open that another handle refuses
// fails with EWOULDBLOCK, which OS::IsSharingViolation names. Delete-on-close unlinks the path at close
// when it still names the locked file. Every descriptor is opened O_CLOEXEC. Removals never follow links.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace OS
{
struct OpenFile;
}

// Owns one OS file handle and closes it when destroyed. Movable, not copyable.
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(OS::OpenFile* handle) : Handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : Handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    void Reset();
    OS::OpenFile* Release();
    OS::OpenFile* Get() const { return Handle; }
    explicit operator bool() const { return Handle != nullptr; }

    // Read and write, shared lock, opened or created.
    bool OpenShared(const std::string& path, int32_t& error);
    // Read and write, exclusive lock. With deleteOnClose the file starts empty and goes when closed.
    bool OpenExclusive(const std::string& path, bool deleteOnClose, int32_t& error);

private:
    OS::OpenFile* Handle = nullptr;
};

std::string ToNativePath(std::string_view utf8);
std::string ToUtf8Path(std::string_view native);
// folder + "/" + relative.
std::string JoinPath(std::string_view folder, std::string_view relative);
// The suffix joins the last name as text (a/b.bin + ".part" = a/b.bin.part).
std::string AppendSuffix(std::string_view path, std::string_view suffix);

std::string ErrorText(std::string_view verb, std::string_view path, int32_t code);

// Creates or truncates the file and writes the bytes; with flush, fsyncs it before closing.
bool WriteWorkFile(const std::string& path, std::span<const uint8_t> bytes, bool flush, std::string& error);
// Renames source over target (creating the target's folders), retrying a moment-long refusal.
bool MoveWorkFile(const std::string& source, const std::string& target, std::string& error);
// The file's lines: cut at LF, one trailing CR dropped, empty lines skipped. No lines when the file is
// missing, empty, over 2 GiB or short on reading.
std::vector<std::string> ReadLines(const std::string& path);
// Direct entries of folder named prefix...suffix (bytewise, case counts): folders (following links) when
// folders is set, else everything that is not a folder. In the order the folder yields them.
std::vector<std::string> ListEntries(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                     bool folders);

// Every folder that holds path, from its parent up to and including stop (a folder path is under), for a
// later SyncPath: a rename or a new folder is durable only once the folder holding its entry is synced.
void AddHoldingFolders(const std::string& path, std::string_view stop, std::set<std::string>& folders);
// fsync of an existing file or folder: makes its contents, or a folder's entries (renames into and out
// of it), durable. 0, or the errno of the open or the sync.
int32_t SyncPath(const std::string& path);
// Removes the path and everything below it; links are removed, never followed. Errors are ignored.
void RemoveTree(const std::string& path);
// The executable hook: the release's executable gets mode 0755 before it is moved into the staging folder.
bool MarkExecutable(const std::string& path);
