// LZ4 block decoder. Every sequence is bounds-checked against both buffers before anything is copied.
// The speed comes from a fast loop that runs while both buffers have a margin left: there the common
// short literal run (under 15 bytes) and short match (under 19 bytes) each cost one or two unaligned
// 16-byte moves and no length checks, since the margin already covers the most they can touch. Near
// the ends of the buffers the careful loop takes over and copies exact lengths.
#include <Quillfern/Core/PackageReader.h>

#include <cstring>

namespace Quillfern
{
namespace
{
// Fast-loop margins: a token, 14 literals and 2 offset bytes leave 15 more input bytes for the
// 16-byte literal over-read; 14 literals and a 24-byte short-match copy stay inside 64 output bytes.
constexpr ptrdiff_t FastInputMargin = 32;
constexpr ptrdiff_t FastOutputMargin = 64;

inline void Copy8(uint8_t* destination, const uint8_t* source) { std::memcpy(destination, source, 8); }
inline void Copy16(uint8_t* destination, const uint8_t* source) { std::memcpy(destination, source, 16); }

// Adds the 255-continued extension bytes of a length nibble of 15. The input may not end inside them
// (a final 255 is such an end). A length beyond the limit can never fit the output, so reading stops
// there instead of walking on through a long run of 255 bytes.
inline bool ReadLengthExtension(const uint8_t*& ip, const uint8_t* end, uint64_t& length, uint64_t limit)
{
    for (;;)
    {
        if (ip == end)
            return false;
        const uint8_t byte = *ip++;
        length += byte;
        if (byte != 255)
            return true;
        if (length > limit)
            return false;
    }
}

// Copies a match of `length` bytes from `offset` bytes back; the caller checked 0 < offset <= bytes
// written and length <= room (the output left from op).
inline void CopyMatch(uint8_t* op, uint64_t offset, uint64_t length, uint64_t room)
{
    const uint8_t* match = op - offset;
    if (room < length + 16)
    {
        // Too close to the end for chunked copies.
        if (offset >= length)
            std::memcpy(op, match, length);
        else
            for (uint64_t i = 0; i < length; ++i)
                op[i] = match[i]; // overlapping: each byte may be one this copy just wrote
        return;
    }
    // Chunked copies overrun the match end by up to 15 bytes, all inside the output and rewritten by
    // what follows. A chunk may read bytes this copy wrote earlier, but never ones it is still writing,
    // as long as the chunk is no longer than the distance back to the source.
    uint8_t* destination = op;
    uint8_t* const end = op + length;
    if (offset >= 16)
    {
        do
        {
            Copy16(destination, match);
            destination += 16;
            match += 16;
        } while (destination < end);
        return;
    }
    if (offset == 1)
    {
        std::memset(op, *match, length);
        return;
    }
    if (offset < 8)
    {
        // The match repeats a period shorter than a chunk. Writing whole periods one byte at a time
        // until a chunk's worth exists widens the period to a multiple of itself that is at least 8.
        uint64_t period = offset;
        while (period < 8)
            period += offset;
        const uint64_t head = period < length ? period : length;
        for (uint64_t i = 0; i < head; ++i)
            destination[i] = match[i];
        destination += head;
        match = destination - period;
    }
    while (destination < end)
    {
        Copy8(destination, match);
        destination += 8;
        match += 8;
    }
}
} // namespace

bool Lz4DecodeBlock(const uint8_t* input, uint64_t inputLength, uint8_t* output, uint64_t outputLength)
{
    if (inputLength == 0)
        return outputLength == 0;
    if (input == nullptr || (output == nullptr && outputLength != 0))
        return false;

    const uint8_t* ip = input;
    const uint8_t* const inputEnd = input + inputLength;
    uint8_t* op = output;
    uint8_t* const outputEnd = output + outputLength;

    while (inputEnd - ip >= FastInputMargin && outputEnd - op >= FastOutputMargin)
    {
        const uint32_t token = *ip++;
        uint64_t literalLength = token >> 4;
        if (literalLength != 15)
        {
            Copy16(op, ip); // inside both margins; the bytes past the literals are rewritten later
            ip += literalLength;
            op += literalLength;
        }
        else
        {
            if (!ReadLengthExtension(ip, inputEnd, literalLength, outputLength))
                return false;
            const uint64_t inputLeft = uint64_t(inputEnd - ip);
            const uint64_t outputLeft = uint64_t(outputEnd - op);
            if (literalLength > inputLeft || literalLength > outputLeft)
                return false;
            if (literalLength + 16 <= inputLeft && literalLength + 16 <= outputLeft)
            {
                // Medium runs are common and a library call costs more than a few chunk moves.
                uint8_t* destination = op;
                const uint8_t* source = ip;
                uint8_t* const end = op + literalLength;
                do
                {
                    Copy16(destination, source);
                    destination += 16;
                    source += 16;
                } while (destination < end);
            }
            else
            {
                std::memcpy(op, ip, literalLength);
            }
            ip += literalLength;
            op += literalLength;
            if (ip == inputEnd)
                return op == outputEnd;
            if (inputEnd - ip < 2)
                return false;
        }

        const uint64_t offset = uint64_t(ip[0]) | uint64_t(ip[1]) << 8;
        ip += 2;
        if (offset == 0 || offset > uint64_t(op - output))
            return false;
        const uint64_t room = uint64_t(outputEnd - op);
        if ((token & 15u) != 15 && offset >= 8 && room >= 32)
        {
            // At most 18 bytes: three chunks, no loop.
            const uint8_t* match = op - offset;
            Copy8(op, match);
            Copy8(op + 8, match + 8);
            Copy8(op + 16, match + 16);
            op += (token & 15u) + 4;
        }
        else
        {
            uint64_t matchLength = token & 15u;
            if (matchLength == 15 && !ReadLengthExtension(ip, inputEnd, matchLength, outputLength))
                return false;
            matchLength += 4;
            if (matchLength > room)
                return false;
            CopyMatch(op, offset, matchLength, room);
            op += matchLength;
        }
        if (ip == inputEnd)
            return false; // a block always ends with a literal run
    }

    for (;;)
    {
        // Here ip < inputEnd: every way out of the previous sequence leaves at least one byte.
        const uint32_t token = *ip++;
        uint64_t literalLength = token >> 4;
        if (literalLength == 15 && !ReadLengthExtension(ip, inputEnd, literalLength, outputLength))
            return false;

        const uint64_t inputLeft = uint64_t(inputEnd - ip);
        const uint64_t outputLeft = uint64_t(outputEnd - op);
        if (literalLength > inputLeft || literalLength > outputLeft)
            return false;
        if (literalLength <= 16 && inputLeft >= 16 && outputLeft >= 16)
            Copy16(op, ip);
        else if (literalLength != 0)
            std::memcpy(op, ip, literalLength);
        ip += literalLength;
        op += literalLength;

        // Only the last sequence ends on its literals, and it must complete the output.
        if (ip == inputEnd)
            return op == outputEnd;

        if (inputEnd - ip < 2)
            return false;
        const uint64_t offset = uint64_t(ip[0]) | uint64_t(ip[1]) << 8;
        ip += 2;
        if (offset == 0 || offset > uint64_t(op - output))
            return false;

        uint64_t matchLength = token & 15u;
        if (matchLength == 15 && !ReadLengthExtension(ip, inputEnd, matchLength, outputLength))
            return false;
        matchLength += 4;
        const uint64_t room = uint64_t(outputEnd - op);
        if (matchLength > room)
            return false;
        CopyMatch(op, offset, matchLength, room);
        op += matchLength;

        if (ip == inputEnd)
            return false;
    }
}
} // namespace Quillfern
