#pragma once
// Instanced runs of a draw list: consecutive items that draw the same submesh the same way become instances
// of one indexed draw when the program finds its instance record by the instance index.
#include "RenderState.h"

#include <cstring>

namespace Quillfern::RenderSystem
{
// Whether `next` can be an instance of the draw of `first`: the same submesh, program, material, front face,
// cross-fade state and fixed-function state. Callers add what their pass also tells apart.
inline bool SameInstancedDraw(const DrawRecord& first, const DrawRecord& next)
{
    return next.mesh == first.mesh && next.submesh == first.submesh && next.firstIndex == first.firstIndex &&
           next.indexCount == first.indexCount && next.binding.shader == first.binding.shader &&
           next.binding.variant == first.binding.variant && next.binding.material == first.binding.material &&
           next.frontCounterClockwise == first.frontCounterClockwise && (next.lodFade != 0) == (first.lodFade != 0) &&
           std::memcmp(&next.binding.state, &first.binding.state, sizeof(PipelineState)) == 0;
}
} // namespace Quillfern::RenderSystem
