#pragma once
// Helpers shared by the artifact store's files.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace Quillfern::Artifacts
{
inline constexpr uint64_t FnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t FnvPrime = 0x100000001b3ull;

// FNV-1a 64 continued from hash; with the offset basis it equals FileSystem::HashBytes.
uint64_t Fnv1a(const void* data, uint64_t size, uint64_t hash = FnvOffsetBasis);

// Little-endian loads and stores at any alignment (the format stores integers unaligned).
template <typename T> T Load(const uint8_t* at)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
template <typename T> void Store(uint8_t* at, T value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(at, &value, sizeof(T));
}
} // namespace Quillfern::Artifacts
