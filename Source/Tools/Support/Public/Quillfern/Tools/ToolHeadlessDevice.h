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
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Quillfern::Tools
{
// The temporary project of the running tool, for its signal handler; empty when there is none.
inline char SignalProjectRoot[4096] = {};

// Removes the folder (and what it holds) under the parent's descriptor with calls a signal handler may make:
// no allocation, no lock. A pass that removed something is read again, as removing entries while reading a
// folder can skip some. True when the folder is gone.
inline bool RemoveTreeOnSignal(int parent, const char* name, int depth)
{
    const int folder = depth < 16 ? ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    for (bool removed = folder >= 0; removed;)
    {
        removed = false;
        ::lseek(folder, 0, SEEK_SET);
        alignas(8) char entries[1024];
        for (long size; (size = ::syscall(SYS_getdents64, folder, entries, sizeof(entries))) > 0;)
            for (long at = 0; at < size;)
            {
                // A kernel directory record: inode (8 bytes), offset (8), record length (2), type (1), name.
                unsigned short length = 0;
                std::memcpy(&length, entries + at + 16, sizeof(length));
                const char* entry = entries + at + 19;
                at += length;
                if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0)
                    continue;
                if (::unlinkat(folder, entry, 0) == 0 || RemoveTreeOnSignal(folder, entry, depth + 1))
                    removed = true;
            }
    }
    if (folder >= 0)
        ::close(folder);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// A tool's SIGINT or SIGTERM removes its temporary project and ends it as the default action would.
inline void EndOnTerminationSignal(int number)
{
    if (SignalProjectRoot[0] != '\0')
        RemoveTreeOnSignal(AT_FDCWD, SignalProjectRoot, 0);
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
        if (root.native().size() < sizeof(SignalProjectRoot))
            std::memcpy(SignalProjectRoot, root.c_str(), root.native().size() + 1);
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
            SignalProjectRoot[0] = '\0';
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
