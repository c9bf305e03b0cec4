#pragma once
// MirlPrediction: the local character's client-side prediction. The character moves at once by the same
// deterministic rules the server runs, in fixed 0.02 s steps; every step's packed input and resulting
// packed state are kept in a 128-entry history and the inputs go to the server in input datagrams that
// repeat the last four. The server answers with its state after a given input: when it differs from the
// stored prediction in any byte, the server state is adopted, every later stored input is replayed on top
// of it, and the jump of the drawn position is kept as a visual offset that the owner fades out.
//
// Plain data and no scene: LocalMirl owns one and supplies the inputs, the collision world and the sending
// (through PredictionDriver), so the mechanics are testable on their own. Main thread only.
#include "Player/CollisionWorld.h"
#include "Player/MirlPose.h"
#include "Player/MovementSim.h"

#include <Quillfern/Core/Math.h>

#include <cstddef>
#include <cstdint>
#include <span>

// The trailer of an input datagram: what the server shows of the player besides the movement.
struct InputDatagramTrailer
{
    float cameraYaw = 0.0f;   // degrees
    float cameraPitch = 0.0f; // degrees
    uint8_t posture = 0;      // 0 stand, 1 sit, 2 lie
    uint8_t flags = 0;        // InputDatagramMagic | InputDatagramTyping | InputDatagramMenu
};
constexpr uint8_t InputDatagramMagic = 1;
constexpr uint8_t InputDatagramTyping = 2;
constexpr uint8_t InputDatagramMenu = 4;

// The owner's side of the fixed-step loop.
class PredictionDriver
{
public:
    virtual ~PredictionDriver() = default;
    // The quantised input of the coming step.
    virtual MovementSim::MoveInput BuildInput() = 0;
    // After each step: clear the edge flags, record and send, landing sound, pose lean.
    virtual void OnStepped(const MovementSim::MoveInput& input) = 0;
};

class MirlPrediction
{
public:
    static constexpr uint32_t HistorySize = 128;
    static constexpr size_t EntrySize = MovementSim::PackedMoveInput::Size + MovementSim::MoveStateWire::Size;
    static constexpr int MaxStepsPerFrame = 8;
    static constexpr uint32_t InputsPerDatagram = 4;
    static constexpr size_t MaxInputDatagramSize = 11 + 5 * InputsPerDatagram;
    static constexpr uint32_t Seed = 1;

    enum class Outcome : uint8_t
    {
        Reset,     // first state or a new epoch: the prediction restarts from the server's state
        Ignored,   // wrong length, sequence 0, or a sequence outside the kept history
        Matched,   // the prediction was right
        Corrected, // adopted and replayed
        Dropped,   // differs, but there is no collision world to replay on
    };

    // Default settings and both states at the spawn point. Leaves the history, the sequence and the
    // synced flag alone (a respawn continues the same exchange with the server).
    void Spawn(const Quillfern::Vec3& position, float yaw);
    // Runs the steps due after dt (at most eight; the rest of a longer frame is dropped). Returns the steps run.
    int Simulate(CollisionWorld& world, float dt, PredictionDriver& driver);
    // Stores the step just run as the next sequence. The caller checks that it is in the world and synced.
    void Record(const MovementSim::MoveInput& input);
    // The input datagram of the latest recorded sequence into out; returns its size (0 before any record).
    size_t WriteInputDatagram(uint8_t (&out)[MaxInputDatagramSize], const InputDatagramTrailer& trailer) const;
    Outcome ApplyServerState(CollisionWorld* world, uint32_t acknowledged, uint8_t epoch,
                             std::span<const uint8_t> state);
    // The drawn pose between the previous and the current state, without the visual offset or the look.
    MirlPoseInput ComputeVisual() const;
    // Fades the visual offset (it halves in about 46 ms).
    void DecayOffset(float dt);

    const uint8_t* Entry(uint32_t sequence) const { return history[sequence % HistorySize]; }

    MovementSim::MoveSettings settings;
    MovementSim::MoveState current;
    MovementSim::MoveState previous;
    float accumulator = 0.0f;
    float landingCooldown = 0.0f;
    uint32_t latestSequence = 0;
    uint8_t synced = 0;
    uint8_t epoch = 0;
    Quillfern::Vec3 visualOffset{0, 0, 0};

private:
    uint8_t history[HistorySize][EntrySize] = {};
};

// The 16-bit camera yaw of the input datagram: the fraction of a turn, halves rounded up, 65536 wrapping to 0.
uint16_t PackCameraYaw(float degrees);
