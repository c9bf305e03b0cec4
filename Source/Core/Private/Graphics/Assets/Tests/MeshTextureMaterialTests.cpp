// Meshes from glTF, textures from PNG and materials from .mat text, each through its cooked record.
#include "GraphicsAssetTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/GraphicsImporters.h>
#include <Quillfern/Core/ImageFile.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <unistd.h>

namespace Quillfern
{
namespace
{
using GraphicsAssetTesting::CookedBlob;

std::string MeshTestBase64(const std::vector<uint8_t>& bytes)
{
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const uint32_t chunk = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

template <typename T> void MeshTestAppend(std::vector<uint8_t>& bytes, std::initializer_list<T> values)
{
    for (T value : values)
    {
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
    }
}

// A quad (four vertices, u16 indices, UVs, one morph target) and a triangle without indices, normals or
// UVs. indexValue replaces the quad's last index; positionCount the POSITION accessor's count.
std::string MeshTestDocument(uint16_t indexValue = 3, int positionCount = 4)
{
    std::vector<uint8_t> bytes;
    MeshTestAppend<float>(bytes, {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1});         // 0: quad positions, 48 B
    MeshTestAppend<float>(bytes, {0, 0, 1, 0, 1, 1, 0, 1});                     // 48: UVs, 32 B
    MeshTestAppend<uint16_t>(bytes, {0, 1, 2, 0, 2, indexValue});                // 80: indices, 12 B
    MeshTestAppend<float>(bytes, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0});         // 92: morph deltas, 48 B
    MeshTestAppend<float>(bytes, {0, 0, 0, 0, 0, 2, 2, 0, 0});                  // 140: triangle, 36 B
    const std::string uri = "data:application/octet-stream;base64," + MeshTestBase64(bytes);
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":176,"uri":")" + uri + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":32},
 {"buffer":0,"byteOffset":80,"byteLength":12},{"buffer":0,"byteOffset":92,"byteLength":48},
 {"buffer":0,"byteOffset":140,"byteLength":36}],
"accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(positionCount) + R"(,"type":"VEC3"},
 {"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},
 {"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"},
 {"bufferView":3,"componentType":5126,"count":4,"type":"VEC3"},
 {"bufferView":4,"componentType":5126,"count":3,"type":"VEC3"}],
"meshes":[{"name":"Quad","extras":{"targetNames":["Lift"]},"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},
  "indices":2,"targets":[{"POSITION":3}]}]},
 {"primitives":[{"attributes":{"POSITION":4}}]}]})";
}

bool MeshTestLoad(const std::string& text, std::vector<Gltf::BuiltMesh>& meshes, std::string& error)
{
    tinygltf::Model model;
    if (!Gltf::LoadMemory({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "", model, error))
        return false;
    return Gltf::BuildMeshes(model, meshes, error);
}

class GraphicsAssetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        TypeRegistry::RunStaticRegistrars();
    }
};

TEST_F(GraphicsAssetTest, GltfMeshesImportAndRoundTrip)
{
    std::vector<Gltf::BuiltMesh> meshes;
    std::string error;
    ASSERT_TRUE(MeshTestLoad(MeshTestDocument(), meshes, error)) << error;
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].key, "Meshes/Quad");
    EXPECT_EQ(meshes[1].key, "Meshes/#1");

    const MeshAsset& quad = *meshes[0].mesh;
    ASSERT_EQ(quad.vertices.size(), 4u);
    EXPECT_EQ(quad.indices, (std::pmr::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(quad.submeshes.size(), 1u);
    EXPECT_EQ(quad.submeshes[0].indexCount, 6u);
    EXPECT_FLOAT_EQ(quad.boundsMax.x, 1.0f);
    EXPECT_FLOAT_EQ(quad.boundsMax.z, 1.0f);
    // Normals and tangents come from the triangles and UVs: the quad lies in y = 0, u along x.
    EXPECT_NEAR(std::fabs(quad.vertices[0].normal[1]), 1.0f, 1e-5f);
    EXPECT_NEAR(quad.vertices[0].tangent[0], 1.0f, 1e-5f);
    EXPECT_EQ(quad.vertices[2].color[3], 255);
    EXPECT_EQ(quad.FindBlendShape("Lift"), 0);
    EXPECT_EQ(quad.FindBlendShape("lift"), -1);
    EXPECT_FLOAT_EQ(quad.blendShapeDeltas[1], 1.0f);

    const MeshAsset& triangle = *meshes[1].mesh;
    EXPECT_EQ(triangle.indices, (std::pmr::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(triangle.blendShapeNames.empty());

    CookedBlob blob;
    ASSERT_TRUE(blob.CookFrom(*meshes[0].mesh));
    MeshAsset loaded;
    ASSERT_TRUE(blob.LoadInto(loaded));
    EXPECT_EQ(loaded.indices, quad.indices);
    EXPECT_EQ(std::memcmp(loaded.vertices.data(), quad.vertices.data(), 4 * sizeof(MeshVertex)), 0);
    EXPECT_EQ(loaded.FindBlendShape("Lift"), 0);
    EXPECT_FLOAT_EQ(loaded.boundsMax.x, 1.0f);

    // A mesh named like another's index key must not take that key: the second product would be lost.
    std::string clash = MeshTestDocument();
    clash.replace(clash.find("\"name\":\"Quad\""), 13, "\"name\":\"#1\"");
    ASSERT_TRUE(MeshTestLoad(clash, meshes, error)) << error;
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].key, "Meshes/#0");
    EXPECT_EQ(meshes[1].key, "Meshes/#1");
    Gltf::DestroyMeshes(meshes);
}

// A triangle with skin influences and a morph target, its skin of two joints "Root" and an unnamed node.
// attributes replaces the primitive's skin attributes; skin the skin object.
std::string SkinTestDocument(const std::string& attributes = R"("JOINTS_0":1,"WEIGHTS_0":2)",
                             const std::string& skin = R"({"name":"Body","joints":[0,1],"inverseBindMatrices":3})")
{
    std::vector<uint8_t> bytes;
    MeshTestAppend<float>(bytes, {0, 0, 0, 1, 0, 0, 0, 1, 0});                          // 0: positions, 36 B
    MeshTestAppend<uint8_t>(bytes, {0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0});               // 36: joints, 12 B
    MeshTestAppend<float>(bytes, {1, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});                 // 48: weights, 48 B
    MeshTestAppend<float>(bytes, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,       // 96: inverse binds, 128 B
                                  1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1});
    MeshTestAppend<float>(bytes, {0, 0, 1, 0, 0, 1, 0, 0, 1});                          // 224: morph deltas, 36 B
    const std::string uri = "data:application/octet-stream;base64," + MeshTestBase64(bytes);
    return R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":260,"uri":")" + uri + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},
 {"buffer":0,"byteOffset":48,"byteLength":48},{"buffer":0,"byteOffset":96,"byteLength":128},
 {"buffer":0,"byteOffset":224,"byteLength":36}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
 {"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},
 {"bufferView":2,"componentType":5126,"count":3,"type":"VEC4"},
 {"bufferView":3,"componentType":5126,"count":2,"type":"MAT4"},
 {"bufferView":4,"componentType":5126,"count":3,"type":"VEC3"}],
"nodes":[{"name":"Root","children":[1]},{"translation":[0,1,0]},{"mesh":0,"skin":0}],
"skins":[)" + skin + R"(],
"meshes":[{"name":"Column","primitives":[{"attributes":{"POSITION":0,)" + attributes + R"(},"targets":[{"POSITION":4}]}]}]})";
}

TEST_F(GraphicsAssetTest, GltfSkinsAndInfluencesImportAndRoundTrip)
{
    tinygltf::Model model;
    std::string error;
    const std::string text = SkinTestDocument();
    ASSERT_TRUE(Gltf::LoadMemory({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "", model, error)) << error;
    std::vector<Gltf::BuiltMesh> meshes;
    ASSERT_TRUE(Gltf::BuildMeshes(model, meshes, error)) << error;
    MeshAsset& mesh = *meshes[0].mesh;
    ASSERT_EQ(mesh.skinInfluences.size(), 3u);
    // Weights are normalised; a vertex without weight stays unskinned.
    EXPECT_EQ(mesh.skinInfluences[0].joints[1], 1u);
    EXPECT_FLOAT_EQ(mesh.skinInfluences[0].weights[0], 0.5f);
    EXPECT_FLOAT_EQ(mesh.skinInfluences[0].weights[1], 0.5f);
    EXPECT_FLOAT_EQ(mesh.skinInfluences[1].weights[0], 1.0f);
    EXPECT_FLOAT_EQ(mesh.skinInfluences[2].weights[0] + mesh.skinInfluences[2].weights[1], 0.0f);
    EXPECT_EQ(mesh.blendShapeNames.size(), 1u);

    std::vector<Gltf::BuiltSkin> skins;
    ASSERT_TRUE(Gltf::BuildSkins(model, skins, error)) << error;
    ASSERT_EQ(skins.size(), 1u);
    EXPECT_EQ(skins[0].key, "Skins/Body");
    SkinAsset& skin = *skins[0].skin;
    ASSERT_EQ(skin.GetBoneCount(), 2u);
    EXPECT_EQ(skin.boneNameHashes[0], HashName("Root"));
    EXPECT_EQ(skin.boneNameHashes[1], HashName("Node1")); // as the skeleton names an unnamed joint
    EXPECT_FLOAT_EQ(skin.inverseBindPoses[1].m[13], -1.0f);

    // Both survive their cooked records; a version 1 mesh record (no influences) still loads.
    CookedBlob meshBlob, skinBlob;
    ASSERT_TRUE(meshBlob.CookFrom(mesh));
    MeshAsset loadedMesh;
    ASSERT_TRUE(meshBlob.LoadInto(loadedMesh));
    ASSERT_EQ(loadedMesh.skinInfluences.size(), 3u);
    EXPECT_EQ(std::memcmp(loadedMesh.skinInfluences.data(), mesh.skinInfluences.data(), 3 * sizeof(SkinInfluence)), 0);
    ASSERT_TRUE(skinBlob.CookFrom(skin));
    SkinAsset loadedSkin;
    ASSERT_TRUE(skinBlob.LoadInto(loadedSkin));
    EXPECT_EQ(loadedSkin.boneNameHashes, skin.boneNameHashes);
    EXPECT_EQ(loadedSkin.inverseBindPoses[1], skin.inverseBindPoses[1]);

    // The same mesh without influences as a version 1 record (no influence count) loads unskinned, with its
    // vertices, indices and blend shapes; a version 2 influence count that isn't the vertex count, or whose
    // influences aren't in the payload, is refused and leaves the mesh empty.
    MeshAsset plain;
    plain.vertices = mesh.vertices;
    plain.indices = mesh.indices;
    plain.submeshes = mesh.submeshes;
    plain.blendShapeNames = mesh.blendShapeNames;
    plain.blendShapeDeltas = mesh.blendShapeDeltas;
    CookedBlob oldBlob;
    ASSERT_TRUE(oldBlob.CookFrom(plain));
    const uint32_t oldVersion = 1;
    std::memcpy(oldBlob.record.data(), &oldVersion, 4);
    oldBlob.record.erase(oldBlob.record.begin() + 20, oldBlob.record.begin() + 24); // the influence count
    MeshAsset oldMesh;
    ASSERT_TRUE(oldBlob.LoadInto(oldMesh));
    EXPECT_FALSE(oldMesh.HasSkin());
    EXPECT_EQ(oldMesh.vertices.size(), 3u);
    EXPECT_EQ(oldMesh.blendShapeNames, mesh.blendShapeNames);
    EXPECT_EQ(oldMesh.blendShapeDeltas, mesh.blendShapeDeltas);
    EXPECT_EQ(oldMesh.submeshes.size(), mesh.submeshes.size());

    CookedBlob wrongCount = meshBlob;
    const uint32_t two = 2;
    std::memcpy(wrongCount.record.data() + 20, &two, 4);
    CookedBlob shortPayload = meshBlob;
    shortPayload.payload.resize(shortPayload.payload.size() - 1);
    for (const CookedBlob* broken : {&wrongCount, &shortPayload})
    {
        MeshAsset refused;
        refused.skinInfluences.resize(1);
        EXPECT_FALSE(broken->LoadInto(refused));
        EXPECT_TRUE(refused.vertices.empty());
        EXPECT_FALSE(refused.HasSkin());
    }
    Gltf::DestroySkins(skins);
    Gltf::DestroyMeshes(meshes);
}

TEST_F(GraphicsAssetTest, BrokenSkinsAreRefusedWithTheirReason)
{
    struct Case
    {
        std::string attributes;
        std::string skin;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {R"("JOINTS_0":1)", R"({"joints":[0]})", "JOINTS_0 and WEIGHTS_0 come only together"},
        {R"("JOINTS_0":2,"WEIGHTS_0":2)", R"({"joints":[0]})", "JOINTS_0 isn't unsigned"},
        {R"("JOINTS_0":1,"WEIGHTS_0":2)", R"({"joints":[0,7]})", "joint 1 names no node"},
        {R"("JOINTS_0":1,"WEIGHTS_0":2)", R"({"joints":[0,1,2],"inverseBindMatrices":3})", "one float matrix per joint"},
        {R"("JOINTS_0":1,"WEIGHTS_0":2)", R"({"joints":[0],"inverseBindMatrices":0})", "inverseBindMatrices"},
    };
    for (const Case& c : cases)
    {
        tinygltf::Model model;
        std::string error;
        const std::string text = SkinTestDocument(c.attributes, c.skin);
        ASSERT_TRUE(Gltf::LoadMemory({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "", model, error)) << error;
        std::vector<Gltf::BuiltMesh> meshes;
        std::vector<Gltf::BuiltSkin> skins;
        const bool built = Gltf::BuildMeshes(model, meshes, error) && Gltf::BuildSkins(model, skins, error);
        EXPECT_FALSE(built) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(skins.empty());
        Gltf::DestroyMeshes(meshes);
    }
}

TEST_F(GraphicsAssetTest, MeshesThatWouldReadPastTheirBuffersAreRefused)
{
    struct Case
    {
        const char* name;
        std::string document;
        const char* expected;
    };
    const Case cases[] = {
        {"index past the vertices", MeshTestDocument(4), "index 5 is 4, past the 4 vertices"},
        {"count beyond the bytes", MeshTestDocument(3, 5), "reaches past the bytes"},
    };
    for (const Case& c : cases)
    {
        std::vector<Gltf::BuiltMesh> meshes;
        std::string error;
        EXPECT_FALSE(MeshTestLoad(c.document, meshes, error)) << c.name;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
        EXPECT_TRUE(meshes.empty());
    }

    // The cooked form may come from anywhere: the same faults are refused when loading.
    std::vector<Gltf::BuiltMesh> meshes;
    std::string error;
    ASSERT_TRUE(MeshTestLoad(MeshTestDocument(), meshes, error)) << error;
    CookedBlob good;
    ASSERT_TRUE(good.CookFrom(*meshes[0].mesh));
    Testing::ScopedLogCapture capture;
    CookedBlob pastIndex = good;
    // Payload: 4 vertices of 52 bytes, then the indices; the last index becomes 9.
    const uint32_t nine = 9;
    std::memcpy(pastIndex.payload.data() + 4 * sizeof(MeshVertex) + 5 * 4, &nine, 4);
    MeshAsset loaded;
    EXPECT_FALSE(pastIndex.LoadInto(loaded));
    EXPECT_TRUE(loaded.vertices.empty());
    CookedBlob moreVertices = good;
    const uint32_t many = 1u << 30; // vertex count far beyond the payload
    std::memcpy(moreVertices.record.data() + 4, &many, 4);
    EXPECT_FALSE(moreVertices.LoadInto(loaded));
    for (size_t size = 0; size < good.record.size(); ++size)
        EXPECT_FALSE(good.LoadInto(loaded, size)) << size;
    Gltf::DestroyMeshes(meshes);
}

std::vector<uint8_t> TextureTestPng(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>((i / 4) * 16 + (i % 4));
    return ImageFile::EncodePng(width, height, rgba);
}

TEST_F(GraphicsAssetTest, PngTexturesImportWithTheirSettings)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        TextureImportSettings settings;
        bool imports;
        uint32_t slices, mips, format, side;
    };
    TextureImportSettings linearNoMips;
    linearNoMips.sRGB = false;
    linearNoMips.generateMips = false;
    TextureImportSettings cube;
    cube.shape = 2;
    const Case cases[] = {
        {"sRGB with mips", 4, 2, TextureImportSettings(), true, 1, 3, 3, 4},
        {"linear, one mip", 5, 3, linearNoMips, true, 1, 1, 2, 5},
        {"cube strip across", 12, 2, cube, true, 6, 2, 3, 2},
        {"cube strip down", 2, 12, cube, true, 6, 2, 3, 2},
        {"cube from a square", 4, 4, cube, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TextureAsset texture;
        std::string error;
        ASSERT_EQ(texture.ImportPng(TextureTestPng(c.width, c.height), c.settings, error), c.imports) << error;
        if (!c.imports)
            continue;
        EXPECT_EQ(texture.slices, c.slices);
        EXPECT_EQ(texture.mipLevels, c.mips);
        EXPECT_EQ(texture.format, c.format);
        EXPECT_EQ(texture.width, c.side);
        EXPECT_EQ(texture.GetSampleDimension(), c.slices == 6 ? 3 : 0);
        CookedBlob blob;
        ASSERT_TRUE(blob.CookFrom(texture));
        TextureAsset loaded;
        ASSERT_TRUE(blob.LoadInto(loaded));
        EXPECT_EQ(loaded.payload, texture.payload);
        EXPECT_EQ(loaded.mipLevels, texture.mipLevels);
        EXPECT_EQ(loaded.importSettings.sRGB, texture.importSettings.sRGB);
    }
    // A mip 1 texel is the rounded mean of its four mip 0 texels.
    TextureAsset texture;
    std::string error;
    ASSERT_TRUE(texture.ImportPng(TextureTestPng(2, 2), TextureImportSettings(), error));
    EXPECT_EQ(texture.payload[16], (0 + 16 + 32 + 48 + 2) / 4);
    TextureAsset garbage;
    const std::vector<uint8_t> notPng{1, 2, 3};
    EXPECT_FALSE(garbage.ImportPng(notPng, TextureImportSettings(), error));

    // A header claiming 100000 x 100000 pixels is refused before anything is sized by it.
    std::vector<uint8_t> huge = TextureTestPng(1, 1);
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xA0};
    std::memcpy(huge.data() + 16, side, 4);
    std::memcpy(huge.data() + 20, side, 4);
    EXPECT_FALSE(garbage.ImportPng(huge, TextureImportSettings(), error));
    EXPECT_NE(error.find("100000x100000"), std::string::npos) << error;
}

TEST_F(GraphicsAssetTest, TextureRecordsClaimingMorePixelsThanPresentAreRefused)
{
    TextureAsset texture;
    std::string error;
    ASSERT_TRUE(texture.ImportPng(TextureTestPng(4, 4), TextureImportSettings(), error));
    CookedBlob good;
    ASSERT_TRUE(good.CookFrom(texture));
    Testing::ScopedLogCapture capture;
    struct Patch
    {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    const Patch patches[] = {{"wider", 4, 64}, {"cube", 12, 6}, {"more mips", 16, 9}, {"no mips", 16, 0}, {"a BC format", 20, 11}};
    for (const Patch& patch : patches)
    {
        CookedBlob blob = good;
        std::memcpy(blob.record.data() + patch.offset, &patch.value, 4);
        TextureAsset loaded;
        EXPECT_FALSE(blob.LoadInto(loaded)) << patch.name;
        EXPECT_TRUE(loaded.payload.empty()) << patch.name;
    }
    CookedBlob shortPayload = good;
    shortPayload.payload.pop_back();
    TextureAsset loaded;
    EXPECT_FALSE(shortPayload.LoadInto(loaded));

    // A cube of 4x1 faces holds as many bytes as one of 2x2 faces, but no device makes such a cube.
    TextureImportSettings cubeSettings;
    cubeSettings.shape = 2;
    cubeSettings.generateMips = false;
    TextureAsset cube;
    ASSERT_TRUE(cube.ImportPng(TextureTestPng(12, 2), cubeSettings, error)) << error;
    CookedBlob flatCube;
    ASSERT_TRUE(flatCube.CookFrom(cube));
    const uint32_t flat[2] = {4, 1};
    std::memcpy(flatCube.record.data() + 4, flat, sizeof(flat));
    TextureAsset loadedCube;
    EXPECT_FALSE(flatCube.LoadInto(loadedCube));
}

TEST_F(GraphicsAssetTest, MaterialsOverrideStateAndPackTheirBlock)
{
    MaterialAsset material;
    std::string error;
    const char* const text = R"({"shader": "5d0eee565c0eb506-d813bbcaa86ba3a8", "keywords": ["QUILLFERN_ALPHA_CLIP"],
        "renderQueue": 2450, "alphaClip": 0.5, "sortingPriority": -3,
        "properties": {"baseColor": [1, 0.5, 0.25, 1], "strength": 2, "count": 7, "lit": true},
        "state": {"blend": "alpha", "cull": "off", "depthBias": 1.5}})";
    ASSERT_TRUE(material.ImportText("project://Assets/Materials/Test.mat", text, error)) << error;
    EXPECT_EQ(material.shaderId.ToString(), "5d0eee565c0eb506-d813bbcaa86ba3a8");
    EXPECT_EQ(material.renderQueue, 2450u);
    const std::vector<std::string> clip{"QUILLFERN_ALPHA_CLIP"};
    EXPECT_EQ(material.keywordKey, ShaderAsset::KeywordKey(clip));

    PipelineState shaderState;
    shaderState.cull = 0;
    shaderState.depthBiasSlope = 3.0f;
    PipelineState state;
    material.ApplyStateOverrides(state, shaderState);
    EXPECT_EQ(state.blend, 1);
    EXPECT_EQ(state.depth, 1); // blended: depth test without writing
    EXPECT_EQ(state.cull, 2);
    EXPECT_FLOAT_EQ(state.depthBiasConstant, 1.5f);
    EXPECT_FLOAT_EQ(state.depthBiasSlope, 3.0f);

    ShaderConstantBlock block;
    block.set = 1;
    block.size = 48;
    block.members = {{"baseColor", 4, 0, 16}, {"strength", 1, 16, 4}, {"count", 5, 20, 4},
                     {"glow", 3, 32, 12}, {"outside", 4, 40, 16}};
    std::vector<ShaderParameter> parameters{{"glow", 3, 32, 12, {0.1f, 0.2f, 0.3f, 0}}};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(material.PackConstants(block, bytes, parameters));
    ASSERT_EQ(bytes.size(), 48u);
    float floats[12];
    std::memcpy(floats, bytes.data(), 48);
    EXPECT_FLOAT_EQ(floats[1], 0.5f);
    EXPECT_FLOAT_EQ(floats[4], 2.0f);
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + 20, 4);
    EXPECT_EQ(count, 7);
    EXPECT_FLOAT_EQ(floats[9], 0.2f); // the shader's default
    EXPECT_FLOAT_EQ(floats[10], 0.3f);
    block.size = 1025;
    EXPECT_FALSE(material.PackConstants(block, bytes, parameters));

    const float fallback[4] = {9, 9, 9, 9};
    float out[4];
    material.GetVector4(HashName("missing"), fallback, out);
    EXPECT_FLOAT_EQ(out[0], 9.0f);
    material.SetVector4("baseColor", 0.2f, 0.3f, 0.5f, 1.0f);
    material.GetVector4(HashName("baseColor"), fallback, out);
    EXPECT_FLOAT_EQ(out[2], 0.5f);
    EXPECT_FLOAT_EQ(material.GetFloat(HashName("lit"), 0.0f), 1.0f);
    // Setting a property again by name replaces its kind and all four values, never adds a second one.
    const size_t before = material.properties.size();
    material.SetVector3("baseColor", 0.7f, 0.8f, 0.9f);
    EXPECT_EQ(material.FindProperty(HashName("baseColor"))->kind, 3);
    material.GetVector4(HashName("baseColor"), fallback, out);
    EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{0.7f, 0.8f, 0.9f, 0.0f}));
    material.SetFloat("baseColor", 0.25f);
    EXPECT_EQ(material.FindProperty(HashName("baseColor"))->kind, 1);
    EXPECT_EQ(material.properties.size(), before);
    material.SetVector4("baseColor", 0.2f, 0.3f, 0.5f, 1.0f);

    CookedBlob blob;
    ASSERT_TRUE(blob.CookFrom(material));
    EXPECT_EQ(blob.references.size(), 1u);
    MaterialAsset loaded;
    ASSERT_TRUE(blob.LoadInto(loaded));
    EXPECT_EQ(loaded.shaderId, material.shaderId);
    EXPECT_EQ(loaded.properties.size(), material.properties.size());
    EXPECT_EQ(loaded.overrides, material.overrides);
    EXPECT_EQ(loaded.keywordKey, material.keywordKey);
    Testing::ScopedLogCapture capture;
    for (size_t size = 0; size < blob.record.size(); ++size)
        EXPECT_FALSE(blob.LoadInto(loaded, size)) << size;
}

TEST_F(GraphicsAssetTest, ShaderDefaultsBeyondAnIntSaturate)
{
    // A cooked shader's defaults come from outside bytes: any float, NaN included, packs as an int.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<ShaderParameter> parameters{{"big", 5, 0, 4, {7.4e31f, 0, 0, 0}},
                                                  {"small", 5, 4, 4, {-7.4e31f, 0, 0, 0}},
                                                  {"none", 6, 8, 4, {nan, 0, 0, 0}}};
    ShaderConstantBlock block;
    block.size = 12;
    block.members = {{"big", 5, 0, 4}, {"small", 5, 4, 4}, {"none", 6, 8, 4}};
    MaterialAsset fresh;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(fresh.PackConstants(block, bytes, parameters));
    int32_t packed[3];
    std::memcpy(packed, bytes.data(), sizeof(packed));
    EXPECT_EQ(packed[0], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(packed[1], std::numeric_limits<int32_t>::min());
    EXPECT_EQ(packed[2], 0);
    MaterialAsset seeded;
    seeded.ApplyShaderDefaults(&block, {}, parameters);
    ASSERT_EQ(seeded.properties.size(), 3u);
    EXPECT_EQ(seeded.properties[0].intValue, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(seeded.properties[1].intValue, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(seeded.properties[2].intValue, 0);
}

TEST_F(GraphicsAssetTest, MaterialTextErrorsSayWhatIsWrong)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"[1, 2]", "isn't a JSON object"},
        {R"({"shader": ""})", "names shader ''"},
        {R"({"shader": "5d0eee565c0eb506-d813bbcaa86ba3a8", "properties": {"a": "red"}})", "property 'a'"},
        {R"({"shader": "5d0eee565c0eb506-d813bbcaa86ba3a8", "state": {"blend": "glow"}})", "state \"blend\" 'glow'"},
    };
    for (const Case& c : cases)
    {
        MaterialAsset material;
        std::string error;
        EXPECT_FALSE(material.ImportText("Test.mat", c.text, error)) << c.text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}
} // namespace
} // namespace Quillfern

namespace Quillfern
{
namespace
{
TEST_F(GraphicsAssetTest, MaterialsAreCheckedAgainstWhatTheyReference)
{
    // In a project the shader and textures are loaded to be checked, whatever was imported first: a
    // reference to another kind of asset or a value of the wrong kind would cook and draw wrongly.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qf-material-refs-" + std::to_string(::getpid()));
    const fs::path content = fs::path(GraphicsAssetTesting::EngineShaderIncludeFolder()).parent_path().parent_path().parent_path();
    fs::create_directories(root / "Assets");
    fs::copy(content / "Engine", root / "Assets" / "Engine", fs::copy_options::recursive);
    fs::copy(content / "Textures", root / "Assets" / "Textures", fs::copy_options::recursive);
    struct Case
    {
        const char* file;
        const char* text;
        const char* expected; // null: imports
    };
    const Case cases[] = {
        {"Good.mat", R"({"shader": "Engine/Shaders/Lit.glsl", "properties": {"baseColor": [1, 1, 1, 1]},
            "textures": {"baseColorTexture": "Textures/Checker.png"}})", nullptr},
        {"TextureAsShader.mat", R"({"shader": "Textures/Checker.png"})", "as its shader, which is no shader"},
        {"MaterialAsTexture.mat", R"({"shader": "Engine/Shaders/Lit.glsl", "textures": {"baseColorTexture": "Good.mat"}})",
         "which is no texture"},
        {"ShortColour.mat", R"({"shader": "Engine/Shaders/Lit.glsl", "properties": {"baseColor": [1, 0.5]}})",
         "'baseColor' is two numbers, but its shader's is four numbers"},
        {"BoolColour.mat", R"({"shader": "Engine/Shaders/Lit.glsl", "properties": {"baseColor": true}})", "'baseColor' is a bool"},
        {"Unknown.mat", R"({"shader": "Engine/Shaders/Lit.glsl", "properties": {"glow": 1}})", "'glow' isn't a parameter"},
    };
    for (const Case& c : cases)
        std::ofstream(root / "Assets" / c.file) << c.text;
    Log::Initialize(LogConfig{false, false, "", false});
    Glsl::InstallShaderAssetCompiler();
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Testing::ScopedLogCapture capture;
        Asset* material = AssetDatabase::LoadByPath(std::string("project://Assets/") + c.file);
        std::string logged;
        for (const auto& record : capture.Take())
            logged += record.Message + "\n";
        if (c.expected == nullptr)
        {
            EXPECT_NE(dynamic_cast<MaterialAsset*>(material), nullptr) << logged;
            AssetDatabase::ReleaseRef(material);
            continue;
        }
        EXPECT_EQ(material, nullptr);
        EXPECT_NE(logged.find(c.expected), std::string::npos) << logged;
    }
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    ShaderAsset::SetCompiler(nullptr);
    fs::remove_all(root);
}

// The player's own settings file picks the quality level and profile list over the packaged ones, and the
// quality level can be moved to it for saving.
TEST_F(GraphicsAssetTest, PerUserSettingsReachTheGraphicsCategory)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qf-graphics-settings-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "Settings.ini") << "[Graphics]\nqualityLevel = 1\nqualityProfiles = a;b\n";
    SettingsPaths paths;
    paths.userProjectPath = (root / "Settings.ini").string();
    paths.projectText = "[Graphics]\nqualityLevel = 0\nqualityProfiles = x\nadapter = 2\n";
    ASSERT_TRUE(Settings::Initialize(paths));
    const GraphicsSettings* settings = GraphicsSettings::Declare();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->qualityLevel, 1);
    EXPECT_EQ(settings->qualityProfiles, "a;b");
    EXPECT_EQ(settings->adapter, 2) << "the packaged value of a key the user file lacks";
    EXPECT_TRUE(Settings::SetFieldScope("Graphics", "qualityLevel", SettingsScope::UserProject));
    Settings::Terminate();
    fs::remove_all(root);
}

TEST_F(GraphicsAssetTest, ProfilesListTheirFieldsInOrderAndRankChanges)
{
    const TypeInfo* type = GraphicsProfile::StaticType();
    const std::span<const GraphicsProfileField> fields = GraphicsProfile::Fields();
    ASSERT_EQ(fields.size(), 26u);
    ASSERT_EQ(fields.size(), type->FieldCount);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_STREQ(type->Fields[i].Name, fields[i].name);
        EXPECT_EQ(type->Fields[i].Size, fields[i].size) << fields[i].name;
        // Every field's change level is the one attached to its reflected field.
        uint8_t level = 99;
        EXPECT_TRUE(Settings::GetEnumField(&type->Fields[i], level)) << fields[i].name;
        EXPECT_EQ(level, fields[i].changeLevel) << fields[i].name;
    }

    struct Case
    {
        const char* name;
        void (*change)(GraphicsProfile&);
        uint8_t level;
    };
    const Case cases[] = {
        {"nothing", [](GraphicsProfile&) {}, 0},
        {"tonemap", [](GraphicsProfile& p) { p.tonemap = TonemapCurve::Aces; }, 1},
        {"lod bias", [](GraphicsProfile& p) { p.lodBias = 2.0f; }, 1},
        {"msaa", [](GraphicsProfile& p) { p.msaa = 4; }, 2},
        {"shadows off and tonemap", [](GraphicsProfile& p) { p.shadowDistance = 0; p.tonemap = TonemapCurve::Aces; }, 2},
    };
    for (const Case& c : cases)
    {
        GraphicsProfile a, b;
        c.change(b);
        EXPECT_EQ(GraphicsProfile::ChangeLevel(a, b), c.level) << c.name;
    }

    // The configuration step copies the flagged fields into the active profile: a selected profile must
    // arrive whole, its tonemap and light limits as much as its sample count.
    GraphicsProfile selected, active;
    selected.msaa = 4;
    selected.tonemap = TonemapCurve::Aces;
    selected.lightsPerView = 64;
    selected.lodBias = 2.0f;
    selected.lodCrossFade = 0;
    for (const GraphicsProfileField& field : fields)
        if (field.flags & GraphicsProfileField::Configures)
            std::memcpy(const_cast<void*>(field.value(active)), field.value(selected), field.size);
    for (const GraphicsProfileField& field : fields)
        EXPECT_EQ(std::memcmp(field.value(active), field.value(selected), field.size), 0) << field.name;
}
} // namespace
} // namespace Quillfern

namespace Quillfern
{
namespace
{
TEST_F(GraphicsAssetTest, ComponentShellsDeclareTheirFieldsInOrder)
{
    struct Case
    {
        const char* type;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"Decal", {"_material", "_size", "_pivot", "_tiling", "_offset", "_opacity", "_drawDistance", "_startFade",
                   "_angleFade", "_priority", "_renderingLayerMask"}},
        {"ReflectionProbe", {"_bakedCubemap", "_boxSize", "_boxOffset", "_boxProjection", "_importance"}},
        {"LODGroup", {"_fadeMode", "_levels"}},
        {"ObjectShadow", {"_priority", "_normalOffset"}},
    };
    for (const Case& c : cases)
    {
        const TypeInfo* type = TypeRegistry::Find(HashName(c.type));
        ASSERT_NE(type, nullptr) << c.type;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < type->FieldCount; ++i)
            names.emplace_back(type->Fields[i].Name);
        EXPECT_EQ(names, c.fields) << c.type;
        EXPECT_TRUE((type->Base->Flags & TypeComponent) != 0 || (type->Flags & TypeComponent) != 0) << c.type;
    }
}
} // namespace
} // namespace Quillfern

namespace Quillfern
{
namespace
{
int GltfTestContributorRuns = 0;
size_t GltfTestContributorMeshes = 0;

bool GltfTestContributor(const Gltf::Document& document, ImportContext&)
{
    ++GltfTestContributorRuns;
    GltfTestContributorMeshes = document.model.meshes.size();
    return true;
}

TEST_F(GraphicsAssetTest, GltfSourcesImportTheirMeshesAndRunTheContributors)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qf-gltf-import-" + std::to_string(::getpid()));
    fs::create_directories(root / "Assets");
    {
        std::ofstream(root / "Assets" / "Two.gltf") << MeshTestDocument();
    }
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    Gltf::AddContributor("GraphicsAssetTest", &GltfTestContributor);
    GltfTestContributorRuns = 0;

    Asset* main = AssetDatabase::LoadByPath("project://Assets/Two.gltf");
    auto* mesh = dynamic_cast<MeshAsset*>(main);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->vertices.size(), 4u); // the first mesh is the main asset
    EXPECT_EQ(mesh->FindBlendShape("Lift"), 0);
    EXPECT_EQ(GltfTestContributorRuns, 1);
    EXPECT_EQ(GltfTestContributorMeshes, 2u);
    std::vector<ProductListing> products;
    AssetDatabase::ListProductsOfSource(AssetDatabase::FindGuidByPath("project://Assets/Two.gltf"), products);
    const auto second = std::find_if(products.begin(), products.end(), [](const ProductListing& p) { return p.key == "Meshes/#1"; });
    ASSERT_NE(second, products.end());
    auto* triangle = dynamic_cast<MeshAsset*>(AssetDatabase::LoadProduct(second->guid));
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(triangle->indices.size(), 3u);

    AssetDatabase::ReleaseRef(triangle);
    AssetDatabase::ReleaseRef(main);
    Gltf::RemoveContributor("GraphicsAssetTest");
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    fs::remove_all(root);
}
} // namespace
} // namespace Quillfern
