#include <Quillfern/VisualEffects/TrailRenderer.h>

#include <Quillfern/Core/GraphicsAssets.h>

namespace Quillfern
{
TrailRenderer::TrailRenderer()
{
    // Full width along the whole trail; widthMultiplier scales it.
    width.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
}

QF_REFLECT(TrailRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(width);
    QF_FIELD(widthMultiplier);
    QF_FIELD(time);
    QF_FIELD(minVertexDistance);
    QF_FIELD(autodestruct);
    QF_FIELD(emitting);
    QF_FIELD(color);
    QF_FIELD(cornerVertices);
    QF_FIELD(endCapVertices);
    QF_FIELD(alignment);
    QF_FIELD(textureMode);
    QF_FIELD(textureScale);
    QF_FIELD(shadowBias);
    QF_FIELD(materials);
    QF_FIELD(castShadows);
    QF_FIELD(receiveShadows);
}
} // namespace Quillfern
