#pragma once
// Camera: the component that renders the scene from its object through a list of render passes.

#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class RenderPass;

enum class BackgroundType : uint8_t
{
    Sky = 0,
    SolidColor = 1,
};
QF_REFLECT_ENUM(BackgroundType, Sky, SolidColor)

// Reflected "Camera": base Component, creatable.
class Camera : public Component
{
    QF_REFLECTED(Camera, Component)
public:
    Camera() = default;
    ~Camera() override = default;

    // An enabled camera is in the render system's camera list (RenderSystem::GetCameras).
    void OnEnable() override;
    void OnDisable() override;

    float _fieldOfViewDeg = 60.0f;
    float _nearPlane = 0.1f;
    float _farPlane = 1000.0f;
    int32_t _priority = 0;
    BackgroundType _backgroundType = BackgroundType::Sky;
    Color _clearColor{0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t _cullingMask = 0xFFFFFFFFu;
    RectF _viewportRect{0.0f, 0.0f, 1.0f, 1.0f};
    int32_t _iso = 200;
    float _shutterSpeed = 0.005f;
    float _aperture = 16.0f;
    Handle<Object> _targetWindow; // run-time only: never serialized
    std::pmr::vector<Handle<RenderPass>> _passes{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern
