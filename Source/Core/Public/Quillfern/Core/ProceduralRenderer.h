#pragma once
// ProceduralRenderer: the base of components that produce their own draws (trails, lines, visual
// effects). The render system gathers them each frame; derived classes run this constructor as their
// base part. Never created by type.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>

namespace Quillfern
{
// The axis-aligned box (outMin, outMax) around the box (boxMin, boxMax) taken through an affine matrix.
void TransformBounds(const Vec3& boxMin, const Vec3& boxMax, const Mat4& matrix, Vec3& outMin, Vec3& outMax);

// Reflected "ProceduralRenderer": base Component, component and abstract; field _renderingLayerMask.
class ProceduralRenderer : public Component
{
    QF_REFLECTED(ProceduralRenderer, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    ProceduralRenderer() = default;
    ~ProceduralRenderer() override = default;

    uint32_t _renderingLayerMask = 1;
};
} // namespace Quillfern
