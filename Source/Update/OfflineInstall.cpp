#include "Update/OfflineInstall.h"
#include "Update/ClientUpdater.h"
#include "Update/StagedUpdate.h"

#include "OS/OS.h"

#include <Quillfern/Core/Log.h>

#include <fmt/format.h>

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    OS::FileHandle file = OS::OpenRead(path);
    if (file == nullptr)
        return false;
    const uint64_t size = OS::HandleSize(file);
    bool read = size <= ManifestReader::MaxTextBytes * 4u;
    if (read && size != 0)
    {
        bytes.resize(size);
        read = OS::ReadAt(file, 0, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    }
    OS::CloseFile(file);
    return read;
}

bool ReadInstalledManifest(const std::string& installFolder, std::string_view key, UpdateManifest& manifest)
{
    std::string text;
    return ReadWholeFile(JoinPath(installFolder, "version.txt"), text) && ManifestReader::Verify(text, key, manifest);
}

OfflineResult InstallFromFolder(const std::string& installFolder, const std::string& releaseFolder, int64_t serial,
                                std::string_view key)
{
    // With the key, recovery checks the release it finishes against its signature.
    const ClientUpdater updater(installFolder, "", std::string(key));
    int32_t code = 0;
    UniqueHandle running = updater.OpenRunningShared(code);
    const auto takeAlone = [&]()
    {
        running.Reset();
        running = updater.OpenRunningExclusive(code);
        return static_cast<bool>(running);
    };

    if (const int64_t pending = updater.PendingRollback(); pending != 0 && takeAlone())
    {
        std::string error;
        const bool rolledBack = updater.RollBack(pending, error);
        QF_LOG_INFO("Updater", "Finished rolling back release {}{}", pending, rolledBack ? "" : ": " + error);
        return rolledBack ? OfflineResult::Finished : OfflineResult::Failed;
    }
    if (updater.HasJournal())
    {
        if (!takeAlone())
        {
            QF_LOG_INFO("Updater", "Another window is installing an update");
            return OfflineResult::Busy;
        }
        std::string error;
        if (updater.Recover(error))
        {
            QF_LOG_INFO("Updater", "Finished an interrupted update");
            return OfflineResult::Finished;
        }
        if (updater.HasJournal())
        {
            QF_LOG_INFO("Updater", "Update recovery failed: {}", error);
            return OfflineResult::Failed;
        }
        // Undone: the release before is whole again, and this run plans the update afresh.
        QF_LOG_INFO("Updater", "Interrupted update undone: {}", error);
    }

    UpdateManifest installed;
    const bool installedValid = ReadInstalledManifest(installFolder, key, installed);
    ClientUpdater::LogCleaned(updater.CleanUp(false, installedValid ? installed.serial : 0));
    if (installedValid && installed.serial >= serial)
    {
        QF_LOG_INFO("Updater", "Up to date ({} serial {}, latest {})", installed.version, installed.serial, serial);
        ClientUpdater::LogCleaned(updater.CleanUp(true, installed.serial));
        return OfflineResult::UpToDate;
    }
    if (updater.IsMarkedBad(serial))
    {
        QF_LOG_INFO("Updater", "Release {} didn't start here before, staying on {}", serial,
                    installedValid ? installed.version : std::string("no release"));
        return OfflineResult::Refused;
    }
    UpdateManifest manifest;
    std::string text;
    const std::string manifestPath = JoinPath(releaseFolder, fmt::format("manifests/{}", serial));
    if (!ReadWholeFile(manifestPath, text))
    {
        QF_LOG_INFO("Updater", "No manifest {}: {}", serial, ErrorText("can't read", manifestPath, OS::LastError()));
        return OfflineResult::Failed;
    }
    if (!ManifestReader::Verify(text, key, manifest) || manifest.serial != serial)
    {
        QF_LOG_INFO("Updater", "Manifest {} refused (signature or contents)", serial);
        return OfflineResult::Refused;
    }

    StagedUpdate update(installFolder, installedValid ? &installed : nullptr, manifest);
    (void)OS::CreateDirectories(JoinPath(installFolder, ".update"));
    UniqueHandle lock;
    if (!lock.OpenExclusive(JoinPath(installFolder, ".update/lock"), true, code))
    {
        if (OS::IsSharingViolation(code))
        {
            QF_LOG_INFO("Updater", "Another window is downloading the update");
            return OfflineResult::Busy;
        }
        QF_LOG_INFO("Updater", "Update plan failed: {}", fmt::format("no lock (error {})", code));
        return OfflineResult::Failed;
    }
    if (!update.Plan())
    {
        QF_LOG_INFO("Updater", "Update plan failed: {}", update.error);
        return update.error.starts_with("release ") ? OfflineResult::Refused : OfflineResult::Failed;
    }
    if (update.changed.empty() && update.removed.empty())
    {
        if (!update.WriteInstalledManifest())
        {
            QF_LOG_INFO("Updater", "Update swap failed: {}", update.error);
            return OfflineResult::Failed;
        }
        return OfflineResult::UpToDate;
    }
    QF_LOG_INFO("Updater", "Update {} (serial {}): {} changed files, {} removed, {} chunks to download ({} bytes)",
                manifest.version, manifest.serial, update.changed.size(), update.removed.size(),
                update.downloads.size(), update.downloadBytes);

    for (int attempts = 3;; --attempts)
    {
        if (!update.downloads.empty())
        {
            if (attempts == 0)
                return OfflineResult::Failed;
            bool fetched = true;
            for (const UpdateChunk& chunk : update.downloads)
            {
                std::string packed;
                std::string error;
                const std::string path = JoinPath(releaseFolder, "chunks/" + chunk.sha256);
                if (!ReadWholeFile(path, packed))
                    error = ErrorText("can't read", path, OS::LastError());
                else
                    (void)update.UnpackChunk(chunk, AsBytes(packed), error);
                if (!error.empty())
                {
                    QF_LOG_INFO("Updater", "Chunk {}: {}", chunk.sha256, error);
                    fetched = false;
                }
            }
            if (!fetched)
                return OfflineResult::Failed;
        }
        if (!update.BuildStaged({}))
        {
            QF_LOG_INFO("Updater", "Update build failed: {}", update.error);
            return OfflineResult::Failed;
        }
        if (update.downloads.empty())
            break;
        QF_LOG_INFO("Updater", "{} local chunks were damaged, downloading them", update.downloads.size());
    }
    if (!takeAlone())
    {
        QF_LOG_INFO("Updater", "Other windows stayed open, the update waits for the next start");
        return OfflineResult::Busy;
    }
    if (!update.Swap())
    {
        QF_LOG_INFO("Updater", "Update swap failed: {}", update.error);
        return OfflineResult::Failed;
    }
    QF_LOG_INFO("Updater", "Installed {}", manifest.version);
    return OfflineResult::Installed;
}
