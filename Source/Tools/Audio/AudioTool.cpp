// qfaudio: the audio module as the player runs it, on the recording engine.
//   qfaudio trace PACKAGE SCENE --frames N [--dt S]
// registers the engine modules, loads the scene from the cooked package, runs N frames through the
// engine's stages and prints every call the audio engine received, one a line:
//   frame N Name arg value ...
// (registration's calls are frame 0; buses by the id of the live mixer group that made them, numbers for
// others). Exit 0 on success, 1 when the package or scene doesn't load, 2 for
// a usage error.
//   qfaudio render --seconds S --out FILE [--rate R] [--channels C] [--period N] [--test-tone HZ:AMP]
// renders S seconds through the engine's mix on the offline device (pulled in periods of N frames) and
// writes raw interleaved f32; the test tone plays on a direct bus.
//   qfaudio analyze FILE --rate R --channels C [--from S] [--to S]
// prints per channel "channel {c}: peak .. dBFS, rms .. dBFS, pitch .. Hz, gaps .." or "channel {c}: silence".
//   qfaudio mixer check FILE        "valid", or the import's ERROR text and exit 1
//   qfaudio mixer export IN OUT     imports a ".mixer" source and writes it back canonically
//   qfaudio mixer cook IN OUT       imports a ".mixer" source and writes its cooked record with its strings
//   qfaudio mixer live FILE --frames N [--at F ...]   the mixer applied on the recording engine, traced
//   qfaudio mixer load FILE         loads such a cooked file, cooks it again and prints "same bytes" when
//                                   the two records and string tables agree (exit 1 otherwise)
#include "AudioAnalysis.h"
#include "AudioTool.h"
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Audio/AudioMixerLive.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Tools/ToolScenePlayer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>
#include <memory>

namespace Quillfern
{
namespace
{
const char AudioToolOwnerTokens[6] = {};
// The package's project settings document.
constexpr uint32_t AudioToolProjectSettingsDocument = 2;

int AudioToolUsage()
{
    std::fprintf(stderr, "usage: qfaudio trace PACKAGE SCENE --frames N [--dt S]\n"
                         "       qfaudio render --seconds S --out FILE [--rate R] [--channels C] [--period N] "
                         "[--test-tone HZ:AMP]\n"
                         "       qfaudio analyze FILE --rate R --channels C [--from S] [--to S] [--tone HZ]\n"
                         "       qfaudio mixer check FILE | export IN OUT | cook IN OUT | load FILE\n"
                         "       qfaudio mixer live FILE --frames N [--at F transition ID:W[,ID:W] SECONDS] [--at F set NAME=V] "
                         "[--at F clear NAME]\n"
                         "       qfaudio effect NAME [--param INDEX=VALUE]... --input tone:HZ:AMP|noise|impulse|silence "
                         "--seconds S --out FILE [--rate R] [--channels C] [--side tone:HZ:AMP]\n");
    return 2;
}

template <typename T> bool AudioToolParse(const char* text, T& out)
{
    const std::string_view view(text);
    const auto result = std::from_chars(view.data(), view.data() + view.size(), out);
    return result.ec == std::errc() && result.ptr == view.data() + view.size();
}

// Everything after the services start; the caller stops them whatever this returns.
int AudioTraceMounted(const std::string& package, const std::string& scenePath, uint32_t frames, double dt)
{
    std::string error;
    if (!AssetDatabase::MountPackage(std::filesystem::absolute(package).string(), error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SettingsPaths paths = Settings::GetDefaultPaths();
    paths.userPath.clear();
    paths.userProjectPath.clear();
    paths.projectPath.clear();
    if (!AssetDatabase::GetPackageDocument(AudioToolProjectSettingsDocument, paths.projectText))
        paths.projectText.clear();
    Settings::Initialize(paths);
    SceneSystem::Initialize();

    RecordingAudioEngine& engine = RecordingAudioEngine::Shared();
    AudioEngine::Install(&engine);
    engine.SetFrame(0);
    RegisterEngineModules(AudioToolOwnerTokens);

    const Guid guid = Tools::FindPackageScene(scenePath);
    Scene* scene = guid.IsZero() ? nullptr : Scene::Resolve(SceneSerializer::LoadSceneByGuid(guid));
    if (scene == nullptr)
    {
        std::fprintf(stderr, "the scene '%s' didn't load\n", scenePath.c_str());
        return 1;
    }
    // Printed and cleared after registration and after every frame: the engine keeps only its latest calls.
    // Buses are named by the live mixer group that made them; others keep their numbers.
    AudioTool::BusNames names;
    const auto print = [&]() {
        for (AudioMixer* mixer : AudioMixerLive::LiveMixers())
            if (const AudioMixerLiveState* live = AudioMixerLive::Of(*mixer))
                AudioTool::NoteBusNames(*live, names);
        for (const AudioEngineCall& call : engine.Calls())
            std::printf("frame %u %s%s\n", call.frame, call.name.c_str(), AudioTool::NameBuses(call.arguments, names).c_str());
        engine.ClearCalls();
    };
    print();
    const TimeState* time = Time::GetState();
    FixedStepper stepper(time->fixedDeltaTime, time->maximumDeltaTime);
    for (uint32_t frame = 1; frame <= frames; ++frame)
    {
        engine.SetFrame(frame);
        Tools::RunToolFrame(stepper, dt, nullptr);
        print();
    }
    // Container playbacks hold their assets, so they end before the scene and the asset database do.
    AudioSystem::Instance().Down();
    return 0;
}

int AudioTrace(int argc, char** argv)
{
    if (argc < 4)
        return AudioToolUsage();
    const std::string package = argv[2];
    const std::string scenePath = argv[3];
    // The frame count is required and a whole number.
    int64_t frames = -1;
    double dt = 1.0 / 60.0;
    for (int i = 4; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return AudioToolUsage();
        if (option == "--frames" && AudioToolParse(argv[i + 1], frames) && frames >= 0 && frames <= 1000000)
            ++i;
        else if (option == "--dt" && AudioToolParse(argv[i + 1], dt) && dt > 0 && dt <= 10)
            ++i;
        else
            return AudioToolUsage();
    }
    if (frames < 0)
        return AudioToolUsage();

    Log::Initialize(LogConfig{false, false, "", false});
    JobSystem::Initialize(JobSystemConfig{});
    const std::string root = Path::Normalize(std::filesystem::absolute(package).parent_path().string());
    PathSchemes::Register("project", root);
    AssetDatabase::Initialize();
    const int code = AudioTraceMounted(package, scenePath, uint32_t(frames), dt);
    SceneSystem::Terminate();
    Settings::Terminate();
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    JobSystem::Terminate();
    Log::Terminate();
    return code;
}

int AudioRender(int argc, char** argv)
{
    AudioEngineCore::OfflineRenderOptions options;
    std::string out;
    bool haveSeconds = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return AudioToolUsage();
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--seconds")
            ok = haveSeconds = AudioToolParse(value, options.Seconds) && options.Seconds > 0 && options.Seconds <= 3600;
        else if (option == "--out")
            out = value;
        else if (option == "--rate")
            ok = AudioToolParse(value, options.SampleRate) && options.SampleRate >= 8000 && options.SampleRate <= 384000;
        else if (option == "--channels")
            ok = AudioToolParse(value, options.Channels) && options.Channels >= 1 && options.Channels <= 8;
        else if (option == "--period")
            ok = AudioToolParse(value, options.PeriodFrames) && options.PeriodFrames >= 1 && options.PeriodFrames <= 65536;
        else if (option == "--test-tone")
        {
            const std::string_view tone = value;
            const size_t colon = tone.find(':');
            ok = colon != std::string_view::npos &&
                 AudioToolParse(std::string(tone.substr(0, colon)).c_str(), options.ToneFrequency) &&
                 AudioToolParse(std::string(tone.substr(colon + 1)).c_str(), options.ToneAmplitude) &&
                 options.ToneFrequency > 0 && options.ToneAmplitude >= 0 && options.ToneAmplitude <= 16;
            options.Tone = ok;
        }
        else
            ok = false;
        if (!ok)
            return AudioToolUsage();
    }
    // Shorter than one frame at the chosen rate renders nothing.
    if (!haveSeconds || out.empty() || std::llround(options.Seconds * options.SampleRate) < 1)
        return AudioToolUsage();
    // A tone at or above half the rate folds back as a different pitch; a non-finite one is not a tone.
    if (options.Tone && !(std::isfinite(options.ToneFrequency) && options.ToneFrequency < options.SampleRate / 2.0))
        return AudioToolUsage();
    const std::vector<float> samples = AudioEngineCore::RenderOffline(options);
    if (samples.empty())
    {
        std::fprintf(stderr, "qfaudio: the mix refused %u channel(s) at %u Hz\n", options.Channels, options.SampleRate);
        return 1;
    }
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr || std::fwrite(samples.data(), sizeof(float), samples.size(), file) != samples.size())
    {
        if (file != nullptr)
            std::fclose(file);
        std::fprintf(stderr, "qfaudio: couldn't write %s\n", out.c_str());
        return 1;
    }
    std::fclose(file);
    return 0;
}

int AudioAnalyze(int argc, char** argv)
{
    if (argc < 3)
        return AudioToolUsage();
    const std::string path = argv[2];
    uint32_t rate = 0;
    uint32_t channels = 0;
    double from = 0.0;
    double to = -1.0;
    double tone = 0.0;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return AudioToolUsage();
        const char* value = argv[++i];
        bool ok = false;
        if (option == "--rate")
            ok = AudioToolParse(value, rate) && rate > 0 && rate <= 384000;
        else if (option == "--channels")
            ok = AudioToolParse(value, channels) && channels >= 1 && channels <= 64;
        else if (option == "--from")
            ok = AudioToolParse(value, from) && std::isfinite(from) && from >= 0;
        else if (option == "--to")
            ok = AudioToolParse(value, to) && std::isfinite(to) && to >= 0;
        else if (option == "--tone")
            ok = AudioToolParse(value, tone) && std::isfinite(tone) && tone > 0;
        if (!ok)
            return AudioToolUsage();
    }
    if (rate == 0 || channels == 0)
        return AudioToolUsage();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        std::fprintf(stderr, "qfaudio: couldn't read %s\n", path.c_str());
        return 1;
    }
    std::vector<float> samples;
    std::vector<unsigned char> bytes;
    unsigned char buffer[16384];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    if (readFailed)
    {
        std::fprintf(stderr, "qfaudio: couldn't read %s\n", path.c_str());
        return 1;
    }
    const size_t frameBytes = sizeof(float) * channels;
    if (bytes.empty() || bytes.size() % frameBytes != 0)
    {
        std::fprintf(stderr, "qfaudio: %s holds %zu bytes, not a whole number of %u-channel f32 frames\n", path.c_str(),
                     bytes.size(), channels);
        return 1;
    }
    samples.resize(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    const size_t frames = samples.size() / channels;
    // Positions past the end are clamped while still in double, so no out-of-range conversion happens.
    const auto frameAt = [&](double seconds) {
        return static_cast<size_t>(std::min(static_cast<double>(frames), seconds * rate));
    };
    const size_t begin = frameAt(from);
    const size_t end = to < 0 ? frames : frameAt(to);
    const size_t span = end > begin ? end - begin : 0;
    for (uint32_t c = 0; c < channels; ++c)
        std::printf("%s\n", tone > 0.0 ? AudioEngineCore::AnalyzeTone(samples.data() + begin * channels, span, channels, c, rate, tone).c_str()
                                       : AudioEngineCore::AnalyzeChannel(samples.data() + begin * channels, span, channels, c, rate).c_str());
    return 0;
}

// Keeps the ERROR lines the mixer logs, to print them as the command's own output.
class AudioToolErrorSink final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        if (static_cast<LogLevel>(event.Level) == LogLevel::Error)
            Errors.emplace_back(event.Message);
    }
    void Flush() override {}
    std::vector<std::string> Errors;
};

// A cooked mixer file: the string count, each string (u32 length, bytes), the record size, the record.
std::vector<uint8_t> AudioToolCookMixer(AudioMixer& mixer)
{
    std::vector<uint8_t> record, payload, file;
    CookedStringTable strings;
    CookedWriter writer(record, strings);
    CookedWriter payloadWriter(payload, strings);
    mixer.Cook(writer, payloadWriter);
    const auto put = [&file](uint32_t value) { file.insert(file.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4); };
    put(static_cast<uint32_t>(strings.Strings.size()));
    for (const std::string& text : strings.Strings)
    {
        put(static_cast<uint32_t>(text.size()));
        file.insert(file.end(), text.begin(), text.end());
    }
    put(static_cast<uint32_t>(record.size()));
    file.insert(file.end(), record.begin(), record.end());
    return file;
}

bool AudioToolLoadMixer(const uint8_t* data, uint64_t size, AudioMixer& mixer)
{
    CookedReader file(data, size);
    uint32_t count = 0;
    if (!file.Read(count) || count > file.Remaining() / 4)
        return false;
    CookedFlatStrings strings;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t length = 0;
        if (!file.Read(length) || length > file.Remaining())
            return false;
        strings.Append(std::string_view(reinterpret_cast<const char*>(data + file.Cursor), length));
        file.Cursor += length;
    }
    uint32_t recordSize = 0;
    if (!file.Read(recordSize) || recordSize != file.Remaining())
        return false;
    CookedReader record(data + file.Cursor, recordSize);
    strings.Attach(record);
    CookedReader none;
    return mixer.LoadCooked(record, none);
}

int AudioMixerCommand(int argc, char** argv)
{
    if (argc < 4)
        return AudioToolUsage();
    const std::string_view verb = argv[2];
    const bool twoPaths = verb == "export" || verb == "cook";
    if ((twoPaths && argc != 5) || (!twoPaths && (argc != 4 || (verb != "check" && verb != "load"))))
        return AudioToolUsage();
    Log::Initialize(LogConfig{false, false, "", false});
    auto sink = std::make_shared<AudioToolErrorSink>();
    Log::AddSink(sink);
    TypeRegistry::Start();
    auto* mixer = static_cast<AudioMixer*>(TypeRegistry::CreateInstance(AudioMixer::StaticType(), MemoryTag::Asset));
    int code = 0;
    if (verb == "load")
    {
        const MemoryBlock bytes = FileSystem::ReadBytes(argv[3], MemoryTag::Asset);
        const bool loaded = AudioToolLoadMixer(bytes.Data(), bytes.Size(), *mixer);
        const std::vector<uint8_t> again = loaded ? AudioToolCookMixer(*mixer) : std::vector<uint8_t>();
        const bool same = loaded && again.size() == bytes.Size() && std::equal(again.begin(), again.end(), bytes.Data());
        std::printf("%s: %zu groups, %zu snapshots, %s\n", loaded ? "loaded" : "not loaded", mixer->groups.size(),
                    mixer->snapshots.size(), same ? "same bytes" : "different bytes");
        code = same ? 0 : 1;
    }
    else if (!mixer->Import(argv[3]))
        code = 1;
    else if (verb == "check")
        std::printf("valid\n");
    else if (verb == "export")
        code = mixer->Export(argv[4]) ? 0 : 1;
    else
    {
        const std::vector<uint8_t> file = AudioToolCookMixer(*mixer);
        code = FileSystem::WriteBytes(argv[4], file.data(), file.size()) ? 0 : 1;
    }
    Log::Flush();
    for (const std::string& error : sink->Errors)
        std::printf("%s\n", error.c_str());
    TypeRegistry::DestroyInstance(mixer);
    Log::RemoveSink(sink.get());
    Log::Terminate();
    return code;
}
} // namespace
} // namespace Quillfern

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == "trace")
        return Quillfern::AudioTrace(argc, argv);
    if (argc >= 3 && std::string_view(argv[1]) == "mixer" && std::string_view(argv[2]) == "live")
        return Quillfern::AudioTool::RunMixerLive(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "mixer")
        return Quillfern::AudioMixerCommand(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "render")
    {
        for (int i = 2; i < argc; ++i)
            if (std::string_view(argv[i]) == "--resource" || std::string_view(argv[i]) == "--root")
                return Quillfern::AudioTool::RenderResource(argc, argv);
        return Quillfern::AudioRender(argc, argv);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "analyze")
        return Quillfern::AudioAnalyze(argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "effect")
        return Quillfern::AudioTool::Effect(argc, argv);
    if (argc >= 2)
        return Quillfern::AudioTool::RunCodecCommand(argc, argv);
    return Quillfern::AudioToolUsage();
}
