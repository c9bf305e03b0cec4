#include "AudioMotion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillfern::AudioEngineCore
{
namespace
{
// One axis of a velocity: the move divided by the step in double (the reciprocal of a tiny step, or the move
// between two far positions, overflows a float), held within the float range; a result that is not a number gives 0.
float MotionSpeed(float to, float from, float dt)
{
    const double speed = (static_cast<double>(to) - static_cast<double>(from)) / static_cast<double>(dt);
    if (std::isnan(speed))
        return 0.0f;
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(speed, -limit, limit));
}

Vec3 MotionVelocity(const Vec3& to, const Vec3& from, float dt)
{
    if (!(dt > 0.0f))
        return Vec3{0.0f, 0.0f, 0.0f};
    return Vec3{MotionSpeed(to.x, from.x, dt), MotionSpeed(to.y, from.y, dt), MotionSpeed(to.z, from.z, dt)};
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
