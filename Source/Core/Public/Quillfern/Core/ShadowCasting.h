#pragma once
// How a renderer takes part in shadow maps; shared by the mesh, skinned-mesh and trail renderers.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
enum class ShadowCasting : uint8_t
{
    On = 0,
    Off = 1,
    TwoSided = 2,    // casts from back faces as well
    ShadowsOnly = 3, // casts, but is not drawn
};
QF_REFLECT_ENUM(ShadowCasting, On, Off, TwoSided, ShadowsOnly)
} // namespace Quillfern
