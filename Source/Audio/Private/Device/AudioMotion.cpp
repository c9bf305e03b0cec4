#include "AudioMotion.h"

namespace Quillfern::AudioEngineCore
{
namespace
{
Vec3 MotionVelocity(const Vec3& to, const Vec3& from, float dt)
{
    return dt > 0.0f ? (to - from) * (1.0f / dt) : Vec3{0.0f, 0.0f, 0.0f};
}

bool MotionDiffers(const Vec3& a, const Vec3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }
} // namespace

void AudioMotionRecord::TrackFixed(const Vec3& position, float fixedDeltaTime)
{
    if (fixedSampled)
    {
        fixedVelocity = MotionVelocity(position, fixedPosition, fixedDeltaTime);
        movedInFixed = movedInFixed || MotionDiffers(position, fixedPosition);
    }
    fixedPosition = position;
    fixedSampled = true;
}

void AudioMotionRecord::TrackUpdate(const Vec3& position, float fixedDeltaTime)
{
    // Only a move since the last fixed step replaces the fixed-step velocity and starts the fixed sampling
    // over: an object moved by fixed steps alone sits where the last step put it, its velocity is that
    // step's, and the next step measures on from there.
    if (fixedSampled && MotionDiffers(position, fixedPosition))
    {
        fixedSampled = false;
        fixedVelocity = MotionVelocity(position, fixedPosition, fixedDeltaTime);
        movedInFixed = true;
    }
    writtenPosition = position;
    positionWritten = true;
}

Vec3 AudioMotionRecord::LateUpdate(const Vec3& position, float deltaTime)
{
    const bool movedLate = positionWritten && MotionDiffers(position, writtenPosition);
    frameVelocity = hasFramePosition ? MotionVelocity(position, framePosition, deltaTime) : Vec3{0.0f, 0.0f, 0.0f};
    framePosition = position;
    hasFramePosition = true;
    if (movedLate || movedInFixed)
        preferFixed = !movedLate;
    movedInFixed = false;
    positionWritten = false;
    return preferFixed ? fixedVelocity : frameVelocity;
}
} // namespace Quillfern::AudioEngineCore
