#include "BootManifest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace Quillfern;

namespace
{
constexpr const char* GuidA = "00000000000000aa-00000000000000bb";
constexpr const char* GuidB = "0123456789abcdef-fedcba9876543210";

struct ReadResult
{
    bool Ok;
    std::string Error;
    BootManifest Manifest;
};

ReadResult Read(const std::string* text)
{
    ReadResult result{false, {}, {}};
    result.Ok = result.Manifest.ReadText(text, result.Error);
    return result;
}

ReadResult Read(const std::string& text) { return Read(&text); }
} // namespace

TEST(BootManifest, ReadsProductNameAndScenesInOrder)
{
    const ReadResult result = Read(fmt::format(R"({{"formatVersion": 2, "productName": "Tarnholm", "extra": 1,
        "scenes": [{{"path": "Scenes/Boot.scene", "guid": "{}"}}, {{"guid": "{}"}}]}})",
                                               GuidA, GuidB));
    ASSERT_TRUE(result.Ok) << result.Error;
    EXPECT_EQ(result.Manifest.productName, "Tarnholm");
    ASSERT_EQ(result.Manifest.scenes.size(), 2u);
    EXPECT_EQ(result.Manifest.scenes[0].path, "Scenes/Boot.scene");
    EXPECT_EQ(result.Manifest.scenes[0].guid, (Guid{0xaa, 0xbb}));
    EXPECT_EQ(result.Manifest.scenes[1].path, "");
    EXPECT_EQ(result.Manifest.scenes[1].guid, (Guid{0x0123456789abcdefull, 0xfedcba9876543210ull}));
}

TEST(BootManifest, AcceptedVariants)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        const char* Product;
        size_t Scenes;
    };
    const Case cases[] = {
        {"fractional format truncates to 2", R"({"formatVersion": 2.7})", "", 0},
        {"null scenes", R"({"formatVersion": 2, "scenes": null, "productName": 5})", "", 0},
        {"empty scenes", R"({"formatVersion": 2, "scenes": [], "productName": "X"})", "X", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const ReadResult result = Read(c.Text);
        ASSERT_TRUE(result.Ok) << result.Error;
        EXPECT_EQ(result.Manifest.productName, c.Product);
        EXPECT_EQ(result.Manifest.scenes.size(), c.Scenes);
    }
}

TEST(BootManifest, RefusalsKeepTheManifestUnchanged)
{
    struct Case
    {
        const char* Name;
        std::string Text;
        std::string Error;
    };
    const std::string subject = "the package's boot manifest";
    const Case cases[] = {
        {"not JSON", "{nope", subject + " isn't valid JSON"},
        {"root not an object", "[1]", subject + " isn't valid JSON"},
        {"no format", R"({"productName": "X"})", subject + " has no formatVersion (not a Quillfern boot manifest)"},
        {"format as a string", R"({"formatVersion": "2"})",
         subject + " has no formatVersion (not a Quillfern boot manifest)"},
        {"format 3", R"({"formatVersion": 3})", subject + " is format 3 (this player reads format 2)"},
        {"scenes not an array", R"({"formatVersion": 2, "scenes": {}})",
         subject + ": \"scenes\" is present but isn't an array"},
        {"scene not an object", R"({"formatVersion": 2, "scenes": [7]})",
         subject + ": scene 0 isn't an object (expected { \"path\", \"guid\" })"},
        {"second scene lacks a guid",
         fmt::format(R"({{"formatVersion": 2, "scenes": [{{"guid": "{}"}}, {{"path": "B.scene"}}]}})", GuidA),
         subject + ": scene 1 ('B.scene') has no guid"},
        {"zero guid", R"({"formatVersion": 2, "scenes": [{"path": "Z", "guid": "0000000000000000-0000000000000000"}]})",
         subject + ": scene 0 ('Z') has no guid"},
        {"malformed guid", R"({"formatVersion": 2, "scenes": [{"path": "M", "guid": "123"}]})",
         subject + ": scene 0 ('M') has no guid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReadResult result{false, {}, {}};
        result.Manifest.productName = "kept";
        result.Ok = result.Manifest.ReadText(&c.Text, result.Error);
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Error, c.Error);
        EXPECT_EQ(result.Manifest.productName, "kept");
        EXPECT_TRUE(result.Manifest.scenes.empty());
    }
}

TEST(BootManifest, MissingDocument)
{
    const ReadResult result = Read(nullptr);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Error, "the package's boot manifest is missing (build was cooked incompletely)");
}

namespace
{
std::string Header(uint32_t width, uint32_t height)
{
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    return bytes;
}
std::string Image(uint32_t width, uint32_t height)
{
    return Header(width, height) + std::string(static_cast<size_t>(width) * height * 4, '\x7f');
}
} // namespace

TEST(IconDocument, ConsumedExactlyOrRejected)
{
    struct Case
    {
        const char* Name;
        std::string Document;
        bool Valid;
        size_t Images;
    };
    const Case cases[] = {
        {"one zero header: empty icon list", Header(0, 0), true, 0},
        {"two images", Image(2, 2) + Image(1, 3), true, 2},
        {"image then trailing zero header", Image(2, 2) + Header(0, 5), true, 1},
        {"image then header without pixels", Image(2, 2) + Header(16, 16), true, 1},
        {"image then 3 stray bytes", Image(2, 2) + "abc", false, 0},
        {"zero header then more bytes", Header(0, 0) + Image(1, 1), false, 0},
        {"partial pixels", Header(2, 2) + std::string(5, 'x'), false, 0},
        {"huge dimensions do not overflow", Header(0xFFFFFFFFu, 0xFFFFFFFFu) + "x", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<IconImage> images;
        EXPECT_EQ(ParseIconDocument(c.Document, images), c.Valid);
        EXPECT_EQ(images.size(), c.Images);
    }
}

TEST(IconDocument, ImagesPointAtTheirPixels)
{
    const std::string document = Image(2, 1) + Image(1, 1);
    std::vector<IconImage> images;
    ASSERT_TRUE(ParseIconDocument(document, images));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].pixels, reinterpret_cast<const uint8_t*>(document.data()) + 8);
    EXPECT_EQ(images[0].byteCount, 8u);
    EXPECT_EQ(images[1].pixels, reinterpret_cast<const uint8_t*>(document.data()) + 24);
    EXPECT_EQ(images[1].width, 1u);
}
