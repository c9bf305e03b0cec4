// qfgpu triangle on the headless surface: the PNG it writes, read back pixel by pixel.

#include "../TriangleCommand.h"

#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace Quillfern;

namespace
{
using Pixel = std::array<uint8_t, 4>;

struct Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    Pixel At(uint32_t x, uint32_t y) const
    {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

bool Render(int32_t width, int32_t height, uint32_t msaa, Image& image)
{
    const std::string path = (std::filesystem::temp_directory_path() / "qf-triangle-test.png").string();
    GpuTool::TriangleOptions options;
    options.width = width;
    options.height = height;
    options.msaa = msaa;
    options.frames = 2;
    options.out = path;
    unsetenv("DISPLAY"); // the headless surface, whatever the machine has
    if (GpuTool::Triangle(options) != 0)
        return false;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return ImageFile::ReadPng(bytes, image.width, image.height, image.rgba);
}

const Pixel Blue{0, 0, 255, 255};
const std::set<Pixel> Texels{{255, 0, 0, 255}, {0, 255, 0, 255}, {255, 255, 255, 255}, {255, 255, 0, 255}};
} // namespace

TEST(TriangleCommand, BlueCornersTexelsInsideAndBlendedEdgesWithMsaa)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Image image;
    if (!Render(64, 48, 1, image))
        GTEST_SKIP() << "no Vulkan device with a headless surface";
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    for (const Pixel& corner : {image.At(0, 0), image.At(63, 0), image.At(0, 47), image.At(63, 47)})
        EXPECT_EQ(corner, Blue);
    std::set<Pixel> inside;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
        {
            const Pixel pixel = image.At(x, y);
            EXPECT_TRUE(pixel == Blue || Texels.count(pixel) == 1) << x << "," << y;
            if (pixel != Blue)
                inside.insert(pixel);
        }
    EXPECT_EQ(inside, Texels);

    Image smooth;
    ASSERT_TRUE(Render(64, 48, 4, smooth));
    size_t blended = 0;
    for (uint32_t y = 0; y < smooth.height; ++y)
        for (uint32_t x = 0; x < smooth.width; ++x)
            blended += smooth.At(x, y) != Blue && Texels.count(smooth.At(x, y)) == 0 ? 1 : 0;
    EXPECT_GT(blended, 0u);
}

TEST(TriangleCommand, RefusesSampleCountsTheAdapterCannotRender)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Image image;
    if (!Render(4, 4, 1, image))
        GTEST_SKIP() << "no Vulkan device with a headless surface";
    // lavapipe renders 1 and 4 samples; 8 used to write a fully transparent image and report success.
    for (const uint32_t msaa : {2u, 8u})
    {
        Image sampled;
        if (!Render(8, 8, msaa, sampled))
            continue;
        EXPECT_EQ(sampled.At(0, 0), Blue) << msaa << "x";
    }
}

TEST(ImageFile, PngRoundTripAndRefusals)
{
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const std::vector<uint8_t> png = ImageFile::EncodePng(3, 2, pixels);
    ASSERT_FALSE(png.empty());
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(ImageFile::ReadPng(png, width, height, decoded));
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(decoded, pixels);

    Quillfern::Testing::ScopedLogCapture capture;
    EXPECT_TRUE(ImageFile::EncodePng(4, 2, pixels).empty());
    const std::vector<uint8_t> garbage(32, 7);
    EXPECT_FALSE(ImageFile::ReadPng(garbage, width, height, decoded));
    EXPECT_FALSE(ImageFile::WritePng("/nonexistent-dir/x.png", 3, 2, pixels));
    EXPECT_EQ(capture.Take().size(), 3u);
}
