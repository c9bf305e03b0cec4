#pragma once
// A scratch project holding only the UI shader (and the engine include it reads), imported through the
// shader compiler: what the renderer's tests and benchmark load the shader from.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace Quillfern::UI
{
inline std::filesystem::path StartUIShaderProject(const std::string& name)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    const fs::path shaders = root / "Assets" / "Engine" / "Shaders";
    fs::create_directories(shaders);
    const fs::path source = fs::path(QF_CONTENT_DIR) / "Assets" / "Engine" / "Shaders";
    fs::copy(source / "UI.glsl", shaders / "UI.glsl", fs::copy_options::overwrite_existing);
    fs::copy(source / "UI.glsl.meta", shaders / "UI.glsl.meta", fs::copy_options::overwrite_existing);
    fs::copy(source / "Include", shaders / "Include", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Glsl::InstallShaderAssetCompiler();
    PathSchemes::Register("project", root.string());
    AssetDatabase::Initialize();
    AssetDatabase::ScanProjectDirectory();
    return root;
}

inline void StopUIShaderProject(const std::filesystem::path& root)
{
    AssetDatabase::Terminate();
    PathSchemes::Unregister("project");
    ShaderAsset::SetCompiler(nullptr);
    std::filesystem::remove_all(root);
}
} // namespace Quillfern::UI
