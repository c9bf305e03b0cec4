#pragma once
// An update run without a network: the release's manifest and chunks come from a folder laid out like
// the update server ("manifests/S", "chunks/H"). It takes the same steps and logs the same Updater lines
// as the client's run: finish a pending rollback or interrupted swap, clean up, verify the manifest,
// plan, unpack the chunks, build, take ".running" alone and swap. qfupdate and the tests use it.
#include <cstdint>
#include <string>
#include <string_view>

enum class OfflineResult
{
    Installed, // the release is in place
    UpToDate,  // nothing to change (version.txt written when it was missing)
    Finished,  // a pending rollback or an interrupted swap was finished; the release wasn't looked at
    Refused,   // the manifest, a marker or the highest-serial rule refused the release
    Busy,      // another process holds ".running" or the download lock
    Failed,
};

OfflineResult InstallFromFolder(const std::string& installFolder, const std::string& releaseFolder, int64_t serial,
                                std::string_view key);

// Reads and verifies "version.txt"; false when it is missing or refused.
struct UpdateManifest;
bool ReadInstalledManifest(const std::string& installFolder, std::string_view key, UpdateManifest& manifest);
// The whole file, or false when it can't be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
