#pragma once
// RIFF WAVE reading and writing for the cook-side importer and the audio probe. Reads PCM 16 and 24-bit
// and 32-bit float (also in the extensible header), 1 to 8 channels, into interleaved floats.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Wav
{
struct Audio
{
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint64_t Frames = 0;
    uint32_t BitsPerSample = 0; // of the source: 16, 24 or 32 (float)
    bool IsFloat = false;
    std::vector<float> Samples; // interleaved, 16-bit values as v / 32768, floats kept to -16..16
    // Set when the file was read despite a fault it could be read past (a data chunk whose size runs past
    // the end of the file: read to the end, in whole frames); the caller warns with it.
    std::string Warning;
};

// False with the reason in error.
bool Parse(const uint8_t* bytes, uint64_t size, Audio& out, std::string& error);
bool ReadFile(std::string_view path, Audio& out, std::string& error);
// 16-bit PCM (samples clamped and rounded) or 32-bit float; empty when the data is too large for the RIFF
// sizes (4 GiB).
std::vector<uint8_t> Encode(const float* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate, bool asFloat);
bool WriteFile(std::string_view path, const std::vector<uint8_t>& bytes, std::string& error);
// Samples as 16-bit integers (clamped, rounded): exact for 16-bit sources.
std::vector<int16_t> ToInt16(const std::vector<float>& samples);
} // namespace Quillfern::Wav
