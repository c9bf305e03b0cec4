#include "UpdateTestFixture.h"

#include "OS/OS.h"
#include "Update/ClientUpdater.h"

#include <algorithm>

namespace
{
class UpdateRollback : public UpdateFolderTest
{
protected:
    // Installs release 1, then swaps release 2 over it.
    void SwapTwoOverOne(const UpdateTest::Release& one, const UpdateTest::Release& two, bool withVersion = true)
    {
        const UpdateManifest* installed = nullptr;
        if (withVersion)
            installed = &LayDown(one);
        else
            for (const auto& [path, contents] : one.files)
                UpdateTest::WriteFile(InstallPath(path), contents);
        StagedUpdate update(Install, installed, Manifest(two));
        ASSERT_TRUE(update.Plan());
        Fetch(update, two);
        ASSERT_TRUE(update.BuildStaged({}));
        ASSERT_TRUE(update.Swap()) << update.error;
    }
};

std::vector<std::string> RollbackSorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

TEST_F(UpdateRollback, RestoresTheReleaseBefore)
{
    const UpdateTest::Release one = UpdateTest::MakeRelease(1, {{"changed", "c1"}, {"dropped", "d1"}});
    SwapTwoOverOne(one, UpdateTest::MakeRelease(2, {{"changed", "c2"}, {"Data/new.bin", "n"}}));
    const ClientUpdater updater(Install);
    EXPECT_EQ(updater.PendingRollback(), 0);
    std::string error;
    ASSERT_TRUE(updater.RollBack(2, error)) << error;
    EXPECT_EQ(
        UpdateTest::Snapshot(Install),
        (std::map<std::string, std::string>{
            {"changed", "c1"}, {"dropped", "d1"}, {"tarnholm", "exe"}, {"version.txt", Manifest(one).signedText}}));
    EXPECT_EQ(UpdateTest::Snapshot(InstallPath(".update/bad-2.files")),
              (std::map<std::string, std::string>{{"Data/new.bin", "n"}, {"changed", "c2"}}));
    EXPECT_TRUE(updater.IsMarkedBad(2));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/old-2.swap")));
    EXPECT_FALSE(OS::IsDirectoryAttr(InstallPath(".update/old-2")));
    EXPECT_EQ(updater.PendingRollback(), 0);
    // A second rollback has nothing to undo and stays marked.
    EXPECT_TRUE(updater.RollBack(2, error));

    // The cleanup removes the parked files once no journal needs them; the mark stays.
    EXPECT_EQ(updater.CleanUp(false, 1), (std::vector<std::string>{"bad-2.files"}));
    EXPECT_TRUE(updater.IsMarkedBad(2));
}

TEST_F(UpdateRollback, NoVersionBeforeMeansNoneAfter)
{
    SwapTwoOverOne(UpdateTest::MakeRelease(1, {}), UpdateTest::MakeRelease(2, {{"a", "2"}}), false);
    ASSERT_TRUE(OS::IsFile(InstallPath("version.txt")));
    std::string error;
    ASSERT_TRUE(ClientUpdater(Install).RollBack(2, error));
    EXPECT_FALSE(OS::IsFile(InstallPath("version.txt")));
    EXPECT_FALSE(OS::IsFile(InstallPath("a")));
}

TEST_F(UpdateRollback, PendingRollbacksAndMarkers)
{
    SwapTwoOverOne(UpdateTest::MakeRelease(1, {}), UpdateTest::MakeRelease(12, {{"a", "12"}}));
    const ClientUpdater updater(Install);
    for (const char* name : {"bad-x", "bad-", "bad-012", "bad-13"})
        UpdateTest::WriteFile(InstallPath(std::string(".update/") + name), "");
    EXPECT_EQ(updater.PendingRollback(), 0);
    UpdateTest::WriteFile(InstallPath(".update/bad-12"), ""); // a rollback that began
    EXPECT_EQ(updater.PendingRollback(), 12);

    EXPECT_FALSE(updater.HasStarted(12));
    updater.MarkStarted(12);
    EXPECT_TRUE(updater.HasStarted(12));
    updater.MarkStarted(7); // no swap to 7: no mark
    EXPECT_FALSE(updater.HasStarted(7));

    // A damaged filed journal moves nothing.
    UpdateTest::WriteFile(InstallPath(".update/old-12.swap"), "old old-12\nput ../outside\n");
    std::string error;
    EXPECT_FALSE(updater.RollBack(12, error));
    EXPECT_EQ(error, "the update journal is unreadable");
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("a")), "12");
}

TEST_F(UpdateRollback, CleanUpKeepsWhatTheInstalledReleaseMayNeed)
{
    SwapTwoOverOne(UpdateTest::MakeRelease(1, {{"gone/x", "x"}}), UpdateTest::MakeRelease(12, {}));
    EXPECT_FALSE(OS::IsFile(InstallPath("gone/x")));
    EXPECT_TRUE(OS::IsDirectoryAttr(InstallPath("gone")));
    const ClientUpdater updater(Install);
    EXPECT_TRUE(updater.CleanUp(false, 12).empty());
    EXPECT_TRUE(OS::IsFile(InstallPath(".update/old-12.swap")));
    EXPECT_TRUE(OS::IsFile(InstallPath(".update/old-12.version")));

    // A pending swap makes the cleanup do nothing at all.
    UpdateTest::WriteFile(InstallPath(".update/swap"), "old old-13\n");
    updater.MarkStarted(12);
    EXPECT_TRUE(updater.CleanUp(true, 12).empty());
    std::filesystem::remove(InstallPath(".update/swap"));

    // Confirmed: backups, journal and marker go; the emptied folder "gone" too.
    std::filesystem::create_directories(InstallPath(".update/old-9/sub")); // left by an undone swap
    EXPECT_EQ(RollbackSorted(updater.CleanUp(false, 12)), (std::vector<std::string>{"gone", "old-12", "old-9"}));
    EXPECT_FALSE(OS::IsDirectoryAttr(InstallPath("gone")));
    EXPECT_TRUE(RollbackSorted(ListEntries(InstallPath(".update"), "", "", false)) ==
                std::vector<std::string>{"highest"});
}

TEST_F(UpdateRollback, KeptSerialZeroAndFullCleanUp)
{
    SwapTwoOverOne(UpdateTest::MakeRelease(1, {}), UpdateTest::MakeRelease(12, {}));
    std::filesystem::create_directories(InstallPath("Data/Levels/Old"));
    std::filesystem::create_directories(InstallPath("Data/Kept"));
    UpdateTest::WriteFile(InstallPath("Data/Kept/file"), "k");
    std::filesystem::create_directories(Root + "/elsewhere/empty");
    std::filesystem::create_directory_symlink(Root + "/elsewhere", InstallPath("Data/link"));
    UpdateTest::WriteFile(InstallPath(".update/chunks/abc"), "x");
    UpdateTest::WriteFile(InstallPath(".update/target"), "x");

    const ClientUpdater updater(Install);
    EXPECT_EQ(RollbackSorted(updater.CleanUp(true, 0)),
              (std::vector<std::string>{"Data/Levels", "Data/Levels/Old", "old-12"}));
    EXPECT_TRUE(OS::IsDirectoryAttr(InstallPath("Data")));
    EXPECT_TRUE(OS::IsFile(InstallPath("Data/Kept/file")));
    EXPECT_TRUE(OS::IsDirectoryAttr(InstallPath("Data/link")));
    EXPECT_TRUE(OS::IsDirectoryAttr(Root + "/elsewhere/empty"));
    EXPECT_FALSE(OS::IsDirectoryAttr(InstallPath(".update/chunks")));
    EXPECT_FALSE(OS::IsFile(InstallPath(".update/target")));
    EXPECT_EQ(ReadHighestSerial(Install), 12); // kept by every cleanup
}

// Emptied folders are removed only inside the installation: a link on the way (here "Maps", pointing out
// of it) is neither followed nor removed.
TEST_F(UpdateRollback, PruningStopsAtLinks)
{
    SwapTwoOverOne(UpdateTest::MakeRelease(1, {{"Maps/Old/a.map", "a"}, {"Gone/Sub/b.bin", "b"}}),
                   UpdateTest::MakeRelease(2, {}));
    std::filesystem::remove_all(InstallPath("Maps"));
    std::filesystem::create_directories(Root + "/outside/Old");
    std::filesystem::create_directory_symlink(Root + "/outside", InstallPath("Maps"));

    const ClientUpdater updater(Install);
    EXPECT_EQ(RollbackSorted(updater.CleanUp(false, 0)), (std::vector<std::string>{"Gone", "Gone/Sub", "old-2"}));
    EXPECT_TRUE(OS::IsDirectoryAttr(Root + "/outside/Old"));
    EXPECT_TRUE(OS::IsDirectoryAttr(InstallPath("Maps")));
}
