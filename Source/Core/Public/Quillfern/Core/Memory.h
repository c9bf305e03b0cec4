#pragma once
// Tagged memory: every engine allocation is charged to one of fifteen categories. A 16-byte header in
// front of each block records its size and tag, so freeing needs only the pointer.

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>

namespace Quillfern
{
enum class MemoryTag : uint8_t
{
    Unknown = 0,
    Core = 1,
    Editor = 2,
    Graphics = 3,
    UI = 4,
    Physics = 5,
    Audio = 6,
    Scripting = 7,
    Game = 8,
    Scene = 9,
    Platform = 10,
    String = 11,
    Container = 12,
    Asset = 13,
    Debug = 14,
};
inline constexpr uint32_t MemoryTagCount = 15;

struct ModuleApi;

using GpuMemoryQuery = bool (*)(uint64_t* usedBytes, uint64_t* budgetBytes);

namespace Memory
{
inline constexpr uint32_t BlockMagic = 0xA110C8ED;
inline constexpr uint64_t MaximumAlignment = 256;

struct BlockHeader
{
    uint64_t Size;
    uint32_t Magic;
    uint8_t Tag;
    uint8_t Offset; // distance from the raw allocation's start to this header
    uint16_t Reserved;
};
static_assert(sizeof(BlockHeader) == 16);

// Alignment: a power of two up to 256 (0 means 16); any other value is refused with null and one error.
void* Allocate(uint64_t size, uint8_t tag, uint64_t alignment = 16);
inline void* Allocate(uint64_t size, MemoryTag tag, uint64_t alignment = 16)
{
    return Allocate(size, static_cast<uint8_t>(tag), alignment);
}
// Null is ignored; a pointer whose header does not carry the live magic is refused with one error.
void Free(void* pointer);
inline const BlockHeader* GetHeader(const void* pointer) { return static_cast<const BlockHeader*>(pointer) - 1; }

void TrackAlloc(uint8_t tag, uint64_t bytes);
void TrackFree(uint8_t tag, uint64_t bytes);
uint64_t GetAllocatedBytes(uint8_t tag);
uint64_t GetAllocationCount(uint8_t tag);
uint64_t GetTotalAllocatedBytes();
uint64_t GetTotalAllocationCount();

void SetGpuMemoryQuery(GpuMemoryQuery query);
const char* GetTagName(uint8_t tag);
std::string FormatSize(uint64_t bytes);
std::string BuildReport();
void LogReport();

class TaggedMemoryResource;
TaggedMemoryResource* GetResource(uint8_t tag);
inline TaggedMemoryResource* GetResource(MemoryTag tag) { return GetResource(static_cast<uint8_t>(tag)); }

void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
void PublishResourcesToModuleApi(ModuleApi& api);
void AdoptResourcesFromModuleApi(const ModuleApi& api);

class TaggedMemoryResource final : public std::pmr::memory_resource
{
public:
    explicit TaggedMemoryResource(uint8_t tag) : Tag(tag) {}
    uint8_t GetTag() const { return Tag; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;
    uint8_t Tag;
};
} // namespace Memory

using Memory::TaggedMemoryResource;

// An owned, 16-byte-aligned byte buffer charged to one tag. Move-only.
class MemoryBlock
{
public:
    MemoryBlock() = default;
    MemoryBlock(uint64_t size, MemoryTag tag);
    ~MemoryBlock();
    MemoryBlock(MemoryBlock&& other) noexcept;
    MemoryBlock& operator=(MemoryBlock&& other) noexcept;
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    void Reset(uint64_t size, MemoryTag tag);
    void Release();

    uint8_t* Data() { return DataPointer; }
    const uint8_t* Data() const { return DataPointer; }
    uint64_t Size() const { return BlockSize; }
    MemoryTag Tag() const { return BlockTag; }
    bool Empty() const { return BlockSize == 0; }

private:
    uint8_t* DataPointer = nullptr;
    uint64_t BlockSize = 0;
    MemoryTag BlockTag = MemoryTag::Unknown;
};

// A linear allocator freed as a whole. Growing at least doubles its total capacity; Reset folds all
// blocks into one so the next fill of the same size fits without growing.
class Arena
{
public:
    Arena(uint64_t size, MemoryTag tag);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Alignment: a power of two up to 256 (0 means 1); any other value is refused with null and one error.
    void* Allocate(uint64_t size, uint64_t alignment = 8)
    {
        // The common case inline: a valid alignment and room left in the current block. Offsets are
        // compared, never end addresses, so no size can wrap around into a false fit.
        if (alignment - 1 < Memory::MaximumAlignment && (alignment & (alignment - 1)) == 0 && Data != nullptr)
        {
            const uintptr_t base = reinterpret_cast<uintptr_t>(Data);
            const uint64_t offset = ((base + Used + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1)) - base;
            if (offset <= Capacity && size <= Capacity - offset)
            {
                Used = offset + size;
                return Data + offset;
            }
        }
        return AllocateSlow(size, alignment);
    }
    template <typename T> T* AllocateArray(uint64_t count) { return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T))); }
    void Reset();
    void Release();

    uint64_t GetCapacity() const { return EarlierCapacity + Capacity; }
    uint64_t GetUsed() const { return EarlierUsed + Used; }
    uint64_t GetCurrentBlockCapacity() const { return Capacity; }
    bool HasEarlierBlocks() const { return CurrentHasLink; }

private:
    void* AllocateSlow(uint64_t size, uint64_t alignment);
    void FreeBlocks();
    uint8_t* Data = nullptr;
    uint64_t Capacity = 0;
    uint64_t Used = 0;
    uint64_t EarlierCapacity = 0;
    uint64_t EarlierUsed = 0;
    MemoryTag ArenaTag = MemoryTag::Unknown;
    bool CurrentHasLink = false; // the current block starts with a link to an earlier one
};
} // namespace Quillfern
