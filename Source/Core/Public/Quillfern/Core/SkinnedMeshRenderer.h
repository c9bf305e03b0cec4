#pragma once
// SkinnedMeshRenderer: draws a mesh deformed by the bones of a Skeleton component and by blend shapes.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/ShadowCasting.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class MaterialAsset;
class MeshAsset;
class Skeleton;
class SkinAsset;

// Reflected "SkinnedMeshRenderer": base Component, creatable; fields _mesh, _materials (Hidden), _skin,
// _skeleton, _blendShapeWeights (Hidden), _castShadows, _receiveShadows, _renderingLayerMask.
class SkinnedMeshRenderer : public Component
{
    QF_REFLECTED(SkinnedMeshRenderer, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    SkinnedMeshRenderer() = default;
    ~SkinnedMeshRenderer() override = default;

    Handle<MeshAsset> _mesh;
    std::pmr::vector<Handle<MaterialAsset>> _materials{Memory::GetResource(MemoryTag::Scene)};
    Handle<SkinAsset> _skin;
    Handle<Skeleton> _skeleton; // the posing component, not its asset
    std::pmr::vector<float> _blendShapeWeights{Memory::GetResource(MemoryTag::Scene)};
    uint32_t _renderingLayerMask = 1;
    ShadowCasting _castShadows = ShadowCasting::On;
    bool _receiveShadows = true;
    // Skin bone index -> skeleton bone index, rebuilt when the skin or skeleton changes.
    std::pmr::vector<int16_t> boneRemap{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern
