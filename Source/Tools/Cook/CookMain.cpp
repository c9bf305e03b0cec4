// qfcook CONTENT_ROOT OUTPUT.qfpak: writes the content package the player mounts. The boot manifest
// comes from "BootManifest.json" at the content root and the project settings from "ProjectSettings.ini".
// Assets are not cooked by this version: a manifest that stages scenes is refused rather than written
// with scenes the player could not load.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace
{
using namespace Quillfern;

constexpr uint32_t ManifestDocument = 1;
constexpr uint32_t ProjectSettingsDocument = 2;

int Fail(const std::string& message)
{
    fmt::print(stderr, "qfcook: {}\n", message);
    return 1;
}

bool ReadFile(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[65536];
    size_t count = 0;
    text.clear();
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: qfcook CONTENT_ROOT OUTPUT.qfpak\n", stderr);
        return 1;
    }
    const std::string root = Path::Normalize(argv[1]);
    const std::string output = argv[2];

    std::string manifest;
    const std::string manifestPath = Path::Join(root, "BootManifest.json");
    if (!ReadFile(manifestPath, manifest))
        return Fail(fmt::format("'{}' couldn't be read", manifestPath));
    Arena arena(manifest.size() + 64, MemoryTag::Core);
    JSON::Value document;
    if (!JSON::Parse(document, manifest, arena) || !document.IsObject())
        return Fail(fmt::format("'{}' isn't valid JSON", manifestPath));
    if (document.Get("formatVersion").AsNumber() != 2)
        return Fail(fmt::format("'{}' isn't a format 2 boot manifest", manifestPath));
    if (document.Get("scenes").Size() != 0)
        return Fail(fmt::format("'{}' stages scenes, and this cook doesn't cook scenes yet", manifestPath));

    PackageWriter writer;
    writer.AddDocument(ManifestDocument, manifest);
    std::string settings;
    if (ReadFile(Path::Join(root, "ProjectSettings.ini"), settings) && !settings.empty())
        writer.AddDocument(ProjectSettingsDocument, settings);

    const std::string parent = Path::Parent(output);
    if (!parent.empty())
        FileSystem::CreateDirectories(parent);
    std::string error;
    if (!writer.WriteFile(output, error))
        return Fail(error);
    fmt::print("qfcook: wrote '{}'\n", output);
    return 0;
}
