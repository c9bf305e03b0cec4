#include <Quillfern/Core/Camera.h>

#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/RenderSystem.h>

#include <algorithm>
#include <vector>

namespace Quillfern
{
namespace
{
std::vector<uint64_t>& CameraList()
{
    static std::vector<uint64_t> cameras;
    return cameras;
}
} // namespace

void Camera::OnEnable()
{
    RenderSystem::AddCamera(GetHandle());
}

void Camera::OnDisable()
{
    RenderSystem::RemoveCamera(GetHandle());
}

namespace RenderSystem
{
std::span<const uint64_t> GetCameras()
{
    return CameraList();
}

void AddCamera(uint64_t camera)
{
    auto& cameras = CameraList();
    if (camera != 0 && std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
        cameras.push_back(camera);
}

void RemoveCamera(uint64_t camera)
{
    auto& cameras = CameraList();
    cameras.erase(std::remove(cameras.begin(), cameras.end(), camera), cameras.end());
}
} // namespace RenderSystem

QF_REFLECT(Camera)
{
    type.Creatable();
    QF_FIELD(_fieldOfViewDeg, Attr::Range(1.0f, 179.0f));
    QF_FIELD(_nearPlane);
    QF_FIELD(_farPlane);
    QF_FIELD(_priority);
    QF_FIELD(_backgroundType);
    QF_FIELD(_clearColor);
    QF_FIELD(_cullingMask);
    QF_FIELD(_viewportRect);
    QF_FIELD(_iso);
    QF_FIELD(_shutterSpeed);
    QF_FIELD(_aperture, Attr::Range(0.7f, 32.0f));
    QF_FIELD(_targetWindow, Attr::Transient());
    QF_FIELD(_passes);
}
} // namespace Quillfern
