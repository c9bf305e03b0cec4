#pragma once
// MeshRenderer: draws a mesh asset with one material per submesh.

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

// Reflected "MeshRenderer": base Component, creatable; fields _mesh, _materials (Hidden), _castShadows,
// _receiveShadows, _renderingLayerMask.
class MeshRenderer : public Component
{
    QF_REFLECTED(MeshRenderer, Component)
public:
    // Registers with the render system while enabled.
    void OnEnable() override;
    void OnDisable() override;
    MeshRenderer() = default;
    ~MeshRenderer() override = default;

    Handle<MeshAsset> _mesh;
    std::pmr::vector<Handle<MaterialAsset>> _materials{Memory::GetResource(MemoryTag::Scene)};
    uint32_t _renderingLayerMask = 1;
    ShadowCasting _castShadows = ShadowCasting::On;
    bool _receiveShadows = true;
    // Per-submesh draw records the render system rebuilds when the mesh or materials change.
    std::pmr::vector<uint64_t> drawRecords{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern
