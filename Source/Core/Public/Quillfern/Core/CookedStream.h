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
//
// A table kept in memory (tools, tests) is flattened into the stored form once:
//   CookedFlatStrings flat(strings);
//   flat.Attach(reader);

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

class CookedReader;

// A string table in the form a reader takes: the strings back to back and Count() + 1 offsets into them.
struct CookedFlatStrings
{
    CookedFlatStrings() = default;
    explicit CookedFlatStrings(const CookedStringTable& table) { Assign(table); }

    void Assign(const CookedStringTable& table)
    {
        Offsets.assign(1, 0);
        Bytes.clear();
        for (const std::string& text : table.Strings)
            Append(text);
    }
    void Append(std::string_view text)
    {
        Bytes += text;
        Offsets.push_back(static_cast<uint32_t>(Bytes.size()));
    }
    uint32_t Count() const { return static_cast<uint32_t>(Offsets.size() - 1); }
    inline void Attach(CookedReader& reader) const;

    std::vector<uint32_t> Offsets{0};
    std::string Bytes;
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

    // Reads a u32 count of entries of at least entrySize bytes each. False when it is missing or the
    // bytes left can't hold that many (checked by division, so no entry size can wrap the product, before
    // anyone reserves for them): the reader fails then and count is 0.
    bool ReadCount(uint32_t& count, uint64_t entrySize)
    {
        count = 0;
        if (!Read(count))
            return false;
        if (entrySize != 0 && count > Remaining() / entrySize)
        {
            count = 0;
            Failed = true;
            return false;
        }
        return true;
    }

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

    // Reads a u32 string index; empty (and failed) when it is missing or out of range. A table that is
    // missing or whose offsets run backwards or past its bytes is corrupt: the reader fails, so the caller
    // does not take the empty text for a stored one.
    std::string_view ReadString()
    {
        if (!Failed && Remaining() >= sizeof(uint32_t) && StringOffsets != nullptr && StringBytes != nullptr)
        {
            uint32_t index = 0;
            std::memcpy(&index, Data + Cursor, sizeof(index));
            if (index < StringCount)
            {
                const uint32_t begin = StringOffsets[index];
                const uint32_t end = StringOffsets[index + 1];
                if (begin <= end && end <= StringBytesSize)
                {
                    Cursor += sizeof(index);
                    return std::string_view(StringBytes + begin, end - begin);
                }
            }
        }
        return ReadStringRefused();
    }

    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Cursor = 0;
    bool Failed = false;
    const uint32_t* StringOffsets = nullptr; // StringCount + 1 entries
    const char* StringBytes = nullptr;
    uint32_t StringCount = 0;
    uint32_t StringBytesSize = 0;

private:
    // What ReadString does with an index it can't take: reads past it when it is there, fails, and
    // returns the empty text.
    std::string_view ReadStringRefused();
};

inline void CookedFlatStrings::Attach(CookedReader& reader) const
{
    reader.SetStringTable(Offsets.data(), Bytes.data(), Count(), static_cast<uint32_t>(Bytes.size()));
}
} // namespace Quillfern
