#pragma once
// One .gltf/.glb importer serves every module that makes assets from glTF. The file is parsed once and
// the document handed to each registered contributor, which adds its own products (meshes, skeletons,
// animation clips) to the import. A module adds its contributor when it registers its importers and
// removes it when it unregisters.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tinygltf
{
class Model;
}

namespace Quillfern
{
class ImportContext;

namespace Gltf
{
struct Document
{
    const tinygltf::Model& model;
    std::string_view absolutePath;
    std::string_view projectPath;
};

// Adds the contributor's products to context. False (after one ERROR naming the source) fails the import.
using Contributor = bool (*)(const Document& document, ImportContext& context);

// Contributors run in the order they were added; adding one again under its name replaces it in place.
void AddContributor(std::string_view name, Contributor contributor);
void RemoveContributor(std::string_view name);
bool HasContributor(std::string_view name);
// Runs every contributor on document in order; false as soon as one fails.
bool RunContributors(const Document& document, ImportContext& context);

// Reads a .glb (by its magic) or a .gltf file with its external buffers. Images are not decoded here:
// textures come from their own importer. On failure model is left empty and error says why.
bool LoadFile(std::string_view absolutePath, tinygltf::Model& model, std::string& error);
// The same from bytes in memory; relative buffer URIs resolve against baseDirectory (empty: none allowed).
bool LoadMemory(std::span<const uint8_t> bytes, std::string_view baseDirectory, tinygltf::Model& model,
                std::string& error);
} // namespace Gltf
} // namespace Quillfern
