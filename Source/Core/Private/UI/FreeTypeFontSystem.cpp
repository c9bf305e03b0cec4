// The FreeType font system: faces and matching, the system fallback, the glyph cache and atlas, kerning.
// The layouts are in FreeTypeTextLayout.cpp.
#include "FreeTypeFontSystem.h"

#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include FT_GLYPH_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::UI
{
namespace
{
std::pmr::memory_resource* FontSystemResource() { return Memory::GetResource(MemoryTag::UI); }

FontAsset* FontSystemResolveAsset(uint64_t handle)
{
    return handle == 0 ? nullptr : dynamic_cast<FontAsset*>(ObjectRegistry::Resolve(handle));
}

int32_t FontSystemNearest(float value) { return int32_t(std::lround(value)); }

float FontSystemClampAxis(const FontAxis& axis, float value)
{
    return axis.index >= 0 ? std::clamp(value, axis.minimum, axis.maximum) : 0.0f;
}
} // namespace

FaceRecord::FaceRecord()
    : defaultCoords(FontSystemResource()), currentCoords(FontSystemResource()), glyphIndices(FontSystemResource()),
      kerning(FontSystemResource())
{
}

bool FaceRecord::ItalicCapable() const
{
    return italic != 0 || (axes[AxisItal].index >= 0 && axes[AxisItal].maximum >= 1);
}

bool FaceRecord::ObliqueCapable() const { return axes[AxisSlnt].index >= 0 && axes[AxisSlnt].minimum < 0; }

bool FaceRecord::UprightCapable() const
{
    return italic == 0 || (axes[AxisItal].index >= 0 && axes[AxisItal].minimum <= 0) ||
           (axes[AxisSlnt].index >= 0 && axes[AxisSlnt].maximum >= 0);
}

size_t GlyphKeyHash::operator()(const GlyphKey& key) const
{
    uint64_t a = uint64_t(key.faceId) << 32 | key.codePoint;
    uint64_t b = uint64_t(key.pixelSize) << 48 | uint64_t(key.outline) << 32 | uint64_t(key.weight) << 16 | key.italic;
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    h ^= h >> 29;
    return size_t(h * 0xBF58476D1CE4E5B9ull);
}

uint16_t ClampPixelSize(float size)
{
    if (!(size >= 1.0f))
        return 1;
    if (size >= 65535.0f)
        return 65535;
    return uint16_t(std::lround(size));
}

RHI::TextureHandle CpuAtlasBackend::CreateAtlasTexture(Vec2I atlasSize, uint8_t atlasKind)
{
    size = atlasSize;
    kind = atlasKind;
    pixels.assign(size_t(std::max(0, size.x)) * size_t(std::max(0, size.y)) * (kind == 0 ? 1 : 4), 0);
    uploads.clear();
    return RHI::TextureHandle(++textures);
}

bool CpuAtlasBackend::UploadAtlasRegion(RHI::TextureHandle texture, const AtlasRect& rect, const uint8_t* data,
                                        uint64_t length)
{
    const size_t texel = kind == 0 ? 1 : 4;
    if (texture.Value != textures || rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 ||
        rect.x + rect.width > size.x || rect.y + rect.height > size.y ||
        length < uint64_t(rect.width) * uint64_t(rect.height) * texel)
        return false;
    for (int32_t row = 0; row < rect.height; ++row)
        std::memcpy(&pixels[(size_t(rect.y + row) * size_t(size.x) + size_t(rect.x)) * texel],
                    data + size_t(row) * size_t(rect.width) * texel, size_t(rect.width) * texel);
    uploads.push_back(rect);
    return true;
}

std::unique_ptr<IFontSystem> CreateFreeTypeFontSystem(const FreeTypeFontSystemDesc& desc)
{
    return std::make_unique<FreeTypeFontSystem>(desc);
}

FreeTypeFontSystem::FreeTypeFontSystem(const FreeTypeFontSystemDesc& desc)
    : backend(desc.backend), atlasWidth(std::max(64, desc.atlasWidth)), atlasHeight(std::max(64, desc.atlasHeight)),
      glyphMargin(desc.glyphMargin), createFallback(desc.createFallback), assetFaces(FontSystemResource()),
      systemFaces(FontSystemResource()), faceIds(FontSystemResource()), rejectedFonts(FontSystemResource()),
      visitedFallbacks(FontSystemResource()), candidates(FontSystemResource()), coordinates(FontSystemResource()),
      glyphs(FontSystemResource()), staging(FontSystemResource()), runFonts(FontSystemResource()),
      pending(FontSystemResource()), carried(FontSystemResource()), lineMarks(FontSystemResource()),
      scratchLayout(FontSystemResource())
{
    if (FT_Init_FreeType(&library) != 0)
    {
        library = nullptr;
        QF_LOG_ERROR("UI", "FT_Init_FreeType failed. Text rendering unavailable");
        return;
    }
    if (FT_Stroker_New(library, &stroker) != 0)
        stroker = nullptr;
    if (backend != nullptr)
        atlasTexture = backend->CreateAtlasTexture(Vec2I{atlasWidth, atlasHeight}, 0);
    pending.reserve(256);
}

FreeTypeFontSystem::~FreeTypeFontSystem()
{
    for (auto& [handle, face] : assetFaces)
        DestroyFace(*face);
    for (auto& [mapped, face] : systemFaces)
        DestroyFace(*face);
    assetFaces.clear();
    systemFaces.clear();
    if (stroker != nullptr)
        FT_Stroker_Done(stroker);
    if (library != nullptr)
        FT_Done_FreeType(library);
    fallback.reset(); // after the faces that read from its mapped files
}

bool FreeTypeFontSystem::CreateFace(FaceRecord& record, const uint8_t* bytes, uint64_t length, int32_t faceIndex)
{
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes, FT_Long(length), faceIndex, &face) != 0)
        return false;
    record.ftFace = face;
    record.id = nextFaceId++;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->usWeightClass >= 100 && os2->usWeightClass <= 999)
        record.weightClass = os2->usWeightClass;
    else
        record.weightClass = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
    record.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0 ? 1 : 0;
    for (FontAxis& axis : record.axes)
        axis = FontAxis{};
    record.defaultCoords.clear();
    record.currentCoords.clear();
    FT_MM_Var* variations = nullptr;
    if ((face->face_flags & FT_FACE_FLAG_MULTIPLE_MASTERS) != 0 && FT_Get_MM_Var(face, &variations) == 0)
    {
        for (FT_UInt i = 0; i < variations->num_axis; ++i)
        {
            const FT_Var_Axis& axis = variations->axis[i];
            record.defaultCoords.push_back(int32_t(axis.def));
            int slot = -1;
            if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
                slot = AxisWght;
            else if (axis.tag == FT_MAKE_TAG('i', 't', 'a', 'l'))
                slot = AxisItal;
            else if (axis.tag == FT_MAKE_TAG('s', 'l', 'n', 't'))
                slot = AxisSlnt;
            else if (axis.tag == FT_MAKE_TAG('o', 'p', 's', 'z'))
                slot = AxisOpsz;
            // A reversed range from a broken table is taken as the single value at its minimum.
            if (slot >= 0)
                record.axes[slot] = FontAxis{int32_t(i), float(axis.minimum) / 65536.0f,
                                             float(std::max(axis.minimum, axis.maximum)) / 65536.0f};
        }
        FT_Done_MM_Var(library, variations);
    }
    record.currentCoords = record.defaultCoords;
    faceIds[record.id] = &record;
    return true;
}

void FreeTypeFontSystem::DestroyFace(FaceRecord& record)
{
    if (record.ftFace != nullptr)
        FT_Done_Face(record.ftFace);
    record.ftFace = nullptr;
    faceIds.erase(record.id);
    record.glyphIndices.clear();
    record.kerning.clear();
}

FaceRecord* FreeTypeFontSystem::GetOrCreateFace(uint64_t fontHandle)
{
    if (library == nullptr)
        return nullptr;
    FontAsset* asset = FontSystemResolveAsset(fontHandle);
    auto found = assetFaces.find(fontHandle);
    if (found != assetFaces.end())
    {
        if (asset != nullptr && asset->revision == found->second->assetRevision)
            return found->second.get();
        DestroyFace(*found->second);
        assetFaces.erase(found);
        if (asset == nullptr)
            return nullptr;
        facesChanged = 1;
    }
    if (asset == nullptr || asset->fontBytes.empty())
        return nullptr;
    // A font FreeType refused stays refused for its revision: one ERROR, not one per layout.
    auto rejected = rejectedFonts.find(fontHandle);
    if (rejected != rejectedFonts.end())
    {
        if (rejected->second == asset->revision)
            return nullptr;
        rejectedFonts.erase(rejected);
    }
    auto record = std::make_unique<FaceRecord>();
    if (!CreateFace(*record, asset->fontBytes.data(), asset->fontBytes.size(), 0))
    {
        QF_LOG_ERROR("UI", "FontAsset '{}' rejected by FreeType", asset->virtualPath);
        rejectedFonts[fontHandle] = asset->revision;
        return nullptr;
    }
    record->asset = fontHandle;
    record->assetRevision = asset->revision;
    FaceRecord* made = record.get();
    assetFaces[fontHandle] = std::move(record);
    return made;
}

FaceRecord* FreeTypeFontSystem::GetOrCreateSystemFace(const MappedFont* mapped)
{
    auto found = systemFaces.find(mapped);
    if (found != systemFaces.end())
        return found->second->ftFace != nullptr ? found->second.get() : nullptr;
    auto record = std::make_unique<FaceRecord>();
    record->system = 1;
    const bool made = library != nullptr && CreateFace(*record, mapped->data, mapped->size, mapped->faceIndex);
    FaceRecord* result = made ? record.get() : nullptr;
    systemFaces[mapped] = std::move(record);
    return result;
}

FaceRecord* FreeTypeFontSystem::FindFaceById(uint32_t id)
{
    auto found = faceIds.find(id);
    if (found == faceIds.end())
        return nullptr;
    FaceRecord* face = found->second;
    if (face->system != 0)
        return face;
    FontAsset* asset = FontSystemResolveAsset(face->asset);
    return asset != nullptr && asset->revision == face->assetRevision ? face : nullptr;
}

void FreeTypeFontSystem::SweepFaces()
{
    bool changed = facesChanged != 0;
    for (auto it = assetFaces.begin(); it != assetFaces.end();)
    {
        FontAsset* asset = FontSystemResolveAsset(it->first);
        if (asset != nullptr && asset->revision == it->second->assetRevision)
        {
            ++it;
            continue;
        }
        // A reloaded font's face goes now, counted here once: replacing it at its next use would count the
        // same reload again and start a second generation. A destroyed font alone changes nothing.
        changed |= asset != nullptr;
        DestroyFace(*it->second);
        it = assetFaces.erase(it);
    }
    for (auto it = rejectedFonts.begin(); it != rejectedFonts.end();)
        it = FontSystemResolveAsset(it->first) == nullptr ? rejectedFonts.erase(it) : std::next(it);
    facesChanged = 0;
    if (changed)
    {
        ClearGlyphs();
        ResetPacker();
        ++atlasRevision;
        ++generation;
    }
}

FaceInstance FreeTypeFontSystem::MatchFace(FaceRecord* face, uint16_t weight, uint8_t italic)
{
    const float w = float(weight);
    auto inRange = [w](const FaceRecord* f) { return w >= f->MinWeight() && w <= f->MaxWeight(); };
    auto finish = [w](FaceRecord* chosen, float ital, float slnt, uint8_t syntheticItalic) {
        FaceInstance instance;
        instance.face = chosen;
        instance.weight = std::clamp(w, chosen->MinWeight(), chosen->MaxWeight());
        instance.ital = FontSystemClampAxis(chosen->axes[AxisItal], ital);
        instance.slnt = FontSystemClampAxis(chosen->axes[AxisSlnt], slnt);
        instance.syntheticBold = instance.weight < 600 && w >= 600 ? 1 : 0;
        if (instance.syntheticBold != 0)
            if (FontAsset* asset = FontSystemResolveAsset(chosen->asset))
                instance.keepAdvance = asset->syntheticBoldSpacing == 1 ? 1 : 0;
        instance.syntheticItalic = syntheticItalic;
        return instance;
    };
    if ((italic != 0 ? face->ItalicCapable() : face->UprightCapable()) && inRange(face))
        return finish(face, italic != 0 ? 1.0f : 0.0f, 0.0f, 0);

    candidates.clear();
    candidates.push_back(face);
    if (FontAsset* asset = FontSystemResolveAsset(face->asset))
        for (uint32_t i = 0; i < asset->faces.size(); ++i)
        {
            if (asset->faces[i] == asset->assetId)
                continue;
            FontAsset* member = asset->GetFace(i);
            FaceRecord* memberFace = member != nullptr ? GetOrCreateFace(member->GetHandle()) : nullptr;
            if (memberFace != nullptr && std::find(candidates.begin(), candidates.end(), memberFace) == candidates.end())
                candidates.push_back(memberFace);
        }

    // Style filter: 0 none, 1 italic-capable, 2 oblique-capable, 3 upright-capable.
    int filter = 0;
    float ital = 0, slnt = 0;
    uint8_t syntheticItalic = 0;
    auto any = [this](bool (FaceRecord::*test)() const) {
        return std::any_of(candidates.begin(), candidates.end(), [test](FaceRecord* f) { return (f->*test)(); });
    };
    if (italic != 0)
    {
        if (any(&FaceRecord::ItalicCapable))
            filter = 1, ital = 1;
        else if (any(&FaceRecord::ObliqueCapable))
            filter = 2, slnt = -11;
        else
            syntheticItalic = 1;
    }
    else if (any(&FaceRecord::UprightCapable))
        filter = 3;
    auto passes = [filter](const FaceRecord* f) {
        return filter == 0 || (filter == 1 && f->ItalicCapable()) || (filter == 2 && f->ObliqueCapable()) ||
               (filter == 3 && f->UprightCapable());
    };

    FaceRecord* chosen = nullptr;
    for (FaceRecord* candidate : candidates)
        if (passes(candidate) && inRange(candidate))
        {
            chosen = candidate;
            break;
        }
    auto smallestMinimum = [&](float above, float atMost) {
        FaceRecord* best = nullptr;
        for (FaceRecord* c : candidates)
            if (passes(c) && c->MinWeight() > above && c->MinWeight() <= atMost &&
                (best == nullptr || c->MinWeight() < best->MinWeight()))
                best = c;
        return best;
    };
    auto largestMaximumBelow = [&]() {
        FaceRecord* best = nullptr;
        for (FaceRecord* c : candidates)
            if (passes(c) && c->MaxWeight() < w && (best == nullptr || c->MaxWeight() > best->MaxWeight()))
                best = c;
        return best;
    };
    constexpr float kUnbounded = 1e30f;
    if (chosen == nullptr)
    {
        if (w >= 400 && w <= 500)
        {
            chosen = smallestMinimum(w, 500);
            if (chosen == nullptr)
                chosen = largestMaximumBelow();
            if (chosen == nullptr)
                chosen = smallestMinimum(w, kUnbounded);
        }
        else if (w < 400)
        {
            chosen = largestMaximumBelow();
            if (chosen == nullptr)
                chosen = smallestMinimum(w, kUnbounded);
        }
        else
        {
            chosen = smallestMinimum(w, kUnbounded);
            if (chosen == nullptr)
                chosen = largestMaximumBelow();
        }
    }
    return finish(chosen != nullptr ? chosen : face, ital, slnt, syntheticItalic);
}

bool FreeTypeFontSystem::ApplyVariation(const FaceInstance& instance, uint16_t pixelSize)
{
    FaceRecord& face = *instance.face;
    if (face.defaultCoords.empty())
        return true;
    coordinates.assign(face.defaultCoords.begin(), face.defaultCoords.end());
    auto set = [&](FontAxisSlot slot, float value) {
        const FontAxis& axis = face.axes[slot];
        if (axis.index >= 0 && size_t(axis.index) < coordinates.size())
            coordinates[size_t(axis.index)] = FontSystemNearest(value * 65536.0f);
    };
    set(AxisWght, instance.weight);
    set(AxisItal, instance.ital);
    set(AxisSlnt, instance.slnt);
    set(AxisOpsz, std::clamp(float(pixelSize), face.axes[AxisOpsz].minimum, face.axes[AxisOpsz].maximum));
    if (coordinates.size() == face.currentCoords.size() &&
        std::equal(coordinates.begin(), coordinates.end(), face.currentCoords.begin()))
        return true;
    static_assert(sizeof(FT_Fixed) >= sizeof(int32_t));
    std::pmr::vector<FT_Fixed> fixed(coordinates.begin(), coordinates.end(), FontSystemResource());
    if (FT_Set_Var_Design_Coordinates(face.ftFace, FT_UInt(fixed.size()), fixed.data()) != 0)
        return false;
    face.currentCoords.assign(coordinates.begin(), coordinates.end());
    face.pixelSize = 0; // new coordinates reset the scaled metrics
    return true;
}

bool FreeTypeFontSystem::EnsurePixelSize(FaceRecord& face, uint16_t pixelSize)
{
    if (face.pixelSize == pixelSize && face.ftFace->size != nullptr)
        return true;
    if (FT_Set_Pixel_Sizes(face.ftFace, 0, pixelSize) != 0)
    {
        face.pixelSize = 0;
        return false;
    }
    face.pixelSize = pixelSize;
    return true;
}

uint32_t FreeTypeFontSystem::GetGlyphIndex(FaceRecord* face, uint32_t codePoint)
{
    auto found = face->glyphIndices.find(codePoint);
    if (found != face->glyphIndices.end())
        return found->second;
    const uint32_t index = FT_Get_Char_Index(face->ftFace, codePoint);
    face->glyphIndices.emplace(codePoint, index);
    return index;
}

bool FreeTypeFontSystem::FindInFallbacks(FontAsset& asset, uint16_t weight, uint8_t italic, uint32_t codePoint,
                                         FaceInstance& found)
{
    for (uint32_t i = 0; i < asset.fallbacks.size(); ++i)
    {
        const Guid id = asset.fallbacks[i];
        if (std::find(visitedFallbacks.begin(), visitedFallbacks.end(), id) != visitedFallbacks.end())
            continue;
        visitedFallbacks.push_back(id);
        FontAsset* next = asset.GetFallback(i);
        if (next == nullptr)
            continue;
        if (FaceRecord* face = GetOrCreateFace(next->GetHandle()))
        {
            FaceInstance instance = MatchFace(face, weight, italic);
            if (GetGlyphIndex(instance.face, codePoint) != 0)
            {
                found = instance;
                return true;
            }
        }
        if (FindInFallbacks(*next, weight, italic, codePoint, found))
            return true;
    }
    return false;
}

FaceInstance FreeTypeFontSystem::ChooseFaceForChar(FaceRecord* face, uint16_t weight, uint8_t italic,
                                                   uint32_t codePoint)
{
    const FaceInstance matched = MatchFace(face, weight, italic);
    if (codePoint < 32 || (codePoint >= 127 && codePoint <= 159) || GetGlyphIndex(matched.face, codePoint) != 0)
        return matched;
    const uint16_t fallbackWeight =
        matched.syntheticBold != 0 ? weight : uint16_t(std::clamp(FontSystemNearest(matched.weight), 0, 65535));
    const FaceRecord& m = *matched.face;
    const bool italicNow = m.axes[AxisItal].index < 0 ? m.italic != 0 : matched.ital > 0;
    const uint8_t fallbackItalic = italicNow || matched.slnt < 0 || matched.syntheticItalic != 0 ? 1 : 0;
    if (FontAsset* asset = FontSystemResolveAsset(face->asset); asset != nullptr && !asset->fallbacks.empty())
    {
        visitedFallbacks.assign(1, asset->assetId);
        FaceInstance found;
        if (FindInFallbacks(*asset, fallbackWeight, fallbackItalic, codePoint, found))
            return found;
    }
    if (fallbackAttempted == 0)
    {
        fallbackAttempted = 1;
        fallback = createFallback ? createFallback() : CreateSystemFontFallback();
    }
    if (fallback != nullptr)
        if (const MappedFont* mapped = fallback->Find(codePoint, fallbackWeight, fallbackItalic))
            if (FaceRecord* system = GetOrCreateSystemFace(mapped); system != nullptr &&
                                                                    GetGlyphIndex(system, codePoint) != 0)
                return MatchFace(system, fallbackWeight, fallbackItalic);
    return matched;
}

float FreeTypeFontSystem::GetLineHeight(uint64_t font, float pixelSize)
{
    FaceRecord* face = GetOrCreateFace(font);
    if (face == nullptr)
        return 0;
    const FaceInstance instance = MatchFace(face, 400, 0);
    const uint16_t size = ClampPixelSize(pixelSize);
    if (!ApplyVariation(instance, size) || !EnsurePixelSize(*instance.face, size))
        return 0;
    const FT_Size_Metrics& metrics = instance.face->ftFace->size->metrics;
    return metrics.height > 0 ? float(metrics.height) / 64.0f : float(metrics.ascender - metrics.descender) / 64.0f;
}

bool FreeTypeFontSystem::GetFaceInfo(uint64_t font, FaceInfo& out)
{
    FaceRecord* face = GetOrCreateFace(font);
    if (face == nullptr)
        return false;
    out.minWeight = int16_t(FontSystemNearest(face->MinWeight()));
    out.maxWeight = int16_t(FontSystemNearest(face->MaxWeight()));
    out.italic = face->italic;
    out.slantable = face->axes[AxisItal].index >= 0 || face->axes[AxisSlnt].index >= 0 ? 1 : 0;
    return true;
}

// Glyph cache and atlas.

void FreeTypeFontSystem::ClearGlyphs() { glyphs.clear(); }

void FreeTypeFontSystem::ResetPacker()
{
    penX = 1;
    shelfY = 1;
    shelfHeight = 0;
    full = 0;
}

bool FreeTypeFontSystem::GetAtlas(AtlasInfo& out)
{
    if (!atlasTexture)
        return false;
    out.texture = atlasTexture;
    out.width = atlasWidth;
    out.height = atlasHeight;
    out.kind = 0;
    out.liveEntries = uint32_t(glyphs.size());
    out.full = full;
    return true;
}

const GlyphEntry* FreeTypeFontSystem::GetGlyph(FaceRecord* requested, uint16_t weight, uint8_t italic,
                                               uint16_t pixelSize, uint32_t codePoint, uint16_t outline)
{
    const GlyphKey key{requested->id, codePoint, pixelSize, outline, weight, uint16_t(italic != 0 ? 1 : 0)};
    auto found = glyphs.find(key);
    if (found != glyphs.end())
        return &found->second;
    const FaceInstance instance = ChooseFaceForChar(requested, weight, italic, codePoint);
    uint32_t index = GetGlyphIndex(instance.face, codePoint);
    if (index == 0)
        index = GetGlyphIndex(instance.face, '?');
    GlyphEntry& entry = glyphs.emplace(key, GlyphEntry{}).first->second;
    entry.faceId = instance.face->id;
    RasterizeGlyph(instance, pixelSize, index, outline, entry);
    return &entry;
}

bool FreeTypeFontSystem::RasterizeGlyph(const FaceInstance& instance, uint16_t pixelSize, uint32_t glyphIndex,
                                        uint16_t outline, GlyphEntry& entry)
{
    entry.glyphIndex = glyphIndex;
    if (glyphIndex == 0)
        return false;
    FaceRecord& face = *instance.face;
    if (!ApplyVariation(instance, pixelSize) || !EnsurePixelSize(face, pixelSize) ||
        FT_Load_Glyph(face.ftFace, glyphIndex, FT_LOAD_DEFAULT) != 0)
        return false;
    FT_GlyphSlot slot = face.ftFace->glyph;
    if (instance.syntheticBold != 0)
    {
        const FT_Pos advance = slot->advance.x;
        FT_GlyphSlot_Embolden(slot);
        if (instance.keepAdvance != 0)
            slot->advance.x = advance;
    }
    if (instance.syntheticItalic != 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // A horizontal shear of 16339 / 65536 (about 14 degrees) around the baseline.
        FT_Matrix shear{0x10000, 16339, 0, 0x10000};
        FT_Outline_Transform(&slot->outline, &shear);
    }
    const bool roundAdvance = instance.syntheticBold != 0 && instance.keepAdvance == 0;
    // Refuse, before rendering, a glyph whose outline box could never fit the atlas: a huge size would
    // otherwise have FreeType render a bitmap of gigabytes first. Its metrics stay. The box is the bitmap's
    // own size (a stroked border adds its width on each side, less a pixel for rounding), never more, so a
    // glyph that would fit is not refused here.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const int64_t pad = outline > 0 ? int64_t(outline) * 2 - 2 : 0;
        const int64_t w = ((int64_t(box.xMax) + 63) >> 6) - (int64_t(box.xMin) >> 6) + pad;
        const int64_t h = ((int64_t(box.yMax) + 63) >> 6) - (int64_t(box.yMin) >> 6) + pad;
        if (CellTooLarge(w, h))
        {
            entry.advance = int32_t(((int64_t(slot->advance.x) << 10) + (roundAdvance ? 32768 : 0)) >> 16);
            entry.bearingX = int32_t(box.xMin >> 6);
            entry.bearingY = int32_t((box.yMax + 63) >> 6);
            int32_t x = 0, y = 0;
            PackAlloc(uint32_t(std::min<int64_t>(w, UINT32_MAX)), uint32_t(std::min<int64_t>(h, UINT32_MAX)), x, y);
            return false;
        }
    }
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(slot, &glyph) != 0)
        return false;
    if (outline > 0 && stroker != nullptr)
    {
        FT_Stroker_Set(stroker, FT_Fixed(outline) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Glyph_StrokeBorder(&glyph, stroker, 0, 1);
    }
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0)
    {
        FT_Done_Glyph(glyph);
        return false;
    }
    const auto* bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap& bitmap = bitmapGlyph->bitmap;
    entry.bearingX = bitmapGlyph->left;
    entry.bearingY = bitmapGlyph->top;
    entry.width = bitmap.width;
    entry.height = bitmap.rows;
    entry.advance = int32_t((int64_t(glyph->advance.x) + (roundAdvance ? 32768 : 0)) >> 16);
    if (entry.width < 1 || entry.height < 1)
    {
        FT_Done_Glyph(glyph);
        return true;
    }
    int32_t x = 0, y = 0;
    if (!PackAlloc(entry.width, entry.height, x, y))
    {
        FT_Done_Glyph(glyph);
        return false;
    }
    const uint32_t m = glyphMargin;
    const uint32_t stagingWidth = entry.width + 2 * m;
    const uint32_t stagingHeight = entry.height + 2 * m;
    staging.assign(size_t(stagingWidth) * stagingHeight, 0);
    for (uint32_t row = 0; row < entry.height; ++row)
    {
        const uint8_t* source = bitmap.pitch >= 0 ? bitmap.buffer + size_t(row) * size_t(bitmap.pitch)
                                                  : bitmap.buffer + size_t(bitmap.rows - 1 - row) * size_t(-bitmap.pitch);
        std::memcpy(&staging[size_t(m + row) * stagingWidth + m], source, entry.width);
    }
    if (backend != nullptr)
        backend->UploadAtlasRegion(atlasTexture,
                                   AtlasRect{x - int32_t(m), y - int32_t(m), int32_t(stagingWidth), int32_t(stagingHeight)},
                                   staging.data(), staging.size());
    entry.uvX = float(x) / float(atlasWidth);
    entry.uvY = float(y) / float(atlasHeight);
    entry.uvWidth = float(entry.width) / float(atlasWidth);
    entry.uvHeight = float(entry.height) / float(atlasHeight);
    entry.inAtlas = 1;
    FT_Done_Glyph(glyph);
    return true;
}

bool FreeTypeFontSystem::CellTooLarge(int64_t width, int64_t height) const
{
    // The packer keeps an empty first row and column, so a cell as wide or tall as the atlas never fits: it
    // would run one pixel past the edge, or mark the atlas full at every frame.
    const int64_t m2 = int64_t(glyphMargin) * 2;
    return width + m2 + 1 > atlasWidth || height + m2 + 1 > atlasHeight;
}

bool FreeTypeFontSystem::PackAlloc(uint32_t width, uint32_t height, int32_t& x, int32_t& y)
{
    if (!atlasTexture || full != 0)
        return false;
    const int64_t m2 = int64_t(glyphMargin) * 2;
    const int64_t cellWidth = int64_t(width) + m2;
    const int64_t cellHeight = int64_t(height) + m2;
    if (CellTooLarge(width, height))
    {
        if (warnedTooLarge == 0)
        {
            QF_LOG_WARN("UI", "a {}x{} glyph is larger than the glyph atlas ({}x{}). Won't render", width, height,
                        atlasWidth, atlasHeight);
            warnedTooLarge = 1;
        }
        return false;
    }
    if (penX + cellWidth > atlasWidth)
    {
        penX = 1;
        shelfY += shelfHeight + 1;
        shelfHeight = 0;
    }
    if (shelfY + cellHeight > atlasHeight)
    {
        full = 1;
        return false;
    }
    x = penX + int32_t(glyphMargin);
    y = shelfY + int32_t(glyphMargin);
    penX += int32_t(cellWidth);
    shelfHeight = std::max(shelfHeight, int32_t(cellHeight));
    return true;
}

void FreeTypeFontSystem::ReclaimIfFull()
{
    if (full == 0)
    {
        reclaimedLastFrame = 0;
        return;
    }
    if (reclaimedLastFrame != 0 && warnedFull == 0)
    {
        QF_LOG_ERROR("UI", "glyph atlas ({}x{}) can't hold one frame's text (extra glyphs won't render)", atlasWidth,
                     atlasHeight);
        warnedFull = 1;
    }
    ClearGlyphs();
    ResetPacker();
    ++atlasRevision;
    reclaimedLastFrame = 1;
}

void FreeTypeFontSystem::ResetAtlas()
{
    ClearGlyphs();
    ResetPacker();
    ++atlasRevision;
}

float FreeTypeFontSystem::GetKerning(FaceRecord* face, uint16_t pixelSize, const GlyphEntry* left,
                                     const GlyphEntry* right)
{
    if (left == nullptr || right == nullptr || left->faceId != right->faceId || left->glyphIndex == 0 ||
        right->glyphIndex == 0)
        return 0;
    if (face == nullptr || face->id != left->faceId)
        face = FindFaceById(left->faceId);
    if (face == nullptr || (face->ftFace->face_flags & FT_FACE_FLAG_KERNING) == 0)
        return 0;
    const uint64_t key = (uint64_t(left->glyphIndex << 16) & 0xFFFFFFFFull) | (uint64_t(pixelSize) << 32) |
                         (right->glyphIndex & 0xFFFFu);
    auto found = face->kerning.find(key);
    if (found != face->kerning.end())
        return float(found->second) / 64.0f;
    if (!EnsurePixelSize(*face, pixelSize))
        return 0;
    FT_Vector kerning{0, 0};
    FT_Get_Kerning(face->ftFace, left->glyphIndex, right->glyphIndex, FT_KERNING_DEFAULT, &kerning);
    face->kerning.emplace(key, int32_t(kerning.x));
    return float(kerning.x) / 64.0f;
}
} // namespace Quillfern::UI
