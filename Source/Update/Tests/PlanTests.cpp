#include "UpdateTestFixture.h"

#include "OS/OS.h"
#include "Update/OfflineInstall.h"

#include <Quillfern/Testing/LogCapture.h>

#include <algorithm>
#include <unistd.h>

namespace
{
class UpdatePlan : public UpdateFolderTest
{
};

std::vector<std::string> PlanChanged(const StagedUpdate& update)
{
    std::vector<std::string> paths;
    for (const UpdateFile* file : update.changed)
        paths.push_back(file->path);
    return paths;
}
} // namespace

TEST_F(UpdatePlan, WithInstalledManifestComparesDigestsAndSizes)
{
    const UpdateManifest& installed = LayDown(UpdateTest::MakeRelease(1, {{"same", "1234"},
                                                                          {"resized", "abcd"},
                                                                          {"gone", "zz"},
                                                                          {"edited", "wxyz"},
                                                                          {"dropped", "dd"},
                                                                          {"Data/A.bin", "q"}}));
    UpdateTest::WriteFile(InstallPath("resized"), "abcde");
    UpdateTest::WriteFile(InstallPath("edited"), "WXYZ"); // same size: not read, counts as unchanged
    std::filesystem::remove(InstallPath("gone"));
    std::filesystem::remove(InstallPath("dropped"));
    UpdateTest::WriteFile(InstallPath("unlisted.dll"), "r"); // not the installed release's: left alone

    const UpdateManifest& next = Manifest(UpdateTest::MakeRelease(2, {{"same", "1234"},
                                                                      {"resized", "abcd"},
                                                                      {"gone", "zz"},
                                                                      {"edited", "wxyz"},
                                                                      {"new", "new!"},
                                                                      {"data/a.bin", "q"}}));
    StagedUpdate update(Install, &installed, next);
    ASSERT_TRUE(update.Plan()) << update.error;
    // Installed paths match exactly: the case-only rename installs data/a.bin and drops Data/A.bin.
    EXPECT_EQ(PlanChanged(update), (std::vector<std::string>{"data/a.bin", "gone", "new", "resized"}));
    std::vector<std::string> removed = update.removed;
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"Data/A.bin"})); // "dropped" is gone from disk already
    EXPECT_EQ(update.changedBytes, 1 + 2 + 4 + 4);
    EXPECT_TRUE(OS::IsDirectoryAttr(InstallPath(".update/chunks")));
}

TEST_F(UpdatePlan, WithoutInstalledManifestHashesTheDisk)
{
    UpdateTest::WriteFile(InstallPath("right"), "right");
    UpdateTest::WriteFile(InstallPath("other"), "OTHER");
    const UpdateManifest& next =
        Manifest(UpdateTest::MakeRelease(1, {{"right", "right"}, {"other", "other"}, {"missing", "m"}}, 4));
    StagedUpdate update(Install, nullptr, next);
    ASSERT_TRUE(update.Plan());
    EXPECT_EQ(PlanChanged(update), (std::vector<std::string>{"missing", "other", "tarnholm"}));
    EXPECT_TRUE(update.removed.empty());
}

TEST_F(UpdatePlan, ChunksComeOnceFromTheBestSource)
{
    // "big" changes only its last chunk; "copy" shares a chunk with "twin"; both new.
    const UpdateManifest& installed = LayDown(UpdateTest::MakeRelease(1, {{"big", "AAAABBBBCCCC"}}, 4));
    const UpdateManifest& next =
        Manifest(UpdateTest::MakeRelease(2, {{"big", "AAAABBBBDDDD"}, {"copy", "EEEEFFFF"}, {"twin", "EEEEGGGG"}}, 4));
    // A cached chunk of the right packed size is trusted; one of the wrong size is fetched again.
    const UpdateChunk& ffff = next.files[1].chunks[1];
    const UpdateChunk& gggg = next.files[3].chunks[1];
    UpdateTest::WriteFile(InstallPath(".update/chunks/" + ffff.sha256), std::string(ffff.packedSize, 'x'));
    UpdateTest::WriteFile(InstallPath(".update/chunks/" + gggg.sha256), std::string(gggg.packedSize + 1, 'x'));

    StagedUpdate update(Install, &installed, next);
    ASSERT_TRUE(update.Plan());
    EXPECT_EQ(update.localChunks.size(), 2u); // AAAA and BBBB from the installed "big"
    std::vector<std::string> fetched;
    int64_t bytes = 0;
    for (const UpdateChunk& chunk : update.downloads)
    {
        fetched.push_back(chunk.sha256);
        bytes += chunk.packedSize;
        EXPECT_FALSE(update.localChunks.contains(chunk.sha256));
    }
    const std::vector<std::string> expected{next.files[0].chunks[2].sha256, next.files[1].chunks[0].sha256,
                                            gggg.sha256};
    EXPECT_EQ(fetched, expected); // EEEE once, FFFF cached
    EXPECT_EQ(update.downloadBytes, bytes);
}

TEST_F(UpdatePlan, Failures)
{
    // A file where the work folder belongs: "can't create" with the chunk folder and the errno.
    UpdateTest::WriteFile(InstallPath(".update"), "");
    const UpdateManifest& next = Manifest(UpdateTest::MakeRelease(1, {}, 4));
    StagedUpdate blocked(Install, nullptr, next);
    EXPECT_FALSE(blocked.Plan());
    EXPECT_EQ(blocked.error, "can't create " + InstallPath(".update/chunks") + " (error 20)");
    EXPECT_FALSE(blocked.accessDenied);
    EXPECT_TRUE(blocked.changed.empty());
    std::filesystem::remove(InstallPath(".update"));

    if (::geteuid() != 0)
    {
        std::filesystem::permissions(Install, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        StagedUpdate readOnly(Install, nullptr, next);
        EXPECT_FALSE(readOnly.Plan());
        EXPECT_TRUE(readOnly.accessDenied);
        std::filesystem::permissions(Install, std::filesystem::perms::owner_all);
    }
}

TEST_F(UpdatePlan, NeverInstallsAnOlderReleaseThanOneInstalledBefore)
{
    EXPECT_EQ(ReadHighestSerial(Install), 0);
    ASSERT_TRUE(RaiseHighestSerial(Install, 5));
    ASSERT_TRUE(RaiseHighestSerial(Install, 3)); // never lowered
    EXPECT_EQ(ReadHighestSerial(Install), 5);

    // version.txt is gone, and a mirror names release 4: refused.
    const UpdateManifest& older = Manifest(UpdateTest::MakeRelease(4, {}, 4));
    StagedUpdate update(Install, nullptr, older);
    EXPECT_FALSE(update.Plan());
    EXPECT_EQ(update.error, "release 4 is older than release 5, installed here before");
    // The installed release itself may be checked again; newer ones pass.
    const UpdateManifest& installed = Manifest(UpdateTest::MakeRelease(4, {}, 4));
    StagedUpdate same(Install, &installed, older);
    EXPECT_TRUE(same.Plan());
    StagedUpdate newer(Install, nullptr, Manifest(UpdateTest::MakeRelease(6, {}, 4)));
    EXPECT_TRUE(newer.Plan());
}

TEST_F(UpdatePlan, AnOlderReleaseIsRefusedWithOneUpdaterLine)
{
    const UpdateTest::Release five = UpdateTest::MakeRelease(5, {{"a", "5"}});
    const UpdateTest::Release four = UpdateTest::MakeRelease(4, {{"a", "4"}});
    UpdateTest::WriteRelease(Releases, five);
    UpdateTest::WriteRelease(Releases, four);
    ASSERT_EQ(InstallFromFolder(Install, Releases, 5, UpdateTest::PublicKey()), OfflineResult::Installed);
    std::filesystem::remove(InstallPath("version.txt")); // lost or damaged

    Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false});
    Quillfern::Testing::ScopedLogCapture capture;
    EXPECT_EQ(InstallFromFolder(Install, Releases, 4, UpdateTest::PublicKey()), OfflineResult::Refused);
    std::vector<std::string> lines;
    for (const auto& record : capture.Take())
        if (record.Category == "Updater" && !record.Message.starts_with("Cleaned up"))
            lines.push_back(record.Message);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Update plan failed: release 4 is older than release 5, installed here before"}));
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("a")), "5");

    // The same release again restores its version.txt.
    EXPECT_EQ(InstallFromFolder(Install, Releases, 5, UpdateTest::PublicKey()), OfflineResult::UpToDate);
    EXPECT_EQ(UpdateTest::ReadFile(InstallPath("version.txt")), UpdateTest::ReadFile(Releases + "/manifests/5"));
}
