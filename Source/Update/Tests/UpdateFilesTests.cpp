#include "UpdateTestRelease.h"

#include "OS/OS.h"
#include "OS/OSSeams.h"
#include "Update/UpdateFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace
{
class UpdateFiles : public ::testing::Test
{
protected:
    void SetUp() override { Root = UpdateTest::MakeTempFolder(); }
    void TearDown() override
    {
        OS::Seams::SetRename(nullptr);
        OS::Seams::SetSleep(nullptr);
        std::filesystem::remove_all(Root);
    }
    std::string Path(const std::string& name) const { return Root + "/" + name; }
    std::string Root;
};

int UpdateFilesRenameRefused(const char*, const char*)
{
    errno = EACCES;
    return -1;
}
int UpdateFilesSleeps = 0;
void UpdateFilesCountSleep(uint32_t) { ++UpdateFilesSleeps; }
} // namespace

TEST_F(UpdateFiles, ReadLines)
{
    UpdateTest::WriteFile(Path("journal"), "old x\r\n\r\nput y");
    EXPECT_EQ(ReadLines(Path("journal")), (std::vector<std::string>{"old x", "put y"}));
    UpdateTest::WriteFile(Path("empty"), "");
    EXPECT_TRUE(ReadLines(Path("empty")).empty());
    EXPECT_TRUE(ReadLines(Path("missing")).empty());
    EXPECT_TRUE(ReadLines(Root).empty());
}

TEST_F(UpdateFiles, WriteAndMove)
{
    std::string error = "kept";
    ASSERT_TRUE(WriteWorkFile(Path("empty"), {}, false, error));
    EXPECT_EQ(OS::FileSize(Path("empty")), 0);
    ASSERT_TRUE(WriteWorkFile(Path("journal"), AsBytes("abc"), true, error));
    EXPECT_EQ(error, "kept");
    EXPECT_FALSE(WriteWorkFile(Path("no/such/file"), AsBytes("abc"), false, error));
    EXPECT_EQ(error, "can't write " + Path("no/such/file") + " (error 2)");

    // A move creates the target's folders.
    ASSERT_TRUE(MoveWorkFile(Path("journal"), Path("a/b/moved"), error));
    EXPECT_EQ(UpdateTest::ReadFile(Path("a/b/moved")), "abc");

    // A refusal that lasts: 20 tries, the last code in the text, the source left in place.
    OS::Seams::SetRename(&UpdateFilesRenameRefused);
    OS::Seams::SetSleep(&UpdateFilesCountSleep);
    UpdateFilesSleeps = 0;
    EXPECT_FALSE(MoveWorkFile(Path("a/b/moved"), Path("target"), error));
    EXPECT_EQ(error, "can't move " + Path("a/b/moved") + " to " + Path("target") + " (error 13)");
    EXPECT_EQ(UpdateFilesSleeps, 19);
    EXPECT_TRUE(OS::IsFile(Path("a/b/moved")));
}

TEST_F(UpdateFiles, ListEntriesAndSuffix)
{
    for (const char* name : {"old-12.swap", "old-.swap", "old.swap", "OLD-12.swap", "old-12"})
        UpdateTest::WriteFile(Path(name), "");
    std::filesystem::create_directory(Path("old-3.swap"));
    std::filesystem::create_directory(Path("old-4"));
    std::vector<std::string> files = ListEntries(Root, "old-", ".swap", false);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"old-.swap", "old-12.swap"}));
    std::vector<std::string> folders = ListEntries(Root, "old-", "", true);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"old-3.swap", "old-4"}));
    EXPECT_TRUE(ListEntries(Path("missing"), "", "", false).empty());

    EXPECT_EQ(AppendSuffix(Path(".update/old-12"), ".version"), Path(".update/old-12.version"));
    EXPECT_EQ(ErrorText("can't create", "/x/y", 13), "can't create /x/y (error 13)");
}

TEST_F(UpdateFiles, HandlesAndLocks)
{
    int32_t code = 0;
    UniqueHandle first;
    ASSERT_TRUE(first.OpenExclusive(Path("lock"), true, code));
    UniqueHandle second;
    EXPECT_FALSE(second.OpenExclusive(Path("lock"), true, code));
    EXPECT_TRUE(OS::IsSharingViolation(code));
    EXPECT_FALSE(second.OpenShared(Path("lock"), code));

    UniqueHandle moved;
    moved = std::move(first);
    EXPECT_FALSE(first);
    UniqueHandle& same = moved;
    moved = std::move(same);
    EXPECT_TRUE(moved);
    moved.Reset();
    EXPECT_FALSE(OS::IsFile(Path("lock"))); // delete-on-close

    UniqueHandle shared;
    ASSERT_TRUE(shared.OpenShared(Path(".running"), code));
    UniqueHandle alsoShared;
    EXPECT_TRUE(alsoShared.OpenShared(Path(".running"), code));
    UniqueHandle alone;
    EXPECT_FALSE(alone.OpenExclusive(Path(".running"), false, code));
    shared.Reset();
    alsoShared.Reset();
    EXPECT_TRUE(alone.OpenExclusive(Path(".running"), false, code));
    alone.Reset();
    EXPECT_TRUE(OS::IsFile(Path(".running")));
}
