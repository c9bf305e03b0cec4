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
#include <Quillfern/VisualEffects/LineMesher.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

namespace Quillfern
{
class MaterialAsset;

// Reflected "TrailRenderer": base ProceduralRenderer, creatable (storage zeroed before construction);
// sixteen fields in plain camelCase.
class TrailRenderer : public ProceduralRenderer
{
    QF_REFLECTED(TrailRenderer, ProceduralRenderer)
public:
    TrailRenderer();
    ~TrailRenderer() override;

    // Starts an empty trail and lists it for UpdateAll.
    void OnEnable() override;
    // Unlists the trail and discards its points and clock.
    void OnDisable() override;
    // The head at the object (while emitting), the live points newest first, and the point where the
    // trail ends exactly; bounds and one item per material that resolves.
    void Declare(ProceduralDeclaration& declaration) override;
    // Meshes the points of the last Declare and draws them with the item's material.
    void Record(ProceduralContext& context) override;

    // Once per frame after the effects: ages every enabled trail by dt, drops expired points, records the
    // object's position when it moved far enough and destroys still objects with autodestruct.
    static void UpdateAll(float dt);
    // Frees the list of enabled trails (module teardown).
    static void Teardown();

    // Appends a point at the position, born now on the trail's clock.
    void AddPosition(const Vec3& position);
    void Clear();
    // The points younger than `time`; GetPosition counts among them, oldest first, and gives (0, 0, 0) past
    // the end. Without a runtime record (disabled) nothing is added and the counts are 0.
    uint32_t PositionCount() const;
    Vec3 GetPosition(uint32_t index) const;
    // The points the last Declare built (empty without a runtime record).
    std::span<const LinePoint> DeclaredPoints() const;

    AnimationCurve width{Memory::GetResource(MemoryTag::Scene)}; // over the trail's length, 0 head to 1 tail
    float widthMultiplier = 0.5f;
    float time = 5.0f; // seconds a point lives
    float minVertexDistance = 0.1f; // distance moved before a new point is recorded; negative counts as 0
    bool autodestruct = false; // destroy the object once it has stood still for `time` seconds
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

    // The recorded points, clock and stillness: made by OnEnable, freed by OnDisable.
    struct Runtime;
    Runtime* runtime = nullptr;
};
} // namespace Quillfern
