#pragma once
// The audio engine's one contact with the sound hardware, on SDL2's audio subsystem.
//
// Open starts SDL's audio subsystem on one driver: the default one (`SDL_AudioInit(NULL)`, which honours
// SDL_AUDIODRIVER) or SDL's "dummy" driver, which is the null device: it consumes periods on its own thread
// at the device's pace and plays nothing. The device is asked for 32-bit float samples at SDL's default
// format for the default output (48000 Hz x 2 channels when SDL can't tell), with a period of
// rate x ms / 1000 frames. SDL keeps one buffer of that period, so the description always reports 1 period,
// and its converter runs inside SDL: the engine's rate is the rate SDL accepted (internalSampleRate equals it).
//
// Channel orders are SDL's: 1 mono; 2 FL FR; 3 FL FR LFE; 4 FL FR BL BR; 5 FL FR LFE BL BR;
// 6 FL FR FC LFE SL SR; 7 FL FR FC LFE BC SL SR; 8 FL FR FC LFE BL BR SL SR. SDL refuses more than 8.
//
// SDL reports a lost device as an SDL_AUDIODEVICEREMOVED event (the event pump hands it to
// OnDeviceRemoved, which bumps "stopped"); SDL never reroutes or reopens a device by itself, so the caller
// reopens it (at most once a second). SDL's log hook is process-wide: the forwarder installed here passes
// SDL's audio category to OnLog as "SDL: {}" and leaves every other category to the previous hook. SDL's
// allocator can't be replaced once SDL runs, so the allocation callbacks below are kept for layers that
// take them (and tested on their own).
//
// Everything SDL does goes through an AudioDeviceLayer, so tests and offline rendering can stand in for it:
// OfflineAudioLayer is a device the caller pulls periods from, bit-repeatable and without a thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Quillfern::AudioEngineCore
{
enum class SpeakerPosition : uint8_t
{
    None = 0,
    Mono = 1,
    FrontLeft = 2,
    FrontRight = 3,
    FrontCentre = 4,
    LowFrequency = 5,
    BackLeft = 6,
    BackRight = 7,
    BackCentre = 8,
    SideLeft = 9,
    SideRight = 10,
};

struct ChannelLayout
{
    uint32_t Count = 0; // 0 when the device has more than 8 channels
    uint8_t Positions[8] = {};
};

struct DeviceCounters
{
    uint32_t Started = 0;
    uint32_t Stopped = 0;
    uint32_t Rerouted = 0;
    uint32_t Interruptions = 0;
    uint32_t Opened = 0;
};

// The side that renders: the mixer (or a test's stand-in).
class AudioRenderTarget
{
public:
    virtual ~AudioRenderTarget() = default;
    // Refuses a layout of 0 or more than 8 channels and a rate of 0.
    virtual bool ConfigureOutput(const ChannelLayout& layout, uint32_t sampleRate, uint32_t warmupFrames) = 0;
    // Fills frames x channels interleaved floats; runs on the device thread.
    virtual void Render(float* output, uint32_t frames) = 0;
    virtual void ReleaseOutput() = 0;
};

using AudioLayerCallback = void (*)(void* userData, uint8_t* stream, int bytes);

struct AudioLayerFormat
{
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint32_t PeriodFrames = 0;
};

// The calls the device makes into SDL (or a stand-in).
class AudioDeviceLayer
{
public:
    virtual ~AudioDeviceLayer() = default;
    virtual bool Init(bool useNull) = 0;
    virtual void Quit() = 0;
    virtual std::string DriverName() = 0;
    // The default output's own rate and channel count; false when the driver can't tell.
    virtual bool DefaultFormat(uint32_t& sampleRate, uint32_t& channels) = 0;
    // Returns the device id (0 on failure) and the format accepted.
    virtual uint32_t Open(const AudioLayerFormat& wanted, AudioLayerFormat& obtained, AudioLayerCallback callback,
                          void* userData) = 0;
    virtual std::string DeviceName() = 0;
    virtual bool Start(uint32_t device) = 0;
    virtual void Close(uint32_t device) = 0;
    virtual std::string Error() = 0;
};

std::unique_ptr<AudioDeviceLayer> MakeSdlAudioLayer();

// A device without hardware or thread: the caller pulls periods of any length with Pull.
class OfflineAudioLayer final : public AudioDeviceLayer
{
public:
    OfflineAudioLayer(uint32_t sampleRate, uint32_t channels) : Rate(sampleRate), ChannelCount(channels) {}
    bool Init(bool) override { return true; }
    void Quit() override {}
    std::string DriverName() override { return "offline"; }
    bool DefaultFormat(uint32_t& sampleRate, uint32_t& channels) override;
    uint32_t Open(const AudioLayerFormat& wanted, AudioLayerFormat& obtained, AudioLayerCallback callback,
                  void* userData) override;
    std::string DeviceName() override { return "offline output"; }
    bool Start(uint32_t) override { return Started = true; }
    void Close(uint32_t) override;
    std::string Error() override { return "offline device refused the format"; }
    // Runs the callback for frames x channels interleaved floats; false when nothing runs.
    bool Pull(float* output, uint32_t frames);

    uint32_t Rate;
    uint32_t ChannelCount;
    uint32_t MaxChannels = 8; // channel counts above this are refused, as SDL does
    bool Started = false;

private:
    AudioLayerCallback Callback = nullptr;
    void* UserData = nullptr;
    uint32_t OpenChannels = 0;
};

struct AudioDeviceState;

class AudioDevice
{
public:
    // With no layer, SDL's is used.
    explicit AudioDevice(std::unique_ptr<AudioDeviceLayer> layer = nullptr);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    using PrepareFunction = void (*)(AudioRenderTarget& target, void* argument);
    bool Open(bool useNullBackend, uint32_t periodMilliseconds, AudioRenderTarget* target,
              PrepareFunction prepare = nullptr, void* argument = nullptr);
    void Close();
    void RefreshDescription();
    DeviceCounters ReadCounters() const;
    // The event pump's SDL_AUDIODEVICEREMOVED for an output device.
    void OnDeviceRemoved(uint32_t deviceId);
    bool IsOpen() const { return State != nullptr; }
    // The layer's id of the open device (0 when closed); what OnDeviceRemoved compares.
    uint32_t OpenDeviceId() const;
    AudioDeviceLayer& Layer() { return *LayerImpl; }

    static void OnData(void* userData, uint8_t* stream, int bytes);
    // SDL priorities: 4 WARN, 5 and 6 ERROR, the rest dropped.
    static void OnLog(AudioDeviceState* state, int priority, const char* message);
    static void* Allocate(size_t size);
    static void* Reallocate(void* block, size_t size);
    static void Free(void* block);
    static SpeakerPosition ToSpeakerPosition(uint32_t channels, uint32_t index);

    bool isNull = true;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    ChannelLayout layout;
    uint32_t periodFrames = 0;
    uint32_t periods = 0;
    uint32_t internalSampleRate = 0;
    std::string name;
    std::string backendName;

private:
    void CopyDescription(const AudioLayerFormat& format);

    std::unique_ptr<AudioDeviceLayer> LayerImpl;
    AudioDeviceState* State = nullptr;
    bool Watching = false;
};

struct AudioDeviceState
{
    AudioDeviceLayer* Layer = nullptr;
    bool LayerInitialised = false;
    uint32_t DeviceId = 0;
    bool UseNullBackend = false;
    AudioRenderTarget* Target = nullptr;
    uint32_t Channels = 0;
    std::atomic<bool> Closing{false};
    std::atomic<uint32_t> Started{0};
    std::atomic<uint32_t> Stopped{0};
    std::atomic<uint32_t> Rerouted{0};
    std::atomic<uint32_t> Interruptions{0};
    uint32_t Opened = 0;
};

// True while the calling thread renders a device period: nothing may log then.
bool IsRenderThread();
} // namespace Quillfern::AudioEngineCore
