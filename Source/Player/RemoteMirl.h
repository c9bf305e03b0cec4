#pragma once
// RemoteMirl: another player's character. The server sends every nearby player's state about 50 times a
// second stamped with its simulation tick; the character is drawn 5 ticks (0.1 s) in the past,
// interpolated between the two kept snapshots around a playback clock that follows the newest tick. Large
// jumps snap. The snapshot buffer and clock live in RemoteTrack, plain data the component drives.
#include "Player/MirlPose.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>

#include <cstddef>
#include <cstdint>
#include <span>

class MirlCustomization;
class MirlEffects;

struct RemoteSnapshot
{
    uint32_t tick = 0;
    Quillfern::Vec3 position;
    float yaw = 0.0f; // degrees
    float verticalSpeed = 0.0f;
    float speed = 0.0f;
    uint8_t mode = 0;
    uint8_t flags = 0; // bit 0 grounded, 1 flying, 2 backing, 3 walking, 4 turning on the spot
    float lookYaw = 0.0f;   // degrees
    float lookPitch = 0.0f; // degrees
    uint8_t posture = 0;
    uint8_t actions = 0; // bit 0 horn magic on
};

// IEEE 754 half precision to single, zero, subnormal, infinite and NaN values included.
float HalfToFloat(uint16_t half);

class RemoteTrack
{
public:
    static constexpr size_t RecordSize = 25;
    static constexpr uint32_t Capacity = 16;
    static constexpr double DelayTicks = 5.0;
    static constexpr float SnapDistance = 10.0f;
    static constexpr double MaxDriftTicks = 25.0;

    enum class Applied : uint8_t
    {
        Ignored,  // short, stale, or not finite
        Replaced, // same tick as the newest: its values were replaced
        Appended,
        Snapped, // appended, and the clock restarted (first record, or a jump)
    };

    // Decodes a 25-byte record; false when it is short or carries a non-finite position, yaw or speed.
    static bool Decode(uint32_t tick, std::span<const uint8_t> record, RemoteSnapshot& out);
    Applied Apply(uint32_t tick, std::span<const uint8_t> record);
    // Runs the clock at the server's rate, pulled toward DelayTicks behind the newest snapshot.
    void AdvanceClock(float dt);
    // The pose at the clock (defaults when empty); the locomotion values are the caller's.
    MirlPoseInput BuildFrame() const;

    bool Empty() const { return count == 0; }
    const RemoteSnapshot& Newest() const { return history[count - 1]; }

    RemoteSnapshot history[Capacity];
    uint32_t count = 0;
    double clock = 0.0; // ticks
    bool clockStarted = false;
};

// Reflected "RemoteMirl": base Behavior, creatable, ticks OnUpdate and OnLateUpdate; fields _pose,
// _customization, _effects.
class RemoteMirl : public Quillfern::Behavior
{
    QF_REFLECTED(RemoteMirl, Quillfern::Behavior)
public:
    RemoteMirl() = default;
    ~RemoteMirl() override = default;

    void OnUpdate() override;
    void OnLateUpdate() override;

    // One record of the others' state datagram.
    void ApplyState(uint32_t tick, std::span<const uint8_t> record);
    void PlayActions(bool boop, bool backHit);
    // The frame at the playback clock, with the current locomotion values.
    MirlPoseInput BuildFrame() const;
    // The frame's work at a given delta (OnUpdate passes the frame's).
    void Tick(float dt);

    Quillfern::Handle<MirlPose> _pose;
    Quillfern::Handle<MirlCustomization> _customization;
    Quillfern::Handle<MirlEffects> _effects;

    RemoteTrack track;
    float stepAccumulator = 0.0f;
    float previousStepYaw = 0.0f;
    float gait = 1.0f;
    float lean = 1.0f;
    uint8_t appliedPosture = 0;
    int32_t role = 1;

private:
    MirlPose* ResolvePose();
};
