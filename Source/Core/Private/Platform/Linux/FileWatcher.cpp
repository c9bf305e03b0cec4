// Directory watching over inotify. inotify watches one directory at a time, so the worker keeps one
// watch per directory of the tree: it adds watches for directories that appear, renames its records
// when a directory moves inside the tree, and drops the watches of directories that leave it.
#include <Quillfern/Core/FileWatcher.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Quillfern
{
namespace
{
// A single read collects at least this much; a larger queue is read whole (see ReadBatch).
constexpr size_t MinimumBuffer = 65536;
// The worker looks at its running flag at least this often, even if a wake-up were lost.
constexpr int PollMilliseconds = 100;

constexpr uint32_t WatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

struct RawEvent
{
    int Watch;
    uint32_t Mask;
    uint32_t Cookie;
    std::string_view Name;
};

std::string JoinRelative(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder).append("/").append(name);
    return joined;
}

bool IsSameOrBelow(const std::string& path, const std::string& folder)
{
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}
} // namespace

// One watching run, from Start to Stop. The worker thread owns a reference, so a run outlives a
// watcher that a callback destroyed until the worker has returned from that callback.
struct WatchSession
{
    int Inotify = -1;
    int Wake = -1; // eventfd written by Stop so the worker need not wait for its poll timeout
    int RootWatch = -1;
    std::atomic<bool> Running{false};
    std::thread Worker;
    std::unordered_map<int, std::string> Folders; // watch -> folder relative to the root ("" for it)

    ~WatchSession()
    {
        if (Inotify >= 0)
            ::close(Inotify);
        if (Wake >= 0)
            ::close(Wake);
    }
};

struct FileWatcher::State
{
    std::string Directory;
    Callback OnChange;
    std::mutex Control; // guards Session; never held while joining, so a callback may call Stop
    std::shared_ptr<WatchSession> Session;
};

namespace
{
int AddWatch(WatchSession& session, const std::string& root, const std::string& relative)
{
    const std::string full = relative.empty() ? root : root + "/" + relative;
    // Below the root, symbolic links are entries, not folders to descend into.
    const uint32_t mask = WatchMask | (relative.empty() ? 0u : static_cast<uint32_t>(IN_DONT_FOLLOW));
    const int watch = ::inotify_add_watch(session.Inotify, full.c_str(), mask);
    if (watch >= 0)
        session.Folders[watch] = relative;
    return watch;
}

// Hands one change to the callback. The worker thread has nothing above it to catch an exception, and one
// escaping would end the process: it is logged, and watching goes on with the next change.
void Report(const FileWatcher::State& state, const std::string& path, FileChangeKind kind)
{
    try
    {
        state.OnChange(path, kind);
    }
    catch (const std::exception& error)
    {
        QF_LOG_ERROR("FileSystem", "FileWatcher: the change callback for '{}' threw ({}). Change skipped, still watching",
                     state.Directory, error.what());
    }
    catch (...)
    {
        QF_LOG_ERROR("FileSystem", "FileWatcher: the change callback for '{}' threw. Change skipped, still watching",
                     state.Directory);
    }
}

// Watches every folder below relative (not relative itself). When reportAdded is set, every entry
// found is reported as Added: they appeared before their folder was watched, and would otherwise go
// unseen. Folders that can't be read are skipped.
void WatchTree(WatchSession& session, FileWatcher::State& state, const std::string& relative, bool reportAdded)
{
    namespace fs = std::filesystem;
    const std::string start = relative.empty() ? state.Directory : state.Directory + "/" + relative;
    std::error_code error;
    fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    while (!error && it != end)
    {
        const fs::directory_entry& entry = *it;
        std::error_code entryError;
        // The iterator builds each path by appending to start, so the part below it is a plain suffix.
        const std::string& full = entry.path().native();
        const std::string below = full.size() > start.size() + 1 ? full.substr(start.size() + 1) : std::string();
        const std::string name = relative.empty() ? below : relative + "/" + below;
        if (!below.empty())
        {
            if (entry.is_directory(entryError) && !entry.is_symlink(entryError))
                AddWatch(session, state.Directory, name);
            if (reportAdded && state.OnChange && session.Running.load())
                Report(state, Path::Join(state.Directory, name), FileChangeKind::Added);
        }
        it.increment(error);
    }
}

void ForgetTree(WatchSession& session, const std::string& relative)
{
    for (auto it = session.Folders.begin(); it != session.Folders.end();)
    {
        if (it->first != session.RootWatch && IsSameOrBelow(it->second, relative))
        {
            ::inotify_rm_watch(session.Inotify, it->first);
            it = session.Folders.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void MoveTree(WatchSession& session, const std::string& from, const std::string& to)
{
    for (auto& [watch, folder] : session.Folders)
    {
        if (watch != session.RootWatch && IsSameOrBelow(folder, from))
            folder = to + folder.substr(from.size());
    }
}

// After an overflow the dropped events may have hidden new, moved or deleted folders; the watch list
// is rebuilt from the tree as it now is.
void Resynchronize(WatchSession& session, FileWatcher::State& state)
{
    std::unordered_map<int, std::string> previous;
    previous.swap(session.Folders);
    session.Folders[session.RootWatch] = std::string();
    WatchTree(session, state, std::string(), false);
    for (const auto& [watch, folder] : previous)
    {
        if (session.Folders.find(watch) == session.Folders.end())
            ::inotify_rm_watch(session.Inotify, watch);
    }
}

// Reads everything queued, appending at offset, so that an overflow marker and the events of its burst
// arrive together.
bool ReadBatch(WatchSession& session, std::vector<char>& buffer, size_t offset, size_t& length)
{
    length = 0;
    int queued = 0;
    size_t wanted = MinimumBuffer;
    if (::ioctl(session.Inotify, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) > wanted)
        wanted = static_cast<size_t>(queued);
    if (buffer.size() < offset + wanted)
        buffer.resize(offset + wanted);
    for (;;)
    {
        const ssize_t got = ::read(session.Inotify, buffer.data() + offset, buffer.size() - offset);
        if (got > 0)
        {
            length = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got < 0 && errno == EINVAL)
        {
            // The next event is larger than the space left (a long name); grow and try again.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return false;
    }
}

std::vector<RawEvent> SplitBatch(const std::vector<char>& buffer, size_t length)
{
    std::vector<RawEvent> events;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length)
    {
        inotify_event header;
        std::memcpy(&header, buffer.data() + offset, sizeof(header));
        const size_t nameOffset = offset + sizeof(inotify_event);
        if (nameOffset + header.len > length)
            break;
        // The name is padded with zero bytes up to header.len.
        std::string_view name(buffer.data() + nameOffset, header.len);
        name = name.substr(0, name.find('\0'));
        events.push_back(RawEvent{header.wd, header.mask, header.cookie, name});
        offset = nameOffset + header.len;
    }
    return events;
}

// Returns false when the watched directory itself went away: there is nothing left to watch.
bool Dispatch(WatchSession& session, FileWatcher::State& state, const std::vector<RawEvent>& events)
{
    auto isRootGone = [&](const RawEvent& event) {
        return event.Watch == session.RootWatch && (event.Mask & (IN_IGNORED | IN_DELETE_SELF)) != 0;
    };
    bool overflow = false;
    for (const RawEvent& event : events)
        overflow = overflow || (event.Mask & IN_Q_OVERFLOW) != 0;
    if (overflow)
    {
        for (const RawEvent& event : events)
        {
            if (isRootGone(event))
                return false;
        }
        // Watching is whole again before the warning goes out, so a reader of the warning may rely on
        // every later change being seen.
        Resynchronize(session, state);
        QF_LOG_WARN("FileSystem", "FileWatcher: notification overflow, events were dropped ({})", state.Directory);
        return true;
    }

    // A rename inside the tree arrives as a MOVED_FROM/MOVED_TO pair sharing a cookie; a half without
    // its partner is a move across the tree's border, which is an addition or a removal here.
    std::unordered_set<uint32_t> movedFrom;
    std::unordered_set<uint32_t> movedTo;
    for (const RawEvent& event : events)
    {
        if (event.Mask & IN_MOVED_FROM)
            movedFrom.insert(event.Cookie);
        if (event.Mask & IN_MOVED_TO)
            movedTo.insert(event.Cookie);
    }
    std::unordered_map<uint32_t, std::string> movedFolders; // cookie -> old relative path

    for (const RawEvent& event : events)
    {
        if (!session.Running.load())
            return true;
        if (isRootGone(event))
            return false;
        if (event.Mask & IN_IGNORED)
        {
            session.Folders.erase(event.Watch);
            continue;
        }
        const auto folder = session.Folders.find(event.Watch);
        if (folder == session.Folders.end() || event.Name.empty())
            continue; // a folder already forgotten, or an event about a folder itself
        const std::string relative = JoinRelative(folder->second, event.Name);
        const bool isFolder = (event.Mask & IN_ISDIR) != 0;

        FileChangeKind kind = FileChangeKind::Modified;
        if (event.Mask & IN_CREATE)
        {
            kind = FileChangeKind::Added;
        }
        else if (event.Mask & IN_DELETE)
        {
            kind = FileChangeKind::Removed;
        }
        else if (event.Mask & IN_MOVED_FROM)
        {
            const bool paired = movedTo.count(event.Cookie) != 0;
            kind = paired ? FileChangeKind::Renamed : FileChangeKind::Removed;
            if (isFolder && paired)
                movedFolders[event.Cookie] = relative;
            else if (isFolder)
                ForgetTree(session, relative);
        }
        else if (event.Mask & IN_MOVED_TO)
        {
            const bool paired = movedFrom.count(event.Cookie) != 0;
            kind = paired ? FileChangeKind::Renamed : FileChangeKind::Added;
        }

        // A folder that arrives is watched before it is reported, so a change made inside it by someone
        // reacting to the report is seen.
        const bool arrived = isFolder && (event.Mask & (IN_CREATE | IN_MOVED_TO)) != 0;
        if (arrived)
        {
            const auto moved = movedFolders.find(event.Cookie);
            if ((event.Mask & IN_MOVED_TO) != 0 && moved != movedFolders.end())
            {
                MoveTree(session, moved->second, relative);
            }
            else
            {
                AddWatch(session, state.Directory, relative);
                if ((event.Mask & IN_MOVED_TO) != 0)
                    WatchTree(session, state, relative, false);
            }
        }

        if (state.OnChange)
            Report(state, Path::Join(state.Directory, relative), kind);

        // A new folder may have been filled before its watch existed: its contents are reported after it.
        if (isFolder && (event.Mask & IN_CREATE) != 0)
            WatchTree(session, state, relative, true);
    }
    return true;
}

bool EndsWithUnpairedMove(const std::vector<RawEvent>& events)
{
    if (events.empty() || (events.back().Mask & IN_MOVED_FROM) == 0)
        return false;
    for (const RawEvent& event : events)
    {
        if ((event.Mask & IN_MOVED_TO) != 0 && event.Cookie == events.back().Cookie)
            return false;
    }
    return true;
}

void WorkerLoop(std::shared_ptr<WatchSession> session, std::shared_ptr<FileWatcher::State> state)
{
    std::vector<char> buffer(MinimumBuffer);
    pollfd waits[2] = {{session->Inotify, POLLIN, 0}, {session->Wake, POLLIN, 0}};
    while (session->Running.load())
    {
        const int ready = ::poll(waits, 2, PollMilliseconds);
        if (ready < 0 && errno != EINTR)
            break;
        if (!session->Running.load())
            break;
        if (ready <= 0 || (waits[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            continue;
        size_t length = 0;
        if (!ReadBatch(*session, buffer, 0, length))
            break;
        if (length == 0)
            continue;
        std::vector<RawEvent> events = SplitBatch(buffer, length);
        // Both halves of a rename are queued by the same system call; when a read fell between them the
        // second half is moments away, and waiting for it keeps the pair a rename.
        for (int attempt = 0; attempt < 4 && EndsWithUnpairedMove(events); ++attempt)
        {
            pollfd more = {session->Inotify, POLLIN, 0};
            size_t added = 0;
            if (::poll(&more, 1, 20) <= 0 || !ReadBatch(*session, buffer, length, added) || added == 0)
                break;
            length += added;
            events = SplitBatch(buffer, length);
        }
        // Reading more may have moved the buffer, so the names are taken from it again.
        events = SplitBatch(buffer, length);
        if (!Dispatch(*session, *state, events))
            break;
        // A burst that needed a large buffer does not keep it.
        if (buffer.size() > MinimumBuffer)
            std::vector<char>(MinimumBuffer).swap(buffer);
    }
}
} // namespace

std::unique_ptr<FileWatcher> FileWatcher::Create(std::string_view directory, Callback callback)
{
    std::unique_ptr<FileWatcher> watcher(new FileWatcher());
    watcher->Shared = std::make_shared<State>();
    // Normalised so the folder paths built from it and the reported paths agree on separators.
    watcher->Shared->Directory = Path::Normalize(PathSchemes::Resolve(directory));
    watcher->Shared->OnChange = std::move(callback);
    watcher->Start();
    return watcher;
}

FileWatcher::~FileWatcher() { Stop(); }

FileWatcher::FileWatcher(FileWatcher&& other) noexcept : Shared(std::move(other.Shared)) {}

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept
{
    if (this != &other)
    {
        Stop();
        Shared = std::move(other.Shared);
    }
    return *this;
}

void FileWatcher::Start()
{
    if (!Shared)
        return;
    std::lock_guard lock(Shared->Control);
    if (Shared->Session)
        return;
    auto session = std::make_shared<WatchSession>();
    session->Inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    session->Wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (session->Inotify < 0 || session->Wake < 0 || Shared->Directory.empty())
        return; // inert: no thread, no callback, no log line
    session->RootWatch = AddWatch(*session, Shared->Directory, std::string());
    if (session->RootWatch < 0)
        return;
    // The tree is watched before Create returns, so a change made right after it is seen.
    WatchTree(*session, *Shared, std::string(), false);
    session->Running.store(true);
    session->Worker = std::thread(WorkerLoop, session, Shared);
    Shared->Session = std::move(session);
}

void FileWatcher::Stop()
{
    if (!Shared)
        return;
    std::shared_ptr<WatchSession> session;
    {
        std::lock_guard lock(Shared->Control);
        session = std::move(Shared->Session);
    }
    if (!session || !session->Running.exchange(false))
        return;
    const uint64_t one = 1;
    (void)!::write(session->Wake, &one, sizeof(one));
    if (!session->Worker.joinable())
        return;
    // Stopped from inside its own callback: the worker can't wait for itself. It sees the flag once
    // the callback returns and ends; its reference keeps the session and the callback alive till then.
    if (session->Worker.get_id() == std::this_thread::get_id())
        session->Worker.detach();
    else
        session->Worker.join();
}

bool FileWatcher::IsRunning() const
{
    if (!Shared)
        return false;
    std::lock_guard lock(Shared->Control);
    return Shared->Session != nullptr && Shared->Session->Running.load();
}

const std::string& FileWatcher::GetDirectory() const
{
    static const std::string none;
    return Shared ? Shared->Directory : none;
}
} // namespace Quillfern
