#pragma once
// 128-bit identity of assets and scenes, written as "{:016x}-{:016x}" (the first value first).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Quillfern
{
struct Guid
{
    uint64_t A = 0;
    uint64_t B = 0;

    bool IsZero() const { return A == 0 && B == 0; }
    explicit operator bool() const { return !IsZero(); }
    friend bool operator==(const Guid&, const Guid&) = default;

    std::string ToString() const;
    // Text that is not exactly 16 hex digits, '-', 16 hex digits gives the zero Guid.
    static Guid Parse(std::string_view text);
};

struct GuidHash
{
    size_t operator()(const Guid& guid) const noexcept { return std::hash<uint64_t>()(guid.A ^ (guid.B * 0x9E3779B97F4A7C15ull)); }
};
} // namespace Quillfern
