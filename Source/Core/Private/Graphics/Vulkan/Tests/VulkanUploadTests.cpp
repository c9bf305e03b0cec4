#include "VulkanTestDevice.h"

#include <array>
#include <functional>
#include <numeric>
#include <string>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using VulkanTesting::DeviceTest;

namespace
{
TextureHandle MakeTexture(Device& device, int32_t width, int32_t height, uint32_t mips, uint8_t usage,
                          PixelFormat format = PixelFormat::RGBA8Unorm)
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = static_cast<uint8_t>(format);
    desc.usage = usage;
    desc.mips = mips;
    desc.name = "upload probe";
    return CreateTextureResource(device, &desc);
}

constexpr uint8_t Copyable = TextureUsage::Sampled | TextureUsage::TransferSrc | TextureUsage::TransferDst;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}
} // namespace

TEST_F(DeviceTest, BufferUploadsAndReadbacksMoveBytes)
{
    BufferDesc desc{256, BufferUsage::Storage | BufferUsage::TransferSrc | BufferUsage::TransferDst, 0, "target"};
    const BufferHandle buffer = CreateBufferResource(device(), &desc);
    ASSERT_TRUE(buffer);
    const std::vector<uint8_t> bytes = Pattern(16, 1);
    UploadBuffer(device(), buffer, bytes, 240);
    EXPECT_EQ(impl().pendingBufferUploads.size(), 1u); // staged until the next submission
    std::vector<uint8_t> back(16);
    ReadbackBuffer(device(), buffer, back, 240); // the readback's submission carries the upload first
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(impl().pendingBufferUploads.empty());

    Take();
    UploadBuffer(device(), buffer, bytes, 241);
    std::vector<uint8_t> tooMany(32);
    ReadbackBuffer(device(), buffer, tooMany, 240);
    BufferDesc noSource{64, BufferUsage::Storage, 0, nullptr};
    const BufferHandle sealed = CreateBufferResource(device(), &noSource);
    ReadbackBuffer(device(), sealed, back, 0);
    const auto records = Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "UploadBuffer: range 241..257 exceeds buffer size 256"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "ReadbackBuffer: 32 bytes at 240 run past a 256-byte buffer"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "ReadbackBuffer: the buffer wasn't created with TransferSrc usage"),
              1u);

    // Mapped memory is written in place.
    BufferDesc mappedDesc{64, BufferUsage::Uniform | BufferUsage::TransferSrc, uint8_t(BufferMemory::Upload), nullptr};
    const BufferHandle mapped = CreateBufferResource(device(), &mappedDesc);
    UploadBuffer(device(), mapped, bytes, 8);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(GetMappedPointer(device(), mapped)) + 8, bytes.data(), 16), 0);
    EXPECT_TRUE(impl().pendingBufferUploads.empty());
    DestroyResource(device(), buffer);
    DestroyResource(device(), sealed);
    DestroyResource(device(), mapped);
}

TEST_F(DeviceTest, DestroyingABufferDropsItsPendingUploads)
{
    BufferDesc desc{64, BufferUsage::Storage | BufferUsage::TransferDst, 0, nullptr};
    const BufferHandle buffer = CreateBufferResource(device(), &desc);
    UploadBuffer(device(), buffer, Pattern(64, 3), 0);
    ASSERT_EQ(impl().pendingBufferUploads.size(), 1u);
    DestroyResource(device(), buffer);
    EXPECT_TRUE(impl().pendingBufferUploads.empty());
}

TEST_F(DeviceTest, TextureUploadsRegionsAndReadbacks)
{
    const TextureHandle texture = MakeTexture(device(), 8, 4, 2, Copyable);
    ASSERT_TRUE(texture);
    const std::vector<uint8_t> whole = Pattern(8 * 4 * 4, 5);
    UploadTexture(device(), texture, whole, 0, 0);
    EXPECT_EQ(GetTextureState(device(), texture), ResourceState::ShaderResource);

    // Two overlapping rectangles: the later one wins where they meet.
    const std::vector<uint8_t> red(2 * 2 * 4, 200);
    const std::vector<uint8_t> blue(2 * 2 * 4, 50);
    const TextureRegion first{0, 0, 2, 2};
    const TextureRegion second{1, 1, 2, 2};
    UploadTextureRegion(device(), texture, red, &first, 0);
    UploadTextureRegion(device(), texture, blue, &second, 0);
    EXPECT_EQ(impl().pendingTextureUploads.size(), 2u);
    std::vector<uint8_t> back(whole.size() + 16, 0xEE); // larger spans are accepted; only the mip is written
    ReadbackTexture(device(), texture, back, 0, 0);
    auto texel = [&](int x, int y) { return back[(y * 8 + x) * 4]; };
    EXPECT_EQ(texel(0, 0), 200);
    EXPECT_EQ(texel(1, 1), 50);
    EXPECT_EQ(texel(2, 2), 50);
    EXPECT_EQ(texel(3, 3), whole[(3 * 8 + 3) * 4]);
    EXPECT_EQ(back[whole.size()], 0xEE);
    EXPECT_EQ(GetTextureState(device(), texture), ResourceState::ShaderResource);

    Take();
    const TextureRegion outside{7, 0, 2, 1};
    UploadTextureRegion(device(), texture, red, &outside, 0);
    UploadTexture(device(), texture, whole, 2, 0);
    UploadTexture(device(), texture, red, 0, 0);
    std::vector<uint8_t> mipTwo(16);
    ReadbackTexture(device(), texture, mipTwo, 2, 0); // past the 2-mip chain
    std::vector<uint8_t> tooSmall(8);
    ReadbackTexture(device(), texture, tooSmall, 0, 0);
    const auto records = Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "UploadTextureRegion: region 2x1+7+0 exceeds mip 0 (8x4)"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "UploadTexture: mip 2 out of range (2)"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "UploadTexture: 16 bytes provided, mip 0 expects 128"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "ReadbackTexture: mip 2 out of range (2)"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "ReadbackTexture: 8 bytes provided, need 128"), 1u);
    DestroyResource(device(), texture);
}

TEST_F(DeviceTest, ReadbackLeavesTheStateByUsage)
{
    const TextureHandle target = MakeTexture(device(), 4, 4, 1, TextureUsage::RenderTarget | TextureUsage::TransferSrc);
    const TextureHandle sampled = MakeTexture(device(), 4, 4, 1, Copyable);
    std::vector<uint8_t> out(64);
    ReadbackTexture(device(), target, out, 0, 0);
    ReadbackTexture(device(), sampled, out, 0, 0);
    EXPECT_EQ(GetTextureState(device(), target), ResourceState::TransferSrc);
    EXPECT_EQ(GetTextureState(device(), sampled), ResourceState::ShaderResource);
    DestroyResource(device(), target);
    DestroyResource(device(), sampled);
}

TEST_F(DeviceTest, FailedStagingDropsUploadsAndZeroFillsReadbacks)
{
    const TextureHandle texture = MakeTexture(device(), 4, 4, 1, Copyable);
    const std::vector<uint8_t> bytes = Pattern(64, 9);
    UploadTexture(device(), texture, bytes, 0, 0);
    impl().injectedAllocationFailures = 1;
    UploadTexture(device(), texture, std::vector<uint8_t>(64, 1), 0, 0); // dropped
    std::vector<uint8_t> back(64);
    ReadbackTexture(device(), texture, back, 0, 0);
    EXPECT_EQ(back, bytes);
    impl().injectedAllocationFailures = 1;
    std::vector<uint8_t> zeroed(64, 0xCD);
    ReadbackTexture(device(), texture, zeroed, 0, 0);
    EXPECT_EQ(zeroed, std::vector<uint8_t>(64, 0));
    EXPECT_FALSE(IsDeviceLost(device()));
    DestroyResource(device(), texture);
}

TEST_F(DeviceTest, GenerateMipsFillsTheChain)
{
    const TextureHandle texture = MakeTexture(device(), 256, 64, 9, Copyable);
    ASSERT_TRUE(texture);
    std::vector<uint8_t> texels(256 * 64 * 4);
    for (size_t i = 0; i < texels.size(); i += 4)
    {
        texels[i] = 10;
        texels[i + 1] = 20;
        texels[i + 2] = 30;
        texels[i + 3] = 255;
    }
    UploadTexture(device(), texture, texels, 0, 0);
    GenerateMips(device(), texture);
    for (uint32_t mip : {1u, 6u, 8u})
    {
        SCOPED_TRACE(mip);
        const int32_t w = std::max(256 >> mip, 1);
        const int32_t h = std::max(64 >> mip, 1);
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        ReadbackTexture(device(), texture, out, mip, 0);
        EXPECT_EQ(out[0], 10);
        EXPECT_EQ(out[1], 20);
        EXPECT_EQ(out[2], 30);
        EXPECT_EQ(out[out.size() - 1], 255);
    }
    const TextureHandle single = MakeTexture(device(), 4, 4, 1, Copyable);
    GenerateMips(device(), single);
    EXPECT_EQ(GetTextureState(device(), single), ResourceState::Undefined);
    DestroyResource(device(), texture);
    DestroyResource(device(), single);
}

TEST_F(DeviceTest, GenerateMipsRefusesTexturesItCannotBlit)
{
    struct Case
    {
        const char* name;
        uint8_t usage;
        PixelFormat format;
        const char* message;
    };
    const Case cases[] = {
        {"no TransferSrc", TextureUsage::Sampled | TextureUsage::TransferDst, PixelFormat::RGBA8Unorm,
         "GenerateMips: the texture wasn't created with TransferSrc and TransferDst usage"},
        {"no TransferDst", TextureUsage::Sampled | TextureUsage::TransferSrc, PixelFormat::RGBA8Unorm,
         "GenerateMips: the texture wasn't created with TransferSrc and TransferDst usage"},
        {"depth", Copyable, PixelFormat::D32Float, "GenerateMips: the adapter can't filter format 9 into mips"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TextureHandle texture = MakeTexture(device(), 8, 8, 4, c.usage, c.format);
        ASSERT_TRUE(texture);
        Take();
        GenerateMips(device(), texture);
        const auto records = Take();
        ASSERT_EQ(records.size(), 1u) << records.back().Message;
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, c.message);
        EXPECT_EQ(GetTextureState(device(), texture), ResourceState::Undefined);
        DestroyResource(device(), texture);
    }
    // An integer format has no linear filter on this adapter or on any other that lacks the feature bit.
    const VkFormatFeatureFlags linear = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    if ((impl().formatFeatures[static_cast<uint8_t>(PixelFormat::R32Uint)] & linear) == 0)
    {
        const TextureHandle texture = MakeTexture(device(), 8, 8, 4, Copyable, PixelFormat::R32Uint);
        Take();
        GenerateMips(device(), texture);
        EXPECT_EQ(CountMessages(Take(), LogLevel::Error, "GenerateMips: the adapter can't filter format 8 into mips"), 1u);
        DestroyResource(device(), texture);
    }
}

TEST_F(DeviceTest, TransfersIntoResourcesWithoutTheUsageAreRefused)
{
    const TextureHandle sampledOnly = MakeTexture(device(), 4, 4, 1, TextureUsage::Sampled);
    BufferDesc storageDesc{256, BufferUsage::Storage, uint8_t(BufferMemory::DeviceLocal), "storage only"};
    const BufferHandle storageOnly = CreateBufferResource(device(), &storageDesc);
    TextureDesc multisampledDesc;
    multisampledDesc.width = 4;
    multisampledDesc.height = 4;
    multisampledDesc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    multisampledDesc.usage = TextureUsage::RenderTarget | TextureUsage::TransferSrc | TextureUsage::TransferDst;
    multisampledDesc.samples = 4;
    const TextureHandle multisampled = CreateTextureResource(device(), &multisampledDesc);
    ASSERT_TRUE(sampledOnly && storageOnly && multisampled);
    std::vector<uint8_t> texels(64, 5);
    const TextureRegion region{0, 0, 2, 2};
    struct Case
    {
        const char* message;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"UploadTexture: the texture wasn't created with TransferDst usage",
         [&] { UploadTexture(device(), sampledOnly, texels, 0, 0); }},
        {"UploadTextureRegion: the texture wasn't created with TransferDst usage",
         [&] { UploadTextureRegion(device(), sampledOnly, std::span<const uint8_t>(texels.data(), 16), &region, 0); }},
        {"ReadbackTexture: the texture wasn't created with TransferSrc usage",
         [&] { ReadbackTexture(device(), sampledOnly, texels, 0, 0); }},
        {"UploadTexture: a 4x multisampled texture can't be copied",
         [&] { UploadTexture(device(), multisampled, texels, 0, 0); }},
        {"UploadTextureRegion: a 4x multisampled texture can't be copied",
         [&] { UploadTextureRegion(device(), multisampled, std::span<const uint8_t>(texels.data(), 16), &region, 0); }},
        {"ReadbackTexture: a 4x multisampled texture can't be copied",
         [&] { ReadbackTexture(device(), multisampled, texels, 0, 0); }},
        {"UploadBuffer: the buffer wasn't created with TransferDst usage",
         [&] { UploadBuffer(device(), storageOnly, std::span<const uint8_t>(texels.data(), 16), 0); }},
    };
    Take();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        c.call();
        BeginFrame(device()); // a queued copy is recorded by the frame's EndFrame
        EndFrame(device());
        const auto records = Take();
        ASSERT_EQ(records.size(), 1u) << records.back().Message;
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, c.message);
    }
    EXPECT_EQ(GetTextureState(device(), sampledOnly), ResourceState::Undefined);
    EXPECT_EQ(GetTextureState(device(), multisampled), ResourceState::Undefined);
    // Mapped memory takes a plain copy whatever its usage.
    BufferDesc mappedDesc{64, BufferUsage::Uniform, uint8_t(BufferMemory::Upload), nullptr};
    const BufferHandle mapped = CreateBufferResource(device(), &mappedDesc);
    UploadBuffer(device(), mapped, std::span<const uint8_t>(texels.data(), 16), 0);
    EXPECT_EQ(static_cast<const uint8_t*>(GetMappedPointer(device(), mapped))[15], 5);
    EXPECT_TRUE(Take().empty());
    DestroyResource(device(), sampledOnly);
    DestroyResource(device(), storageOnly);
    DestroyResource(device(), multisampled);
    DestroyResource(device(), mapped);
}

TEST_F(DeviceTest, WritesLeaveATextureThatCannotBeSampledATransferDestination)
{
    // The shader-read layout needs the Sampled usage: a render target filled by uploads stays where copies left it.
    const TextureHandle target = MakeTexture(device(), 4, 4, 3, TextureUsage::RenderTarget | TextureUsage::TransferSrc |
                                                                   TextureUsage::TransferDst);
    ASSERT_TRUE(target);
    std::vector<uint8_t> texels(64, 40);
    UploadTexture(device(), target, texels, 0, 0);
    EXPECT_EQ(GetTextureState(device(), target), ResourceState::TransferDst);
    const TextureRegion corner{0, 0, 2, 2};
    const std::vector<uint8_t> patch(16, 90);
    UploadTextureRegion(device(), target, patch, &corner, 0);
    BeginFrame(device());
    EndFrame(device());
    EXPECT_EQ(GetTextureState(device(), target), ResourceState::TransferDst);
    GenerateMips(device(), target);
    EXPECT_EQ(GetTextureState(device(), target), ResourceState::TransferDst);
    std::vector<uint8_t> top(64);
    ReadbackTexture(device(), target, top, 0, 0);
    EXPECT_EQ(top[0], 90);
    EXPECT_EQ(top[63], 40);
    std::vector<uint8_t> last(4);
    ReadbackTexture(device(), target, last, 2, 0);
    EXPECT_EQ(GetTextureState(device(), target), ResourceState::TransferSrc);
    EXPECT_TRUE(Take().empty());
    DestroyResource(device(), target);
}

TEST_F(DeviceTest, BlockCompressedUploadsWantWholeBlocks)
{
    if (!impl().textureCompressionBC)
        GTEST_SKIP() << "adapter without textureCompressionBC";
    const TextureHandle texture = MakeTexture(device(), 256, 256, 9, TextureUsage::Sampled | TextureUsage::TransferDst,
                                              PixelFormat::BC7Unorm);
    ASSERT_TRUE(texture);
    Take();
    UploadTexture(device(), texture, std::vector<uint8_t>(100), 0, 0);
    UploadTexture(device(), texture, std::vector<uint8_t>(16), 8, 0);
    GenerateMips(device(), texture);
    const auto records = Take();
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "UploadTexture: 100 bytes provided, mip 0 expects 65536"), 1u);
    EXPECT_EQ(CountMessages(records, LogLevel::Error, "GenerateMips: a block-compressed texture has its chain"), 1u);
    EXPECT_EQ(records.size(), 2u);
    DestroyResource(device(), texture);
}

namespace
{
// What the texture queue records, in order: 'T' an image transition, 'B' a memory barrier, 'C' a copy.
std::string Recording;

void VKAPI_PTR CountBarrier(VkCommandBuffer, const VkDependencyInfo* dependency)
{
    Recording += dependency->imageMemoryBarrierCount != 0 ? 'T' : 'B';
}
void VKAPI_PTR CountCopy(VkCommandBuffer, const VkCopyBufferToImageInfo2*) { Recording += 'C'; }

PendingTextureUpload Region(TextureHandle texture, int32_t x, int32_t y, uint32_t mip)
{
    PendingTextureUpload entry;
    entry.texture = texture;
    entry.x = x;
    entry.y = y;
    entry.width = 4;
    entry.height = 4;
    entry.mip = mip;
    return entry;
}
} // namespace

TEST(VulkanUploads, RegionCopiesAreFencedOnlyWhereTheyOverlap)
{
    struct Case
    {
        const char* name;
        std::vector<std::array<int32_t, 3>> regions; // x, y, mip; all into one texture
        const char* recorded;
    };
    const Case cases[] = {
        {"overlapping", {{0, 0, 0}, {2, 2, 0}}, "TCBCT"},
        {"disjoint", {{0, 0, 0}, {4, 0, 0}}, "TCCT"},
        {"other mips", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}}, "TCCCT"},
        {"third overlaps the first only", {{0, 0, 0}, {8, 8, 0}, {1, 1, 0}}, "TCCBCT"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VulkanTesting::OfflineDevice offline;
        offline.impl.fd.vkCmdPipelineBarrier2 = &CountBarrier;
        offline.impl.fd.vkCmdCopyBufferToImage2 = &CountCopy;
        TextureRecord record;
        record.image = reinterpret_cast<VkImage>(uintptr_t(0x1000));
        record.width = 16;
        record.height = 16;
        record.mips = 3;
        record.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
        const TextureHandle texture(offline.impl.textures.Allocate(std::move(record)));
        for (const auto& region : c.regions)
            offline.impl.pendingTextureUploads.push_back(Region(texture, region[0], region[1], uint32_t(region[2])));
        Recording.clear();
        ReleaseList list;
        RecordPendingUploads(offline.impl, VK_NULL_HANDLE, list);
        EXPECT_EQ(Recording, c.recorded);
        EXPECT_EQ(list.buffers.size(), c.regions.size());
        EXPECT_TRUE(offline.impl.pendingTextureUploads.empty());
    }
}
