// qfaudio render --root DIR --resource PATH: a source clip or container imported from under the root and
// played through AudioPlayback::Play on the device engine, pulled offline (or heard on the SDL device with
// --device); --switch NAME@SECONDS and --layer-volume L=V@SECONDS steer a container at those times;
// --filter NAME[:V,...] gives the voice an effect of its own (repeatable, in order).
#include "AudioContainerRender.h"
#include "AudioTool.h"

#include <Quillfern/Audio/AudioClip.h>
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioPlayback.h>
#include <Quillfern/Audio/AudioSettings.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include "DeviceAudioEngine.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern::AudioTool
{
namespace
{
class PlayStdoutSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        static constexpr const char* kLevels[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
        const char* level = event.Level >= 0 && event.Level <= 5 ? kLevels[event.Level] : "?";
        std::printf("%s %s: %s\n", level, event.Category.c_str(), event.Message.c_str());
    }
    void Flush() override { std::fflush(stdout); }
};

bool PlayParseFloat(const std::string& text, float& out)
{
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(out);
}

bool PlayParseSeconds(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && out > 0.0 && out <= 3600.0;
}

bool PlayParseInt(const std::string& text, int32_t& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// Audio.KEY=VALUE for the numeric and device fields of the "Audio" settings.
bool PlaySetting(const std::string& assignment, AudioSettings& settings)
{
    const size_t equals = assignment.find('=');
    if (assignment.rfind("Audio.", 0) != 0 || equals == std::string::npos)
        return false;
    const std::string key = assignment.substr(6, equals - 6);
    const std::string value = assignment.substr(equals + 1);
    if (key == "device")
    {
        if (value != "Default" && value != "None")
            return false;
        settings.device = value == "None" ? AudioOutputDevice::None : AudioOutputDevice::Default;
        return true;
    }
    if (key == "globalVolume")
        return PlayParseFloat(value, settings.globalVolume);
    int32_t* field = key == "periodMilliseconds" ? &settings.periodMilliseconds
                     : key == "maxVirtualVoices" ? &settings.maxVirtualVoices
                     : key == "maxRealVoices"    ? &settings.maxRealVoices
                     : key == "primeFrames"      ? &settings.primeFrames
                     : key == "streamAheadBlocks" ? &settings.streamAheadBlocks
                                                  : nullptr;
    return field != nullptr && PlayParseInt(value, *field);
}

// X,Y,Z (and a fourth value when allowed): finite numbers separated by commas.
bool PlayParseVector(const std::string& text, float* out, size_t least, size_t most, size_t& count)
{
    count = 0;
    size_t start = 0;
    while (count < most)
    {
        const size_t comma = text.find(',', start);
        if (!PlayParseFloat(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), out[count]))
            return false;
        ++count;
        if (comma == std::string::npos)
            return count >= least;
        start = comma + 1;
    }
    return false;
}
} // namespace

int RenderResource(int argc, char** argv)
{
    std::string root, resource, out;
    double seconds = 0.0;
    uint32_t rate = 48000, channels = 2, copies = 1;
    bool device = false;
    AudioPlayDesc desc;
    AudioSettings settings;
    std::vector<ContainerRenderEvent> events;
    bool spatial = false;
    AudioEngineCore::ListenerInfo listener;
    // --filter NAME[:V,V,...]: the voice's own effects, in order, with their parameter values.
    std::vector<std::pair<std::string, std::vector<float>>> filters;
    for (int i = 2; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--device" || option == "--loop")
        {
            (option == "--device" ? device : desc.loop) = true;
            continue;
        }
        if (i + 1 >= argc)
            return Fail(fmt::format("{} needs a value", option));
        const std::string value = argv[++i];
        uint64_t number = 0;
        bool ok = true;
        if (option == "--root")
            root = value;
        else if (option == "--resource")
            resource = value;
        else if (option == "--out")
            out = value;
        else if (option == "--seconds")
            ok = PlayParseSeconds(value, seconds);
        else if (option == "--rate")
            ok = ParseUnsigned(value, number) && number >= 8000 && number <= 384000 && ((rate = static_cast<uint32_t>(number)), true);
        else if (option == "--channels")
            ok = ParseUnsigned(value, number) && number >= 1 && number <= 8 && ((channels = static_cast<uint32_t>(number)), true);
        else if (option == "--copies")
            ok = ParseUnsigned(value, number) && number >= 1 && number <= 4096 && ((copies = static_cast<uint32_t>(number)), true);
        else if (option == "--pitch")
            ok = PlayParseFloat(value, desc.pitch);
        else if (option == "--pan")
            ok = PlayParseFloat(value, desc.stereoPan);
        else if (option == "--volume")
            ok = PlayParseFloat(value, desc.volume);
        else if (option == "--set")
            ok = PlaySetting(value, settings);
        else if (option == "--filter")
        {
            const size_t colon = value.find(':');
            auto& filter = filters.emplace_back(value.substr(0, colon), std::vector<float>());
            float v[16] = {};
            size_t count = 0;
            ok = !filter.first.empty() && filters.size() <= MaxVoiceFilters &&
                 (colon == std::string::npos || PlayParseVector(value.substr(colon + 1), v, 1, 16, count));
            filter.second.assign(v, v + count);
        }
        else if (option == "--switch" || option == "--layer-volume")
            ok = ParseContainerEvent(option, value, events.emplace_back());
        else if (option == "--at" || option == "--listener")
        {
            // 3D with the AudioSource defaults: spatial blend 1, logarithmic rolloff from 1 m, 500 m at most.
            float v[4] = {};
            size_t count = 0;
            ok = PlayParseVector(value, v, 3, option == "--at" ? 3 : 4, count);
            spatial = true;
            desc.settings3D.spatialBlend = 1.0f;
            if (option == "--at")
                desc.position = Vec3{v[0], v[1], v[2]};
            else
            {
                listener.position = Vec3{v[0], v[1], v[2]};
                listener.rotation = Quat::AngleAxis(count == 4 ? v[3] : 0.0f, Vec3{0.0f, 1.0f, 0.0f});
            }
        }
        else
            return Fail(fmt::format("unknown option {}", option));
        if (!ok)
            return Fail(fmt::format("bad value for {}: '{}'", option, value));
    }
    if (root.empty() || resource.empty() || seconds <= 0.0 || (out.empty() && !device))
        return Fail("render needs --root DIR --resource PATH --seconds S and --out FILE (or --device)");
    const std::filesystem::path source = std::filesystem::path(root) / resource;
    const std::filesystem::path relative = source.lexically_normal().lexically_relative(std::filesystem::path(root).lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return Fail(fmt::format("'{}' is not under '{}'", resource, root));

    // The output is written as it is rendered, so a long render needs no more memory than a short one.
    std::FILE* file = nullptr;
    if (!out.empty() && !device && (file = std::fopen(out.c_str(), "wb")) == nullptr)
        return Fail(fmt::format("couldn't write {}", out));

    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<PlayStdoutSink>();
    Log::AddSink(sink);
    TypeRegistry::Start();
    AudioSettings::SetCurrent(&settings);
    int code = 0;
    // The sidecar's importer settings pick the compression and load type, as the cook would.
    std::vector<uint8_t> metaBytes;
    const std::string metaText = ReadWhole(source.string() + ".meta", metaBytes)
                                     ? std::string(metaBytes.begin(), metaBytes.end())
                                     : std::string();
    Arena arena(metaText.size() + 64, MemoryTag::Core);
    JSON::Value meta;
    const JSON::Value none;
    const bool haveMeta = !metaText.empty() && JSON::Parse(meta, metaText, arena) && meta.IsObject();
    const JSON::Value& importSettings = haveMeta ? meta.Get("importer").Get("settings") : none;
    std::vector<Object*> made;
    const bool container = IsContainerSource(source.string());
    auto* clip = container ? nullptr
                           : static_cast<AudioClip*>(
                                 AudioClipImporter::Instance().ImportWithSettings(source.string(), resource, importSettings));
    const uint64_t containerHandle = container ? ImportContainerSource(root, source.string(), resource, made) : 0;
    if (clip == nullptr && containerHandle == 0)
        code = Fail(fmt::format("'{}' couldn't be imported", resource));
    std::unique_ptr<AudioEngineCore::OfflineAudioLayer> owned;
    AudioEngineCore::OfflineAudioLayer* pull = nullptr;
    if (!device)
    {
        owned = std::make_unique<AudioEngineCore::OfflineAudioLayer>(rate, channels);
        pull = owned.get();
    }
    bool written = true;
    if (code == 0)
    {
        DeviceAudioEngine engine(std::move(owned));
        IAudioEngine* previous = AudioEngine::Install(&engine);
        engine.Core().ManualStreams = pull != nullptr; // streams are read between pulls, never late
        engine.Up(settings);
        engine.RegisterBuiltinEffects(1); // what --filter names
        engine.SetListenerPresent(true);
        if (spatial)
            engine.SetFixedListeners({listener});
        if (clip != nullptr)
            clip->virtualPath = resource;
        std::vector<AudioFilterDesc> filterDescs(filters.size());
        for (size_t f = 0; f < filters.size(); ++f)
        {
            filterDescs[f].effectName = filters[f].first.c_str();
            filterDescs[f].effectNameLength = filters[f].first.size();
            filterDescs[f].parameters = filters[f].second.data();
            filterDescs[f].parameterCount = filters[f].second.size();
        }
        desc.filters = filterDescs.empty() ? nullptr : filterDescs.data();
        desc.filterCount = filterDescs.size();
        uint32_t started = 0;
        std::vector<VoiceHandle> voices;
        for (uint32_t i = 0; i < copies; ++i)
            if (const VoiceHandle voice = AudioPlayback::Play(clip != nullptr ? clip->GetHandle() : containerHandle, desc); voice != 0)
            {
                voices.push_back(voice);
                ++started;
            }
        std::printf("started %u of %u voice(s)\n", started, copies);
        std::fflush(stdout);
        // Silence written for a sound that never played would pass for a render.
        if (started == 0)
            code = Fail(fmt::format("no voice started: '{}' couldn't be played (see the warnings above)", resource));
        const uint32_t outRate = device ? std::max(engine.OutputSampleRate(), 1u) : rate;
        const uint32_t outChannels = device ? std::max(engine.OutputChannels(), 1u) : channels;
        const auto frames = static_cast<uint64_t>(std::llround(seconds * outRate));
        const uint32_t period = outRate / 100; // the pump runs every 10 ms of output
        if (code == 0 && pull != nullptr)
        {
            std::vector<float> samples(static_cast<size_t>(period) * outChannels);
            for (uint64_t done = 0; done < frames; done += period)
            {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(period, frames - done));
                pull->Pull(samples.data(), n);
                const size_t count = static_cast<size_t>(n) * outChannels;
                written = written && (file == nullptr || std::fwrite(samples.data(), sizeof(float), count, file) == count);
                ApplyContainerEvents(events, voices, static_cast<double>(done + n) / outRate);
                AudioSystem::Instance().Pump();
                engine.Core().StepStreams();
            }
        }
        else if (code == 0)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ApplyContainerEvents(events, voices, seconds - std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
                AudioSystem::Instance().Pump();
            }
        }
        AudioSystem::Instance().Down();
        AudioEngine::Install(previous);
    }
    if (file != nullptr && (std::fclose(file) != 0 || !written) && code == 0)
        code = Fail(fmt::format("couldn't write {}", out));
    if (clip != nullptr)
        TypeRegistry::DestroyInstance(clip);
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        TypeRegistry::DestroyInstance(*it);
    AudioSettings::SetCurrent(nullptr);
    Log::Flush();
    Log::RemoveSink(sink.get());
    Log::Terminate();
    return code;
}
} // namespace Quillfern::AudioTool
