// Set layouts, the texture table and pipeline creation, on fake limits and on the shared device.

#include "VulkanTestDevice.h"

#include <Quillfern/Tools/GlslCompiler.h>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;

namespace
{
const char* const VertexSource = R"(#version 450
void main() { vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }
)";
const char* const PixelSource = R"(#version 450
layout(constant_id = 0) const uint c0 = 0; layout(constant_id = 1) const uint c1 = 0;
layout(constant_id = 2) const uint c2 = 0; layout(constant_id = 3) const uint c3 = 0;
layout(constant_id = 4) const uint c4 = 0; layout(constant_id = 5) const uint c5 = 0;
layout(constant_id = 6) const uint c6 = 0; layout(constant_id = 7) const uint c7 = 0;
layout(location = 0) out vec4 color;
void main() { color = vec4(float(c0 + c1 + c2 + c3 + c4 + c5 + c6 + c7) * 0.0 + 1.0); }
)";

struct Shaders
{
    Glsl::CompileResult vertex = Glsl::Compile(VertexSource, Glsl::Stage::Vertex);
    Glsl::CompileResult pixel = Glsl::Compile(PixelSource, Glsl::Stage::Pixel);
};
const Shaders& GetShaders()
{
    static const Shaders shaders;
    return shaders;
}

GraphicsPipelineDesc BasicDesc(std::span<const ShaderBinding> bindings = {})
{
    const Shaders& shaders = GetShaders();
    GraphicsPipelineDesc desc;
    desc.vertexCode = shaders.vertex.words.data();
    desc.vertexCodeSize = shaders.vertex.SizeBytes();
    desc.pixelCode = shaders.pixel.words.data();
    desc.pixelCodeSize = shaders.pixel.SizeBytes();
    desc.colorFormats[0] = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    desc.colorCount = 1;
    desc.depth = static_cast<uint8_t>(DepthMode::Off);
    desc.bindings = bindings.data();
    desc.bindingCount = bindings.size();
    desc.name = "probe";
    return desc;
}
} // namespace

TEST(SetLayoutKey, FoldsEachBindingsNumberKindAndStages)
{
    EXPECT_EQ(ComputeSetLayoutKey(nullptr, 0), 0x14650fb0739d0383ull);
    const ShaderBinding one{0, 5, 2, 3};
    uint64_t expected = 0x14650fb0739d0383ull;
    expected = (expected ^ 5) * 0x100000001b3ull;
    expected = (expected ^ (2ull << 8)) * 0x100000001b3ull;
    expected = (expected ^ (3ull << 16)) * 0x100000001b3ull;
    EXPECT_EQ(ComputeSetLayoutKey(&one, 1), expected);
    // The set index is not part of the key.
    const ShaderBinding other{2, 5, 2, 3};
    EXPECT_EQ(ComputeSetLayoutKey(&other, 1), expected);
}

TEST(TextureTableSizes, FollowTheAdapterLimits)
{
    struct Case
    {
        uint32_t samplers, images;
        bool built;
        uint32_t expected[4];
    };
    const Case cases[] = {{300, 1000000, true, {256, 4096, 256, 256}},
                          {300, 200, true, {256, 102, 17, 17}},
                          {16, 1000000, false, {0, 4096, 256, 256}},
                          {300, 71, false, {256, 7, 0, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.samplers << " / " << c.images);
        Quillfern::Testing::ScopedLogCapture capture;
        uint32_t sizes[4]{};
        EXPECT_EQ(ComputeTableSizes(c.samplers, c.images, sizes), c.built);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(sizes[i], c.expected[i]);
        const std::string warning = fmt::format("Device limits too low for texture table ({} sampler(s), {} image(s))",
                                                c.samplers, c.images);
        EXPECT_EQ(CountMessages(capture.Take(), LogLevel::Warn, warning), c.built ? 0u : 1u);
    }
}

TEST(GlslCompiler, NamesTheEntryPointAndReportsErrors)
{
    EXPECT_FALSE(GetShaders().vertex.words.empty()) << GetShaders().vertex.error;
    const Glsl::CompileResult broken = Glsl::Compile("#version 450\nvoid main() { nope; }", Glsl::Stage::Pixel, "broken");
    EXPECT_TRUE(broken.words.empty());
    EXPECT_NE(broken.error.find("broken"), std::string::npos);
}

TEST_F(DeviceTest, TextureTableOnThisAdapter)
{
    ASSERT_TRUE(impl().textureTableInUse);
    const uint32_t expected[4] = {256, 4096, 256, 256};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(impl().table.capacity[i], expected[i]);
}

TEST_F(DeviceTest, TableIndicesAreKeptRefusedAndReusedTwoFramesLater)
{
    auto make = [&](uint8_t format, uint8_t usage, uint32_t samples, uint32_t layers) {
        TextureDesc desc;
        desc.width = 4;
        desc.height = 4;
        desc.format = format;
        desc.usage = usage;
        desc.samples = samples;
        desc.layers = layers;
        return CreateTextureResource(device(), &desc);
    };
    const uint8_t rgba = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
    const TextureHandle texture = make(rgba, TextureUsage::Sampled, 1, 1);
    const int32_t index = GetTextureTableIndex(device(), texture);
    EXPECT_GE(index, 0);
    EXPECT_EQ(GetTextureTableIndex(device(), texture), index);

    const TextureHandle refused[] = {make(rgba, TextureUsage::Sampled, 1, 3),
                                     make(static_cast<uint8_t>(PixelFormat::D32Float), TextureUsage::Sampled | TextureUsage::DepthStencil, 1, 1),
                                     make(rgba, TextureUsage::Sampled | TextureUsage::RenderTarget, 4, 1),
                                     make(rgba, TextureUsage::RenderTarget, 1, 1)};
    for (TextureHandle handle : refused)
    {
        EXPECT_EQ(GetTextureTableIndex(device(), handle), -1);
        DestroyResource(device(), handle);
    }
    EXPECT_EQ(GetTextureTableIndex(device(), TextureHandle(0)), -1);

    DestroyResource(device(), texture);
    const TextureHandle second = make(rgba, TextureUsage::Sampled, 1, 1);
    EXPECT_NE(GetTextureTableIndex(device(), second), index);
    const TextureHandle third = make(rgba, TextureUsage::Sampled, 1, 1);
    for (int frame = 0; frame < 2; ++frame)
    {
        BeginFrame(device());
        EndFrame(device());
    }
    EXPECT_EQ(GetTextureTableIndex(device(), third), index); // last released, first reused
    DestroyResource(device(), second);
    DestroyResource(device(), third);

    SamplerDesc samplerDesc;
    const SamplerHandle sampler = CreateSamplerResource(device(), &samplerDesc);
    EXPECT_GE(GetSamplerTableIndex(device(), sampler), 0);
    EXPECT_EQ(GetSamplerTableIndex(device(), sampler), GetSamplerTableIndex(device(), sampler));
    DestroyResource(device(), sampler);
}

TEST_F(DeviceTest, TableBindingRefusesWhenFull)
{
    DeviceImpl& d = impl();
    const uint32_t savedNext = d.table.next[3];
    auto savedFree = d.table.freeList[3];
    d.table.freeList[3].clear();
    d.table.next[3] = d.table.capacity[3];
    EXPECT_EQ(AllocateTableIndex(d, 3), -1);
    ReleaseTableIndex(d, 3, 7);
    EXPECT_EQ(AllocateTableIndex(d, 3), 7);
    d.table.next[3] = savedNext;
    d.table.freeList[3] = savedFree;
}

TEST_F(DeviceTest, PipelineRefusals)
{
    const ShaderBinding setFour[] = {{4, 0, 0, 0}};
    const SpecializationConstant constants[9] = {};
    struct Case
    {
        const char* name;
        void (*change)(GraphicsPipelineDesc&);
        std::span<const ShaderBinding> bindings;
        const char* message;
    };
    const Case cases[] = {
        {"no vertex", [](GraphicsPipelineDesc& d) { d.vertexCodeSize = 0; }, {}, "CreateGraphicsPipeline: missing the vertex stage ('probe')"},
        {"colour without pixel", [](GraphicsPipelineDesc& d) { d.pixelCodeSize = 0; }, {},
         "CreateGraphicsPipeline: a pipeline with color attachments needs a px stage ('probe')"},
        {"push 129", [](GraphicsPipelineDesc& d) { d.pushConstantSize = 129; }, {}, "CreateGraphicsPipeline: push constants 129 B exceed the 128 B budget"},
        {"nine constants", [](GraphicsPipelineDesc& d) { d.specializationCount = 9; }, {},
         "CreateGraphicsPipeline: 9 specialization constants exceed 8 allowed"},
        {"set 4", [](GraphicsPipelineDesc&) {}, setFour, "CreateGraphicsPipeline: set idx exceeds the set-3 convention"},
        {"odd code size", [](GraphicsPipelineDesc& d) { d.vertexCodeSize -= 2; }, {},
         "CreateGraphicsPipeline: shader module creation failed ('probe')"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GraphicsPipelineDesc desc = BasicDesc(c.bindings);
        desc.specialization = constants;
        c.change(desc);
        EXPECT_FALSE(CreateGraphicsPipeline(device(), desc));
        EXPECT_EQ(CountMessages(Take(), LogLevel::Error, c.message), 1u);
    }
    ComputePipelineDesc compute;
    compute.name = "kernel";
    EXPECT_FALSE(CreateComputePipeline(device(), compute));
    EXPECT_EQ(CountMessages(Take(), LogLevel::Error, "CreateComputePipeline: no kernel stage ('kernel')"), 1u);
}

TEST_F(DeviceTest, PipelinesAtTheLimitsAndTheirLayouts)
{
    const uint32_t before = GetPipelineCount(device());
    const SpecializationConstant constants[8] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}};
    GraphicsPipelineDesc limits = BasicDesc();
    limits.pushConstantSize = 128;
    limits.specialization = constants;
    limits.specializationCount = 8;
    const PipelineHandle atLimits = CreateGraphicsPipeline(device(), limits);
    EXPECT_TRUE(atLimits);

    GraphicsPipelineDesc depthOnly = BasicDesc();
    depthOnly.pixelCodeSize = 0;
    depthOnly.colorCount = 0;
    depthOnly.depthFormat = static_cast<uint8_t>(PixelFormat::D32Float);
    depthOnly.depth = 0;
    const PipelineHandle depthPipeline = CreateGraphicsPipeline(device(), depthOnly);
    EXPECT_TRUE(depthPipeline);

    // Set 0 given as 5, 1, 3 and set 2 with the same list; set 1 empty; set 3 the table.
    const ShaderBinding bindings[] = {{0, 5, 0, 0}, {0, 1, 0, 0}, {0, 3, 0, 0}, {2, 1, 0, 0}, {2, 3, 0, 0},
                                      {2, 5, 0, 0}, {3, 1, 2, 0}};
    const PipelineHandle withSets = CreateGraphicsPipeline(device(), BasicDesc(bindings));
    ASSERT_TRUE(withSets);
    const PipelineRecord& record = *impl().pipelines.Resolve(withSets.Value);
    EXPECT_EQ(record.setCount, 4u);
    EXPECT_EQ(record.bindsTable, 1);
    EXPECT_EQ(record.setLayouts[0], record.setLayouts[2]);
    EXPECT_NE(record.setLayouts[1], record.setLayouts[0]);
    EXPECT_EQ(record.setLayouts[1], GetOrCreateSetLayout(impl(), nullptr, 0));
    EXPECT_EQ(record.setLayouts[3], impl().table.layout);
    const ShaderBinding sorted[] = {{0, 1, 0, 0}, {0, 3, 0, 0}, {0, 5, 0, 0}};
    EXPECT_EQ(record.setLayouts[0], GetOrCreateSetLayout(impl(), sorted, 3));
    EXPECT_EQ(record.bindings.size(), 7u);

    EXPECT_EQ(GetPipelineCount(device()), before + 3);
    for (PipelineHandle handle : {atLimits, depthPipeline, withSets})
        DestroyResource(device(), handle);
}
