#include "Player/CameraZones.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Physics3D/Physics.h>

#include <cstdint>
#include <vector>

using namespace Quillfern;

QF_REFLECT(CameraZones)
{
    type.Creatable();
    QF_FIELD(_center);
    QF_FIELD(_radius);
    QF_FIELD(_rainSound);
}

bool CameraZones::IsInside() const
{
    const SceneObject* object = GetOwner();
    if (object == nullptr)
        return false;
    PhysicsQueryFilter filter;
    filter.isCategories = "CameraDetectWorldTriggers";
    filter.acceptMode = PhysicsCategoryMatch::Only;
    filter.acceptCategories = "InsideSoundTriggers";
    filter.triggers = QueryTriggers::Hit;
    std::vector<uint64_t> colliders;
    return Physics::OverlapSphere(object->TransformPoint(_center), _radius, colliders, filter) > 0;
}
