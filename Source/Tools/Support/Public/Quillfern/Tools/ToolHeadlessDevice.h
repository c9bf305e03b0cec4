#pragma once
// What the tools that run work on the graphics device without a window share: a temporary project holding
// the content folder's engine shaders (compiled on load), or a mounted content package, then the engine
// services up to the render system, and their teardown with the project removed. Tools that include this
// link the shader cook.
//
//   Tools::HeadlessDevice device;
//   if (!device.Start("qftool", content, false)) return 1;   // the reason printed to stderr
//   ... RenderSystem::RenderAll(nullptr, nullptr) ...
//   device.Stop();
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <signal.h>
#include <unistd.h>

namespace Quillfern::Tools
{
// A tool's SIGINT or SIGTERM ends it as the default action would.
inline void EndOnTerminationSignal(int number)
{
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigaction(number, &fallback, nullptr);
    raise(number);
}

class HeadlessDevice
{
public:
    ~HeadlessDevice() { Stop(); }

    // False, with the reason on stderr, when the engine shaders can't be copied or no device renders; the
    // services started are stopped by Stop either way.
    bool Start(const char* tool, const std::string& content, bool consoleLog)
    {
        namespace fs = std::filesystem;
        root = fs::temp_directory_path() / (std::string(tool) + "-" + std::to_string(::getpid()));
        std::error_code error;
        fs::create_directories(root / "Assets", error);
        fs::copy(fs::path(content) / "Assets" / "Engine", root / "Assets" / "Engine", fs::copy_options::recursive, error);
        if (error)
        {
            std::fprintf(stderr, "%s: the engine shaders under '%s' can't be copied: %s\n", tool, content.c_str(), error.message().c_str());
            fs::remove_all(root, error);
            root.clear();
            return false;
        }
        started = true;
        Log::Initialize(LogConfig{consoleLog, false, "", false});
        Glsl::InstallShaderAssetCompiler();
        PathSchemes::Register("project", root.string());
        AssetDatabase::Initialize();
        AssetDatabase::ScanProjectDirectory();
        return StartDevice(tool);
    }

    // The same services over a mounted content package (its engine shaders as cooked) instead of a project.
    bool StartOnPackage(const char* tool, const std::string& package, bool consoleLog)
    {
        started = true;
        Log::Initialize(LogConfig{consoleLog, false, "", false});
        Glsl::InstallShaderAssetCompiler();
        AssetDatabase::Initialize();
        std::string error;
        if (!AssetDatabase::MountPackage(std::filesystem::absolute(package).string(), error))
        {
            std::fprintf(stderr, "%s: cannot mount '%s': %s\n", tool, package.c_str(), error.c_str());
            return false;
        }
        return StartDevice(tool);
    }

    void Stop()
    {
        if (!started)
            return;
        started = false;
        RenderSystem::Terminate();
        JobSystem::Terminate();
        SceneSystem::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
        AssetDatabase::Terminate();
        ShaderAsset::SetCompiler(nullptr);
        if (!root.empty())
        {
            PathSchemes::Unregister("project");
            std::error_code error;
            std::filesystem::remove_all(root, error);
            root.clear();
        }
    }

    // The temporary project's folder while started.
    const std::filesystem::path& Root() const { return root; }

private:
    bool StartDevice(const char* tool)
    {
        // The window system turns the first SIGINT or SIGTERM into a close request that only an event pump
        // sees, and a tool on this device never pumps: it would run on. A handler of the tool's own, set
        // before, is one the window system leaves alone; a handler the tool already has stays.
        for (int number : {SIGINT, SIGTERM})
        {
            struct sigaction current{};
            if (sigaction(number, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction handler{};
            handler.sa_handler = EndOnTerminationSignal;
            sigemptyset(&handler.sa_mask);
            sigaction(number, &handler, nullptr);
        }
        WindowSystemConfig config;
        config.headless = true;
        WindowSystem::Initialize(config);
        SceneSystem::Initialize();
        if (!RenderSystem::Initialize() || !RenderSystem::IsAvailable())
        {
            std::fprintf(stderr, "%s: no Vulkan device here\n", tool);
            return false;
        }
        return true;
    }

    std::filesystem::path root;
    bool started = false;
};
} // namespace Quillfern::Tools
