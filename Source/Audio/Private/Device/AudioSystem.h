#pragma once
// The audio system's life around the device: opening the output from the "Audio" settings (the default
// device, else the null device), the preparation step that applies queued commands before the device
// starts, the obtained-period text, reopening, the retry of a lost device, the release of objects the
// render thread may still use, the output clocks, and shutdown with its statistics line. The mix and the
// command ring live in the AudioMixer it owns, which exists whether or not a device opened.

#include "AudioDevice.h"
#include "AudioMixer.h"
#include "AudioStream.h"

#include <Quillfern/Audio/AudioSettings.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern::AudioEngineCore
{
// The sizes Up gives the render side for a pair of voice limits.
struct AudioSystemSizes
{
    uint32_t VirtualVoices = 0;
    uint32_t RealVoices = 0;
    uint32_t VoiceSlots = 0;
    uint32_t PlayingPlaces = 0;
    uint32_t CommandCapacity = 0;
    uint32_t EventCapacity = 0;
    uint32_t DeferredCapacity = 0;

    static AudioSystemSizes From(int32_t maxVirtualVoices, int32_t maxRealVoices);
    // A slot count (raised past the formula to keep a live voice inside) with the ring sizes that follow it.
    void SetVoiceSlots(uint32_t slots);
};

class AudioSystem
{
public:
    // With no layer, SDL's is used.
    explicit AudioSystem(std::unique_ptr<AudioDeviceLayer> layer = nullptr);
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    void Up(AudioSettings& settings);
    void Open(AudioSettings& settings);
    void DescribeDevice(AudioSettings& settings) const;
    void CloseDevice();
    // Closes the device, releases what was held back for it, lets ResizePools change the voice pools and
    // opens again with the settings.
    void Reopen(AudioSettings& settings);
    std::function<void()> ResizePools;
    // While no device renders: the render voices, the per-slot streams, the command and event rings and the
    // deferred-release list for slots slots under the limits of sizes.
    void ResizeRenderVoices(const AudioSystemSizes& sizes, uint32_t slots);
    void Down(AudioSettings& settings);
    bool IsUp() const { return UpFlag; }
    const AudioSystemSizes& Sizes() const { return SizesImpl; }

    bool Post(const AudioCommand& command);
    bool PostMany(const AudioCommand* commands, uint32_t count);
    bool ForcePublish(const AudioCommand& command);
    void BeginBatch();
    bool EndBatch();
    // Objects the render thread may still use: released by output position, or when the device closes.
    void Retire(std::function<void()> release);
    void DiscardEffect(std::function<void()> release);
    void SweepDeferred(bool force);
    // Waits until the render thread has finished the block it was in; false when it did not within a
    // second (the device is then closed and opened again).
    bool FenceRenderThread();
    // Command 10: whether an AudioListener is live (the listener gate of the mix).
    bool PostListenerPresent(bool present);
    // Runs each time an output was opened and configured, before its first block: what the game side must
    // remake for the new format is posted here (and applied before the device starts).
    std::function<void()> Prepared;
    // Receives the events a drain without its own handler takes (the pump's among them).
    std::function<void(const AudioEvent&)> EventHandler;
    // Takes every pending render-thread event; handle may be empty.
    uint32_t DrainEvents(const std::function<void(const AudioEvent&)>& handle = {});

    // The once-a-frame catch-up: events, deferred release, the device's stop notices and the retry of a
    // lost device (at most once a second of nowNanoseconds, a steady clock).
    void Pump(AudioSettings& settings, int64_t nowNanoseconds);
    bool DeviceLost() const { return Lost; }
    // Opens the device again at once when a forced post had to stop it (otherwise the pump would).
    void ReopenAfterForcedPost(AudioSettings& settings);
    // How many times a device (the null one included) was opened since construction.
    uint32_t Opens() const { return OpenCount; }

    // Gameplay-clock and output samples, extrapolated from the last block within one period; never less
    // than a value returned before.
    uint64_t DspTime() const;
    uint64_t WallDspTime() const;

    // Streams of heard voices playing streamed clips. MakeVoiceStream opens one for the voice in slot and
    // fills the command that hands it to the render voice (false: no stream, the voice plays its resident
    // prefix); after posting that command the caller calls QueueVoiceStream, or DeleteVoiceStream when the
    // post failed. RetireVoiceStream detaches a handed-over stream from its slot once a command took it off
    // the render voice (or the voice finished); it is destroyed when the stream thread let go of it and the
    // render thread has passed it.
    bool MakeVoiceStream(uint32_t slot, uint32_t generation, AudioClipData* data, AudioCommand& out);
    void QueueVoiceStream(uint32_t slot);
    void DeleteVoiceStream(uint32_t slot);
    void RetireVoiceStream(uint32_t slot);
    VoiceStream* StreamOf(uint32_t slot) const { return slot < SlotStreams.size() ? SlotStreams[slot] : nullptr; }
    uint32_t OpenStreams() const { return OpenStreamCount; }
    AudioStreamThread& Streams() { return StreamThread; }
    // Set before Up for a mix pulled by its owner (an offline render): no stream thread runs, the owner
    // calls StepStreams between pulls instead.
    bool ManualStreams = false;
    void StepStreams()
    {
        if (ManualStreams)
            StreamThread.Step();
    }
    // Read-ahead of a new stream in frames (the streamAheadBlocks setting x 256).
    uint64_t StreamReadAhead = 8192;

    AudioDevice& Device() { return DeviceImpl; }
    AudioMixer& Mixer() { return *MixerImpl; }

private:
    static void OnDevicePrepared(AudioRenderTarget& target, void* argument);
    void StopForForcedPublish();
    uint64_t Extrapolated(bool gameplay) const;

    // Each Up starts a fresh one: a run never inherits the previous run's voices, buses or open batch.
    std::unique_ptr<AudioMixer> MixerImpl = std::make_unique<AudioMixer>();
    AudioDevice DeviceImpl;
    AudioSystemSizes SizesImpl;
    DeviceCounters CountersSeen;
    bool UpFlag = false;
    uint32_t OpenCount = 0;
    bool ReopenPending = false;
    bool Lost = false;
    int64_t LastRetry = 0;
    // A stop was warned about and the device has not yet kept rendering since: the run of failures goes on.
    bool StopWarned = false;
    // Reopened after a stop; "running again" once a second of output has rendered from ConfirmFrom.
    bool Confirming = false;
    uint64_t ConfirmFrom = 0;
    uint64_t RenderedPosition() const;
    void ConfirmRecovery();
    mutable uint64_t LastDsp = 0;
    mutable uint64_t LastWallDsp = 0;

    void DestroyFinishedStreams(bool all);
    AudioStreamThread StreamThread;
    std::vector<VoiceStream*> SlotStreams;
    std::vector<VoiceStream*> RetiredStreams; // past the render thread, waiting for the stream thread
    uint32_t OpenStreamCount = 0;
    uint32_t StreamCapacity = 0;
    bool StreamLimitWarned = false;
    bool UnreadableWarned = false;
};
} // namespace Quillfern::AudioEngineCore
