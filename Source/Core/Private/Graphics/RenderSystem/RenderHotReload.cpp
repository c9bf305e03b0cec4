// Shader hot reload: changed source paths are queued from any thread and drained once per frame on the
// main thread, where every shader in use whose source or includes changed is imported again and, when
// the import succeeds, takes the new programs in place (its pipelines are rebuilt on next use).

#include "RenderState.h"

#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <mutex>

namespace Quillfern::RenderSystem
{
namespace
{
constexpr const char* ReloadCategory = "Graphics";
constexpr const char* ReloadFile = "Source/Core/Private/Graphics/RenderSystem";

// Lower case with forward slashes: the form changed paths are compared in.
std::string ComparablePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        c = c == '\\' ? '/' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// A fresh import of the shader's source, or null (what failed is logged by the import itself, or here for
// a source no importer turns into a shader). warned: the no-importer warning was given.
ShaderAsset* ReimportShader(const ShaderAsset& shader, const std::string& sourcePath, bool& warned)
{
    warned = false;
    if (shader.virtualPath.empty())
    {
        Object* object = TypeRegistry::CreateInstance(ShaderAsset::StaticType(), MemoryTag::Asset);
        auto* fresh = dynamic_cast<ShaderAsset*>(object);
        if (fresh != nullptr && fresh->Import(sourcePath))
            return fresh;
        TypeRegistry::DestroyInstance(object);
        return nullptr;
    }
    IAssetImporter* importer = ImporterRegistry::FindByExtension(Path::Extension(sourcePath));
    if (importer == nullptr || importer->GetAssetTypeHash() != ShaderAsset::StaticType()->Hash)
    {
        QF_LOG_AT(LogLevel::Warn, ReloadCategory, ReloadFile, __LINE__, "Reimport", "shader '{}' changed (no importer makes a shader from it now)",
                  shader.virtualPath);
        warned = true;
        return nullptr;
    }
    Asset* imported = importer->ImportPath(sourcePath);
    if (auto* fresh = dynamic_cast<ShaderAsset*>(imported))
        return fresh;
    if (imported != nullptr)
        TypeRegistry::DestroyInstance(imported);
    return nullptr;
}
} // namespace

void QueueShaderReload(std::string_view path)
{
    RenderState* state = GetState();
    if (state == nullptr)
        return;
    std::lock_guard lock(state->hotReloadLock);
    state->pendingHotReloads.emplace_back(path);
}

bool PathInList(std::span<const std::string> list, std::string_view path)
{
    const std::string comparable = ComparablePath(path);
    return std::find(list.begin(), list.end(), comparable) != list.end();
}

void DrainHotReloads(RenderState& state)
{
    std::vector<std::string> pending;
    {
        std::lock_guard lock(state.hotReloadLock);
        pending.swap(state.pendingHotReloads);
    }
    if (pending.empty())
        return;
    // Import artifacts change under the library whenever anything imports: they never trigger a reload.
    const std::string library = ComparablePath(PathSchemes::Resolve("project://Library")) + "/";
    std::vector<std::string> changed;
    for (const std::string& path : pending)
        if (std::string comparable = ComparablePath(path); !comparable.starts_with(library))
            changed.push_back(std::move(comparable));
    if (changed.empty())
        return;
    const std::vector<uint64_t> inUse = state.shadersInUse; // the cache below may change the list
    for (uint64_t handle : inUse)
    {
        auto* shader = dynamic_cast<ShaderAsset*>(ObjectRegistry::Resolve(handle));
        if (shader == nullptr)
            continue;
        const std::string source = !shader->virtualPath.empty() ? Path::Normalize(PathSchemes::Resolve(shader->virtualPath))
                                   : !shader->dependencies.empty() ? shader->dependencies.front()
                                                                    : std::string();
        const bool affected = (!source.empty() && PathInList(changed, source)) ||
                              std::any_of(shader->dependencies.begin(), shader->dependencies.end(),
                                          [&](const std::string& dependency) { return PathInList(changed, dependency); });
        if (!affected)
            continue;
        const std::string& name = !shader->virtualPath.empty() ? shader->virtualPath : source;
        bool warned = false;
        ShaderAsset* fresh = source.empty() ? nullptr : ReimportShader(*shader, source, warned);
        if (fresh == nullptr)
        {
            if (!warned)
                QF_LOG_AT(LogLevel::Error, ReloadCategory, ReloadFile, __LINE__, "DrainHotReloads",
                          "shader '{}' hot reload failed (using the last-good binary)", name);
            continue;
        }
        // The variants the old shader served beyond its base are looked up in the new one as well.
        for (size_t v = 1; v < shader->variants.size(); ++v)
            fresh->GetOrCompileVariant(shader->variants[v].keywords);
        if (state.device != nullptr)
            RHI::WaitIdle(*state.device);
        shader->ApplyHotReload(*fresh);
        ++shader->version;
        for (auto it = state.pipelineCache.begin(); it != state.pipelineCache.end();)
        {
            if (it->second.shader != handle)
            {
                ++it;
                continue;
            }
            if (state.device != nullptr)
                RHI::DestroyResource(*state.device, it->second.pipeline);
            it = state.pipelineCache.erase(it);
        }
        QF_LOG_AT(LogLevel::Info, ReloadCategory, ReloadFile, __LINE__, "DrainHotReloads", "shader '{}' hot-reloaded", name);
        TypeRegistry::DestroyInstance(fresh);
    }
}
} // namespace Quillfern::RenderSystem
