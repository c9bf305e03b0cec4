// qfaudio: the audio module as the player runs it, on the recording engine.
//   qfaudio trace PACKAGE SCENE --frames N [--dt S]
// registers the engine modules, loads the scene from the cooked package, runs N frames through the
// engine's stages and prints every call the audio engine received, one a line:
//   frame N Name arg value ...
// (registration's calls are frame 0). Exit 0 on success, 1 when the package or scene doesn't load, 2 for
// a usage error.
#include "AudioTool.h"
#include "RecordingAudioEngine.h"

#include <Quillfern/Audio/AudioEngine.h>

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

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quillfern
{
namespace
{
const char AudioToolOwnerTokens[6] = {};
// The package's project settings document.
constexpr uint32_t AudioToolProjectSettingsDocument = 2;

int AudioToolUsage()
{
    std::fprintf(stderr, "usage: qfaudio trace PACKAGE SCENE --frames N [--dt S]\n");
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
    Animation::RegisterPackage(&AudioToolOwnerTokens[0]);
    Audio::RegisterPackage(&AudioToolOwnerTokens[1]);
    Net::RegisterPackage(&AudioToolOwnerTokens[2]);
    Physics3D::RegisterPackage(&AudioToolOwnerTokens[3]);
    PostProcessing::RegisterPackage(&AudioToolOwnerTokens[4]);
    VisualEffects::RegisterPackage(&AudioToolOwnerTokens[5]);

    const Guid guid = Tools::FindPackageScene(scenePath);
    Scene* scene = guid.IsZero() ? nullptr : Scene::Resolve(SceneSerializer::LoadSceneByGuid(guid));
    if (scene == nullptr)
    {
        std::fprintf(stderr, "the scene '%s' didn't load\n", scenePath.c_str());
        return 1;
    }
    // Printed and cleared after registration and after every frame: the engine keeps only its latest calls.
    std::fputs(engine.FormatCalls().c_str(), stdout);
    engine.ClearCalls();
    const TimeState* time = Time::GetState();
    FixedStepper stepper(time->fixedDeltaTime, time->maximumDeltaTime);
    for (uint32_t frame = 1; frame <= frames; ++frame)
    {
        engine.SetFrame(frame);
        Tools::RunToolFrame(stepper, dt, nullptr);
        std::fputs(engine.FormatCalls().c_str(), stdout);
        engine.ClearCalls();
    }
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
} // namespace
} // namespace Quillfern

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string_view(argv[1]) == "trace")
        return Quillfern::AudioTrace(argc, argv);
    if (argc >= 2)
        return Quillfern::AudioTool::RunCodecCommand(argc, argv);
    return Quillfern::AudioToolUsage();
}
