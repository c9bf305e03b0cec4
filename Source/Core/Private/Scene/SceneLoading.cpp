// Synchronous scene loads (by asset guid, by path, from a play snapshot) and the end-of-frame scene
// replacement. A loaded scene is built unregistered, integrated to the end, then registered; only then do
// its objects get OnCreate and OnEnable, so no callback ever sees a half-built scene.
#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>

#include <cstring>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint32_t SnapshotMagic = 0x50464E51; // "QNFP"
constexpr uint32_t SnapshotVersion = 1;
constexpr uint64_t SnapshotHeaderSize = 24;  // magic, version, source guid

bool LoadsRefused() { return !SceneSystem::IsInitialized() || SceneSystem::IsInCallback(); }

Scene* CreateLoadTarget(std::string_view name, const Guid& sourceGuid)
{
    Scene* scene = SceneSystem::CreateSceneRecord(name, false, false);
    if (scene != nullptr)
        scene->sourceGuid = sourceGuid;
    return scene;
}

void IntegrateToEnd(const SceneDocument& document, Scene& scene)
{
    DocumentIntegration* integration = SceneSerializer::BeginIntegration(document, scene);
    while (!SceneSerializer::IntegrateStep(integration, SceneSerializer::NoDeadline))
    {
    }
    SceneSerializer::EndIntegration(integration);
}

// Registration, activity, then OnCreate over every root's tree before OnEnable, then the event.
uint64_t ActivateLoadedScene(Scene& scene)
{
    SceneSystem::RegisterScene(&scene);
    // Roots are read by index: callbacks may not re-parent (refused), but they may request destruction,
    // which only marks objects until the end of the frame.
    for (size_t i = 0; i < scene.roots.size(); ++i)
        scene.roots[i]->RefreshActiveInHierarchy();
    for (size_t i = 0; i < scene.roots.size(); ++i)
        scene.roots[i]->RunCreateCallbacks();
    const uint64_t handle = scene.GetHandle();
    EventBus::Get().Publish(SceneLoadedEvent{handle});
    return handle;
}
} // namespace

namespace SceneSerializer
{
SceneAsset* AcquireSceneAsset(const Guid& guid, std::string_view operation)
{
    Asset* product = AssetDatabase::LoadProduct(guid);
    if (product == nullptr)
    {
        QF_LOG_ERROR("Scene", "{}: nothing resolves {}", operation, guid.ToString());
        return nullptr;
    }
    auto* asset = dynamic_cast<SceneAsset*>(product);
    if (product->GetTypeHash() != SceneAssetTypeHash || asset == nullptr)
    {
        QF_LOG_ERROR("Scene", "{}: {} isn't a scene", operation, guid.ToString());
        AssetDatabase::ReleaseRef(product);
        return nullptr;
    }
    if (!asset->document || asset->document->kind == DocumentKind::Prefab)
    {
        QF_LOG_ERROR("Scene", "{}: {} holds {}", operation, guid.ToString(),
                     asset->document ? "a prefab document" : "no document");
        AssetDatabase::ReleaseRef(product);
        return nullptr;
    }
    return asset;
}

uint64_t LoadSceneByGuid(const Guid& guid)
{
    if (LoadsRefused())
        return 0;
    SceneAsset* asset = AcquireSceneAsset(guid, "LoadSceneByGuid");
    if (asset == nullptr)
        return 0;
    Scene* scene = CreateLoadTarget(SceneNameFromPath(Path::Normalize(asset->virtualPath)), guid);
    if (scene == nullptr)
    {
        AssetDatabase::ReleaseRef(asset);
        return 0;
    }
    IntegrateToEnd(*asset->document, *scene);
    AssetDatabase::ReleaseRef(asset);
    return ActivateLoadedScene(*scene);
}

uint64_t LoadScene(std::string_view path)
{
    if (LoadsRefused())
        return 0;
    const std::string resolved = PathSchemes::Resolve(Path::Normalize(path));
    const MemoryBlock bytes = FileSystem::ReadBytes(resolved, MemoryTag::Scene);
    if (bytes.Empty())
    {
        QF_LOG_ERROR("Scene", "LoadScene: can't read '{}'", path);
        return 0;
    }
    std::unique_ptr<SceneDocument> document = ParseDocument({bytes.Data(), bytes.Size()});
    if (!document)
    {
        QF_LOG_ERROR("Scene", "LoadScene: malformed document '{}'", path);
        return 0;
    }
    if (document->kind == DocumentKind::Prefab)
    {
        QF_LOG_ERROR("Scene", "LoadScene: '{}' is a prefab document", path);
        return 0;
    }
    Scene* scene = CreateLoadTarget(SceneNameFromPath(path), AssetDatabase::FindGuidByPath(std::string(path)));
    if (scene == nullptr)
        return 0;
    IntegrateToEnd(*document, *scene);
    document.reset();
    return ActivateLoadedScene(*scene);
}

uint64_t LoadSceneFromMemory(std::span<const uint8_t> block)
{
    if (LoadsRefused())
        return 0;
    if (block.data() == nullptr || block.size() <= SnapshotHeaderSize)
    {
        QF_LOG_ERROR("Scene", "LoadSceneFromMemory: truncated snapshot");
        return 0;
    }
    uint32_t magic = 0;
    uint32_t version = 0;
    Guid source;
    std::memcpy(&magic, block.data(), 4);
    std::memcpy(&version, block.data() + 4, 4);
    std::memcpy(&source.A, block.data() + 8, 8);
    std::memcpy(&source.B, block.data() + 16, 8);
    if (magic != SnapshotMagic || version != SnapshotVersion)
    {
        QF_LOG_ERROR("Scene", "LoadSceneFromMemory: not a play snapshot");
        return 0;
    }
    MemoryBlock cooked(block.size() - SnapshotHeaderSize, MemoryTag::Scene);
    std::memcpy(cooked.Data(), block.data() + SnapshotHeaderSize, cooked.Size());
    std::unique_ptr<SceneDocument> document = ParseDocument({cooked.Data(), cooked.Size()});
    if (!document || document->kind == DocumentKind::Prefab)
    {
        QF_LOG_ERROR("Scene", "LoadSceneFromMemory: malformed snapshot document");
        return 0;
    }
    Scene* scene = CreateLoadTarget(document->name, source);
    if (scene == nullptr)
        return 0;
    document->IntegrateAll(*scene);
    document.reset();
    return ActivateLoadedScene(*scene);
}

void ReplaceScenes()
{
    SceneSystemState& state = SceneSystem::Get();
    if (state.replaceRequested == 0)
        return;
    const Guid guid = state.replaceGuid;
    const uint64_t keep = state.replaceKeepScene;
    state.replaceRequested = 0;
    state.replaceGuid = Guid{};
    state.replaceKeepScene = 0;

    // Acquired before anything is unloaded: a guid that names no scene leaves the world as it is.
    SceneAsset* asset = AcquireSceneAsset(guid, "ReplaceScenes");
    if (asset == nullptr)
        return;
    const std::span<const uint64_t> world = SceneSystem::GetWorldScenes();
    const std::vector<uint64_t> scenes(world.begin(), world.end());
    for (uint64_t scene : scenes)
        if (scene != keep)
            SceneSystem::UnloadScene(scene);
    SceneSystem::FlushDestroyQueue();

    const uint64_t loaded = LoadSceneByGuid(guid);
    AssetDatabase::ReleaseRef(asset);
    if (Scene::Resolve(loaded) != nullptr)
        SceneSystem::SetPrimaryScene(loaded);
}
} // namespace SceneSerializer
} // namespace Quillfern
