#pragma once
// The updater's operations on one install folder that outlive a run: the ".running" lock, recovery of
// an interrupted swap, the started and bad-release markers, rollback and cleanup. Windows of the client
// are separate processes that meet only through these files.
//
//   ClientUpdater updater(folder);
//   if (updater.HasJournal()) updater.Recover(error);        // holding ".running" alone
//   if (int64_t s = updater.PendingRollback()) updater.RollBack(s, error);
//   for (auto& name : updater.CleanUp(false, installedSerial)) ...   // "Cleaned up {}"
#include <cstdint>
#include <string>
#include <vector>

#include "Update/UpdateFiles.h"

class ClientUpdater
{
public:
    explicit ClientUpdater(std::string installFolder);

    const std::string& InstallFolder() const { return Folder; }

    UniqueHandle OpenRunningShared(int32_t& error) const;
    UniqueHandle OpenRunningExclusive(int32_t& error) const;

    bool HasJournal() const;
    bool Recover(std::string& error) const;
    bool RestoreVersion(const std::string& backupFolder, std::string& error) const;

    void MarkStarted(int64_t serial) const;
    bool HasStarted(int64_t serial) const;
    bool IsMarkedBad(int64_t serial) const;
    bool RollBack(int64_t serial, std::string& error) const;
    int64_t PendingRollback() const;
    std::vector<std::string> CleanUp(bool full, int64_t keptSerial) const;

    void PruneInstallDirectories(const std::string& backupFolder, std::vector<std::string>& cleaned) const;
    void RemoveDirectoryIfEmpty(const std::string& folder, std::vector<std::string>& cleaned) const;
    void RemoveEmptyDirectories(const std::string& folder, std::vector<std::string>& cleaned) const;

    // Logs each cleaned name as "Cleaned up {}".
    static void LogCleaned(const std::vector<std::string>& cleaned);

private:
    std::string WorkPath(const std::string& relative) const;
    std::string Folder;
};
