#include <Quillfern/VisualEffects/ParticleFrameRecords.h>

#include <algorithm>
#include <cstring>

namespace Quillfern
{
void ParticleReadbackRing::Forget()
{
    for (int64_t& stamp : stamps)
        stamp = -1;
    lastRead = -1;
    hasRead = 0;
}

int32_t ParticleReadbackRing::PollSlot(uint64_t frame)
{
    int32_t best = -1;
    for (uint32_t k = 0; k < SlotCount; ++k)
    {
        const int64_t stamp = stamps[k];
        if (stamp < 0 || uint64_t(stamp) + FramesInFlight > frame || (hasRead != 0 && stamp <= lastRead))
            continue;
        if (best < 0 || stamp > stamps[best])
            best = int32_t(k);
    }
    if (best >= 0)
    {
        lastRead = stamps[best];
        hasRead = 1;
    }
    return best;
}

std::span<const uint8_t> ParticleReadbackRing::Poll(RHI::Device& device, uint64_t frame)
{
    if (!buffer)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(RHI::GetMappedPointer(device, buffer));
    if (bytes == nullptr)
        return {};
    const int32_t slot = PollSlot(frame);
    if (slot < 0)
        return {};
    return std::span<const uint8_t>(bytes + uint64_t(slot) * slotStride, slotStride);
}

uint32_t ParticleConstantsUploadSize(uint64_t size)
{
    const uint64_t raised = (std::min<uint64_t>(size, 0xFFFFFF00u) + 15) & ~uint64_t(15);
    return uint32_t(std::max<uint64_t>(96, raised));
}

ParticleTickRecord MakeParticleTickRecord(const ParticleTickRecordInput& input, uint32_t r)
{
    ParticleTickRecord record;
    if (!input.occupied)
        return record;
    const uint32_t t = input.ticksThisFrame;
    const uint32_t ran = std::min(r, t);
    const bool running = r < t;
    record.flags = ParticleTickFlags::Occupied | (running ? ParticleTickFlags::Running : 0u) |
                   (input.needsReset ? ParticleTickFlags::NeedsReset : 0u);
    record.parity = (ran & 1u) ^ (input.parity & 1u);
    record.tickCounter = input.tickCounter + ran;
    const bool tickData = input.gpu && running;
    record.spawnCount = tickData ? input.spawnCount : 0u;
    record.dt = tickData ? input.dt : 0.0f;
    record.constantsSize = tickData ? input.tickUploadSize : input.currentUploadSize;
    record.constantsAddress = tickData ? input.tickUploadAddress : input.currentUploadAddress;
    return record;
}

namespace
{
void FrameRecordsStoreRows(const Mat4& matrix, float* out)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[4 * row + column] = matrix.At(row, column);
}
} // namespace

bool WriteParticleCameraBlock(std::span<uint8_t> constants, uint64_t offset, const Mat4& view, const Mat4& projection, uint32_t width,
                              uint32_t height, bool worldSpace)
{
    if (offset > constants.size() || constants.size() - offset < ParticleCameraBlockBytes)
        return false;
    Mat4 cameraView = view;
    if (!worldSpace && constants.size() >= 96)
    {
        float rows[16];
        std::memcpy(rows, constants.data() + 32, sizeof rows);
        Mat4 localToWorld;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                localToWorld.At(row, column) = rows[4 * row + column];
        cameraView = view * localToWorld;
    }
    float block[ParticleCameraBlockBytes / 4];
    Mat4 inverse;
    FrameRecordsStoreRows(cameraView, block);
    Mat4::Inverse(cameraView, inverse); // the identity when singular
    FrameRecordsStoreRows(inverse, block + 16);
    FrameRecordsStoreRows(projection, block + 32);
    Mat4::Inverse(projection, inverse);
    FrameRecordsStoreRows(inverse, block + 48);
    block[64] = float(width);
    block[65] = float(height);
    block[66] = width > 0 && height > 0 ? 1.0f : 0.0f;
    block[67] = projection.At(3, 3) > 0.5f ? 1.0f : 0.0f;
    std::memcpy(constants.data() + offset, block, sizeof block);
    return true;
}
} // namespace Quillfern
