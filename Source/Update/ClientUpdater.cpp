#include "Update/ClientUpdater.h"
#include "Update/StagedUpdate.h"

#include "OS/OS.h"

#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

namespace
{
bool UpdaterIsEmptyFolder(const std::string& folder)
{
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(directory))
    {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
        {
            empty = false;
            break;
        }
    }
    ::closedir(directory);
    return empty;
}

// A serial that is the whole text, in decimal, 0 or more.
bool UpdaterParseSerial(std::string_view text, int64_t& serial)
{
    return ManifestReader::ParseInteger(text, serial) && serial >= 0 && fmt::format("{}", serial) == text;
}
} // namespace

ClientUpdater::ClientUpdater(std::string installFolder) : Folder(std::move(installFolder)) { Connect(); }

std::string ClientUpdater::WorkPath(const std::string& relative) const
{
    return JoinPath(JoinPath(Folder, ".update"), ToNativePath(relative));
}

UniqueHandle ClientUpdater::OpenRunningShared(int32_t& error) const
{
    UniqueHandle handle;
    (void)handle.OpenShared(JoinPath(Folder, ".running"), error);
    return handle;
}

UniqueHandle ClientUpdater::OpenRunningExclusive(int32_t& error) const
{
    UniqueHandle handle;
    (void)handle.OpenExclusive(JoinPath(Folder, ".running"), false, error);
    return handle;
}

bool ClientUpdater::HasJournal() const { return OS::IsFile(WorkPath("swap")); }

bool ClientUpdater::Recover(std::string& error) const
{
    if (!HasJournal())
        return true;
    std::string damaged;
    if (CheckJournalFiles(Folder, publicKey, damaged))
        return ApplyJournal(Folder, error);
    UndoJournal(Folder);
    if (damaged.empty())
    {
        error = "the release being installed can't be read";
        return false;
    }
    // The undo may have moved an installed copy back to the staging folder; the next build stages it anew.
    (void)OS::DeleteFile(JoinPath(JoinPath(Folder, ".update/files"), damaged));
    error = fmt::format("{} doesn't match the release being installed", damaged);
    return false;
}

bool ClientUpdater::RestoreVersion(const std::string& backupFolder, std::string& error) const
{
    return ::RestoreVersion(Folder, backupFolder, error);
}

void ClientUpdater::MarkStarted(int64_t serial) const
{
    if (!OS::IsFile(WorkPath(fmt::format("old-{}.swap", serial))))
        return;
    std::string ignored;
    (void)WriteWorkFile(WorkPath(fmt::format("started-{}", serial)), {}, false, ignored);
}

bool ClientUpdater::HasStarted(int64_t serial) const { return OS::IsFile(WorkPath(fmt::format("started-{}", serial))); }

bool ClientUpdater::IsMarkedBad(int64_t serial) const { return OS::IsFile(WorkPath(fmt::format("bad-{}", serial))); }

bool ClientUpdater::RollBack(int64_t serial, std::string& error) const
{
    (void)OS::CreateDirectories(JoinPath(Folder, ".update"));
    const std::string backup = WorkPath(fmt::format("old-{}", serial));
    const std::string mark = WorkPath(fmt::format("bad-{}", serial));
    if (!WriteWorkFile(mark, {}, false, error))
        return false;
    (void)SyncPath(JoinPath(Folder, ".update"));
    const std::string filed = AppendSuffix(backup, ".swap");
    if (!OS::IsFile(filed))
        return true;
    // The filed journal's names are checked like a pending one's: a damaged file moves nothing.
    SwapJournal journal;
    if (!ReadSwapJournal(ReadLines(filed), journal))
    {
        error = "the update journal is unreadable";
        return false;
    }
    const std::string parked = AppendSuffix(mark, ".files");
    for (const SwapJournal::Line& line : journal.lines)
    {
        const std::string target = JoinPath(Folder, line.name);
        const std::string saved = JoinPath(backup, line.name);
        if (line.put)
        {
            const std::string park = JoinPath(parked, line.name);
            if (!OS::IsFile(park) && OS::IsFile(target) && !MoveWorkFile(target, park, error))
                return false;
            if (OS::IsFile(saved) && !MoveWorkFile(saved, target, error))
                return false;
        }
        else if (OS::IsFile(saved) && !OS::IsFile(target) && !MoveWorkFile(saved, target, error))
            return false;
    }
    if (!RestoreVersion(backup, error))
        return false;
    (void)SyncPath(Folder);
    RemoveTree(backup);
    (void)OS::DeleteFile(filed);
    (void)SyncPath(JoinPath(Folder, ".update"));
    return true;
}

int64_t ClientUpdater::PendingRollback() const
{
    const std::string work = JoinPath(Folder, ".update");
    if (!OS::IsDirectoryAttr(work))
        return 0;
    for (const std::string& name : ListEntries(work, "bad-", "", false))
    {
        int64_t serial = 0;
        if (UpdaterParseSerial(std::string_view(name).substr(4), serial) &&
            OS::IsFile(WorkPath(fmt::format("old-{}.swap", serial))))
            return serial;
    }
    return 0;
}

void ClientUpdater::RemoveDirectoryIfEmpty(const std::string& folder, std::vector<std::string>& cleaned) const
{
    // Every folder on the way from the install folder must be real too: a link there leads out of the
    // installation, and nothing outside it is removed.
    if (folder.starts_with(Folder + "/"))
        for (size_t slash = folder.find('/', Folder.size() + 1); slash != std::string::npos;
             slash = folder.find('/', slash + 1))
            if (!OS::IsRealDirectory(folder.substr(0, slash)))
                return;
    if (!OS::IsRealDirectory(folder) || !UpdaterIsEmptyFolder(folder) || !OS::RemoveDirectory(folder))
        return;
    std::string relative = folder.starts_with(Folder + "/") ? folder.substr(Folder.size() + 1) : folder;
    cleaned.push_back(ToUtf8Path(relative));
}

void ClientUpdater::PruneInstallDirectories(const std::string& backupFolder, std::vector<std::string>& cleaned) const
{
    std::vector<std::string> folders;
    std::error_code failure;
    // Links are neither followed nor collected.
    for (std::filesystem::recursive_directory_iterator walk(backupFolder, failure), end; !failure && walk != end;
         walk.increment(failure))
        if (walk->is_directory(failure) && !walk->is_symlink(failure))
            folders.push_back(std::filesystem::relative(walk->path(), backupFolder, failure).string());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        RemoveDirectoryIfEmpty(JoinPath(Folder, *folder), cleaned);
}

void ClientUpdater::RemoveEmptyDirectories(const std::string& folder, std::vector<std::string>& cleaned) const
{
    if (!OS::IsRealDirectory(folder))
        return;
    std::vector<std::string> children;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return;
    while (const dirent* entry = ::readdir(directory))
    {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && OS::IsRealDirectory(JoinPath(folder, name)))
            children.push_back(JoinPath(folder, name));
    }
    ::closedir(directory);
    for (const std::string& child : children)
    {
        RemoveEmptyDirectories(child, cleaned);
        RemoveDirectoryIfEmpty(child, cleaned);
    }
}

std::vector<std::string> ClientUpdater::CleanUp(bool full, int64_t keptSerial) const
{
    std::vector<std::string> cleaned;
    if (HasJournal())
        return cleaned;
    if (full)
        RemoveEmptyDirectories(JoinPath(Folder, "Data"), cleaned);
    const std::string work = JoinPath(Folder, ".update");
    if (!OS::IsDirectoryAttr(work))
        return cleaned;

    const std::string kept = fmt::format("{}", keptSerial);
    for (const std::string& name : ListEntries(work, "old-", ".swap", false))
    {
        const std::string backupName = name.substr(0, name.size() - 5);
        const std::string serial = backupName.substr(4);
        if (serial == kept && !OS::IsFile(WorkPath("started-" + serial)))
            continue;
        const std::string backup = WorkPath(backupName);
        PruneInstallDirectories(backup, cleaned);
        RemoveTree(backup);
        (void)OS::DeleteFile(AppendSuffix(backup, ".version"));
        (void)OS::DeleteFile(WorkPath("started-" + serial));
        (void)OS::DeleteFile(WorkPath(name));
        cleaned.push_back(backupName);
    }
    for (const std::string& name : ListEntries(work, "old-", "", true))
    {
        const std::string backup = WorkPath(name);
        if (OS::IsFile(AppendSuffix(backup, ".swap")))
            continue;
        PruneInstallDirectories(backup, cleaned);
        RemoveTree(backup);
        (void)OS::DeleteFile(AppendSuffix(backup, ".version"));
        cleaned.push_back(name);
    }
    for (const std::string& name : ListEntries(work, "bad-", ".files", true))
    {
        const std::string serial = name.substr(4, name.size() - 4 - 6);
        if (OS::IsFile(WorkPath("old-" + serial + ".swap")))
            continue;
        RemoveTree(WorkPath(name));
        cleaned.push_back(name);
    }
    if (full)
    {
        RemoveTree(WorkPath("files"));
        RemoveTree(WorkPath("chunks"));
        (void)OS::DeleteFile(WorkPath("target"));
        (void)OS::DeleteFile(WorkPath("swap.part"));
    }
    if (UpdaterIsEmptyFolder(work))
        (void)OS::RemoveDirectory(work);
    return cleaned;
}

void ClientUpdater::LogCleaned(const std::vector<std::string>& cleaned)
{
    for (const std::string& name : cleaned)
        QF_LOG_INFO("Updater", "Cleaned up {}", name);
}
