// Kills qfupdate at each rename of an install (and of a rollback), then recovers and installs again:
// the folder must end as an uninterrupted run leaves it.
#include "UpdateTestFixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
class UpdateKill : public UpdateFolderTest
{
protected:
    void SetUp() override
    {
        UpdateFolderTest::SetUp();
        One.serial = 1;
        One.files = {{"tarnholm", "exe one"},
                     {"same.txt", "same"},
                     {"Data/big.bin", std::string(10000, 'b')},
                     {"dropped.dll", "dropped"},
                     {"Data/Old/only.bin", "only"}};
        One.chunkBytes = 4096;
        Two = One;
        Two.serial = 2;
        Two.version = "2.0";
        Two.files = {{"tarnholm", "exe two"},
                     {"same.txt", "same"},
                     {"Data/big.bin", std::string(8192, 'b') + std::string(1000, 'c')},
                     {"Data/New/added.bin", "added"}};
        UpdateTest::WriteRelease(Releases, One);
        UpdateTest::WriteRelease(Releases, Two);
    }
    // Runs qfupdate with its arguments; killAt > 0 preloads the rename killer. True when the killer ended
    // it; any other signal (a sanitizer's abort, a crash) fails the test.
    bool Run(const std::string& arguments, int killAt = 0, const std::string& trace = {}) const
    {
        std::string prefix;
        if (!trace.empty())
            prefix = fmt::format("env LD_PRELOAD={} QF_RENAME_TRACE={} ASAN_OPTIONS={}verify_asan_link_order=0 ",
                                 QF_RENAME_KILL, trace, AsanOptions());
        else if (killAt > 0)
        {
            prefix = fmt::format("env LD_PRELOAD={} QF_KILL_AT_RENAME={} ASAN_OPTIONS={}verify_asan_link_order=0 ",
                                 QF_RENAME_KILL, killAt, AsanOptions());
        }
        const std::string command = fmt::format("{}{} {} --key {} > /dev/null 2>&1", prefix, QF_UPDATE_TOOL, arguments,
                                                UpdateTest::PublicKey());
        const int status = std::system(command.c_str());
        // The shell reports a child's SIGKILL as exit 128 + 9 when it didn't exec the command itself.
        const bool killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) <= 1)) << command << ": status " << status;
        return killed;
    }
    static std::string AsanOptions()
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
    }
    std::string Folder(int n) const { return fmt::format("{}/run{}", Root, n); }
    std::map<std::string, std::string> Expected(const UpdateTest::Release& release) const
    {
        std::map<std::string, std::string> files = release.files;
        files["version.txt"] = UpdateTest::ReadFile(fmt::format("{}/manifests/{}", Releases, release.serial));
        return files;
    }
    static bool Executable(const std::string& path)
    {
        struct stat info = {};
        return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0111) == 0111;
    }

    UpdateTest::Release One;
    UpdateTest::Release Two;
};
} // namespace

TEST_F(UpdateKill, InstallKilledAtEachRenameEndsAsAnUninterruptedOne)
{
    const std::string reference = Folder(0);
    std::filesystem::create_directories(reference);
    EXPECT_FALSE(Run(fmt::format("install {} {} 1", reference, Releases)));
    EXPECT_FALSE(Run(fmt::format("install {} {} 2", reference, Releases)));
    ASSERT_EQ(UpdateTest::Snapshot(reference), Expected(Two));
    EXPECT_TRUE(Executable(reference + "/tarnholm"));

    int killed = 0;
    for (int n = 1; n < 100; ++n)
    {
        const std::string folder = Folder(n);
        std::filesystem::create_directories(folder);
        ASSERT_FALSE(Run(fmt::format("install {} {} 1", folder, Releases)));
        if (!Run(fmt::format("install {} {} 2", folder, Releases), n))
        {
            EXPECT_EQ(UpdateTest::Snapshot(folder), Expected(Two));
            break;
        }
        ++killed;
        // The next start finishes what was left (or recovers), then installs as usual.
        for (int again = 0; again < 2; ++again)
            EXPECT_FALSE(Run(fmt::format("install {} {} 2", folder, Releases))) << n;
        EXPECT_EQ(UpdateTest::Snapshot(folder), Expected(Two)) << "killed at rename " << n;
        EXPECT_TRUE(Executable(folder + "/tarnholm")) << n;
        std::filesystem::remove_all(folder);
    }
    EXPECT_GT(killed, 10);
}

TEST_F(UpdateKill, RollbackKilledAtEachRenameIsFinishedByTheNextRun)
{
    int killed = 0;
    for (int n = 1; n < 100; ++n)
    {
        const std::string folder = Folder(n);
        std::filesystem::create_directories(folder);
        ASSERT_FALSE(Run(fmt::format("install {} {} 1", folder, Releases)));
        ASSERT_FALSE(Run(fmt::format("install {} {} 2", folder, Releases)));
        if (!Run(fmt::format("rollback {} 2", folder), n))
        {
            EXPECT_EQ(UpdateTest::Snapshot(folder), Expected(One));
            break;
        }
        ++killed;
        EXPECT_FALSE(Run(fmt::format("install {} {} 2", folder, Releases))); // finishes the rollback
        EXPECT_FALSE(Run(fmt::format("install {} {} 2", folder, Releases))); // release 2 is marked bad
        EXPECT_EQ(UpdateTest::Snapshot(folder), Expected(One)) << "killed at rename " << n;
        EXPECT_TRUE(Executable(folder + "/tarnholm")) << n;
        std::filesystem::remove_all(folder);
    }
    EXPECT_GT(killed, 3);
}

TEST_F(UpdateKill, EverythingTheJournalNamesIsOnDiskBeforeIt)
{
    const std::string folder = Folder(0);
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(Run(fmt::format("install {} {} 1", folder, Releases)));
    const std::string tracePath = Root + "/trace";
    ASSERT_FALSE(Run(fmt::format("install {} {} 2", folder, Releases), 0, tracePath));
    ASSERT_EQ(UpdateTest::Snapshot(folder), Expected(Two));

    std::vector<std::string> trace;
    std::istringstream lines(UpdateTest::ReadFile(tracePath));
    for (std::string line; std::getline(lines, line);)
        trace.push_back(line);
    const auto at = [&](const std::string& line, int from = 0)
    {
        const auto found = std::find(trace.begin() + from, trace.end(), line);
        return found == trace.end() ? -1 : static_cast<int>(found - trace.begin());
    };
    const std::string work = folder + "/.update";
    // The journal is synced under a ".part" name and appears as "swap" only whole.
    const int journal = at("fsync " + work + "/swap.part");
    ASSERT_GE(journal, 0);
    const int named = at(fmt::format("rename {}/swap.part {}/swap", work, work), journal);
    ASSERT_GT(named, journal);
    // Before the journal: the staged files, their folders and the new manifest.
    for (const char* staged : {"tarnholm", "Data/big.bin", "Data/New/added.bin"})
    {
        const int synced = at(fmt::format("fsync {}/files/{}", work, staged));
        EXPECT_GE(synced, 0) << staged;
        EXPECT_LT(synced, journal) << staged;
    }
    for (const std::string& synced : {work + "/files/Data/New", work + "/files", "fsync " + work + "/target"})
    {
        const int index = at(synced.starts_with("fsync ") ? synced : "fsync " + synced);
        EXPECT_GE(index, 0) << synced;
        EXPECT_LT(index, journal) << synced;
    }
    // After it, ".update" itself, before any installed file moves.
    const int workSynced = at("fsync " + work, named);
    int firstMove = -1;
    for (size_t i = static_cast<size_t>(named) + 1; i < trace.size() && firstMove < 0; ++i)
        if (trace[i].starts_with("rename " + folder + "/"))
            firstMove = static_cast<int>(i);
    EXPECT_GT(workSynced, named);
    EXPECT_LT(workSynced, firstMove);
    // Before the journal is filed: every folder a move touched.
    const int filed = at(fmt::format("rename {}/swap {}/old-2.swap", work, work));
    ASSERT_GT(filed, firstMove);
    for (const std::string& touched : {folder, folder + "/Data", folder + "/Data/New", work + "/old-2", work})
    {
        bool syncedBetween = false;
        for (int i = firstMove; i < filed; ++i)
            syncedBetween = syncedBetween || trace[static_cast<size_t>(i)] == "fsync " + touched;
        EXPECT_TRUE(syncedBetween) << touched;
    }
}
