// One movement step, the input and state wire forms. On the movement path: built with -ffp-contract=off,
// no fast-math, baseline x86-64; every float operation in the order written, constants by their bit patterns
// where a decimal could be misread.
#include "Player/MovementSim.h"

#include <bit>
#include <cmath>
#include <cstring>

using Quillfern::Vec3;

static_assert(std::endian::native == std::endian::little, "the wire forms are written with memcpy");

namespace MovementSim
{
namespace
{
constexpr float SimDegToRad = std::bit_cast<float>(0x3C8EFA35u);   // 0.0174532924
constexpr float SimRadToDeg = std::bit_cast<float>(0x42652EE0u);   // 57.2957764
constexpr float SimInv65536 = std::bit_cast<float>(0x37800000u);   // 2^-16
constexpr float SimInv16777216 = std::bit_cast<float>(0x33800000u); // 2^-24

uint32_t NextRandom(uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

int8_t PackAxis(float component)
{
    const float v = component < -1.0f ? -127.0f : Min(1.0f, component) * 127.0f;
    return static_cast<int8_t>(static_cast<uint8_t>(TruncToInt((v < 0.0f ? -0.5f : 0.5f) + v)));
}

void Integrate(CollisionWorld& world, const MoveSettings& settings, float mag, bool hover, MoveState& s)
{
    Vec3& vel = s.velocity;
    if (s.grounded == 0 && s.flying == 0)
    {
        vel.x = (0.0f - vel.x) * 0.002f + vel.x;
        vel.y = (0.0f - vel.y) * 0.002f + vel.y;
        vel.z = (0.0f - vel.z) * 0.002f + vel.z;
    }
    else
    {
        const float a = s.yaw * SimDegToRad;
        const float sn = FastSin(a);
        const float cs = FastCos(a);
        if (s.backward == 1 && s.mode == Slow)
        {
            // Walking backwards keeps the facing and eases the velocity in.
            const float spd = (-s.moveBlend) * s.speed;
            vel.z = (cs * spd - vel.z) * 0.1f + vel.z;
            vel.x = (spd * sn - vel.x) * 0.1f + vel.x;
            vel.y = (spd * 0.0f - vel.y) * 0.1f + vel.y;
        }
        else
        {
            const float spd = s.speed * s.moveBlend;
            vel.z = cs * spd;
            vel.x = spd * sn;
            vel.y = spd * 0.0f;
        }
        s.yaw = s.targetYaw;
        if (s.flying == 1)
        {
            s.wanderTimer = s.wanderTimer + 0.1f;
            s.rngState = NextRandom(s.rngState);
            if (s.wanderTimer > static_cast<float>((s.rngState >> 8) * 5u) * SimInv16777216 + 1.0f)
            {
                s.wanderTimer = 0.0f;
                const uint32_t x1 = NextRandom(s.rngState);
                const uint32_t x2 = NextRandom(x1);
                const uint32_t x3 = NextRandom(x2);
                s.rngState = x3;
                s.wanderTarget = {static_cast<float>(int32_t(x1 % 33u) - 16), static_cast<float>(int32_t(x2 % 33u) - 16),
                                  static_cast<float>(int32_t(x3 % 33u) - 16)};
            }
            const float cp = FastCos(s.flyPitch * SimDegToRad);
            const Vec3 u{cp * vel.x, cp * vel.y, cp * vel.z};
            if (s.grounded != 0)
                vel = {u.x + 0.0f, u.y + -0.1f, u.z + 0.0f};
            else
            {
                Vec3 t = s.wanderTarget;
                if (hover)
                {
                    // Hovering drifts back toward the held anchor, at most 16 units per second of pull.
                    Vec3 d{(s.anchor.x - s.position.x) * 50.0f, (s.anchor.y - s.position.y) * 50.0f,
                           (s.anchor.z - s.position.z) * 50.0f};
                    const float l = std::sqrt((d.x * d.x + d.y * d.y) + d.z * d.z);
                    if (l > 16.0f)
                    {
                        const float q = 16.0f / l;
                        d = {d.x * q, d.y * q, d.z * q};
                    }
                    t = {t.x + d.x, t.y + d.y, t.z + d.z};
                }
                vel = {((t.x + u.x) - u.x) * 0.01f + u.x, ((t.y + u.y) - u.y) * 0.01f + u.y,
                       ((t.z + u.z) - u.z) * 0.01f + u.z};
            }
        }
    }

    s.grounded = 0.1f > s.groundDistance ? 1 : ((s.contactFlags & ContactGround) != 0 ? 1 : 0);

    const Vec3 disp{0.0f + vel.x * 0.02f, s.verticalSpeed + vel.y * 0.02f, 0.0f + vel.z * 0.02f};
    const Vec3 p0 = s.position;
    SweepResult r;
    SweepMove(r, world, settings, s, disp);
    s.lastDelta = {s.position.x - p0.x, s.position.y - p0.y, s.position.z - p0.z};
    s.contactFlags = r.flags;
    if (r.hit != 0)
    {
        s.groundNormal = r.normal;
        s.impactLength = Max(s.impactLength, r.moveLength);
    }
    const Vec3 p1 = s.position;

    if (s.flying == 0 && settings.minGroundNormalY > s.groundNormal.y)
    {
        // Ground too steep to stand on: slide down its slope.
        s.jumpRequested = 0;
        const Vec3& n = s.groundNormal;
        const float h = std::sqrt(n.z * n.z + n.x * n.x);
        const float ax = h > 1e-12f ? n.x / h : 0.0f;
        const float az = h > 1e-12f ? n.z / h : 0.0f;
        const float y = s.verticalSpeed < -100.0f ? -100.0f : Min(0.0f, s.verticalSpeed);
        const Vec3 disp2{0.0f + settings.slideSpeed * ax, y + settings.slideSpeed * 0.0f, az * settings.slideSpeed + 0.0f};
        SweepResult slide;
        SweepMove(slide, world, settings, s, disp2);
        s.lastDelta = {s.position.x - p1.x, s.position.y - p1.y, s.position.z - p1.z};
        s.contactFlags = slide.flags;
        if (slide.hit != 0)
            s.groundNormal = slide.normal;
    }

    if (s.flying == 0 && s.grounded == 0 && s.verticalSpeed < -0.02f && (s.position.y - p0.y) > s.verticalSpeed * 0.5f)
        s.grounded = 1; // the fall was blocked

    if (settings.flyAllowed == 0)
        s.flying = 0;
    else if (s.flying == 1)
    {
        s.groundNormal = {0.0f, 1.0f, 0.0f};
        s.jumpRequested = 0;
        const float vin = static_cast<float>(s.verticalInput);
        const float cur = s.verticalSpeed;
        float target = 0.0f;
        float k = settings.flyIdleBlend;
        if (s.walkModifier != 0)
            target = vin * settings.flyWalkClimb;
        else if (mag > 0.1f)
        {
            target = vin * settings.flyClimbAccel + cur;
            target = target < -settings.flyClimbLimit ? -settings.flyClimbLimit : Min(settings.flyClimbLimit, target);
            k = settings.flyClimbBlend;
        }
        s.verticalSpeed = (k < 0.0f ? 0.0f : Min(1.0f, k)) * (target - cur) + cur;
        if (s.grounded == 1)
            s.verticalSpeed = s.verticalSpeed < -0.06f ? -0.06f : Min(10000.0f, s.verticalSpeed);
        s.fallReset = 0;
        return;
    }

    if (s.jumping == 0)
    {
        if (s.jumpRequested == 1 && s.grounded == 1)
        {
            s.jumpRequested = 0;
            s.jumping = 1;
            s.jumpCurveActive = 1;
            s.jumpTime = 0.0f + settings.jumpTimeStep;
            s.verticalSpeed = EvalKeyCurve(settings.jumpCurve, s.jumpTime) * settings.jumpScale;
            if (!(1.0f > settings.jumpTimeStep))
                s.jumping = s.jumpCurveActive = 0;
        }
        else
            s.jumpRequested = 0;
    }
    if (s.grounded == 1)
    {
        // While the jump curve runs, Step replaces this with the curve's speed.
        s.verticalSpeed = -0.06f;
        s.fallReset = 1;
    }
    else
    {
        float base = s.verticalSpeed;
        if (s.fallReset != 0)
        {
            base = 0.0f;
            s.fallReset = 0;
        }
        s.verticalSpeed = base - settings.gravity;
    }
}

template <typename T> void WirePut(uint8_t* at, T value) { std::memcpy(at, &value, sizeof(T)); }
template <typename T> T WireGet(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
void WirePutVec3(uint8_t* at, const Vec3& v)
{
    WirePut(at, v.x);
    WirePut(at + 4, v.y);
    WirePut(at + 8, v.z);
}
Vec3 WireGetVec3(const uint8_t* at) { return {WireGet<float>(at), WireGet<float>(at + 4), WireGet<float>(at + 8)}; }
} // namespace

void DefaultSettings(MoveSettings& s)
{
    s.radius = 0.3f;
    s.height = 1.0f;
    s.centerHeight = 0.5f;
    s.maxSlope = 35.0f;
    s.stepHeight = 0.2f;
    s.skin = 0.01f;
    s.minMoveLength = 0.001f;
    s.modes[Slow] = {1.0f, 1.0f, 1.0f, 8.0f, 140.0f, 300.0f};
    s.modes[Normal] = {2.0f, 1.0f, 2.75f, 6.0f, 220.0f, 500.0f};
    s.modes[Fast] = {3.0f, 2.0f, 6.0f, 3.0f, 240.0f, 0.0f};
    s.modes[FlySlow] = {1.0f, 2.0f, 2.0f, 6.0f, 400.0f, 0.0f};
    s.modes[FlyFast] = {3.0f, 10.0f, 8.0f, 1.0f, 150.0f, 0.0f};
    s.jumpCurve = {0.0f,
                   std::bit_cast<float>(0xBF800094u),
                   std::bit_cast<float>(0x43407988u),
                   std::bit_cast<float>(0x3C2AA3F5u),
                   std::bit_cast<float>(0x3F806BFCu),
                   std::bit_cast<float>(0xBC065700u),
                   std::bit_cast<float>(0xC08FEE97u),
                   std::bit_cast<float>(0x3EC5A802u)};
    s.jumpScale = 0.07f;
    s.jumpTimeStep = 0.04f;
    s.gravity = 0.0035f;
    s.flyClimbAccel = 0.005f;
    s.flyClimbBlend = 1.0f;
    s.flyIdleBlend = 0.04f;
    s.flyWalkClimb = 0.05f;
    s.flyClimbLimit = 0.16f;
    s.slideSpeed = 0.03f;
    s.minGroundNormalY = 0.8f;
    s.pitchPerSpeed = 600.0f;
    s.groundProbeLength = 10.0f;
    s.flyAllowed = 0;
    s.forcedWalk = 0;
}

void Init(MoveState& state, const MoveSettings& settings, const Vec3& position, float yaw, uint32_t seed)
{
    state = MoveState{};
    state.position = position;
    state.anchor = position;
    state.yaw = yaw;
    state.targetYaw = yaw;
    const ModeRow& row = settings.modes[Slow];
    state.gait = row.gait;
    state.lean = row.lean;
    state.speed = row.speed;
    state.acceleration = row.acceleration;
    state.turnRate = row.turnRate;
    state.quickTurnRate = row.quickTurnRate;
    state.grounded = 1;
    state.groundNormal = {0.0f, 1.0f, 0.0f};
    // xorshift never leaves zero, so a zero seed takes a fixed odd constant.
    state.rngState = seed != 0 ? seed : 0x9E3779B9u;
}

PackedMoveInput PackInput(const MoveInput& input)
{
    PackedMoveInput packed;
    packed.bytes[0] = static_cast<uint8_t>(PackAxis(input.moveX));
    packed.bytes[1] = static_cast<uint8_t>(PackAxis(input.moveY));
    const float w = Wrap180(input.cameraYaw) / 360.0f;
    // Negative angles wrap through the low 16 bits: -90 degrees becomes 49152.
    const uint16_t yaw = static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt((w < 0.0f ? -0.5f : 0.5f) + 65536.0f * w)));
    WirePut(packed.bytes + 2, yaw);
    packed.bytes[4] = static_cast<uint8_t>((input.flags & 0x7F) | (input.inputOff << 7));
    return packed;
}

MoveInput UnpackInput(const PackedMoveInput& packed)
{
    MoveInput input;
    input.moveX = static_cast<float>(static_cast<int8_t>(packed.bytes[0])) / 127.0f;
    input.moveY = static_cast<float>(static_cast<int8_t>(packed.bytes[1])) / 127.0f;
    input.cameraYaw = Wrap180(static_cast<float>(WireGet<uint16_t>(packed.bytes + 2)) * SimInv65536 * 360.0f);
    input.flags = packed.bytes[4] & 0x7F;
    input.inputOff = packed.bytes[4] >> 7;
    return input;
}

void QuantizeInput(MoveInput& input) { input = UnpackInput(PackInput(input)); }

void Step(CollisionWorld& world, const MoveSettings& settings, const MoveInput& input, MoveState& s)
{
    const uint8_t flags = input.flags;
    // Owners set these to 0 or 1; any other value counts as set, so a mode row is always in range.
    const uint8_t forcedWalk = settings.forcedWalk != 0 ? 1 : 0;
    const uint8_t inputOff = input.inputOff != 0 ? 1 : 0;
    s.impactLength = 0.0f;
    const uint8_t walk = (flags & InputWalk) != 0 ? 1 : forcedWalk;
    s.walkModifier = walk;

    uint8_t backNow = 0;
    uint8_t sprintNow = 0;
    bool flightInput = false;
    if (inputOff != 0)
    {
        s.sprint = 0;
        s.backward = 0;
    }
    else
    {
        backNow = (flags & InputBackward) != 0 ? 1 : 0;
        sprintNow = forcedWalk == 0 && (flags & InputSprint) != 0 ? 1 : 0;
        s.backward = backNow;
        s.sprint = sprintNow;
        if (settings.flyAllowed != 0 && forcedWalk == 0)
        {
            flightInput = true;
            s.verticalInput = (flags & InputClimb) != 0 ? 1 : ((flags & InputDescend) != 0 ? -1 : 0);
            // Every step with the bit flips flight: the owner sends it for one step per press.
            if ((flags & InputToggleFlight) != 0)
                s.flying = s.flying ^ 1;
        }
    }
    if (!flightInput)
    {
        if (forcedWalk != 0)
            s.flying = 0;
        s.verticalInput = 0;
    }

    if (forcedWalk == 0 && inputOff == 0 && (flags & InputJump) != 0 && s.grounded == 1 && s.jumpRequested == 0
        && backNow == 0)
        s.jumpRequested = 1;

    if (s.flying != 0)
        s.mode = static_cast<uint8_t>((s.grounded != 0 ? 2 : 4) - walk);
    else
        s.mode = sprintNow != 0 ? uint8_t(Fast) : static_cast<uint8_t>(walk ^ 1);

    Vec3 dir;
    if (inputOff == 0)
    {
        const float len = std::sqrt(input.moveY * input.moveY + input.moveX * input.moveX);
        if (len > 1e-12f)
            dir = {input.moveX / len, 0.0f, input.moveY / len};
    }
    const float mag = std::sqrt((dir.x * dir.x + dir.y * dir.y) + dir.z * dir.z);

    if (mag > 0.1f && (s.flying != 0 || s.grounded != 0))
    {
        const float target = Wrap180(FastAtan2(dir.x, dir.z) * SimRadToDeg + input.cameraYaw);
        const float d = AngleDelta(s.targetYaw, target);
        const float diff = Max(-d, d);
        float rate;
        if (diff > 175.0f && s.quickTurnRate > 0.1f)
        {
            s.quickTurning = 1;
            rate = Max(s.quickTurnRate, 360.0f);
        }
        else if (diff > 45.0f && s.moveBlend < 0.5f)
        {
            s.quickTurning = 1;
            rate = Max(s.quickTurnRate, 360.0f);
        }
        else if (diff < 5.0f && s.quickTurning == 1)
        {
            s.quickTurning = 0;
            rate = Max(s.moveBlend, 0.5f) * s.turnRate;
        }
        else
            rate = s.quickTurning != 0 ? Max(s.quickTurnRate, 360.0f) : Max(s.moveBlend, 0.5f) * s.turnRate;
        const float maxTurn = rate * 0.02f;
        const float d2 = AngleDelta(s.targetYaw, target);
        if (maxTurn >= std::fabs(d2))
            s.targetYaw = target;
        else
            s.targetYaw = Wrap180(s.targetYaw + (0.0f < d2 ? maxTurn : -maxTurn));
    }

    const float v = mag > 0.1f ? 0.02f * s.acceleration + s.moveBlend : -0.02f * s.acceleration + s.moveBlend;
    s.moveBlend = v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
    if (s.moveBlend < 0.01f)
    {
        s.quickTurning = 0;
        if (s.grounded != 0 || s.flying == 1)
            s.velocity = {};
    }

    const ModeRow& row = settings.modes[s.mode];
    s.quickTurnRate = row.quickTurnRate;
    s.gait = row.gait;
    s.lean = s.lean + (row.lean - s.lean) * 0.08f;
    s.speed = s.speed + (row.speed - s.speed) * 0.08f;
    s.acceleration = s.acceleration + (row.acceleration - s.acceleration) * 0.08f;
    s.turnRate = (row.turnRate - s.turnRate) * 0.08f + s.turnRate;

    CollisionRayHit ground;
    s.groundDistance = world.Raycast(s.position, {0.0f, -1.0f, 0.0f}, settings.groundProbeLength, 2, ground)
        ? ground.distance
        : 1e9f;

    if (s.grounded == 1)
    {
        s.flyPitch = 0.0f;
        Integrate(world, settings, mag, false, s);
        s.anchor = s.position;
    }
    else
    {
        s.pitchLimit = ((s.flying != 0 ? 90.0f : 65.0f) - s.pitchLimit) * 0.16f + s.pitchLimit;
        const float q = (-s.verticalSpeed) * settings.pitchPerSpeed;
        s.flyPitch = q < -90.0f ? -90.0f : Min(s.pitchLimit, q);
        if (s.flying == 1 && s.verticalInput == 0 && mag <= 0.1f && s.moveBlend < 0.01f)
        {
            const bool hover = std::fabs(s.verticalSpeed) < 0.001f;
            Integrate(world, settings, mag, hover, s);
            if (!hover)
                s.anchor = s.position;
        }
        else
        {
            Integrate(world, settings, mag, false, s);
            s.anchor = s.position;
        }
    }

    if (s.jumpCurveActive == 1)
    {
        s.jumpTime = settings.jumpTimeStep + s.jumpTime;
        s.verticalSpeed = EvalKeyCurve(settings.jumpCurve, s.jumpTime) * settings.jumpScale;
        if (!(1.0f > s.jumpTime) || s.flying != 0)
            s.jumping = s.jumpCurveActive = 0;
    }
}

MoveStateWire WriteStateWire(const MoveState& s)
{
    MoveStateWire wire;
    uint8_t* b = wire.bytes;
    WirePutVec3(b + 0, s.position);
    WirePut(b + 12, s.yaw);
    WirePut(b + 16, s.targetYaw);
    WirePutVec3(b + 20, s.velocity);
    WirePut(b + 32, s.verticalSpeed);
    WirePut(b + 36, s.moveBlend);
    WirePut(b + 40, s.gait);
    WirePut(b + 44, s.lean);
    WirePut(b + 48, s.speed);
    WirePut(b + 52, s.acceleration);
    WirePut(b + 56, s.turnRate);
    WirePut(b + 60, s.quickTurnRate);
    b[64] = s.mode;
    b[65] = static_cast<uint8_t>(static_cast<int8_t>(s.verticalInput));
    const uint16_t bits = static_cast<uint16_t>((s.grounded != 0 ? 1u : 0u) | (s.jumpRequested != 0 ? 2u : 0u)
        | (s.jumping != 0 ? 4u : 0u) | (s.jumpCurveActive != 0 ? 8u : 0u) | (s.flying != 0 ? 16u : 0u)
        | (s.quickTurning != 0 ? 32u : 0u) | (s.fallReset != 0 ? 64u : 0u) | (s.sprint != 0 ? 128u : 0u)
        | (s.backward != 0 ? 256u : 0u) | (s.walkModifier != 0 ? 512u : 0u));
    WirePut(b + 66, bits);
    WirePut(b + 68, s.jumpTime);
    b[72] = s.contactFlags;
    WirePut(b + 73, s.wanderTimer);
    WirePutVec3(b + 77, s.wanderTarget);
    WirePut(b + 89, s.rngState);
    WirePutVec3(b + 93, s.anchor);
    WirePut(b + 105, s.flyPitch);
    WirePut(b + 109, s.pitchLimit);
    WirePutVec3(b + 113, s.groundNormal);
    WirePut(b + 125, s.groundDistance);
    WirePut(b + 129, s.impactLength);
    WirePutVec3(b + 133, s.lastDelta);
    return wire;
}

MoveState ReadStateWire(const MoveStateWire& wire)
{
    const uint8_t* b = wire.bytes;
    MoveState s;
    s.position = WireGetVec3(b + 0);
    s.yaw = WireGet<float>(b + 12);
    s.targetYaw = WireGet<float>(b + 16);
    s.velocity = WireGetVec3(b + 20);
    s.verticalSpeed = WireGet<float>(b + 32);
    s.moveBlend = WireGet<float>(b + 36);
    s.gait = WireGet<float>(b + 40);
    s.lean = WireGet<float>(b + 44);
    s.speed = WireGet<float>(b + 48);
    s.acceleration = WireGet<float>(b + 52);
    s.turnRate = WireGet<float>(b + 56);
    s.quickTurnRate = WireGet<float>(b + 60);
    s.mode = b[64];
    s.verticalInput = static_cast<int8_t>(b[65]);
    const uint16_t bits = WireGet<uint16_t>(b + 66);
    s.grounded = bits & 1u;
    s.jumpRequested = (bits >> 1) & 1u;
    s.jumping = (bits >> 2) & 1u;
    s.jumpCurveActive = (bits >> 3) & 1u;
    s.flying = (bits >> 4) & 1u;
    s.quickTurning = (bits >> 5) & 1u;
    s.fallReset = (bits >> 6) & 1u;
    s.sprint = (bits >> 7) & 1u;
    s.backward = (bits >> 8) & 1u;
    s.walkModifier = (bits >> 9) & 1u;
    s.jumpTime = WireGet<float>(b + 68);
    s.contactFlags = b[72];
    s.wanderTimer = WireGet<float>(b + 73);
    s.wanderTarget = WireGetVec3(b + 77);
    s.rngState = WireGet<uint32_t>(b + 89);
    s.anchor = WireGetVec3(b + 93);
    s.flyPitch = WireGet<float>(b + 105);
    s.pitchLimit = WireGet<float>(b + 109);
    s.groundNormal = WireGetVec3(b + 113);
    s.groundDistance = WireGet<float>(b + 125);
    s.impactLength = WireGet<float>(b + 129);
    s.lastDelta = WireGetVec3(b + 133);
    return s;
}

bool SameState(const MoveState& a, const MoveState& b)
{
    const MoveStateWire wa = WriteStateWire(a);
    const MoveStateWire wb = WriteStateWire(b);
    return std::memcmp(wa.bytes, wb.bytes, MoveStateWire::Size) == 0;
}
} // namespace MovementSim
