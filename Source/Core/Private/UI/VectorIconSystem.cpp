// The vector icon system: an exact-area-coverage rasteriser (nonzero rule, luminance masks, palette
// overrides) and the shelf-packed RGBA icon atlas with its cache, idle repack and re-upload.
#include <Quillfern/Core/UIVectorIcons.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/VectorAsset.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quillfern::UI
{
namespace
{
constexpr const char* kIconLogSource = "Source/Core/Private/UI/VectorIconSystem";
constexpr uint64_t kIconFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kIconFnvPrime = 0x100000001b3ull;
constexpr uint64_t kIconGolden = 0x9E3779B97F4A7C15ull;
// Below this a row's running coverage is what float rounding leaves after the edges cancel, worth at most a
// 250th of one 8-bit step: the pixels after it are left alone rather than blended with it. Inside a shape,
// a coverage short of 1 by less than this is the same residue and counts as full, so the inside of an
// opaque shape is filled as one run rather than blended pixel by pixel.
constexpr float kIconResidual = 1.0f / 65536.0f;

uint32_t IconPackChannel(float v)
{
    if (!(v > 0)) // NaN too
        return 0;
    return uint32_t(std::lround(std::min(v, 1.0f) * 255.0f));
}

// A canvas value as a byte: clamped to 0..1 (NaN to 0, as max(0, NaN) gives 0), scaled and rounded.
uint8_t IconByte(float v)
{
    const float clamped = std::min(1.0f, std::max(0.0f, v));
    return uint8_t(clamped * 255.0f + 0.5f);
}

// The ceiling of a value that is at least 0 and fits an integer; like the floor by conversion, it spares
// the library call.
int32_t IconCeil(float v)
{
    const int32_t truncated = int32_t(v);
    return truncated + (float(truncated) < v ? 1 : 0);
}

// True when the drawing can be scaled to every pixel size up to the largest: a viewBox side so small that
// the scale overflows single precision cannot.
bool IconScalable(Vec2 box, float largest)
{
    return box.x > 0 && box.y > 0 && std::isfinite(largest / std::max(box.x, box.y));
}

// A value clamped to 0..limit, NaN to 0, so the floor and ceiling below always fit an integer.
float IconClampX(float v, float limit) { return v > limit ? limit : (v > 0 ? v : 0.0f); }

const VectorAsset* IconResolveAsset(uint64_t handle)
{
    if (handle == 0)
        return nullptr;
    const auto* asset = dynamic_cast<const VectorAsset*>(ObjectRegistry::Resolve(handle));
    if (asset == nullptr || asset->shapes.empty() || !IconScalable(asset->viewBoxSize, VectorIconSystem::MaxPixelSize))
        return nullptr;
    return asset;
}
} // namespace

uint64_t IconPalette::Hash() const
{
    uint64_t h = kIconFnvBasis ^ overrideMask;
    for (uint32_t i = 0; i < 4; ++i)
        if ((overrideMask >> i) & 1u)
        {
            const Color& c = colors[i];
            const uint32_t packed = IconPackChannel(c.r) << 24 | IconPackChannel(c.g) << 16 | IconPackChannel(c.b) << 8 |
                                    IconPackChannel(c.a);
            h = (h ^ (uint64_t(packed) + i)) * kIconFnvPrime;
        }
    return h;
}

bool IconPalette::Equals(const IconPalette& other) const
{
    if (overrideMask != other.overrideMask)
        return false;
    for (uint32_t i = 0; i < 4; ++i)
        if ((overrideMask >> i) & 1u)
        {
            const Color& a = colors[i];
            const Color& b = other.colors[i];
            if (!(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a))
                return false;
        }
    return true;
}

size_t IconCacheKeyHash::operator()(const IconCacheKey& key) const
{
    uint64_t h = key.asset * kIconGolden ^ uint64_t(key.size) * kIconFnvPrime;
    h ^= key.paletteHash + kIconGolden + (h << 6) + (h >> 2);
    return size_t(h);
}

// ---------------------------------------------------------------------------------------------------------
// The rasteriser

void IconRasterizer::ResetBounds()
{
    minX = width + 1;
    maxX = 0;
    minY = height;
    maxY = 0;
    drawn = false;
}

void IconRasterizer::Begin(int32_t w, int32_t h)
{
    width = w;
    height = h;
    stride = w + 2;
    // Every cell of the accumulation buffer is back to zero after each shape and mask shape, so it only
    // grows; the mask canvas is cleared when a mask is rendered into it.
    const size_t cells = size_t(stride) * size_t(h);
    if (accumulation.size() < cells)
        accumulation.resize(cells, 0.0f);
    // The float canvas is only read where a pixel's kind says it holds a value, so it is never cleared.
    const size_t pixels = size_t(w) * size_t(h);
    if (canvas.size() < pixels * 4)
        canvas.resize(pixels * 4);
    kinds.assign(pixels, 0);
    if (rowFirst.size() < size_t(h))
    {
        rowFirst.resize(size_t(h));
        rowLast.resize(size_t(h));
    }
    std::fill(rowFirst.begin(), rowFirst.begin() + h, INT32_MAX);
    std::fill(rowLast.begin(), rowLast.begin() + h, -1);
    if (mask.size() < pixels)
        mask.resize(pixels, 0.0f);
    maskIndex = 0xFFFFFFFFu;
    solidCount = 0;
    ResetBounds();
}

uint8_t IconRasterizer::SolidKind(const Color& color)
{
    const float value[4] = {color.r, color.g, color.b, 1.0f};
    for (uint32_t i = 2; i < 2 + solidCount; ++i)
        if (std::memcmp(kindColors[i], value, sizeof(value)) == 0)
            return uint8_t(i);
    if (solidCount == MaxSolidColors)
        return 1; // the table is full: such pixels keep their value in the float canvas
    const uint32_t kind = 2 + solidCount++;
    std::memcpy(kindColors[kind], value, sizeof(value));
    uint8_t bytes[4];
    for (uint32_t c = 0; c < 4; ++c)
        bytes[c] = IconByte(value[c]);
    std::memcpy(&kindPacked[kind], bytes, 4);
    return uint8_t(kind);
}

void IconRasterizer::AddLine(Vec2 p0, Vec2 p1)
{
    if (p0.y == p1.y || !std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y))
        return;
    const float direction = p1.y > p0.y ? 1.0f : -1.0f;
    const Vec2 top = p1.y > p0.y ? p0 : p1;
    const Vec2 bottom = p1.y > p0.y ? p1 : p0;
    const float fHeight = float(height);
    const float fWidth = float(width);
    if (bottom.y <= 0 || top.y >= fHeight)
        return;
    const float dxdy = (bottom.x - top.x) / (bottom.y - top.y);
    const float spanStart = std::max(top.y, 0.0f);
    const float spanEnd = std::min(bottom.y, fHeight);
    float x = top.x;
    if (top.y < 0)
        x += dxdy * (0 - top.y);
    const int32_t rowEnd = std::min(height, IconCeil(spanEnd));
    // The bounds live in locals while the cells are written, so the stores to the cells and row bounds
    // need not reload them.
    float* cells = accumulation.data();
    int32_t* firstCells = rowFirst.data();
    int32_t* lastCells = rowLast.data();
    int32_t lowX = minX, highX = maxX, lowY = minY, highY = maxY;
    bool touched = drawn;
    for (int32_t r = int32_t(spanStart); r < rowEnd; ++r)
    {
        const float dy = std::min(float(r + 1), spanEnd) - std::max(float(r), spanStart);
        if (dy <= 0)
            continue;
        const float next = x + dxdy * dy;
        const float xa = IconClampX(std::min(x, next), fWidth);
        const float xb = IconClampX(std::max(x, next), fWidth);
        const int32_t i0 = int32_t(xa);
        const int32_t i1 = IconCeil(xb);
        const float d = dy * direction;
        float* row = cells + size_t(r) * size_t(stride);
        if (i0 + 1 >= i1)
        {
            const float m = (xa + xb) / 2 - float(i0);
            row[i0] += d * (1 - m);
            row[i0 + 1] += d * m;
        }
        else
        {
            const float k = 1.0f / (xb - xa);
            const float a0 = 0.5f * k * (1 - (xa - float(i0))) * (1 - (xa - float(i0)));
            const float am = 0.5f * k * (xb - float(i1) + 1) * (xb - float(i1) + 1);
            row[i0] += d * a0;
            if (i1 == i0 + 2)
                row[i0 + 1] += d * (1 - a0 - am);
            else
            {
                const float a1 = k * (1.5f - (xa - float(i0)));
                row[i0 + 1] += d * (a1 - a0);
                for (int32_t c = i0 + 2; c <= i1 - 2; ++c)
                    row[c] += d * k;
                row[i1 - 1] += d * (1 - (a1 + float(i1 - i0 - 3) * k) - am);
            }
            row[i1] += d * am;
        }
        const int32_t lastCell = std::min(std::max(i0 + 1, i1), stride - 1);
        lowX = std::min(lowX, i0);
        highX = std::max(highX, lastCell);
        firstCells[r] = std::min(firstCells[r], i0);
        lastCells[r] = std::max(lastCells[r], lastCell);
        lowY = std::min(lowY, r);
        highY = std::max(highY, r);
        touched = true;
        x = next;
    }
    minX = lowX;
    maxX = highX;
    minY = lowY;
    maxY = highY;
    drawn = touched;
}

void IconRasterizer::AddCubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3)
{
    const float ax = p0.x - 2 * p1.x + p2.x, ay = p0.y - 2 * p1.y + p2.y;
    const float bx = p1.x - 2 * p2.x + p3.x, by = p1.y - 2 * p2.y + p3.y;
    const float dd = std::max(std::sqrt(ax * ax + ay * ay), std::sqrt(bx * bx + by * by));
    int32_t n = 1;
    if (dd > 0)
    {
        // The ceiling of the root, at most 64 and at least 1 (also for a NaN).
        const float root = std::sqrt(dd * 3.0f / 0.4f);
        n = root > 63 ? 64 : root > 0 ? IconCeil(root) : 1;
    }
    Vec2 previous = p0;
    for (int32_t i = 1; i <= n; ++i)
    {
        const float t = float(i) / float(n);
        const float u = 1 - t;
        const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        const Vec2 point{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y};
        AddLine(previous, point);
        previous = point;
    }
}

void IconRasterizer::AddPath(const uint8_t* verbs, uint32_t verbCount, const Vec2* points, uint32_t pointCount, float scale)
{
    bool open = false;
    uint32_t at = 0;
    pen = start = Vec2{0, 0}; // a range that does not begin with MoveTo starts at the origin
    const auto point = [&](uint32_t i) { return Vec2{points[i].x * scale, points[i].y * scale}; };
    for (uint32_t v = 0; v < verbCount; ++v)
    {
        const uint8_t verb = verbs[v];
        const uint32_t need = verb == VectorAsset::CubicTo ? 3 : verb == VectorAsset::Close ? 0 : 1;
        if (verb > VectorAsset::Close || at + need > pointCount)
            break; // never past the range, whatever the verbs say
        switch (verb)
        {
        case VectorAsset::MoveTo:
            if (open)
                AddLine(pen, start);
            pen = start = point(at);
            open = true;
            break;
        case VectorAsset::LineTo:
            AddLine(pen, point(at));
            pen = point(at);
            open = true;
            break;
        case VectorAsset::CubicTo:
            AddCubic(pen, point(at), point(at + 1), point(at + 2));
            pen = point(at + 2);
            open = true;
            break;
        default:
            if (open)
            {
                AddLine(pen, start);
                pen = start;
                open = false;
            }
            break;
        }
        at += need;
    }
    if (open)
    {
        AddLine(pen, start);
        pen = start;
    }
}

bool IconRasterizer::TakeRowCells(int32_t y, int32_t& firstCell, int32_t& lastCell)
{
    firstCell = rowFirst[size_t(y)];
    lastCell = rowLast[size_t(y)];
    rowFirst[size_t(y)] = INT32_MAX;
    rowLast[size_t(y)] = -1;
    return lastCell >= 0;
}

void IconRasterizer::CompositeShape(const Color& color, float paintAlpha, bool masked)
{
    if (!drawn)
        return;
#if defined(__SSE2__)
    // One pixel is one vector: (r, g, b, 1) × a + canvas × (1 − a) is the blend of every channel, the alpha
    // channel's a + canvas alpha × (1 − a) included (1 × a is a exactly).
    const __m128 colour = _mm_setr_ps(color.r, color.g, color.b, 1.0f);
    const __m128 zero = _mm_setzero_ps();
#endif
    const float colourValue[4] = {color.r, color.g, color.b, 1.0f};
    // This colour's kind: only a paint alpha of at least 1 can cover a pixel fully.
    uint8_t solid = paintAlpha >= 1 ? SolidKind(color) : 0;
    const auto solidKind = [&] {
        if (solid == 0)
            solid = SolidKind(color);
        return solid;
    };
    const bool opaque = paintAlpha >= 1 && !masked;
    for (int32_t y = minY; y <= maxY; ++y)
    {
        int32_t firstCell = 0, lastCell = 0;
        if (!TakeRowCells(y, firstCell, lastCell))
            continue;
        float* row = accumulation.data() + size_t(y) * size_t(stride);
        float sum = 0;
        // Past the row's last cell only a sum of real coverage blends on, as far as the shape reaches.
        const int32_t visible = std::min(std::min(maxX, stride - 1), width - 1);
        const size_t rowStart = size_t(y) * size_t(width);
        float* pixels = canvas.data() + rowStart * 4;
        uint8_t* kind = kinds.data() + rowStart;
        int32_t x = std::max(firstCell, 0);
        while (x <= visible)
        {
            if (std::fabs(sum) < kIconResidual)
            {
                // Outside the shape: skip cells that change nothing, four at a time. What rounding leaves of
                // the edges' sum across a row is no coverage.
                const int32_t limit = std::min(visible, lastCell);
#if defined(__SSE2__)
                while (x + 3 <= limit && _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + x), zero)) == 0)
                    x += 4;
#endif
                while (x <= limit && row[x] == 0)
                    ++x;
                if (x > limit)
                    break;
            }
            else if (opaque && std::fabs(sum) > 1.0f - kIconResidual)
            {
                // Inside an opaque, unmasked shape: the colour itself up to the next edge cell.
                int32_t end = x;
#if defined(__SSE2__)
                while (end + 7 <= visible &&
                       _mm_movemask_ps(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + end), zero),
                                                 _mm_cmpneq_ps(_mm_loadu_ps(row + end + 4), zero))) == 0)
                    end += 8;
                while (end + 3 <= visible && _mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(row + end), zero)) == 0)
                    end += 4;
#endif
                while (end <= visible && row[end] == 0)
                    ++end;
                const uint8_t k = solidKind();
                if (k != 1)
                    std::memset(kind + x, k, size_t(end - x));
                else
                    for (int32_t i = x; i < end; ++i)
                    {
                        std::memcpy(pixels + size_t(i) * 4, colourValue, sizeof(colourValue));
                        kind[i] = 1;
                    }
                x = end;
                if (x > visible)
                    break;
            }
            sum += row[x];
            row[x] = 0;
            // What falls short of full coverage by no more than rounding leaves is full.
            float coverage = std::min(1.0f, std::fabs(sum));
            if (coverage > 1.0f - kIconResidual)
                coverage = 1.0f;
            if (masked)
                coverage *= mask[rowStart + size_t(x)];
            if (coverage > 0)
            {
                const float a = coverage * paintAlpha;
                float* out = pixels + size_t(x) * 4;
                const uint8_t k = a >= 1 ? solidKind() : 1;
                if (k != 1)
                    kind[x] = k;
                else if (a >= 1)
                {
                    std::memcpy(out, colourValue, sizeof(colourValue));
                    kind[x] = 1;
                }
                else
                {
                    const uint8_t before = kind[x];
                    const float* old = before == 1 ? out : kindColors[before];
#if defined(__SSE2__)
                    const __m128 previous = _mm_loadu_ps(old);
                    _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(colour, _mm_set1_ps(a)), _mm_mul_ps(previous, _mm_set1_ps(1 - a))));
#else
                    const float* p = old;
                    const float blended[4] = {color.r * a + p[0] * (1 - a), color.g * a + p[1] * (1 - a),
                                              color.b * a + p[2] * (1 - a), a + p[3] * (1 - a)};
                    std::memcpy(out, blended, sizeof(blended));
#endif
                    kind[x] = 1;
                }
            }
            ++x;
        }
        for (x = std::max(x, visible + 1); x <= lastCell; ++x)
            row[x] = 0;
    }
    ResetBounds();
}

void IconRasterizer::RenderMask(const VectorAsset& asset, uint32_t index, float scale)
{
    if (maskIndex == index)
        return;
    std::fill(mask.begin(), mask.begin() + ptrdiff_t(size_t(width) * size_t(height)), 0.0f);
    maskIndex = index;
    const VectorAsset::Mask& record = asset.masks[index];
    for (uint32_t s = 0; s < record.shapeCount; ++s)
    {
        const VectorAsset::MaskShape& shape = asset.maskShapes[size_t(record.firstShape) + s];
        AddPath(asset.maskVerbs.data() + shape.firstVerb, shape.verbCount, asset.maskPoints.data() + shape.firstPoint,
                shape.pointCount, scale);
        if (!drawn)
            continue;
        const float luminance = 0.2126f * shape.red + 0.7152f * shape.green + 0.0722f * shape.blue;
        for (int32_t y = minY; y <= maxY; ++y)
        {
            int32_t firstCell = 0, lastCell = 0;
            if (!TakeRowCells(y, firstCell, lastCell))
                continue;
            float* row = accumulation.data() + size_t(y) * size_t(stride);
            float sum = 0;
            const int32_t last = std::min(maxX, stride - 1);
            for (int32_t x = std::max(firstCell, 0); x <= last; ++x)
            {
                if (x > lastCell && sum == 0)
                    break;
                sum += row[x];
                row[x] = 0;
                if (x >= width)
                    continue;
                const float v = std::min(1.0f, std::fabs(sum));
                if (v > 0)
                {
                    float& m = mask[size_t(y) * size_t(width) + size_t(x)];
                    m = v * shape.alpha * luminance + (1 - v * shape.alpha) * m;
                }
            }
        }
        ResetBounds();
    }
}

void IconRasterizer::Resolve(std::pmr::vector<uint8_t>& out) const
{
    const size_t count = size_t(width) * size_t(height);
    out.resize(count * 4);
    const float* in = canvas.data();
    const uint8_t* kind = kinds.data();
    uint8_t* bytes = out.data();
    const uint32_t* packedByKind = kindPacked;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(255.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const auto convert = [&](const float* p) {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, scale), half));
    };
#endif
    const auto pixel = [&](size_t i) {
        const uint8_t k = kind[i];
        uint32_t packed = packedByKind[k];
        if (k == 1)
        {
#if defined(__SSE2__)
            const __m128i words = _mm_packs_epi32(convert(in + i * 4), _mm_setzero_si128());
            packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
            uint8_t channels[4];
            for (size_t c = 0; c < 4; ++c)
                channels[c] = IconByte(in[i * 4 + c]);
            std::memcpy(&packed, channels, 4);
#endif
        }
        std::memcpy(bytes + i * 4, &packed, 4);
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: runs of one kind are stored whole; float values are clamped (a NaN reads as
    // 0, as max(NaN, 0) gives 0), scaled, rounded by truncating + 0.5 and packed to bytes, which in 0..255
    // the saturating packs leave as they are.
    for (; i + 16 <= count; i += 16)
    {
        const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kind + i));
        const uint8_t k = kind[i];
        __m128i* target = reinterpret_cast<__m128i*>(bytes + i * 4);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8(char(k)))) != 0xFFFF)
        {
            // Mixed kinds: every pixel from the table first, then the float ones converted over them.
            uint32_t packed[16];
            for (size_t j = 0; j < 16; ++j)
                packed[j] = packedByKind[kind[i + j]];
            std::memcpy(bytes + i * 4, packed, sizeof(packed));
            for (uint32_t floats = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8(1)))); floats != 0;
                 floats &= floats - 1)
                pixel(i + size_t(__builtin_ctz(floats)));
            continue;
        }
        if (k == 1)
            for (size_t j = 0; j < 16; j += 4)
            {
                const float* p = in + (i + j) * 4;
                const __m128i low = _mm_packs_epi32(convert(p), convert(p + 4));
                const __m128i high = _mm_packs_epi32(convert(p + 8), convert(p + 12));
                _mm_storeu_si128(target + j / 4, _mm_packus_epi16(low, high));
            }
        else
        {
            const __m128i run = _mm_set1_epi32(int32_t(packedByKind[k]));
            for (size_t j = 0; j < 4; ++j)
                _mm_storeu_si128(target + j, run);
        }
    }
#endif
    for (; i < count; ++i)
        pixel(i);
}

// ---------------------------------------------------------------------------------------------------------
// The icon system

VectorIconSystem::VectorIconSystem(IAtlasBackend* atlasBackend, const VectorIconSettings& desc)
    : backend(atlasBackend), settings(desc), atlasWidth(std::max(64, desc.atlasWidth)),
      atlasHeight(std::max(64, desc.atlasHeight)), cursorX(desc.gutter), cursorY(desc.gutter)
{
    cache.max_load_factor(1.0f);
}

bool VectorIconSystem::RasterizeIcon(const VectorAsset& asset, int32_t px, const IconPalette& palette, IconCacheEntry& out)
{
    const Vec2 box = asset.viewBoxSize;
    if (px < 1 || asset.shapes.empty() || !IconScalable(box, float(px)))
        return false;
    const float s = float(px) / std::max(box.x, box.y);
    const int32_t w = std::max<int32_t>(1, int32_t(std::lround(std::min(box.x * s, MaxPixelSize))));
    const int32_t h = std::max<int32_t>(1, int32_t(std::lround(std::min(box.y * s, MaxPixelSize))));
    rasterizer.Begin(w, h);
    for (const VectorAsset::Shape& shape : asset.shapes)
    {
        Color color = shape.paletteIndex < asset.palette.size() ? asset.palette[shape.paletteIndex] : Color{1, 1, 1, 1};
        if (shape.paletteIndex < 4 && ((palette.overrideMask >> shape.paletteIndex) & 1u))
            color = palette.colors[shape.paletteIndex];
        const float paintAlpha = color.a * shape.alpha;
        if (!(paintAlpha > 0))
            continue;
        const bool masked = shape.maskIndex != VectorAsset::NoMask && shape.maskIndex < asset.masks.size();
        if (masked)
            rasterizer.RenderMask(asset, shape.maskIndex, s);
        rasterizer.AddPath(asset.verbs.data() + shape.firstVerb, shape.verbCount, asset.points.data() + shape.firstPoint,
                           shape.pointCount, s);
        rasterizer.CompositeShape(color, paintAlpha, masked);
    }
    rasterizer.Resolve(out.pixels);
    out.width = w;
    out.height = h;
    return true;
}

Vec2 VectorIconSystem::MeasureIcon(uint64_t handle, float pixelSize)
{
    const VectorAsset* asset = IconResolveAsset(handle);
    if (asset == nullptr || !std::isfinite(pixelSize))
        return {0, 0};
    return asset->Measure(std::min(pixelSize, MaxPixelSize));
}

bool VectorIconSystem::GetIcon(const IconRequest& request, IconImage& out)
{
    out = IconImage{};
    const VectorAsset* asset = IconResolveAsset(request.asset);
    // A NaN or infinite size is refused here, before any float-to-integer conversion.
    if (asset == nullptr || !std::isfinite(request.pixelSize) || request.pixelSize < 1)
        return false;
    const float size = std::min(request.pixelSize, MaxPixelSize);
    const IconCacheKey key{request.asset, uint32_t(std::max(1L, std::lround(size))), request.palette.Hash()};
    const auto found = cache.find(key);
    if (found != cache.end() && found->second.placed != 0)
    {
        found->second.lastUsed = frame;
        out.texture = texture;
        std::copy(std::begin(found->second.uv), std::end(found->second.uv), out.uv);
        out.size = {float(found->second.width), float(found->second.height)};
        return true;
    }
    IconCacheEntry entry;
    if (!RasterizeIcon(*asset, int32_t(key.size), request.palette, entry))
        return false;
    ++stats.rasterizations;
    entry.lastUsed = frame;
    if (atlasCreated == 0)
    {
        atlasCreated = 1;
        if (backend != nullptr)
            texture = backend->CreateAtlasTexture({atlasWidth, atlasHeight}, 1);
        stats.atlasBytes = texture.Index() != 0 ? uint32_t(atlasWidth) * uint32_t(atlasHeight) * 4u : 0u;
    }
    if (!PackIcon(entry) && lastRepackFrame != frame)
    {
        RepackAtlas();
        PackIcon(entry);
    }
    if (entry.placed == 0)
    {
        if (fullWarned == 0)
        {
            fullWarned = 1;
            QF_LOG_AT(LogLevel::Warn, "UI", kIconLogSource, __LINE__, "GetIcon",
                      "the icon atlas is full at {}x{} with {} live entries (more icons won't draw)", atlasWidth,
                      atlasHeight, cache.size());
        }
        return false;
    }
    out.texture = texture;
    std::copy(std::begin(entry.uv), std::end(entry.uv), out.uv);
    out.size = {float(entry.width), float(entry.height)};
    cache.insert_or_assign(key, std::move(entry));
    stats.liveEntries = uint32_t(cache.size());
    return true;
}

bool VectorIconSystem::PackIcon(IconCacheEntry& entry)
{
    const int32_t p = settings.gutter;
    entry.placed = 0;
    if (entry.width + 2 * p > atlasWidth)
        return false;
    if (cursorX + entry.width + p > atlasWidth)
    {
        cursorX = p;
        cursorY = cursorY + rowHeight + p;
        rowHeight = 0;
    }
    if (cursorY + entry.height + p > atlasHeight)
        return false;
    const int32_t x = cursorX;
    const int32_t y = cursorY;
    cursorX += entry.width + p;
    rowHeight = std::max(rowHeight, entry.height);
    if (texture.Value != 0 && backend != nullptr)
        backend->UploadAtlasRegion(texture, {x, y, entry.width, entry.height}, entry.pixels.data(), entry.pixels.size());
    entry.uv[0] = float(x) / float(atlasWidth);
    entry.uv[1] = float(y) / float(atlasHeight);
    entry.uv[2] = float(entry.width) / float(atlasWidth);
    entry.uv[3] = float(entry.height) / float(atlasHeight);
    entry.placed = 1;
    return true;
}

void VectorIconSystem::RepackAtlas()
{
    ++stats.repacks;
    lastRepackFrame = frame;
    const uint64_t threshold = frame >= settings.maxIdleFrames ? frame - settings.maxIdleFrames : 0;
    std::vector<IconCacheEntry*> kept;
    for (auto it = cache.begin(); it != cache.end();)
    {
        if (it->second.lastUsed < threshold)
            it = cache.erase(it);
        else
        {
            it->second.placed = 0;
            kept.push_back(&it->second);
            ++it;
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const IconCacheEntry* a, const IconCacheEntry* b) { return a->height > b->height; });
    cursorX = settings.gutter;
    cursorY = settings.gutter;
    rowHeight = 0;
    for (IconCacheEntry* entry : kept)
        PackIcon(*entry);
    stats.liveEntries = uint32_t(cache.size());
}

bool VectorIconSystem::GetAtlas(AtlasInfo& out) const
{
    if (texture.Value == 0)
        return false;
    out.texture = texture;
    out.width = atlasWidth;
    out.height = atlasHeight;
    out.kind = 1;
    out.liveEntries = uint32_t(cache.size());
    out.full = fullWarned;
    return true;
}

void VectorIconSystem::ReuploadAtlas()
{
    if (texture.Value == 0 || backend == nullptr)
        return;
    for (const auto& [key, entry] : cache)
        if (entry.placed != 0)
            backend->UploadAtlasRegion(texture,
                                       {int32_t(std::lround(float(atlasWidth) * entry.uv[0])),
                                        int32_t(std::lround(float(atlasHeight) * entry.uv[1])), entry.width, entry.height},
                                       entry.pixels.data(), entry.pixels.size());
}

const IconCacheEntry* VectorIconSystem::FindEntry(const IconCacheKey& key) const
{
    const auto found = cache.find(key);
    return found == cache.end() ? nullptr : &found->second;
}
} // namespace Quillfern::UI
