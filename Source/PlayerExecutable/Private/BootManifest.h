#pragma once
// The boot manifest (package document kind 1): the product name and the scenes the build stages.

#include <Quillfern/Core/Guid.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct BootScene
{
    std::string path;
    Guid guid;
};

struct BootManifest
{
    BootManifest();

    std::string productName;
    std::pmr::vector<BootScene> scenes;

    // Reads the manifest from the mounted package. On failure the manifest is unchanged and error holds
    // the reason, led by "the package's boot manifest".
    bool Read(std::string& error);
    // The same over manifest text already in hand; a missing document is an empty optional text.
    bool ReadText(const std::string* text, std::string& error);
};

// Window icons (package document kind 3): images one after another, each {u32 width, u32 height} then
// width * height RGBA pixels. A trailing header with a zero dimension or without its pixels ends the
// document; any other leftover bytes make it malformed.
struct IconImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
    uint64_t byteCount = 0;
};
bool ParseIconDocument(std::string_view document, std::vector<IconImage>& images);
} // namespace Quillfern
