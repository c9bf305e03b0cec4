// Whole cooked blobs: the header around one object record.
#include <Quillfern/Core/BinarySerializer.h>

#include <Quillfern/Core/Log.h>

#include <cstring>

namespace Quillfern::BinarySerializer
{
namespace
{
constexpr const char* SerializerPath = "Source/Core/Private/Serialization/BinarySerializer";
// The engine build stamp: readers of other formats (content packages, scene documents) compare it, this
// reader does not.
constexpr uint64_t EngineStamp = 0xF83C910108B27F83ull;
constexpr size_t ScratchKeepLimit = 64 * 1024;

} // namespace
} // namespace Quillfern::BinarySerializer

namespace Quillfern
{
// Writes the header and the object record from the start of room (defined beside the record writers);
// room keeps its size for the next blob, size is the blob's.
bool BinaryWriteBlob(ByteBuffer& room, const uint8_t (&header)[BinarySerializer::HeaderSize], const void* object,
                     const TypeInfo* type, size_t& size);
} // namespace Quillfern

namespace Quillfern::BinarySerializer
{
uint64_t GetEngineStamp() { return EngineStamp; }

MemoryBlock Serialize(const void* object, const TypeInfo* type)
{
    if (object == nullptr || type == nullptr)
        return {};
    // The blob is built in a buffer the thread keeps between calls (a small one: a rare large blob does not
    // pin its memory), then copied into a block of its exact size. The buffer is taken out while in use, so
    // a blob written from inside another (a resolver that serializes) gets a buffer of its own.
    thread_local ByteBuffer scratch;
    ByteBuffer buffer = std::move(scratch);
    uint8_t header[HeaderSize] = {};
    std::memcpy(header, &Magic, 4);
    std::memcpy(header + 4, &Version, 2);
    std::memcpy(header + 8, &EngineStamp, 8);
    size_t size = 0;
    const bool written = BinaryWriteBlob(buffer, header, object, type, size);
    MemoryBlock block;
    if (written)
    {
        block = MemoryBlock(size, MemoryTag::Core);
        std::memcpy(block.Data(), buffer.data(), size);
    }
    if (buffer.capacity() <= ScratchKeepLimit)
        scratch = std::move(buffer);
    return block;
}

bool Deserialize(void* object, const TypeInfo* type, std::span<const uint8_t> bytes)
{
    if (object == nullptr || type == nullptr || bytes.data() == nullptr || bytes.size() < HeaderSize)
        return false;
    uint32_t magic = 0;
    uint16_t version = 0;
    std::memcpy(&magic, bytes.data(), sizeof(magic));
    std::memcpy(&version, bytes.data() + 4, sizeof(version));
    if (magic != Magic)
    {
        QF_LOG_AT(LogLevel::Error, "Serialization", SerializerPath, 68, "Deserialize", "BinarySerializer: bad magic 0x{:08x}",
                  magic);
        return false;
    }
    if (version != Version)
    {
        QF_LOG_AT(LogLevel::Error, "Serialization", SerializerPath, 72, "Deserialize",
                  "BinarySerializer: unsupported version {}", version);
        return false;
    }
    BinaryReader reader(bytes.data(), bytes.size(), HeaderSize);
    PendingHandleList pending;
    if (!BinaryReadObject(reader, object, type, 0, pending))
        return false;
    BinaryResolvePendingHandles(pending);
    return true;
}
} // namespace Quillfern::BinarySerializer
