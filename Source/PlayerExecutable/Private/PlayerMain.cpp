// The player's entry: brings the engine up in a fixed order, runs the paced main loop until the last
// window closes, and takes everything down in reverse. Everything here runs on the main thread.
//
// Two phases name themselves in the log: RunPlayer (options, core services, the package, the exception
// guard and shutdown) and RunGame (manifest, settings, services, modules, window, boot scene and loop).

#include "BootManifest.h"
#include "BootSceneLoad.h"
#include "PlayerOptions.h"

#include <Quillfern/Audio/AudioModule.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/DynamicLibrary.h>
#include <Quillfern/Core/EngineModules.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/Profiler.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ScreenCapture.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Screen.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowEvents.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/VisualEffects/VisualEffectsModule.h>

#if TARNHOLM_DEVELOPER_OVERRIDES
#include "Render/Screenshot.h"
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr const char* Category = "Player";
constexpr const char* SourcePath = "Source/PlayerExecutable/Private/PlayerMain";

// The player build's own identity, shown in the product line (the engine's is separate).
constexpr const char* BuildVersion = "";
constexpr uint32_t BuildNumber = 36;
constexpr const char* BuildTime = "2026-11-14T17:53:06Z";

constexpr uint32_t ProjectSettingsDocument = 2;
constexpr uint32_t WindowIconsDocument = 3;

// One byte per engine module, in registration order: their addresses are the modules' owner tokens.
const char ModuleTokens[6] = {};

struct FrameContext
{
};

#define PLAYER_LOG(level, function, ...) QF_LOG_AT(level, Category, SourcePath, __LINE__, function, __VA_ARGS__)

// Closes the window whose close the operating system asked for; the close takes effect at the next pump.
class PlayerWindowPolicy final : public Object
{
public:
    void OnCloseRequested(const WindowCloseRequestedEvent& event)
    {
        PLAYER_LOG(LogLevel::Info, "OnCloseRequested", "close requested. Shutting down");
        WindowSystem::Close(event.window);
    }
};

bool MountContentPackage(const std::string& executableDirectory, std::string& error)
{
    const std::string packagePath = Path::Normalize(executableDirectory + "/Data/Content.qfpak");
    return AssetDatabase::MountPackage(packagePath, error);
}

void LoadPackagedProjectSettings(SettingsPaths& paths)
{
    paths.projectPath.clear();
    if (!AssetDatabase::GetPackageDocument(ProjectSettingsDocument, paths.projectText))
        paths.projectText.clear();
}

void RegisterGameExtensions()
{
    using RegisterFunction = void (*)(void*);
    DynamicLibrary::ModuleHandle self = DynamicLibrary::GetExecutableModule();
    if (auto function = reinterpret_cast<RegisterFunction>(
            DynamicLibrary::GetSymbol(self, "QuillfernRegisterCoreExtensions")))
        function(self);
}

void ApplyPackagedIcon(Window& window)
{
    std::string document;
    if (!AssetDatabase::GetPackageDocument(WindowIconsDocument, document))
        return;
    std::vector<IconImage> images;
    if (!ParseIconDocument(document, images))
    {
        PLAYER_LOG(LogLevel::Warn, "ApplyPackagedIcon", "package's icon is malformed (default icon used)");
        return;
    }
    std::vector<WindowIcon> icons;
    icons.reserve(images.size());
    for (const IconImage& image : images)
        icons.push_back({static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), image.pixels,
                         image.byteCount});
    window.SetIcons(icons.data(), icons.size());
}

// The --capture request of a run: requested once, then waited for.
struct PlayerCapture
{
    bool wanted = false;
    bool requested = false;
    bool delivered = false;
    bool success = false;
    bool givenUp = false; // the run reported the failure; a late result is not reported again
    int32_t framesWaited = 0;
};

void RequestPlayerCapture(const PlayerOptions& options, const std::shared_ptr<PlayerCapture>& capture)
{
    capture->requested = true;
    const bool queued = ScreenCapture::CaptureWindowToFile(
        WindowSystem::GetMainWindow(), options.capturePath, [capture, path = options.capturePath](const ScreenCaptureResult& result) {
            if (capture->givenUp)
                return;
            capture->delivered = true;
            capture->success = result.success;
            if (result.success)
                PLAYER_LOG(LogLevel::Info, "RunGame", "capture written: '{}' ({}x{})", path, result.width, result.height);
            else
                PLAYER_LOG(LogLevel::Error, "RunGame", "capture failed: '{}'", path);
        });
    if (!queued)
    {
        capture->delivered = true;
        PLAYER_LOG(LogLevel::Error, "RunGame", "capture failed: '{}'", options.capturePath);
    }
}

// The --screenshot-frame request of a run (developer builds): the game's screenshot of the main camera.
struct PlayerScreenshot
{
    bool requested = false;
    bool answered = false;
    int32_t framesWaited = 0;
};

#if TARNHOLM_DEVELOPER_OVERRIDES
// The camera the window shows on top: the highest priority among the registered cameras.
uint64_t FindMainCamera()
{
    uint64_t best = 0;
    int32_t bestPriority = INT32_MIN;
    for (uint64_t handle : RenderSystem::GetCameras())
    {
        const Camera* camera = Handle<Camera>(handle).Resolve();
        if (camera != nullptr && camera->_priority > bestPriority)
        {
            best = handle;
            bestPriority = camera->_priority;
        }
    }
    return best;
}

void StepPlayerScreenshot(const PlayerOptions& options, int64_t frameIndex, PlayerScreenshot& screenshot)
{
    if (options.screenshotFrame < 0 || screenshot.answered)
        return;
    if (!screenshot.requested && frameIndex == options.screenshotFrame)
    {
        screenshot.requested = true;
        if (!Screenshot::Take(Handle<Camera>(FindMainCamera())))
        {
            screenshot.answered = true;
            PLAYER_LOG(LogLevel::Info, "RunGame", "screenshot failed");
        }
        return;
    }
    std::string path;
    if (screenshot.requested && Screenshot::TakeSavedPath(path))
    {
        screenshot.answered = true;
        if (path.empty())
            PLAYER_LOG(LogLevel::Info, "RunGame", "screenshot failed");
        else
            PLAYER_LOG(LogLevel::Info, "RunGame", "screenshot saved: {}", path);
    }
}
#else
void StepPlayerScreenshot(const PlayerOptions&, int64_t, PlayerScreenshot&) {}
#endif

// Returns false when a --capture was asked for and not written.
bool RunMainLoop(const PlayerOptions& options)
{
    auto capture = std::make_shared<PlayerCapture>();
    capture->wanted = !options.capturePath.empty();
    const int32_t captureFrame = ResolveCaptureFrame(options);
    const TimeState* time = Time::GetState();
    FramePacer pacer(options.frames >= 1);
    FixedStepper stepper(time->fixedDeltaTime, time->maximumDeltaTime);
    FrameContext context;
    int32_t framesLeft = options.frames;
    int64_t frameIndex = 0;
    PlayerScreenshot screenshot;
    constexpr double CaptureGraceSeconds = 20.0;
    double graceStart = -1.0;

    while (WindowSystem::GetWindowCount() > 0)
    {
        if (!pacer.BeginFrame())
            continue;
        if (capture->wanted && !capture->requested && frameIndex == captureFrame)
            RequestPlayerCapture(options, capture);
        StepPlayerScreenshot(options, frameIndex, screenshot);
        if (frameIndex++ == options.loseDeviceFrame && RenderSystem::IsAvailable())
            RHI::SimulateDeviceLoss(RenderSystem::GetDevice(), options.failRebuilds);
        Time::BeginFrame(pacer.GetFrameDelta());
        SceneSystem::PumpSceneLoads();

        stepper.Configure(time->fixedDeltaTime, time->maximumDeltaTime);
        const double scaled = std::min(static_cast<double>(time->unscaledDeltaTime) * time->timeScale,
                                       static_cast<double>(time->maximumDeltaTime));
        const uint32_t steps = stepper.Advance(scaled);
        // One profiler scope a stage: the benchmark's zones.csv shows where a frame's CPU time goes.
        {
            QF_PROFILE_SCOPE("FixedUpdate");
            for (uint32_t step = 0; step < steps; ++step)
                FrameStages::Run(FrameStage::FixedUpdate, &context);
        }
        {
            QF_PROFILE_SCOPE("Update");
            FrameStages::Run(FrameStage::Update, &context);
        }
        {
            QF_PROFILE_SCOPE("UIUpdate");
            FrameStages::Run(FrameStage::UIUpdate, &context);
        }
        {
            QF_PROFILE_SCOPE("LateUpdate");
            FrameStages::Run(FrameStage::LateUpdate, &context);
        }
        {
            QF_PROFILE_SCOPE("EndFrame");
            FrameStages::Run(FrameStage::EndFrame, &context);
        }
        {
            QF_PROFILE_SCOPE("AssetRelease");
            AssetDatabase::Pump();
        }
        {
            QF_PROFILE_SCOPE("Render");
            FrameStages::Run(FrameStage::Render, &context);
        }

        if (framesLeft > 0)
            --framesLeft;
        if (framesLeft == 0)
        {
            // A capture still on its way keeps the loop running: 40 frames, and 20 s after the last frame of
            // the run as well, since the picture is read back and written off the main thread, which a busy
            // machine can leave far behind frames that draw little. One whose frame the run never reached
            // is not taken of another frame: it fails below.
            if (graceStart < 0.0)
                graceStart = Time::GetRealtime();
            const bool graceLeft = Time::GetRealtime() - graceStart < CaptureGraceSeconds;
            if (capture->requested && !capture->delivered && (capture->framesWaited++ < 40 || graceLeft))
                continue;
            if (screenshot.requested && !screenshot.answered && (screenshot.framesWaited++ < 40 || graceLeft))
                continue;
            PLAYER_LOG(LogLevel::Info, "RunGame", "--frames run complete after {} frame(s). Closing",
                       time->frameCount);
            WindowSystem::Close(WindowSystem::GetMainWindow());
            break;
        }
    }
    if (capture->wanted && !capture->delivered)
    {
        capture->givenUp = true;
        PLAYER_LOG(LogLevel::Error, "RunGame", "capture failed: '{}'", options.capturePath);
    }
    return !capture->wanted || capture->success;
}

// Manifest, settings, services, modules, window, boot scene and loop. Returns the exit code.
int RunGame(const PlayerOptions& options)
{
    BootManifest manifest;
    std::string error;
    if (!manifest.Read(error))
    {
        PLAYER_LOG(LogLevel::Fatal, "RunGame", "{}", error);
        return 1;
    }

    SettingsPaths settingsPaths = Settings::GetDefaultPaths();
    settingsPaths.userPath.clear();
    settingsPaths.userProjectPath.clear();
    LoadPackagedProjectSettings(settingsPaths);
    const std::string appData = Platform::GetLocalAppDataPath();
    if (Settings::IsUsableFolderName(manifest.productName) && !appData.empty())
        settingsPaths.userProjectPath = Path::Join(Path::Join(appData, manifest.productName), "Settings.ini");
    else
        PLAYER_LOG(LogLevel::Warn, "RunGame", "this build has no product name (player preferences can't be saved)");

    Settings::Initialize(settingsPaths);
    WindowSystem::Initialize();
    RenderSystem::Initialize();
    UISystem::Initialize();
    SceneSystem::Initialize();
    RegisterEngineModules(ModuleTokens);
    RegisterGameExtensions();

    PLAYER_LOG(LogLevel::Info, "RunGame", "{} {} (build {}, {}), {} scene(s)",
               manifest.productName.empty() ? std::string("Quillfern game") : manifest.productName, BuildVersion,
               BuildNumber, BuildTime, manifest.scenes.size());

    GameWindowRequest request;
    request.title = manifest.productName;
    request.screenWidth = options.screenWidth;
    request.screenHeight = options.screenHeight;
    request.screenFullscreen = options.screenFullscreen;
    request.monitor = options.monitor;
    Handle<Window> mainWindow(Screen::CreateGameWindow(request));
    if (mainWindow.Resolve() == nullptr)
    {
        PLAYER_LOG(LogLevel::Fatal, "RunGame", "main window creation failed");
        return 1;
    }
    ApplyPackagedIcon(*mainWindow.Resolve());

    auto policy = std::make_unique<PlayerWindowPolicy>();
    EventBus::Get().Subscribe<WindowCloseRequestedEvent>(policy.get(), &PlayerWindowPolicy::OnCloseRequested);

    if (manifest.scenes.empty())
    {
        PLAYER_LOG(LogLevel::Warn, "RunGame", "this build stages no scenes (window will be empty)");
    }
    else
    {
        std::string label;
        if (!LoadBootScene(manifest.scenes.front(), label))
        {
            PLAYER_LOG(LogLevel::Fatal, "RunGame", "the boot scene didn't load: {}", label);
            EventBus::Get().UnsubscribeAll(policy->GetHandle());
            return 1;
        }
    }

    bool captured = options.capturePath.empty();
    if (options.frames != 0)
        captured = RunMainLoop(options);
    else if (!captured)
        PLAYER_LOG(LogLevel::Error, "RunGame", "capture failed: '{}'", options.capturePath);

    EventBus::Get().UnsubscribeAll(policy->GetHandle());
    PLAYER_LOG(LogLevel::Info, "RunGame", "player exited after {} frame(s)", Time::GetState()->frameCount);
    return captured ? 0 : 2;
}

void Shutdown()
{
    SceneSystem::Terminate();
    AudioImpl::UnregisterPackage(); // the audio device closes with its statistics line while the log runs
    VisualEffects::UnregisterPackage(); // particle buffers and kernels go while the device and database live
    Settings::Terminate();
    UISystem::Terminate();
    AssetDatabase::Terminate();
    RenderSystem::Terminate();
    WindowSystem::Terminate();
    PathSchemes::Unregister("project");
    PathSchemes::Unregister("engine");
    Memory::LogReport();
    Log::Terminate();
    JobSystem::Terminate();
}

// Options, core services, the package, the exception guard and shutdown. Returns the exit code.
int RunPlayer(int argc, char** argv)
{
    const PlayerOptions options = ParsePlayerOptions(argc, argv);
    if (!options.usageError.empty())
    {
        std::fprintf(stderr, "tarnholm: %s\n%s\n", options.usageError.c_str(), PlayerUsage);
        return 1;
    }
    JobSystem::Initialize(JobSystemConfig{});
    LogConfig logConfig;
    logConfig.AllocateConsole = options.console;
    Log::Initialize(logConfig);
    TypeRegistry::Start();

    const std::string executableDirectory = Path::Parent(Platform::GetExecutablePath());
    if (executableDirectory.empty())
    {
        PLAYER_LOG(LogLevel::Fatal, "RunPlayer", "couldn't resolve this exe's directory");
        Log::Terminate();
        JobSystem::Terminate();
        return 1;
    }
    const std::string projectRoot = Path::Normalize(executableDirectory);
    PathSchemes::Register("project", projectRoot);
    PLAYER_LOG(LogLevel::Info, "RunPlayer", "project:// -> {}", projectRoot);

    int exitCode = 0;
    try
    {
        AssetDatabase::Initialize();
        std::string error;
        if (!MountContentPackage(executableDirectory, error))
        {
            PLAYER_LOG(LogLevel::Fatal, "RunPlayer", "{}", error);
            exitCode = 1;
        }
        else
        {
            exitCode = RunGame(options);
        }
    }
    catch (const std::exception& exception)
    {
        QF_LOG_AT(LogLevel::Fatal, "Core", SourcePath, __LINE__, "RunPlayer", "Exception caught: {}", exception.what());
        exitCode = -1;
    }
    catch (...)
    {
        QF_LOG_AT(LogLevel::Fatal, "Core", SourcePath, __LINE__, "RunPlayer", "Unknown exception caught");
        exitCode = -1;
    }
    Shutdown();
    return exitCode;
}
} // namespace
} // namespace Quillfern

int main(int argc, char** argv)
{
    return Quillfern::RunPlayer(argc, argv);
}
