#include "UpdateTestFixture.h"

#include "OS/OS.h"

#include <sys/stat.h>

namespace
{
class UpdateStaging : public UpdateFolderTest
{
};
} // namespace

TEST_F(UpdateStaging, UnpackChunkChecksBeforeStoring)
{
    const UpdateTest::Release release = UpdateTest::MakeRelease(1, {{"tarnholm", "abcdefgh"}}, 4);
    const UpdateManifest& manifest = Manifest(release);
    StagedUpdate update(Install, nullptr, manifest);
    ASSERT_TRUE(update.Plan());
    const UpdateChunk& chunk = manifest.files[0].chunks[0];
    const std::vector<uint8_t> packed = UpdateTest::Deflate("abcd");
    std::string error;

    EXPECT_FALSE(update.UnpackChunk(chunk, std::span(packed).first(packed.size() - 1), error));
    EXPECT_EQ(error, "chunk " + chunk.sha256 + " doesn't unpack");
    std::vector<uint8_t> garbage(packed.size(), 0xff);
    EXPECT_FALSE(update.UnpackChunk(chunk, garbage, error));
    EXPECT_EQ(error, "chunk " + chunk.sha256 + " doesn't unpack");
    // The right length, unpacking to the right size, other bytes.
    UpdateChunk other = chunk;
    const std::vector<uint8_t> wrong = UpdateTest::Deflate("abce");
    other.packedSize = static_cast<int32_t>(wrong.size());
    EXPECT_FALSE(update.UnpackChunk(other, wrong, error));
    EXPECT_EQ(error, "chunk " + chunk.sha256 + " has other bytes");
    EXPECT_FALSE(OS::IsFile(update.ChunkPath(chunk.sha256)));

    ASSERT_TRUE(update.UnpackChunk(chunk, packed, error));
    EXPECT_EQ(UpdateTest::ReadFile(update.ChunkPath(chunk.sha256)), std::string(packed.begin(), packed.end()));
    EXPECT_FALSE(OS::IsFile(update.ChunkPath(chunk.sha256) + ".part"));
}

TEST_F(UpdateStaging, BadChunksAreDroppedAndQueuedOnce)
{
    const UpdateTest::Release release =
        UpdateTest::MakeRelease(1, {{"tarnholm", "111122223333"}, {"shared", "2222"}, {"empty", ""}}, 4);
    const UpdateManifest& manifest = Manifest(release);
    StagedUpdate update(Install, nullptr, manifest);
    ASSERT_TRUE(update.Plan());
    Fetch(update, release);
    // The middle chunk's cache file is altered: same size, other bytes.
    const UpdateChunk& middle = manifest.files[2].chunks[1];
    std::vector<uint8_t> altered = UpdateTest::Deflate("2223");
    ASSERT_EQ(altered.size(), static_cast<size_t>(middle.packedSize));
    UpdateTest::WriteFile(update.ChunkPath(middle.sha256), std::string(altered.begin(), altered.end()));

    int64_t progress = 0;
    ASSERT_TRUE(update.BuildStaged([&](int64_t bytes) { progress += bytes; })) << update.error;
    EXPECT_EQ(progress, 8); // chunks 1 and 3 of the executable
    ASSERT_EQ(update.downloads.size(), 1u);
    EXPECT_EQ(update.downloads[0].sha256, middle.sha256);
    EXPECT_EQ(update.downloadBytes, middle.packedSize);
    EXPECT_FALSE(OS::IsFile(update.ChunkPath(middle.sha256)));
    EXPECT_FALSE(OS::IsFile(update.WorkPath("files/tarnholm")));
    EXPECT_FALSE(OS::IsFile(update.WorkPath("files/tarnholm.part")));
    EXPECT_FALSE(OS::IsFile(update.WorkPath("files/shared")));
    ASSERT_TRUE(OS::IsFile(update.WorkPath("files/empty")));
    EXPECT_EQ(OS::FileSize(update.WorkPath("files/empty")), 0);

    // The second pass writes only what was left unstaged.
    std::filesystem::remove(update.WorkPath("files/empty"));
    Fetch(update, release);
    progress = 0;
    ASSERT_TRUE(update.BuildStaged([&](int64_t bytes) { progress += bytes; }));
    EXPECT_TRUE(update.downloads.empty());
    EXPECT_EQ(progress, 16);
    EXPECT_FALSE(OS::IsFile(update.WorkPath("files/empty")));
    EXPECT_EQ(UpdateTest::ReadFile(update.WorkPath("files/tarnholm")), "111122223333");
    struct stat info = {};
    ASSERT_EQ(::stat(update.WorkPath("files/tarnholm").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u); // the executable is runnable once in place
    ASSERT_EQ(::stat(update.WorkPath("files/shared").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
}

TEST_F(UpdateStaging, LocalChunksAreCheckedWhenUsed)
{
    const UpdateManifest& installed = LayDown(UpdateTest::MakeRelease(1, {{"tarnholm", "AAAABBBB"}}, 4));
    const UpdateTest::Release next = UpdateTest::MakeRelease(2, {{"tarnholm", "AAAACCCC"}}, 4);
    const UpdateManifest& manifest = Manifest(next);
    StagedUpdate update(Install, &installed, manifest);
    ASSERT_TRUE(update.Plan());
    ASSERT_EQ(update.localChunks.size(), 1u);
    UpdateTest::WriteFile(InstallPath("tarnholm"), "XXXXBBBB"); // edited since the plan
    Fetch(update, next);
    ASSERT_TRUE(update.BuildStaged({}));
    EXPECT_TRUE(update.localChunks.empty());
    ASSERT_EQ(update.downloads.size(), 1u);
    EXPECT_EQ(update.downloads[0].sha256, manifest.files[0].chunks[0].sha256);

    UpdateTest::WriteRelease(Releases, next);
    std::string error;
    const std::string packed = UpdateTest::ReadFile(Releases + "/chunks/" + update.downloads[0].sha256);
    ASSERT_TRUE(update.UnpackChunk(update.downloads[0], AsBytes(packed), error));
    ASSERT_TRUE(update.BuildStaged({}));
    EXPECT_EQ(UpdateTest::ReadFile(update.WorkPath("files/tarnholm")), "AAAACCCC");
}

TEST_F(UpdateStaging, StagingFileThatCantBeWritten)
{
    const UpdateTest::Release release = UpdateTest::MakeRelease(1, {{"tarnholm", "x"}, {"sub/a", "y"}}, 4);
    const UpdateManifest& manifest = Manifest(release);
    StagedUpdate update(Install, nullptr, manifest);
    ASSERT_TRUE(update.Plan());
    Fetch(update, release);
    UpdateTest::WriteFile(update.WorkPath("files/sub"), "a file in the way");
    EXPECT_FALSE(update.BuildStaged({}));
    EXPECT_EQ(update.error, "can't write " + update.WorkPath("files/sub/a.part") + " (error 20)");
}

// A full disk ends the step with the OS error and gives back what it took: no partial ".part" stays to keep
// the disk full.
TEST_F(UpdateStaging, AFullDiskLeavesNoPartialFiles)
{
    const UpdateTest::Release release = UpdateTest::MakeRelease(1, {{"tarnholm", "x"}, {"sub/a", "abcdefgh"}});
    const UpdateManifest& manifest = Manifest(release);
    StagedUpdate update(Install, nullptr, manifest);
    ASSERT_TRUE(update.Plan());
    UpdateTest::WriteRelease(Releases, release);
    const UpdateChunk& chunk = manifest.files[0].chunks[0];
    const std::string packed = UpdateTest::ReadFile(Releases + "/chunks/" + chunk.sha256);
    std::string error;
    UpdateTest::SetDiskFull(".part", 2);
    EXPECT_FALSE(update.UnpackChunk(chunk, AsBytes(packed), error));
    OS::Seams::SetWrite(nullptr);
    EXPECT_EQ(error, "can't write " + update.ChunkPath(chunk.sha256) + ".part (error 28)");
    EXPECT_FALSE(OS::IsFile(update.ChunkPath(chunk.sha256) + ".part"));
    EXPECT_FALSE(OS::IsFile(update.ChunkPath(chunk.sha256)));

    Fetch(update, release);
    UpdateTest::SetDiskFull(".part", 2);
    EXPECT_FALSE(update.BuildStaged({}));
    OS::Seams::SetWrite(nullptr);
    EXPECT_EQ(update.error, "can't write " + update.WorkPath("files/sub/a.part") + " (error 28)");
    EXPECT_FALSE(OS::IsFile(update.WorkPath("files/sub/a.part")));
}
