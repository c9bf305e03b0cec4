// The update run against a stand-in update server (Tools/Scripts/fake-update-server.py on loopback):
// download with eight workers, the failure budget, cancelling, waiting for other windows, the handoff to
// the installed build and the rollback of one that crashes or fails to start.
#include "UpdateTestFixture.h"

#include "Net/Endpoints.h"
#include "Update/ClientUpdater.h"

#include <Quillfern/Core/Log.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
class UpdateRunLogSink final : public Quillfern::ILogSink
{
public:
    void Write(const Quillfern::LogEvent& event) override
    {
        if (event.Category != "Updater")
            return;
        std::lock_guard lock(Mutex);
        Lines.emplace_back(event.Message);
    }
    void Flush() override {}
    std::vector<std::string> Copy()
    {
        std::lock_guard lock(Mutex);
        return Lines;
    }
    std::mutex Mutex;
    std::vector<std::string> Lines;
};

// The server process, stopped with the fixture.
class UpdateRunServer
{
public:
    bool Start(const std::string& release, const std::vector<std::string>& options, const std::string& logPath)
    {
        int out[2];
        if (::pipe(out) != 0)
            return false;
        std::vector<std::string> words{"python3", QF_FAKE_UPDATE_SERVER, release, "--port", "0"};
        words.insert(words.end(), options.begin(), options.end());
        Pid = ::fork();
        if (Pid == 0)
        {
            ::dup2(out[1], 1);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(log, 2);
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (!line.starts_with("listening on "))
            return false;
        Url = "http://127.0.0.1:" + line.substr(13) + "/update/linux-x64//";
        return true;
    }
    ~UpdateRunServer()
    {
        if (Pid > 0)
        {
            ::kill(Pid, SIGTERM);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    pid_t Pid = -1;
    std::string Url;
};

class UpdateRunTest : public UpdateFolderTest
{
protected:
    void SetUp() override
    {
        UpdateFolderTest::SetUp();
        Quillfern::LogConfig config;
        config.ConsoleSink = false;
        config.FileSink = false;
        Quillfern::Log::Initialize(config);
        Sink = std::make_shared<UpdateRunLogSink>();
        Quillfern::Log::AddSink(Sink);
    }
    void TearDown() override
    {
        Quillfern::Log::RemoveSink(Sink.get());
        Server.reset();
        UpdateFolderTest::TearDown();
    }

    // Release 1 installed, release 2 (with the given executable script and files cut in 64 KiB chunks)
    // on the server.
    void Prepare(const std::string& exeScript, const std::vector<std::string>& options = {})
    {
        std::string big(700000, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char((i * 2654435761u) >> 13);
        Old = UpdateTest::MakeRelease(1, {{"Data/a.bin", "first"}, {"tarnholm", "#!/bin/sh\nexit 0\n"}});
        LayDown(Old);
        New = UpdateTest::MakeRelease(2, {{"Data/a.bin", "second"}, {"Data/big.bin", big}, {"tarnholm", exeScript}},
                                      65536);
        New.version = "2.0";
        UpdateTest::WriteRelease(Releases, New);
        UpdateTest::WriteFile(Releases + "/latest", "2\n");
        Server = std::make_unique<UpdateRunServer>();
        ASSERT_TRUE(Server->Start(Releases, options, Root + "/server.log"));
    }
    std::unique_ptr<ClientUpdater> MakeUpdater()
    {
        auto updater = std::make_unique<ClientUpdater>(Install, Server->Url, UpdateTest::PublicKey());
        // Every status the run sets, not only those a poll happens to catch on a busy machine.
        updater->onStatus = [this](const UpdateStatus& status) {
            std::lock_guard lock(StatusMutex);
            Statuses.push_back(status);
        };
        return updater;
    }
    // Polls the status until the run ends, or until the log holds the line (then returns at once).
    void Watch(ClientUpdater& updater, const std::string& untilLine = {}, double seconds = 90.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            UpdateStatus status;
            (void)updater.PollStatus(status); // statuses arrive through onStatus
            if (!untilLine.empty() && HasLine(untilLine))
                return;
            if (untilLine.empty() && !updater.running)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the run did not end in time";
    }
    // Collects statuses for a moment.
    void Poll(ClientUpdater& updater, double seconds = 0.05)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            UpdateStatus status;
            (void)updater.PollStatus(status); // statuses arrive through onStatus
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool HasLine(const std::string& start)
    {
        Quillfern::Log::Flush();
        for (const std::string& line : Sink->Copy())
            if (line.starts_with(start))
                return true;
        return false;
    }
    size_t CountLines(const std::string& start)
    {
        Quillfern::Log::Flush();
        size_t count = 0;
        for (const std::string& line : Sink->Copy())
            count += line.starts_with(start) ? 1 : 0;
        return count;
    }
    std::string Log()
    {
        std::string all;
        for (const std::string& line : Sink->Copy())
            all += line + "\n";
        return all;
    }
    bool SawStatus(const std::string& key)
    {
        for (const UpdateStatus& status : Statuses)
            if (status.key == key)
                return true;
        return false;
    }
    const UpdateStatus* FindStatus(const std::string& key)
    {
        for (const UpdateStatus& status : Statuses)
            if (status.key == key)
                return &status;
        return nullptr;
    }

    std::shared_ptr<UpdateRunLogSink> Sink;
    std::unique_ptr<UpdateRunServer> Server;
    UpdateTest::Release Old;
    UpdateTest::Release New;
    std::mutex StatusMutex;
    std::vector<UpdateStatus> Statuses;
};
} // namespace

TEST(UpdateRunText, LatestAnswers)
{
    struct Case { const char* Body; bool Ok; int64_t Serial; };
    const Case cases[] = {
        {"  42\r\n", true, 42}, {"\t7 ", true, 7}, {"0", true, 0}, {"9223372036854775807", true, INT64_MAX},
        {"", false, 0}, {" \r\n", false, 0}, {"abc", false, 0}, {"+42", false, 0}, {"-42", false, 0},
        {"42 43", false, 0}, {"42x", false, 0}, {"9223372036854775808", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Body);
        int64_t serial = -1;
        EXPECT_EQ(ParseLatestSerial(c.Body, serial), c.Ok);
        if (c.Ok)
        {
            EXPECT_EQ(serial, c.Serial);
        }
    }
}

TEST(UpdateRunText, CommandLineAndHandoffArguments)
{
    const std::vector<std::string> args{"-resume", "World,1,2.00,3.00,4.00", "-nosignin"};
    EXPECT_EQ(CommandLineValueOf(args, "-resume"), "World,1,2.00,3.00,4.00");
    EXPECT_EQ(CommandLineValueOf({"-nosignin", "-resume"}, "-resume"), "");
    EXPECT_EQ(CommandLineValueOf(args, "-absent"), "");
    EXPECT_EQ(HandoffArgumentList(args, "-resume", ""), std::vector<std::string>{"-nosignin"});
    EXPECT_EQ(HandoffArgumentList(args, "-resume", "V"), (std::vector<std::string>{"-nosignin", "-resume", "V"}));
    EXPECT_EQ(HandoffArgumentList(args, "", "V"), args); // no word: nothing removed, nothing added
    EXPECT_EQ(HandoffArgumentList({"-resume"}, "-resume", ""), std::vector<std::string>{});
    EXPECT_EQ(FormatMiB(0), "0.0");
    EXPECT_EQ(FormatMiB(1572864), "1.5");
}

TEST_F(UpdateRunTest, InstallsTheNextReleaseAndWaitsForItsStartedMarker)
{
    // The new build marks itself started from its working folder, the install folder.
    Prepare("#!/bin/sh\n: > .update/started-2\nexit 0\n");
    auto updater = MakeUpdater();
    updater->SetHandoffArguments("-resume", "");
    ASSERT_TRUE(updater->Start());
    EXPECT_FALSE(updater->Start()); // one run at a time
    Watch(*updater);
    const std::string log = Log();
    EXPECT_TRUE(HasLine("Update 2.0 (serial 2): 3 changed files, 0 removed, ")) << log;
    EXPECT_TRUE(HasLine("Installed 2.0")) << log;
    EXPECT_TRUE(HasLine("Launched 2.0, waiting for its sign-in screen")) << log;
    EXPECT_FALSE(HasLine("The new window ended")) << log;
    EXPECT_TRUE(updater->handedOff);
    EXPECT_EQ(UpdateTest::Snapshot(Install).at("Data/a.bin"), "second");
    EXPECT_EQ(UpdateTest::Snapshot(Install).at("version.txt"), UpdateTest::ManifestText(New));
    EXPECT_TRUE(SawStatus("UpdateChecking"));
    const UpdateStatus* downloading = FindStatus("UpdateDownloading");
    ASSERT_NE(downloading, nullptr);
    EXPECT_EQ(downloading->details.at(0), "2.0");
    const UpdateStatus* starting = FindStatus("UpdateStarting");
    ASSERT_NE(starting, nullptr);
    EXPECT_EQ(starting->details, std::vector<std::string>{"2.0"});
    // Every chunk went through the trimmed base address.
    const std::string requests = UpdateTest::ReadFile(Root + "/server.log");
    EXPECT_NE(requests.find("GET /update/linux-x64/chunks/"), std::string::npos);
    EXPECT_EQ(requests.find("linux-x64//"), std::string::npos);
    EXPECT_FALSE(updater->Start()); // handed off
}

TEST_F(UpdateRunTest, CrashingAndFailingBuildsAreRolledBackAndRefusedNextRun)
{
    struct Case { const char* Script; const char* Ending; };
    const Case cases[] = {
        {"#!/bin/sh\nkill -SEGV $$\n", "The new window ended with 0x0000008B before it started, a crash"},
        {"#!/bin/sh\nexit 1\n", "The new window ended with 0x00000001 before it started, a failed start"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Script);
        std::filesystem::remove_all(Install);
        std::filesystem::create_directories(Install);
        std::filesystem::remove_all(Releases);
        Statuses.clear();
        {
            std::lock_guard lock(Sink->Mutex);
            Sink->Lines.clear();
        }
        Prepare(c.Script);
        const auto before = UpdateTest::Snapshot(Install);
        auto updater = MakeUpdater();
        ASSERT_TRUE(updater->Start());
        Watch(*updater, "Rolled back 2.0");
        EXPECT_TRUE(HasLine(c.Ending)) << Log();
        EXPECT_TRUE(HasLine("Rolled back 2.0, staying on " + Endpoints::ClientVersion())) << Log();
        for (int i = 0; i < 100 && !FindStatus("UpdateRolledBack"); ++i)
            Poll(*updater);
        const UpdateStatus* rolledBack = FindStatus("UpdateRolledBack");
        ASSERT_NE(rolledBack, nullptr);
        EXPECT_EQ(rolledBack->details, (std::vector<std::string>{"2.0", Endpoints::ClientVersion()}));
        updater.reset(); // ends the 8 s display at once
        EXPECT_EQ(UpdateTest::Snapshot(Install), before);

        auto again = MakeUpdater();
        ASSERT_TRUE(again->Start());
        Watch(*again);
        EXPECT_TRUE(HasLine("Release 2 didn't start here before, staying on " + Endpoints::ClientVersion()))
            << Log();
        EXPECT_EQ(UpdateTest::Snapshot(Install), before);
    }
}

TEST_F(UpdateRunTest, UnreadableLatestAnswerEndsQuietly)
{
    Prepare("#!/bin/sh\nexit 0\n", {"--latest", "abc"});
    auto updater = MakeUpdater();
    ASSERT_TRUE(updater->Start());
    Watch(*updater);
    EXPECT_TRUE(HasLine("No update info: unreadable")) << Log();
    ASSERT_FALSE(Statuses.empty());
    EXPECT_EQ(Statuses.back().key, "");
}

TEST_F(UpdateRunTest, ChunkThatIsNeverThereSpendsTheBudgetAndLeavesTheTree)
{
    Prepare("#!/bin/sh\nexit 0\n", {"--chunk-404", "0"});
    const auto before = UpdateTest::Snapshot(Install);
    auto updater = MakeUpdater();
    updater->pauseScale = 0.02; // the budget counts failures, not the seconds waited between them
    ASSERT_TRUE(updater->Start());
    Watch(*updater, {}, 120.0);
    EXPECT_EQ(CountLines("Chunk "), 31u) << Log(); // 30 retried attempts, the 31st ends the download
    EXPECT_TRUE(HasLine("Chunk ") && Log().find(": HTTP 404") != std::string::npos);
    EXPECT_TRUE(SawStatus("UpdateFailed"));
    EXPECT_FALSE(HasLine("Installed"));
    EXPECT_EQ(UpdateTest::Snapshot(Install), before);
}

TEST_F(UpdateRunTest, ChunkBodyOneByteTooLongIsPastTheLimit)
{
    Prepare("#!/bin/sh\nexit 0\n", {"--chunk-extra", "1"});
    auto updater = MakeUpdater();
    ASSERT_TRUE(updater->Start());
    Watch(*updater, "Chunk ");
    EXPECT_NE(Log().find(": an answer past the size limit"), std::string::npos) << Log();
}

TEST_F(UpdateRunTest, DestroyingTheUpdaterCancelsTheDownloadPromptly)
{
    Prepare("#!/bin/sh\nexit 0\n", {"--delay-ms", "20000"});
    auto updater = MakeUpdater();
    ASSERT_TRUE(updater->Start());
    for (int i = 0; i < 400 && !FindStatus("UpdateDownloading"); ++i)
        Poll(*updater);
    ASSERT_NE(FindStatus("UpdateDownloading"), nullptr);
    const auto start = std::chrono::steady_clock::now();
    updater.reset();
    // The server holds the chunk for 20 s; a few seconds leave room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    EXPECT_FALSE(SawStatus("UpdateFailed"));
    EXPECT_FALSE(HasLine("Chunk ")) << Log();
}

TEST_F(UpdateRunTest, WaitsForAnotherWindowToClose)
{
    Prepare("#!/bin/sh\n: > .update/started-2\n");
    int32_t error = 0;
    UniqueHandle otherWindow;
    ASSERT_TRUE(otherWindow.OpenShared(InstallPath(".running"), error));
    auto updater = MakeUpdater();
    ASSERT_TRUE(updater->Start());
    Watch(*updater, "Waiting for the other game windows to close");
    for (int i = 0; i < 100 && !FindStatus("UpdateCloseOthers"); ++i)
        Poll(*updater);
    EXPECT_NE(FindStatus("UpdateCloseOthers"), nullptr);
    EXPECT_FALSE(HasLine("Installed"));
    otherWindow.Reset();
    Watch(*updater);
    EXPECT_TRUE(HasLine("Installed 2.0")) << Log();
}

// Runs that end before anything is installed: each leaves the tree alone and the status cleared.
TEST_F(UpdateRunTest, RunsThatEndEarly)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Options;
        std::string Line;
    };
    const std::vector<Case> cases = {
        {"up to date", {"--latest", "1"}, "Up to date (1.0 serial 1, latest 1)"},
        {"refused manifest", {"--manifest-flip"}, "Manifest 2 refused (signature or contents)"},
        {"missing manifest", {"--latest", "7"}, "No manifest 7: HTTP 404"},
        {"another window downloads", {}, "Another window is downloading the update"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Install);
        std::filesystem::create_directories(Install);
        Statuses.clear();
        Prepare("#!/bin/sh\nexit 0\n", c.Options);
        const auto before = UpdateTest::Snapshot(Install);
        UniqueHandle otherDownload;
        int32_t error = 0;
        if (c.Line.starts_with("Another"))
        {
            std::filesystem::create_directories(InstallPath(".update"));
            ASSERT_TRUE(otherDownload.OpenExclusive(InstallPath(".update/lock"), true, error));
        }
        auto updater = MakeUpdater();
        ASSERT_TRUE(updater->Start());
        Watch(*updater);
        EXPECT_TRUE(HasLine(c.Line)) << Log();
        ASSERT_FALSE(Statuses.empty());
        EXPECT_EQ(Statuses.back().key, "");
        EXPECT_FALSE(SawStatus("UpdateFailed"));
        EXPECT_EQ(UpdateTest::Snapshot(Install), before);
        EXPECT_FALSE(updater->handedOff);
    }
}

TEST_F(UpdateRunTest, PlanThatChangesNothingStoresTheManifestWithoutRestarting)
{
    // Release 3 carries release 1's files under a new serial.
    Prepare("#!/bin/sh\nexit 0\n", {"--latest", "3"});
    UpdateTest::Release same = UpdateTest::MakeRelease(3, Old.files);
    same.version = "3.0";
    UpdateTest::WriteRelease(Releases, same);
    const auto before = UpdateTest::Snapshot(Install);
    auto updater = MakeUpdater();
    ASSERT_TRUE(updater->Start());
    Watch(*updater);
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), UpdateTest::ManifestText(same));
    EXPECT_FALSE(HasLine("Update 3.0")) << Log();
    EXPECT_FALSE(updater->handedOff);
    auto snapshot = UpdateTest::Snapshot(Install);
    snapshot.erase("version.txt");
    auto expected = before;
    expected.erase("version.txt");
    EXPECT_EQ(snapshot, expected);
}

// A crashed build whose other window still holds ".running": nothing moves under it. The release is
// marked bad and the next start finishes the rollback and starts the restored build.
TEST_F(UpdateRunTest, RollbackWaitsWhileTheNewBuildStillHoldsTheFolder)
{
    Prepare("#!/bin/sh\nexec 9<>.running\nflock -s 9\nsleep 3 &\nkill -SEGV $$\n");
    const auto before = UpdateTest::Snapshot(Install);
    {
        auto updater = MakeUpdater();
        ASSERT_TRUE(updater->Start());
        Watch(*updater, "Rollback failed: ");
        for (int i = 0; i < 100 && !FindStatus("UpdateStartAgain"); ++i)
            Poll(*updater);
        EXPECT_NE(FindStatus("UpdateStartAgain"), nullptr);
        EXPECT_TRUE(updater->handedOff);
        EXPECT_TRUE(std::filesystem::exists(InstallPath(".update/bad-2")));
        EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), UpdateTest::ManifestText(New));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // the new build's last window ends
    auto next = MakeUpdater();
    ASSERT_TRUE(next->Start());
    Watch(*next);
    EXPECT_TRUE(HasLine("Finished rolling back release 2")) << Log();
    EXPECT_FALSE(HasLine("Finished rolling back release 2:")) << Log();
    EXPECT_EQ(UpdateTest::Snapshot(Install), before);
}
