#include "VulkanTestDevice.h"

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;
using VulkanTesting::DeviceTest;

namespace
{
TextureDesc Flat(int32_t width, int32_t height, const char* name = "probe")
{
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    desc.usage = TextureUsage::Sampled | TextureUsage::TransferDst;
    desc.name = name;
    return desc;
}
} // namespace

TEST_F(DeviceTest, HandlesComeBackWithANewGeneration)
{
    SamplerDesc desc;
    const SamplerHandle first = CreateSamplerResource(device(), &desc);
    ASSERT_TRUE(first);
    const uint32_t live = GetSamplerCount(device());
    DestroyResource(device(), first);
    EXPECT_EQ(GetSamplerCount(device()), live - 1);
    const SamplerHandle second = CreateSamplerResource(device(), &desc);
    EXPECT_EQ(second.Index(), first.Index());
    EXPECT_EQ(second.Generation(), first.Generation() + 1);
    Take();
    DestroyResource(device(), first);
    DestroyResource(device(), SamplerHandle());
    const auto records = Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, LogLevel::Warn);
    EXPECT_EQ(records[0].Message,
              fmt::format("DestroyResource: stale sampler handle ({}, gen {})", first.Index(), first.Generation()));
    DestroyResource(device(), second);
}

TEST_F(DeviceTest, TextureRefusalsNameTheTexture)
{
    struct Case
    {
        const char* name;
        void (*change)(TextureDesc&);
        const char* message;
    };
    const Case cases[] = {
        {"zero width", [](TextureDesc& d) { d.width = 0; }, "CreateTextureResource: invalid desc ('probe')"},
        {"explicit 2D with cube", [](TextureDesc& d) { d.shape = uint8_t(0); d.cube = 1; },
         "CreateTextureResource: a 2D texture contradicts its cube flag ('probe')"},
        {"volume with layers", [](TextureDesc& d) { d.depth = 4; d.layers = 2; },
         "CreateTextureResource: a volume (depth 4) can't combine with layers or a cube ('probe')"},
        {"volume with cube", [](TextureDesc& d) { d.depth = 4; d.cube = 1; },
         "CreateTextureResource: a volume (depth 4) can't combine with layers or a cube ('probe')"},
        {"volume with mips", [](TextureDesc& d) { d.depth = 4; d.mips = 2; },
         "CreateTextureResource: a volume (depth 4) can't combine with mip levels ('probe')"},
        {"multisampled mips", [](TextureDesc& d) { d.samples = 4; d.mips = 2; d.usage = TextureUsage::RenderTarget; },
         "CreateTextureResource: 4x multisampling needs 1 mip and 1 layer ('probe')"},
        {"compressed multisampled", [](TextureDesc& d) { d.format = 11; d.samples = 4; d.mips = 2; },
         nullptr}, // the message depends on the adapter's BC support; checked below
        {"zero mips", [](TextureDesc& d) { d.mips = 0; },
         "CreateTextureResource: 0 mip level(s), a 16x8 texture has 1 to 5 ('probe')"},
        {"mips past the chain", [](TextureDesc& d) { d.mips = 6; },
         "CreateTextureResource: 6 mip level(s), a 16x8 texture has 1 to 5 ('probe')"},
        {"format above 14", [](TextureDesc& d) { d.format = 15; }, "CreateTextureResource: unknown format 15 ('probe')"},
        {"shape above 4", [](TextureDesc& d) { d.shape = uint8_t(5); }, "CreateTextureResource: unknown shape 5 ('probe')"},
    };
    const uint32_t live = GetTextureCount(device());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureDesc desc = Flat(16, 8);
        c.change(desc);
        EXPECT_FALSE(CreateTextureResource(device(), &desc));
        const auto records = Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        if (c.message != nullptr)
        {
            EXPECT_EQ(records[0].Message, c.message);
        }
        else if (impl().textureCompressionBC)
        {
            EXPECT_EQ(records[0].Message,
                      "CreateTextureResource: a block-compressed texture can't combine with multisampling ('probe')");
        }
    }
    EXPECT_EQ(GetTextureCount(device()), live);
}

TEST_F(DeviceTest, CubeLayersAreNormalized)
{
    struct Case
    {
        uint32_t layers;
        uint8_t cubeArray;
        uint32_t used;
        const char* warning;
    };
    const Case cases[] = {
        {8, 1, 12, "CreateTextureResource: cube array layers should be a multiple of 6, not 8 (using 12 for 'probe')"},
        {3, 0, 6, "CreateTextureResource: a cube has 6 layers, not 3 ('probe')"},
        {1, 0, 6, nullptr},
        {0, 1, 6, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layers);
        if (c.cubeArray != 0 && !impl().imageCubeArray)
            continue;
        TextureDesc desc = Flat(8, 8);
        desc.cube = 1;
        desc.cubeArray = c.cubeArray;
        desc.layers = c.layers;
        const TextureHandle texture = CreateTextureResource(device(), &desc);
        ASSERT_TRUE(texture);
        EXPECT_EQ(impl().textures.Resolve(texture.Value)->layers, c.used);
        EXPECT_EQ(impl().textures.Resolve(texture.Value)->subresourceViews.size(), c.used);
        const auto records = Take();
        EXPECT_EQ(records.size(), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr && !records.empty())
        {
            EXPECT_EQ(records[0].Message, c.warning);
        }
        DestroyResource(device(), texture);
    }
}

TEST_F(DeviceTest, BuffersMapByMemoryKindAndQueriesAreSilentOnStaleHandles)
{
    BufferDesc upload{1024, BufferUsage::Uniform | BufferUsage::DeviceAddress, uint8_t(BufferMemory::Upload), "upload"};
    BufferDesc local{1024, BufferUsage::Storage, uint8_t(BufferMemory::DeviceLocal), nullptr};
    const BufferHandle mapped = CreateBufferResource(device(), &upload);
    const BufferHandle unmapped = CreateBufferResource(device(), &local);
    ASSERT_TRUE(mapped && unmapped);
    EXPECT_NE(GetMappedPointer(device(), mapped), nullptr);
    EXPECT_EQ(GetMappedPointer(device(), unmapped), nullptr);
    EXPECT_NE(GetBufferDeviceAddress(device(), mapped), 0u);
    Take();
    EXPECT_EQ(GetBufferDeviceAddress(device(), unmapped), 0u);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn,
                            "GetBufferDeviceAddress: invalid handle or missing DeviceAddress usage"),
              1u);
    BufferDesc empty{0, 0, 0, nullptr};
    EXPECT_FALSE(CreateBufferResource(device(), &empty));
    EXPECT_EQ(CountMessages(Take(), LogLevel::Error, "CreateBufferResource: 0 size ('<unnamed>')"), 1u);
    DestroyResource(device(), mapped);
    DestroyResource(device(), unmapped);
    EXPECT_EQ(GetMappedPointer(device(), mapped), nullptr);
    EXPECT_EQ(GetTextureExtent(device(), TextureHandle(mapped.Value)), 0u);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DeviceTest, TextureQueriesAndSamplerAnisotropy)
{
    TextureDesc desc = Flat(16, 8);
    desc.mips = 5;
    desc.usage |= TextureUsage::RenderTarget;
    const TextureHandle texture = CreateTextureResource(device(), &desc);
    ASSERT_TRUE(texture);
    EXPECT_TRUE(IsTextureAlive(device(), texture));
    EXPECT_EQ(GetTextureExtent(device(), texture), (uint64_t(8) << 32) | 16);
    EXPECT_EQ(GetTextureFormat(device(), texture), PixelFormat::RGBA8Unorm);
    EXPECT_EQ(GetTextureState(device(), texture), ResourceState::Undefined);
    EXPECT_EQ(impl().textures.Resolve(texture.Value)->subresourceViews.size(), 5u); // one per mip of a render target
    DestroyResource(device(), texture);
    EXPECT_FALSE(IsTextureAlive(device(), texture));

    // Anisotropy beyond what the device was created with never reaches the sampler.
    const float adapterMaximum = impl().maxSamplerAnisotropy;
    for (float maximum : {1.0f, adapterMaximum})
    {
        impl().maxSamplerAnisotropy = maximum;
        SamplerDesc samplerDesc;
        samplerDesc.maxAnisotropy = 16;
        const SamplerHandle sampler = CreateSamplerResource(device(), &samplerDesc);
        EXPECT_TRUE(sampler);
        DestroyResource(device(), sampler);
    }
    impl().maxSamplerAnisotropy = adapterMaximum;
}

TEST_F(DeviceTest, SampleCountsAndPipelineCacheData)
{
    EXPECT_EQ(GetSupportedSampleCounts(device(), PixelFormat::Undefined, TextureUsage::RenderTarget), 1u);
    const uint32_t counts =
        GetSupportedSampleCounts(device(), PixelFormat::RGBA16Float, TextureUsage::RenderTarget | TextureUsage::TransferSrc);
    EXPECT_EQ(counts & 1u, 1u);
    EXPECT_EQ(counts & ~impl().colorSampleCounts, 0u);

    const uint64_t size = GetPipelineCacheData(device(), {});
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> small(static_cast<size_t>(size) - 1);
    EXPECT_EQ(GetPipelineCacheData(device(), small), 0u);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(GetPipelineCacheData(device(), bytes), size);
    const VkPipelineCache before = impl().pipelineCache;
    LoadPipelineCache(device(), bytes);
    EXPECT_NE(impl().pipelineCache, before);
    EXPECT_NE(impl().pipelineCache, VK_NULL_HANDLE);

    // Bytes from a damaged file or another adapter never reach the driver: the cache stays as it was.
    std::vector<uint8_t> otherAdapter = bytes;
    otherAdapter[16] ^= 0xff; // the first byte of the cache UUID
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 20);
    std::vector<uint8_t> noise(static_cast<size_t>(size), 0xab);
    const VkPipelineCache kept = impl().pipelineCache;
    for (std::vector<uint8_t>* damaged : {&otherAdapter, &truncated, &noise})
    {
        LoadPipelineCache(device(), *damaged);
        EXPECT_EQ(impl().pipelineCache, kept);
    }
    EXPECT_EQ(CountMessages(Take(), LogLevel::Info,
                            "LoadPipelineCache: the data wasn't made by this adapter and driver (current cache kept)"),
              3u);
}

TEST_F(DeviceTest, TexturesTheAdapterCannotMakeAreRefused)
{
    const uint32_t side2D = impl().maxImageDimension2D;
    const uint32_t side3D = impl().maxImageDimension3D;
    const uint32_t sideCube = impl().maxImageDimensionCube;
    const uint32_t layers = impl().maxImageArrayLayers;
    ASSERT_LT(side2D, uint32_t(INT32_MAX));
    ASSERT_LT(side3D, uint32_t(INT32_MAX));
    ASSERT_LT(sideCube, uint32_t(INT32_MAX));
    auto limits = [&](uint32_t side) { return fmt::format("({} texels a side, {} layers) ('probe')", side, layers); };
    struct Case
    {
        const char* name;
        TextureDesc desc;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"wider than a 2D image can be", Flat(int32_t(side2D) + 1, 1), ""});
    cases.back().message = fmt::format("CreateTextureResource: a {}x1 2D texture (depth 1, 1 layer(s)) exceeds the "
                                       "adapter's limits {}",
                                       side2D + 1, limits(side2D));
    cases.push_back({"more layers than an array can have", Flat(4, 4), ""});
    cases.back().desc.layers = layers + 1;
    cases.back().message = fmt::format("CreateTextureResource: a 4x4 2D array texture (depth 1, {} layer(s)) exceeds "
                                       "the adapter's limits {}",
                                       layers + 1, limits(side2D));
    cases.push_back({"deeper than a volume can be", Flat(4, 4), ""});
    cases.back().desc.depth = side3D + 1;
    cases.back().message = fmt::format("CreateTextureResource: a 4x4 3D texture (depth {}, 1 layer(s)) exceeds the "
                                       "adapter's limits {}",
                                       side3D + 1, limits(side3D));
    cases.push_back({"a cube face larger than a cube can have", Flat(int32_t(sideCube) + 1, int32_t(sideCube) + 1), ""});
    cases.back().desc.cube = 1;
    cases.back().message = fmt::format("CreateTextureResource: a {0}x{0} cube texture (depth 1, 6 layer(s)) exceeds "
                                       "the adapter's limits {1}",
                                       sideCube + 1, limits(sideCube));
    cases.push_back({"a cube with oblong faces", Flat(16, 8), ""});
    cases.back().desc.cube = 1;
    cases.back().message = "CreateTextureResource: a cube texture needs square faces, not 16x8 ('probe')";

    const uint32_t live = GetTextureCount(device());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CreateTextureResource(device(), &c.desc));
        const auto records = Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, LogLevel::Error);
        EXPECT_EQ(records[0].Message, c.message);
    }
    EXPECT_EQ(GetTextureCount(device()), live);
    // The largest a 2D image may be still works.
    const TextureDesc largest = Flat(int32_t(side2D), 1);
    const TextureHandle texture = CreateTextureResource(device(), &largest);
    EXPECT_TRUE(texture);
    DestroyResource(device(), texture);
}

TEST_F(DeviceTest, ComputeGroupLimitsComeFromTheAdapter)
{
    // Every adapter allows at least 65535 groups an axis and reports a finite count.
    for (uint32_t axis = 0; axis < 3; ++axis)
    {
        EXPECT_GE(GetMaxComputeGroups(device(), axis), 65535u) << axis;
        EXPECT_LT(GetMaxComputeGroups(device(), axis), UINT32_MAX) << axis;
    }
    EXPECT_EQ(GetMaxComputeGroups(device(), 3), 1u);
}
