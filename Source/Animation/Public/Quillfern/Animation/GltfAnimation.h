#pragma once
// Skeletons and animation clips from glTF 2.0 documents. The shared .gltf/.glb importer parses the file
// once and runs the "Animation" contributor, which adds:
//   "Skeleton"           the first skin's joints as a SkeletonAsset (absent without a skin);
//   "Animations/{name}"  one AnimationClip per animation ("Animation{i}" when it has no name, "{name}.{i}"
//                        when an earlier animation has its name), whose skeleton is the "Skeleton" product.
// The conversion itself works on a parsed tinygltf::Model, so tools and tests call it directly.

#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Core/GraphicsAssets.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tinygltf
{
class Model;
}

namespace Quillfern
{
class ImportContext;
namespace Gltf
{
struct Document;
}

struct GltfAssetDestroyer
{
    void operator()(Asset* asset) const;
};
template <typename T> using GltfOwnedAsset = std::unique_ptr<T, GltfAssetDestroyer>;

struct GltfAnimationClip
{
    std::string name; // the animation's name, or "Animation{i}"; unique within the document
    GltfOwnedAsset<AnimationClip> clip;
};

struct GltfAnimationProducts
{
    GltfOwnedAsset<SkeletonAsset> skeleton; // null when the document has no skin
    std::vector<GltfAnimationClip> clips;
};

namespace GltfAnimation
{
// Converts the document's first skin and every animation. False after one ERROR naming sourcePath (a
// joint given only by a matrix, a channel or accessor that doesn't fit its buffers); out is then empty.
bool Convert(const tinygltf::Model& model, std::string_view sourcePath, GltfAnimationProducts& out);
// The "Animation" contributor of the shared glTF importer: Convert, then the products into context.
bool Contribute(const Gltf::Document& document, ImportContext& context);
} // namespace GltfAnimation
} // namespace Quillfern
