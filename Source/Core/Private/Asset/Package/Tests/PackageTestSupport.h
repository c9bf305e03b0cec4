#pragma once
// Packages for tests: written by the package writer, then patched in place to break one rule at a time.

#include <Quillfern/Core/PackageFormat.h>
#include <Quillfern/Core/PackageReader.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern::PackageTest
{
using Bytes = std::vector<uint8_t>;

inline PackageWriterAsset MakeAsset(Guid id, uint64_t typeHash, std::string name = {}, Bytes descriptor = {})
{
    PackageWriterAsset asset;
    asset.Id = id;
    asset.TypeHash = typeHash;
    asset.Name = std::move(name);
    asset.Descriptor = std::move(descriptor);
    return asset;
}

inline PackageWriterAsset WithRegion(PackageWriterAsset asset, Bytes payload, PackageCodec codec, bool streamed = false)
{
    asset.HasRegion = true;
    asset.Payload = std::move(payload);
    asset.Codec = codec;
    asset.Streamed = streamed;
    return asset;
}

// Text-like bytes that LZ4 compresses well, and noise it cannot compress.
inline Bytes Compressible(size_t size, uint32_t seed)
{
    static const char* words[] = {"stone ", "fern ", "quill ", "tarnholm ", "moss ", "river "};
    Bytes out;
    uint32_t state = seed * 2654435761u + 1;
    while (out.size() < size)
    {
        state = state * 1664525u + 1013904223u;
        const char* word = words[(state >> 16) % 6];
        out.insert(out.end(), word, word + std::strlen(word));
    }
    out.resize(size);
    return out;
}

inline Bytes Noise(size_t size, uint32_t seed)
{
    Bytes out(size);
    uint64_t state = seed + 0x9E3779B97F4A7C15ull;
    for (uint8_t& byte : out)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = uint8_t(state >> 24);
    }
    return out;
}

inline Bytes Build(const PackageWriter& writer)
{
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(writer.Build(bytes, error)) << error;
    return bytes;
}

template <typename T> T Peek(const Bytes& bytes, uint64_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename T> void Poke(Bytes& bytes, uint64_t offset, T value)
{
    ASSERT_LE(offset + sizeof(T), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Patches a superblock field and seals the superblock again, so only the patched rule breaks.
template <typename T> void PokeSuperblock(Bytes& bytes, uint64_t offset, T value)
{
    Poke(bytes, offset, value);
    SealPackageSuperblock(bytes.data());
}

inline uint64_t TocOffset(const Bytes& bytes) { return Peek<uint64_t>(bytes, offsetof(PackageSuperblock, TocOffset)); }

// File offset of the first TOC entry with that tag (the one the reader uses).
inline uint64_t TocEntryAt(const Bytes& bytes, uint32_t tag)
{
    const uint64_t toc = TocOffset(bytes);
    const uint16_t count = Peek<uint16_t>(bytes, offsetof(PackageSuperblock, SectionCount));
    for (uint64_t i = 0; i < count; ++i)
        if (Peek<uint32_t>(bytes, toc + 32 * i) == tag)
            return toc + 32 * i;
    ADD_FAILURE() << "no section with that tag";
    return 0;
}

inline PackageTocEntry TocEntry(const Bytes& bytes, uint32_t tag) { return Peek<PackageTocEntry>(bytes, TocEntryAt(bytes, tag)); }

// File offset of a section's contents.
inline uint64_t SectionAt(const Bytes& bytes, uint32_t tag) { return TocOffset(bytes) + TocEntry(bytes, tag).Offset; }

inline uint64_t IndexEntryAt(const Bytes& bytes, uint32_t asset) { return SectionAt(bytes, PackageTagIndex) + 40ull * asset; }
inline uint64_t RegionEntryAt(const Bytes& bytes, uint32_t region) { return SectionAt(bytes, PackageTagRegions) + 24ull * region; }
inline uint64_t PageEntryAt(const Bytes& bytes, uint32_t page) { return SectionAt(bytes, PackageTagPages) + 16ull * page; }

// A per-process file in the temp folder, removed with the object.
class TempFile
{
public:
    explicit TempFile(const std::string& name)
        : Path((std::filesystem::temp_directory_path() / ("qf-" + std::to_string(::getpid()) + "-" + name)).string())
    {
    }
    ~TempFile() { std::filesystem::remove(Path); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void Write(const Bytes& bytes) const
    {
        std::ofstream out(Path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::string Path;
};

// Opens the bytes as a package file; returns the error text, empty when it mounted.
inline std::string OpenBytes(PackageReader& reader, const TempFile& file, const Bytes& bytes)
{
    file.Write(bytes);
    std::string error;
    if (reader.Open(file.Path, error))
        return {};
    EXPECT_FALSE(error.empty());
    return error;
}
} // namespace Quillfern::PackageTest
