#pragma once
// Records of the descriptor layer: the bindless texture table and the per-frame transient set pools.

#include <vulkan/vulkan.h>

#include <memory_resource>
#include <vector>

namespace Quillfern::RHI
{
struct TextureTable
{
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE; // the table is available exactly when this is set
    uint32_t capacity[4]{};               // samplers, 2D, cube, 3D
    uint32_t next[4]{};
    std::pmr::vector<uint32_t> freeList[4];
};

struct TransientSetEntry
{
    uint64_t hash = 0;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint32_t firstRecord = 0;
    uint32_t recordCount = 0;
};

struct TransientBindingRecord
{
    uint64_t object = 0;
    uint64_t offset = 0;
    uint64_t range = 0;
    uint32_t binding = 0;
    uint8_t kind = 0;
    uint32_t imageLayout = 0;
};

struct TransientPools
{
    std::pmr::vector<VkDescriptorPool> pools;
    std::pmr::vector<VkDescriptorPool> fullPools;
    uint32_t setsPerPool = 128;
    uint32_t buckets[256];
    std::pmr::vector<TransientSetEntry> entries;
    std::pmr::vector<TransientBindingRecord> records;
    TransientPools();
};

// A set committed with CommitKept: kept across frames while it is bound, found again by its layout, its
// records and the writer's resource handles (so a view address reused by a later resource never finds it).
struct KeptSetEntry
{
    uint64_t key = 0;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    uint64_t lastFrame = 0;
    uint32_t recordCount = 0;
    uint32_t handleCount = 0;
    TransientBindingRecord records[8]{};
    uint64_t handles[8]{};
};

struct KeptSets
{
    std::pmr::vector<VkDescriptorPool> pools;
    std::pmr::vector<KeptSetEntry> entries;
    KeptSets();
};

// What a committed set's refused or unset bindings read: zeros, never undefined memory.
struct NullResources
{
    uint64_t buffer = 0;  // BufferHandle of a zeroed 256-byte uniform and storage buffer
    uint64_t texture = 0; // TextureHandle of a 1x1 zero texture in ShaderResource
    uint64_t sampler = 0; // SamplerHandle of a default sampler
};

struct DeviceImpl;
inline constexpr uint64_t LayoutKeyStart = 0x14650fb0739d0383ull;
inline constexpr uint64_t LayoutKeyPrime = 0x100000001b3ull;
} // namespace Quillfern::RHI
