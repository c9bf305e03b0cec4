#pragma once
// Reports changes below a directory, subfolders included, to a callback on a thread of the watcher's
// own. The callback gets the changed entry's full path ('/' separators, joined to the watched path) and
// the kind of change; a rename is reported as two Renamed calls, the old path first. When changes come
// faster than they can be collected, that burst is dropped with one warning ("FileSystem" category).
//
//   auto watcher = FileWatcher::Create("project://Assets", [](const std::string& path, FileChangeKind kind) {
//       // runs on the watcher's thread: hand the change over to the main thread here
//   });
//
// A callback may stop or destroy its own watcher; the worker then ends after the callback returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Quillfern
{
enum class FileChangeKind : uint8_t
{
    Added = 0,
    Modified = 1,
    Removed = 2,
    Renamed = 3,
};

class FileWatcher
{
public:
    using Callback = std::function<void(const std::string& path, FileChangeKind kind)>;

    // Resolves the path (it may be a scheme path) and starts watching. A directory that can't be opened
    // gives a watcher that never reports.
    static std::unique_ptr<FileWatcher> Create(std::string_view directory, Callback callback);

    ~FileWatcher();
    FileWatcher(FileWatcher&& other) noexcept;
    FileWatcher& operator=(FileWatcher&& other) noexcept;
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Opens the directory and starts the worker; does nothing while running.
    void Start();
    // Stops the worker and closes the directory; harmless when not running.
    void Stop();
    // True from Start until Stop, also when the worker ended by itself (the directory went away).
    bool IsRunning() const;
    const std::string& GetDirectory() const;

    struct State;

private:
    FileWatcher() = default;
    std::shared_ptr<State> Shared; // the worker holds a reference too, so a callback may destroy us
};
} // namespace Quillfern
