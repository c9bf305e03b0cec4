// Fuzzes the in-memory glTF import: the document loader (no folder: no file reads), the mesh builder (with
// skin influences and morph targets) and the skin builder.
#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/GraphicsImporters.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        Quillfern::TypeRegistry::Start();
        Quillfern::TypeRegistry::RunStaticRegistrars();
        return true;
    }();
    (void)started;
    tinygltf::Model model;
    std::string error;
    if (!Quillfern::Gltf::LoadMemory({data, size}, "", model, error))
        return 0;
    std::vector<Quillfern::Gltf::BuiltMesh> meshes;
    Quillfern::Gltf::BuildMeshes(model, meshes, error);
    Quillfern::Gltf::DestroyMeshes(meshes);
    std::vector<Quillfern::Gltf::BuiltSkin> skins;
    Quillfern::Gltf::BuildSkins(model, skins, error);
    Quillfern::Gltf::DestroySkins(skins);
    return 0;
}
