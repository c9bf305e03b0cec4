// ManifestReader::Parse on arbitrary bodies, and Verify on arbitrary texts and on bodies signed with the
// test key (so the parser behind the signature is reached too): never crashes, and an accepted manifest
// keeps its invariants.
#include "../UpdateTestRelease.h"

#include "Update/UpdateManifest.h"

#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace
{
void ManifestFuzzCheck(const UpdateManifest& manifest)
{
    std::unordered_set<std::string> seen;
    for (const UpdateFile& file : manifest.files)
    {
        int64_t total = 0;
        for (const UpdateChunk& chunk : file.chunks)
        {
            if (chunk.offset != total || chunk.size < 1 || chunk.size > ManifestReader::MaxChunkBytes)
                std::abort();
            total += chunk.size;
        }
        if (total != file.size || !ManifestReader::IsSafePath(file.path) || !seen.insert(LowerAscii(file.path)).second)
            std::abort();
    }
    if (manifest.serial < 1 || manifest.version.empty() || !seen.contains(LowerAscii(manifest.exe)))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    UpdateManifest manifest;
    switch (data[0] % 3)
    {
    case 0:
        if (ManifestReader::Parse(text, text, manifest))
            ManifestFuzzCheck(manifest);
        break;
    case 1:
        if (ManifestReader::Verify(text, UpdateTest::PublicKey(), manifest))
            ManifestFuzzCheck(manifest);
        break;
    default:
        if (!ManifestReader::Verify(UpdateTest::Sign(std::string(text)), UpdateTest::PublicKey(), manifest))
            break;
        ManifestFuzzCheck(manifest);
        break;
    }
    return 0;
}
