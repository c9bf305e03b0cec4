#pragma once
// GPU skinning: the palette of a skinned renderer, the bounds of its deformed mesh, the "SkinnedVertices"
// buffer every renderer of a list is skinned into, and the batch that queues one Skinning kernel dispatch
// per renderer (push block SkinningPush, GraphicsContract.h).
//
//   batch.Begin(buffer);                                        // once per frame and list
//   const uint64_t address = batch.Add(device, mesh, palette, weights); // 0: draw the mesh's own vertices
//   batch.Record(commands, pipeline);                           // inside the skinning pass
//
// The palette is skin space to the skeleton's model space: bone matrix times inverse bind matrix. The
// renderer then draws with the world matrix of the skeleton's owner.

#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>

#include <cstdint>
#include <span>
#include <vector>

namespace Quillfern
{
class MeshAsset;
class SkeletonAsset;
class SkinAsset;

// For each skin bone, the skeleton bone of the same name hash, -1 when the skeleton has none. remap is
// resized to the skin's bone count.
template <class Vector>
void BuildSkinBoneRemap(const SkinAsset& skin, const SkeletonAsset& skeleton, Vector& remap);

// palette[i] = boneMatrices[remap[i]] x the skin's inverse bind matrix i, for i below count. Without a
// remap skin bone i is skeleton bone i. A skin bone that has no bone matrix (unmatched, or past the
// matrices) gets the identity: its vertices stay at their bind position. count is clamped to the skin's
// bone count; palette must hold count matrices.
void BuildSkinPalette(const SkinAsset& skin, std::span<const Mat4> boneMatrices, std::span<const int16_t> remap,
                      Mat4* palette, uint32_t count);

struct SkinBounds
{
    Vec3 min{1, 1, 1};
    Vec3 max{-1, -1, -1}; // below the minimum: no bounds (an empty mesh)
};
// The local bounds of the mesh as the Skinning kernel deforms it: blend-shape deltas by weight (a weight
// past the mesh's shapes, 0 or not finite is skipped), then the palette blend of each vertex's influences
// (none without a palette or without influences; a joint past the palette weighs 0).
SkinBounds ComputeBlendShapeBounds(const MeshAsset& mesh, std::span<const Mat4> palette, std::span<const float> weights);

// The one buffer a list's skinned renderers are skinned into, 52-byte MeshVertex records, grown (never
// shrunk) to the largest vertex count asked for.
class SkinnedVertexBuffer
{
public:
    // Grows "SkinnedVertices" to hold vertexCount vertices (released and created anew when it is too
    // small); buffer is empty when the count is 0 or the buffer can't be created.
    void Reserve(RHI::Device& device, uint64_t vertexCount);
    void Release(RHI::Device& device);

    RHI::BufferHandle buffer;
    uint64_t capacity = 0; // vertices
    uint64_t address = 0;
};

class SkinningBatch
{
public:
    // Starts a frame's batch into buffer (may be null: nothing is queued).
    void Begin(SkinnedVertexBuffer* buffer);
    // Queues one renderer: the mesh (with GPU data) deformed by the palette (may be empty) and the blend-shape
    // weights (may be empty). The palette and the non-zero weights go to the frame's upload ring. Returns the
    // address of the renderer's vertices in the buffer, 0 when not queued (no GPU data, no room left, no
    // upload memory).
    uint64_t Add(RHI::Device& device, const MeshAsset& mesh, std::span<const Mat4> palette, std::span<const float> weights);
    // One dispatch per queued renderer with the Skinning kernel's pipeline; the batch is empty afterwards.
    void Record(RHI::CommandList& commands, RHI::PipelineHandle pipeline);

    std::vector<SkinningPush> dispatches;
    SkinnedVertexBuffer* target = nullptr;
    uint64_t usedVertices = 0;
};
} // namespace Quillfern

#include <Quillfern/Core/GraphicsAssets.h>

template <class Vector>
void Quillfern::BuildSkinBoneRemap(const SkinAsset& skin, const SkeletonAsset& skeleton, Vector& remap)
{
    remap.assign(skin.boneNameHashes.size(), int16_t(-1));
    for (size_t bone = 0; bone < skin.boneNameHashes.size(); ++bone)
        for (size_t s = 0; s < skeleton.boneNameHashes.size() && s < skeleton.parents.size(); ++s)
            if (skeleton.boneNameHashes[s] == skin.boneNameHashes[bone])
            {
                remap[bone] = static_cast<int16_t>(s);
                break;
            }
}
