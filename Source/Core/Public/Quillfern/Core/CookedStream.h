#pragma once
// Writers and readers of hand-made cooked records. Strings are written once into a string table and
// referred to by a u32 index; where the table is stored beside the record is the asset storage's choice.
//
//   CookedStringTable strings;
//   ByteBuffer bytes;
//   CookedWriter writer(bytes, strings);
//   writer.Write<uint32_t>(count);
//   writer.WriteString(name);          // the interned index
//
//   CookedReader reader(bytes.data(), bytes.size());
//   reader.SetStringTable(offsets, text, count, textSize);
//   uint32_t count = 0;
//   if (!reader.Read(count)) ...;      // Failed stays set once anything was missing
//   std::string_view name = reader.ReadString();

#include <Quillfern/Core/Guid.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Quillfern
{
static_assert(std::endian::native == std::endian::little, "cooked data is little-endian and read in place");

// Strings in insertion order and, parallel to them, their FNV-1a 64 hashes.
struct CookedStringTable
{
    std::vector<std::string> Strings;
    std::vector<uint64_t> Hashes;
};

class CookedWriter
{
public:
    CookedWriter(std::vector<uint8_t>& bytes, CookedStringTable& strings, std::vector<Guid>* referencedAssets = nullptr)
        : Bytes(&bytes), Strings(&strings), ReferencedAssets(referencedAssets)
    {
    }

    // The index of the text in the string table, appending it when new.
    uint32_t InternString(std::string_view text);

    void WriteBytes(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Bytes->insert(Bytes->end(), bytes, bytes + size);
    }
    template <typename T> void Write(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBytes(&value, sizeof(T));
    }
    void WriteString(std::string_view text) { Write<uint32_t>(InternString(text)); }

    std::vector<uint8_t>* Bytes;
    CookedStringTable* Strings;
    std::vector<Guid>* ReferencedAssets; // guids the record refers to, when the caller collects them
    // Set by a Cook on its payload writer: the package keeps the payload as one stored run of its file
    // that the asset reads in place (AssetSource::CurrentPayloadStream while it loads).
    bool Streamed = false;
};

class CookedReader
{
public:
    CookedReader() = default;
    CookedReader(const uint8_t* data, uint64_t size) : Data(data), Size(size) {}

    void SetStringTable(const uint32_t* offsets, const char* bytes, uint32_t count, uint32_t bytesSize)
    {
        StringOffsets = offsets;
        StringBytes = bytes;
        StringCount = count;
        StringBytesSize = bytesSize;
    }

    uint64_t Remaining() const { return Cursor < Size ? Size - Cursor : 0; }

    // False, and the reader failed, when fewer bytes remain; the output is left unchanged then.
    bool ReadBytes(void* out, uint64_t size)
    {
        if (Failed || Remaining() < size)
        {
            Failed = true;
            return false;
        }
        if (size != 0)
            std::memcpy(out, Data + Cursor, size);
        Cursor += size;
        return true;
    }
    template <typename T> bool Read(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>, "read bools as uint8_t");
        return ReadBytes(&value, sizeof(T));
    }

    // Reads a u32 string index; empty (and failed) when it is missing or out of range.
    std::string_view ReadString();

    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Cursor = 0;
    bool Failed = false;
    const uint32_t* StringOffsets = nullptr; // StringCount + 1 entries
    const char* StringBytes = nullptr;
    uint32_t StringCount = 0;
    uint32_t StringBytesSize = 0;
};
} // namespace Quillfern
