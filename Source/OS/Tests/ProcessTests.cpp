#include "OS/OS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
class OSProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qf-osprocess-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Root); }

    // Waits (at most 20 s) for the child's end.
    static bool WaitEnd(OS::ProcessRecord& process, bool& crashed, uint32_t& code)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (OS::CrashExitCode(process, crashed, code))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Runs the child to its end; returns its code (or -1 when it didn't start or end).
    static int RunChild(const std::vector<std::string>& arguments, bool activate = true,
                        const std::string& folder = {}, bool* crashedOut = nullptr)
    {
        OS::ProcessRecord process;
        if (OS::StartProcess(OS_TEST_CHILD, arguments, folder, activate, process) != 0)
            return -1;
        bool crashed = false;
        uint32_t code = 0;
        const bool ended = WaitEnd(process, crashed, code);
        OS::CloseProcess(process);
        if (crashedOut != nullptr)
            *crashedOut = crashed;
        return ended ? int(code) : -1;
    }
    static std::string ReadText(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string Root;
};
} // namespace

TEST_F(OSProcesses, EndsAreJudged)
{
    struct Case { const char* Mode; const char* Argument; uint32_t Code; bool Crashed; };
    const Case cases[] = {
        {"exit", "0", 0, false},
        {"exit", "1", 1, false},
        {"exit", "77", 77, false},
        {"abort", nullptr, 128 + SIGABRT, true},
        {"segv", nullptr, 128 + SIGSEGV, true},
        {"term", nullptr, 128 + SIGTERM, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Mode);
        std::vector<std::string> arguments{c.Mode};
        if (c.Argument != nullptr)
            arguments.emplace_back(c.Argument);
        bool crashed = !c.Crashed;
        EXPECT_EQ(RunChild(arguments, true, {}, &crashed), int(c.Code));
        EXPECT_EQ(crashed, c.Crashed);
    }
}

// A host that ignores SIGCHLD would have its children reaped by the system; the start takes the default
// disposition back so the crash is still seen.
TEST_F(OSProcesses, CrashIsSeenWhenChildSignalsWereIgnored)
{
    struct sigaction previous{};
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    bool crashed = false;
    EXPECT_EQ(RunChild({"segv"}, true, {}, &crashed), int(128 + SIGSEGV));
    EXPECT_TRUE(crashed);
    (void)::sigaction(SIGCHLD, &previous, nullptr);
}

TEST_F(OSProcesses, RunningEmptyAndMissing)
{
    OS::ProcessRecord process;
    bool crashed = true;
    uint32_t code = 5;
    EXPECT_FALSE(OS::CrashExitCode(process, crashed, code)); // empty record
    EXPECT_FALSE(crashed);
    EXPECT_EQ(code, 0u);

    // A child holding a lock for a while is running until it ends.
    ASSERT_EQ(OS::StartProcess(OS_TEST_CHILD, {"hold", Root + "/f", "shared", "0.5"}, {}, true, process), 0);
    EXPECT_FALSE(OS::CrashExitCode(process, crashed, code));
    ASSERT_TRUE(WaitEnd(process, crashed, code));
    EXPECT_EQ(code, 0u);
    // Asking again after the end gives the same answer.
    EXPECT_TRUE(OS::CrashExitCode(process, crashed, code));
    EXPECT_EQ(code, 0u);
    OS::CloseProcess(process);
    EXPECT_EQ(process.Pid, 0);

    EXPECT_EQ(OS::StartProcess(Root + "/no-such-program", {}, {}, true, process), ENOENT);
    EXPECT_EQ(process.Pid, 0);
    EXPECT_EQ(OS::StartProcess("", {}, {}, true, process), ENOENT);
}

TEST_F(OSProcesses, ChildGetsArgumentsFolderStartStateAndOnlyStandardDescriptors)
{
    // An inheritable descriptor of ours must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    // Arguments pass as a vector: nothing a shell would read in them takes effect.
    const std::vector<std::string> awkward = {"two words", "$(touch " + Root + "/pwned)", "a\"b", "", "; ls"};
    std::vector<std::string> arguments = {"report", Root + "/report"};
    arguments.insert(arguments.end(), awkward.begin(), awkward.end());
    std::filesystem::create_directory(Root + "/work");

    struct Case { bool Activate; const char* Inactive; };
    for (const Case c : {Case{true, "inactive=0"}, Case{false, "inactive=1"}})
    {
        SCOPED_TRACE(c.Activate);
        ASSERT_EQ(RunChild(arguments, c.Activate, Root + "/work"), 0);
        const std::string report = ReadText(Root + "/report");
        EXPECT_NE(report.find("folder=" + std::filesystem::canonical(Root + "/work").string() + "\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find(std::string(c.Inactive) + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("open=0\n"), std::string::npos) << report;
        std::string expectedArguments;
        for (const std::string& a : awkward)
            expectedArguments += "arg=" + a + "\n";
        EXPECT_NE(report.find(expectedArguments), std::string::npos) << report;
    }
    EXPECT_FALSE(std::filesystem::exists(Root + "/pwned"));
    ::close(leaked);
}

TEST_F(OSProcesses, LocksHoldAcrossProcesses)
{
    const std::string path = Root + "/lockfile";
    struct Case { const char* Held; const char* Asked; int Code; };
    // 0: the child took its lock; 3: sharing violation.
    const Case cases[] = {
        {"shared", "shared", 0},
        {"shared", "exclusive", 3},
        {"exclusive", "shared", 3},
        {"exclusive", "exclusive", 3},
        {nullptr, "exclusive", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Held ? c.Held : "none") + " then " + c.Asked);
        int32_t error = 0;
        OS::FileHandle held = nullptr;
        if (c.Held != nullptr)
        {
            held = std::string(c.Held) == "shared" ? OS::OpenShared(path, error) : OS::OpenExclusive(path, false, error);
            ASSERT_NE(held, nullptr);
        }
        EXPECT_EQ(RunChild({"lock", path, c.Asked}), c.Code);
        OS::CloseFile(held);
    }

    // And the other way round: a child's exclusive lock refuses us until it ends.
    OS::ProcessRecord process;
    ASSERT_EQ(OS::StartProcess(OS_TEST_CHILD, {"hold", path, "exclusive", "1.0"}, {}, true, process), 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(path + ".ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int32_t error = 0;
    EXPECT_EQ(OS::OpenShared(path, error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    bool crashed = false;
    uint32_t code = 0;
    ASSERT_TRUE(WaitEnd(process, crashed, code));
    OS::CloseProcess(process);
    OS::FileHandle after = OS::OpenExclusive(path, false, error);
    EXPECT_NE(after, nullptr);
    OS::CloseFile(after);
}

TEST_F(OSProcesses, AKilledHolderLeavesNoLockBehind)
{
    // An updater killed while it holds its lock: the next one must not find the lock taken.
    const std::string path = Root + "/update.lock";
    OS::ProcessRecord process;
    ASSERT_EQ(OS::StartProcess(OS_TEST_CHILD, {"hold", path, "exclusive", "30"}, {}, true, process), 0);
    for (int i = 0; i < 1000 && !std::filesystem::exists(path + ".ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int32_t error = 0;
    EXPECT_EQ(OS::OpenExclusive(path, true, error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    ASSERT_EQ(::kill(process.Pid, SIGKILL), 0);
    bool crashed = true;
    uint32_t code = 0;
    ASSERT_TRUE(WaitEnd(process, crashed, code));
    EXPECT_EQ(code, 128u + SIGKILL);
    EXPECT_FALSE(crashed); // killed from outside, not a crash of its own
    OS::CloseProcess(process);
    OS::FileHandle lock = OS::OpenExclusive(path, true, error);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(OS::HandleSize(lock), 0u);
    OS::CloseFile(lock);
    EXPECT_FALSE(OS::IsFile(path));
}

TEST_F(OSProcesses, CommandLineArgumentsLeaveOutTheProgram)
{
    const std::vector<std::string> arguments = OS::CommandLineArguments();
    for (const std::string& argument : arguments)
        EXPECT_EQ(argument.find(OS_TEST_CHILD), std::string::npos);
    // The test binary runs with no arguments or only gtest's own.
    for (const std::string& argument : arguments)
        EXPECT_EQ(argument.rfind("--gtest", 0), 0u) << argument;
}
