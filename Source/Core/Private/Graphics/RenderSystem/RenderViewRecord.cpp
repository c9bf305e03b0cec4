// The per-view record shaders read for matrices, time and depth linearisation, and the view's
// reflection probe records.
#include "RenderState.h"

#include <Quillfern/Core/GraphicsComponents.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::RenderSystem
{
void BuildViewRecord(RenderState& state, ViewRecord& out, const Mat4& view, const Mat4& projection, uint32_t width, uint32_t height)
{
    std::memset(&out, 0, sizeof(out));
    Mat4 inverse;
    std::memcpy(out.view, view.m, sizeof(out.view));
    Mat4::Inverse(view, inverse);
    std::memcpy(out.inverseView, inverse.m, sizeof(out.inverseView));
    std::memcpy(out.projection, projection.m, sizeof(out.projection));
    Mat4::Inverse(projection, inverse);
    std::memcpy(out.inverseProjection, inverse.m, sizeof(out.inverseProjection));
    Mat4::Inverse(Mat4::Multiply(projection, view), inverse);
    std::memcpy(out.inverseViewProjection, inverse.m, sizeof(out.inverseViewProjection));

    double time = 0.0;
    float delta = 0.0f;
    if (state.viewTimeOverride != 0)
        time = state.viewTime;
    else if (const TimeState* clock = Time::GetState(); clock != nullptr)
    {
        time = clock->time;
        delta = clock->deltaTime;
    }
    out.time = float(time);
    out.sinTime = float(std::sin(time));
    out.cosTime = float(std::cos(time));
    out.deltaTime = delta;

    // Column-major: P[c][r] is m[4c + r].
    const float* p = projection.m;
    const bool orthographic = p[15] == 1.0f && p[11] == 0.0f;
    const float p22 = p[10], p32 = p[14];
    if (p22 != 0.0f)
    {
        const float b = -p32 / p22;
        out.depthParams[1] = b;
        out.depthParams[0] = orthographic ? 1.0f / p22 + b : p32 / (1.0f - p22);
    }
    out.orthographic = orthographic ? 1.0f : 0.0f;
    out.targetSize[0] = float(width);
    out.targetSize[1] = float(height);
    out.inverseProjectionScale[0] = p[0] != 0.0f ? 1.0f / p[0] : 0.0f;
    out.inverseProjectionScale[1] = p[5] != 0.0f ? 1.0f / p[5] : 0.0f;
    out.exposureAddress = state.viewExposureAddress;
}

void WriteProbeRecords(std::span<const uint64_t> probes, GpuReflectionProbe* out)
{
    for (size_t i = 0; i < probes.size(); ++i)
    {
        GpuReflectionProbe record{};
        const auto* probe = dynamic_cast<const ReflectionProbe*>(ObjectRegistry::Resolve(probes[i]));
        const SceneObject* object = probe != nullptr ? probe->GetOwner() : nullptr;
        if (object != nullptr)
        {
            const Vec3 position = object->GetWorldPosition();
            const Vec3 centre = position + probe->_boxOffset;
            const Vec3 half = probe->_boxSize * 0.5f;
            const Vec3 low = centre - half, high = centre + half;
            record.boxMin[0] = low.x;
            record.boxMin[1] = low.y;
            record.boxMin[2] = low.z;
            record.boxProjection = probe->_boxProjection ? 1.0f : 0.0f;
            record.boxMax[0] = high.x;
            record.boxMax[1] = high.y;
            record.boxMax[2] = high.z;
            record.importance = float(probe->_importance);
            record.position[0] = position.x;
            record.position[1] = position.y;
            record.position[2] = position.z;
            const TextureAsset* cube = probe->_bakedCubemap.Resolve();
            record.mipCount = float(std::max(cube != nullptr ? cube->mipLevels : 1u, 1u));
        }
        std::memcpy(&out[i], &record, sizeof(record));
    }
}
} // namespace Quillfern::RenderSystem
