#pragma once
// TrailRenderer: a ribbon left behind a moving object; points older than `time` seconds fall off.

#include <Quillfern/Core/AnimationCurve.h>
#include <Quillfern/Core/Gradient.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ProceduralRenderer.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/ShadowCasting.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class MaterialAsset;

// Which way a line's or trail's ribbon faces.
enum class LineAlignment : uint8_t
{
    View = 0,       // towards the camera
    TransformZ = 1, // along the object's Z axis
};
QF_REFLECT_ENUM(LineAlignment, View, TransformZ)

// How the texture's U coordinate runs along the ribbon.
enum class LineTextureMode : uint8_t
{
    Stretch = 0, // once over the whole length
    Tile = 1,    // repeated every world unit (scaled by textureScale)
    DistributePerSegment = 2,
    RepeatPerSegment = 3,
};
QF_REFLECT_ENUM(LineTextureMode, Stretch, Tile, DistributePerSegment, RepeatPerSegment)

// Reflected "TrailRenderer": base ProceduralRenderer, creatable (storage zeroed before construction);
// sixteen fields in plain camelCase.
class TrailRenderer : public ProceduralRenderer
{
    QF_REFLECTED(TrailRenderer, ProceduralRenderer)
public:
    TrailRenderer();
    ~TrailRenderer() override = default;

    // Ages, emits and meshes every enabled trail; the effect stage's last step.
    static void UpdateAll(float dt);
    // Frees what the trails hold process-wide; the module's teardown.
    static void Teardown();

    AnimationCurve width{Memory::GetResource(MemoryTag::Scene)}; // over the trail's length, 0 head to 1 tail
    float widthMultiplier = 0.5f;
    float time = 5.0f; // seconds a point lives
    float minVertexDistance = 0.1f;
    bool autodestruct = false; // destroy the object once it stopped and the trail faded
    bool emitting = true;
    Gradient color{Memory::GetResource(MemoryTag::Scene)};
    uint32_t cornerVertices = 0;
    uint32_t endCapVertices = 0;
    LineAlignment alignment = LineAlignment::View;
    LineTextureMode textureMode = LineTextureMode::Stretch;
    Vec2 textureScale{1, 1};
    float shadowBias = 0.5f;
    std::pmr::vector<Handle<MaterialAsset>> materials{Memory::GetResource(MemoryTag::Scene)};
    ShadowCasting castShadows = ShadowCasting::On;
    bool receiveShadows = true;

    // Emitted points and their ages, oldest first; filled while the trail runs.
    std::pmr::vector<Vec3> points{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<float> pointTimes{Memory::GetResource(MemoryTag::Scene)};
    Vec3 lastEmitPosition{0, 0, 0};
    uint32_t meshHandle = 0;
};
} // namespace Quillfern
