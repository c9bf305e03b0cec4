#pragma once
// LineRenderer: a camera-facing ribbon through a list of positions, built on the CPU each time it is
// drawn (see LineMesher.h). Width and colour follow a curve and a gradient along the line.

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

// Reflected "LineRenderer": base ProceduralRenderer, creatable (storage zeroed before construction);
// fifteen fields in plain camelCase.
class LineRenderer : public ProceduralRenderer
{
    QF_REFLECTED(LineRenderer, ProceduralRenderer)
public:
    LineRenderer();
    ~LineRenderer() override;

    void OnDisable() override;
    // Builds the line's points and declares its bounds and one item per material that resolves; nothing
    // without an owner or with fewer than two positions.
    void Declare(ProceduralDeclaration& declaration) override;
    // Meshes the points of the last Declare and draws them with the item's material.
    void Record(ProceduralContext& context) override;
    // The points the last Declare built (empty without a runtime record).
    std::span<const LinePoint> DeclaredPoints() const;

    bool loop = false; // join the last position back to the first
    std::pmr::vector<Vec3> positions{Memory::GetResource(MemoryTag::Scene)};
    AnimationCurve width{Memory::GetResource(MemoryTag::Scene)}; // along the line, 0 at the start to 1 at the end
    float widthMultiplier = 0.1f;
    Gradient color{Memory::GetResource(MemoryTag::Scene)};
    uint32_t cornerVertices = 0; // extra fan steps at each turn (0: sharp joints)
    uint32_t endCapVertices = 0; // extra fan steps of each end cap (0: flat ends)
    LineAlignment alignment = LineAlignment::View;
    LineTextureMode textureMode = LineTextureMode::Stretch;
    Vec2 textureScale{1, 1};
    float shadowBias = 0.5f; // widths the ribbon moves back along its facing in shadow passes
    bool useWorldSpace = true; // false: positions are in the object's local space
    std::pmr::vector<Handle<MaterialAsset>> materials{Memory::GetResource(MemoryTag::Scene)};
    ShadowCasting castShadows = ShadowCasting::On;
    bool receiveShadows = true;

    // What the last Declare built: made at the first Declare with a valid line, freed by OnDisable.
    struct Runtime;
    Runtime* runtime = nullptr;
};
} // namespace Quillfern
