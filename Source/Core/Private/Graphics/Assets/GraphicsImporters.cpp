#include <Quillfern/Core/GraphicsImporters.h>

#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/ImportContext.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/MeshAsset.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace Quillfern
{
namespace
{
// Primitives may share accessors, so the bytes present don't bound what a document unpacks to: the mesh
// and the document as a whole are capped (4 M vertices, 16 M indices, 16 M blend-shape floats, 256 shapes).
constexpr uint64_t GltfMaxVertices = uint64_t(1) << 22;
constexpr uint64_t GltfMaxIndices = uint64_t(1) << 24;
constexpr uint64_t GltfMaxDeltaFloats = uint64_t(1) << 24;
constexpr size_t GltfMaxTargets = 256;
constexpr uint64_t GltfMaxStride = 1024;

// One accessor's elements, checked against the bytes of its buffer.
struct GltfElements
{
    const uint8_t* data = nullptr;
    uint64_t stride = 0;
    uint64_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;

    float Float(uint64_t element, int component) const
    {
        const uint8_t* at = data + element * stride;
        switch (componentType)
        {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
            float value;
            std::memcpy(&value, at + component * 4, 4);
            return value;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
            return normalized ? at[component] / 255.0f : float(at[component]);
        case TINYGLTF_COMPONENT_TYPE_BYTE:
            return normalized ? std::max(int8_t(at[component]) / 127.0f, -1.0f) : float(int8_t(at[component]));
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            uint16_t value;
            std::memcpy(&value, at + component * 2, 2);
            return normalized ? value / 65535.0f : float(value);
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            int16_t value;
            std::memcpy(&value, at + component * 2, 2);
            return normalized ? std::max(value / 32767.0f, -1.0f) : float(value);
        }
        default:
            return 0.0f;
        }
    }
    // An unsigned component as its integer value (joint indices).
    uint32_t Unsigned(uint64_t element, int component) const
    {
        const uint8_t* at = data + element * stride;
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
            return at[component];
        uint16_t value = 0;
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
            std::memcpy(&value, at + component * 2, 2);
        return value;
    }
    uint32_t Index(uint64_t element) const
    {
        const uint8_t* at = data + element * stride;
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
            return at[0];
        if (componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        {
            uint16_t value;
            std::memcpy(&value, at, 2);
            return value;
        }
        uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
};

bool GltfReadAccessor(const tinygltf::Model& model, int index, int wantComponents, GltfElements& out, std::string& error)
{
    if (index < 0 || size_t(index) >= model.accessors.size())
    {
        error = fmt::format("accessor {} doesn't exist", index);
        return false;
    }
    const tinygltf::Accessor& accessor = model.accessors[size_t(index)];
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
    const int componentSize = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(accessor.componentType));
    if (accessor.sparse.isSparse || accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size() ||
        components <= 0 || componentSize <= 0 || (wantComponents != 0 && components != wantComponents))
    {
        error = fmt::format("accessor {} isn't a plain {}-component accessor with a buffer view", index, wantComponents);
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
    {
        error = fmt::format("accessor {}'s buffer view names no buffer", index);
        return false;
    }
    const std::vector<unsigned char>& bytes = model.buffers[size_t(view.buffer)].data;
    const uint64_t elementSize = uint64_t(components) * uint64_t(componentSize);
    const uint64_t stride = view.byteStride != 0 ? view.byteStride : elementSize;
    const uint64_t viewEnd = uint64_t(view.byteOffset) + view.byteLength;
    const uint64_t start = uint64_t(view.byteOffset) + accessor.byteOffset;
    // Every count and offset comes from the file: the last element must end inside the view, and the view
    // inside the buffer, or reading would run past the bytes present.
    if (stride < elementSize || stride > GltfMaxStride || accessor.count > GltfMaxVertices || viewEnd > bytes.size() ||
        (accessor.count > 0 && start + stride * (accessor.count - 1) + elementSize > viewEnd))
    {
        error = fmt::format("accessor {} reaches past the bytes of its buffer", index);
        return false;
    }
    out.data = bytes.data() + start;
    out.stride = stride;
    out.count = accessor.count;
    out.componentType = accessor.componentType;
    out.components = components;
    out.normalized = accessor.normalized || accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                     accessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    return true;
}

MeshAsset* GltfNewMesh()
{
    return dynamic_cast<MeshAsset*>(TypeRegistry::CreateInstance(MeshAsset::StaticType(), MemoryTag::Asset));
}

bool GltfBuildMesh(const tinygltf::Model& model, const tinygltf::Mesh& source, MeshAsset& mesh, std::string& error)
{
    std::vector<uint8_t> hasTangent;
    bool skinned = false;
    size_t targetCount = SIZE_MAX;
    std::vector<std::vector<float>> shapeDeltas; // per shape, per vertex 6 floats
    for (size_t p = 0; p < source.primitives.size(); ++p)
    {
        const tinygltf::Primitive& primitive = source.primitives[p];
        const auto fail = [&](const std::string& what) {
            error = fmt::format("primitive {}: {}", p, what);
            return false;
        };
        if (primitive.mode != -1 && primitive.mode != TINYGLTF_MODE_TRIANGLES)
            return fail(fmt::format("mode {} isn't triangles", primitive.mode));
        const auto attribute = [&](const char* name) {
            const auto found = primitive.attributes.find(name);
            return found == primitive.attributes.end() ? -1 : found->second;
        };
        GltfElements positions, normals, uvs, colors, tangents;
        std::string reason;
        if (!GltfReadAccessor(model, attribute("POSITION"), 3, positions, reason))
            return fail("POSITION: " + reason);
        const uint64_t count = positions.count;
        const uint64_t base = mesh.vertices.size();
        if (base + count > GltfMaxVertices)
            return fail("too many vertices");
        const auto optional = [&](const char* name, int components, GltfElements& out) {
            if (attribute(name) < 0)
                return true;
            if (!GltfReadAccessor(model, attribute(name), components, out, reason) || out.count != count)
                return fail(fmt::format("{}: {}", name, reason.empty() ? "its count differs from POSITION's" : reason));
            return true;
        };
        if (!optional("NORMAL", 3, normals) || !optional("TEXCOORD_0", 2, uvs) || !optional("TANGENT", 4, tangents) ||
            !optional("COLOR_0", 0, colors))
            return false;
        if (colors.data != nullptr && colors.components != 3 && colors.components != 4)
            return fail("COLOR_0 isn't a vec3 or vec4");
        GltfElements joints, weights;
        if (!optional("JOINTS_0", 4, joints) || !optional("WEIGHTS_0", 4, weights))
            return false;
        if ((joints.data == nullptr) != (weights.data == nullptr))
            return fail("JOINTS_0 and WEIGHTS_0 come only together");
        if (joints.data != nullptr && joints.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
            joints.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
            return fail("JOINTS_0 isn't unsigned bytes or shorts");

        mesh.vertices.resize(base + count);
        hasTangent.resize(base + count, tangents.data != nullptr ? 1 : 0);
        for (uint64_t v = 0; v < count; ++v)
        {
            MeshVertex& vertex = mesh.vertices[base + v];
            vertex = MeshVertex{};
            for (int k = 0; k < 3; ++k)
            {
                vertex.position[k] = positions.Float(v, k);
                vertex.normal[k] = normals.data != nullptr ? normals.Float(v, k) : 0.0f;
            }
            vertex.u = uvs.data != nullptr ? uvs.Float(v, 0) : 0.0f;
            vertex.v = uvs.data != nullptr ? uvs.Float(v, 1) : 0.0f;
            for (int k = 0; k < 4; ++k)
                vertex.tangent[k] = tangents.data != nullptr ? tangents.Float(v, k) : 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                const float channel = colors.data == nullptr || k >= colors.components ? 1.0f : colors.Float(v, k);
                vertex.color[k] = static_cast<uint8_t>(std::lround(std::clamp(channel, 0.0f, 1.0f) * 255.0f));
            }
        }
        // Skin influences: a primitive without them keeps its vertices where they are (all weights 0).
        if (joints.data != nullptr && !skinned)
        {
            skinned = true;
            mesh.skinInfluences.resize(base);
        }
        if (skinned)
        {
            mesh.skinInfluences.resize(base + count, SkinInfluence{});
            for (uint64_t v = 0; v < count && joints.data != nullptr; ++v)
            {
                SkinInfluence& influence = mesh.skinInfluences[base + v];
                float total = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    const float weight = weights.Float(v, k);
                    influence.joints[k] = static_cast<uint16_t>(joints.Unsigned(v, k));
                    influence.weights[k] = std::isfinite(weight) && weight > 0.0f ? weight : 0.0f;
                    total += influence.weights[k];
                }
                for (int k = 0; k < 4; ++k)
                    influence.weights[k] = total > 0.0f ? influence.weights[k] / total : 0.0f;
            }
        }

        const uint64_t firstIndex = mesh.indices.size();
        if (primitive.indices >= 0)
        {
            GltfElements indexElements;
            if (!GltfReadAccessor(model, primitive.indices, 1, indexElements, reason))
                return fail("indices: " + reason);
            if (indexElements.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                indexElements.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                indexElements.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
                return fail("indices aren't unsigned integers");
            if (mesh.indices.size() + indexElements.count > GltfMaxIndices)
                return fail("too many indices");
            if (indexElements.count % 3 != 0)
                return fail(fmt::format("{} indices aren't whole triangles", indexElements.count));
            for (uint64_t i = 0; i < indexElements.count; ++i)
            {
                const uint32_t index = indexElements.Index(i);
                // A shader reads the vertex at this index straight from the vertex buffer.
                if (index >= count)
                    return fail(fmt::format("index {} is {}, past the {} vertices", i, index, count));
                mesh.indices.push_back(static_cast<uint32_t>(base + index));
            }
        }
        else
        {
            if (count % 3 != 0)
                return fail(fmt::format("{} vertices without indices aren't whole triangles", count));
            if (mesh.indices.size() + count > GltfMaxIndices)
                return fail("too many indices");
            for (uint64_t v = 0; v < count; ++v)
                mesh.indices.push_back(static_cast<uint32_t>(base + v));
        }
        mesh.submeshes.push_back({static_cast<uint32_t>(firstIndex), static_cast<uint32_t>(mesh.indices.size() - firstIndex),
                                  static_cast<uint32_t>(p)});

        if (normals.data == nullptr)
        {
            // Smooth normals from the triangles' area-weighted face normals.
            for (uint64_t i = firstIndex; i + 2 < mesh.indices.size(); i += 3)
            {
                MeshVertex* corner[3] = {&mesh.vertices[mesh.indices[i]], &mesh.vertices[mesh.indices[i + 1]],
                                         &mesh.vertices[mesh.indices[i + 2]]};
                float e1[3], e2[3];
                for (int k = 0; k < 3; ++k)
                {
                    e1[k] = corner[1]->position[k] - corner[0]->position[k];
                    e2[k] = corner[2]->position[k] - corner[0]->position[k];
                }
                const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                for (MeshVertex* vertex : corner)
                    for (int k = 0; k < 3; ++k)
                        vertex->normal[k] += n[k];
            }
            for (uint64_t v = base; v < base + count; ++v)
            {
                float* n = mesh.vertices[v].normal;
                const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (length > 1e-20f)
                    for (int k = 0; k < 3; ++k)
                        n[k] /= length;
                else
                    n[0] = 0, n[1] = 1, n[2] = 0;
            }
        }

        // Blend shapes: every primitive carries the same targets.
        if (primitive.targets.size() > GltfMaxTargets ||
            uint64_t(primitive.targets.size()) * (base + count) * 6 > GltfMaxDeltaFloats)
            return fail("too many morph targets");
        if (targetCount == SIZE_MAX)
        {
            targetCount = primitive.targets.size();
            shapeDeltas.resize(targetCount);
        }
        else if (primitive.targets.size() != targetCount)
            return fail("its morph target count differs from the first primitive's");
        for (size_t t = 0; t < targetCount; ++t)
        {
            std::vector<float>& deltas = shapeDeltas[t];
            deltas.resize((base + count) * 6, 0.0f);
            for (const char* name : {"POSITION", "NORMAL"})
            {
                const auto found = primitive.targets[t].find(name);
                if (found == primitive.targets[t].end())
                    continue;
                GltfElements delta;
                if (!GltfReadAccessor(model, found->second, 3, delta, reason) || delta.count != count)
                    return fail(fmt::format("morph target {} {}: {}", t, name, reason.empty() ? "its count differs" : reason));
                const int offset = std::strcmp(name, "POSITION") == 0 ? 0 : 3;
                for (uint64_t v = 0; v < count; ++v)
                    for (int k = 0; k < 3; ++k)
                        deltas[(base + v) * 6 + offset + k] = delta.Float(v, k);
            }
        }
    }

    // Tangents where the file has none.
    if (std::find(hasTangent.begin(), hasTangent.end(), 0) != hasTangent.end())
    {
        std::pmr::vector<MeshVertex> original = mesh.vertices;
        mesh.ComputeTangents();
        for (size_t v = 0; v < hasTangent.size(); ++v)
            if (hasTangent[v])
                std::memcpy(mesh.vertices[v].tangent, original[v].tangent, sizeof(original[v].tangent));
    }
    if (targetCount != SIZE_MAX && targetCount > 0)
    {
        // Names are optional: a mesh without extras (or with extras that aren't an object) has unnamed shapes.
        static const tinygltf::Value noNames;
        const tinygltf::Value& names = source.extras.IsObject() ? source.extras.Get("targetNames") : noNames;
        for (size_t t = 0; t < targetCount; ++t)
        {
            const bool named = names.IsArray() && t < names.ArrayLen() && names.Get(static_cast<int>(t)).IsString();
            mesh.blendShapeNames.push_back(named ? names.Get(static_cast<int>(t)).Get<std::string>() : std::string());
            mesh.blendShapeDeltas.insert(mesh.blendShapeDeltas.end(), shapeDeltas[t].begin(), shapeDeltas[t].end());
        }
    }
    mesh.ComputeBounds();
    const std::string fault = mesh.Validate();
    if (!fault.empty())
    {
        error = fault;
        return false;
    }
    return true;
}

class GraphicsPngImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return TextureAsset::StaticType()->Hash; }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        JSON::Value none;
        return ImportWithSettings(absolutePath, absolutePath, none);
    }
    Asset* ImportWithSettings(std::string_view absolutePath, std::string_view projectPath, const JSON::Value& settings) override
    {
        auto* texture = dynamic_cast<TextureAsset*>(TypeRegistry::CreateInstance(TextureAsset::StaticType(), MemoryTag::Asset));
        if (texture == nullptr)
            return nullptr;
        ReadTextureImportSettings(settings, texture->importSettings);
        const MemoryBlock file = FileSystem::ReadBytes(absolutePath, MemoryTag::Asset);
        std::string error;
        if (!texture->ImportPng(std::span<const uint8_t>(file.Data(), file.Size()), texture->importSettings, error))
        {
            QF_LOG_ERROR("Graphics", "GraphicsPngImporter: '{}' {}. Texture not imported", projectPath, error);
            TypeRegistry::DestroyInstance(texture);
            return nullptr;
        }
        return texture;
    }
};

class GraphicsGltfImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return MeshAsset::StaticType()->Hash; }
    Asset* ImportPath(std::string_view absolutePath) override
    {
        ImportContext none;
        JSON::Value settings;
        return Import(absolutePath, absolutePath, settings, none);
    }
    Asset* Import(std::string_view absolutePath, std::string_view projectPath, const JSON::Value&, ImportContext& context) override
    {
        tinygltf::Model model;
        std::string error;
        if (!Gltf::LoadFile(absolutePath, model, error))
        {
            QF_LOG_ERROR("Graphics", "GraphicsGltfImporter: '{}' isn't a glTF document ({}). Nothing imported", projectPath, error);
            return nullptr;
        }
        std::vector<Gltf::BuiltMesh> meshes;
        if (!Gltf::BuildMeshes(model, meshes, error))
        {
            QF_LOG_ERROR("Graphics", "GraphicsGltfImporter: '{}': {}. Nothing imported", projectPath, error);
            return nullptr;
        }
        std::vector<Gltf::BuiltSkin> skins;
        if (!Gltf::BuildSkins(model, skins, error))
        {
            Gltf::DestroyMeshes(meshes);
            QF_LOG_ERROR("Graphics", "GraphicsGltfImporter: '{}': {}. Nothing imported", projectPath, error);
            return nullptr;
        }
        MeshAsset* main = meshes.empty() ? GltfNewMesh() : meshes[0].mesh;
        for (size_t i = 1; i < meshes.size(); ++i)
            context.Add(meshes[i].key, meshes[i].mesh, meshes[i].name); // the context owns it from here
        for (const Gltf::BuiltSkin& skin : skins)
            context.Add(skin.key, skin.skin, skin.name);
        const Gltf::Document document{model, absolutePath, projectPath};
        if (!Gltf::RunContributors(document, context))
        {
            TypeRegistry::DestroyInstance(main);
            return nullptr;
        }
        return main;
    }
    uint32_t GetVersion() const override { return 1; }
};

GraphicsPngImporter& TheGraphicsPngImporter()
{
    static GraphicsPngImporter importer;
    return importer;
}

GraphicsGltfImporter& TheGraphicsGltfImporter()
{
    static GraphicsGltfImporter importer;
    return importer;
}
} // namespace

bool Gltf::BuildMeshes(const tinygltf::Model& model, std::vector<BuiltMesh>& meshes, std::string& error)
{
    DestroyMeshes(meshes);
    std::unordered_map<std::string, uint32_t> nameUses;
    for (const tinygltf::Mesh& source : model.meshes)
        ++nameUses[source.name];
    uint64_t documentVertices = 0, documentIndices = 0;
    for (size_t i = 0; i < model.meshes.size(); ++i)
    {
        const tinygltf::Mesh& source = model.meshes[i];
        MeshAsset* mesh = GltfNewMesh();
        const bool built = mesh != nullptr && GltfBuildMesh(model, source, *mesh, error);
        if (built)
        {
            documentVertices += mesh->vertices.size();
            documentIndices += mesh->indices.size();
        }
        if (built && (documentVertices > GltfMaxVertices || documentIndices > GltfMaxIndices))
            error = "the document's meshes together have too many vertices or indices";
        if (!built || documentVertices > GltfMaxVertices || documentIndices > GltfMaxIndices)
        {
            error = fmt::format("mesh {} '{}': {}", i, source.name, error.empty() ? "couldn't be created" : error);
            if (mesh != nullptr)
                TypeRegistry::DestroyInstance(mesh);
            DestroyMeshes(meshes);
            return false;
        }
        // A name starting with '#' could be another mesh's index key: such a mesh is keyed by its index too.
        const bool uniqueName = !source.name.empty() && source.name[0] != '#' && nameUses[source.name] == 1;
        meshes.push_back({mesh, uniqueName ? "Meshes/" + source.name : fmt::format("Meshes/#{}", i),
                          source.name.empty() ? fmt::format("Mesh {}", i) : source.name});
    }
    return true;
}

void Gltf::DestroyMeshes(std::vector<BuiltMesh>& meshes)
{
    for (BuiltMesh& built : meshes)
        TypeRegistry::DestroyInstance(built.mesh);
    meshes.clear();
}

bool Gltf::BuildSkins(const tinygltf::Model& model, std::vector<BuiltSkin>& skins, std::string& error)
{
    DestroySkins(skins);
    std::unordered_map<std::string, uint32_t> nameUses;
    for (const tinygltf::Skin& source : model.skins)
        ++nameUses[source.name];
    for (size_t i = 0; i < model.skins.size(); ++i)
    {
        const tinygltf::Skin& source = model.skins[i];
        const auto fail = [&](const std::string& what) {
            error = fmt::format("skin {} '{}': {}", i, source.name, what);
            DestroySkins(skins);
            return false;
        };
        if (source.joints.size() > SkinAsset::MaxBones)
            return fail(fmt::format("{} joints (at most {})", source.joints.size(), SkinAsset::MaxBones));
        GltfElements matrices;
        std::string reason;
        if (source.inverseBindMatrices >= 0)
        {
            if (!GltfReadAccessor(model, source.inverseBindMatrices, 16, matrices, reason))
                return fail("inverseBindMatrices: " + reason);
            if (matrices.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT || matrices.count < source.joints.size())
                return fail("inverseBindMatrices isn't one float matrix per joint");
        }
        auto* skin = dynamic_cast<SkinAsset*>(TypeRegistry::CreateInstance(SkinAsset::StaticType(), MemoryTag::Asset));
        if (skin == nullptr)
            return fail("couldn't be created");
        // Listed before filling, so a failure below destroys it with the others.
        const bool uniqueName = !source.name.empty() && source.name[0] != '#' && nameUses[source.name] == 1;
        skins.push_back({skin, uniqueName ? "Skins/" + source.name : fmt::format("Skins/#{}", i),
                         source.name.empty() ? fmt::format("Skin {}", i) : source.name});
        for (size_t j = 0; j < source.joints.size(); ++j)
        {
            const int node = source.joints[j];
            if (node < 0 || size_t(node) >= model.nodes.size())
                return fail(fmt::format("joint {} names no node", j));
            const std::string& nodeName = model.nodes[size_t(node)].name;
            skin->boneNameHashes.push_back(HashName(nodeName.empty() ? fmt::format("Node{}", node) : nodeName));
            Mat4 inverseBind = Mat4::Identity();
            if (matrices.data != nullptr)
                for (int k = 0; k < 16; ++k)
                    inverseBind.m[k] = matrices.Float(j, k);
            skin->inverseBindPoses.push_back(inverseBind);
        }
    }
    return true;
}

void Gltf::DestroySkins(std::vector<BuiltSkin>& skins)
{
    for (BuiltSkin& built : skins)
        TypeRegistry::DestroyInstance(built.skin);
    skins.clear();
}

void GraphicsImporters::Register()
{
    // By extension only: the built-in importer keeps the type, these read the settings and products.
    ImporterRegistry::RegisterExtension(".png", &TheGraphicsPngImporter());
    ImporterRegistry::Register(MeshAsset::StaticType()->Hash, &TheGraphicsGltfImporter(), {".gltf", ".glb"});
}

void GraphicsImporters::Unregister()
{
    ImporterRegistry::Unregister(&TheGraphicsPngImporter());
    ImporterRegistry::Unregister(&TheGraphicsGltfImporter());
}
} // namespace Quillfern
