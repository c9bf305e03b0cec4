// Sprite assets: the ".qfsprite" source, the cooked record and the texture held on first use.
#include <Quillfern/Core/SpriteAsset.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cmath>
#include <cstdint>

namespace Quillfern
{
QF_REFLECT(SpriteAsset) { type.CreatableZeroed(); }

namespace
{
constexpr const char* kSpriteLogSource = "Source/Core/Private/UI/SpriteAsset";

// Four whole numbers within i32 from a JSON array.
bool SpriteReadFour(const JSON::Value& value, int32_t out[4])
{
    if (!value.IsArray() || value.Size() != 4)
        return false;
    for (size_t i = 0; i < 4; ++i)
    {
        const JSON::Value& item = value.At(i);
        const double number = item.AsNumber(std::nan(""));
        if (!item.IsNumber() || !(number >= -2147483648.0 && number <= 2147483647.0) || std::floor(number) != number)
            return false;
        out[i] = int32_t(number);
    }
    return true;
}
} // namespace

bool SpriteAsset::IsWellFormed() const
{
    const SpriteRect& s = sprite;
    // The far edges must fit an i32 too, so whoever adds the size to the corner cannot overflow.
    return !texture.IsZero() && s.x >= 0 && s.y >= 0 && s.width >= 1 && s.height >= 1 &&
           int64_t(s.x) + s.width <= INT32_MAX && int64_t(s.y) + s.height <= INT32_MAX && s.left >= 0 && s.top >= 0 &&
           s.right >= 0 && s.bottom >= 0 && int64_t(s.left) + s.right <= s.width && int64_t(s.top) + s.bottom <= s.height;
}

bool SpriteAsset::ParseSource(std::string_view text, std::string& error)
{
    Arena arena(text.size() * 2 + 256, MemoryTag::Asset);
    JSON::Value root;
    if (!JSON::Parse(root, text, arena) || !root.IsObject())
    {
        error = "not a JSON object";
        return false;
    }
    const Guid id = Guid::Parse(root.Get("texture").AsString());
    if (id.IsZero())
    {
        error = "\"texture\" isn't an asset id";
        return false;
    }
    int32_t rect[4] = {};
    if (!SpriteReadFour(root.Get("rect"), rect))
    {
        error = "\"rect\" needs four whole numbers";
        return false;
    }
    int32_t border[4] = {};
    if (!root.Get("border").IsNull() && !SpriteReadFour(root.Get("border"), border))
    {
        error = "\"border\" needs four whole numbers";
        return false;
    }
    SpriteAsset parsed;
    parsed.texture = id;
    parsed.sprite = {rect[0], rect[1], rect[2], rect[3], border[0], border[1], border[2], border[3]};
    if (!parsed.IsWellFormed())
    {
        error = "the rectangle or border is out of range";
        return false;
    }
    texture = parsed.texture;
    sprite = parsed.sprite;
    return true;
}

bool SpriteAsset::Import(std::string_view sourcePath)
{
    MemoryBlock block = FileSystem::ReadBytes(sourcePath, MemoryTag::Asset);
    std::string error;
    if (block.Size() == 0)
        error = "unreadable";
    else
        ParseSource(std::string_view(reinterpret_cast<const char*>(block.Data()), block.Size()), error);
    if (!error.empty())
    {
        QF_LOG_AT(LogLevel::Error, "UI", kSpriteLogSource, __LINE__, "Import", "SpriteAsset: '{}' rejected: {}",
                  sourcePath, error);
        return false;
    }
    return true;
}

bool SpriteAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (!IsWellFormed())
        return false;
    record.Write<uint32_t>(CookedVersion);
    record.Write(texture.A);
    record.Write(texture.B);
    record.Write(sprite);
    if (record.ReferencedAssets != nullptr)
        record.ReferencedAssets->push_back(texture);
    return true;
}

bool SpriteAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    uint32_t version = 0;
    SpriteAsset read;
    if (!record.Read(version) || !record.Read(read.texture.A) || !record.Read(read.texture.B) || !record.Read(read.sprite))
        return false;
    if (version != CookedVersion || !read.IsWellFormed())
        return false;
    texture = read.texture;
    sprite = read.sprite;
    return true;
}

void SpriteAsset::OnUnload()
{
    if (heldTexture != 0)
        if (auto* held = dynamic_cast<Asset*>(ObjectRegistry::Resolve(heldTexture)))
            AssetDatabase::ReleaseRef(held);
    heldTexture = 0;
}

TextureAsset* SpriteAsset::GetTexture()
{
    if (heldTexture != 0)
        if (auto* held = dynamic_cast<TextureAsset*>(ObjectRegistry::Resolve(heldTexture)))
            return held;
    heldTexture = 0;
    if (textureFailed != 0 || texture.IsZero())
        return nullptr;
    Asset* loaded = AssetDatabase::LoadProduct(texture);
    if (auto* result = dynamic_cast<TextureAsset*>(loaded))
    {
        heldTexture = result->GetHandle();
        return result;
    }
    AssetDatabase::ReleaseRef(loaded);
    textureFailed = 1;
    return nullptr;
}

const SpriteRect* SpriteAsset::GetSprite() const { return sprite.width >= 1 && sprite.height >= 1 ? &sprite : nullptr; }
} // namespace Quillfern
