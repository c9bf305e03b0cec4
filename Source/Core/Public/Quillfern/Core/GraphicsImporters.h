#pragma once
// The graphics importers that read import settings or offer several products: PNG textures and the one
// .gltf/.glb importer. The .gltf/.glb importer loads the document once, makes one MeshAsset per glTF mesh
// and then runs the glTF contributors (Gltf::RunContributors) so other modules add their products.
//
// Products of a glTF document: the first mesh is the main asset (the source's own guid); every further
// mesh is the product "Meshes/{name}" (or "Meshes/#{index}" when its name is empty or not unique in the
// document), named after the mesh; every skin is the product "Skins/{name}" (or "Skins/#{index}") holding
// its joints' inverse bind matrices and name hashes. A document without meshes imports as an empty mesh, so animation-only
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
class SkinAsset;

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

struct BuiltSkin
{
    SkinAsset* skin = nullptr; // as BuiltMesh::mesh
    std::string key;
    std::string name;
};
// One SkinAsset per skin: per joint its inverse bind matrix (identity without "inverseBindMatrices") and
// the hash of its node's name ("Node{index}" when the node has none, as the skeleton names its bones).
// False (nothing left in skins) with error for a joint naming no node, more joints than a skin may have,
// or inverse bind matrices that aren't a float MAT4 accessor with one matrix per joint.
bool BuildSkins(const tinygltf::Model& model, std::vector<BuiltSkin>& skins, std::string& error);
void DestroySkins(std::vector<BuiltSkin>& skins);
} // namespace Gltf
} // namespace Quillfern
