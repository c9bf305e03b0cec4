#include "Player/MovementSim.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

using Quillfern::Vec3;
using namespace MovementSim;

namespace
{
uint32_t SimBits(float value) { return std::bit_cast<uint32_t>(value); }

struct SimFixture
{
    CollisionWorld world;
    MoveSettings settings;
    MoveState state;

    SimFixture()
    {
        DefaultSettings(settings);
        const float h = 50;
        world.triangles.push_back({{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 3});
        world.triangles.push_back({{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 3});
        world.BuildGrid();
        Init(state, settings, {0, 0.01f, 0}, 0, 1);
    }
    void Run(MoveInput input, int steps)
    {
        QuantizeInput(input);
        for (int i = 0; i < steps; ++i)
            Step(world, settings, input, state);
    }
};

MoveInput In(float x, float y, float yaw, uint8_t flags = 0, uint8_t inputOff = 0)
{
    MoveInput input;
    input.moveX = x;
    input.moveY = y;
    input.cameraYaw = yaw;
    input.flags = flags;
    input.inputOff = inputOff;
    return input;
}

bool SameInput(const MoveInput& a, const MoveInput& b)
{
    return SimBits(a.moveX) == SimBits(b.moveX) && SimBits(a.moveY) == SimBits(b.moveY)
        && SimBits(a.cameraYaw) == SimBits(b.cameraYaw) && a.flags == b.flags && a.inputOff == b.inputOff;
}
} // namespace

TEST(MovementSim, PackInputRoundsAwayFromZeroAndWrapsTheYaw)
{
    struct Case
    {
        const char* name;
        MoveInput input;
        uint8_t expected[5];
    };
    const Case cases[] = {
        {"full right and forward", In(1, -1, 0), {127, 0x81, 0, 0, 0}},
        {"0.5 rounds 63.5 away from zero", In(0.5f, -0.5f, 0), {64, 0xC0, 0, 0, 0}},
        {"beyond the range clamps", In(7, -7, 0), {127, 0x81, 0, 0, 0}},
        {"yaw 180", In(0, 0, 180), {0, 0, 0x00, 0x80, 0}},
        {"yaw -180 wraps to 180 first", In(0, 0, -180), {0, 0, 0x00, 0x80, 0}},
        {"yaw -90 becomes 49152", In(0, 0, -90), {0, 0, 0x00, 0xC0, 0}},
        {"flags keep 7 bits, inputOff takes bit 7", In(0, 0, 0, 0xFF, 1), {0, 0, 0, 0, 0xFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const PackedMoveInput packed = PackInput(c.input);
        EXPECT_EQ(std::memcmp(packed.bytes, c.expected, 5), 0)
            << int(packed.bytes[0]) << " " << int(packed.bytes[1]) << " " << int(packed.bytes[2]) << " "
            << int(packed.bytes[3]) << " " << int(packed.bytes[4]);
    }
    const MoveInput back = UnpackInput(PackInput(In(0, 0, 180)));
    EXPECT_EQ(back.cameraYaw, 180.0f);
    const MoveInput off = UnpackInput(PackInput(In(0, 0, 0, 0x7F, 1)));
    EXPECT_EQ(off.flags, 0x7F);
    EXPECT_EQ(off.inputOff, 1);
}

TEST(MovementSim, QuantizeInputIsTheWireRoundTripAndStable)
{
    for (float x = -1.3f; x < 1.3f; x += 0.077f)
        for (float yaw = -400.0f; yaw < 400.0f; yaw += 13.7f)
            for (uint8_t off : {uint8_t(0), uint8_t(1)})
            {
                MoveInput input = In(x, -x * 0.5f, yaw, uint8_t(int(yaw) & 0x7F), off);
                const MoveInput expected = UnpackInput(PackInput(input));
                QuantizeInput(input);
                ASSERT_TRUE(SameInput(input, expected));
                MoveInput twice = input;
                QuantizeInput(twice);
                ASSERT_TRUE(SameInput(twice, input)) << x << " " << yaw;
            }
}

TEST(MovementSim, StateWireCarriesEveryFieldAtItsOffset)
{
    MoveState s;
    float next = 1.25f;
    auto f = [&next] { return next += 1.0f; };
    s.position = {f(), f(), f()};
    s.yaw = f();
    s.targetYaw = f();
    s.velocity = {f(), f(), f()};
    s.verticalSpeed = f();
    s.moveBlend = f();
    s.gait = f();
    s.lean = f();
    s.speed = f();
    s.acceleration = f();
    s.turnRate = f();
    s.quickTurnRate = f();
    s.mode = 3;
    s.verticalInput = -1;
    s.grounded = 1;
    s.jumping = 1;
    s.fallReset = 1;
    s.walkModifier = 1;
    s.jumpTime = f();
    s.contactFlags = 5;
    s.wanderTimer = f();
    s.wanderTarget = {f(), f(), f()};
    s.rngState = 0xDEADBEEFu;
    s.anchor = {f(), f(), f()};
    s.flyPitch = f();
    s.pitchLimit = f();
    s.groundNormal = {f(), f(), f()};
    s.groundDistance = f();
    s.impactLength = f();
    s.lastDelta = {f(), f(), -0.0f};
    const MoveStateWire wire = WriteStateWire(s);
    EXPECT_EQ(wire.bytes[64], 3);
    EXPECT_EQ(wire.bytes[65], 0xFF);
    EXPECT_EQ(wire.bytes[66], 1 | 4 | 64);
    EXPECT_EQ(wire.bytes[67], 2);
    EXPECT_EQ(wire.bytes[72], 5);
    uint32_t rng;
    std::memcpy(&rng, wire.bytes + 89, 4);
    EXPECT_EQ(rng, 0xDEADBEEFu);
    float last;
    std::memcpy(&last, wire.bytes + 141, 4);
    EXPECT_EQ(SimBits(last), 0x80000000u);

    const MoveState back = ReadStateWire(wire);
    EXPECT_EQ(back.verticalInput, -1);
    EXPECT_EQ(back.lastDelta.z, 0.0f);
    EXPECT_TRUE(std::signbit(back.lastDelta.z));
    EXPECT_TRUE(SameState(back, s));
    const MoveStateWire again = WriteStateWire(back);
    EXPECT_EQ(std::memcmp(again.bytes, wire.bytes, MoveStateWire::Size), 0);
    // A single changed bit anywhere is a different state.
    MoveState changed = s;
    changed.lastDelta.z = 0.0f;
    EXPECT_FALSE(SameState(changed, s));
}

TEST(MovementSim, FlightNeedsFlyAllowedAndTheToggleFlipsEveryStepItIsSet)
{
    SimFixture f;
    f.Run(In(0, 0, 0, InputToggleFlight), 3);
    EXPECT_EQ(f.state.flying, 0) << "default settings never fly";
    f.settings.flyAllowed = 1;
    f.Run(In(0, 0, 0, InputToggleFlight), 1);
    EXPECT_EQ(f.state.flying, 1);
    f.Run(In(0, 0, 0, InputToggleFlight), 1);
    EXPECT_EQ(f.state.flying, 0) << "a held toggle flips back: owners pulse it";
    f.Run(In(0, 0, 0, InputToggleFlight), 1);
    f.Run(In(0, 0, 0), 5);
    EXPECT_EQ(f.state.flying, 1);
    f.settings.forcedWalk = 1;
    f.Run(In(0, 0, 0), 1);
    EXPECT_EQ(f.state.flying, 0) << "forced walking ends flight";
}

TEST(MovementSim, NoInputRampsTheBlendDownAndClearsTheVelocity)
{
    SimFixture f;
    f.Run(In(0, 1, 0), 30);
    ASSERT_EQ(f.state.moveBlend, 1.0f);
    EXPECT_GT(f.state.position.z, 0.5f);
    EXPECT_NEAR(f.state.position.x, 0.0f, 1e-6f);
    EXPECT_EQ(f.state.grounded, 1);
    const float yaw = f.state.targetYaw;
    const float before = f.state.moveBlend;
    const float accel = f.state.acceleration;
    f.Run(In(0, 0, 0), 1);
    EXPECT_EQ(f.state.moveBlend, -0.02f * accel + before);
    EXPECT_EQ(f.state.targetYaw, yaw);
    int steps = 1;
    while (f.state.moveBlend >= 0.01f && steps < 100)
    {
        EXPECT_NE(f.state.velocity, (Vec3{})) << steps;
        f.Run(In(0, 0, 0), 1);
        ++steps;
    }
    EXPECT_EQ(f.state.velocity, (Vec3{}));
}

TEST(MovementSim, TurningBehindUsesTheQuickRateUntilUnderFiveDegrees)
{
    SimFixture f;
    f.Run(In(0, 1, 0), 40); // Normal mode, full blend, facing +Z
    ASSERT_EQ(f.state.mode, Normal);
    ASSERT_EQ(f.state.quickTurnRate, 500.0f);
    f.Run(In(0, -1, 0), 1);
    EXPECT_EQ(f.state.quickTurning, 1);
    EXPECT_NEAR(std::fabs(f.state.targetYaw), 10.0f, 1e-4f); // 500 degrees per second
    int steps = 1;
    while (f.state.quickTurning == 1 && steps < 40)
    {
        f.Run(In(0, -1, 0), 1);
        ++steps;
    }
    EXPECT_EQ(steps, 19) << "18 steps of 10 degrees reach the target; the next, under 5 degrees, ends the turn";
    EXPECT_EQ(std::fabs(f.state.targetYaw), 180.0f);
}

TEST(MovementSim, AJumpStartsOnlyFromTheGroundWithoutBackwardOrForcedWalk)
{
    struct Case
    {
        const char* name;
        uint8_t flags;
        uint8_t inputOff;
        uint8_t forcedWalk;
        bool jumps;
    };
    const Case cases[] = {{"jump", InputJump, 0, 0, true},
                          {"with backward", InputJump | InputBackward, 0, 0, false},
                          {"busy", InputJump, 1, 0, false},
                          {"overweight", InputJump, 0, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SimFixture f;
        f.settings.forcedWalk = c.forcedWalk;
        f.Run(In(0, 0, 0), 3);
        f.Run(In(0, 0, 0, c.flags, c.inputOff), 1);
        if (!c.jumps)
        {
            EXPECT_EQ(f.state.jumping, 0);
            continue;
        }
        EXPECT_EQ(f.state.jumping, 1);
        EXPECT_EQ(f.state.grounded, 1) << "the first step leaves the character on the ground";
        EXPECT_EQ(SimBits(f.state.verticalSpeed), SimBits(std::bit_cast<float>(0x3DCBF2D0u) * 0.07f));
        float top = f.state.position.y;
        for (int i = 0; i < 60; ++i)
        {
            f.Run(In(0, 0, 0), 1);
            top = std::fmax(top, f.state.position.y);
        }
        EXPECT_GT(top, 0.5f);
        EXPECT_EQ(f.state.jumping, 0);
        EXPECT_EQ(f.state.grounded, 1);
        EXPECT_NEAR(f.state.position.y, 0.01f, 1e-4f);
    }
}

TEST(MovementSim, ReplayFromReadBackWiresReproducesTheStream)
{
    SimFixture f;
    f.settings.flyAllowed = 1;
    std::vector<MoveInput> inputs;
    for (int i = 0; i < 300; ++i)
    {
        const float a = float(i) * 0.05f;
        uint8_t flags = (i % 40 == 0) ? InputJump : 0;
        if (i == 150 || i == 260)
            flags |= InputToggleFlight;
        if (i > 150 && i < 200)
            flags |= InputClimb;
        MoveInput input = In(std::sin(a), std::cos(a * 0.7f), float(i) * 3.1f, flags, i % 97 == 5 ? 1 : 0);
        QuantizeInput(input);
        inputs.push_back(input);
    }
    std::vector<MoveStateWire> wires;
    for (const MoveInput& input : inputs)
    {
        Step(f.world, f.settings, input, f.state);
        wires.push_back(WriteStateWire(f.state));
    }
    for (size_t from : {size_t(0), size_t(100), size_t(151), size_t(250)})
    {
        SCOPED_TRACE(from);
        MoveState replay = ReadStateWire(wires[from]);
        for (size_t i = from + 1; i < inputs.size(); ++i)
        {
            Step(f.world, f.settings, UnpackInput(PackInput(inputs[i])), replay);
            const MoveStateWire w = WriteStateWire(replay);
            ASSERT_EQ(std::memcmp(w.bytes, wires[i].bytes, MoveStateWire::Size), 0) << i;
        }
    }
}

TEST(MovementSim, BackwardWalksBackOnlyInSlowModeAndAlwaysBlocksJumping)
{
    {
        SCOPED_TRACE("slow: backwards along the facing, eased in by a tenth per step");
        SimFixture f;
        f.Run(In(0, 1, 0, InputBackward | InputWalk), 1);
        EXPECT_EQ(f.state.mode, Slow);
        const float spd = (-f.state.moveBlend) * f.state.speed;
        EXPECT_EQ(f.state.velocity.z, (FastCos(0.0f) * spd - 0.0f) * 0.1f + 0.0f);
        f.Run(In(0, 1, 0, InputBackward | InputWalk | InputJump), 40);
        EXPECT_LT(f.state.position.z, -0.2f);
        EXPECT_EQ(f.state.yaw, 0.0f);
        EXPECT_EQ(f.state.jumping, 0);
    }
    {
        SCOPED_TRACE("normal: forward as usual, still no jump");
        SimFixture f;
        f.Run(In(0, 1, 0, InputBackward | InputJump), 40);
        EXPECT_EQ(f.state.mode, Normal);
        EXPECT_GT(f.state.position.z, 0.5f);
        EXPECT_EQ(f.state.jumping, 0);
    }
}
