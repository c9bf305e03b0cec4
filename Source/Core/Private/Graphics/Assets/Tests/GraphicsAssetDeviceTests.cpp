// Cooked shader programs build pipelines on the device; meshes and textures upload, and upload again.
#include "GraphicsAssetTestSupport.h"
#include "VulkanTestDevice.h"

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>

using namespace Quillfern;
using namespace Quillfern::RHI;
using namespace Quillfern::RHI::VulkanTesting;

namespace
{
TEST_F(DeviceTest, CookedLitProgramsBuildPipelines)
{
    Glsl::InstallShaderAssetCompiler();
    const std::string path = std::string(QF_ENGINE_SHADER_INCLUDE_DIR) + "/../Lit.glsl";
    std::string text;
    ASSERT_TRUE(FileSystem::TryReadText(path, text));
    ShaderAsset imported;
    std::string error;
    const std::vector<std::string> folders{QF_ENGINE_SHADER_INCLUDE_DIR};
    ASSERT_TRUE(imported.ImportSource("Lit.glsl", text, folders, error)) << error;
    GraphicsAssetTesting::CookedBlob blob;
    ASSERT_TRUE(blob.CookFrom(imported));
    ShaderAsset shader;
    ASSERT_TRUE(blob.LoadInto(shader));

    std::vector<ShaderBinding> bindings;
    for (const ShaderBindingEntry& entry : shader.bindings)
        bindings.push_back({entry.set, entry.binding, entry.kind, entry.stages});
    for (const ShaderVariant& variant : shader.variants)
    {
        struct Program
        {
            ShaderProgram vertex, pixel;
            PixelFormat color;
        };
        const Program programs[] = {{ShaderProgram::SurfaceVertex, ShaderProgram::SurfacePixel, PixelFormat::RGBA8Srgb},
                                    {ShaderProgram::ProceduralVertex, ShaderProgram::ProceduralDepth, PixelFormat::Undefined},
                                    {ShaderProgram::ProceduralVertex, ShaderProgram::ProceduralPick, PixelFormat::R32Uint}};
        for (const Program& program : programs)
        {
            const std::span<const uint32_t> vertex = variant.Program(program.vertex);
            const std::span<const uint32_t> pixel = variant.Program(program.pixel);
            GraphicsPipelineDesc desc;
            desc.vertexCode = vertex.data();
            desc.vertexCodeSize = vertex.size_bytes();
            desc.pixelCode = pixel.data();
            desc.pixelCodeSize = pixel.size_bytes();
            desc.bindings = bindings.data();
            desc.bindingCount = bindings.size();
            desc.pushConstantSize = shader.pushConstantSize;
            desc.blend = shader.state.blend;
            desc.depth = shader.state.depth;
            desc.cull = shader.state.cull;
            desc.colorFormats[0] = static_cast<uint8_t>(program.color);
            desc.colorCount = program.color == PixelFormat::Undefined ? 0 : 1;
            desc.depthFormat = static_cast<uint8_t>(PixelFormat::D32Float);
            desc.name = "Lit";
            const PipelineHandle pipeline = CreateGraphicsPipeline(device(), desc);
            EXPECT_TRUE(pipeline) << int(program.pixel) << " variant " << variant.key;
            DestroyResource(device(), pipeline);
        }
    }
}

TEST_F(DeviceTest, MeshesAndTexturesUploadAgainIntoTheSameResources)
{
    MeshAsset mesh;
    mesh.vertices.resize(3);
    for (int v = 0; v < 3; ++v)
        mesh.vertices[size_t(v)].position[0] = float(v);
    mesh.indices = {0, 1, 2};
    mesh.submeshes.push_back({0, 3, 0});
    ASSERT_TRUE(mesh.Upload(&device()));
    EXPECT_TRUE(mesh.HasGpuData());
    EXPECT_TRUE(mesh.HasBounds());
    const BufferHandle first = mesh.vertexBuffer;
    ASSERT_TRUE(mesh.Upload(&device()));
    EXPECT_EQ(mesh.vertexBuffer, first);
    EXPECT_EQ(mesh.vertices.size(), 3u); // the CPU arrays stay

    // Grown arrays get buffers of their new size (an upload past the old end would be refused and the old
    // vertices drawn); shrunk ones keep theirs; an array emptied gives its buffer and address up.
    mesh.vertices.resize(6);
    mesh.indices.insert(mesh.indices.end(), {3, 4, 5});
    mesh.skinInfluences.resize(6);
    ASSERT_TRUE(mesh.Upload(&device()));
    EXPECT_NE(mesh.vertexBuffer, first);
    EXPECT_EQ(mesh.gpuBytes[0], 6 * sizeof(MeshVertex));
    EXPECT_EQ(mesh.gpuBytes[1], 6 * sizeof(uint32_t));
    EXPECT_NE(mesh.skinAddress, 0u);
    const BufferHandle grown = mesh.vertexBuffer;
    mesh.vertices.resize(4);
    mesh.indices.resize(3);
    mesh.skinInfluences.clear();
    ASSERT_TRUE(mesh.Upload(&device()));
    EXPECT_EQ(mesh.vertexBuffer, grown);
    EXPECT_EQ(mesh.gpuBytes[0], 6 * sizeof(MeshVertex));
    EXPECT_FALSE(bool(mesh.skinBuffer));
    EXPECT_EQ(mesh.skinAddress, 0u);
    DestroyResource(device(), mesh.vertexBuffer);
    DestroyResource(device(), mesh.indexBuffer);

    const std::vector<uint8_t> rgba(16 * 4, 200);
    TextureAsset texture;
    std::string error;
    ASSERT_TRUE(texture.ImportPng(ImageFile::EncodePng(4, 4, rgba), TextureImportSettings(), error)) << error;
    ASSERT_TRUE(texture.Upload(&device()));
    const TextureHandle handle = texture.gpuTexture;
    EXPECT_TRUE(IsTextureAlive(device(), handle));
    ASSERT_TRUE(texture.Upload(&device()));
    EXPECT_EQ(texture.gpuTexture, handle);
    EXPECT_EQ(texture.version, 2u);
    DestroyResource(device(), handle);
}
} // namespace
