// Vector assets: import from an ".svg" file, the cooked record and payload, their load and validation, and
// the size a drawing takes at a pixel size.
#include <Quillfern/Core/VectorAsset.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
QF_REFLECT(VectorAsset) { type.CreatableZeroed(); }

namespace
{
constexpr const char* kVectorLogSource = "Source/Core/Private/UI/VectorAsset";

void VectorPad(CookedWriter& payload)
{
    while (payload.Bytes->size() % 4 != 0)
        payload.Bytes->push_back(0);
}

template <typename T> void VectorWriteArray(CookedWriter& payload, const std::pmr::vector<T>& array)
{
    if (!array.empty())
        payload.WriteBytes(array.data(), array.size() * sizeof(T));
}

template <typename T> bool VectorReadArray(CookedReader& payload, std::pmr::vector<T>& array, uint32_t count)
{
    const uint64_t bytes = uint64_t(count) * sizeof(T);
    if (payload.Failed || payload.Remaining() < bytes)
    {
        payload.Failed = true;
        return false;
    }
    array.resize(count);
    return payload.ReadBytes(array.data(), bytes);
}

bool VectorSkipPadding(CookedReader& payload, uint32_t byteCount)
{
    const uint32_t padding = (4 - byteCount % 4) % 4;
    if (payload.Failed || payload.Remaining() < padding)
    {
        payload.Failed = true;
        return false;
    }
    payload.Cursor += padding;
    return true;
}

bool VectorFinite(float v) { return std::isfinite(v); }

// The verbs of a range consume exactly the points of its range.
bool VectorRangeConsistent(const std::pmr::vector<uint8_t>& verbs, uint32_t firstVerb, uint32_t verbCount,
                           uint32_t pointCount)
{
    uint64_t consumed = 0;
    for (uint32_t i = 0; i < verbCount; ++i)
    {
        const uint8_t verb = verbs[size_t(firstVerb) + i];
        if (verb > VectorAsset::Close)
            return false;
        consumed += verb == VectorAsset::CubicTo ? 3 : verb == VectorAsset::Close ? 0 : 1;
    }
    return consumed == pointCount;
}
} // namespace

void VectorAsset::Clear()
{
    viewBoxSize = {};
    verbs.clear();
    points.clear();
    shapes.clear();
    masks.clear();
    maskShapes.clear();
    maskVerbs.clear();
    maskPoints.clear();
    palette.clear();
}

bool VectorAsset::Import(std::string_view sourcePath)
{
    MemoryBlock block = FileSystem::ReadBytes(sourcePath, MemoryTag::Asset);
    if (block.Size() == 0)
    {
        QF_LOG_AT(LogLevel::Error, "UI", kVectorLogSource, __LINE__, "Import", "VectorAsset: '{}' unreadable", sourcePath);
        return false;
    }
    std::string error;
    if (!ParseSvg(*this, std::string_view(reinterpret_cast<const char*>(block.Data()), block.Size()), error))
    {
        QF_LOG_AT(LogLevel::Error, "UI", kVectorLogSource, __LINE__, "Import", "VectorAsset: '{}' rejected: {}",
                  sourcePath, error);
        return false;
    }
    return true;
}

bool VectorAsset::Cook(CookedWriter& record, CookedWriter& payload)
{
    record.Write<uint32_t>(CookedVersion);
    record.Write<float>(viewBoxSize.x);
    record.Write<float>(viewBoxSize.y);
    for (const size_t count : {verbs.size(), points.size(), shapes.size(), masks.size(), maskShapes.size(),
                               maskVerbs.size(), maskPoints.size(), palette.size()})
        record.Write<uint32_t>(uint32_t(count));
    VectorWriteArray(payload, verbs);
    VectorPad(payload);
    VectorWriteArray(payload, points);
    VectorWriteArray(payload, shapes);
    VectorWriteArray(payload, masks);
    VectorWriteArray(payload, maskShapes);
    VectorWriteArray(payload, maskVerbs);
    VectorPad(payload);
    VectorWriteArray(payload, maskPoints);
    VectorWriteArray(payload, palette);
    return true;
}

bool VectorAsset::LoadCooked(CookedReader& record, CookedReader& payload)
{
    if (record.Failed)
        return false;
    if (record.Remaining() < CookedHeaderBytes)
    {
        record.Failed = true;
        return false;
    }
    uint32_t version = 0;
    Vec2 size;
    uint32_t counts[8] = {};
    record.Read(version);
    record.Read(size.x);
    record.Read(size.y);
    for (uint32_t& count : counts)
        record.Read(count);
    for (int i = 0; i < 7; ++i)
        if (counts[i] > MaxArrayCount)
            return false;
    if (counts[7] > MaxPaletteColors || version != CookedVersion)
        return false;
    viewBoxSize = size;
    if (!VectorReadArray(payload, verbs, counts[0]) || !VectorSkipPadding(payload, counts[0]) ||
        !VectorReadArray(payload, points, counts[1]) || !VectorReadArray(payload, shapes, counts[2]) ||
        !VectorReadArray(payload, masks, counts[3]) || !VectorReadArray(payload, maskShapes, counts[4]) ||
        !VectorReadArray(payload, maskVerbs, counts[5]) || !VectorSkipPadding(payload, counts[5]) ||
        !VectorReadArray(payload, maskPoints, counts[6]) || !VectorReadArray(payload, palette, counts[7]))
        return false;
    return Validate();
}

bool VectorAsset::Validate() const
{
    if (!VectorFinite(viewBoxSize.x) || !VectorFinite(viewBoxSize.y))
        return false;
    for (const Vec2& p : points)
        if (!VectorFinite(p.x) || !VectorFinite(p.y))
            return false;
    for (const Vec2& p : maskPoints)
        if (!VectorFinite(p.x) || !VectorFinite(p.y))
            return false;
    for (const Color& c : palette)
        if (!VectorFinite(c.r) || !VectorFinite(c.g) || !VectorFinite(c.b) || !VectorFinite(c.a))
            return false;
    for (const Shape& shape : shapes)
    {
        if (uint64_t(shape.firstVerb) + shape.verbCount > verbs.size() ||
            uint64_t(shape.firstPoint) + shape.pointCount > points.size() || shape.paletteIndex >= palette.size() ||
            (shape.maskIndex != NoMask && shape.maskIndex >= masks.size()) || !VectorFinite(shape.alpha) ||
            !VectorRangeConsistent(verbs, shape.firstVerb, shape.verbCount, shape.pointCount))
            return false;
    }
    for (const Mask& mask : masks)
        if (uint64_t(mask.firstShape) + mask.shapeCount > maskShapes.size())
            return false;
    for (const MaskShape& shape : maskShapes)
        if (uint64_t(shape.firstVerb) + shape.verbCount > maskVerbs.size() ||
            uint64_t(shape.firstPoint) + shape.pointCount > maskPoints.size() || !VectorFinite(shape.red) ||
            !VectorFinite(shape.green) || !VectorFinite(shape.blue) || !VectorFinite(shape.alpha) ||
            !VectorRangeConsistent(maskVerbs, shape.firstVerb, shape.verbCount, shape.pointCount))
            return false;
    return true;
}

std::string FormatSvgNumber(float value)
{
    std::string text = fmt::format("{:.3f}", value);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? std::string("0") : text;
}

std::string VectorAsset::FormatVerbs() const
{
    std::string out;
    size_t at = 0;
    for (const uint8_t verb : verbs)
    {
        const size_t need = verb == CubicTo ? 3 : verb == Close ? 0 : 1;
        if (verb > Close || at + need > points.size())
            break;
        out += verb == MoveTo ? "M" : verb == LineTo ? "L" : verb == CubicTo ? "C" : "Z";
        for (size_t i = 0; i < need; ++i)
            out += fmt::format(" {} {}", FormatSvgNumber(points[at + i].x), FormatSvgNumber(points[at + i].y));
        out += '\n';
        at += need;
    }
    return out;
}

Vec2 VectorAsset::Measure(float pixelSize) const
{
    const float w = viewBoxSize.x;
    const float h = viewBoxSize.y;
    if (!(w > 0) || !(h > 0) || !(pixelSize > 0))
        return {0, 0};
    const float s = pixelSize / std::max(w, h);
    if (!std::isfinite(s)) // a viewBox side too small to scale
        return {0, 0};
    return {w * s, h * s};
}
} // namespace Quillfern
