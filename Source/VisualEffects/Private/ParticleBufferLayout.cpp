#include <Quillfern/VisualEffects/ParticleBufferLayout.h>

#include <bit>
#include <cstring>

namespace Quillfern
{
namespace
{
// Sizes are worked out in 128 bits: 4 x capacity x attribute words alone can pass 2^64 for u32 inputs.
using LayoutWide = unsigned __int128;
constexpr LayoutWide LayoutMax64 = ~uint64_t(0);

LayoutWide LayoutListsStride(const ParticleLayoutDesc& desc)
{
    const LayoutWide p = desc.capacity;
    const LayoutWide words = 3 * p + 6 * LayoutWide(desc.strips) + (desc.hasParent ? p + 2 : 0);
    return 4 * words + 64;
}

LayoutWide LayoutArgumentsStride(const ParticleLayoutDesc& desc)
{
    const LayoutWide n = desc.outputs;
    return (n > 0 ? 16 * n + 12 : 28) + (desc.hasParent ? 12 : 0);
}

LayoutWide LayoutAttributesStride(const ParticleLayoutDesc& desc)
{
    return 4 * LayoutWide(desc.capacity) * desc.attributeWords;
}

uint64_t LayoutClamp(LayoutWide value) { return value > LayoutMax64 ? ~uint64_t(0) : uint64_t(value); }
} // namespace

uint64_t ParticleBufferLayout::SlotCost(const ParticleLayoutDesc& desc)
{
    return LayoutClamp(LayoutListsStride(desc) + BoundsBytesPerSlot + LayoutAttributesStride(desc)
                       + LayoutArgumentsStride(desc));
}

bool ParticleBufferLayout::Compute(const ParticleLayoutDesc& desc, uint32_t slots, uint64_t maxBufferBytes,
                                   ParticleBufferLayout& out)
{
    const LayoutWide b = slots;
    const LayoutWide lists = LayoutListsStride(desc);
    const LayoutWide arguments = LayoutArgumentsStride(desc);
    const LayoutWide attributes = LayoutAttributesStride(desc);
    const LayoutWide feedStride =
        desc.cpuSimulated ? 4 * LayoutWide(desc.capacity) * (LayoutWide(desc.attributeWords) + 1) + FeedHeaderBytes : 0;
    const LayoutWide sizes[] = {(lists + BoundsBytesPerSlot) * b, arguments * b + 12, attributes * b,
                                BoundsReadbackBytesPerSlot * b, feedStride * FeedSlots};
    const LayoutWide limit = maxBufferBytes == 0 ? LayoutMax64 : LayoutWide(maxBufferBytes);
    for (LayoutWide size : sizes)
        if (size > limit)
            return false;
    out.listsStride = uint64_t(lists);
    out.argumentsStride = uint64_t(arguments);
    out.attributesStride = uint64_t(attributes);
    out.listsBytes = uint64_t(sizes[0]);
    out.argumentsBytes = uint64_t(sizes[1]);
    out.attributesBytes = uint64_t(sizes[2]);
    out.boundsReadbackBytes = uint64_t(sizes[3]);
    out.feedStride = uint64_t(feedStride);
    out.feedBytes = uint64_t(sizes[4]);
    return true;
}

bool ParticleBufferLayout::WriteFeedSlot(std::span<uint8_t> slot, uint32_t capacity, uint32_t attributeWords,
                                         uint32_t parity, std::span<const uint32_t> alive,
                                         std::span<const uint32_t> words, uint32_t spawnCounter)
{
    const uint64_t wordCount = uint64_t(capacity) * attributeWords;
    const LayoutWide stride = 4 * LayoutWide(capacity) * (LayoutWide(attributeWords) + 1) + FeedHeaderBytes;
    if (alive.size() > capacity || words.size() != wordCount || LayoutWide(slot.size()) < stride)
        return false;
    const uint32_t count = uint32_t(alive.size());
    const uint32_t header[4] = {parity == 1 ? count : 0u, parity == 0 ? count : 0u, capacity - count, spawnCounter};
    std::memcpy(slot.data(), header, sizeof header);
    if (!alive.empty())
        std::memcpy(slot.data() + FeedHeaderBytes, alive.data(), alive.size_bytes());
    if (!words.empty())
        std::memcpy(slot.data() + FeedHeaderBytes + 4 * uint64_t(capacity), words.data(), words.size_bytes());
    return true;
}

uint32_t ParticleBufferLayout::EncodeFloat(float value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    return value >= 0.0f ? bits | 0x80000000u : ~bits;
}

float ParticleBufferLayout::DecodeFloat(uint32_t code)
{
    return std::bit_cast<float>((code & 0x80000000u) != 0 ? code & 0x7FFFFFFFu : ~code);
}

uint32_t ParticleBufferLayout::SortCapacity(uint32_t capacity)
{
    if (capacity == 0 || capacity > 0x80000000u)
        return 0;
    return std::bit_ceil(capacity);
}

uint32_t ParticleBufferLayout::SortPassCount(uint32_t sortCapacity)
{
    if (sortCapacity <= 1024)
        return 2;
    return 2 + uint32_t(std::countr_zero(std::bit_ceil(sortCapacity) / 1024u));
}

uint64_t ParticleBufferLayout::SortKeysBytes(uint32_t sortCapacity) { return uint64_t(sortCapacity) * (sortCapacity <= 1024 ? 8u : 16u); }

ParticleSortConstants ParticleBufferLayout::SortPassConstants(uint32_t sortCapacity, uint32_t pass, uint32_t passCount, uint32_t orderOffset)
{
    ParticleSortConstants constants;
    constants.sortCapacity = sortCapacity;
    constants.mergeBlock = pass >= 2 && pass - 2 < 22 ? 1024u << (pass - 2) : 0u;
    constants.halfSelector = pass >= 2 ? pass & 1u : 0u;
    constants.last = pass + 1 == passCount ? 1u : 0u;
    constants.orderOffset = orderOffset;
    return constants;
}
} // namespace Quillfern
