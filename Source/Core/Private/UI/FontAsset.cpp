// Font assets: import (the file, checked by FreeType), the importer's id lists, the cooked record and its
// load, in-place re-import and the lazily held faces and fallbacks.
#include <Quillfern/Core/FontAsset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace Quillfern
{
// Faces and fallbacks are handled by the font's own class, not through reflected fields.
QF_REFLECT(FontAsset) { type.CreatableZeroed(); }

namespace
{
constexpr const char* kFontLogSource = "Source/Core/Private/UI/FontAsset";
constexpr uint64_t kFontAssetTypeHash = HashName("FontAsset");
static_assert(kFontAssetTypeHash == 0x36542B4B0C95EC60ull);

// Whether FreeType opens the bytes as at least one face.
bool FreeTypeOpensFont(const std::pmr::vector<uint8_t>& bytes)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
    if (error == 0)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return error == 0;
}

FontAsset* HoldFont(const FontAsset& owner, const std::pmr::vector<Guid>& ids,
                    std::pmr::vector<FontHeldEntry>& held, uint32_t index, std::string_view kind)
{
    if (index >= ids.size())
        return nullptr;
    if (held.size() != ids.size())
        held.resize(ids.size());
    FontHeldEntry& entry = held[index];
    if (entry.handle != 0)
        if (auto* font = dynamic_cast<FontAsset*>(ObjectRegistry::Resolve(entry.handle)))
            return font;
    entry.held = 0;
    if (entry.failed != 0 || ids[index].IsZero())
        return nullptr;
    Asset* loaded = AssetDatabase::LoadProduct(ids[index]);
    if (loaded != nullptr && loaded->GetTypeHash() == kFontAssetTypeHash)
    {
        entry.handle = loaded->GetHandle();
        entry.held = 1;
        return static_cast<FontAsset*>(loaded);
    }
    AssetDatabase::ReleaseRef(loaded);
    entry.failed = 1;
    QF_LOG_AT(LogLevel::Warn, "UI", kFontLogSource, __LINE__, "Hold", "font '{}' has {} {} (not a loadable font, skipped)",
              owner.virtualPath, kind, ids[index].ToString());
    return nullptr;
}

void ReleaseHeldFonts(std::pmr::vector<FontHeldEntry>& entries)
{
    for (const FontHeldEntry& entry : entries)
        if (entry.held != 0)
            if (auto* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(entry.handle)))
                AssetDatabase::ReleaseRef(asset);
    entries.clear();
}

// Counts come from outside bytes: 16 x count is compared with what is left in 64 bits, so a huge count
// can neither wrap the product nor make the reader allocate for ids that are not there.
bool ReadFontIdList(CookedReader& record, std::pmr::vector<Guid>& out)
{
    uint32_t count = 0;
    if (record.Remaining() < sizeof(count))
    {
        record.Failed = true;
        return false;
    }
    record.Read(count);
    if (uint64_t(count) * 16u > record.Remaining())
        return false;
    out.clear();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        Guid id;
        if (!record.Read(id.A) || !record.Read(id.B))
            return false;
        out.push_back(id);
    }
    return true;
}

void WriteFontIdList(CookedWriter& record, const std::pmr::vector<Guid>& ids)
{
    record.Write<uint32_t>(uint32_t(ids.size()));
    for (const Guid& id : ids)
    {
        record.Write(id.A);
        record.Write(id.B);
        if (!id.IsZero() && record.ReferencedAssets != nullptr)
            record.ReferencedAssets->push_back(id);
    }
}
} // namespace

bool FontAsset::Import(std::string_view sourcePath)
{
    MemoryBlock block = FileSystem::ReadBytes(sourcePath, MemoryTag::Asset);
    if (block.Size() == 0)
    {
        QF_LOG_AT(LogLevel::Error, "UI", kFontLogSource, __LINE__, "Import", "FontAsset: '{}' unreadable", sourcePath);
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(block.Data());
    fontBytes.assign(data, data + block.Size());
    if (!FreeTypeOpensFont(fontBytes))
    {
        QF_LOG_AT(LogLevel::Error, "UI", kFontLogSource, __LINE__, "Import", "FontAsset: '{}' rejected by FreeType",
                  sourcePath);
        fontBytes.clear();
        return false;
    }
    return true;
}

void FontAsset::AdoptReimport(Asset& fresh)
{
    auto* other = dynamic_cast<FontAsset*>(&fresh);
    if (other == nullptr)
        return;
    if (fontBytes == other->fontBytes && faces == other->faces && fallbacks == other->fallbacks &&
        syntheticBoldSpacing == other->syntheticBoldSpacing)
        return;
    OnUnload();
    fontBytes = other->fontBytes;
    faces = other->faces;
    fallbacks = other->fallbacks;
    syntheticBoldSpacing = other->syntheticBoldSpacing;
    ++revision;
}

bool FontAsset::Cook(CookedWriter& record, CookedWriter& payload)
{
    if (fontBytes.empty())
        return false;
    WriteFontIdList(record, faces);
    WriteFontIdList(record, fallbacks);
    record.Write<uint8_t>(syntheticBoldSpacing);
    payload.WriteBytes(fontBytes.data(), fontBytes.size());
    return true;
}

bool FontAsset::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (!ReadFontIdList(record, faces) || !ReadFontIdList(record, fallbacks))
        return false;
    uint8_t flag = 0;
    if (!record.Read(flag) || flag >= 2)
        return false;
    syntheticBoldSpacing = flag;
    if (payload.Failed)
        return false;
    const uint64_t size = payload.Remaining();
    fontBytes.assign(payload.Data + payload.Cursor, payload.Data + payload.Cursor + size);
    payload.Cursor += size;
    return !fontBytes.empty();
}

void FontAsset::OnUnload()
{
    ReleaseHeldFonts(heldFaces);
    ReleaseHeldFonts(heldFallbacks);
}

FontAsset* FontAsset::GetFace(uint32_t index) { return HoldFont(*this, faces, heldFaces, index, "face"); }
FontAsset* FontAsset::GetFallback(uint32_t index) { return HoldFont(*this, fallbacks, heldFallbacks, index, "fallback"); }

// ---------------------------------------------------------------------------------------------------------
// Importer

FontAssetImporter& FontAssetImporter::Instance()
{
    static FontAssetImporter importer;
    return importer;
}

uint64_t FontAssetImporter::GetAssetTypeHash() const { return kFontAssetTypeHash; }

Asset* FontAssetImporter::ImportPath(std::string_view absolutePath)
{
    auto* asset = static_cast<FontAsset*>(TypeRegistry::CreateInstance(FontAsset::StaticType(), MemoryTag::Asset));
    if (asset != nullptr && asset->Import(absolutePath))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

Asset* FontAssetImporter::ImportWithSettings(std::string_view absolutePath, std::string_view,
                                             const JSON::Value& settings)
{
    auto* asset = static_cast<FontAsset*>(ImportPath(absolutePath));
    if (asset == nullptr)
        return nullptr;
    ReadIdList(settings.Get("faces"), "face", absolutePath, asset->faces);
    ReadIdList(settings.Get("fallbacks"), "fallback", absolutePath, asset->fallbacks);
    asset->syntheticBoldSpacing = settings.Get("syntheticBoldSpacing").AsString() == "regular" ? 1 : 0;
    return asset;
}

void FontAssetImporter::FillDefaultSettings(std::string_view, JSON::Value& settings)
{
    settings.Add("faces", JSON::Value(JSON::Kind::Array));
    settings.Add("fallbacks", JSON::Value(JSON::Kind::Array));
}

void FontAssetImporter::ReadIdList(const JSON::Value& value, std::string_view kind, std::string_view path,
                                   std::pmr::vector<Guid>& list)
{
    if (!value.IsArray())
        return;
    for (size_t i = 0; i < value.Size(); ++i)
    {
        const Guid id = Guid::Parse(value.At(i).AsString());
        if (id.IsZero())
        {
            QF_LOG_AT(LogLevel::Warn, "UI", kFontLogSource, __LINE__, "ReadIdList", "'{}': {} {} isn't an asset id (skipped)",
                      path, kind, i);
            continue;
        }
        if (std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    }
}
} // namespace Quillfern
