#pragma once
// MovementSim: the deterministic movement model of a player character, the same rules the game server
// runs. A capsule walks, runs, turns, jumps, falls, slides off steep ground and (when allowed) flies over
// the level's CollisionWorld in fixed 0.02 s steps. The client compares its predicted state with the
// server's byte for byte through MoveStateWire, so every float operation here and in the sweep is one
// rounded single-precision operation in the written order: the sources build with -ffp-contract=off,
// without fast-math and without a -march beyond baseline x86-64 (Source/Game/CMakeLists.txt).
//
// Usage: DefaultSettings, Init at the spawn point, then per step QuantizeInput (or UnpackInput of a stored
// packed input) and Step. Plain data and free functions: no globals, no clock, no randomness besides the
// state's own generator.
#include "Player/CollisionWorld.h"
#include "Player/MovementMath.h"

#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <vector>

namespace MovementSim
{
enum MoveMode : uint8_t
{
    Slow = 0,
    Normal = 1,
    Fast = 2,
    FlySlow = 3,
    FlyFast = 4,
};
constexpr int MoveModeCount = 5;

// Contact flags of a sweep, OR-ed over its resolved contacts.
constexpr uint8_t ContactSide = 1;
constexpr uint8_t ContactCeiling = 2;
constexpr uint8_t ContactGround = 4;

// Input flag bits. Bit 7 is never set: the packed form carries inputOff there.
constexpr uint8_t InputJump = 1;
// Flips flight on every step it is set, so the owner sends it for one step per press (a pulse); holding it
// would toggle flight on and off each step.
constexpr uint8_t InputToggleFlight = 2;
constexpr uint8_t InputClimb = 4;
constexpr uint8_t InputDescend = 8;
constexpr uint8_t InputBackward = 16;
constexpr uint8_t InputWalk = 32;
constexpr uint8_t InputSprint = 64;

constexpr float StepSeconds = 0.02f;
// A sweep pass is cut into at most this many pieces. The longest pass any step reaches is the down pass of a
// fall whose speed no longer grows in single precision (about 65536 units, 436909 pieces at the default
// radius), so this never changes a state the rules can produce; a corrupt or hostile state asking for
// billions of pieces would otherwise stall the client for minutes. Such a pass does not move.
constexpr int64_t MaxSweepPieces = int64_t(1) << 20;

struct ModeRow
{
    float gait = 0.0f;
    float lean = 0.0f;
    float speed = 0.0f;
    float acceleration = 0.0f;
    float turnRate = 0.0f;
    float quickTurnRate = 0.0f;
};

struct MoveSettings
{
    float radius = 0.0f;
    float height = 0.0f;
    float centerHeight = 0.0f;
    float maxSlope = 0.0f;
    float stepHeight = 0.0f;
    float skin = 0.0f;
    float minMoveLength = 0.0f;
    ModeRow modes[MoveModeCount];
    KeyCurve jumpCurve;
    float jumpScale = 0.0f;
    float jumpTimeStep = 0.0f;
    float gravity = 0.0f;
    float flyClimbAccel = 0.0f;
    float flyClimbBlend = 0.0f;
    float flyIdleBlend = 0.0f;
    float flyWalkClimb = 0.0f;
    float flyClimbLimit = 0.0f;
    float slideSpeed = 0.0f;
    float minGroundNormalY = 0.0f;
    float pitchPerSpeed = 0.0f;
    float groundProbeLength = 0.0f;
    // Set by the owner before each step.
    uint8_t flyAllowed = 0;
    uint8_t forcedWalk = 0;
};

struct MoveInput
{
    float moveX = 0.0f; // sideways, -1..1 in camera space
    float moveY = 0.0f; // forward
    float cameraYaw = 0.0f; // degrees
    uint8_t flags = 0;
    uint8_t inputOff = 0; // 1 while an action animation runs: movement, jump, flight and climb are ignored
};

struct MoveState
{
    Quillfern::Vec3 position; // feet
    float yaw = 0.0f;
    float targetYaw = 0.0f;
    Quillfern::Vec3 velocity; // units per second; the Y lane only in flight
    float verticalSpeed = 0.0f; // per step
    float moveBlend = 0.0f;
    float gait = 0.0f;
    float lean = 0.0f;
    float speed = 0.0f;
    float acceleration = 0.0f;
    float turnRate = 0.0f;
    float quickTurnRate = 0.0f;
    uint8_t mode = 0;
    int32_t verticalInput = 0;
    uint8_t grounded = 0;
    uint8_t jumpRequested = 0;
    uint8_t jumping = 0;
    uint8_t jumpCurveActive = 0;
    float jumpTime = 0.0f;
    uint8_t flying = 0;
    uint8_t quickTurning = 0;
    uint8_t fallReset = 0;
    uint8_t sprint = 0;
    uint8_t backward = 0;
    uint8_t walkModifier = 0;
    uint8_t contactFlags = 0;
    float wanderTimer = 0.0f;
    Quillfern::Vec3 wanderTarget;
    uint32_t rngState = 0;
    Quillfern::Vec3 anchor;
    float flyPitch = 0.0f;
    float pitchLimit = 0.0f;
    Quillfern::Vec3 groundNormal;
    float groundDistance = 0.0f;
    float impactLength = 0.0f;
    Quillfern::Vec3 lastDelta;
};

// 5 bytes, little-endian: i8 move x, i8 move y, u16 yaw, u8 (flags & 0x7F) | inputOff << 7.
struct PackedMoveInput
{
    static constexpr size_t Size = 5;
    uint8_t bytes[Size] = {};
};

// 145 bytes, little-endian, the server's correction form and the prediction history's.
struct MoveStateWire
{
    static constexpr size_t Size = 145;
    uint8_t bytes[Size] = {};
};

struct SweepResult
{
    uint8_t flags = 0;
    uint8_t hit = 0;
    Quillfern::Vec3 normal;
    float moveLength = 0.0f;
};

void DefaultSettings(MoveSettings& settings);
void Init(MoveState& state, const MoveSettings& settings, const Quillfern::Vec3& position, float yaw, uint32_t seed);

PackedMoveInput PackInput(const MoveInput& input);
MoveInput UnpackInput(const PackedMoveInput& packed);
// The input exactly as the server sees it after the wire: UnpackInput(PackInput(input)).
void QuantizeInput(MoveInput& input);

void Step(CollisionWorld& world, const MoveSettings& settings, const MoveInput& input, MoveState& state);

MoveStateWire WriteStateWire(const MoveState& state);
MoveState ReadStateWire(const MoveStateWire& wire);
bool SameState(const MoveState& a, const MoveState& b);

// The character sweep: moves `state.position` by d in an up, a horizontal and a down pass, each cut into
// pieces of at most half the radius, pushing the capsule out of the deepest overlapping triangle after every
// piece. Returns (and fills) the result.
SweepResult& SweepMove(SweepResult& result, CollisionWorld& world, const MoveSettings& settings, MoveState& state,
                       const Quillfern::Vec3& d);
// One pass: 0 up, 1 horizontal, 2 down. `list` is the reused gather list.
void SweepAxis(CollisionWorld& world, const MoveSettings& settings, int pass, MoveState& state,
               const Quillfern::Vec3& m, float moveLength, std::vector<CollisionTriangle>& list, SweepResult& result);
// Squared distance between segment p-q and the triangle, with the closest point on each.
float ClosestPointsSegmentTriangle(const Quillfern::Vec3& p, const Quillfern::Vec3& q, const CollisionTriangle& triangle,
                                   Quillfern::Vec3& onSegment, Quillfern::Vec3& onTriangle);
Quillfern::Vec3 ClosestPointOnTriangle(const Quillfern::Vec3& p, const Quillfern::Vec3& a, const Quillfern::Vec3& b,
                                       const Quillfern::Vec3& c);
} // namespace MovementSim
