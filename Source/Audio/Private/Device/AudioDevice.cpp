#include "AudioDevice.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace Quillfern::AudioEngineCore
{
namespace
{
thread_local bool tDeviceIsRenderThread = false;

// The open device that SDL's audio log lines go to, and the hook that was there before ours.
std::mutex gDeviceLogMutex;
AudioDeviceState* gDeviceLogState = nullptr;
bool gDeviceLogInstalled = false;
SDL_LogOutputFunction gDevicePreviousLog = nullptr;
void* gDevicePreviousLogData = nullptr;

void DeviceForwardSdlLog(void* userData, int category, SDL_LogPriority priority, const char* message)
{
    if (category == SDL_LOG_CATEGORY_AUDIO)
    {
        // The disk driver greets every open (two lines: the greeting and the file it writes); neither is
        // something the log needs.
        if (message != nullptr && (std::strstr(message, "You are using the SDL disk i/o audio driver!") != nullptr ||
                                   std::strncmp(message, " Writing to file [", 18) == 0))
            return;
        if (tDeviceIsRenderThread)
            return;
        std::lock_guard lock(gDeviceLogMutex);
        AudioDevice::OnLog(gDeviceLogState, static_cast<int>(priority), message);
        return;
    }
    if (gDevicePreviousLog != nullptr)
        gDevicePreviousLog(userData, category, priority, message);
}

void DeviceAttachLog(AudioDeviceState* state)
{
    std::lock_guard lock(gDeviceLogMutex);
    if (!gDeviceLogInstalled)
    {
        SDL_LogGetOutputFunction(&gDevicePreviousLog, &gDevicePreviousLogData);
        SDL_LogSetOutputFunction(DeviceForwardSdlLog, gDevicePreviousLogData);
        gDeviceLogInstalled = true;
    }
    gDeviceLogState = state;
}

void DeviceDetachLog(AudioDeviceState* state)
{
    std::lock_guard lock(gDeviceLogMutex);
    if (gDeviceLogState == state)
        gDeviceLogState = nullptr;
}

class SdlAudioLayer final : public AudioDeviceLayer
{
public:
    bool Init(bool useNull) override
    {
        // SDL_OpenAudioDevice wants the subsystem counted as initialised, so it is started through
        // SDL_InitSubSystem (SDL_AudioInit(NULL), which honours SDL_AUDIODRIVER); the null device overrides
        // the driver with "dummy" for that one call, whatever the environment says.
        if (useNull)
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (useNull)
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        Initialised = started;
        return started;
    }
    void Quit() override
    {
        if (Initialised)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        Initialised = false;
    }
    std::string DriverName() override
    {
        const char* driver = SDL_GetCurrentAudioDriver();
        return driver != nullptr ? driver : "";
    }
    bool DefaultFormat(uint32_t& sampleRate, uint32_t& channels) override
    {
        char* deviceName = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&deviceName, &spec, 0) != 0)
            return false;
        SDL_free(deviceName);
        if (spec.freq <= 0 || spec.channels == 0)
            return false;
        sampleRate = static_cast<uint32_t>(spec.freq);
        channels = spec.channels;
        return true;
    }
    uint32_t Open(const AudioLayerFormat& wanted, AudioLayerFormat& obtained, AudioLayerCallback callback,
                  void* userData) override
    {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(wanted.SampleRate);
        want.format = AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(std::min<uint32_t>(wanted.Channels, 255));
        want.samples = static_cast<Uint16>(std::clamp<uint32_t>(wanted.PeriodFrames, 1, 65535));
        want.callback = callback;
        want.userdata = userData;
        SDL_AudioSpec got{};
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &got,
                                                         SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (id == 0)
            return 0;
        obtained.SampleRate = got.freq > 0 ? static_cast<uint32_t>(got.freq) : 0;
        obtained.Channels = got.channels;
        obtained.PeriodFrames = got.samples;
        return id;
    }
    std::string DeviceName() override
    {
        const char* deviceName = SDL_GetAudioDeviceName(0, 0);
        return deviceName != nullptr ? deviceName : "";
    }
    bool Start(uint32_t device) override
    {
        SDL_PauseAudioDevice(device, 0);
        return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
    }
    void Close(uint32_t device) override { SDL_CloseAudioDevice(device); }
    std::string Error() override { return SDL_GetError(); }

private:
    bool Initialised = false;
};
} // namespace

bool IsRenderThread() { return tDeviceIsRenderThread; }

std::unique_ptr<AudioDeviceLayer> MakeSdlAudioLayer() { return std::make_unique<SdlAudioLayer>(); }

bool OfflineAudioLayer::DefaultFormat(uint32_t& sampleRate, uint32_t& channels)
{
    sampleRate = Rate;
    channels = ChannelCount;
    return true;
}

uint32_t OfflineAudioLayer::Open(const AudioLayerFormat& wanted, AudioLayerFormat& obtained, AudioLayerCallback callback,
                                 void* userData)
{
    if (wanted.Channels > MaxChannels || wanted.Channels == 0)
        return 0;
    obtained = wanted;
    Callback = callback;
    UserData = userData;
    OpenChannels = wanted.Channels;
    return 1;
}

void OfflineAudioLayer::Close(uint32_t)
{
    Callback = nullptr;
    UserData = nullptr;
    Started = false;
}

bool OfflineAudioLayer::Pull(float* output, uint32_t frames)
{
    if (Callback == nullptr || !Started)
        return false;
    Callback(UserData, reinterpret_cast<uint8_t*>(output), static_cast<int>(frames * OpenChannels * sizeof(float)));
    return true;
}

AudioDevice::AudioDevice(std::unique_ptr<AudioDeviceLayer> layer)
    : LayerImpl(layer != nullptr ? std::move(layer) : MakeSdlAudioLayer())
{
}

AudioDevice::~AudioDevice()
{
    if (State != nullptr)
        State->Closing.store(true);
    Close();
}

SpeakerPosition AudioDevice::ToSpeakerPosition(uint32_t channelCount, uint32_t index)
{
    using S = SpeakerPosition;
    static constexpr S kOrders[8][8] = {
        {S::Mono},
        {S::FrontLeft, S::FrontRight},
        {S::FrontLeft, S::FrontRight, S::LowFrequency},
        {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight},
        {S::FrontLeft, S::FrontRight, S::LowFrequency, S::BackLeft, S::BackRight},
        {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::SideLeft, S::SideRight},
        {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::BackCentre, S::SideLeft, S::SideRight},
        {S::FrontLeft, S::FrontRight, S::FrontCentre, S::LowFrequency, S::BackLeft, S::BackRight, S::SideLeft,
         S::SideRight},
    };
    if (channelCount == 0 || channelCount > 8 || index >= channelCount)
        return S::None;
    return kOrders[channelCount - 1][index];
}

void AudioDevice::CopyDescription(const AudioLayerFormat& format)
{
    isNull = State->UseNullBackend;
    sampleRate = format.SampleRate;
    channels = format.Channels;
    layout = {};
    if (channels <= 8)
    {
        layout.Count = channels;
        for (uint32_t i = 0; i < channels; ++i)
            layout.Positions[i] = static_cast<uint8_t>(ToSpeakerPosition(channels, i));
    }
    periodFrames = format.PeriodFrames;
    periods = 1;
    internalSampleRate = format.SampleRate;
    name = State->UseNullBackend ? "the null device" : LayerImpl->DeviceName();
}

namespace
{
// SDL posts SDL_AUDIODEVICEREMOVED when an open output device goes away (from its own threads); the watch
// counts it as a stop of ours when the id is our device's.
int DeviceRemovedWatch(void* data, SDL_Event* event)
{
    if (event != nullptr && event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0)
        static_cast<AudioDevice*>(data)->OnDeviceRemoved(event->adevice.which);
    return 1;
}
} // namespace

bool AudioDevice::Open(bool useNullBackend, uint32_t periodMilliseconds, AudioRenderTarget* target,
                       PrepareFunction prepare, void* argument)
{
    Close();
    State = new AudioDeviceState();
    State->Layer = LayerImpl.get();
    State->UseNullBackend = useNullBackend;
    State->Target = target;
    backendName = useNullBackend ? "null" : "default";
    DeviceAttachLog(State);

    if (!LayerImpl->Init(useNullBackend))
    {
        const std::string error = LayerImpl->Error();
        QF_LOG_WARN("Audio", "the {} backend couldn't create a context: {}", backendName, error);
        State->LayerInitialised = true; // a half-started subsystem is still shut down
        Close();
        return false;
    }
    State->LayerInitialised = true;
    if (!useNullBackend)
        backendName = LayerImpl->DriverName();

    AudioLayerFormat wanted;
    if (!LayerImpl->DefaultFormat(wanted.SampleRate, wanted.Channels))
    {
        wanted.SampleRate = 48000;
        wanted.Channels = 2;
    }
    wanted.PeriodFrames = std::max<uint32_t>(1, wanted.SampleRate * periodMilliseconds / 1000);
    AudioLayerFormat obtained;
    uint32_t id = LayerImpl->Open(wanted, obtained, &AudioDevice::OnData, State);
    if (id != 0 && obtained.Channels > 8)
    {
        LayerImpl->Close(id);
        wanted.Channels = 2;
        id = LayerImpl->Open(wanted, obtained, &AudioDevice::OnData, State);
    }
    if (id == 0 && wanted.Channels > 8)
    {
        // SDL refuses more than 8 channels outright: ask again for stereo.
        wanted.Channels = 2;
        id = LayerImpl->Open(wanted, obtained, &AudioDevice::OnData, State);
    }
    if (id == 0)
    {
        const std::string error = LayerImpl->Error();
        QF_LOG_WARN("Audio", "the {} backend couldn't open a playback device: {}", backendName, error);
        Close();
        return false;
    }
    State->DeviceId = id;
    State->Channels = obtained.Channels;
    CopyDescription(obtained);

    if (target == nullptr || !target->ConfigureOutput(layout, sampleRate, periods * periodFrames))
    {
        QF_LOG_WARN("Audio", "the {} device opened with a format the mixer can't render ({} channel(s) at {} Hz)",
                    backendName, channels, sampleRate);
        Close();
        return false;
    }
    if (prepare != nullptr)
        prepare(*target, argument);
    const bool started = LayerImpl->Start(id);
    ++State->Opened;
    if (!started)
    {
        const std::string error = LayerImpl->Error();
        QF_LOG_WARN("Audio", "the {} device opened and wouldn't start: {}", backendName, error);
        Close();
        return false;
    }
    State->Started.fetch_add(1);
    SDL_AddEventWatch(&DeviceRemovedWatch, this);
    Watching = true;
    return true;
}

void AudioDevice::Close()
{
    if (State == nullptr)
        return;
    if (Watching)
        SDL_DelEventWatch(&DeviceRemovedWatch, this); // waits for a watch call in progress
    Watching = false;
    AudioDeviceState* state = State;
    State = nullptr;
    if (state->DeviceId != 0)
        LayerImpl->Close(state->DeviceId); // joins SDL's device thread: no callback runs after this
    if (state->Target != nullptr && state->DeviceId != 0)
        state->Target->ReleaseOutput();
    if (state->LayerInitialised)
        LayerImpl->Quit();
    DeviceDetachLog(state);
    delete state;
    isNull = true;
    sampleRate = channels = periodFrames = periods = internalSampleRate = 0;
    layout = {};
    name.clear();
}

void AudioDevice::RefreshDescription()
{
    // SDL never reroutes a device, so the description taken at open still holds.
}

DeviceCounters AudioDevice::ReadCounters() const
{
    if (State == nullptr)
        return {};
    return {State->Started.load(std::memory_order_relaxed), State->Stopped.load(std::memory_order_relaxed),
            State->Rerouted.load(std::memory_order_relaxed), State->Interruptions.load(std::memory_order_relaxed),
            State->Opened};
}

uint32_t AudioDevice::OpenDeviceId() const { return State != nullptr ? State->DeviceId : 0; }

void AudioDevice::OnDeviceRemoved(uint32_t deviceId)
{
    if (State != nullptr && State->DeviceId == deviceId)
        State->Stopped.fetch_add(1);
}

void AudioDevice::OnData(void* userData, uint8_t* stream, int bytes)
{
    auto* state = static_cast<AudioDeviceState*>(userData);
    if (state == nullptr || state->Target == nullptr || state->Channels == 0 || bytes <= 0)
    {
        if (stream != nullptr && bytes > 0)
            std::memset(stream, 0, static_cast<size_t>(bytes));
        return;
    }
    // The mark lasts for the period only: an offline pull renders on the caller's own thread, which logs
    // as usual once the period is done.
    const bool wasRendering = tDeviceIsRenderThread;
    tDeviceIsRenderThread = true;
    const auto frames = static_cast<uint32_t>(bytes) / (state->Channels * sizeof(float));
    state->Target->Render(reinterpret_cast<float*>(stream), frames);
    tDeviceIsRenderThread = wasRendering;
}

void AudioDevice::OnLog(AudioDeviceState* state, int priority, const char* message)
{
    if (state == nullptr || message == nullptr || state->Closing.load() || tDeviceIsRenderThread)
        return;
    std::string text(message);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (text.empty())
        return;
    if (priority == SDL_LOG_PRIORITY_WARN)
        QF_LOG_WARN("Audio", "SDL: {}", text);
    else if (priority == SDL_LOG_PRIORITY_ERROR || priority == SDL_LOG_PRIORITY_CRITICAL)
        QF_LOG_ERROR("Audio", "SDL: {}", text);
}

void* AudioDevice::Allocate(size_t size)
{
    void* raw = Memory::Allocate(static_cast<uint64_t>(size) + 16, MemoryTag::Audio, 16);
    if (raw == nullptr)
        return nullptr;
    const uint64_t stored = size;
    std::memcpy(raw, &stored, sizeof(stored));
    return static_cast<uint8_t*>(raw) + 16;
}

void* AudioDevice::Reallocate(void* block, size_t size)
{
    if (block == nullptr)
        return Allocate(size);
    if (size == 0)
    {
        Free(block);
        return nullptr;
    }
    void* fresh = Allocate(size);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = 0;
    std::memcpy(&oldSize, static_cast<uint8_t*>(block) - 16, sizeof(oldSize));
    std::memcpy(fresh, block, static_cast<size_t>(std::min<uint64_t>(oldSize, size)));
    Free(block);
    return fresh;
}

void AudioDevice::Free(void* block)
{
    if (block != nullptr)
        Memory::Free(static_cast<uint8_t*>(block) - 16);
}
} // namespace Quillfern::AudioEngineCore
