#include <Quillfern/Core/ProceduralRenderer.h>

#include <cmath>

namespace Quillfern
{
void TransformBounds(const Vec3& boxMin, const Vec3& boxMax, const Mat4& matrix, Vec3& outMin, Vec3& outMax)
{
    const Vec3 centre = (boxMin + boxMax) * 0.5f;
    const Vec3 half = (boxMax - boxMin) * 0.5f;
    const Vec3 moved = matrix.TransformPoint(centre);
    Vec3 extent;
    extent.x = std::fabs(matrix.At(0, 0)) * half.x + std::fabs(matrix.At(0, 1)) * half.y + std::fabs(matrix.At(0, 2)) * half.z;
    extent.y = std::fabs(matrix.At(1, 0)) * half.x + std::fabs(matrix.At(1, 1)) * half.y + std::fabs(matrix.At(1, 2)) * half.z;
    extent.z = std::fabs(matrix.At(2, 0)) * half.x + std::fabs(matrix.At(2, 1)) * half.y + std::fabs(matrix.At(2, 2)) * half.z;
    outMin = moved - extent;
    outMax = moved + extent;
}

// Abstract: only its derived renderers are created, running this class's constructor as their base.
QF_REFLECT(ProceduralRenderer)
{
    type.Abstract();
    QF_FIELD(_renderingLayerMask);
}
} // namespace Quillfern
