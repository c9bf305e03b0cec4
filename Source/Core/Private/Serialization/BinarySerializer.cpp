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

template <typename T> void Append(ByteBuffer& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}
} // namespace

uint64_t GetEngineStamp() { return EngineStamp; }

MemoryBlock Serialize(const void* object, const TypeInfo* type)
{
    if (object == nullptr || type == nullptr)
        return {};
    // The blob is built in a buffer the thread keeps between calls (a small one: a rare large blob does not
    // pin its memory), then copied into a block of its exact size.
    thread_local ByteBuffer scratch;
    ByteBuffer buffer = std::move(scratch);
    buffer.clear();
    buffer.reserve(256);
    struct KeepScratch
    {
        ByteBuffer& Buffer;
        ~KeepScratch()
        {
            if (Buffer.capacity() <= ScratchKeepLimit)
                scratch = std::move(Buffer);
        }
    } keep{buffer};
    Append(buffer, Magic);
    Append(buffer, Version);
    Append(buffer, uint16_t(0));
    Append(buffer, EngineStamp);
    Append(buffer, uint32_t(0));
    Append(buffer, uint32_t(0));
    if (!BinaryWriteObject(buffer, object, type, 0))
        return {};
    MemoryBlock block(buffer.size(), MemoryTag::Core);
    std::memcpy(block.Data(), buffer.data(), buffer.size());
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
