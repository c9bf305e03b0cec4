#include "Player/MirlPrediction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Quillfern;

namespace
{
constexpr float PredictionStep = MovementSim::StepSeconds;

void PredictionPutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}
} // namespace

uint16_t PackCameraYaw(float degrees)
{
    // A non-finite yaw (a broken rig) has no turn to send; converting it to an integer is undefined.
    if (!std::isfinite(degrees))
        return 0;
    const double turns = double(degrees) / 360.0;
    const double fraction = turns - std::floor(turns);
    const double scaled = std::floor(fraction * 65536.0 + 0.5);
    return scaled >= 65536.0 ? 0 : uint16_t(scaled);
}

void MirlPrediction::Spawn(const Vec3& position, float yaw)
{
    MovementSim::DefaultSettings(settings);
    MovementSim::Init(current, settings, position, yaw, Seed);
    previous = current;
}

int MirlPrediction::Simulate(CollisionWorld& world, float dt, PredictionDriver& driver)
{
    accumulator += dt;
    landingCooldown -= dt;
    int steps = 0;
    while (accumulator >= PredictionStep && steps < MaxStepsPerFrame)
    {
        previous = current;
        const MovementSim::MoveInput input = driver.BuildInput();
        MovementSim::Step(world, settings, input, current);
        driver.OnStepped(input);
        accumulator -= PredictionStep;
        ++steps;
    }
    // A long frame (a hitch, a breakpoint) is not caught up later: the character would race to catch up.
    if (steps == MaxStepsPerFrame && accumulator >= PredictionStep)
        accumulator = 0.0f;
    return steps;
}

void MirlPrediction::Record(const MovementSim::MoveInput& input)
{
    ++latestSequence;
    uint8_t* entry = history[latestSequence % HistorySize];
    const MovementSim::PackedMoveInput packed = MovementSim::PackInput(input);
    std::memcpy(entry, packed.bytes, MovementSim::PackedMoveInput::Size);
    const MovementSim::MoveStateWire wire = MovementSim::WriteStateWire(current);
    std::memcpy(entry + MovementSim::PackedMoveInput::Size, wire.bytes, MovementSim::MoveStateWire::Size);
}

size_t MirlPrediction::WriteInputDatagram(uint8_t (&out)[MaxInputDatagramSize], const InputDatagramTrailer& trailer) const
{
    const uint32_t n = latestSequence;
    if (n == 0)
        return 0;
    const uint32_t k = std::min(n, InputsPerDatagram);
    size_t at = 0;
    out[at++] = 5;
    PredictionPutU32(out + at, n);
    at += 4;
    out[at++] = uint8_t(k);
    for (uint32_t s = n - k + 1; s <= n; ++s)
    {
        std::memcpy(out + at, Entry(s), MovementSim::PackedMoveInput::Size);
        at += MovementSim::PackedMoveInput::Size;
    }
    const uint16_t yaw = PackCameraYaw(trailer.cameraYaw);
    out[at++] = uint8_t(yaw);
    out[at++] = uint8_t(yaw >> 8);
    // A NaN pitch (a broken rig) is sent as level rather than as whatever the conversion makes of it.
    const float pitch = std::isnan(trailer.cameraPitch) ? 0.0f : std::clamp(trailer.cameraPitch, -127.0f, 127.0f);
    out[at++] = uint8_t(int8_t(pitch));
    out[at++] = trailer.posture;
    out[at++] = trailer.flags & (InputDatagramMagic | InputDatagramTyping | InputDatagramMenu);
    return at;
}

MirlPrediction::Outcome MirlPrediction::ApplyServerState(CollisionWorld* world, uint32_t acknowledged, uint8_t newEpoch,
                                                          std::span<const uint8_t> state)
{
    constexpr size_t InputSize = MovementSim::PackedMoveInput::Size;
    constexpr size_t StateSize = MovementSim::MoveStateWire::Size;
    if (state.size() != StateSize)
        return Outcome::Ignored;
    MovementSim::MoveStateWire wire;
    std::memcpy(wire.bytes, state.data(), StateSize);

    if (synced == 0 || newEpoch != epoch)
    {
        synced = 1;
        epoch = newEpoch;
        current = MovementSim::ReadStateWire(wire);
        previous = current;
        visualOffset = {0, 0, 0};
        for (auto& entry : history)
            std::memset(entry + InputSize, 0, StateSize);
        return Outcome::Reset;
    }
    // Unsigned difference: an acknowledgement newer than the latest sequence wraps far beyond the window.
    if (acknowledged == 0 || latestSequence - acknowledged > HistorySize - 1)
        return Outcome::Ignored;
    uint8_t* acknowledgedEntry = history[acknowledged % HistorySize];
    if (std::memcmp(acknowledgedEntry + InputSize, wire.bytes, StateSize) == 0)
        return Outcome::Matched;
    if (world == nullptr)
        return Outcome::Dropped;

    const MirlPoseInput before = ComputeVisual();
    current = MovementSim::ReadStateWire(wire);
    std::memcpy(acknowledgedEntry + InputSize, wire.bytes, StateSize);
    previous = current;
    for (uint32_t s = acknowledged + 1; s <= latestSequence; ++s)
    {
        uint8_t* entry = history[s % HistorySize];
        previous = current;
        MovementSim::PackedMoveInput packed;
        std::memcpy(packed.bytes, entry, InputSize);
        MovementSim::Step(*world, settings, MovementSim::UnpackInput(packed), current);
        const MovementSim::MoveStateWire replayed = MovementSim::WriteStateWire(current);
        std::memcpy(entry + InputSize, replayed.bytes, StateSize);
    }
    const MirlPoseInput after = ComputeVisual();
    // Drawn where it was: the jump fades out instead of showing. A drawn pose that was not a number (an
    // earlier server state that was) has nothing to fade from, and an offset that is not a number never
    // fades: the character snaps to the corrected state instead.
    const Vec3 offset = visualOffset + (before.position - after.position);
    const bool finite = std::isfinite(offset.x) && std::isfinite(offset.y) && std::isfinite(offset.z);
    visualOffset = finite ? offset : Vec3{0, 0, 0};
    return Outcome::Corrected;
}

MirlPoseInput MirlPrediction::ComputeVisual() const
{
    const float alpha = std::clamp(accumulator / PredictionStep, 0.0f, 1.0f);
    MirlPoseInput frame;
    frame.position = previous.position + (current.position - previous.position) * alpha;
    frame.yaw = previous.yaw + alpha * MovementSim::AngleDelta(previous.yaw, current.yaw);
    frame.verticalSpeed = current.verticalSpeed;
    frame.speed = current.lastDelta.Length() / PredictionStep;
    frame.gait = current.gait;
    frame.lean = current.lean;
    frame.mode = current.mode;
    frame.grounded = current.grounded;
    frame.flying = current.flying;
    frame.walkModifier = current.walkModifier;
    frame.backward = current.backward;
    frame.quickTurning = current.quickTurning;
    return frame;
}

void MirlPrediction::DecayOffset(float dt)
{
    visualOffset *= std::exp(-15.0f * dt);
}
