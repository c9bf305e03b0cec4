#pragma once
// A throwaway project holding the engine shaders, with the services the scene pass needs started over
// it (headless window system, scenes, the render system); the device tests of the scene pass share it.
#include "RenderState.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace Quillfern::RenderSystem
{
// Makes the project under the temporary directory (named by tag and process) and starts the services.
inline std::filesystem::path StartSceneTestProject(const char* tag)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(::getpid()));
    fs::create_directories(root / "Assets");
    fs::copy(fs::path(QF_ENGINE_CONTENT_DIR) / "Engine", root / "Assets" / "Engine", fs::copy_options::recursive);
    Log::Initialize(LogConfig{false, false, "", false});
    Glsl::InstallShaderAssetCompiler();
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    WindowSystemConfig config;
    config.headless = true;
    WindowSystem::Initialize(config);
    SceneSystem::Initialize();
    Initialize();
    return root;
}

// Stops the services in reverse and removes the project.
inline void StopSceneTestProject(const std::filesystem::path& root)
{
    Terminate();
    JobSystem::Terminate(); // a test may have started the workers
    SceneSystem::Terminate();
    Settings::Terminate();
    WindowSystem::Terminate();
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    ShaderAsset::SetCompiler(nullptr);
    std::filesystem::remove_all(root);
}
} // namespace Quillfern::RenderSystem
