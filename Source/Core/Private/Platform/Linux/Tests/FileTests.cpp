#include <Quillfern/Core/File.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quillfern;
namespace fs = std::filesystem;

namespace
{
class ReadOnlyFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = (fs::temp_directory_path() / ("qf-file-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::remove_all(Root);
        fs::create_directories(Root);
        for (int i = 0; i < 100; ++i)
            Hundred.push_back(static_cast<char>(i));
        std::ofstream(At("hundred.bin"), std::ios::binary) << Hundred;
        std::ofstream(At("other.bin"), std::ios::binary) << "other";
    }
    void TearDown() override { fs::remove_all(Root); }
    std::string At(const std::string& name) const { return Root + "/" + name; }

    std::string Root;
    std::string Hundred;
};

bool IsOpenDescriptor(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }
} // namespace

TEST_F(ReadOnlyFileTest, ReadsInsideTheSizeFoundAtOpening)
{
    ReadOnlyFile file;
    ASSERT_TRUE(file.Open(At("hundred.bin"), false));
    EXPECT_EQ(file.GetSize(), 100u);
    struct Case
    {
        uint64_t Offset;
        uint64_t Length;
        bool Ok;
    };
    const Case cases[] = {{100, 0, true},  {90, 10, true},  {0, 100, true}, {90, 11, false},
                          {101, 0, false}, {0, 101, false}, {std::numeric_limits<uint64_t>::max(), 2, false},
                          {2, std::numeric_limits<uint64_t>::max(), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "offset " << c.Offset << " length " << c.Length);
        char buffer[128];
        std::memset(buffer, 0x55, sizeof(buffer));
        const bool ok = file.ReadAt(c.Offset, buffer, c.Length);
        EXPECT_EQ(ok, c.Ok);
        if (ok)
            EXPECT_EQ(std::string(buffer, c.Length), Hundred.substr(c.Offset, c.Length));
        else
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0x55u); // refused before reading
    }

    // Growth after opening is not seen.
    std::ofstream(At("hundred.bin"), std::ios::binary | std::ios::app) << "more";
    char byte = 0;
    EXPECT_FALSE(file.ReadAt(100, &byte, 1));

    // A file that shrank since opening fails the read instead of returning short data.
    ASSERT_EQ(::truncate(At("hundred.bin").c_str(), 50), 0);
    char buffer[60];
    EXPECT_FALSE(file.ReadAt(40, buffer, 20));
}

TEST_F(ReadOnlyFileTest, FailedOpenLeavesTheObjectClosed)
{
    ::mkfifo(At("fifo").c_str(), 0600);
    struct Case
    {
        const char* Name;
        std::string Path;
    };
    const Case cases[] = {{"missing", At("missing.bin")}, {"folder", Root}, {"fifo", At("fifo")}, {"empty", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReadOnlyFile file;
        ASSERT_TRUE(file.Open(At("other.bin"), false));
        const int previous = file.GetHandle().Descriptor;
        EXPECT_FALSE(file.Open(c.Path, false));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.GetSize(), 0u);
        EXPECT_FALSE(IsOpenDescriptor(previous));
        char byte = 0;
        EXPECT_FALSE(file.ReadAt(0, &byte, 0));
    }
    EXPECT_FALSE(Platform::OpenFileForRead(At("missing.bin"), false));
    EXPECT_FALSE(Platform::ReopenFileForRead({}, true));
    uint64_t size = 1;
    EXPECT_FALSE(Platform::GetOpenFileSize({}, size));
    EXPECT_EQ(Platform::GetFileCreationTime(At("missing.bin")), 0);
    Platform::CloseFile({}); // ignored
}

TEST_F(ReadOnlyFileTest, ReopenGivesAnIndependentHandle)
{
    ReadOnlyFile first;
    ASSERT_TRUE(first.Open(At("hundred.bin"), true));
    ReadOnlyFile second;
    ASSERT_TRUE(second.Reopen(first));
    EXPECT_TRUE(second.GetShareDelete());
    EXPECT_NE(second.GetHandle(), first.GetHandle());
    EXPECT_EQ(second.GetSize(), 100u);

    // Deleting the file and closing the first handle leaves the second usable.
    ASSERT_TRUE(fs::remove(At("hundred.bin")));
    first.Close();
    char buffer[10];
    ASSERT_TRUE(second.ReadAt(90, buffer, 10));
    EXPECT_EQ(std::string(buffer, 10), Hundred.substr(90));

    // Reopening an object from itself swaps its handle for a new one on the same file.
    ASSERT_TRUE(second.Reopen(second));
    ASSERT_TRUE(second.ReadAt(0, buffer, 10));
    EXPECT_EQ(std::string(buffer, 10), Hundred.substr(0, 10));

    // Reopening from a closed object fails and closes the target.
    EXPECT_FALSE(second.Reopen(first));
    EXPECT_FALSE(second.IsOpen());
}

TEST_F(ReadOnlyFileTest, MovesTransferTheHandle)
{
    ReadOnlyFile source;
    ASSERT_TRUE(source.Open(At("hundred.bin"), true));
    const int descriptor = source.GetHandle().Descriptor;

    ReadOnlyFile moved(std::move(source));
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.GetSize(), 0u);
    EXPECT_EQ(moved.GetHandle().Descriptor, descriptor);
    EXPECT_EQ(moved.GetSize(), 100u);
    EXPECT_TRUE(moved.GetShareDelete());

    ReadOnlyFile target;
    ASSERT_TRUE(target.Open(At("other.bin"), false));
    const int old = target.GetHandle().Descriptor;
    target = std::move(moved);
    EXPECT_FALSE(IsOpenDescriptor(old));
    EXPECT_EQ(target.GetHandle().Descriptor, descriptor);

    ReadOnlyFile& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(target.IsOpen());
    char byte = 0;
    EXPECT_TRUE(target.ReadAt(99, &byte, 1));
    EXPECT_EQ(byte, 99);
}

TEST_F(ReadOnlyFileTest, AdoptOwnsTheHandleEvenWhenItFails)
{
    ReadOnlyFile file;
    EXPECT_FALSE(file.Adopt({}, false));
    const Platform::FileHandle handle = Platform::OpenFileForRead(At("hundred.bin"), false);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(file.Adopt(handle, false));
    EXPECT_EQ(file.GetSize(), 100u);
    file.Close();
    EXPECT_FALSE(IsOpenDescriptor(handle.Descriptor));
}

TEST_F(ReadOnlyFileTest, PositionalReadsStopAtTheEnd)
{
    const Platform::FileHandle handle = Platform::OpenFileForRead(At("hundred.bin"), false);
    ASSERT_TRUE(handle);
    char buffer[64];
    EXPECT_TRUE(Platform::ReadFileAt(handle, 0, buffer, 0));
    EXPECT_TRUE(Platform::ReadFileAt(handle, 50, buffer, 50));
    EXPECT_FALSE(Platform::ReadFileAt(handle, 60, buffer, 50));
    uint64_t got = 0;
    EXPECT_TRUE(Platform::ReadFileAvailable(handle, 60, buffer, 50, got));
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(std::string(buffer, got), Hundred.substr(60));
    EXPECT_FALSE(Platform::ReadFileAt(handle, std::numeric_limits<uint64_t>::max(), buffer, 1));
    Platform::CloseFile(handle);
}
