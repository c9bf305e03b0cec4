#pragma once
// The content cook: turns a content root into the one package the player mounts.
//
// A content root holds "BootManifest.json" (the player's manifest, scenes named by "path"),
// "ProjectSettings.ini", optional window icons in "WindowIcons/*.pam", and the sources under "Assets/".
// Every source with an importer is imported through the asset database (so import results are cached as
// artifacts and reused while valid) and cooked with its own Asset::Cook; all records share one string
// table. The package is then opened again to check that every cooked guid and every boot scene resolves.
//
//   ContentCookResult result;
//   std::string error;
//   if (!CookContent({"Content", "build/bin/Data/Content.qfpak"}, result, error)) report(error);

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
struct ContentCookOptions
{
    std::string contentRoot;
    std::string outputPath;
};

struct ContentCookResult
{
    uint32_t assetCount = 0;
    uint32_t sceneCount = 0; // boot scenes named by the manifest
    uint32_t iconCount = 0;
    uint64_t packageBytes = 0;
};

// Starts the services the cook needs (path scheme "project", type registry, asset database, scene system)
// and stops them again before returning, so it can run more than once in a process. False with a message
// when the content cannot be cooked; the output file is then left as it was.
bool CookContent(const ContentCookOptions& options, ContentCookResult& result, std::string& error);

// One image of a window icon document: a Netpbm PAM file (P7, DEPTH 4, MAXVAL 255, RGB_ALPHA) decoded to
// width, height and RGBA bytes. False with a message when the file is not of that kind.
struct IconImageSource
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};
bool ParsePamIcon(const std::vector<uint8_t>& bytes, IconImageSource& image, std::string& error);
// The window icon document: per image u32 width, u32 height, then width*height RGBA pixels.
std::string BuildIconDocument(const std::vector<IconImageSource>& images);
} // namespace Quillfern
