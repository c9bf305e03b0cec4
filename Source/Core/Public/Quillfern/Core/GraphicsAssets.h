#pragma once
// The mesh, material, skin and skeleton assets. None exposes reflected fields of its own: their contents
// come from their own cooked readers, so a fresh instance is empty until one runs. Containers allocate
// from the Asset memory resource.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
// Reflected "MeshAsset": base Asset, creatable, no fields of its own.
class MeshAsset : public Asset
{
    QF_REFLECTED(MeshAsset, Asset)
public:
    MeshAsset() = default;
    ~MeshAsset() override = default;

    std::pmr::vector<uint8_t> vertexData{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint8_t> indexData{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint32_t> submeshRanges{Memory::GetResource(MemoryTag::Asset)}; // first index, count pairs
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    uint32_t indexCount = 0;
    Vec3 boundsMin{0, 0, 0};
    Vec3 boundsMax{0, 0, 0};
};

// Reflected "MaterialAsset": base Asset, creatable, no fields of its own.
class MaterialAsset : public Asset
{
    QF_REFLECTED(MaterialAsset, Asset)
public:
    MaterialAsset() = default;
    ~MaterialAsset() override = default;

    Guid shaderId;
    std::pmr::vector<uint8_t> constantData{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> textures{Memory::GetResource(MemoryTag::Asset)}; // texture handles, by slot
    uint32_t renderQueue = 0;
};

// Reflected "SkinAsset": base Asset, creatable, no fields of its own.
class SkinAsset : public Asset
{
    QF_REFLECTED(SkinAsset, Asset)
public:
    SkinAsset() = default;
    ~SkinAsset() override = default;

    std::pmr::vector<Mat4> inverseBindPoses{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint64_t> boneNameHashes{Memory::GetResource(MemoryTag::Asset)};
};

// Reflected "SkeletonAsset": base Asset, creatable, no fields of its own.
class SkeletonAsset : public Asset
{
    QF_REFLECTED(SkeletonAsset, Asset)
public:
    SkeletonAsset() = default;
    ~SkeletonAsset() override = default;

    std::pmr::vector<int16_t> parents{Memory::GetResource(MemoryTag::Asset)}; // -1 for a root bone
    std::pmr::vector<uint64_t> boneNameHashes{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<Mat4> bindPose{Memory::GetResource(MemoryTag::Asset)};
};
} // namespace Quillfern
