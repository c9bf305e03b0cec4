#pragma once
// AudioClip: sampled audio (PCM, QOA or Opus data) with its format facts. The fields are read-only to
// tools: they describe the imported data and change only when it is imported again.

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
enum class AudioClipLoadType : uint8_t
{
    DecompressOnLoad = 0,
    CompressedInMemory = 1,
    Streaming = 2,
};
QF_REFLECT_ENUM(AudioClipLoadType, DecompressOnLoad, CompressedInMemory, Streaming)

enum class AudioCompressionFormat : uint8_t
{
    PCM = 0,
    QOA = 1,
    Opus = 2,
};
QF_REFLECT_ENUM(AudioCompressionFormat, PCM, QOA, Opus)

// Reflected "AudioClip": base AudioResource, creatable (storage zeroed before construction); five
// ReadOnly fields.
class AudioClip : public AudioResource
{
    QF_REFLECTED(AudioClip, AudioResource)
public:
    AudioClip() = default;
    ~AudioClip() override = default;

    uint32_t _frequency = 0; // samples per second
    uint32_t _channels = 0;
    uint64_t _samples = 0; // per channel
    AudioClipLoadType _loadType = AudioClipLoadType::DecompressOnLoad;
    AudioCompressionFormat _compressionFormat = AudioCompressionFormat::PCM;
    std::pmr::vector<uint8_t> data{Memory::GetResource(MemoryTag::Asset)}; // encoded or decoded samples
    uint64_t streamOffset = 0; // where a streaming clip's data starts in the package
};
} // namespace Quillfern
