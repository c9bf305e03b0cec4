// Which environments affect a position and how they stack, and the blend of their resolved records into
// the ambient light, reflection cubes, fog layers and sky layers of a view.
#include "RenderState.h"
#include "SceneLighting.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Environment.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* EnvLayersFile = "Source/Core/Private/Graphics/RenderSystem";
} // namespace

float ComputeVolumeWeight(bool isGlobal, const Mat4& world, const Vec3& size, float blendDistance, float weight,
                          const Vec3& position)
{
    const float w = std::clamp(weight, 0.0f, 1.0f);
    if (isGlobal || w <= 0.0f)
        return w;
    Mat4 inverse;
    if (!Mat4::Inverse(world, inverse))
        return 0.0f;
    const Vec3 local = inverse.TransformPoint(position);
    const Vec3 half{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
    const Vec3 clamped{std::clamp(local.x, -half.x, half.x), std::clamp(local.y, -half.y, half.y),
                       std::clamp(local.z, -half.z, half.z)};
    const Vec3 nearest = world.TransformPoint(clamped);
    const Vec3 delta = position - nearest;
    const float d = std::sqrt(Vec3::Dot(delta, delta));
    if (d == 0.0f)
        return w;
    if (blendDistance <= 0.0f || d >= blendDistance)
        return 0.0f;
    const float t = d / blendDistance;
    return w * (1.0f - t * t);
}

void GatherEnvironmentLayers(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position,
                             EnvironmentLayers& out)
{
    out.count = 0;
    const std::vector<uint64_t>& list = isolated ? state.isolatedEnvironments : state.environments;
    const bool filter = isolated && !scenes.empty();
    for (size_t i = 0; i < list.size(); ++i)
    {
        const uint64_t handle = list[i];
        auto* environment = handle != 0 ? dynamic_cast<Environment*>(ObjectRegistry::Resolve(handle)) : nullptr;
        SceneObject* owner = environment != nullptr ? environment->GetOwner() : nullptr;
        if (owner == nullptr || ObjectRegistry::Resolve(owner->GetHandle()) == nullptr)
            continue;
        if (filter && std::find(scenes.begin(), scenes.end(), owner->GetScene()) == scenes.end())
            continue;
        const float w = ComputeVolumeWeight(environment->_isGlobal, owner->GetWorldMatrix(), environment->_size,
                                            environment->_blendDistance, environment->_weight, position);
        if (!(w > 0.0f))
            continue;
        if (out.count > 0 && environment->_isGlobal)
        {
            for (uint32_t s = 0; s < out.count; ++s)
            {
                const Environment* other = out.environments[s];
                if (!other->_isGlobal || other->_priority != environment->_priority)
                    continue;
                std::vector<uint64_t>& warned = state.environmentPriorityWarned;
                if (std::find(warned.begin(), warned.end(), handle) == warned.end())
                {
                    warned.push_back(handle);
                    QF_LOG_AT(LogLevel::Warn, "Graphics", EnvLayersFile, __LINE__, "GatherEnvironmentLayers",
                              "a 2nd Environment on '{}' is beneath a global one of the same priority (changes nothing). Give it "
                              "another priority to blend",
                              owner->name);
                }
                break;
            }
        }
        const EnvironmentLayer layer{environment->_priority, w, float(i)};
        if (out.count < EnvironmentLayers::MaxLayers)
        {
            out.environments[out.count] = environment;
            out.layers[out.count] = layer;
            ++out.count;
            continue;
        }
        uint32_t lowest = 0;
        for (uint32_t s = 1; s < out.count; ++s)
            if (out.layers[s].priority < out.layers[lowest].priority)
                lowest = s;
        if (environment->_priority > out.layers[lowest].priority)
        {
            out.environments[lowest] = environment;
            out.layers[lowest] = layer;
        }
    }
    out.remainingWeight = SortEnvironmentLayers(std::span(out.layers, out.count), std::span(out.blendWeights, out.count),
                                                std::span(out.order, out.count));
}

float ViewExposure(RenderState& state, bool isolated, std::span<const uint64_t> scenes, const Vec3& position, const Camera* camera)
{
    EnvironmentLayers layers;
    GatherEnvironmentLayers(state, isolated, scenes, position, layers);
    ExposureSetting settings[EnvironmentLayers::MaxLayers];
    uint32_t count = 0;
    for (uint32_t k = layers.count; k-- > 0;) // from the top of the stack down
    {
        const uint32_t s = layers.order[k];
        if (s < layers.count && layers.environments[s] != nullptr)
            settings[count++] = {uint8_t(layers.environments[s]->_exposureMode), layers.environments[s]->_fixedExposure,
                                 layers.blendWeights[s]};
    }
    const float ev100 = camera != nullptr ? ComputeEV100(camera->_aperture, camera->_shutterSpeed, float(camera->_iso))
                                          : ComputeEV100(16.0f, 0.005f, 200.0f);
    const float exposure = BlendExposure(std::span(settings, count), count, state.physicalLightUnits != 0, ev100);
    return std::isfinite(exposure) ? exposure : 1.0f;
}

uint64_t WriteExposureConstant(RenderState& state, float exposure)
{
    if (state.device == nullptr)
        return 0;
    const RHI::UploadAllocation upload = RHI::AllocateUpload(*state.device, 16, 16);
    if (upload.mapped == nullptr)
        return 0;
    const float block[4] = {exposure, 0.0f, 0.0f, 0.0f};
    std::memcpy(upload.mapped, block, sizeof(block));
    return RHI::GetBufferDeviceAddress(*state.device, upload.buffer) + upload.offset;
}

void WriteViewExposures(RenderState& state)
{
    for (SubmittedView& view : state.submittedViews)
    {
        view.exposure = 1.0f;
        // A native-resolution view is exposed as the physical light units scale light, whatever its
        // surroundings: its radiance is read back as a measurement, not adapted to look right.
        if (view.nativeResolution != 0)
            view.exposure = PhysicalLightUnitScale(state.physicalLightUnits != 0);
        else if (view.tonemap != 0)
        {
            const size_t first = std::min<size_t>(view.firstScene, state.viewScenes.size());
            const size_t count = std::min<size_t>(view.sceneCount, state.viewScenes.size() - first);
            view.exposure = ViewExposure(state, view.isolated != 0, std::span(state.viewScenes).subspan(first, count), view.position,
                                         dynamic_cast<const Camera*>(ObjectRegistry::Resolve(view.camera)));
        }
        view.exposureAddress = WriteExposureConstant(state, view.exposure);
    }
    // Window cameras and the cameras of capture rows, once each: a camera in two rows stands at one place.
    state.cameraExposures.clear();
    const auto addCamera = [&state](uint64_t handle) {
        if (FindCameraExposure(state, handle) != nullptr)
            return;
        CameraExposure entry;
        entry.camera = handle;
        auto* camera = dynamic_cast<const Camera*>(ObjectRegistry::Resolve(handle));
        if (camera != nullptr && camera->GetOwner() != nullptr)
            entry.exposure = ViewExposure(state, false, {}, camera->GetOwner()->GetWorldPosition(), camera);
        entry.address = WriteExposureConstant(state, entry.exposure);
        state.cameraExposures.push_back(entry);
    };
    for (uint32_t w = 0; w < state.windowRowCount && w < state.windowRows.size(); ++w)
        for (uint64_t handle : state.windowRows[w].cameras)
            addCamera(handle);
    for (const CaptureViewRow& row : state.captureViewRows)
        for (uint32_t c = 0; c < row.cameraCount && row.firstCamera + c < state.captureViewCameras.size(); ++c)
            addCamera(state.captureViewCameras[row.firstCamera + c]);
}

const CameraExposure* FindCameraExposure(const RenderState& state, uint64_t camera)
{
    for (const CameraExposure& entry : state.cameraExposures)
        if (entry.camera == camera)
            return &entry;
    return nullptr;
}

EnvironmentRecord DefaultEnvironmentRecord(uint64_t defaultCube)
{
    EnvironmentRecord record;
    record.skyCube = defaultCube;
    record.skyMips = 1;
    record.sh[0] = {0.10634715f, 0.10634715f, 0.10634715f};
    return record;
}

FogLayer MakeFogLayer(const Environment& environment, float weight)
{
    FogLayer fog;
    fog.color[0] = environment._fogColor.r;
    fog.color[1] = environment._fogColor.g;
    fog.color[2] = environment._fogColor.b;
    fog.weight = weight;
    fog.mode = float(uint8_t(environment._fogMode));
    if (environment._fogMode == FogMode::Linear)
    {
        const float d = std::max(environment._fogEnd - environment._fogStart, 0.0001f);
        fog.p0 = -1.0f / d;
        fog.p1 = environment._fogEnd / d;
    }
    else
        fog.p0 = std::max(environment._fogDensity, 0.0f);
    for (float* v : {&fog.color[0], &fog.color[1], &fog.color[2], &fog.weight, &fog.p0, &fog.p1})
        *v = FiniteOrZero(*v);
    return fog;
}

void BlendEnvironment(const EnvironmentLayers& layers, std::span<const EnvironmentRecord> records,
                      const EnvironmentRecord& defaultRecord, ResolvedEnvironment& out)
{
    out = ResolvedEnvironment{};
    const float rest = layers.remainingWeight;
    for (int k = 0; k < 9; ++k)
        for (int c = 0; c < 3; ++c)
            out.sh[k][c] = rest * defaultRecord.sh[k][c];
    for (int c = 0; c < 3; ++c)
        out.sunTint[c] = rest * defaultRecord.sunTint[c];

    // Reflection candidates: the layers with a cube, then the default one.
    float candidateWeights[EnvironmentLayers::MaxLayers + 1]{};
    uint8_t candidateFlags[EnvironmentLayers::MaxLayers + 1]{};
    const EnvironmentRecord* candidates[EnvironmentLayers::MaxLayers + 1]{};
    out.totalReflection = rest;
    const uint32_t count = std::min<uint32_t>(layers.count, uint32_t(records.size()));
    for (uint32_t s = 0; s < count; ++s)
    {
        const float b = layers.blendWeights[s];
        if (!(b > 0.0f))
            continue;
        const EnvironmentRecord& record = records[s];
        for (int k = 0; k < 9; ++k)
            for (int c = 0; c < 3; ++c)
                out.sh[k][c] += b * record.sh[k][c];
        for (int c = 0; c < 3; ++c)
            out.sunTint[c] += b * record.sunTint[c];
        if (layers.environments[s] != nullptr && layers.environments[s]->_fog && out.fogCount < EnvironmentLayers::MaxLayers)
            out.fog[out.fogCount++] = MakeFogLayer(*layers.environments[s], b);
        const float r = b * record.reflection;
        out.totalReflection += r;
        if (record.skyMips != 0)
        {
            candidateWeights[s] = b;
            candidateFlags[s] = 1;
            candidates[s] = &record;
        }
        else
            for (int c = 0; c < 3; ++c)
                out.flatReflection[c] += r * record.ambientFlat[c];
    }
    const uint32_t defaultSlot = EnvironmentLayers::MaxLayers;
    if (rest > 0.0f)
    {
        candidateWeights[defaultSlot] = rest;
        candidateFlags[defaultSlot] = 1;
        candidates[defaultSlot] = &defaultRecord;
    }
    int32_t picked[2];
    float weights[2];
    ResolveEnvironmentLayerWeights(candidateWeights, candidateFlags, picked, weights);
    ReflectionCube* cubes[2] = {&out.cubeA, &out.cubeB};
    for (int i = 0; i < 2; ++i)
    {
        if (picked[i] < 0)
        {
            *cubes[i] = {defaultRecord.skyCube, 0, 0.0f};
            continue;
        }
        const EnvironmentRecord& record = *candidates[picked[i]];
        *cubes[i] = {record.skyCube, record.skyMips, weights[i] * record.reflection * record.skyExposureScale};
    }

    // Sky layers from the top down, then turned bottom first.
    SkyLayer picks[4];
    uint32_t pickCount = 0;
    for (uint32_t k = layers.count; k-- > 0 && pickCount < 4;)
    {
        const uint32_t s = layers.order[k];
        if (!(layers.blendWeights[s] > 0.0f) || s >= count)
            break;
        if (records[s].drawsSky != 0)
            picks[pickCount++] = {records[s], layers.layers[s].weight};
        if (layers.layers[s].weight >= 1.0f)
            break;
    }
    out.skyLayerCount = pickCount;
    for (uint32_t i = 0; i < pickCount; ++i)
        out.skyLayers[i] = picks[pickCount - 1 - i];

    // Finite records can still add up past the float range.
    for (auto& coefficient : out.sh)
        for (float& v : coefficient)
            v = FiniteOrZero(v);
    for (float* v : {&out.sunTint[0], &out.sunTint[1], &out.sunTint[2], &out.flatReflection[0], &out.flatReflection[1],
                     &out.flatReflection[2], &out.totalReflection, &out.cubeA.weight, &out.cubeB.weight})
        *v = FiniteOrZero(*v);
}
} // namespace Quillfern::RenderSystem
