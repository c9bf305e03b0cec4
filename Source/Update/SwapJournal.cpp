// The swap journal: its text, its checked reading, carrying it out, and the release markers of version
// and highest serial that the swap keeps.
//
// Durability: the journal is written and synced only after the staged files, ".update/target" and their
// folders are on disk, and ".update" is synced after it; before the journal is filed, every folder a
// move touched is synced. So after a power loss either no journal exists (nothing installed changed) or
// the journal and everything it names are on disk, and carrying it out again finishes the swap.
#include "Update/StagedUpdate.h"
#include "Update/OfflineInstall.h"
#include "Update/UpdateFiles.h"

#include "OS/OS.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace
{
constexpr std::string_view JournalUnreadable = "the update journal is unreadable";
} // namespace

bool ReadSwapJournal(const std::vector<std::string>& lines, SwapJournal& journal)
{
    journal = SwapJournal{};
    if (lines.empty() || lines[0].size() <= 3 || !lines[0].starts_with("old "))
        return false;
    const std::string_view backup = std::string_view(lines[0]).substr(4);
    // Only "old-" and a serial in decimal: the name is joined to ".update" and later removed with all it holds.
    if (!backup.starts_with("old-") || backup.size() == 4 || backup.size() > 4 + 18 || backup[4] == '0')
        return false;
    for (char c : backup.substr(4))
        if (c < '0' || c > '9')
            return false;
    if (!ManifestReader::ParseInteger(backup.substr(4), journal.serial))
        return false;
    journal.backup.assign(backup);
    for (size_t i = 1; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        const bool put = line.size() > 3 && line.starts_with("put ");
        const bool drop = line.size() > 4 && line.starts_with("drop ");
        if (!put && !drop)
            continue;
        const std::string_view name = std::string_view(line).substr(line.find(' ') + 1);
        if (!ManifestReader::IsSafePath(name))
        {
            journal = SwapJournal{};
            return false;
        }
        journal.lines.push_back({put, std::string(name)});
    }
    return true;
}

std::string WriteSwapJournal(int64_t serial, const std::vector<std::string>& puts,
                             const std::vector<std::string>& drops)
{
    std::string text = fmt::format("old old-{}\n", serial);
    for (const std::string& path : puts)
        text += fmt::format("put {}\n", path);
    for (const std::string& path : drops)
        text += fmt::format("drop {}\n", path);
    return text;
}

int64_t ReadHighestSerial(const std::string& installFolder)
{
    const std::vector<std::string> lines = ReadLines(JoinPath(installFolder, ".update/highest"));
    int64_t serial = 0;
    if (lines.empty() || !ManifestReader::ParseInteger(lines[0], serial) || serial < 0)
        return 0;
    return serial;
}

bool RaiseHighestSerial(const std::string& installFolder, int64_t serial)
{
    if (serial <= ReadHighestSerial(installFolder))
        return true;
    const std::string work = JoinPath(installFolder, ".update");
    (void)OS::CreateDirectories(work);
    const std::string path = JoinPath(work, "highest");
    const std::string text = fmt::format("{}\n", serial);
    std::string error;
    if (!WriteWorkFile(AppendSuffix(path, ".part"), AsBytes(text), true, error) ||
        !MoveWorkFile(AppendSuffix(path, ".part"), path, error))
        return false;
    (void)SyncPath(work);
    return true;
}

bool RestoreVersion(const std::string& installFolder, const std::string& backupFolder, std::string& error)
{
    const std::string versionFile = AppendSuffix(backupFolder, ".version");
    if (!OS::IsFile(versionFile))
        return true;
    const std::string installed = JoinPath(installFolder, "version.txt");
    if (OS::FileSize(versionFile) <= 0)
    {
        (void)OS::DeleteFile(installed);
        (void)OS::DeleteFile(versionFile);
        return true;
    }
    return MoveWorkFile(versionFile, installed, error);
}

bool CheckJournalFiles(const std::string& installFolder, std::string_view key, std::string& damaged)
{
    damaged.clear();
    const std::string work = JoinPath(installFolder, ".update");
    SwapJournal journal;
    if (!ReadSwapJournal(ReadLines(JoinPath(work, "swap")), journal))
        return true;
    if (std::none_of(journal.lines.begin(), journal.lines.end(), [](const SwapJournal::Line& line) { return line.put; }))
        return true;
    const std::string targetPath = JoinPath(work, "target");
    std::string text;
    if (!ReadWholeFile(OS::IsFile(targetPath) ? targetPath : JoinPath(installFolder, "version.txt"), text))
        return false;
    UpdateManifest release;
    const size_t lineEnd = text.find('\n');
    const bool readable = !key.empty() ? ManifestReader::Verify(text, key, release)
                                       : lineEnd != std::string::npos &&
                                             ManifestReader::Parse(text, std::string_view(text).substr(lineEnd + 1), release);
    if (!readable || release.serial != journal.serial)
        return false;
    std::unordered_map<std::string_view, const UpdateFile*> files;
    for (const UpdateFile& file : release.files)
        files.emplace(file.path, &file);
    for (const SwapJournal::Line& line : journal.lines)
    {
        if (!line.put)
            continue;
        const auto found = files.find(line.name);
        const std::string staged = JoinPath(JoinPath(work, "files"), line.name);
        const std::string path = OS::IsFile(staged) ? staged : JoinPath(installFolder, line.name);
        if (found == files.end() || OS::FileSize(path) != found->second->size || FileSha256(path) != found->second->sha256)
        {
            damaged = line.name;
            return false;
        }
    }
    return true;
}

void UndoJournal(const std::string& installFolder)
{
    const std::string work = JoinPath(installFolder, ".update");
    SwapJournal journal;
    if (!ReadSwapJournal(ReadLines(JoinPath(work, "swap")), journal))
        return; // the journal stays for the next start to complete
    const std::string backup = JoinPath(work, journal.backup);
    for (auto line = journal.lines.rbegin(); line != journal.lines.rend(); ++line)
    {
        const std::string target = JoinPath(installFolder, line->name);
        const std::string staged = JoinPath(JoinPath(work, "files"), line->name);
        const std::string saved = JoinPath(backup, line->name);
        std::string ignored;
        if (line->put && !OS::IsFile(staged) && OS::IsFile(target))
            (void)MoveWorkFile(target, staged, ignored);
        if (OS::IsFile(saved) && !OS::IsFile(target))
            (void)MoveWorkFile(saved, target, ignored);
    }
    std::string ignored;
    (void)RestoreVersion(installFolder, backup, ignored);
    (void)OS::DeleteFile(JoinPath(work, "target"));
    (void)OS::DeleteFile(JoinPath(work, "swap"));
    (void)SyncPath(work);
}

bool ApplyJournal(const std::string& installFolder, std::string& error)
{
    const std::string work = JoinPath(installFolder, ".update");
    const std::string journalPath = JoinPath(work, "swap");
    SwapJournal journal;
    if (!ReadSwapJournal(ReadLines(journalPath), journal))
    {
        error.assign(JournalUnreadable);
        return false;
    }
    const std::string backup = JoinPath(work, journal.backup);
    std::set<std::string> touched{installFolder, work};
    for (const SwapJournal::Line& line : journal.lines)
    {
        const std::string target = JoinPath(installFolder, line.name);
        const std::string staged = JoinPath(JoinPath(work, "files"), line.name);
        const std::string saved = JoinPath(backup, line.name);
        if (line.put)
        {
            if (!OS::IsFile(staged))
                continue;
            if (OS::IsFile(target) && !MoveWorkFile(target, saved, error))
                return false;
            if (!MoveWorkFile(staged, target, error))
                return false;
            AddHoldingFolders(staged, work, touched);
        }
        else if (OS::IsFile(target))
        {
            if (!MoveWorkFile(target, saved, error))
                return false;
        }
        // New folders on either side too: a moved file is only found again when its folder's entry is.
        AddHoldingFolders(target, installFolder, touched);
        AddHoldingFolders(saved, work, touched);
    }

    const std::string target = JoinPath(work, "target");
    const std::string version = JoinPath(installFolder, "version.txt");
    if (OS::IsFile(target))
    {
        const std::string versionBackup = AppendSuffix(backup, ".version");
        if (!OS::IsFile(versionBackup))
        {
            const bool kept = OS::IsFile(version) ? MoveWorkFile(version, versionBackup, error)
                                                  : WriteWorkFile(versionBackup, {}, false, error);
            if (!kept)
                return false;
        }
        if (!MoveWorkFile(target, version, error))
            return false;
    }
    if (!RaiseHighestSerial(installFolder, journal.serial))
    {
        error = ErrorText("can't write", JoinPath(work, "highest"), OS::LastError());
        return false;
    }
    for (const std::string& folder : touched)
        (void)SyncPath(folder);
    if (!MoveWorkFile(journalPath, AppendSuffix(backup, ".swap"), error))
        return false;
    (void)SyncPath(work);
    return true;
}
