#include <Quillfern/Core/FileSystem.h>

#include <Quillfern/Core/PathSchemes.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillfern;
namespace fs = std::filesystem;

namespace
{
constexpr uint64_t FnvOffsetBasis = 0xcbf29ce484222325ull;

class FileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = (fs::temp_directory_path() / ("qf-fs-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::remove_all(Root);
        fs::create_directories(Root);
    }
    void TearDown() override { fs::remove_all(Root); }

    std::string At(const std::string& name) const { return Root + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(At(name), std::ios::binary) << bytes;
    }

    std::string Root;
};

size_t CountEntries(const std::string& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}
} // namespace

TEST_F(FileSystemTest, MissingAndEmptyFilesReadAlike)
{
    Put("empty.bin", "");
    FileAccessLog log;
    {
        FileAccessScope scope(log);
        struct Case
        {
            const char* Name;
            std::string Path;
        };
        const Case cases[] = {{"missing", At("missing.bin")},
                              {"empty", At("empty.bin")},
                              {"folder", Root},
                              {"unregistered scheme", "nosuchscheme://empty.bin"}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            MemoryBlock block = FileSystem::ReadBytes(c.Path, MemoryTag::Asset);
            EXPECT_TRUE(block.Empty());
            EXPECT_EQ(block.Data(), nullptr);
            EXPECT_EQ(block.Tag(), MemoryTag::Unknown);
            EXPECT_EQ(FileSystem::ReadText(c.Path), "");
        }
        std::string text = "stale";
        EXPECT_FALSE(FileSystem::TryReadText(At("missing.bin"), text));
        EXPECT_EQ(text, "");
        EXPECT_TRUE(FileSystem::TryReadText(At("empty.bin"), text));
    }
    ASSERT_EQ(log.reads.size(), 4u);
    for (const FileReadRecord& record : log.reads)
    {
        SCOPED_TRACE(record.path);
        EXPECT_EQ(record.size, 0u);
        EXPECT_EQ(record.contentHash, FnvOffsetBasis);
    }
    EXPECT_EQ(log.reads[0].path, At("missing.bin"));
    EXPECT_EQ(log.reads[0].writeTime, 0);
    EXPECT_EQ(log.reads[1].writeTime, FileSystem::GetLastWriteTime(At("empty.bin")));
    EXPECT_NE(log.reads[1].writeTime, 0);
}

TEST_F(FileSystemTest, WholeReadsReturnTheBytesUnchanged)
{
    std::string bytes = "line one\r\nline two\r\n";
    bytes.push_back('\0');
    bytes += "\xFF\x01tail";
    Put("data.bin", bytes);

    MemoryBlock block = FileSystem::ReadBytes(At("data.bin"), MemoryTag::Asset);
    ASSERT_EQ(block.Size(), bytes.size());
    EXPECT_EQ(block.Tag(), MemoryTag::Asset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % 16, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.Data()), block.Size()), bytes);
    EXPECT_EQ(FileSystem::ReadText(At("data.bin")), bytes);
    EXPECT_EQ(FileSystem::GetFileSize(At("data.bin")), bytes.size());
}

TEST_F(FileSystemTest, ReadsAreRecordedOncePerPathWithTheFirstContent)
{
    PathSchemes::Register("fstest", Root);
    Put("a.txt", "first");
    const std::string outside = fs::temp_directory_path().string() + "/qf-fs-outside-" + std::to_string(::getpid());
    std::ofstream(outside, std::ios::binary) << "out";

    FileAccessLog log;
    {
        FileAccessScope scope(log);
        FileSystem::ReadText(At("a.txt"));
        Put("a.txt", "second, longer");
        FileSystem::ReadText("fstest://a.txt");
        FileSystem::ReadBytes(outside, MemoryTag::Core);
    }
    fs::remove(outside);
    PathSchemes::Unregister("fstest");

    ASSERT_EQ(log.reads.size(), 2u);
    EXPECT_EQ(log.reads[0].path, "fstest://a.txt");
    EXPECT_EQ(log.reads[0].size, 5u);
    EXPECT_EQ(log.reads[0].contentHash, FileSystem::HashBytes("first", 5));
    EXPECT_EQ(log.reads[1].path, outside);
    EXPECT_EQ(log.reads[1].contentHash, FileSystem::HashBytes("out", 3));
}

TEST_F(FileSystemTest, NestedScopesMergeIntoTheEnclosingLog)
{
    Put("a.txt", "a1");
    Put("b.txt", "b");
    FileAccessLog outer;
    FileAccessLog inner;
    {
        FileAccessScope outerScope(outer);
        FileSystem::ReadText(At("a.txt"));
        {
            FileAccessScope innerScope(inner);
            Put("a.txt", "a2 changed");
            FileSystem::ReadText(At("a.txt"));
            FileSystem::ReadText(At("b.txt"));
            FileSystem::WriteText(At("c.txt"), "c");
            FileSystem::WriteText(At("c.txt"), "c again");
            {
                // A scope sharing its enclosing log merges nothing.
                FileAccessScope shared(inner);
                FileSystem::ReadText(At("b.txt"));
            }
            EXPECT_EQ(inner.reads.size(), 2u);
        }
        FileSystem::ReadText(At("b.txt"));
    }
    ASSERT_EQ(outer.reads.size(), 2u);
    EXPECT_EQ(outer.reads[0].path, At("a.txt"));
    EXPECT_EQ(outer.reads[0].contentHash, FileSystem::HashBytes("a1", 2)); // the outer log's own record
    EXPECT_EQ(outer.reads[1].path, At("b.txt"));
    EXPECT_EQ(outer.writes, (std::pmr::vector<std::string>{At("c.txt")}));

    // Once every scope is closed, nothing is recorded.
    FileSystem::ReadText(At("b.txt"));
    EXPECT_EQ(outer.reads.size(), 2u);
}

TEST_F(FileSystemTest, RecordingIsPerThread)
{
    Put("a.txt", "a");
    FileAccessLog log;
    {
        FileAccessScope scope(log);
        std::thread other([&] {
            FileSystem::ReadText(At("a.txt"));
            FileSystem::WriteText(At("b.txt"), "b");
        });
        other.join();
    }
    EXPECT_TRUE(log.reads.empty());
    EXPECT_TRUE(log.writes.empty());
}

TEST_F(FileSystemTest, WritesNeedTheirFolderAndReportFailures)
{
    FileAccessLog log;
    {
        FileAccessScope scope(log);
        const std::string nested = At("new/folder/file.txt");
        EXPECT_FALSE(FileSystem::WriteText(nested, "x"));
        EXPECT_TRUE(log.writes.empty());
        EXPECT_TRUE(FileSystem::CreateDirectories(At("new/folder")));
        EXPECT_FALSE(FileSystem::CreateDirectories(At("new/folder")));
        EXPECT_FALSE(FileSystem::CreateDirectories(At("new")));
        EXPECT_TRUE(FileSystem::CreateDirectories(At("other/deep/")));
        EXPECT_TRUE(FileSystem::IsDirectory(At("other/deep")));
        EXPECT_TRUE(FileSystem::WriteText(nested, "x"));
        EXPECT_EQ(log.writes, (std::pmr::vector<std::string>{nested}));

        // Zero bytes create or truncate.
        EXPECT_TRUE(FileSystem::WriteBytes(At("zero.bin"), nullptr, 0));
        EXPECT_TRUE(FileSystem::Exists(At("zero.bin")));
        EXPECT_TRUE(FileSystem::WriteBytes(nested, "", 0));
        EXPECT_EQ(FileSystem::GetFileSize(nested), 0u);

        // A folder of that name can't be written.
        EXPECT_FALSE(FileSystem::WriteText(At("new"), "x"));
    }
    // A write that opens but can't finish (a full disk) is a failure, not a success.
    if (fs::exists("/dev/full"))
    {
        EXPECT_FALSE(FileSystem::WriteText("/dev/full", "does not fit"));
    }
}

TEST_F(FileSystemTest, ReplaceSwapsWholeFilesAndKeepsTheirPermissions)
{
    const std::string path = At("Settings.ini");
    FileAccessLog log;
    {
        FileAccessScope scope(log);
        ASSERT_TRUE(FileSystem::ReplaceText(path, "first"));
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_TRUE(FileSystem::ReplaceText(path, "second"));
    }
    EXPECT_EQ(FileSystem::ReadText(path), "second");
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(log.writes, (std::pmr::vector<std::string>{path}));
    EXPECT_EQ(CountEntries(Root), 1u); // no temporary file left behind

    // Through a symbolic link the link stays and the file it names is replaced.
    const std::string link = At("link.ini");
    fs::create_symlink(path, link);
    ASSERT_TRUE(FileSystem::ReplaceText(link, "third"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(FileSystem::ReadText(path), "third");

    // Failures leave everything as it was.
    fs::create_directories(At("folder"));
    EXPECT_FALSE(FileSystem::ReplaceText(At("folder"), "x"));
    EXPECT_TRUE(FileSystem::IsDirectory(At("folder")));
    EXPECT_FALSE(FileSystem::ReplaceText(At("missing/Settings.ini"), "x"));
    EXPECT_EQ(CountEntries(Root), 3u);
}

TEST_F(FileSystemTest, QueriesOfMissingEntriesAndFolders)
{
    fs::create_directories(At("dir"));
    Put("file", "12345");
    struct Case
    {
        const char* Name;
        std::string Path;
        bool Exists;
        bool IsDirectory;
        uint64_t Size;
    };
    const Case cases[] = {{"missing", At("missing"), false, false, 0},
                          {"below a file", At("file/below"), false, false, 0},
                          {"folder", At("dir"), true, true, 0},
                          {"file", At("file"), true, false, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FileSystem::Exists(c.Path), c.Exists);
        EXPECT_EQ(FileSystem::IsDirectory(c.Path), c.IsDirectory);
        EXPECT_EQ(FileSystem::GetFileSize(c.Path), c.Size);
        if (!c.Exists)
        {
            EXPECT_EQ(FileSystem::GetLastWriteTime(c.Path), 0);
            EXPECT_EQ(FileSystem::GetLastWriteUnixTime(c.Path), 0);
            EXPECT_EQ(FileSystem::GetCreationUnixTime(c.Path), 0);
        }
    }
}

TEST_F(FileSystemTest, WriteTimesConvertToUnixTime)
{
    Put("file", "x");
    const std::string path = At("file");
    struct Case
    {
        const char* Name;
        timespec Time;
        int64_t Nanoseconds;
        int64_t Seconds;
    };
    const Case cases[] = {
        {"half a second past", {1700000000, 500000000}, 1700000000500000000, 1700000000},
        {"just after the epoch", {0, 999999999}, 999999999, 0},
        {"one second after the epoch", {1, 0}, 1000000000, 1},
        {"before 1970", {-100, 0}, -100000000000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const timespec times[2] = {c.Time, c.Time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_EQ(FileSystem::GetLastWriteTime(path), c.Nanoseconds);
        EXPECT_EQ(FileSystem::GetLastWriteUnixTime(path), c.Seconds);
    }
}

TEST_F(FileSystemTest, CreationTimeIsTheBirthTimeWhenKept)
{
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    Put("born", "x");
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    // Setting the write time must not move the birth time.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, At("born").c_str(), old, 0), 0);

    const int64_t born = FileSystem::GetCreationUnixTime(At("born"));
    if (born == 0)
        GTEST_SKIP() << "this file system keeps no birth times";
    EXPECT_GE(born, before - 1);
    EXPECT_LE(born, after + 1);
}
