// Region reads. A region is validated page by page before any byte is copied, so a bad page table
// costs no allocation and never leaves a half-written block behind.
#include "PackageReaderState.h"

#include <fmt/format.h>

#include <new>

namespace Quillfern
{
namespace
{
bool IsStored(const PackagePageEntry& page) { return page.StoredSize == page.RawSize; }
} // namespace

bool PackageReader::ReadStreamedRegion(uint32_t region, uint64_t& fileOffset, uint64_t& length,
                                       std::string& error) const
{
    const Impl& s = *State;
    fileOffset = 0;
    length = 0;
    if (region >= s.RegionCount)
    {
        error = fmt::format("region {} is out of range", region);
        return false;
    }
    const PackageRegionEntry& entry = s.Regions[region];
    if (entry.Codec != uint8_t(PackageCodec::None))
    {
        error = fmt::format("region {} is streamed and declares codec {} (streamed regions should be stored)", region,
                            entry.Codec);
        return false;
    }
    uint64_t runStart = 0;
    uint64_t runLength = 0;
    for (uint64_t k = 0; k < entry.PageCount; ++k)
    {
        const uint64_t p = uint64_t(entry.FirstPage) + k;
        if (p >= s.PageCount || !IsStored(s.Pages[p]) || !s.InFile(s.Pages[p].FileOffset, s.Pages[p].StoredSize))
        {
            error = fmt::format("page {} of streamed region {} isn't a stored page inside the file", p, region);
            return false;
        }
        const PackagePageEntry& page = s.Pages[p];
        if (k == 0)
            runStart = page.FileOffset;
        else if (page.FileOffset != runStart + runLength)
        {
            error = fmt::format("streamed region {} isn't one contiguous run at page {}", region, p);
            return false;
        }
        runLength += page.RawSize;
    }
    if (runLength != entry.RawSize)
    {
        error = fmt::format("region {} says {} bytes and its pages hold {}", region, entry.RawSize, runLength);
        return false;
    }
    fileOffset = runStart;
    length = runLength;
    return true;
}

bool PackageReader::ReadRegion(uint32_t region, MemoryBlock& out, std::string& error) const
{
    const Impl& s = *State;
    out.Release();
    if (region >= s.RegionCount)
    {
        error = fmt::format("region {} is out of range", region);
        return false;
    }
    const PackageRegionEntry& entry = s.Regions[region];
    if (entry.Codec > uint8_t(PackageCodec::Lz4Block))
    {
        error = fmt::format("region {} declares codec {} (unknown to this build)", region, entry.Codec);
        return false;
    }
    const bool codecNone = entry.Codec == uint8_t(PackageCodec::None);

    // Validation pass: every page's bounds and sizes, and the scratch a compressed page outside the
    // view needs.
    uint64_t rawTotal = 0;
    uint64_t scratchSize = 0;
    for (uint64_t k = 0; k < entry.PageCount; ++k)
    {
        const uint64_t p = uint64_t(entry.FirstPage) + k;
        if (p >= s.PageCount)
        {
            error = fmt::format("region {} uses page {} (out of range)", region, p);
            return false;
        }
        const PackagePageEntry& page = s.Pages[p];
        if (!s.InFile(page.FileOffset, page.StoredSize))
        {
            error = fmt::format("page {} doesn't fit the file", p);
            return false;
        }
        if (codecNone && !IsStored(page))
        {
            error = fmt::format("page {} is codec None and its sizes disagree", p);
            return false;
        }
        if (page.StoredSize > page.RawSize)
        {
            error = fmt::format("page {} says {} compressed bytes for {} raw ones", p, page.StoredSize, page.RawSize);
            return false;
        }
        if (page.StoredSize < page.RawSize)
        {
            if (page.RawSize > PackageMaxExpansion * page.StoredSize)
            {
                error = fmt::format("page {} says {} bytes out of {}, more than the codec can produce", p,
                                    page.RawSize, page.StoredSize);
                return false;
            }
            if (!s.InView(page.FileOffset, page.StoredSize) && page.StoredSize > scratchSize)
                scratchSize = page.StoredSize;
        }
        rawTotal += page.RawSize;
    }
    if (rawTotal != entry.RawSize)
    {
        error = fmt::format("region {} says {} bytes and its pages hold {}", region, entry.RawSize, rawTotal);
        return false;
    }

    MemoryBlock output;
    MemoryBlock scratch;
    try
    {
        output.Reset(entry.RawSize, MemoryTag::Asset);
        scratch.Reset(scratchSize, MemoryTag::Asset);
    }
    catch (const std::bad_alloc&)
    {
        error = fmt::format("region {} needs {} bytes, more than can be allocated", region, entry.RawSize);
        return false;
    }

    // Copy pass. Stored pages that follow each other in the file go in one copy or one read.
    uint64_t cursor = 0;
    uint64_t k = 0;
    while (k < entry.PageCount)
    {
        const uint64_t p = uint64_t(entry.FirstPage) + k;
        const PackagePageEntry& page = s.Pages[p];
        if (page.RawSize > entry.RawSize - cursor)
        {
            error = fmt::format("page {} doesn't fit the region", p);
            return false;
        }
        if (IsStored(page))
        {
            uint64_t last = k;
            uint64_t runLength = page.RawSize;
            while (last + 1 < entry.PageCount)
            {
                const PackagePageEntry& next = s.Pages[entry.FirstPage + last + 1];
                if (!IsStored(next) || next.FileOffset != page.FileOffset + runLength ||
                    next.RawSize > entry.RawSize - cursor - runLength)
                    break;
                runLength += next.RawSize;
                ++last;
            }
            if (runLength != 0)
            {
                if (s.InView(page.FileOffset, runLength))
                    std::memcpy(output.Data() + cursor, s.View + page.FileOffset, runLength);
                else if (!s.File.ReadAt(page.FileOffset, output.Data() + cursor, runLength))
                {
                    error = fmt::format("pages {} to {} couldn't be read", p, uint64_t(entry.FirstPage) + last);
                    return false;
                }
            }
            cursor += runLength;
            k = last + 1;
            continue;
        }

        const uint8_t* source = s.View + page.FileOffset;
        if (!s.InView(page.FileOffset, page.StoredSize))
        {
            if (!s.File.ReadAt(page.FileOffset, scratch.Data(), page.StoredSize))
            {
                error = fmt::format("page {} couldn't be read", p);
                return false;
            }
            source = scratch.Data();
        }
        if (!Lz4DecodeBlock(source, page.StoredSize, output.Data() + cursor, page.RawSize))
        {
            error = fmt::format("page {} doesn't decode", p);
            return false;
        }
        cursor += page.RawSize;
        ++k;
    }
    if (cursor != entry.RawSize)
    {
        error = fmt::format("region {} says {} bytes and its pages hold {}", region, entry.RawSize, cursor);
        return false;
    }
    out = std::move(output);
    return true;
}
} // namespace Quillfern
