// The local prediction on a flat fixture world: recording and the input datagram, the fixed-step loop, and
// reconciliation against server states (reset, match, correction with replay, the history window).
#include "Player/MirlPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Quillfern;
using namespace MovementSim;

namespace
{
// Runs a scripted input and records every step once synced, as the local character does in the world.
class ScriptedDriver : public PredictionDriver
{
public:
    explicit ScriptedDriver(MirlPrediction& prediction) : Prediction(prediction) {}
    MoveInput BuildInput() override
    {
        MoveInput input = Input;
        QuantizeInput(input);
        return input;
    }
    void OnStepped(const MoveInput& input) override
    {
        if (Prediction.synced != 0)
            Prediction.Record(input);
    }
    MirlPrediction& Prediction;
    MoveInput Input;
};

struct PredictionFixture : ::testing::Test
{
    CollisionWorld World;
    MirlPrediction Prediction;
    ScriptedDriver Driver{Prediction};

    void SetUp() override
    {
        const float h = 50;
        World.triangles.push_back({{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, 3});
        World.triangles.push_back({{-h, 0, -h}, {h, 0, h}, {h, 0, -h}, 3});
        ASSERT_TRUE(World.BuildGrid());
        Prediction.Spawn({0, 0.01f, 0}, 0);
    }
    std::vector<uint8_t> Wire(const MoveState& state) const
    {
        const MoveStateWire wire = WriteStateWire(state);
        return {wire.bytes, wire.bytes + MoveStateWire::Size};
    }
    std::vector<uint8_t> StoredState(uint32_t sequence) const
    {
        const uint8_t* entry = Prediction.Entry(sequence) + PackedMoveInput::Size;
        return {entry, entry + MoveStateWire::Size};
    }
    // Synced at the spawn state with epoch 1, then n recorded steps of the driver's input.
    void SyncAndRun(int steps)
    {
        ASSERT_EQ(Prediction.ApplyServerState(&World, 0, 1, Wire(Prediction.current)), MirlPrediction::Outcome::Reset);
        for (int i = 0; i < steps; ++i)
            Prediction.Simulate(World, 0.02f, Driver);
        ASSERT_EQ(Prediction.latestSequence, uint32_t(steps));
    }
};
} // namespace

TEST_F(PredictionFixture, TheFirstServerStateResetsWhateverItsEpochAndLaterEpochsSnap)
{
    // Unsynced: steps move the character but record nothing.
    Driver.Input.moveY = 1;
    Prediction.Simulate(World, 0.1f, Driver);
    EXPECT_EQ(Prediction.latestSequence, 0u);
    EXPECT_GT(Prediction.current.position.z, 0.0f);

    MoveState server = Prediction.current;
    server.position = {3, 0, 4};
    Prediction.visualOffset = {1, 1, 1};
    EXPECT_EQ(Prediction.ApplyServerState(&World, 77, 0, Wire(server)), MirlPrediction::Outcome::Reset);
    EXPECT_EQ(Prediction.synced, 1);
    EXPECT_EQ(Prediction.current.position, (Vec3{3, 0, 4}));
    EXPECT_EQ(Prediction.previous.position, (Vec3{3, 0, 4}));
    EXPECT_EQ(Prediction.visualOffset, (Vec3{0, 0, 0}));

    Prediction.Simulate(World, 0.06f, Driver);
    ASSERT_EQ(Prediction.latestSequence, 3u);
    // A new epoch snaps to the server without smoothing and forgets every stored state.
    Prediction.visualOffset = {0.5f, 0, 0};
    server.position = {-2, 0, -2};
    EXPECT_EQ(Prediction.ApplyServerState(&World, 2, 9, Wire(server)), MirlPrediction::Outcome::Reset);
    EXPECT_EQ(Prediction.current.position, (Vec3{-2, 0, -2}));
    EXPECT_EQ(Prediction.visualOffset, (Vec3{0, 0, 0}));
    EXPECT_EQ(StoredState(2), std::vector<uint8_t>(MoveStateWire::Size, 0));
    EXPECT_EQ(Prediction.latestSequence, 3u); // the sequence goes on
}

TEST_F(PredictionFixture, TheInputDatagramCarriesUpToFourInputsAndTheTrailer)
{
    Driver.Input.moveX = 0.7071f;
    Driver.Input.moveY = 0.7071f;
    Driver.Input.cameraYaw = -90;
    Driver.Input.flags = InputWalk | InputJump;
    ASSERT_EQ(Prediction.ApplyServerState(&World, 0, 1, Wire(Prediction.current)), MirlPrediction::Outcome::Reset);
    InputDatagramTrailer trailer;
    trailer.cameraYaw = -90;
    trailer.cameraPitch = -200.7f;
    trailer.posture = 2;
    trailer.flags = InputDatagramMagic | InputDatagramMenu | 0x80;
    uint8_t out[MirlPrediction::MaxInputDatagramSize];
    EXPECT_EQ(Prediction.WriteInputDatagram(out, trailer), 0u);

    for (uint32_t n = 1; n <= 6; ++n)
    {
        Prediction.Simulate(World, 0.02f, Driver);
        const size_t size = Prediction.WriteInputDatagram(out, trailer);
        const uint32_t k = std::min(n, 4u);
        ASSERT_EQ(size, 11 + 5 * k) << n;
        EXPECT_EQ(out[0], 5);
        EXPECT_EQ(uint32_t(out[1] | out[2] << 8 | out[3] << 16 | out[4] << 24), n);
        EXPECT_EQ(out[5], k);
        for (uint32_t i = 0; i < k; ++i)
            EXPECT_EQ(std::memcmp(out + 6 + 5 * i, Prediction.Entry(n - k + 1 + i), 5), 0) << n << " " << i;
        const uint8_t* input = out + 6 + 5 * (k - 1);
        EXPECT_EQ(input[0], 90);
        EXPECT_EQ(input[1], 90);
        EXPECT_EQ(input[2] | input[3] << 8, 49152);
        EXPECT_EQ(input[4], InputWalk | InputJump);
        const uint8_t* tail = out + 6 + 5 * k;
        EXPECT_EQ(tail[0] | tail[1] << 8, 49152);
        EXPECT_EQ(int8_t(tail[2]), -127);
        EXPECT_EQ(tail[3], 2);
        EXPECT_EQ(tail[4], InputDatagramMagic | InputDatagramMenu);
    }
    // The step ran on exactly the values the server will unpack.
    const MoveInput built = Driver.BuildInput();
    EXPECT_EQ(built.moveX, 90.0f / 127.0f);
    EXPECT_EQ(built.moveY, 90.0f / 127.0f);

    const struct
    {
        float degrees;
        uint16_t packed;
    } yaws[] = {{-90, 49152}, {180, 32768}, {-180, 32768}, {0, 0}, {359.999f, 0}, {90, 16384}, {450, 16384}};
    for (const auto& y : yaws)
        EXPECT_EQ(PackCameraYaw(y.degrees), y.packed) << y.degrees;
    EXPECT_EQ(PackCameraYaw(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(PackCameraYaw(std::numeric_limits<float>::infinity()), 0);
    MoveInput half;
    half.cameraYaw = 180;
    const PackedMoveInput packed = PackInput(half);
    EXPECT_EQ(packed.bytes[2] | packed.bytes[3] << 8, 32768);
}

TEST_F(PredictionFixture, AnEqualStateChangesNothingAndOnlyTheKeptWindowIsCompared)
{
    Driver.Input.moveY = 1;
    SyncAndRun(200);
    const std::vector<uint8_t> before = Wire(Prediction.current);
    const MoveState previous = Prediction.previous;
    EXPECT_EQ(Prediction.ApplyServerState(&World, 150, 1, StoredState(150)), MirlPrediction::Outcome::Matched);
    EXPECT_EQ(Wire(Prediction.current), before);
    EXPECT_TRUE(SameState(Prediction.previous, previous));
    EXPECT_EQ(Prediction.visualOffset, (Vec3{0, 0, 0}));

    MoveState other = Prediction.current;
    other.position.x += 1;
    const struct
    {
        const char* name;
        uint32_t acknowledged;
        size_t length;
        MirlPrediction::Outcome outcome;
    } cases[] = {
        {"sequence 0", 0, 145, MirlPrediction::Outcome::Ignored},
        {"newer than the latest", 201, 145, MirlPrediction::Outcome::Ignored},
        {"128 behind", 200 - 128, 145, MirlPrediction::Outcome::Ignored},
        {"an input-sized state", 200, 5, MirlPrediction::Outcome::Ignored},
        {"one byte short", 200, 144, MirlPrediction::Outcome::Ignored},
        {"one byte long", 200, 146, MirlPrediction::Outcome::Ignored},
        {"127 behind", 200 - 127, 145, MirlPrediction::Outcome::Corrected},
    };
    std::vector<uint8_t> bytes = Wire(other);
    bytes.resize(146, 0);
    for (const auto& c : cases)
        EXPECT_EQ(Prediction.ApplyServerState(&World, c.acknowledged, 1, std::span(bytes.data(), c.length)), c.outcome)
            << c.name;
    EXPECT_EQ(Prediction.ApplyServerState(nullptr, 200, 1, std::span(bytes.data(), 145)), MirlPrediction::Outcome::Dropped);
}

TEST_F(PredictionFixture, ACorrectionReplaysTheLaterInputsAndKeepsTheJumpAsAFadingOffset)
{
    Driver.Input.moveY = 1;
    Driver.Input.cameraYaw = 30;
    SyncAndRun(40);
    Prediction.Simulate(World, 0.01f, Driver); // half a step pending: the drawn pose lies between states
    const Vec3 drawnBefore = Prediction.ComputeVisual().position;

    // The server saw sequence 30 a little to the side.
    MoveState server = ReadStateWire([&] {
        MoveStateWire wire;
        std::memcpy(wire.bytes, StoredState(30).data(), MoveStateWire::Size);
        return wire;
    }());
    server.position.x += 0.5f;

    // The expected outcome: the same ten stored inputs replayed from the server state by a fresh world.
    CollisionWorld world2;
    world2.triangles = World.triangles;
    ASSERT_TRUE(world2.BuildGrid());
    MoveState expected = server;
    MoveState expectedPrevious = server;
    for (uint32_t s = 31; s <= 40; ++s)
    {
        PackedMoveInput packed;
        std::memcpy(packed.bytes, Prediction.Entry(s), PackedMoveInput::Size);
        expectedPrevious = expected;
        Step(world2, Prediction.settings, UnpackInput(packed), expected);
    }

    ASSERT_EQ(Prediction.ApplyServerState(&World, 30, 1, Wire(server)), MirlPrediction::Outcome::Corrected);
    EXPECT_EQ(Wire(Prediction.current), Wire(expected));
    EXPECT_EQ(Wire(Prediction.previous), Wire(expectedPrevious));
    EXPECT_EQ(StoredState(30), Wire(server));
    EXPECT_EQ(StoredState(40), Wire(expected));
    const Vec3 drawnAfter = Prediction.ComputeVisual().position + Prediction.visualOffset;
    EXPECT_NEAR(drawnAfter.x, drawnBefore.x, 1e-5f);
    EXPECT_NEAR(drawnAfter.z, drawnBefore.z, 1e-5f);
    EXPECT_NEAR(Prediction.visualOffset.x, -0.5f, 0.05f);

    // Now the prediction agrees with the server from 30 on.
    EXPECT_EQ(Prediction.ApplyServerState(&World, 35, 1, StoredState(35)), MirlPrediction::Outcome::Matched);

    // The offset fades: halved in about 46 ms.
    const float start = Prediction.visualOffset.x;
    Prediction.DecayOffset(0.0462f);
    EXPECT_NEAR(Prediction.visualOffset.x, start * 0.5f, std::fabs(start) * 0.01f);
}

TEST_F(PredictionFixture, ACorrectionOfTheLatestSequenceTakesTheWholeDifference)
{
    SyncAndRun(5);
    MoveState server = Prediction.current;
    server.position = server.position + Vec3{0, 0, 2};
    ASSERT_EQ(Prediction.ApplyServerState(&World, 5, 1, Wire(server)), MirlPrediction::Outcome::Corrected);
    EXPECT_EQ(Wire(Prediction.current), Wire(server));
    EXPECT_EQ(Wire(Prediction.previous), Wire(server));
    EXPECT_NEAR(Prediction.visualOffset.z, -2.0f, 1e-5f);
}

TEST_F(PredictionFixture, ALongFrameRunsEightStepsAndDropsTheRest)
{
    const struct
    {
        float dt;
        int steps;
        float left;
    } cases[] = {{1.0f, 8, 0.0f}, {0.05f, 2, 0.01f}, {0.015f, 0, 0.015f}, {0.165f, 8, 0.005f}};
    for (const auto& c : cases)
    {
        Prediction.accumulator = 0;
        EXPECT_EQ(Prediction.Simulate(World, c.dt, Driver), c.steps) << c.dt;
        EXPECT_NEAR(Prediction.accumulator, c.left, 1e-6f) << c.dt;
    }
}

TEST_F(PredictionFixture, AServerStateThatIsNotANumberDoesNotLeaveTheDrawnPoseBrokenAfterTheNextCorrection)
{
    // A server that once sends a broken state (its position not a number) and then a sound one of the same
    // epoch: the simulation takes the sound state, and the drawn pose must follow it instead of keeping a
    // fading offset that is not a number for ever.
    MoveState broken = Prediction.current;
    broken.position = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    ASSERT_EQ(Prediction.ApplyServerState(&World, 0, 1, Wire(broken)), MirlPrediction::Outcome::Reset);
    for (int i = 0; i < 5; ++i)
        Prediction.Simulate(World, 0.02f, Driver);
    ASSERT_EQ(Prediction.latestSequence, 5u);
    Prediction.Simulate(World, 0.01f, Driver);

    MoveState server = Prediction.current;
    server.position = {1, 0, 1};
    ASSERT_EQ(Prediction.ApplyServerState(&World, 5, 1, Wire(server)), MirlPrediction::Outcome::Corrected);
    Prediction.DecayOffset(0.02f);
    const Vec3 drawn = Prediction.ComputeVisual().position + Prediction.visualOffset;
    EXPECT_TRUE(std::isfinite(drawn.x) && std::isfinite(drawn.y) && std::isfinite(drawn.z))
        << drawn.x << " " << drawn.y << " " << drawn.z;
    EXPECT_EQ(Prediction.visualOffset, (Vec3{0, 0, 0}));
}
