#pragma once
// The device storage of particle batches: per-slot strides and whole-buffer sizes of the lists, arguments,
// attributes, bounds readback and CPU feed buffers, and the order-preserving float encoding the kernels use
// for bounds. Sizes are worked out wider than 64 bits; Compute refuses a layout any of whose buffers exceeds the
// largest buffer the device can hold, so no multiplication ever wraps into a small allocation.
//
//   ParticleBufferLayout layout;
//   if (!ParticleBufferLayout::Compute({capacity, strips, words, outputs, hasParent, cpu}, slots, maxBytes, layout))
//       ... "a particle system of capacity {} couldn't allocate its buffers"
//
// Lists slot (listsStride bytes): header {alive count of list 0, alive count of list 1, dead count, spawn
// counter}, list 0 and list 1 (capacity u32 each), the dead list, six words per strip and, with a parent,
// capacity + 2 event words; after all slots 24 bytes of encoded bounds per slot. Arguments slot: 12 bytes of
// dispatch arguments, 16 bytes of draw arguments per output (at 12 + 16k), with a parent 12 more; after all
// slots the update dispatch arguments.
#include <Quillfern/VisualEffects/ParticleKernelConstants.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
struct ParticleLayoutDesc
{
    uint32_t capacity = 0;
    uint32_t strips = 0;
    uint32_t attributeWords = 0;
    uint32_t outputs = 0;
    bool hasParent = false;
    bool cpuSimulated = false;
};

struct ParticleBufferLayout
{
    static constexpr uint64_t ListsHeaderBytes = 16;
    static constexpr uint64_t BoundsBytesPerSlot = 24;
    static constexpr uint64_t BoundsReadbackBytesPerSlot = 72; // three frames of 24 bytes
    static constexpr uint64_t FeedHeaderBytes = 16;
    static constexpr uint64_t FeedSlots = 3;
    static constexpr uint32_t EmptyBoundsMin = 0xFFFFFFFFu;

    uint64_t listsStride = 0;
    uint64_t argumentsStride = 0;
    uint64_t attributesStride = 0;
    uint64_t listsBytes = 0;
    uint64_t argumentsBytes = 0;
    uint64_t attributesBytes = 0;
    uint64_t boundsReadbackBytes = 0;
    uint64_t feedStride = 0;
    uint64_t feedBytes = 0; // CPU systems only, else 0

    // Bytes one batch slot takes: listsStride + 24 + 4PA + argumentsStride.
    static uint64_t SlotCost(const ParticleLayoutDesc& desc);
    // Fills the layout for slots slots; false when any buffer would exceed maxBufferBytes (0: no limit).
    static bool Compute(const ParticleLayoutDesc& desc, uint32_t slots, uint64_t maxBufferBytes, ParticleBufferLayout& out);

    // Writes one CPU feed slot: header {count when parity is 1 else 0, count when parity is 0 else 0,
    // capacity - count, spawn counter}, the alive indices at 16 and the capacity x attribute words at
    // 16 + 4 x capacity. False, writing nothing, when there are more indices than the capacity, the words are
    // not exactly capacity x attribute words, or the slot is shorter than the feed stride.
    static bool WriteFeedSlot(std::span<uint8_t> slot, uint32_t capacity, uint32_t attributeWords, uint32_t parity,
                              std::span<const uint32_t> alive, std::span<const uint32_t> words, uint32_t spawnCounter);

    // Order-preserving encoding of a float (unsigned order of the codes equals float order) and its inverse.
    static uint32_t EncodeFloat(float value);
    static float DecodeFloat(uint32_t code);

    // Sorting: the smallest power of two not below the capacity (1 for 1, 0 for 0 and for capacities above
    // 2^31, whose sort would not fit 32-bit element counts); the passes it takes (a key pass, a block sort of
    // up to 1024 entries, then merges doubling the sorted runs); the sort keys' bytes (8 per entry, twice as
    // many when merges alternate between two halves).
    static uint32_t SortCapacity(uint32_t capacity);
    static uint32_t SortPassCount(uint32_t sortCapacity);
    static uint64_t SortKeysBytes(uint32_t sortCapacity);
    // The constants of sort pass pass (1 and later) of passCount.
    static ParticleSortConstants SortPassConstants(uint32_t sortCapacity, uint32_t pass, uint32_t passCount, uint32_t orderOffset);
};
} // namespace Quillfern
