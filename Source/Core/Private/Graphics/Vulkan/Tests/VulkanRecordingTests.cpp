// Command-list checks, transient sets and pixels drawn through pipelines, sets and the texture table.

#include "VulkanTestDevice.h"

#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/GlslSources.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;

namespace
{
const char* const FullScreenVertex = R"(#version 450
layout(location = 0) out vec2 uv;
void main() { uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2); gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0); }
)";
const char* const UniformPixel = R"(#version 450
layout(set = 0, binding = 0) uniform Block { vec4 value; } block;
layout(location = 0) out vec4 color;
void main() { color = block.value; }
)";
const char* const SampledPixel = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler imageSampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(image, imageSampler), vec2(0.5)); }
)";
const char* const EmptyKernel = R"(#version 450
layout(local_size_x = 1) in;
void main() {}
)";

Glsl::CompileResult Compiled(const char* source, Glsl::Stage stage)
{
    Glsl::CompileResult result = Glsl::Compile(source, stage);
    EXPECT_FALSE(result.words.empty()) << result.error;
    return result;
}

class RecordingTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (Shared == nullptr)
            return;
        static const Glsl::CompileResult vertex = Compiled(FullScreenVertex, Glsl::Stage::Vertex);
        static const Glsl::CompileResult tablePixel = Compiled(Glsl::TablePixelSource, Glsl::Stage::Pixel);
        static const Glsl::CompileResult uniformPixel = Compiled(UniformPixel, Glsl::Stage::Pixel);
        static const Glsl::CompileResult kernel = Compiled(EmptyKernel, Glsl::Stage::Compute);
        const ShaderBinding tableBindings[] = {{3, 0, 3, 2}, {3, 1, 2, 2}};
        TablePipeline = Graphics(vertex, tablePixel, tableBindings, 8);
        const ShaderBinding uniformBindings[] = {{0, 0, 0, 2}};
        UniformPipeline = Graphics(vertex, uniformPixel, uniformBindings, 0);
        ComputePipelineDesc compute;
        compute.kernelCode = kernel.words.data();
        compute.kernelCodeSize = kernel.SizeBytes();
        compute.name = "empty kernel";
        KernelPipeline = CreateComputePipeline(device(), compute);
        ASSERT_TRUE(TablePipeline && UniformPipeline && KernelPipeline);
    }
    void TearDown() override
    {
        if (Shared != nullptr)
        {
            if (IsInFrame(device()))
                EndFrame(device());
            for (PipelineHandle handle : {TablePipeline, UniformPipeline, KernelPipeline})
                DestroyResource(device(), handle);
            for (TextureHandle handle : Textures)
                DestroyResource(device(), handle);
            for (BufferHandle handle : Buffers)
                DestroyResource(device(), handle);
        }
        DeviceTest::TearDown();
    }

    PipelineHandle Graphics(const Glsl::CompileResult& vertex, const Glsl::CompileResult& pixel,
                            std::span<const ShaderBinding> bindings, uint32_t push)
    {
        GraphicsPipelineDesc desc;
        desc.vertexCode = vertex.words.data();
        desc.vertexCodeSize = vertex.SizeBytes();
        desc.pixelCode = pixel.words.data();
        desc.pixelCodeSize = pixel.SizeBytes();
        desc.bindings = bindings.data();
        desc.bindingCount = bindings.size();
        desc.pushConstantSize = push;
        desc.depth = static_cast<uint8_t>(DepthMode::Off);
        desc.cull = static_cast<uint8_t>(CullMode::None);
        desc.colorFormats[0] = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
        desc.colorCount = 1;
        desc.name = "recording probe";
        return CreateGraphicsPipeline(device(), desc);
    }
    TextureHandle Texture(int32_t width, int32_t height, uint8_t usage, uint32_t samples = 1, uint32_t mips = 1)
    {
        TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = static_cast<uint8_t>(PixelFormat::RGBA8Unorm);
        desc.usage = usage;
        desc.samples = samples;
        desc.mips = mips;
        desc.name = "recording target";
        Textures.push_back(CreateTextureResource(device(), &desc));
        return Textures.back();
    }
    BufferHandle Buffer(uint8_t usage, BufferMemory memory = BufferMemory::DeviceLocal)
    {
        BufferDesc desc;
        desc.size = 1024;
        desc.usage = usage;
        desc.memory = static_cast<uint8_t>(memory);
        desc.name = "recording buffer";
        Buffers.push_back(CreateBufferResource(device(), &desc));
        return Buffers.back();
    }
    TextureHandle Target() { return Texture(8, 8, TextureUsage::RenderTarget | TextureUsage::TransferSrc | TextureUsage::Sampled); }
    void BeginClearedPass(CommandList& list, TextureHandle target)
    {
        TransitionTexture(list, target, ResourceState::RenderTarget);
        ColorAttachment color;
        color.texture = target;
        color.load = static_cast<uint8_t>(AttachmentLoad::Clear);
        color.clear[2] = 1.0f;
        color.clear[3] = 1.0f;
        RenderPassDesc pass{&color, 1, nullptr};
        BeginRenderPass(list, &pass);
    }
    std::vector<uint32_t> Pixels(TextureHandle target)
    {
        std::vector<uint32_t> pixels(64);
        ReadbackTexture(device(), target, {reinterpret_cast<uint8_t*>(pixels.data()), pixels.size() * 4}, 0, 0);
        return pixels;
    }
    CommandList::State& StateOf(CommandList& list) { return *list.state; }

    PipelineHandle TablePipeline, UniformPipeline, KernelPipeline;
    std::vector<TextureHandle> Textures;
    std::vector<BufferHandle> Buffers;
};

constexpr uint32_t Red = 0xFF0000FF, Green = 0xFF00FF00, White = 0xFFFFFFFF, Yellow = 0xFF00FFFF, Blue = 0xFFFF0000;
} // namespace

TEST_F(RecordingTest, TexturesReachShadersThroughTheTable)
{
    const TextureHandle texels = Texture(2, 2, TextureUsage::Sampled | TextureUsage::TransferDst);
    const std::array<uint32_t, 4> colors{Red, Green, White, Yellow};
    UploadTexture(device(), texels, {reinterpret_cast<const uint8_t*>(colors.data()), 16}, 0, 0);
    SamplerDesc nearest;
    nearest.filter = static_cast<uint8_t>(SamplerFilter::Nearest);
    nearest.address = static_cast<uint8_t>(SamplerAddress::Clamp);
    const SamplerHandle sampler = CreateSamplerResource(device(), &nearest);
    const uint32_t indices[2] = {static_cast<uint32_t>(GetTextureTableIndex(device(), texels)),
                                 static_cast<uint32_t>(GetSamplerTableIndex(device(), sampler))};
    const TextureHandle target = Target();

    CommandList& list = BeginFrame(device());
    BeginClearedPass(list, target);
    SetPipeline(list, TablePipeline);
    PushConstants(list, {reinterpret_cast<const uint8_t*>(indices), sizeof(indices)});
    Draw(list, 3, 1);
    EndRenderPass(list);
    EndFrame(device());
    WaitIdle(device());

    // The triangle covers the target; each quadrant samples one texel.
    const std::vector<uint32_t> pixels = Pixels(target);
    std::set<uint32_t> quadrants{pixels[0], pixels[7], pixels[56], pixels[63]};
    EXPECT_EQ(quadrants, (std::set<uint32_t>{Red, Green, White, Yellow}));
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(pixels[i], Blue) << i;
    DestroyResource(device(), sampler);
}

TEST_F(RecordingTest, RefusedAndUnsetUniformsReadZeros)
{
    const BufferHandle uniform = Buffer(BufferUsage::Uniform | BufferUsage::TransferDst);
    const float green[4] = {0, 1, 0, 1};
    UploadBuffer(device(), uniform, {reinterpret_cast<const uint8_t*>(green), sizeof(green)}, 0);
    const BufferHandle destroyed = Buffer(BufferUsage::Uniform);
    DestroyResource(device(), destroyed);
    Buffers.pop_back();

    struct Case
    {
        const char* name;
        BufferHandle buffer;
        uint64_t offset;
        bool set;
        uint32_t expected;
    };
    const Case cases[] = {{"written", uniform, 0, true, Green},
                          {"stale buffer", destroyed, 0, true, 0},
                          {"unaligned offset", uniform, 128, true, 0},
                          {"never set", uniform, 0, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TextureHandle target = Target();
        CommandList& list = BeginFrame(device());
        BeginClearedPass(list, target);
        SetPipeline(list, UniformPipeline);
        TransientSetWriter writer;
        CreateTransientSet(writer, device(), UniformPipeline, 0);
        if (c.set)
            writer.SetBuffer(0, c.buffer, c.offset, 16);
        BindTransientSet(list, 0, writer.Commit());
        Draw(list, 3, 1);
        EndRenderPass(list);
        EndFrame(device());
        WaitIdle(device());
        EXPECT_EQ(Pixels(target)[27], c.expected);
        Take();
    }
}

TEST_F(RecordingTest, TransientSetChecksAndCache)
{
    const BufferHandle uniform = Buffer(BufferUsage::Uniform);
    const BufferHandle vertex = Buffer(BufferUsage::Vertex);
    const TextureHandle target = Target();
    BeginFrame(device());

    auto commit = [&](auto fill) {
        TransientSetWriter writer;
        CreateTransientSet(writer, device(), UniformPipeline, 0);
        fill(writer);
        return writer.Commit();
    };
    const VkDescriptorSet first = commit([&](TransientSetWriter& w) { w.SetBuffer(0, uniform, 512, 16); });
    EXPECT_NE(first, VK_NULL_HANDLE);
    EXPECT_EQ(commit([&](TransientSetWriter& w) { w.SetBuffer(0, uniform, 512, 16); }), first);
    EXPECT_NE(commit([&](TransientSetWriter& w) { w.SetBuffer(0, uniform, 0, 16); }), first);

    struct Case
    {
        const char* name;
        void (*fill)(TransientSetWriter&, BufferHandle, BufferHandle, TextureHandle);
        LogLevel level;
        const char* message;
    };
    const Case cases[] = {
        {"offset 128", [](TransientSetWriter& w, BufferHandle u, BufferHandle, TextureHandle) { w.SetBuffer(0, u, 128, 16); },
         LogLevel::Error, "TransientSetWriter: buffer offset 128 at binding 0 isn't a multiple of 256 (allocate with default alignment)"},
        {"storage on a uniform buffer", [](TransientSetWriter& w, BufferHandle u, BufferHandle, TextureHandle) { w.SetStorageBuffer(0, u, 0, 16); },
         LogLevel::Error, "TransientSetWriter: the buffer at binding 0 wasn't created with Storage usage"},
        {"storage on a vertex buffer", [](TransientSetWriter& w, BufferHandle, BufferHandle v, TextureHandle) { w.SetStorageBuffer(1, v, 0, 16); },
         LogLevel::Error, ""},
        {"texture not transitioned", [](TransientSetWriter& w, BufferHandle, BufferHandle, TextureHandle t) { w.SetTexture(2, t); },
         LogLevel::Error, "TransientSetWriter: texture at binding 2 is in state Undefined, not ShaderResource (missing TransitionTexture)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TransientSetWriter writer;
        CreateTransientSet(writer, device(), UniformPipeline, 0);
        c.fill(writer, uniform, vertex, target);
        EXPECT_NE(writer.Commit(), VK_NULL_HANDLE);
        const auto records = Take();
        if (c.message[0] != '\0')
            EXPECT_EQ(CountMessages(records, c.level, c.message), 1u);
        else
            EXPECT_EQ(records.size(), 0u);
    }

    TransientSetWriter full;
    CreateTransientSet(full, device(), UniformPipeline, 0);
    for (uint32_t i = 0; i < 17; ++i)
        full.SetBuffer(i, uniform, 0, 16);
    EXPECT_EQ(full.count, 16u);

    TransientSetWriter absent;
    CreateTransientSet(absent, device(), UniformPipeline, 2);
    EXPECT_EQ(absent.Commit(), VK_NULL_HANDLE);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "TransientSetWriter: set 2 not present on the pipeline"), 1u);

    // A writer outliving its pipeline is inert, even when the slot is taken again.
    TransientSetWriter orphan;
    CreateTransientSet(orphan, device(), UniformPipeline, 0);
    orphan.SetBuffer(0, uniform, 0, 16);
    DestroyResource(device(), UniformPipeline);
    const ShaderBinding none[] = {{0, 0, 0, 2}};
    static const Glsl::CompileResult vertexCode = Compiled(FullScreenVertex, Glsl::Stage::Vertex);
    static const Glsl::CompileResult pixelCode = Compiled(UniformPixel, Glsl::Stage::Pixel);
    UniformPipeline = Graphics(vertexCode, pixelCode, none, 0);
    EXPECT_EQ(orphan.Commit(), VK_NULL_HANDLE);

    TransientSetWriter invalid;
    CreateTransientSet(invalid, device(), PipelineHandle(0), 0);
    EXPECT_EQ(invalid.device, nullptr);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "CreateTransientSet: invalid pipeline handle"), 1u);
    EndFrame(device());
}

TEST_F(RecordingTest, KeptSetsOutliveTheirFrameAndNeverOutliveTheirResource)
{
    auto uniformOf = [&](const float (&value)[4]) {
        const BufferHandle buffer = Buffer(BufferUsage::Uniform | BufferUsage::TransferDst);
        UploadBuffer(device(), buffer, {reinterpret_cast<const uint8_t*>(value), sizeof(value)}, 0);
        return buffer;
    };
    // One frame drawing through the kept set of `buffer`: the set and the colour read back.
    auto frame = [&](BufferHandle buffer) {
        const TextureHandle target = Target();
        CommandList& list = BeginFrame(device());
        BeginClearedPass(list, target);
        SetPipeline(list, UniformPipeline);
        TransientSetWriter writer;
        CreateTransientSet(writer, device(), UniformPipeline, 0);
        writer.SetBuffer(0, buffer, 0, 16);
        const VkDescriptorSet set = writer.CommitKept();
        BindTransientSet(list, 0, set);
        Draw(list, 3, 1);
        EndRenderPass(list);
        EndFrame(device());
        WaitIdle(device());
        return std::pair{set, Pixels(target)[27]};
    };
    const BufferHandle green = uniformOf({0, 1, 0, 1});
    const auto first = frame(green);
    EXPECT_NE(first.first, VK_NULL_HANDLE);
    EXPECT_EQ(first.second, Green);
    // Later frames, past the per-frame pools' reset, bind the same set and still read the buffer.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(frame(green), first);

    // A destroyed buffer's set is never found again, even when its slot is handed out again.
    DestroyResource(device(), green);
    Buffers.erase(std::find(Buffers.begin(), Buffers.end(), green));
    const BufferHandle red = uniformOf({1, 0, 0, 1});
    const auto second = frame(red);
    EXPECT_NE(second.first, first.first);
    EXPECT_EQ(second.second, Red);
    // Idle sets are freed after a few frames; the one in use stays.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(frame(red), second);
    // Freeing, binding and reading kept sets raises no validation error.
    for (const auto& record : Take())
        EXPECT_NE(record.Level, LogLevel::Error) << record.Message;
}

TEST_F(RecordingTest, KeptSetsOfChangingTexturesAndSamplersDoNotAccumulate)
{
    static const Glsl::CompileResult vertex = Compiled(FullScreenVertex, Glsl::Stage::Vertex);
    static const Glsl::CompileResult pixel = Compiled(SampledPixel, Glsl::Stage::Pixel);
    const ShaderBinding bindings[] = {{0, 0, uint8_t(BindingKind::Texture), 2}, {0, 1, uint8_t(BindingKind::Sampler), 2}};
    const PipelineHandle sampled = Graphics(vertex, pixel, bindings, 0);
    ASSERT_TRUE(sampled);
    const TextureHandle target = Target();
    const size_t poolsBefore = impl().keptSets.pools.size();
    size_t mostEntries = 0;
    uint32_t lastColor = 0;
    // Every frame draws a texture and a sampler made for it and destroyed after it: thousands of distinct
    // sets, of which only the last few frames' may still be kept.
    for (uint32_t i = 0; i < 2000; ++i)
    {
        const TextureHandle texels = Texture(1, 1, TextureUsage::Sampled | TextureUsage::TransferDst);
        lastColor = 0xFF000000u | i;
        UploadTexture(device(), texels, {reinterpret_cast<const uint8_t*>(&lastColor), 4}, 0, 0);
        SamplerDesc nearest;
        nearest.filter = static_cast<uint8_t>(SamplerFilter::Nearest);
        const SamplerHandle sampler = CreateSamplerResource(device(), &nearest);
        CommandList& list = BeginFrame(device());
        TransitionTexture(list, texels, ResourceState::ShaderResource);
        BeginClearedPass(list, target);
        SetPipeline(list, sampled);
        TransientSetWriter writer;
        CreateTransientSet(writer, device(), sampled, 0);
        writer.SetTexture(0, texels).SetSampler(1, sampler);
        const VkDescriptorSet set = writer.CommitKept();
        ASSERT_NE(set, VK_NULL_HANDLE) << i;
        BindTransientSet(list, 0, set);
        Draw(list, 3, 1);
        EndRenderPass(list);
        EndFrame(device());
        DestroyResource(device(), texels);
        DestroyResource(device(), sampler);
        Textures.pop_back();
        mostEntries = std::max(mostEntries, impl().keptSets.entries.size());
    }
    WaitIdle(device());
    EXPECT_EQ(Pixels(target)[27], lastColor);
    EXPECT_LE(mostEntries, 16u);
    EXPECT_LE(impl().keptSets.pools.size(), std::max<size_t>(poolsBefore, 1));
    DestroyResource(device(), sampled);
    for (const auto& record : Take())
        EXPECT_NE(record.Level, LogLevel::Error) << record.Message;
}

TEST_F(RecordingTest, CommandListChecks)
{
    const TextureHandle target = Target();
    const TextureHandle big = Texture(1024, 512, TextureUsage::RenderTarget, 1, 3);
    CommandList& list = BeginFrame(device());
    CommandList::State& s = StateOf(list);

    uint64_t before = s.recorded;
    TransitionTexture(list, target, ResourceState::RenderTarget);
    TransitionTexture(list, target, ResourceState::RenderTarget);
    EXPECT_EQ(s.recorded, before + 1);

    // A stale second attachment begins no pass.
    const TextureHandle gone = Texture(8, 8, TextureUsage::RenderTarget);
    DestroyResource(device(), gone);
    Textures.pop_back();
    ColorAttachment two[2];
    two[0].texture = target;
    two[1].texture = gone;
    RenderPassDesc stale{two, 2, nullptr};
    BeginRenderPass(list, &stale);
    EXPECT_FALSE(s.inPass);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Error, "BeginRenderPass: stale color attachment"), 1u);

    // More than four colour attachments: one warning per frame.
    ColorAttachment five[5];
    for (ColorAttachment& color : five)
        color.texture = target;
    RenderPassDesc tooMany{five, 5, nullptr};
    BeginRenderPass(list, &tooMany);
    BeginRenderPass(list, &tooMany);
    EXPECT_FALSE(s.inPass);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "BeginRenderPass: 5 color attachments exceed 4. Dropped"), 1u);

    // Mip 2 of 1024 x 512 renders at 256 x 128.
    TransitionTexture(list, big, ResourceState::RenderTarget);
    ColorAttachment mip;
    mip.texture = big;
    mip.mip = 2;
    mip.load = static_cast<uint8_t>(AttachmentLoad::DontCare);
    RenderPassDesc mipPass{&mip, 1, nullptr};
    BeginRenderPass(list, &mipPass);
    EXPECT_TRUE(s.inPass);
    EXPECT_EQ(s.renderWidth, 256);
    EXPECT_EQ(s.renderHeight, 128);
    EndRenderPass(list);

    // Draws outside a pass: one warning per frame, nothing recorded.
    SetPipeline(list, UniformPipeline);
    before = s.recorded;
    Draw(list, 3, 1);
    DrawIndexed(list, 3, 0, 1);
    EXPECT_EQ(s.recorded, before);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "Draw: no render pass begun. Dropped"), 1u);

    // A stale pipeline unbinds: the next draw must not run with the previous shaders.
    BeginClearedPass(list, target);
    SetPipeline(list, PipelineHandle(UniformPipeline.Value + (1ull << 32)));
    EXPECT_EQ(s.boundPipeline, 0u);
    EXPECT_TRUE(s.pipelineRefused);
    before = s.recorded;
    Draw(list, 3, 1);
    EXPECT_EQ(s.recorded, before);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "SetPipeline: stale handle"), 1u);

    // Front face: binding resets to clockwise; equal values record nothing.
    SetPipeline(list, TablePipeline);
    before = s.recorded;
    SetFrontFace(list, 1);
    SetFrontFace(list, 1);
    EXPECT_EQ(s.recorded, before + 1);
    SetPipeline(list, UniformPipeline);
    EXPECT_EQ(s.frontFace, 0);

    // Pushes above the pipeline's range are dropped.
    const uint8_t bytes[16]{};
    before = s.recorded;
    PushConstants(list, {bytes, 16});
    PushConstants(list, {bytes, 16});
    SetPipeline(list, TablePipeline);
    PushConstants(list, {bytes, 8});
    EXPECT_EQ(s.recorded, before + 3); // the bind, the table set and the accepted push
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "PushConstants: 16 B exceed the pipeline's 0 B. Dropped"), 1u);

    // Dispatches: a graphics pipeline is refused, and a compute one inside a pass.
    Dispatch(list, 1, 1, 1);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "Dispatch: no compute pipeline bound"), 1u);
    SetPipeline(list, KernelPipeline);
    before = s.recorded;
    Dispatch(list, 1, 1, 1);
    EXPECT_EQ(s.recorded, before);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "Dispatch: inside a render pass. Dropped"), 1u);
    EndRenderPass(list);
    Dispatch(list, 1, 1, 1);
    EXPECT_EQ(s.recorded, before + 2);

    // Copies into readback memory add the host barrier.
    const BufferHandle source = Buffer(BufferUsage::TransferSrc);
    const BufferHandle local = Buffer(BufferUsage::TransferDst);
    const BufferHandle readback = Buffer(BufferUsage::TransferDst, BufferMemory::Readback);
    before = s.recorded;
    CopyBufferRegion(list, source, local, 0, 0, 64);
    EXPECT_EQ(s.recorded, before + 1);
    CopyBufferRegion(list, source, readback, 0, 0, 64);
    EXPECT_EQ(s.recorded, before + 3);

    // Resolve needs a multisample source and a matching single-sample destination.
    const TextureHandle multi = Texture(16, 16, TextureUsage::RenderTarget, 4);
    ResolveTexture(list, multi, target);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Error,
                            "ResolveTexture: 4x -> 1x, formats 2/2 (needs a multisample source and a matching single-sample destination)"),
              1u);
    EndFrame(device());

    // The once-per-frame warnings come back the next frame.
    CommandList& next = BeginFrame(device());
    Draw(next, 3, 1);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "Draw: no render pass begun. Dropped"), 1u);
    EndFrame(device());
}

TEST_F(RecordingTest, CopiesReachingPastABuffersEndAreDropped)
{
    // 8 x 8 RGBA8 is 256 bytes; the buffers hold 1024.
    const TextureHandle target = Target();
    const BufferHandle source = Buffer(BufferUsage::TransferSrc);
    const BufferHandle destination = Buffer(BufferUsage::TransferDst, BufferMemory::Readback);
    CommandList& list = BeginFrame(device());
    CommandList::State& s = StateOf(list);
    TransitionTexture(list, target, ResourceState::TransferSrc);
    struct Case
    {
        std::function<void()> copy;
        const char* refusal; // null: the copy is recorded
    };
    const Case cases[] = {
        {[&] { CopyTextureToBuffer(list, target, destination, 768, 0, 0); }, nullptr},
        {[&] { CopyTextureToBuffer(list, target, destination, 769, 0, 0); },
         "CopyTextureToBuffer: 256 bytes at offset 769 exceed the buffer's 1024. Dropped"},
        {[&] { CopyTextureToBuffer(list, target, destination, UINT64_MAX - 8, 0, 0); },
         "CopyTextureToBuffer: 256 bytes at offset 18446744073709551607 exceed the buffer's 1024. Dropped"},
        {[&] { CopyBufferRegion(list, source, destination, 1000, 0, 24); }, nullptr},
        {[&] { CopyBufferRegion(list, source, destination, 1001, 0, 24); },
         "CopyBufferRegion: 24 bytes at offset 1001 exceed the buffer's 1024. Dropped"},
        {[&] { CopyBufferRegion(list, source, destination, 0, 0, 2048); },
         "CopyBufferRegion: 2048 bytes at offset 0 exceed the buffer's 1024. Dropped"},
    };
    for (const Case& c : cases)
    {
        const uint64_t before = s.recorded;
        c.copy();
        if (c.refusal == nullptr)
            EXPECT_EQ(s.recorded, before + 2); // the copy and its host-read barrier
        else
        {
            EXPECT_EQ(s.recorded, before) << c.refusal;
            EXPECT_EQ(CountMessages(Take(), LogLevel::Error, c.refusal), 1u);
        }
    }

    // Into a texture: the buffer must hold the whole mip (32 x 32 is 4096 bytes, its mip 1 1024).
    const TextureHandle large = Texture(32, 32, TextureUsage::TransferDst | TextureUsage::Sampled, 1, 2);
    TransitionTexture(list, large, ResourceState::TransferDst);
    const uint64_t before = s.recorded;
    CopyBufferToTexture(list, source, large, 0);
    EXPECT_EQ(s.recorded, before);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Error, "CopyBufferToTexture: 4096 bytes at offset 0 exceed the buffer's 1024. Dropped"), 1u);
    CopyBufferToTexture(list, source, large, 1);
    EXPECT_EQ(s.recorded, before + 1);
    EndFrame(device());
}

TEST_F(RecordingTest, PipelinesFromBeforeARebuildAreRefusedOncePerRebuild)
{
    const TextureHandle texels = Texture(2, 2, TextureUsage::Sampled | TextureUsage::TransferDst);
    const int32_t index = GetTextureTableIndex(device(), texels);
    ASSERT_GE(index, 0);
    SimulateDeviceLoss(device(), 0);
    ASSERT_TRUE(Recover(device()));
    Take();
    // The table was built again from the limits and keeps every index handed out.
    EXPECT_EQ(GetTextureTableIndex(device(), texels), index);
    EXPECT_TRUE(impl().textureTableInUse);

    CommandList& list = BeginFrame(device());
    CommandList::State& s = StateOf(list);
    const TextureHandle target = Target();
    BeginClearedPass(list, target);
    SetPipeline(list, UniformPipeline);
    SetPipeline(list, TablePipeline);
    EXPECT_TRUE(s.pipelineRefused);
    const uint64_t before = s.recorded;
    Draw(list, 3, 1);
    EXPECT_EQ(s.recorded, before);
    TransientSetWriter writer;
    CreateTransientSet(writer, device(), UniformPipeline, 0);
    EXPECT_EQ(writer.device, nullptr);
    EXPECT_EQ(CountMessages(Take(), LogLevel::Warn, "SetPipeline: pipeline is from before device rebuild. Recreate it"), 1u);

    // A pipeline made after the rebuild draws again.
    const ShaderBinding bindings[] = {{0, 0, 0, 2}};
    static const Glsl::CompileResult vertexCode = Compiled(FullScreenVertex, Glsl::Stage::Vertex);
    static const Glsl::CompileResult pixelCode = Compiled(UniformPixel, Glsl::Stage::Pixel);
    DestroyResource(device(), UniformPipeline);
    UniformPipeline = Graphics(vertexCode, pixelCode, bindings, 0);
    SetPipeline(list, UniformPipeline);
    EXPECT_FALSE(s.pipelineRefused);
    TransientSetWriter fresh;
    CreateTransientSet(fresh, device(), UniformPipeline, 0);
    BindTransientSet(list, 0, fresh.Commit()); // unset: reads the zeroed stand-in
    const uint64_t bound = s.recorded;
    Draw(list, 3, 1);
    EXPECT_GT(bound, before);
    EXPECT_EQ(s.recorded, bound + 1);
    EndRenderPass(list);
    EndFrame(device());
}
