// The vector asset's cooked form and load checks, and the icon system: coverage, the nonzero rule, masks,
// palettes, cache keys, packing, repack, the full-atlas warning and re-upload.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/VectorAsset.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
void LoadSvg(VectorAsset& asset, const std::string& text)
{
    std::string error;
    ASSERT_TRUE(ParseSvg(asset, text, error)) << error;
}

struct CookedBytes
{
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
};

CookedBytes CookAsset(VectorAsset& asset)
{
    CookedBytes out;
    CookedStringTable strings;
    CookedWriter record(out.record, strings);
    CookedWriter payload(out.payload, strings);
    EXPECT_TRUE(asset.Cook(record, payload));
    return out;
}

bool LoadBytes(VectorAsset& asset, const CookedBytes& bytes, bool* recordFailed = nullptr)
{
    CookedReader record(bytes.record.data(), bytes.record.size());
    CookedReader payload(bytes.payload.data(), bytes.payload.size());
    const bool ok = asset.LoadCooked(record, payload);
    if (recordFailed != nullptr)
        *recordFailed = record.Failed;
    return ok;
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }

// The premultiplied pixel at (x, y) of a bitmap.
std::array<int, 4> Pixel(const IconCacheEntry& entry, int x, int y)
{
    const uint8_t* p = &entry.pixels[(size_t(y) * size_t(entry.width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

IconCacheEntry Rasterize(const std::string& svg, int px, const IconPalette& palette = {})
{
    VectorAsset asset;
    std::string error;
    EXPECT_TRUE(ParseSvg(asset, svg, error)) << error;
    VectorIconSystem icons(nullptr);
    IconCacheEntry entry;
    EXPECT_TRUE(icons.RasterizeIcon(asset, px, palette, entry));
    return entry;
}
} // namespace

TEST(VectorAsset, CookedLayoutAndRoundTrip)
{
    VectorAsset asset;
    LoadSvg(asset, "<svg viewBox=\"0 0 24 12\"><mask id=\"m\" maskUnits=\"userSpaceOnUse\"><polygon fill=\"white\" "
                   "points=\"0,0 4,0 4,4\"/></mask><polygon mask=\"url(#m)\" fill=\"red\" points=\"0,0 10,0 10,10\"/></svg>");
    const CookedBytes bytes = CookAsset(asset);
    ASSERT_EQ(bytes.record.size(), 44u);
    uint32_t header[11];
    std::memcpy(header, bytes.record.data(), 44);
    EXPECT_EQ(header[0], 1u);
    float width = 0;
    std::memcpy(&width, &header[1], 4);
    EXPECT_EQ(width, 24.0f);
    EXPECT_EQ(header[3], 4u); // verbs: M L L Z, no padding after four
    EXPECT_EQ(header[10], 1u);
    // 4 verbs, 3 points, 1 shape, 1 mask, 1 mask shape, 4 mask verbs, 3 mask points, 1 colour.
    EXPECT_EQ(bytes.payload.size(), 4u + 24 + 28 + 8 + 32 + 4 + 24 + 16);
    VectorAsset back;
    ASSERT_TRUE(LoadBytes(back, bytes));
    EXPECT_EQ(back.FormatVerbs(), asset.FormatVerbs());
    EXPECT_EQ(back.maskShapes.size(), 1u);
    const CookedBytes again = CookAsset(back);
    EXPECT_EQ(again.record, bytes.record);
    EXPECT_EQ(again.payload, bytes.payload);

    // Three verbs are followed by one zero byte.
    VectorAsset three;
    three.viewBoxSize = {1, 1};
    three.verbs = {VectorAsset::MoveTo, VectorAsset::LineTo, VectorAsset::Close};
    three.points = {{0, 0}, {1, 1}};
    const CookedBytes padded = CookAsset(three);
    ASSERT_EQ(padded.payload.size(), 4u + 16);
    EXPECT_EQ(padded.payload[3], 0);
    VectorAsset threeBack;
    ASSERT_TRUE(LoadBytes(threeBack, padded));
    EXPECT_EQ(threeBack.points[1].x, 1.0f);

    // An empty asset loads and validates.
    VectorAsset empty;
    VectorAsset emptyBack;
    EXPECT_TRUE(LoadBytes(emptyBack, CookAsset(empty)));
}

TEST(VectorAsset, LoadRefusals)
{
    VectorAsset asset;
    LoadSvg(asset, "<svg viewBox=\"0 0 4 4\"><rect fill=\"red\" width=\"2\" height=\"2\"/></svg>");
    const CookedBytes good = CookAsset(asset);
    struct HeaderCase
    {
        size_t offset;
        uint32_t value;
    };
    const HeaderCase headerCases[] = {{0, 2}, {40, 5}, {12, 4194305}, {36, 4194305}};
    for (const HeaderCase& c : headerCases)
    {
        CookedBytes bytes = good;
        PutU32(bytes.record, c.offset, c.value);
        VectorAsset back;
        bool recordFailed = true;
        EXPECT_FALSE(LoadBytes(back, bytes, &recordFailed)) << c.offset;
        EXPECT_FALSE(recordFailed) << c.offset;
    }
    CookedBytes shortRecord = good;
    shortRecord.record.resize(43);
    VectorAsset back;
    bool recordFailed = false;
    EXPECT_FALSE(LoadBytes(back, shortRecord, &recordFailed));
    EXPECT_TRUE(recordFailed);

    // A payload cut anywhere, even inside padding, is refused and marks its reader failed.
    VectorAsset masked;
    LoadSvg(masked, "<svg viewBox=\"0 0 4 4\"><mask id=\"m\" maskUnits=\"userSpaceOnUse\"><path fill=\"white\" "
                    "d=\"M0 0 H4 V4 Z\"/></mask><path mask=\"url(#m)\" d=\"M0 0 H2 V2 Z\"/></svg>");
    const CookedBytes full = CookAsset(masked);
    for (size_t length = 0; length < full.payload.size(); ++length)
    {
        CookedReader record(full.record.data(), full.record.size());
        CookedReader payload(full.payload.data(), length);
        VectorAsset cut;
        EXPECT_FALSE(cut.LoadCooked(record, payload)) << length;
        EXPECT_TRUE(payload.Failed) << length;
    }

    // Field edits of the loaded model that Validate must catch.
    struct ModelCase
    {
        const char* name;
        void (*edit)(VectorAsset&);
        bool valid;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (void)nan;
    const ModelCase modelCases[] = {
        {"as cooked", [](VectorAsset&) {}, true},
        {"palette index at the size", [](VectorAsset& a) { a.shapes[0].paletteIndex = 1; }, false},
        {"mask index at the count", [](VectorAsset& a) { a.shapes[0].maskIndex = 0; }, false},
        {"verb range past the end", [](VectorAsset& a) { a.shapes[0].verbCount = 7; }, false},
        {"verbs consume fewer points", [](VectorAsset& a) { a.verbs[1] = VectorAsset::Close; }, false},
        {"unknown verb", [](VectorAsset& a) { a.verbs[1] = 9; }, false},
        {"infinite point", [](VectorAsset& a) { a.points[1].x = std::numeric_limits<float>::infinity(); }, false},
        {"NaN alpha", [](VectorAsset& a) { a.shapes[0].alpha = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"NaN colour", [](VectorAsset& a) { a.palette[0].g = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"NaN viewBox", [](VectorAsset& a) { a.viewBoxSize.y = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"mask past the mask shapes", [](VectorAsset& a) { a.masks.push_back({0, 1}); a.shapes[0].maskIndex = 0; }, false},
    };
    for (const ModelCase& c : modelCases)
    {
        VectorAsset model;
        ASSERT_TRUE(LoadBytes(model, good));
        c.edit(model);
        EXPECT_EQ(model.Validate(), c.valid) << c.name;
        VectorAsset reloaded;
        EXPECT_EQ(LoadBytes(reloaded, CookAsset(model)), c.valid) << c.name;
    }

    const Vec2 measured = asset.Measure(24);
    EXPECT_EQ(measured.x, 24.0f);
    VectorAsset wide;
    wide.viewBoxSize = {48, 24};
    EXPECT_EQ(wide.Measure(24).y, 12.0f);
    EXPECT_EQ(wide.Measure(0).x, 0.0f);
}

TEST(IconRasterizer, Coverage)
{
    struct Case
    {
        const char* body; // inside a 4 x 4 viewBox, drawn at 4 px
        int x, y;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {"<rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>", 1, 1, {0, 0, 0, 255}},
        {"<rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>", 0, 0, {0, 0, 0, 0}},
        {"<rect x=\"0.5\" width=\"3\" height=\"4\"/>", 0, 2, {0, 0, 0, 128}},
        {"<rect x=\"0.5\" width=\"3\" height=\"4\"/>", 3, 2, {0, 0, 0, 128}},
        {"<rect y=\"0.25\" width=\"4\" height=\"0.5\"/>", 1, 0, {0, 0, 0, 128}},
        {"<polygon points=\"0,0 4,0 0,4\"/>", 1, 2, {0, 0, 0, 128}},
        {"<polygon points=\"0,0 4,0 0,4\"/>", 0, 0, {0, 0, 0, 255}},
        {"<polygon points=\"0,0 4,0 0,4\"/>", 3, 3, {0, 0, 0, 0}},
        {"<rect fill=\"red\" fill-opacity=\"0.5\" width=\"4\" height=\"4\"/>", 2, 2, {128, 0, 0, 128}},
        // Same winding twice fills the overlap once; the opposite winding cuts a hole.
        {"<path d=\"M0 0 H4 V4 H0 Z M0 0 H4 V4 H0 Z\"/>", 2, 2, {0, 0, 0, 255}},
        {"<path d=\"M0 0 H4 V4 H0 Z M1 1 V3 H3 V1 Z\"/>", 2, 2, {0, 0, 0, 0}},
        {"<path d=\"M0 0 H4 V4 H0 Z M1 1 V3 H3 V1 Z\"/>", 0, 2, {0, 0, 0, 255}},
        // Later shapes paint over earlier ones.
        {"<rect fill=\"red\" width=\"4\" height=\"4\"/><rect fill=\"blue\" width=\"2\" height=\"4\"/>", 1, 1, {0, 0, 255, 255}},
        // Masks: white shows, black hides, grey halves; areas outside the mask content hide.
        {"<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect fill=\"white\" width=\"2\" height=\"4\"/>"
         "<rect fill=\"#808080\" x=\"2\" width=\"1\" height=\"4\"/></mask><rect mask=\"url(#m)\" width=\"4\" height=\"4\"/>",
         0, 0, {0, 0, 0, 255}},
        {"<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect fill=\"white\" width=\"2\" height=\"4\"/>"
         "<rect fill=\"#808080\" x=\"2\" width=\"1\" height=\"4\"/></mask><rect mask=\"url(#m)\" width=\"4\" height=\"4\"/>",
         2, 0, {0, 0, 0, 128}},
        {"<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect fill=\"white\" width=\"2\" height=\"4\"/>"
         "<rect fill=\"#808080\" x=\"2\" width=\"1\" height=\"4\"/></mask><rect mask=\"url(#m)\" width=\"4\" height=\"4\"/>",
         3, 0, {0, 0, 0, 0}},
        {"<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect fill=\"black\" width=\"4\" height=\"4\"/></mask>"
         "<rect mask=\"url(#m)\" width=\"4\" height=\"4\"/>",
         1, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const IconCacheEntry entry = Rasterize(std::string("<svg viewBox=\"0 0 4 4\">") + c.body + "</svg>", 4);
        ASSERT_EQ(entry.width, 4);
        EXPECT_EQ(Pixel(entry, c.x, c.y), c.rgba) << c.body << " at " << c.x << "," << c.y;
    }
    // A circle's total coverage is the area of what it is flattened to: each quarter becomes 9 lines at this
    // size, so a 36-gon.
    const IconCacheEntry disc = Rasterize("<svg viewBox=\"0 0 64 64\"><circle cx=\"32\" cy=\"32\" r=\"20\"/></svg>", 64);
    double sum = 0;
    for (size_t i = 3; i < disc.pixels.size(); i += 4)
        sum += disc.pixels[i] / 255.0;
    EXPECT_NEAR(sum, 18 * 400 * std::sin(3.14159265 / 18), 0.5);
}

TEST(IconRasterizer, CookedRangeWithoutMoveToDoesNotDependOnEarlierIcons)
{
    // A loaded range may begin with a line: it starts from the origin, never from where the previous
    // icon's pen stopped, so the cached pixels do not depend on what was rasterised before.
    VectorAsset before;
    LoadSvg(before, "<svg viewBox=\"0 0 8 8\"><rect x=\"6\" y=\"2\" width=\"2\" height=\"2\"/></svg>");
    VectorAsset lineFirst;
    lineFirst.viewBoxSize = {8, 8};
    lineFirst.verbs = {VectorAsset::LineTo, VectorAsset::LineTo, VectorAsset::Close};
    lineFirst.points = {{8, 0}, {8, 8}};
    lineFirst.shapes = {{0, 3, 0, 2, 0, 1, VectorAsset::NoMask}};
    lineFirst.palette = {{0, 0, 0, 1}};
    ASSERT_TRUE(lineFirst.Validate());
    VectorIconSystem fresh(nullptr);
    IconCacheEntry alone;
    ASSERT_TRUE(fresh.RasterizeIcon(lineFirst, 8, {}, alone));
    VectorIconSystem used(nullptr);
    IconCacheEntry first, after;
    ASSERT_TRUE(used.RasterizeIcon(before, 8, {}, first));
    ASSERT_TRUE(used.RasterizeIcon(lineFirst, 8, {}, after));
    EXPECT_EQ(after.pixels, alone.pixels);
    EXPECT_EQ(Pixel(alone, 6, 1), (std::array<int, 4>{0, 0, 0, 255})); // the triangle (0,0) (8,0) (8,8)
}

TEST(IconRasterizer, SizesAndPalettes)
{
    const std::string wide = "<svg viewBox=\"0 0 24 12\"><rect fill=\"red\" width=\"24\" height=\"12\"/></svg>";
    const IconCacheEntry entry = Rasterize(wide, 32);
    EXPECT_EQ(entry.width, 32);
    EXPECT_EQ(entry.height, 16);
    const IconCacheEntry thin = Rasterize("<svg viewBox=\"0 0 1 100\"><rect width=\"1\" height=\"100\"/></svg>", 10);
    EXPECT_EQ(thin.width, 1);
    EXPECT_EQ(thin.height, 10);

    IconPalette blue;
    blue.colors[0] = {0, 0, 1, 1};
    blue.overrideMask = 1;
    EXPECT_EQ(Pixel(Rasterize(wide, 8, blue), 1, 1), (std::array<int, 4>{0, 0, 255, 255}));
    IconPalette hidden;
    hidden.colors[0] = {0, 0, 1, 0};
    hidden.overrideMask = 1;
    EXPECT_EQ(Pixel(Rasterize(wide, 8, hidden), 1, 1), (std::array<int, 4>{0, 0, 0, 0}));
    IconPalette unused;
    unused.colors[2] = {0, 1, 0, 1};
    unused.overrideMask = 0x04 | 0x30;
    EXPECT_EQ(Rasterize(wide, 8, unused).pixels, Rasterize(wide, 8).pixels);
    EXPECT_NE(unused.Hash(), IconPalette{}.Hash());
    IconPalette highBits;
    highBits.overrideMask = 0x10;
    EXPECT_NE(highBits.Hash(), IconPalette{}.Hash());
    // Colours whose bit is clear take no part in equality or the hash.
    IconPalette a = blue;
    IconPalette b = blue;
    b.colors[3] = {1, 1, 1, 1};
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.Hash(), b.Hash());
}

TEST(VectorIconSystem, CacheKeysAndRefusals)
{
    VectorAsset asset;
    LoadSvg(asset, "<svg viewBox=\"0 0 24 12\"><rect fill=\"red\" width=\"24\" height=\"12\"/></svg>");
    CpuAtlasBackend atlas;
    VectorIconSystem icons(&atlas);
    AtlasInfo info;
    EXPECT_FALSE(icons.GetAtlas(info));
    IconImage image;
    struct Refused
    {
        uint64_t asset;
        float size;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Refused refused[] = {{0, 24},
                               {asset.GetHandle(), 0.5f},
                               {asset.GetHandle(), std::numeric_limits<float>::quiet_NaN()},
                               {asset.GetHandle(), inf},
                               {asset.GetHandle(), -inf}};
    for (const Refused& r : refused)
    {
        image.size = {9, 9};
        EXPECT_FALSE(icons.GetIcon({r.asset, r.size, {}}, image)) << r.size;
        EXPECT_EQ(image.size.x, 0.0f);
        EXPECT_EQ(icons.MeasureIcon(r.asset, r.size).x, r.asset == 0 || !std::isfinite(r.size) ? 0.0f : 0.5f);
    }
    EXPECT_EQ(icons.GetStats().rasterizations, 0u);

    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 23.6f, {}}, image));
    EXPECT_EQ(image.size.x, 24.0f);
    EXPECT_EQ(image.size.y, 12.0f);
    EXPECT_EQ(image.uv[0], 2.0f / 1024.0f);
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 24.4f, {}}, image));
    EXPECT_EQ(icons.GetStats().rasterizations, 1u);
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 1000, {}}, image));
    EXPECT_EQ(image.size.x, 512.0f);
    EXPECT_EQ(icons.MeasureIcon(asset.GetHandle(), 1000).x, 512.0f);
    IconPalette green;
    green.colors[0] = {0, 1, 0, 1};
    green.overrideMask = 1;
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 24, green}, image));
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 16, {}}, image));
    EXPECT_EQ(icons.GetStats().rasterizations, 4u);
    EXPECT_EQ(icons.GetStats().liveEntries, 4u);
    EXPECT_EQ(icons.GetStats().atlasBytes, 1024u * 1024u * 4u);
    ASSERT_TRUE(icons.GetAtlas(info));
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.liveEntries, 4u);
    EXPECT_EQ(info.full, 0);
    // The green entry is in the atlas at its rectangle, premultiplied.
    const IconCacheEntry* entry = icons.FindEntry({asset.GetHandle(), 24, green.Hash()});
    ASSERT_NE(entry, nullptr);
    const int x = int(std::lround(entry->uv[0] * 1024)), y = int(std::lround(entry->uv[1] * 1024));
    EXPECT_EQ(atlas.pixels[(size_t(y + 3) * 1024 + size_t(x + 3)) * 4 + 1], 255);

    const size_t uploads = atlas.uploads.size();
    icons.ReuploadAtlas();
    EXPECT_EQ(atlas.uploads.size(), uploads + 4);
}

TEST(VectorIconSystem, RepackAndFullAtlas)
{
    VectorAsset asset;
    LoadSvg(asset, "<svg viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\"/></svg>");
    CpuAtlasBackend atlas;
    VectorIconSystem icons(&atlas, {64, 64, 2, 120});
    IconImage image;
    // 28-pixel icons: two fit in a row of 64 (2 + 28 + 2 + 28 + 2), two rows.
    for (float size : {28.0f, 27.0f, 26.0f, 25.0f})
        ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), size, {}}, image)) << size;
    Testing::ScopedLogCapture capture;
    // Nothing idle yet: the repack keeps every entry and the new one does not fit.
    EXPECT_FALSE(icons.GetIcon({asset.GetHandle(), 24, {}}, image));
    EXPECT_EQ(icons.GetStats().repacks, 1u);
    EXPECT_FALSE(icons.GetIcon({asset.GetHandle(), 23, {}}, image)); // same frame: no second repack
    EXPECT_EQ(icons.GetStats().repacks, 1u);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "the icon atlas is full at 64x64 with 4 live entries (more icons won't draw)");
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    AtlasInfo info;
    ASSERT_TRUE(icons.GetAtlas(info));
    EXPECT_EQ(info.full, 1);

    // Keep one entry in use; after 120 further frames the others are dropped by the next repack.
    for (int frame = 0; frame < 121; ++frame)
    {
        icons.NextFrame();
        ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 28, {}}, image));
    }
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 24, {}}, image));
    EXPECT_EQ(icons.GetStats().repacks, 2u);
    EXPECT_EQ(icons.GetStats().liveEntries, 2u);
    EXPECT_EQ(image.uv[0], 32.0f / 64.0f); // the kept 28-pixel entry went first
    EXPECT_TRUE(capture.Take().empty());

    // After a device restore the atlas is blank; re-uploading puts every placed entry back at its
    // current rectangle, the kept entry at the place the repack gave it.
    IconImage kept;
    ASSERT_TRUE(icons.GetIcon({asset.GetHandle(), 28, {}}, kept));
    EXPECT_EQ(kept.uv[0], 2.0f / 64.0f);
    std::fill(atlas.pixels.begin(), atlas.pixels.end(), uint8_t(0));
    icons.ReuploadAtlas();
    const auto atlasAlpha = [&](const IconImage& icon, int dx, int dy)
    {
        const int x = int(std::lround(icon.uv[0] * 64)) + dx, y = int(std::lround(icon.uv[1] * 64)) + dy;
        return atlas.pixels[(size_t(y) * 64 + size_t(x)) * 4 + 3];
    };
    for (const IconImage* icon : {&kept, &image})
    {
        EXPECT_EQ(atlasAlpha(*icon, 0, 0), 255);
        EXPECT_EQ(atlasAlpha(*icon, int(icon->size.x) - 1, int(icon->size.y) - 1), 255);
        EXPECT_EQ(atlasAlpha(*icon, int(icon->size.x), 0), 0); // the gutter stays clear
    }
}

TEST(VectorIconSystem, ViewBoxTooSmallToScale)
{
    // A viewBox side so small that a pixel size divided by it overflows is refused like one without area:
    // no infinite size reaches layout and no bitmap of the wrong size is made.
    VectorAsset tiny;
    LoadSvg(tiny, "<svg viewBox=\"0 0 1e-39 1e-39\"><rect width=\"1e-39\" height=\"1e-39\"/></svg>");
    EXPECT_EQ(tiny.Measure(16).x, 0.0f);
    EXPECT_EQ(tiny.Measure(16).y, 0.0f);
    CpuAtlasBackend atlas;
    VectorIconSystem icons(&atlas);
    EXPECT_EQ(icons.MeasureIcon(tiny.GetHandle(), 16).x, 0.0f);
    IconImage image;
    EXPECT_FALSE(icons.GetIcon({tiny.GetHandle(), 16, {}}, image));
    IconCacheEntry entry;
    EXPECT_FALSE(icons.RasterizeIcon(tiny, 16, {}, entry));
    // Small but scalable still draws.
    VectorAsset small;
    LoadSvg(small, "<svg viewBox=\"0 0 1e-30 1e-30\"><rect width=\"1e-30\" height=\"1e-30\"/></svg>");
    ASSERT_TRUE(icons.GetIcon({small.GetHandle(), 16, {}}, image));
    EXPECT_EQ(image.size.x, 16.0f);
}

namespace
{
uint64_t IconPixelHash(const IconCacheEntry& entry)
{
    uint64_t h = 0xcbf29ce484222325ull ^ (uint64_t(uint32_t(entry.width)) << 32 | uint32_t(entry.height));
    for (uint8_t byte : entry.pixels)
        h = (h ^ byte) * 0x100000001b3ull;
    return h;
}
} // namespace

TEST(IconRasterizer, BitmapsMatchRecordedOutput)
{
    // Whole bitmaps of the sample gear and of icons that mix masks, translucency, overlap and outlines
    // leaving the view, against hashes recorded from the plain whole-canvas rasteriser. One rasteriser
    // draws them all in turn, so nothing may leak from one bitmap into the next. Rounding may move a byte
    // by one step from the recorded bitmap, and only where a translucent colour's value lands on a half
    // step: inside such a shape the recorded bitmap has a few runs where float residue left the coverage
    // just short of full. Those bytes are listed as runs (a first byte, how many, four bytes apart, their
    // recorded value); each must be exactly one step above it, is put back, and the hash must then match,
    // so no other byte may differ at all.
    std::string gear;
    {
        std::ifstream file(QF_CONTENT_DIR "/Assets/UI/Icons/Gear.svg");
        std::stringstream text;
        text << file.rdbuf();
        gear = text.str();
    }
    const std::string masked =
        "<svg viewBox=\"0 0 32 32\">"
        "<mask id=\"a\" maskUnits=\"userSpaceOnUse\"><circle cx=\"16\" cy=\"16\" r=\"12\" fill=\"white\"/>"
        "<rect x=\"4\" y=\"14\" width=\"24\" height=\"4\" fill=\"#404040\"/></mask>"
        "<mask id=\"b\" maskUnits=\"userSpaceOnUse\"><polygon fill=\"#c0c0c0\" points=\"0,0 32,0 0,32\"/></mask>"
        "<rect mask=\"url(#a)\" fill=\"red\" width=\"32\" height=\"32\"/>"
        "<circle mask=\"url(#b)\" fill=\"blue\" fill-opacity=\"0.7\" cx=\"20\" cy=\"20\" r=\"10\"/>"
        "<rect mask=\"url(#a)\" fill=\"#00ff00\" x=\"10\" y=\"2\" width=\"4\" height=\"28\"/></svg>";
    const std::string layered =
        "<svg viewBox=\"0 0 20 10\"><circle cx=\"2\" cy=\"5\" r=\"6\" fill=\"#336699\"/>"
        "<ellipse cx=\"12\" cy=\"5\" rx=\"9\" ry=\"3\" fill=\"#ff8800\" fill-opacity=\"0.6\"/>"
        "<path d=\"M0 0 L20 10 L20 0 Z M5 0 L5 10 L0 10\" fill=\"black\" opacity=\"0.3\"/>"
        "<rect x=\"-5\" y=\"8\" width=\"30\" height=\"5\" rx=\"2\" fill=\"white\"/></svg>";
    IconPalette recoloured;
    recoloured.colors[0] = {1, 0.5f, 0, 1};
    recoloured.colors[1] = {0.2f, 0.9f, 0.4f, 0.5f};
    recoloured.overrideMask = 3;
    struct Case
    {
        const std::string* svg;
        int px;
        const IconPalette* palette;
        uint64_t hash;
        struct OneStepRun
        {
            size_t first;
            size_t count;
            int recorded;
        };
        std::vector<OneStepRun> oneStep = {};
    };
    const IconPalette none;
    const Case cases[] = {
        {&gear, 256, &none, 2962528160351276006ull},
        {&gear, 24, &none, 8063380224607651629ull},
        {&gear, 1, &none, 2547529350611136618ull},
        {&gear, 5, &none, 2581850993011561248ull},
        {&gear, 37, &none, 2512877822642306960ull},
        {&gear, 64, &none, 3901194949936952309ull},
        {&gear, 512, &none, 9714893529059199175ull},
        {&gear,
         64,
         &recoloured,
         5335883972355220035ull,
         {{2417, 8, 127},  {3161, 20, 127}, {3257, 7, 127},  {3625, 44, 127}, {6301, 5, 178},  {6337, 5, 127},
          {6481, 4, 178},  {6561, 4, 178},  {6701, 7, 127},  {6841, 7, 127},  {7593, 4, 178},  {7613, 14, 127},
          {8009, 4, 178},  {8105, 4, 178},  {9517, 7, 127},  {9657, 7, 127},  {9889, 4, 178},  {9913, 7, 127},
          {10325, 6, 178}, {10389, 6, 178}, {12585, 44, 127}, {13937, 8, 127}}},
        {&masked, 200, &none, 15791892109520432337ull},
        {&masked, 13, &none, 1998821558196646256ull},
        {&masked, 32, &none, 6141317261427565748ull},
        {&layered, 300, &none, 11346379209232523044ull},
        {&layered, 9, &none, 13559665194567066756ull},
        {&layered, 40, &none, 15658613977664569710ull},
        {&layered, 40, &recoloured, 12803879758972404447ull, {{1991, 7, 76}, {2311, 11, 76}}},
    };
    VectorIconSystem icons(nullptr);
    for (const Case& c : cases)
    {
        VectorAsset asset;
        LoadSvg(asset, *c.svg);
        IconCacheEntry entry;
        ASSERT_TRUE(icons.RasterizeIcon(asset, c.px, *c.palette, entry));
        for (const Case::OneStepRun& run : c.oneStep)
            for (size_t index = run.first; index < run.first + 4 * run.count; index += 4)
            {
                ASSERT_LT(index, entry.pixels.size());
                EXPECT_EQ(int(entry.pixels[index]), run.recorded + 1) << "byte " << index;
                entry.pixels[index] = uint8_t(run.recorded);
            }
        EXPECT_EQ(IconPixelHash(entry), c.hash) << "case " << (&c - cases) << " at " << c.px << " px";
    }
}

TEST(IconRasterizer, MoreOpaqueColoursThanItsTableThenTranslucentOverThem)
{
    // Each column its own opaque colour, more colours than the rasteriser keeps as whole-pixel kinds, then
    // a half-transparent white over the lower row; the next bitmap must start empty.
    constexpr int32_t kColumns = 300;
    IconRasterizer raster;
    raster.Begin(kColumns, 2);
    const auto rect = [&](float x0, float y0, float x1, float y1) {
        raster.AddLine({x0, y0}, {x0, y1});
        raster.AddLine({x1, y1}, {x1, y0});
    };
    const auto colourOf = [](int32_t i) { return Color{float(i) / 299.0f, float(i % 7) / 6.0f, 1.0f - float(i) / 299.0f, 1.0f}; };
    for (int32_t i = 0; i < kColumns; ++i)
    {
        rect(float(i), 0, float(i + 1), 2);
        raster.CompositeShape(colourOf(i), 1.0f, false);
    }
    rect(0, 1, float(kColumns), 2);
    raster.CompositeShape(Color{1, 1, 1, 1}, 0.5f, false);
    std::pmr::vector<uint8_t> out;
    raster.Resolve(out);
    ASSERT_EQ(out.size(), size_t(kColumns) * 2 * 4);
    const auto byteOf = [](float v) { return int(uint8_t(std::min(1.0f, std::max(0.0f, v)) * 255.0f + 0.5f)); };
    for (int32_t i = 0; i < kColumns; ++i)
    {
        const Color c = colourOf(i);
        const float top[4] = {c.r, c.g, c.b, 1.0f};
        for (int32_t ch = 0; ch < 4; ++ch)
        {
            ASSERT_EQ(int(out[size_t(i) * 4 + size_t(ch)]), byteOf(top[ch])) << "column " << i << " channel " << ch;
            const float below = 1.0f * 0.5f + top[ch] * (1 - 0.5f);
            ASSERT_EQ(int(out[size_t(kColumns + i) * 4 + size_t(ch)]), byteOf(below)) << "column " << i << " channel " << ch;
        }
    }
    raster.Begin(kColumns, 2);
    rect(0, 0, 1, 1);
    raster.CompositeShape(Color{1, 0, 0, 1}, 1.0f, false);
    raster.Resolve(out);
    EXPECT_EQ(int(out[0]), 255);
    EXPECT_TRUE(std::all_of(out.begin() + 4, out.end(), [](uint8_t b) { return b == 0; }));
}
