#pragma once
// The graphics importers that read import settings or offer several products: PNG textures and the one
// .gltf/.glb importer. The .gltf/.glb importer loads the document once, makes one MeshAsset per glTF mesh
// and then runs the glTF contributors (Gltf::RunContributors) so other modules add their products.
//
// Products of a glTF document: the first mesh is the main asset (the source's own guid); every further
// mesh is the product "Meshes/{name}" (or "Meshes/#{index}" when its name is empty or not unique in the
// document), named after the mesh. A document without meshes imports as an empty mesh, so animation-only
// files still carry their contributors' products.

#include <memory>
#include <string>
#include <vector>

namespace tinygltf
{
class Model;
}

namespace Quillfern
{
class MeshAsset;

namespace GraphicsImporters
{
// Registers the PNG texture importer (".png") and the glTF importer (".gltf", ".glb").
void Register();
void Unregister();
} // namespace GraphicsImporters

namespace Gltf
{
struct BuiltMesh
{
    MeshAsset* mesh = nullptr; // created through the type registry; the caller destroys or hands it on
    std::string key;
    std::string name;
};
// One MeshAsset per mesh of the document; false (nothing left in meshes) with error naming the mesh and
// what is wrong: a primitive that isn't triangles, an accessor reaching past its buffer, an index past
// the vertex count.
bool BuildMeshes(const tinygltf::Model& model, std::vector<BuiltMesh>& meshes, std::string& error);
void DestroyMeshes(std::vector<BuiltMesh>& meshes);
} // namespace Gltf
} // namespace Quillfern
