// The artifact sweep: deletes artifacts of sources no scan declared, then the least recently written
// ones while the rest exceeds the byte budget.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImportArtifactStore.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>

#include <algorithm>
#include <filesystem>

namespace Quillfern
{
namespace
{
namespace fs = std::filesystem;

// The sweep runs as a step of the project scan; its summary line names that function.
constexpr const char* ScanSourcePath = "Source/Core/Private/Asset/AssetDatabase";
constexpr const char* ScanFunction = "ScanAllScopesLocked";

uint64_t AddSaturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Oldest first; equal times by the guid order used everywhere (second word, then first).
bool WrittenEarlier(const ArtifactFile& a, const ArtifactFile& b)
{
    if (a.time != b.time)
        return a.time < b.time;
    if (a.assetId.B != b.assetId.B)
        return a.assetId.B < b.assetId.B;
    return a.assetId.A < b.assetId.A;
}
} // namespace

namespace ImportArtifactStore
{
std::vector<ArtifactFile> ListArtifacts()
{
    std::vector<ArtifactFile> files;
    const fs::path directory(Directory());
    std::error_code error;
    if (!fs::is_directory(directory, error) || error)
        return files;

    // Directory links are not followed; the first error of the walk ends it with what was listed.
    fs::recursive_directory_iterator walk(directory, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error))
    {
        const fs::directory_entry& entry = *walk;
        std::error_code statusError;
        // status follows a link, so a link to a regular file counts as one.
        const fs::file_status status = entry.status(statusError);
        if (statusError || !fs::is_regular_file(status))
            continue;
        if (entry.path().extension() != ".qfart")
            continue;

        ArtifactFile file;
        file.assetId = Guid::Parse(entry.path().stem().string());
        std::string path = entry.path().string();
        std::replace(path.begin(), path.end(), '\\', '/');
        file.path = Path::Normalize(path);
        std::error_code sizeError;
        const uintmax_t size = entry.file_size(sizeError);
        file.size = sizeError ? 0 : static_cast<uint64_t>(size);
        file.time = FileSystem::GetLastWriteTime(file.path);
        files.push_back(std::move(file));
    }
    return files;
}

ArtifactSweepCounts SweepFiles(std::vector<ArtifactFile> files, const std::unordered_set<Guid, GuidHash>& declaredIds,
                               uint64_t budget, const std::function<bool(const std::string&)>& remove)
{
    ArtifactSweepCounts counts;
    std::vector<ArtifactFile> kept;
    for (ArtifactFile& file : files)
    {
        counts.bytesBefore = AddSaturating(counts.bytesBefore, file.size);
        if (!file.assetId.IsZero() && declaredIds.count(file.assetId) != 0)
            kept.push_back(std::move(file));
        else if (remove(file.path))
            ++counts.orphaned;
        else
            kept.push_back(std::move(file)); // still on disk, so it still counts
    }

    uint64_t total = 0;
    for (const ArtifactFile& file : kept)
        total = AddSaturating(total, file.size);
    if (total > budget)
    {
        std::sort(kept.begin(), kept.end(), WrittenEarlier);
        // The fewest oldest files whose removal brings the rest under the budget; all when nothing less does.
        size_t evictCount = kept.size();
        uint64_t remaining = total;
        for (size_t k = 0; k < kept.size(); ++k)
        {
            remaining -= std::min(remaining, kept[k].size);
            if (remaining <= budget)
            {
                evictCount = k + 1;
                break;
            }
        }
        for (size_t k = 0; k < evictCount; ++k)
        {
            if (remove(kept[k].path))
            {
                ++counts.evicted;
                kept[k].size = 0;
            }
        }
    }

    for (const ArtifactFile& file : kept)
        counts.bytesAfter = AddSaturating(counts.bytesAfter, file.size);
    if (counts.orphaned != 0 || counts.evicted != 0)
        QF_LOG_AT(LogLevel::Info, "Asset", ScanSourcePath, __LINE__, ScanFunction,
                  "import artifact sweep: {} orphaned, {} evicted, {} -> {} bytes", counts.orphaned, counts.evicted,
                  counts.bytesBefore, counts.bytesAfter);
    return counts;
}

ArtifactSweepCounts Sweep(const std::unordered_set<Guid, GuidHash>& declaredIds)
{
    // A file already gone counts as deleted: only an error keeps it.
    const auto remove = [](const std::string& path)
    {
        std::error_code error;
        fs::remove(fs::path(path), error);
        return !error;
    };
    return SweepFiles(ListArtifacts(), declaredIds, ArtifactByteBudget, remove);
}
} // namespace ImportArtifactStore
} // namespace Quillfern
