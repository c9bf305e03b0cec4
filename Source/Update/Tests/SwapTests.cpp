#include "UpdateTestFixture.h"

#include "OS/OS.h"
#include "Update/ClientUpdater.h"
#include "Update/OfflineInstall.h"

#include <cerrno>
#include <cstring>

namespace
{
class UpdateSwap : public UpdateFolderTest
{
protected:
    // Plans, fetches and stages the release over what is installed.
    std::unique_ptr<StagedUpdate> Stage(const UpdateManifest* installed, const UpdateTest::Release& release)
    {
        auto update = std::make_unique<StagedUpdate>(Install, installed, Manifest(release));
        EXPECT_TRUE(update->Plan()) << update->error;
        Fetch(*update, release);
        EXPECT_TRUE(update->BuildStaged({})) << update->error;
        EXPECT_TRUE(update->downloads.empty());
        return update;
    }
};

// Refuses the first rename whose target is SwapFailTarget, with an error that is not retried.
std::string SwapFailTarget;
int SwapRenameFailing(const char* source, const char* target)
{
    if (SwapFailTarget == target)
    {
        SwapFailTarget.clear();
        errno = EIO;
        return -1;
    }
    return ::rename(source, target);
}
} // namespace

TEST_F(UpdateSwap, JournalBytesAndBackups)
{
    const UpdateManifest& installed =
        LayDown(UpdateTest::MakeRelease(11, {{"a.txt", "a1"}, {"Data/b.bin", "b1"}, {"old.dll", "o"}, {"keep", "k"}}));
    const UpdateTest::Release next =
        UpdateTest::MakeRelease(12, {{"a.txt", "a2"}, {"Data/b.bin", "b2"}, {"keep", "k"}});
    auto update = Stage(&installed, next);
    ASSERT_EQ(update->removed, (std::vector<std::string>{"old.dll"}));
    EXPECT_EQ(WriteSwapJournal(12, {"a.txt", "Data/b.bin"}, update->removed),
              "old old-12\nput a.txt\nput Data/b.bin\ndrop old.dll\n");

    ASSERT_TRUE(update->Swap()) << update->error;
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath(".update/old-12.swap")),
              "old old-12\nput Data/b.bin\nput a.txt\ndrop old.dll\n"); // manifest order: "Data/" sorts first
    EXPECT_EQ(UpdateTest::Snapshot(Install),
              (std::map<std::string, std::string>{{"Data/b.bin", "b2"},
                                                  {"a.txt", "a2"},
                                                  {"keep", "k"},
                                                  {"tarnholm", "exe"},
                                                  {"version.txt", Manifest(next).signedText}}));
    EXPECT_EQ(UpdateTest::Snapshot(InstallPath(".update/old-12")),
              (std::map<std::string, std::string>{{"Data/b.bin", "b1"}, {"a.txt", "a1"}, {"old.dll", "o"}}));
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath(".update/old-12.version")), installed.signedText);
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/swap")));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/target")));
    EXPECT_FALSE(OS::IsDirectoryAttr(InstallPath(".update/files")));
    EXPECT_FALSE(OS::IsDirectoryAttr(InstallPath(".update/chunks")));
    EXPECT_EQ(ReadHighestSerial(Install), 12);
}

TEST_F(UpdateSwap, AFailedThirdOfFiveMovesIsUndone)
{
    const UpdateManifest& installed =
        LayDown(UpdateTest::MakeRelease(1, {{"f1", "1"}, {"f2", "2"}, {"f3", "3"}, {"f4", "4"}, {"f5", "5"}}));
    const auto before = UpdateTest::Snapshot(Install);
    auto update = Stage(
        &installed, UpdateTest::MakeRelease(2, {{"f1", "1b"}, {"f2", "2b"}, {"f3", "3b"}, {"f4", "4b"}, {"f5", "5b"}}));
    SwapFailTarget = InstallPath("f3");
    OS::Seams::SetRename(&SwapRenameFailing);
    EXPECT_FALSE(update->Swap());
    OS::Seams::SetRename(nullptr);
    EXPECT_EQ(update->error,
              "can't move " + InstallPath(".update/files/f3") + " to " + InstallPath("f3") + " (error 5)");
    EXPECT_EQ(UpdateTest::Snapshot(Install), before);
    EXPECT_EQ(
        UpdateTest::Snapshot(InstallPath(".update/files")),
        (std::map<std::string, std::string>{{"f1", "1b"}, {"f2", "2b"}, {"f3", "3b"}, {"f4", "4b"}, {"f5", "5b"}}));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/swap")));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/target")));
    EXPECT_EQ(ReadHighestSerial(Install), 0);

    // Staged files are checked before anything is written.
    std::filesystem::remove(InstallPath(".update/files/f4"));
    EXPECT_FALSE(update->Swap());
    EXPECT_EQ(update->error, "staged f4 is gone");
    EXPECT_FALSE(update->staged.contains("f4"));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/target")));
}

// A journal cut short by a full disk must never be found by the next start: carrying out part of it would
// file the new "version.txt" over a mix of old and new files.
TEST_F(UpdateSwap, AJournalTheDiskCouldNotHoldIsNeverLeftBehind)
{
    const UpdateManifest& installed = LayDown(UpdateTest::MakeRelease(1, {{"f1", "1"}, {"f2", "2"}, {"f3", "3"}}));
    const auto before = UpdateTest::Snapshot(Install);
    auto update = Stage(&installed, UpdateTest::MakeRelease(2, {{"f1", "1b"}, {"f2", "2b"}, {"f3", "3b"}}));
    UpdateTest::SetDiskFull("/swap.part", 17); // "old old-2", "put f1" reach the disk, then it is full
    EXPECT_FALSE(update->Swap());
    OS::Seams::SetWrite(nullptr);
    EXPECT_TRUE(update->error.starts_with("can't write " + InstallPath(".update/swap"))) << update->error;
    EXPECT_TRUE(update->error.ends_with("(error 28)")) << update->error;
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/swap")));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/swap.part")));

    // The next start finds nothing to finish and the installation is the one before.
    const ClientUpdater updater(Install);
    EXPECT_FALSE(updater.HasJournal());
    std::string error;
    EXPECT_TRUE(updater.Recover(error)) << error;
    EXPECT_EQ(UpdateTest::Snapshot(Install), before);
}

TEST_F(UpdateSwap, NewFilesAndNoVersionBefore)
{
    UpdateTest::WriteFile(InstallPath("tarnholm"), "old");
    auto update = Stage(nullptr, UpdateTest::MakeRelease(3, {{"sub/new.bin", "n"}}));
    ASSERT_TRUE(update->Swap()) << update->error;
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("sub/new.bin")), "n");
    EXPECT_EQ(OS::FileSize(InstallPath(".update/old-3.version")), 0);
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/old-3/sub/new.bin")));

    std::string error;
    ASSERT_TRUE(RestoreVersion(Install, InstallPath(".update/old-3"), error));
    EXPECT_FALSE(OS::IsFile(InstallPath("version.txt")));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/old-3.version")));
}

TEST_F(UpdateSwap, JournalsFromDiskAreChecked)
{
    const ClientUpdater updater(Install);
    UpdateTest::WriteFile(InstallPath("a"), "installed");
    UpdateTest::WriteFile(InstallPath(".update/files/a"), "staged");
    const char* damaged[] = {"olden days\nput a\n",
                             "old \nput a\n",
                             "old ../../x\nput a\n",
                             "old old-x\nput a\n",
                             "old old-012\nput a\n",
                             "old old-1\nput ../a\n",
                             "old old-1\ndrop /etc/passwd\n",
                             "old old-1\nput a/../../b\n",
                             ""};
    for (const char* text : damaged)
    {
        UpdateTest::WriteFile(InstallPath(".update/swap"), text);
        std::string error;
        EXPECT_FALSE(updater.Recover(error)) << text;
        EXPECT_EQ(error, "the update journal is unreadable") << text;
        EXPECT_EQ(UpdateTest::ReadFile(InstallPath("a")), "installed");
        EXPECT_TRUE(OS::IsFile(InstallPath(".update/swap")));
    }

    // A journal of its first line only files the manifest and itself.
    UpdateTest::WriteFile(InstallPath(".update/swap"), "old old-5\n");
    UpdateTest::WriteFile(InstallPath(".update/target"), "manifest");
    std::string error;
    ASSERT_TRUE(updater.Recover(error)) << error;
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), "manifest");
    EXPECT_TRUE(OS::IsFile(InstallPath(".update/old-5.swap")));
    EXPECT_EQ(ReadHighestSerial(Install), 5);
    EXPECT_TRUE(updater.Recover(error)); // nothing pending

    SwapJournal journal;
    ASSERT_TRUE(ReadSwapJournal({"old old-7", "put a b/c d", "drop x", "noise", "put"}, journal));
    EXPECT_EQ(journal.serial, 7);
    ASSERT_EQ(journal.lines.size(), 2u);
    EXPECT_EQ(journal.lines[0].name, "a b/c d");
    EXPECT_FALSE(journal.lines[1].put);
}

// A file damaged between a crash in the swap and the next start is never installed: recovery undoes the
// swap, leaving the release before whole, and the next install plans afresh, ending with every file as the
// release's manifest says.
TEST_F(UpdateSwap, RecoveryOverAFileThatNoLongerMatchesUndoesTheSwap)
{
    const UpdateTest::Release one = UpdateTest::MakeRelease(1, {{"f1", "one 1"}, {"f2", "one 2"}, {"gone", "g"}});
    const UpdateTest::Release two = UpdateTest::MakeRelease(2, {{"f1", "two 1"}, {"f2", "two 2"}, {"f3", "new 3"}});
    struct Case
    {
        const char* Name;
        int Applied;         // put lines carried out before the crash
        const char* Damaged; // the file changed afterwards: staged while it waits, installed once moved
    };
    const Case cases[] = {{"nothing applied, a staged file", 0, ".update/files/f2"},
                          {"one applied, a staged file", 1, ".update/files/f3"},
                          {"all applied, an installed file", 3, "f1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Install);
        std::filesystem::create_directories(Install);
        const UpdateManifest& installed = LayDown(one);
        const auto before = UpdateTest::Snapshot(Install);
        auto update = Stage(&installed, two);
        // The state a crash leaves: the release and the journal written, the first put lines carried out.
        std::vector<std::string> puts;
        for (const UpdateFile* file : update->changed)
            puts.push_back(file->path);
        UpdateTest::WriteFile(InstallPath(".update/target"), update->manifest.signedText);
        UpdateTest::WriteFile(InstallPath(".update/swap"), WriteSwapJournal(2, puts, update->removed));
        std::filesystem::create_directories(InstallPath(".update/old-2"));
        for (int i = 0; i < c.Applied; ++i)
        {
            if (OS::IsFile(InstallPath(puts[i])))
                std::filesystem::rename(InstallPath(puts[i]), InstallPath(".update/old-2/" + puts[i]));
            std::filesystem::rename(InstallPath(".update/files/" + puts[i]), InstallPath(puts[i]));
        }
        const std::string path = InstallPath(c.Damaged);
        std::string bytes = UpdateTest::ReadFile(path);
        bytes[0] ^= 0x20; // same size, other bytes
        UpdateTest::WriteFile(path, bytes);

        const ClientUpdater updater(Install, "", UpdateTest::PublicKey());
        std::string error;
        EXPECT_FALSE(updater.Recover(error));
        const std::string name = std::filesystem::path(c.Damaged).filename().string();
        EXPECT_EQ(error, name + " doesn't match the release being installed");
        EXPECT_FALSE(updater.HasJournal());
        EXPECT_EQ(UpdateTest::Snapshot(Install), before);
        EXPECT_FALSE(OS::IsFile(InstallPath(".update/files/" + name)));

        UpdateTest::WriteRelease(Releases, two);
        EXPECT_EQ(InstallFromFolder(Install, Releases, 2, UpdateTest::PublicKey()), OfflineResult::Installed);
        std::map<std::string, std::string> expected = two.files;
        expected["version.txt"] = update->manifest.signedText;
        EXPECT_EQ(UpdateTest::Snapshot(Install), expected);
    }
    // Found in the middle of an install, the undone swap is planned again in the same run.
    std::filesystem::remove_all(Install);
    std::filesystem::create_directories(Install);
    const UpdateManifest& installed = LayDown(one);
    auto update = Stage(&installed, two);
    UpdateTest::WriteFile(InstallPath(".update/target"), update->manifest.signedText);
    UpdateTest::WriteFile(InstallPath(".update/swap"), WriteSwapJournal(2, {"f1", "f2", "f3"}, {"gone"}));
    UpdateTest::WriteFile(InstallPath(".update/files/f1"), "TWO 1");
    EXPECT_EQ(InstallFromFolder(Install, Releases, 2, UpdateTest::PublicKey()), OfflineResult::Installed);
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("f1")), "two 1");
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), update->manifest.signedText);
}

TEST_F(UpdateSwap, WriteInstalledManifest)
{
    UpdateTest::WriteFile(InstallPath("tarnholm"), "exe");
    auto update = std::make_unique<StagedUpdate>(Install, nullptr, Manifest(UpdateTest::MakeRelease(9, {})));
    ASSERT_TRUE(update->Plan());
    EXPECT_TRUE(update->changed.empty());
    ASSERT_TRUE(update->WriteInstalledManifest());
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), update->manifest.signedText);
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/target")));
    EXPECT_EQ(ReadHighestSerial(Install), 9);
    EXPECT_EQ(std::filesystem::status(InstallPath("tarnholm")).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
}

TEST_F(UpdateSwap, ACaseOnlyRenameLeavesTheNewSpellingAlone)
{
    const UpdateManifest& installed = LayDown(UpdateTest::MakeRelease(1, {{"Data/A.bin", "same"}}));
    auto update = Stage(&installed, UpdateTest::MakeRelease(2, {{"data/a.bin", "same"}}));
    ASSERT_TRUE(update->Swap()) << update->error;
    const auto files = UpdateTest::Snapshot(Install);
    EXPECT_TRUE(files.contains("data/a.bin"));
    EXPECT_FALSE(files.contains("Data/A.bin"));
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath(".update/old-2/Data/A.bin")), "same");
}
