// Drives an Arena with a byte-coded sequence of allocations, resets and releases, fills every piece with
// its own byte and checks that no later piece overwrote an earlier one. The sanitizers catch stray
// writes and frees; the tagged counters must return to where they started.
#include <Quillfern/Core/Memory.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using namespace Quillfern;

struct Piece
{
    uint8_t* Data;
    uint32_t Size;
    uint8_t Fill;
};

void CheckPieces(const std::vector<Piece>& pieces)
{
    for (const Piece& piece : pieces)
        for (uint32_t i = 0; i < piece.Size; ++i)
            if (piece.Data[i] != piece.Fill)
                std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t bytesBefore = Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Debug));
    {
        Arena arena(size > 0 ? data[0] : 0, MemoryTag::Debug);
        std::vector<Piece> pieces;
        uint8_t fill = 1;
        for (size_t at = 1; at + 2 < size; at += 3)
        {
            const uint8_t op = data[at];
            const uint32_t pieceSize = static_cast<uint32_t>(data[at + 1]) << (op & 3);
            const uint64_t alignment = uint64_t{1} << (data[at + 2] % 10); // 1 .. 512: 512 is refused
            if (op == 0xFE)
            {
                CheckPieces(pieces);
                pieces.clear();
                arena.Reset();
                continue;
            }
            if (op == 0xFF)
            {
                CheckPieces(pieces);
                pieces.clear();
                arena.Release();
                continue;
            }
            auto* piece = static_cast<uint8_t*>(arena.Allocate(pieceSize, alignment));
            if (alignment > Memory::MaximumAlignment)
            {
                if (piece != nullptr)
                    std::abort();
                continue;
            }
            if (piece == nullptr || reinterpret_cast<uintptr_t>(piece) % alignment != 0)
                std::abort();
            std::memset(piece, fill, pieceSize);
            pieces.push_back({piece, pieceSize, fill});
            fill = static_cast<uint8_t>(fill == 255 ? 1 : fill + 1);
        }
        CheckPieces(pieces);
        if (arena.GetUsed() > arena.GetCapacity())
            std::abort();
    }
    if (Memory::GetAllocatedBytes(static_cast<uint8_t>(MemoryTag::Debug)) != bytesBefore)
        std::abort();
    return 0;
}
