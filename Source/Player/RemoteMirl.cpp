#include "Player/RemoteMirl.h"
#include "Player/MirlEffects.h"
#include "Player/MovementMath.h"
#include "Player/MovementSim.h"

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <bit>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(RemoteMirl)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4));
    QF_FIELD(_pose);
    QF_FIELD(_customization);
    QF_FIELD(_effects);
}

namespace
{
constexpr float RemoteStep = 0.02f;
constexpr float RemoteTicksPerSecond = 50.0f;

uint16_t RemoteU16(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

float RemoteF32(const uint8_t* at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= uint32_t(at[i]) << (8 * i);
    return std::bit_cast<float>(bits);
}

float RemoteDistance(const Vec3& a, const Vec3& b)
{
    return (a - b).Length();
}
} // namespace

float HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    const uint32_t exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FF;
    if (exponent == 0x1F)
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    if (exponent != 0)
        return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    // Zero and subnormals: mantissa x 2^-24, exact in single precision.
    const float magnitude = float(mantissa) * 5.9604645e-08f;
    return sign != 0 ? -magnitude : magnitude;
}

bool RemoteTrack::Decode(uint32_t tick, std::span<const uint8_t> record, RemoteSnapshot& out)
{
    if (record.size() < RecordSize)
        return false;
    const uint8_t* r = record.data();
    out.tick = tick;
    out.position = {RemoteF32(r), RemoteF32(r + 4), RemoteF32(r + 8)};
    out.yaw = float(RemoteU16(r + 12)) * (360.0f / 65536.0f);
    out.verticalSpeed = HalfToFloat(RemoteU16(r + 14));
    out.speed = HalfToFloat(RemoteU16(r + 16));
    out.mode = r[18];
    out.flags = r[19];
    out.lookYaw = float(RemoteU16(r + 20)) * (360.0f / 65536.0f);
    out.lookPitch = float(int8_t(r[22]));
    out.posture = r[23];
    out.actions = r[24];
    // A non-finite position or speed would place or animate the model at NaN and never recover: such a
    // record is dropped like a stale one. (The yaws come from integers and are always finite.)
    return std::isfinite(out.position.x) && std::isfinite(out.position.y) && std::isfinite(out.position.z) &&
           std::isfinite(out.verticalSpeed) && std::isfinite(out.speed);
}

RemoteTrack::Applied RemoteTrack::Apply(uint32_t tick, std::span<const uint8_t> record)
{
    RemoteSnapshot snapshot;
    if (!Decode(tick, record, snapshot))
        return Applied::Ignored;
    if (count > 0)
    {
        RemoteSnapshot& newest = history[count - 1];
        if (tick < newest.tick)
            return Applied::Ignored;
        if (tick == newest.tick)
        {
            newest = snapshot;
            return Applied::Replaced;
        }
    }
    const bool jump = count > 0 && RemoteDistance(snapshot.position, history[count - 1].position) > SnapDistance;
    if (count == Capacity)
    {
        std::move(history + 1, history + Capacity, history);
        --count;
    }
    history[count++] = snapshot;
    const double target = double(tick) - DelayTicks;
    if (jump || !clockStarted)
    {
        clock = target;
        clockStarted = true;
        return Applied::Snapped;
    }
    if (std::fabs(clock - target) > MaxDriftTicks)
        clock = target;
    return Applied::Appended;
}

void RemoteTrack::AdvanceClock(float dt)
{
    if (count == 0)
        return;
    const double advanced = clock + double(RemoteTicksPerSecond * dt);
    const double target = double(Newest().tick) - DelayTicks;
    clock = advanced + double(std::min(2.0f * dt, 1.0f)) * (target - advanced);
}

MirlPoseInput RemoteTrack::BuildFrame() const
{
    MirlPoseInput frame;
    frame.gait = 1.0f;
    frame.lean = 1.0f;
    frame.grounded = 1;
    if (count == 0)
        return frame;
    uint32_t i = 0;
    while (i < count && double(history[i].tick) < clock)
        ++i;
    const RemoteSnapshot& b = history[std::min(i, count - 1)];
    const RemoteSnapshot& a = history[i == 0 ? 0 : i - 1];
    double t = 1.0;
    if (clock <= double(Newest().tick) && b.tick > a.tick)
        t = (clock - double(a.tick)) / double(b.tick - a.tick);
    const float f = float(std::clamp(t, 0.0, 1.0));
    frame.position = a.position + (b.position - a.position) * f;
    frame.yaw = a.yaw + f * MovementSim::AngleDelta(a.yaw, b.yaw);
    frame.verticalSpeed = b.verticalSpeed;
    frame.speed = b.speed;
    frame.mode = b.mode;
    frame.grounded = b.flags & 1;
    frame.flying = (b.flags >> 1) & 1;
    frame.walkModifier = (b.flags >> 3) & 1;
    frame.backward = (b.flags >> 2) & 1;
    frame.quickTurning = (b.flags >> 4) & 1;
    const float yaw = b.lookYaw * 0.017453292f;
    const float pitch = b.lookPitch * 0.017453292f;
    frame.cameraForward = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    frame.cameraPitch = b.lookPitch;
    return frame;
}

MirlPose* RemoteMirl::ResolvePose()
{
    if (MirlPose* pose = _pose.Resolve())
        return pose;
    const SceneObject* owner = GetOwner();
    if (owner == nullptr)
        return nullptr;
    _pose = Handle<MirlPose>(owner->GetComponent<MirlPose>());
    return _pose.Resolve();
}

MirlPoseInput RemoteMirl::BuildFrame() const
{
    MirlPoseInput frame = track.BuildFrame();
    frame.gait = gait;
    frame.lean = lean;
    return frame;
}

void RemoteMirl::ApplyState(uint32_t tick, std::span<const uint8_t> record)
{
    if (track.Apply(tick, record) != RemoteTrack::Applied::Snapped)
        return;
    previousStepYaw = track.Newest().yaw;
    if (MirlPose* pose = ResolvePose())
    {
        const MirlPoseInput frame = BuildFrame();
        pose->SnapTo(frame.position, frame.yaw);
    }
}

void RemoteMirl::PlayActions(bool boop, bool backHit)
{
    MirlPose* pose = _pose.Resolve();
    if (pose == nullptr)
        return;
    if (boop)
        pose->Boop();
    if (backHit && pose->BackHit())
        if (MirlEffects* effects = _effects.Resolve())
            effects->PlayLegsHit();
}

void RemoteMirl::OnUpdate()
{
    Tick(Time::GetState()->deltaTime);
}

void RemoteMirl::Tick(float dt)
{
    MirlPose* pose = ResolvePose();
    if (track.Empty())
        return;
    track.AdvanceClock(dt);
    MovementSim::MoveSettings settings;
    MovementSim::DefaultSettings(settings);
    const MovementSim::ModeRow& row = settings.modes[std::min<uint8_t>(track.Newest().mode, 4)];
    MirlPoseInput frame = BuildFrame();
    stepAccumulator += dt;
    while (stepAccumulator >= RemoteStep)
    {
        stepAccumulator -= RemoteStep;
        gait = row.gait;
        lean += (row.lean - lean) * 0.08f;
        frame.gait = gait;
        frame.lean = lean;
        if (pose != nullptr)
            pose->UpdateLean(frame, previousStepYaw);
        previousStepYaw = frame.yaw;
    }
    frame.gait = gait;
    frame.lean = lean;
    if (pose != nullptr)
    {
        const uint8_t posture = track.Newest().posture;
        if (posture != appliedPosture)
        {
            appliedPosture = posture;
            pose->SetSitAndLie(posture);
        }
        pose->Update(frame, nullptr, dt);
    }
    if (MirlEffects* effects = _effects.Resolve())
    {
        effects->SetMagic((track.Newest().actions & 1) != 0);
        MirlEffectsInput input;
        input.speed = pose != nullptr ? pose->speed : 0.0f;
        input.movementLevel = pose != nullptr ? pose->moveFactor : 0.0f;
        input.groundDistance = frame.grounded != 0 ? 0.0f : 10.0f;
        input.mode = frame.mode;
        input.moveAmount = std::min(frame.speed, 1.0f);
        effects->Update(input, dt);
    }
}

void RemoteMirl::OnLateUpdate()
{
    if (track.Empty())
        return;
    if (MirlPose* pose = _pose.Resolve())
        pose->LookAt(BuildFrame(), false, Time::GetState()->deltaTime);
}
