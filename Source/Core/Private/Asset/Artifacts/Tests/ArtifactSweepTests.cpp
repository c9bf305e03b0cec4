// The artifact sweep: orphans on disk, the byte budget over listed files, and its summary line.
#include "ArtifactTestSupport.h"

#include <set>

namespace Quillfern::ArtifactTest
{
namespace
{
using Record = Testing::CapturedLogRecord;
constexpr uint64_t GiB = uint64_t(1) << 30;

ArtifactFile Listed(uint64_t first, uint64_t second, uint64_t size, int64_t time)
{
    ArtifactFile file;
    file.assetId = Guid{first, second};
    file.path = file.assetId.ToString();
    file.size = size;
    file.time = time;
    return file;
}

TEST(ArtifactSweep, OrphansAreDeletedAndOnlyQfartFilesAreTouched)
{
    ScratchProject project("sweep");
    const Guid kept{0xaa, 0x01};
    const Guid orphan{0xbb, 0x02};
    const std::string directory = ImportArtifactStore::Directory();
    const auto write = [](const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(FileSystem::WriteText(path, text));
    };
    write(ImportArtifactStore::ArtifactPath(kept), "12345");
    write(ImportArtifactStore::ArtifactPath(orphan), "123");
    write(directory + "/notes.qfart", "1");
    write(directory + "/00/other.QFART", "22");
    write(directory + "/00/readme.txt", "333");

    const std::vector<ArtifactFile> listed = ImportArtifactStore::ListArtifacts();
    std::set<std::string> names;
    for (const ArtifactFile& file : listed)
        names.insert(std::filesystem::path(file.path).filename().string());
    EXPECT_EQ(names, (std::set<std::string>{kept.ToString() + ".qfart", orphan.ToString() + ".qfart", "notes.qfart"}));
    for (const ArtifactFile& file : listed)
        if (file.path == ImportArtifactStore::ArtifactPath(kept))
        {
            EXPECT_EQ(file.assetId, kept);
            EXPECT_EQ(file.size, 5u);
            EXPECT_NE(file.time, 0);
        }

    Testing::ScopedLogCapture capture;
    const ArtifactSweepCounts counts = ImportArtifactStore::Sweep({kept});
    EXPECT_EQ(counts.orphaned, 2u); // the undeclared source and the name that is no guid
    EXPECT_EQ(counts.evicted, 0u);
    EXPECT_TRUE(std::filesystem::exists(ImportArtifactStore::ArtifactPath(kept)));
    EXPECT_FALSE(std::filesystem::exists(ImportArtifactStore::ArtifactPath(orphan)));
    EXPECT_FALSE(std::filesystem::exists(directory + "/notes.qfart"));
    EXPECT_TRUE(std::filesystem::exists(directory + "/00/other.QFART"));
    EXPECT_TRUE(std::filesystem::exists(directory + "/00/readme.txt"));

    const std::vector<Record> records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Info);
    EXPECT_EQ(records[0].Category, "Asset");
    EXPECT_EQ(records[0].Message, "import artifact sweep: 2 orphaned, 0 evicted, 9 -> 5 bytes");
    EXPECT_EQ(records[0].Function, "ScanAllScopesLocked");

    // Nothing left to delete: no line.
    EXPECT_EQ(ImportArtifactStore::Sweep({kept}).orphaned, 0u);
    EXPECT_TRUE(capture.Take().empty());
}

TEST(ArtifactSweep, MissingDirectoryListsNothing)
{
    ScratchProject project("sweep-empty");
    EXPECT_TRUE(ImportArtifactStore::ListArtifacts().empty());
    Testing::ScopedLogCapture capture;
    const ArtifactSweepCounts counts = ImportArtifactStore::Sweep({});
    EXPECT_EQ(counts.bytesBefore, 0u);
    EXPECT_TRUE(capture.Take().empty());
}

TEST(ArtifactSweep, BudgetEvictsTheOldestFirst)
{
    struct Case
    {
        const char* Name;
        std::vector<ArtifactFile> Files;
        std::vector<std::string> Evicted; // in order of deletion
        uint64_t After;
    };
    const Case cases[] = {
        {"exactly the budget", {Listed(1, 1, ArtifactByteBudget - 10, 5), Listed(2, 1, 10, 1)}, {}, ArtifactByteBudget},
        {"one byte over evicts the oldest",
         {Listed(1, 1, ArtifactByteBudget - 10, 5), Listed(2, 1, 11, 1)},
         {Guid{2, 1}.ToString()},
         ArtifactByteBudget - 10},
        {"three of 5 GiB",
         {Listed(3, 3, 5 * GiB, 30), Listed(1, 1, 5 * GiB, 10), Listed(2, 2, 5 * GiB, 20)},
         {Guid{1, 1}.ToString(), Guid{2, 2}.ToString()},
         5 * GiB},
        {"one file over the budget", {Listed(1, 1, ArtifactByteBudget + 1, 1)}, {Guid{1, 1}.ToString()}, 0},
        {"equal times by second word, then first",
         {Listed(1, 9, 5 * GiB, 7), Listed(9, 1, 5 * GiB, 7), Listed(2, 1, 5 * GiB, 7)},
         {Guid{2, 1}.ToString(), Guid{9, 1}.ToString()},
         5 * GiB},
        {"negative times are older", {Listed(1, 1, 5 * GiB, 0), Listed(2, 2, 5 * GiB, -3)}, {Guid{2, 2}.ToString()},
         5 * GiB},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::unordered_set<Guid, GuidHash> declared;
        for (const ArtifactFile& file : c.Files)
            declared.insert(file.assetId);
        std::vector<std::string> removed;
        const ArtifactSweepCounts counts = ImportArtifactStore::SweepFiles(
            c.Files, declared, ArtifactByteBudget, [&removed](const std::string& path) {
                removed.push_back(path);
                return true;
            });
        EXPECT_EQ(removed, c.Evicted);
        EXPECT_EQ(counts.evicted, c.Evicted.size());
        EXPECT_EQ(counts.orphaned, 0u);
        EXPECT_EQ(counts.bytesAfter, c.After);
    }
}

TEST(ArtifactSweep, FilesThatCannotBeDeletedStayCounted)
{
    const std::vector<ArtifactFile> files = {Listed(1, 1, 100, 10), Listed(2, 2, 5 * GiB, 1),
                                             Listed(3, 3, 5 * GiB, 2), Listed(5, 5, 5 * GiB, 3), Listed(4, 4, 50, 4)};
    const std::string undeletable[] = {Guid{1, 1}.ToString(), Guid{3, 3}.ToString()};
    Testing::ScopedLogCapture capture;
    const ArtifactSweepCounts counts = ImportArtifactStore::SweepFiles(
        files, {Guid{2, 2}, Guid{3, 3}, Guid{4, 4}, Guid{5, 5}}, ArtifactByteBudget,
        [&undeletable](const std::string& path) { return path != undeletable[0] && path != undeletable[1]; });
    // The orphan stays; the two oldest are chosen for eviction and only the first goes.
    EXPECT_EQ(counts.orphaned, 0u);
    EXPECT_EQ(counts.evicted, 1u);
    EXPECT_EQ(counts.bytesBefore, 15 * GiB + 150);
    EXPECT_EQ(counts.bytesAfter, 10 * GiB + 150);
    const std::vector<Record> records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, fmt::format("import artifact sweep: 0 orphaned, 1 evicted, {} -> {} bytes",
                                              15 * GiB + 150, 10 * GiB + 150));
}
} // namespace
} // namespace Quillfern::ArtifactTest
