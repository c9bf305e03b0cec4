#pragma once
// Throwaway signing keys and releases for the updater's tests and fuzzers: a release is a set of files
// cut into chunks, packed as raw DEFLATE, listed in a manifest signed with a key made for this process.
#include "Update/UpdateManifest.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace UpdateTest
{
// The process's test key as base64 of its modulus (2048 bits, exponent 65537).
const std::string& PublicKey();
// "signature <base64>\n" + body, signed with the test key.
std::string Sign(const std::string& body);
std::string Base64Encode(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Deflate(const std::string& bytes);

struct Release
{
    int64_t serial = 1;
    std::string version = "1.0";
    std::string exe = "tarnholm";
    std::map<std::string, std::string> files; // path -> contents
    size_t chunkBytes = 1048576;
    std::string extraLines; // appended to the body as given
};

// A release of the given files, plus the executable "tarnholm" (contents "exe") when files don't name it.
Release MakeRelease(int64_t serial, std::map<std::string, std::string> files, size_t chunkBytes = 1048576);

// The signed manifest text of the release.
std::string ManifestText(const Release& release);
// Writes folder/manifests/S and folder/chunks/H for the release.
void WriteRelease(const std::string& folder, const Release& release);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Every regular file below folder except ".update" and ".running", as relative path -> contents.
std::map<std::string, std::string> Snapshot(const std::string& folder);
// A fresh folder under /tmp, removed by the caller.
std::string MakeTempFolder();
// Fills the disk for files whose name ends with suffix: installs a write seam under which such a file takes
// its first bytes, then every further write fails with ENOSPC; other files are written normally. Undone by
// OS::Seams::SetWrite(nullptr).
void SetDiskFull(const std::string& suffix, size_t bytes);
} // namespace UpdateTest
