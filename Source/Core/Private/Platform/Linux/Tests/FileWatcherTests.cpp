#include <Quillfern/Core/FileWatcher.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace Quillfern;
namespace fs = std::filesystem;

namespace
{
using Event = std::pair<std::string, FileChangeKind>;
constexpr auto Patience = std::chrono::seconds(3);

// Collects callbacks from the watcher's thread; tests wait for what they expect, up to a bound.
class Collector
{
public:
    FileWatcher::Callback Callback()
    {
        return [this](const std::string& path, FileChangeKind kind) {
            std::lock_guard lock(Mutex);
            Events.emplace_back(path, kind);
            Changed.notify_all();
        };
    }

    // Waits until the events seen so far contain `wanted` in order (other events may come between).
    bool WaitForSequence(const std::vector<Event>& wanted)
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, Patience, [&] { return ContainsInOrder(wanted); });
    }

    std::vector<Event> Snapshot()
    {
        std::lock_guard lock(Mutex);
        return Events;
    }

    void Clear()
    {
        std::lock_guard lock(Mutex);
        Events.clear();
    }

    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<Event> Events;

private:
    bool ContainsInOrder(const std::vector<Event>& wanted) const
    {
        size_t next = 0;
        for (const Event& event : Events)
        {
            if (next < wanted.size() && event == wanted[next])
                ++next;
        }
        return next == wanted.size();
    }
};

class FileWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = (fs::temp_directory_path() / ("qf-watch-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::remove_all(Root);
        fs::create_directories(Root);
    }
    void TearDown() override { fs::remove_all(Root); }

    std::string At(const std::string& name) const { return Root + "/" + name; }
    void Touch(const std::string& name) const
    {
        const int descriptor = ::open(At(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(descriptor, 0);
        ::close(descriptor);
    }
    void Append(const std::string& name, const std::string& text) const
    {
        std::ofstream(At(name), std::ios::binary | std::ios::app) << text;
    }

    std::string Root;
};
} // namespace

TEST_F(FileWatcherTest, ReportsChangesBelowTheWatchedFolder)
{
    fs::create_directories(At("sub/deeper"));
    Collector collector;
    auto watcher = FileWatcher::Create(Root, collector.Callback());
    ASSERT_TRUE(watcher->IsRunning());

    struct Case
    {
        const char* Name;
        std::function<void()> Change;
        std::vector<Event> Expected;
    };
    const std::string file = At("sub/deeper/a.txt");
    const std::string renamed = At("sub/deeper/b.txt");
    const Case cases[] = {
        {"create in a subfolder", [&] { Touch("sub/deeper/a.txt"); }, {{file, FileChangeKind::Added}}},
        {"modify", [&] { Append("sub/deeper/a.txt", "more"); }, {{file, FileChangeKind::Modified}}},
        {"rename: old name first, then new",
         [&] { fs::rename(file, renamed); },
         {{file, FileChangeKind::Renamed}, {renamed, FileChangeKind::Renamed}}},
        {"delete", [&] { fs::remove(renamed); }, {{renamed, FileChangeKind::Removed}}},
        {"create at the root", [&] { Touch("top.txt"); }, {{At("top.txt"), FileChangeKind::Added}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        collector.Clear();
        c.Change();
        EXPECT_TRUE(collector.WaitForSequence(c.Expected));
    }

    // The two halves of a rename are reported back to back.
    collector.Clear();
    fs::rename(At("top.txt"), At("sub/top.txt"));
    ASSERT_TRUE(collector.WaitForSequence({{At("sub/top.txt"), FileChangeKind::Renamed}}));
    const std::vector<Event> events = collector.Snapshot();
    const std::vector<Event> pair = {{At("top.txt"), FileChangeKind::Renamed},
                                     {At("sub/top.txt"), FileChangeKind::Renamed}};
    EXPECT_NE(std::search(events.begin(), events.end(), pair.begin(), pair.end()), events.end());
}

TEST_F(FileWatcherTest, FollowsFoldersThatAppearMoveAndLeave)
{
    fs::create_directories(At("before"));
    const std::string outside = Root + "-outside";
    fs::remove_all(outside);
    fs::create_directories(outside + "/incoming");
    Collector collector;
    auto watcher = FileWatcher::Create(Root, collector.Callback());

    // A folder made after the watch started, with contents made at once: nothing inside is missed.
    fs::create_directories(At("made/inner"));
    Touch("made/inner/x.txt");
    EXPECT_TRUE(collector.WaitForSequence({{At("made"), FileChangeKind::Added}}));
    EXPECT_TRUE(collector.WaitForSequence({{At("made/inner/x.txt"), FileChangeKind::Added}}));
    Append("made/inner/x.txt", "x");
    EXPECT_TRUE(collector.WaitForSequence({{At("made/inner/x.txt"), FileChangeKind::Modified}}));

    // A folder renamed inside the tree keeps being watched under its new name.
    fs::rename(At("before"), At("after"));
    EXPECT_TRUE(collector.WaitForSequence(
        {{At("before"), FileChangeKind::Renamed}, {At("after"), FileChangeKind::Renamed}}));
    Touch("after/y.txt");
    EXPECT_TRUE(collector.WaitForSequence({{At("after/y.txt"), FileChangeKind::Added}}));

    // Moving across the tree's border is an addition or a removal.
    fs::rename(outside + "/incoming", At("incoming"));
    EXPECT_TRUE(collector.WaitForSequence({{At("incoming"), FileChangeKind::Added}}));
    Touch("incoming/z.txt");
    EXPECT_TRUE(collector.WaitForSequence({{At("incoming/z.txt"), FileChangeKind::Added}}));
    fs::rename(At("after"), outside + "/gone");
    EXPECT_TRUE(collector.WaitForSequence({{At("after"), FileChangeKind::Removed}}));

    // Changes in a folder that left are no longer reported.
    std::ofstream(outside + "/gone/late.txt") << "late";
    Touch("marker");
    EXPECT_TRUE(collector.WaitForSequence({{At("marker"), FileChangeKind::Added}}));
    for (const Event& event : collector.Snapshot())
        EXPECT_EQ(event.first.find("late.txt"), std::string::npos) << event.first;
    fs::remove_all(outside);
}

TEST_F(FileWatcherTest, OverflowDropsTheBurstWithOneWarning)
{
    int limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 65536)
        GTEST_SKIP() << "the kernel's event queue is too large to fill quickly";

    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;

    // The callback holds the worker on the first event, so the kernel's queue fills behind it.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool held = false;
    bool released = false;
    fs::create_directories(At("burst"));
    Collector collector;
    auto record = collector.Callback();
    auto watcher = FileWatcher::Create(Root, [&](const std::string& path, FileChangeKind kind) {
        record(path, kind);
        std::unique_lock lock(gateMutex);
        if (!held)
        {
            held = true;
            gate.notify_all();
            gate.wait(lock, [&] { return released; });
        }
    });
    Touch("gate");
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, Patience, [&] { return held; }));
    }
    // A folder made inside the burst loses its creation event with the rest; the watcher must still
    // find it.
    fs::create_directories(At("made"));
    for (int i = 0; i < limit + 100; ++i)
        Touch("burst/f" + std::to_string(i));
    {
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gate.notify_all();

    int warnings = 0;
    auto overflowWarnings = [&] {
        for (const Testing::CapturedLogRecord& event : capture.Take())
        {
            if (event.Category == "FileSystem" &&
                event.Message == "FileWatcher: notification overflow, events were dropped (" + Root + ")")
            {
                EXPECT_EQ(event.Level, LogLevel::Warn);
                ++warnings;
            }
        }
        return warnings;
    };
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (overflowWarnings() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(overflowWarnings(), 1);

    // Later changes are reported again, also inside the folder made during the burst.
    Touch("made/after");
    EXPECT_TRUE(collector.WaitForSequence({{At("made/after"), FileChangeKind::Added}}));
    for (const Event& event : collector.Snapshot())
        EXPECT_EQ(event.first.find("burst/f"), std::string::npos) << event.first;
    watcher.reset();
}

TEST_F(FileWatcherTest, StartStopAndOddLifetimes)
{
    // A folder that can't be watched gives an inert watcher that is destroyed at once.
    Collector collector;
    auto inert = FileWatcher::Create(At("missing"), collector.Callback());
    EXPECT_FALSE(inert->IsRunning());
    inert.reset();

    // Scheme paths are resolved.
    PathSchemes::Register("watchtest", Root);
    auto watcher = FileWatcher::Create("watchtest://", collector.Callback());
    PathSchemes::Unregister("watchtest");
    EXPECT_EQ(watcher->GetDirectory(), Root);
    ASSERT_TRUE(watcher->IsRunning());

    // Stopped, nothing is reported; started again, reporting resumes.
    watcher->Stop();
    watcher->Stop();
    EXPECT_FALSE(watcher->IsRunning());
    Touch("while-stopped");
    watcher->Start();
    Touch("restarted");
    EXPECT_TRUE(collector.WaitForSequence({{At("restarted"), FileChangeKind::Added}}));
    for (const Event& event : collector.Snapshot())
        EXPECT_EQ(event.first.find("while-stopped"), std::string::npos);

    // Moving hands the running watch over.
    FileWatcher moved(std::move(*watcher));
    EXPECT_FALSE(watcher->IsRunning());
    EXPECT_TRUE(moved.IsRunning());
    watcher.reset();
    Touch("after-move");
    EXPECT_TRUE(collector.WaitForSequence({{At("after-move"), FileChangeKind::Added}}));
}

TEST_F(FileWatcherTest, CallbacksMayStopOrDestroyTheirOwnWatcher)
{
    for (const bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        std::mutex mutex;
        std::condition_variable done;
        int calls = 0;
        std::unique_ptr<FileWatcher> watcher;
        auto callback = [&](const std::string&, FileChangeKind) {
            std::lock_guard lock(mutex);
            ++calls;
            if (destroy)
                watcher.reset();
            else if (watcher)
                watcher->Stop();
            done.notify_all();
        };
        {
            std::lock_guard lock(mutex);
            watcher = FileWatcher::Create(Root, callback);
        }
        Touch(destroy ? "one" : "two");
        Touch(destroy ? "one-more" : "two-more");
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, Patience, [&] { return calls > 0; }));
        EXPECT_EQ(calls, 1);
        if (!destroy)
        {
            EXPECT_FALSE(watcher->IsRunning());
        }
        lock.unlock();
        watcher.reset();
    }
}

TEST_F(FileWatcherTest, ACallbackThatThrowsIsLoggedAndWatchingGoesOn)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    Collector collector;
    FileWatcher::Callback record = collector.Callback();
    auto watcher = FileWatcher::Create(Root, [&](const std::string& path, FileChangeKind kind) {
        if (path == At("bad"))
            throw std::runtime_error("no room");
        if (path == At("worse"))
            throw 7;
        record(path, kind);
    });
    Touch("bad");
    Touch("worse");
    Touch("good");
    EXPECT_TRUE(collector.WaitForSequence({{At("good"), FileChangeKind::Added}}));
    EXPECT_TRUE(watcher->IsRunning());

    size_t errors = 0;
    for (const Testing::CapturedLogRecord& line : capture.Take())
    {
        if (line.Level != LogLevel::Error)
            continue;
        ++errors;
        EXPECT_EQ(line.Category, "FileSystem");
        EXPECT_NE(line.Message.find("'" + Root + "'"), std::string::npos) << line.Message;
    }
    EXPECT_EQ(errors, 2u) << "one line per throwing call";
    watcher.reset();
}

TEST_F(FileWatcherTest, WorkerEndsWhenTheFolderGoesAway)
{
    const std::string folder = At("watched");
    fs::create_directories(folder);
    Collector collector;
    auto watcher = FileWatcher::Create(folder, collector.Callback());
    fs::remove_all(folder);
    // The worker ends by itself; running stays set until Stop, which then returns promptly.
    EXPECT_TRUE(watcher->IsRunning());
    watcher->Stop();
    EXPECT_FALSE(watcher->IsRunning());
}
