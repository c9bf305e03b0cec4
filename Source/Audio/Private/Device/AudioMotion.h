#pragma once
// The motion of a source or listener as the audio scene samples it: positions at fixed steps, at Update and
// at LateUpdate, and the velocity handed on for the Doppler effect. An object moved only by fixed steps
// reports its fixed-step velocity, one moved after Update its frame velocity, and one that stops moving keeps
// the last choice.

#include <Quillfern/Core/Math.h>

namespace Quillfern::AudioEngineCore
{
struct AudioMotionRecord
{
    Vec3 framePosition{0.0f, 0.0f, 0.0f};
    Vec3 writtenPosition{0.0f, 0.0f, 0.0f};
    Vec3 fixedPosition{0.0f, 0.0f, 0.0f};
    Vec3 frameVelocity{0.0f, 0.0f, 0.0f};
    Vec3 fixedVelocity{0.0f, 0.0f, 0.0f};
    bool hasFramePosition = false;
    bool positionWritten = false;
    bool fixedSampled = false;
    bool movedInFixed = false;
    bool preferFixed = false;

    // FixedUpdate, dt the fixed step.
    void TrackFixed(const Vec3& position, float fixedDeltaTime);
    // Update, with the same fixed step.
    void TrackUpdate(const Vec3& position, float fixedDeltaTime);
    // LateUpdate, dt the frame's delta time; returns the velocity handed on.
    Vec3 LateUpdate(const Vec3& position, float deltaTime);
};
} // namespace Quillfern::AudioEngineCore
