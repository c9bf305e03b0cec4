#pragma once
// One update run's record: the plan of what differs from the installation, the chunks to fetch, the
// staged files and the swap that puts them in place under a flushed journal.
//
//   StagedUpdate update(folder, installedOrNull, manifest);
//   update.Plan();                                  // changed, removed, downloads
//   for (chunk : update.downloads) update.UnpackChunk(chunk, bytes, error);
//   update.BuildStaged(progress);                   // stages; downloads = chunks that proved bad
//   update.Swap();                                  // journal, guarded renames, undo on failure
//
// The install folder layout (all work files below ".update"): "chunks/H" packed chunks, "files/P" staged
// files, "target" the new manifest, "swap" the journal, "old-S" / "old-S.version" / "old-S.swap" the
// backups of the swap to S, "started-S" and "bad-S" markers, "highest" the highest serial ever installed.
#include "Update/UpdateManifest.h"

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace OS
{
struct OpenFile;
}

struct LocalChunk
{
    std::string path; // an installed file
    int64_t offset = 0;
};

// The journal of a swap, read back and checked: names that don't pass are never acted on.
struct SwapJournal
{
    std::string backup; // "old-S"
    int64_t serial = 0;
    struct Line
    {
        bool put = false; // else drop
        std::string name;
    };
    std::vector<Line> lines;
};

// Reads lines taken from a journal file. False when the first line isn't "old old-" and digits, or a
// put/drop name fails ManifestReader::IsSafePath. Other lines are passed over, as the writer never makes
// them.
bool ReadSwapJournal(const std::vector<std::string>& lines, SwapJournal& journal);
// The journal text for a swap to serial: "old old-S", then a put line per changed path, a drop line per
// removed path, each ending in LF.
std::string WriteSwapJournal(int64_t serial, const std::vector<std::string>& puts,
                             const std::vector<std::string>& drops);

// Carries out installFolder/.update/swap and files it as old-S.swap. Every step tests where its files
// are now, so running it again finishes an interrupted run. "the update journal is unreadable" when the
// journal fails ReadSwapJournal; nothing moves then.
bool ApplyJournal(const std::string& installFolder, std::string& error);
// Checks the files a journal's put lines name against the release it installs (".update/target", or
// "version.txt" once the journal moved it there; verified with key, or only read when key is empty): the
// staged copy while it waits, the installed file once moved, each by size and SHA-256. False, with the
// path in damaged, at the first that differs (or with damaged empty when the release text is unreadable);
// true when the journal names nothing to check or is unreadable, which ApplyJournal reports itself.
bool CheckJournalFiles(const std::string& installFolder, std::string_view key, std::string& damaged);
// Undoes what a journal carried out, from its last line back: new files return to the staging folder, the
// backups to their places, "version.txt" to the one before; ".update/target" and the journal go. Moves
// that fail are passed over. Nothing happens when the journal is unreadable.
void UndoJournal(const std::string& installFolder);
// The SHA-256 of a file's contents in lowercase hex; empty when it doesn't open or a read fails.
std::string FileSha256(const std::string& path);

// Puts the backup folder's version file back as "version.txt" (deleting "version.txt" when the release
// before had none).
bool RestoreVersion(const std::string& installFolder, const std::string& backupFolder, std::string& error);

// The highest serial ever installed here (".update/highest"); 0 when none is recorded.
int64_t ReadHighestSerial(const std::string& installFolder);
// Raises the record to serial (never lowers it) and syncs it. False only when writing fails.
bool RaiseHighestSerial(const std::string& installFolder, int64_t serial);

class StagedUpdate
{
public:
    using Progress = std::function<void(int64_t bytes)>;

    StagedUpdate(std::string installFolder, const UpdateManifest* installed, const UpdateManifest& manifest);

    bool Plan();
    bool UnpackChunk(const UpdateChunk& chunk, std::span<const uint8_t> packed, std::string& error) const;
    bool BuildStaged(const Progress& progress);
    bool Swap();
    bool WriteInstalledManifest();

    void SetError(std::string_view text) { error.assign(text); }
    std::string InstallPath(std::string_view relative) const;
    std::string WorkPath(std::string_view relative) const;
    std::string ChunkPath(std::string_view name) const;

    const UpdateManifest& manifest;
    std::vector<const UpdateFile*> changed;
    std::vector<std::string> removed;
    std::vector<UpdateChunk> downloads;
    int64_t downloadBytes = 0;
    int64_t changedBytes = 0;
    std::string installFolder;
    const UpdateManifest* installed = nullptr;
    std::unordered_map<std::string, LocalChunk> localChunks;
    std::unordered_set<std::string> staged;
    std::string error;
    bool accessDenied = false;

private:
    using OpenFiles = std::unordered_map<std::string, OS::OpenFile*>;
    bool ReadChunk(const UpdateChunk& chunk, std::pmr::vector<uint8_t>& buffer, OpenFiles& open) const;
    void DropChunk(const UpdateChunk& chunk);
};
