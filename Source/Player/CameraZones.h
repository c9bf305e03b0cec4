#pragma once
// CameraZones: tells whether the camera is in a sheltered place (under a roof, in a cave), by testing a small
// sphere near the camera against the colliders the content marks "InsideSoundTriggers". The weather asks it
// once a frame and sets the rain loop's volume from the answer.
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>

namespace Quillfern
{
class AudioSource;
}

// Reflected "CameraZones": base Component, creatable; fields _center, _radius, _rainSound.
class CameraZones : public Quillfern::Component
{
    QF_REFLECTED(CameraZones, Quillfern::Component)
public:
    CameraZones() = default;
    ~CameraZones() override = default;

    // Whether the sphere overlaps at least one sheltering collider now; false while detached.
    bool IsInside() const;

    Quillfern::Vec3 _center{0, 0, 0}; // in the zone object's local space
    float _radius = 0.15f;            // world units
    Quillfern::Handle<Quillfern::AudioSource> _rainSound;
};
