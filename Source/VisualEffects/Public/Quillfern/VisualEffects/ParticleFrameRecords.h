#pragma once
// Per-frame records of the particle simulation that don't need the device to be worked out: the three-slot
// readback ring (a copy recorded at frame f is read at frame f + 2 at the earliest, the newest unread one
// first, so the host never waits), the size a system's constants take in the upload ring, and the 32-byte
// tick record of a used slot.
//
//   ring.Stamp(frame);                          // after a copy into slot frame % 3 was recorded
//   if (int32_t slot = ring.PollSlot(frame); slot >= 0) ... read slot x ring.slotStride ...
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/VisualEffects/ParticleKernelConstants.h>

#include <cstdint>
#include <span>

namespace Quillfern
{
struct ParticleReadbackRing
{
    static constexpr uint32_t SlotCount = 3;
    static constexpr uint64_t FramesInFlight = 2;

    RHI::BufferHandle buffer;
    uint64_t slotStride = 0;
    int64_t stamps[SlotCount] = {-1, -1, -1};
    int64_t lastRead = -1;
    uint8_t hasRead = 0;

    // The slot a copy recorded in this frame goes to.
    static uint32_t SlotOf(uint64_t frame) { return uint32_t(frame % SlotCount); }
    void Stamp(uint64_t frame) { stamps[SlotOf(frame)] = int64_t(frame); }
    // Stamps and the last read forgotten (a rebuilt device holds nothing written).
    void Forget();
    // Among the slots written at least two frames before frame and newer than the last read, the newest;
    // it becomes the last read. -1 when there is none.
    int32_t PollSlot(uint64_t frame);
    // PollSlot over the mapped readback memory: the slot's bytes, or nothing.
    std::span<const uint8_t> Poll(RHI::Device& device, uint64_t frame);
};

// Bytes a constants block of size bytes takes in the upload, before the two words per output: at least 96,
// raised to a multiple of 16.
uint32_t ParticleConstantsUploadSize(uint64_t size);

// What the tick record of one used slot is made from; t is the slot's system's ticks this frame.
struct ParticleTickRecordInput
{
    bool occupied = false;
    bool gpu = false;
    bool needsReset = false;
    uint32_t ticksThisFrame = 0;
    uint32_t parity = 0;
    uint32_t tickCounter = 0;
    // Of tick r when r < t (GPU systems), else unused.
    uint32_t spawnCount = 0;
    float dt = 0.0f;
    uint32_t tickUploadSize = 0;
    uint64_t tickUploadAddress = 0;
    // The system's current constants upload.
    uint32_t currentUploadSize = 0;
    uint64_t currentUploadAddress = 0;
};

// The record of tick index r (an empty slot's record is all zero).
ParticleTickRecord MakeParticleTickRecord(const ParticleTickRecordInput& input, uint32_t r);

// The 272-byte camera block (68 floats) a kernel reading camera depth finds in its system's constants at
// offset: the view matrix, its inverse, the projection and its inverse (each row by row; a singular one's
// inverse is the identity), then width, height, 1 when both are above 0, 1 when the projection is
// orthographic ([3][3] above 0.5). A system in its effect's local space sees view x local-to-world, the
// latter taken (row by row) from bytes 32-95 of the constants when they hold 96 bytes. False, nothing
// written, when the constants end before offset + 272.
inline constexpr uint32_t ParticleCameraBlockBytes = 272;
bool WriteParticleCameraBlock(std::span<uint8_t> constants, uint64_t offset, const Mat4& view, const Mat4& projection, uint32_t width,
                              uint32_t height, bool worldSpace);
} // namespace Quillfern
