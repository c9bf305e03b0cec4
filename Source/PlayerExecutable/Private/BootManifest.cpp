#include "BootManifest.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr const char* Subject = "the package's boot manifest";
constexpr int32_t ReadableFormat = 2;
constexpr uint32_t ManifestDocumentKind = 1;
} // namespace

BootManifest::BootManifest() : scenes(Memory::GetResource(MemoryTag::Core)) {}

bool BootManifest::Read(std::string& error)
{
    std::string text;
    const bool found = AssetDatabase::GetPackageDocument(ManifestDocumentKind, text);
    return ReadText(found ? &text : nullptr, error);
}

bool BootManifest::ReadText(const std::string* text, std::string& error)
{
    if (text == nullptr)
    {
        error = fmt::format("{} is missing (build was cooked incompletely)", Subject);
        return false;
    }
    Arena arena(text->size() + 64, MemoryTag::Core);
    JSON::Value document;
    if (!JSON::Parse(document, *text, arena) || !document.IsObject())
    {
        error = fmt::format("{} isn't valid JSON", Subject);
        return false;
    }
    const JSON::Value* root = &document;
    const JSON::Value* format = root->Find("formatVersion");
    if (format == nullptr || !format->IsNumber())
    {
        error = fmt::format("{} has no formatVersion (not a Quillfern boot manifest)", Subject);
        return false;
    }
    const double formatValue = std::trunc(format->AsNumber());
    if (formatValue != ReadableFormat)
    {
        error = fmt::format("{} is format {} (this player reads format {})", Subject, static_cast<int64_t>(formatValue),
                            ReadableFormat);
        return false;
    }

    std::string name;
    if (const JSON::Value* product = root->Find("productName"); product != nullptr && product->IsString())
        name = std::string(product->AsString());

    std::pmr::vector<BootScene> parsed(Memory::GetResource(MemoryTag::Core));
    const JSON::Value* list = root->Find("scenes");
    if (list != nullptr && !list->IsNull())
    {
        if (!list->IsArray())
        {
            error = fmt::format("{}: \"scenes\" is present but isn't an array", Subject);
            return false;
        }
        for (size_t index = 0; index < list->Size(); ++index)
        {
            const JSON::Value& entry = (*list)[index];
            if (!entry.IsObject())
            {
                error = fmt::format("{}: scene {} isn't an object (expected {{ \"path\", \"guid\" }})", Subject, index);
                return false;
            }
            BootScene scene;
            if (const JSON::Value* path = entry.Find("path"); path != nullptr && path->IsString())
                scene.path = std::string(path->AsString());
            if (const JSON::Value* guid = entry.Find("guid"); guid != nullptr && guid->IsString())
                scene.guid = Guid::Parse(guid->AsString());
            if (scene.guid.IsZero())
            {
                error = fmt::format("{}: scene {} ('{}') has no guid", Subject, index, scene.path);
                return false;
            }
            parsed.push_back(std::move(scene));
        }
    }
    productName = std::move(name);
    scenes = std::move(parsed);
    return true;
}

bool ParseIconDocument(std::string_view document, std::vector<IconImage>& images)
{
    images.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(document.data());
    const uint64_t length = document.size();
    uint64_t position = 0;
    while (length - position >= 8)
    {
        uint32_t width = 0;
        uint32_t height = 0;
        std::memcpy(&width, bytes + position, 4);
        std::memcpy(&height, bytes + position + 4, 4);
        position += 8;
        if (width == 0 || height == 0)
            break;
        const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
        if (pixelCount > (length - position) / 4)
            break;
        images.push_back({width, height, bytes + position, pixelCount * 4});
        position += pixelCount * 4;
    }
    // A trailing header that ends the list was consumed above, so a well-formed document ends exactly here.
    if (position == length)
        return true;
    images.clear();
    return false;
}
} // namespace Quillfern
