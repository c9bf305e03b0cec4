#pragma once
// The two encodings clip data may hold: QOA (the published Quite OK Audio format) and Opus packets in
// our own small container, decoded through libopus's multistream decoder. Everything here reports
// failure by its result and logs nothing; the render and stream threads call it, so nothing allocates
// per sample and nothing touches shared state.

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
class ReadOnlyFile;

// Where encoded bytes are: in memory (Memory not null) or a region of a file. Offsets passed to the
// readers are relative to the start of the bytes.
struct AudioClipSource
{
    const uint8_t* Memory = nullptr;
    const ReadOnlyFile* File = nullptr;
    uint64_t FileOffset = 0;
    uint64_t Size = 0;
};

namespace AudioBytes
{
// False when the offset is past the size or fewer than length bytes follow it, or the file read fails.
bool Read(const AudioClipSource& source, uint64_t offset, void* destination, uint64_t length);
} // namespace AudioBytes

struct QoaStreamInfo
{
    const uint8_t* Bytes = nullptr;
    uint64_t Size = 0;
    uint32_t Channels = 0;
    uint32_t SampleRate = 0;
    uint64_t Samples = 0; // per channel
};

// One per reader; never shared between threads.
struct QoaSliceCache
{
    uint64_t First = ~0ull; // global slice index (position / 20) of the older cached slice
    uint32_t Valid = 0;     // 0, 1 or 2 slices cached
    uint32_t Frame = 0;
    uint32_t NextSlice = 0; // within Frame
    int32_t History[8][4] = {};
    int32_t Weights[8][4] = {};
    float Buffers[2][20 * 8] = {}; // slice s lives in Buffers[s % 2], interleaved
};

namespace Qoa
{
inline constexpr uint32_t FrameSamples = 5120;
inline constexpr uint32_t SliceSamples = 20;
inline constexpr uint32_t SlicesPerFrame = 256;
inline constexpr uint32_t MaxChannels = 8;

// The published dequantisation table, 16 scale factors by 8 residual indices.
extern const int32_t DequantTable[16][8];

uint64_t FrameSize(uint32_t channels, uint64_t samples);
uint64_t StreamSize(uint32_t channels, uint64_t fullFrames); // also the byte offset of frame fullFrames
uint64_t StreamSizeForSamples(uint32_t channels, uint64_t samples);

bool ParseStream(const uint8_t* bytes, uint64_t size, QoaStreamInfo& out);
bool DecodeFrame(const uint8_t* frame, uint64_t size, uint32_t channels, uint32_t sampleRate, uint32_t samples,
                 float* out);
void ReadLmsState(const uint8_t* lms, uint32_t channels, int32_t (*history)[4], int32_t (*weights)[4]);
void DecodeSlices(const uint8_t* slices, uint32_t channels, uint32_t samples, int32_t (*history)[4],
                  int32_t (*weights)[4], float* out);

// Encodes interleaved 16-bit samples into a whole stream, appended to out (a std::vector-like buffer
// is not assumed: the caller sizes out with StreamSizeForSamples). False for 0 samples, channels
// outside 1..8 or a rate outside 1..16777215.
bool Encode(const int16_t* samples, uint64_t frames, uint32_t channels, uint32_t sampleRate, uint8_t* out);
} // namespace Qoa

namespace QoaClip
{
bool ReadSampleFrame(const QoaStreamInfo& info, QoaSliceCache& cache, uint64_t position, float* out);
void DecodeNextSlice(const QoaStreamInfo& info, QoaSliceCache& cache, float* out);
void DecodeAll(const QoaStreamInfo& info, float* out);
} // namespace QoaClip

struct OpusStreamInfo
{
    uint8_t Streams = 0;
    uint8_t CoupledStreams = 0;
    uint8_t Mapping[8] = {};
    uint64_t PacketCount = 0;          // including the leading packet
    const uint32_t* Offsets = nullptr; // PacketCount + 1 entries: each packet's offset, then the data size
    uint32_t ReadBatchSize = 0;        // largest byte total of 5 consecutive packets
};

namespace OpusClip
{
inline constexpr uint32_t SampleRate = 48000;
inline constexpr uint32_t PacketFrames = 960;
inline constexpr uint32_t HeaderSize = 16;

inline uint64_t PacketCountFor(uint64_t frames) { return (frames + PacketFrames - 1) / PacketFrames + 1; }
// uint32 entries BuildPacketTable needs for a clip of this many frames.
inline uint64_t TableEntriesFor(uint64_t frames) { return PacketCountFor(frames) + 1; }

bool BuildPacketTable(const AudioClipSource& source, uint32_t channels, uint64_t frames, uint32_t* table,
                      OpusStreamInfo& out);
uint64_t DecoderSize(const OpusStreamInfo& info);
bool InitDecoder(void* decoder, uint32_t channels, const OpusStreamInfo& info);
bool InitDecoderWith(void* decoder, uint32_t channels, uint32_t streams, uint32_t coupled, const uint8_t* mapping);
bool DecodePacket(void* decoder, const uint8_t* packet, uint32_t size, float* out);
// Packets [first, end) through the reader's own decoder; with write clear every packet lands at the
// start of out (settling the decoder after a jump).
bool DecodePackets(void* decoder, const AudioClipSource& source, const OpusStreamInfo& info, uint32_t channels, uint64_t first,
                   uint64_t end, float* out, bool write, uint8_t* scratch, uint64_t scratchSize);
bool DecodeRange(const AudioClipSource& source, const OpusStreamInfo& info, uint32_t channels, uint64_t frames,
                 float* out);

// Stream counts and mapping for a channel layout (position codes: 2/3 front, 6/7 back, 9/10 side pairs
// become coupled streams first). mapping has 8 entries; those past the channel count become 0. False for
// counts outside 1..8.
bool LayoutFor(const uint8_t* positions, uint32_t channels, uint32_t& streams, uint32_t& coupled,
               uint8_t* mapping);

// Cook side: encodes 48 kHz interleaved float samples into clip Opus data (20 ms packets, the leading
// packet holding the encoder's lookahead so clip frame 0 is source frame 0). False on bad arguments or
// an encoder failure.
bool Encode(const float* samples, uint64_t frames, uint32_t channels, const uint8_t* positions,
            std::vector<uint8_t>& out);
} // namespace OpusClip

namespace OggOpus
{
// Repacks an Ogg Opus file (one stream, 1..8 channels, mapping family 0 or 1, 20 ms packets, no output
// gain, pre-skip at most 960) into clip Opus data; frames is the clip's frame count (the end granule
// less the leading packet). False with a reason in error.
bool Pack(const uint8_t* bytes, uint64_t size, std::vector<uint8_t>& out, uint32_t& channels, uint64_t& frames,
          std::string& error);
} // namespace OggOpus
} // namespace Quillfern
