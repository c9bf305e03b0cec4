// Inflate::Decode on arbitrary bytes: the limit always holds, the answer equals the bit-at-a-time
// reference, and where zlib's raw inflate finishes a stream ours gives the same bytes.
#include "Net/Inflate.h"
#include "Net/Tests/InflateReference.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the limit (up to 64 KiB), so both sides of it are reached.
    const uint64_t limit = uint64_t(data[0]) << 8 | data[1];
    const std::span<const uint8_t> input(data + 2, size - 2);

    std::pmr::vector<uint8_t> ours;
    const bool ok = Inflate::Decode(input, ours, limit);
    if (ours.size() > limit)
        std::abort();

    std::vector<uint8_t> reference;
    const bool referenceOk = InflateReference::Decode(input, reference, limit);
    if (ok != referenceOk
        || (ok && (ours.size() != reference.size()
                   || (!ours.empty() && std::memcmp(ours.data(), reference.data(), ours.size()) != 0))))
        std::abort();

    std::vector<uint8_t> zlibOut(size_t(limit) + 1);
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = zlibOut.data();
    stream.avail_out = uInt(zlibOut.size());
    const int result = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (result == Z_STREAM_END && produced <= limit)
    {
        if (!ok || ours.size() != produced || (produced != 0 && std::memcmp(ours.data(), zlibOut.data(), produced) != 0))
            std::abort();
    }
    return 0;
}
