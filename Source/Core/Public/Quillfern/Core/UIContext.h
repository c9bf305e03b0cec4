#pragma once
// The UI context and its element handle, as far as code outside the UI core needs them: factories and
// builders take a context and append to a parent handle.

#include <cstdint>

namespace Quillfern::UI
{
inline constexpr uint32_t NoIndex = 0xFFFFFFFF;

// An element addressed from outside its context. The invalid handle is {NoIndex, 0, 0}; contextId 0 never
// names a context.
struct ElementHandle
{
    uint32_t index = NoIndex;
    uint32_t generation = 0;
    uint32_t contextId = 0;

    friend constexpr bool operator==(const ElementHandle&, const ElementHandle&) = default;
};

class Context;
} // namespace Quillfern::UI
