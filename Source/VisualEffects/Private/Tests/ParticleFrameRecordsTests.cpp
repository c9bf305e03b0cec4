// Readback timing of the three-slot rings, constants upload sizes and slot tick records.
#include <Quillfern/VisualEffects/ParticleFrameRecords.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Quillfern;

TEST(ParticleReadbackRing, ReadsTwoFramesLaterNewestFirstAndOnce)
{
    ParticleReadbackRing ring;
    ring.Stamp(10); // slot 1
    EXPECT_EQ(ring.PollSlot(10), -1);
    EXPECT_EQ(ring.PollSlot(11), -1); // the device may still be copying
    EXPECT_EQ(ring.PollSlot(12), 1);
    EXPECT_EQ(ring.PollSlot(12), -1); // read once
    // Copies at 13, 14 and 15 (15 overwrites 12's slot): at 16 only 13 and 14 are done, 14 wins.
    ring.Stamp(13);
    ring.Stamp(14);
    ring.Stamp(15);
    EXPECT_EQ(ring.PollSlot(16), int32_t(ParticleReadbackRing::SlotOf(14)));
    EXPECT_EQ(ring.PollSlot(16), -1); // 13 is older than what was read
    EXPECT_EQ(ring.PollSlot(17), int32_t(ParticleReadbackRing::SlotOf(15)));
    ring.Forget();
    EXPECT_EQ(ring.PollSlot(100), -1);
    EXPECT_EQ(ring.lastRead, -1);
    ring.Stamp(0); // frame 0 counts as written once stamped
    EXPECT_EQ(ring.PollSlot(2), 0);
}

TEST(ParticleFrameRecords, ConstantsUploadSize)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{0, 96}, {40, 96}, {96, 96}, {97, 112}, {112, 112}, {113, 128},
                                                   {0xFFFFFFFFull, 0xFFFFFF00u}, {uint64_t(1) << 40, 0xFFFFFF00u}};
    for (auto [size, expected] : cases)
        EXPECT_EQ(ParticleConstantsUploadSize(size), expected) << size;
}

TEST(ParticleFrameRecords, TickRecords)
{
    ParticleTickRecordInput gpu;
    gpu.occupied = true;
    gpu.gpu = true;
    gpu.ticksThisFrame = 3;
    gpu.parity = 1;
    gpu.tickCounter = 20;
    gpu.spawnCount = 7;
    gpu.dt = 0.25f;
    gpu.tickUploadSize = 112;
    gpu.tickUploadAddress = 0x1000;
    gpu.currentUploadSize = 96;
    gpu.currentUploadAddress = 0x2000;
    ParticleTickRecordInput cpu = gpu;
    cpu.gpu = false;
    cpu.ticksThisFrame = 1;
    cpu.needsReset = true;
    struct Case
    {
        const char* name;
        ParticleTickRecordInput input;
        uint32_t r;
        ParticleTickRecord expected;
    };
    const Case cases[] = {
        {"GPU tick 0", gpu, 0, {5, 1, 7, 0.25f, 20, 112, 0x1000}},
        {"GPU tick 1 flips the parity", gpu, 1, {5, 0, 7, 0.25f, 21, 112, 0x1000}},
        {"GPU final record after 3 ticks", gpu, 3, {4, 0, 0, 0.0f, 23, 96, 0x2000}},
        {"GPU record past its ticks", gpu, 5, {4, 0, 0, 0.0f, 23, 96, 0x2000}},
        {"CPU feed: no tick data, the reset flag", cpu, 0, {7, 1, 0, 0.0f, 20, 96, 0x2000}},
        {"empty slot", ParticleTickRecordInput{}, 0, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ParticleTickRecord record = MakeParticleTickRecord(c.input, c.r);
        EXPECT_EQ(record.flags, c.expected.flags);
        EXPECT_EQ(record.parity, c.expected.parity);
        EXPECT_EQ(record.spawnCount, c.expected.spawnCount);
        EXPECT_EQ(record.dt, c.expected.dt);
        EXPECT_EQ(record.tickCounter, c.expected.tickCounter);
        EXPECT_EQ(record.constantsSize, c.expected.constantsSize);
        EXPECT_EQ(record.constantsAddress, c.expected.constantsAddress);
    }
}

TEST(ParticleFrameRecords, CameraBlock)
{
    const Mat4 view = Mat4::Translation({0, 0, 4});
    Mat4 projection; // reversed-depth perspective with an infinite far plane
    projection.At(2, 2) = 0.0f;
    projection.At(2, 3) = 0.1f;
    projection.At(3, 2) = 1.0f;
    projection.At(3, 3) = 0.0f;
    const auto floats = [](const std::vector<uint8_t>& bytes, uint64_t offset) {
        std::vector<float> out(68);
        std::memcpy(out.data(), bytes.data() + offset, 272);
        return out;
    };
    // World space at offset 100: V row by row (translation in the last column), its inverse, size flags.
    std::vector<uint8_t> constants(372, 0xCD);
    ASSERT_TRUE(WriteParticleCameraBlock(constants, 100, view, projection, 640, 0, true));
    std::vector<float> block = floats(constants, 100);
    EXPECT_EQ(block[3], 0.0f);
    EXPECT_EQ(block[11], 4.0f);
    EXPECT_EQ(block[16 + 11], -4.0f);
    EXPECT_EQ(block[32 + 14], projection.At(3, 2));
    EXPECT_EQ(block[64], 640.0f);
    EXPECT_EQ(block[66], 0.0f); // a zero height
    EXPECT_EQ(block[67], 0.0f); // perspective
    EXPECT_EQ(constants[99], 0xCD);

    // Local space: the constants carry local-to-world (a shift of 2 along z) at bytes 32-95, row by row.
    std::vector<uint8_t> local(96 + 272, 0);
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1};
    std::memcpy(local.data() + 32, rows, sizeof rows);
    Mat4 singular;
    singular.At(0, 0) = 0.0f; // an orthographic-looking projection without an inverse
    ASSERT_TRUE(WriteParticleCameraBlock(local, 96, view, singular, 8, 8, false));
    block = floats(local, 96);
    EXPECT_EQ(block[11], 6.0f);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(block[48 + k], k % 5 == 0 ? 1.0f : 0.0f) << k; // identity
    EXPECT_EQ(block[66], 1.0f);
    EXPECT_EQ(block[67], 1.0f);

    // Too short: nothing written.
    std::vector<uint8_t> shortBlock(271, 0xCD);
    EXPECT_FALSE(WriteParticleCameraBlock(shortBlock, 0, view, projection, 1, 1, true));
    EXPECT_FALSE(WriteParticleCameraBlock(constants, 101, view, projection, 1, 1, true));
    EXPECT_TRUE(std::all_of(shortBlock.begin(), shortBlock.end(), [](uint8_t b) { return b == 0xCD; }));
}
