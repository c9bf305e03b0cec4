#include "OS/OS.h"
#include "OS/OSSeams.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
class OSFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qf-osfiles-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
    }
    void TearDown() override
    {
        OS::Seams::SetRename(nullptr);
        OS::Seams::SetSleep(nullptr);
        OS::Seams::SetWrite(nullptr);
        std::filesystem::remove_all(Root);
    }
    std::string Path(const std::string& name) const { return Root + "/" + name; }
    void Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Root;
};

std::span<const uint8_t> FileTestBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
} // namespace

TEST_F(OSFiles, TestsOfPaths)
{
    Write("file", "12345");
    std::filesystem::create_directory(Path("dir"));
    std::filesystem::create_directory_symlink(Path("dir"), Path("link"));
    EXPECT_TRUE(OS::IsFile(Path("file")));
    EXPECT_FALSE(OS::IsFile(Path("dir")));
    EXPECT_FALSE(OS::IsFile(Path("missing")));
    EXPECT_TRUE(OS::IsDirectoryAttr(Path("dir")));
    EXPECT_TRUE(OS::IsDirectoryAttr(Path("link")));
    EXPECT_TRUE(OS::IsRealDirectory(Path("dir")));
    EXPECT_FALSE(OS::IsRealDirectory(Path("link")));
    EXPECT_EQ(OS::FileSize(Path("file")), 5);
    EXPECT_EQ(OS::FileSize(Path("dir")), -1);
    EXPECT_EQ(OS::FileSize(Path("missing")), -1);
}

TEST_F(OSFiles, CreateDirectoriesMakesParentsAndRefusesAFileInTheWay)
{
    EXPECT_EQ(OS::CreateDirectories(Path("a/b/c/")), 0);
    EXPECT_TRUE(OS::IsRealDirectory(Path("a/b/c")));
    EXPECT_EQ(OS::CreateDirectories(Path("a/b/c")), 0); // existing: nothing to do
    Write("a/file", "x");
    // A file where a directory must go is not success: the caller would go on to write inside it.
    EXPECT_EQ(OS::CreateDirectories(Path("a/file")), ENOTDIR);
    EXPECT_EQ(OS::CreateDirectories(Path("a/file/sub")), ENOTDIR);
    EXPECT_TRUE(OS::IsPathNotFound(OS::CreateDirectories(Path("a/file/sub"))));
    EXPECT_EQ(OS::CreateDirectories(""), ENOENT);
    // Existing contents stay.
    EXPECT_EQ(OS::FileSize(Path("a/file")), 1);
}

TEST_F(OSFiles, DeleteAndRemove)
{
    Write("file", "x");
    std::filesystem::create_directories(Path("full/inner"));
    EXPECT_TRUE(OS::DeleteFile(Path("file")));
    EXPECT_FALSE(OS::DeleteFile(Path("file")));
    EXPECT_FALSE(OS::RemoveDirectory(Path("full")));
    EXPECT_TRUE(OS::RemoveDirectory(Path("full/inner")));
    EXPECT_TRUE(OS::RemoveDirectory(Path("full")));
}

TEST_F(OSFiles, MoveReplaceReplacesAndMakesTheTargetFolder)
{
    Write("source", "new");
    Write("target", "old");
    EXPECT_EQ(OS::MoveReplace(Path("source"), Path("target")), 0);
    EXPECT_EQ(OS::FileSize(Path("target")), 3);
    EXPECT_FALSE(OS::IsFile(Path("source")));

    Write("source", "abcd");
    EXPECT_EQ(OS::MoveReplace(Path("source"), Path("deep/er/target")), 0);
    EXPECT_EQ(OS::FileSize(Path("deep/er/target")), 4);
}

namespace
{
int MoveSeamCalls = 0;
int MoveSeamSleeps = 0;
int MoveSeamError = 0;
int MoveSeamFailures = 0;
int MoveSeamRename(const char*, const char*)
{
    ++MoveSeamCalls;
    if (MoveSeamCalls <= MoveSeamFailures)
    {
        errno = MoveSeamError;
        return -1;
    }
    return 0;
}
void MoveSeamSleep(uint32_t milliseconds)
{
    EXPECT_EQ(milliseconds, 100u);
    ++MoveSeamSleeps;
}
} // namespace

TEST_F(OSFiles, MoveReplaceRetriesOnlyPassingRefusals)
{
    struct Case { const char* Name; int Error; int Failures; int Result; int Calls; };
    const Case cases[] = {
        {"sharing violation, always", EWOULDBLOCK, 1000, EWOULDBLOCK, 20},
        {"access denied, always", EACCES, 1000, EACCES, 20},
        {"not permitted, always", EPERM, 1000, EPERM, 20},
        {"busy, always", EBUSY, 1000, EBUSY, 20},
        {"busy three times, then free", EBUSY, 3, 0, 4},
        {"another file system", EXDEV, 1000, EXDEV, 1},
        {"missing source", ENOENT, 1000, ENOENT, 1},
    };
    OS::Seams::SetRename(&MoveSeamRename);
    OS::Seams::SetSleep(&MoveSeamSleep);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        MoveSeamCalls = MoveSeamSleeps = 0;
        MoveSeamError = c.Error;
        MoveSeamFailures = c.Failures;
        EXPECT_EQ(OS::MoveReplace(Path("s"), Path("t")), c.Result);
        EXPECT_EQ(MoveSeamCalls, c.Calls);
        EXPECT_EQ(MoveSeamSleeps, c.Calls - 1);
    }
}

TEST_F(OSFiles, MoveReplaceOfAMissingSourceIsNotFoundAtOnce)
{
    EXPECT_TRUE(OS::IsPathNotFound(OS::MoveReplace(Path("missing"), Path("target"))));
}

TEST_F(OSFiles, HandlesReadWriteAndSize)
{
    int32_t error = -1;
    OS::FileHandle writer = OS::CreateWrite(Path("data"), error);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(error, 0);
    // Three and a half pieces of 1 MiB.
    std::vector<uint8_t> bytes(3 * 1048576 + 524288);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 31 + (i >> 12));
    EXPECT_TRUE(OS::WriteAll(writer, bytes, error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(OS::WriteAll(writer, {}, error));
    EXPECT_TRUE(OS::Flush(writer));
    EXPECT_EQ(OS::HandleSize(writer), bytes.size());
    OS::CloseFile(writer);

    OS::FileHandle reader = OS::OpenRead(Path("data"));
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(OS::ReadAt(reader, 0, back));
    EXPECT_EQ(back, bytes);
    std::vector<uint8_t> tail(100);
    EXPECT_TRUE(OS::ReadAt(reader, bytes.size() - 100, tail));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 100));
    EXPECT_FALSE(OS::ReadAt(reader, bytes.size() - 99, tail)); // the file ends first
    EXPECT_TRUE(OS::ReadAt(reader, bytes.size() + 10, {}));
    EXPECT_EQ(OS::ReadSome(reader, tail), 0); // at the end
    ASSERT_TRUE(OS::ReadAt(reader, 0, {}));
    std::vector<uint8_t> big(2 * 1048576);
    EXPECT_EQ(OS::ReadSome(reader, big), 1048576); // one piece at most
    OS::CloseFile(reader);

    // CreateWrite truncates an existing file.
    writer = OS::CreateWrite(Path("data"), error);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(OS::HandleSize(writer), 0u);
    OS::CloseHandle(writer);

    EXPECT_EQ(OS::OpenRead(Path("missing")), nullptr);
    EXPECT_TRUE(OS::IsPathNotFound(OS::LastError()));
    // A directory is not a file to read: a handle to one would report the directory's own size.
    EXPECT_EQ(OS::OpenRead(Root), nullptr);
    EXPECT_EQ(OS::LastError(), EISDIR);
    EXPECT_EQ(OS::CreateWrite(Path("no/such/dir/file"), error), nullptr);
    EXPECT_TRUE(OS::IsPathNotFound(error));
    EXPECT_EQ(OS::HandleSize(nullptr), UINT64_MAX);
    EXPECT_EQ(OS::ReadSome(nullptr, tail), -1);
    EXPECT_FALSE(OS::Flush(nullptr));
    OS::CloseFile(nullptr);
}

namespace
{
ssize_t WriteSeamTakesNothing(int, const void*, size_t)
{
    errno = 0;
    return 0;
}
} // namespace

TEST_F(OSFiles, WriteAllNeverReportsAFailureWithCodeZero)
{
    int32_t error = 0;
    OS::FileHandle file = OS::CreateWrite(Path("zero"), error);
    ASSERT_NE(file, nullptr);
    OS::Seams::SetWrite(&WriteSeamTakesNothing);
    EXPECT_FALSE(OS::WriteAll(file, FileTestBytes("abc"), error));
    EXPECT_EQ(error, EIO);
    OS::Seams::SetWrite(nullptr);
    OS::CloseFile(file);

    // A real failure keeps its own code.
    OS::FileHandle full = OS::OpenShared("/dev/full", error);
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(OS::WriteAll(full, FileTestBytes("abc"), error));
    EXPECT_EQ(error, ENOSPC);
    OS::CloseFile(full);
}

TEST_F(OSFiles, LocksBetweenHandlesOfOneProcess)
{
    Write("f", "contents");
    int32_t error = 0;
    OS::FileHandle sharedA = OS::OpenShared(Path("f"), error);
    OS::FileHandle sharedB = OS::OpenShared(Path("f"), error);
    OS::FileHandle reader = OS::OpenRead(Path("f"));
    ASSERT_NE(sharedA, nullptr);
    ASSERT_NE(sharedB, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(OS::OpenExclusive(Path("f"), false, error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    // A refused CreateWrite leaves the holders' contents alone.
    EXPECT_EQ(OS::CreateWrite(Path("f"), error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    EXPECT_EQ(OS::FileSize(Path("f")), 8);
    OS::CloseFile(sharedA);
    OS::CloseFile(sharedB);
    OS::CloseFile(reader);

    OS::FileHandle exclusive = OS::OpenExclusive(Path("f"), false, error);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_EQ(OS::OpenRead(Path("f")), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(OS::LastError()));
    EXPECT_EQ(OS::OpenShared(Path("f"), error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    EXPECT_EQ(OS::OpenExclusive(Path("f"), true, error), nullptr);
    EXPECT_TRUE(OS::IsSharingViolation(error));
    OS::CloseFile(exclusive);
    EXPECT_EQ(OS::FileSize(Path("f")), 8);
}

TEST_F(OSFiles, DeleteOnCloseRemovesOnlyItsOwnFile)
{
    Write("lock", "old contents");
    int32_t error = 0;
    OS::FileHandle lock = OS::OpenExclusive(Path("lock"), true, error);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(OS::HandleSize(lock), 0u); // always created anew
    OS::CloseFile(lock);
    EXPECT_FALSE(OS::IsFile(Path("lock")));

    // The path names another file by the time the handle closes: that file stays.
    lock = OS::OpenExclusive(Path("lock"), true, error);
    ASSERT_NE(lock, nullptr);
    Write("other", "someone else's");
    ASSERT_EQ(::rename(Path("other").c_str(), Path("lock").c_str()), 0);
    OS::CloseFile(lock);
    EXPECT_EQ(OS::FileSize(Path("lock")), 14);
}
