// The ".scene" and ".prefab" importers, the observer of rows of unloaded types, and scene names.
#include <Quillfern/Core/AssetImporter.h>
#include <Quillfern/Core/ImporterRegistry.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <mutex>

namespace Quillfern
{
namespace SceneInternal
{
// Creates an asset of the type under the Asset tag and imports the file into it; the half-built asset
// is destroyed when the import fails.
Asset* ImportAs(const TypeInfo* type, std::string_view path)
{
    auto* asset = dynamic_cast<Asset*>(TypeRegistry::CreateInstance(type, MemoryTag::Asset));
    if (asset != nullptr && asset->Import(path))
        return asset;
    TypeRegistry::DestroyInstance(asset);
    return nullptr;
}

class SceneAssetImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return SceneAssetTypeHash; }
    Asset* ImportPath(std::string_view absolutePath) override { return ImportAs(SceneAsset::StaticType(), absolutePath); }
    bool IsUserCreatable() const override { return true; }
    std::string_view GetMenuPath() const override { return "Scene"; }
    std::string_view GetDefaultFileName() const override { return "New Scene.scene"; }
    Asset* CreateDraft() override
    {
        auto* asset = static_cast<SceneAsset*>(TypeRegistry::CreateInstance(SceneAsset::StaticType(), MemoryTag::Asset));
        if (asset == nullptr)
            return nullptr;
        auto draft = std::make_unique<SceneDocument>();
        draft->kind = DocumentKind::Scene;
        draft->form = DocumentForm::Text;
        draft->formatVersion = 1;
        draft->nextLocalId = 1;
        draft->engineHash = 0;
        asset->document = std::move(draft);
        return asset;
    }
};

class PrefabAssetImporter final : public IAssetImporter
{
public:
    uint64_t GetAssetTypeHash() const override { return PrefabAssetTypeHash; }
    Asset* ImportPath(std::string_view absolutePath) override { return ImportAs(PrefabAsset::StaticType(), absolutePath); }
};

SceneAssetImporter SceneImporter;
PrefabAssetImporter PrefabImporter;

struct ObserverSlot
{
    std::mutex Mutex;
    DocumentRowObserver* Observer = nullptr;
};

ObserverSlot& Observer()
{
    static ObserverSlot slot;
    return slot;
}
} // namespace SceneInternal

namespace SceneSerializer
{
void RegisterImporters()
{
    ImporterRegistry::Register(SceneAssetTypeHash, &SceneInternal::SceneImporter, {".scene"});
    ImporterRegistry::Register(PrefabAssetTypeHash, &SceneInternal::PrefabImporter, {".prefab"});
}

void UnregisterImporters()
{
    ImporterRegistry::Unregister(&SceneInternal::SceneImporter);
    ImporterRegistry::Unregister(&SceneInternal::PrefabImporter);
}

std::string SceneNameFromPath(std::string_view path)
{
    std::string name = Path::FileName(path);
    const std::string extension = Path::Extension(path);
    if (!extension.empty() && extension.size() < name.size() && name.ends_with(extension))
        name.resize(name.size() - extension.size());
    return name;
}

bool SetRowObserver(DocumentRowObserver* observer)
{
    SceneInternal::ObserverSlot& slot = SceneInternal::Observer();
    std::lock_guard lock(slot.Mutex);
    if (observer == nullptr || slot.Observer != nullptr)
        return false;
    slot.Observer = observer;
    return true;
}

void ClearRowObserver()
{
    SceneInternal::ObserverSlot& slot = SceneInternal::Observer();
    DocumentRowObserver* removed = nullptr;
    {
        std::lock_guard lock(slot.Mutex);
        removed = slot.Observer;
        slot.Observer = nullptr;
    }
    // Released outside the lock: Release may free the observer or log.
    if (removed != nullptr)
        removed->Release();
}

bool NotifyRowUnconverted(uint64_t typeHash)
{
    SceneInternal::ObserverSlot& slot = SceneInternal::Observer();
    std::lock_guard lock(slot.Mutex);
    if (slot.Observer == nullptr)
        return false;
    slot.Observer->OnRowUnconverted(typeHash);
    return true;
}

bool NotifyRowsLoaded(std::string_view sceneName, std::span<const UnresolvedRowGroup> groups)
{
    SceneInternal::ObserverSlot& slot = SceneInternal::Observer();
    std::lock_guard lock(slot.Mutex);
    if (slot.Observer == nullptr)
        return false;
    slot.Observer->OnRowsLoaded(sceneName, groups);
    return true;
}
} // namespace SceneSerializer
} // namespace Quillfern
