#pragma once
// The abstract bases of everything an AudioSource can play: AudioResource, AudioGenerator (samples made
// in code) and AudioContainer (combines other resources; owns the JSON import and export of every
// container type).

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string_view>

namespace Quillfern
{
// Reflected "AudioResource": base Asset, abstract, no fields of its own. AudioClip, AudioGenerator and
// AudioContainer derive from it; sources and container elements refer to it.
class AudioResource : public Asset
{
    QF_REFLECTED(AudioResource, Asset)
public:
    AudioResource() = default;
    ~AudioResource() override = default;
};

// The output format the engine offers a generator voice.
struct AudioOutputFormat
{
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

// One planar block of samples: sample f of channel c is at data[c * stride + f]. Effects process it; a
// generator's sample source fills it.
struct AudioEffectBuffer
{
    float* data = nullptr;
    uint32_t channels = 0;
    uint32_t frames = 0;
    uint32_t stride = 0;
};

// A voice's sample producer, made by a generator. The engine calls Read and SetParameter on its render
// thread (never allocate, lock or log there) and gives the source back through Release on the main thread
// once the render thread no longer reads it.
class IAudioSampleSource
{
public:
    // Fills up to block.frames frames of block.channels planes, the first being the voice's frame
    // firstFrame; returns how many it wrote, and fewer than asked ends the voice there. Frames normally
    // follow on from the last read; a firstFrame elsewhere means the voice moved on without reading (it was
    // inaudible, or sought), and a source that follows time continues from that frame. Never earlier than the
    // last read's end unless the voice was sought back.
    virtual uint32_t Read(const AudioEffectBuffer& block, uint64_t firstFrame) = 0;
    // A parameter the game sent the voice (AudioPlayback::SetGeneratorParameter); the meaning of the
    // index is the generator's own. Arrives between two reads.
    virtual void SetParameter(uint32_t index, float value)
    {
        (void)index;
        (void)value;
    }
    virtual void Release() = 0;

protected:
    virtual ~IAudioSampleSource() = default;
};

// Slot in the low 32 bits, generation in the high 32 bits; a generation of 0 is no voice.
using VoiceHandle = uint64_t;
using BusHandle = uint64_t; // 0 is the listener (the device output)

// Reflected "AudioGenerator": base AudioResource, abstract, no fields. This build has no concrete
// generator; a concrete one overrides the two operations the engine calls.
class AudioGenerator : public AudioResource
{
    QF_REFLECTED(AudioGenerator, AudioResource)
public:
    AudioGenerator() = default;
    ~AudioGenerator() override = default;

    // A sample source for one voice, given the output format; the rate and channel count it chose go to
    // sampleRate and channels. Null, a rate of 0 or a channel count outside 1..8 leaves the voice unstarted.
    virtual IAudioSampleSource* CreateVoiceSource(const AudioOutputFormat& output, uint32_t& sampleRate, uint32_t& channels)
    {
        (void)output;
        sampleRate = 0;
        channels = 0;
        return nullptr;
    }
    // Once a frame on the main thread for each playing voice of this generator.
    virtual void UpdateVoice(VoiceHandle voice) { (void)voice; }

    // The engine's names for the same two operations.
    IAudioSampleSource* MakeInstance(const AudioOutputFormat& offered, uint32_t& sampleRate, uint32_t& channels)
    {
        return CreateVoiceSource(offered, sampleRate, channels);
    }
    void Update(VoiceHandle voice) { UpdateVoice(voice); }
};

// Reflected "AudioContainer": base AudioResource, abstract, no fields. Its source form is the JSON
// object form of the concrete container's reflected fields; its cooked form the default object blob.
class AudioContainer : public AudioResource
{
    QF_REFLECTED(AudioContainer, AudioResource)
public:
    AudioContainer() = default;
    ~AudioContainer() override = default;

    bool Import(std::string_view sourcePath) override;
    bool Export(std::string_view sourcePath) override;

    // Registers the declared importers of the random, layered and interactive containers (building their
    // types first) under the owner token; false when any of them could not be registered.
    static bool RegisterImporters(uint64_t owner);
};
} // namespace Quillfern
