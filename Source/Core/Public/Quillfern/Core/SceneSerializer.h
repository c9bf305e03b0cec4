#pragma once
// SceneSerializer: turning scene documents into live scenes (integration), the synchronous scene loads,
// the end-of-frame scene replacement, and the ".scene"/".prefab" importers.
//
// Integration is resumable, so a large document can be spread over several frames:
//
//   DocumentIntegration* integration = SceneSerializer::BeginIntegration(document, scene);
//   while (!SceneSerializer::IntegrateStep(integration, SceneSerializer::SteadyNow() + budgetNs))
//       ...next frame...
//   SceneSerializer::EndIntegration(integration);
//
// Everything here runs on the main thread; only document parsing may run elsewhere.

#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Guid.h>

#include <chrono>
#include <memory_resource>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quillfern
{
class Scene;
class SceneAsset;
class SceneDocument;
class SceneObject;
class TypeInfo;
struct DocumentRow;

// The state of one integration of a document into a scene; owned by its caller until EndIntegration.
struct DocumentIntegration;

// Asset guid -> asset handle of the assets one integration (or one composition) loaded for a scene.
using SceneAssetCache = std::pmr::unordered_map<Guid, uint64_t, GuidHash>;

// Components of one unloaded type met while a document was integrated.
struct UnresolvedRowGroup
{
    uint64_t typeHash = 0;
    std::string typeName; // empty when no placeholder named its type
    uint32_t count = 0;
};

// Optional process-wide observer of rows of unloaded types (tools install one; the player installs none,
// so the warnings are logged instead). Its operations run with the observer's mutex held: they must not
// install or remove observers.
class DocumentRowObserver
{
public:
    virtual ~DocumentRowObserver() = default;
    // Once per integration that met components of unloaded types.
    virtual void OnRowsLoaded(std::string_view sceneName, std::span<const UnresolvedRowGroup> groups) = 0;
    // A component row of an unloaded type kept verbatim while a document was re-encoded.
    virtual void OnRowUnconverted(uint64_t typeHash) = 0;
    // Called once when the observer is removed.
    virtual void Release() {}
};

namespace SceneSerializer
{
// Integration deadlines are points of the steady clock in its native nanosecond count.
inline constexpr int64_t NoDeadline = INT64_MAX;
inline int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The document must outlive the integration; the scene is borrowed.
DocumentIntegration* BeginIntegration(const SceneDocument& document, Scene& scene);
// Runs units of work until the steady clock reaches the deadline (at least one unit per call); true once
// the integration is complete. Null counts as complete.
bool IntegrateStep(DocumentIntegration* integration, int64_t deadline);
// In [0, 1]; 1 only once complete.
float IntegrationProgress(const DocumentIntegration* integration);
// Frees the state; null is allowed.
void EndIntegration(DocumentIntegration* integration);

// A document of the source's form holding copies of the given instance rows, the rows their layers'
// added-object ops name (with everything below them) and their added components' loose rows, owning all
// its data; null when rows is empty.
std::unique_ptr<SceneDocument> CopyInstanceRows(const SceneDocument& source, std::span<const DocumentRow* const> rows);

// Row ids of added-object operations (their root rows and every row below them), which composition
// builds instead of integration.
std::unordered_set<uint64_t> CollectAddedRows(const SceneDocument& document);

// Loads a referenced asset for a scene once per cache, holding one reference in the scene's heldAssets.
// False (not answered) without a scene, for the zero guid and document-marker guids, or when nothing
// loads the guid; the pointee type is not compared.
bool ResolveAssetGuid(SceneAssetCache& cache, Scene* scene, const Guid& guid, uint64_t& handle);
// ResolveAssetGuid for a reference a scene or composition reads: an asset guid that loads nothing for
// the scene is answered with the database's stand-in handle for it, so the reference is written back
// when the scene is saved instead of turning null. False where ResolveAssetGuid is for any other reason.
bool ResolveAssetReference(SceneAssetCache& cache, Scene* scene, const Guid& guid, uint64_t typeHash,
                           uint64_t& handle);

// Reads preserved data into a live object: cooked bytes as one object body, text bytes as a JSON field
// object. Empty bytes read nothing.
void ApplyPreservedBlob(std::span<const uint8_t> bytes, bool cooked, void* object, const TypeInfo* type,
                        PendingHandleList& fixups);

// True for UnresolvedComponent's type.
bool IsUnresolvedComponentType(const TypeInfo* type);

// The product of the guid with one reference held, when it is a scene asset holding a scene document;
// otherwise null after one ERROR naming the operation.
SceneAsset* AcquireSceneAsset(const Guid& guid, std::string_view operation);

// Synchronous loads. Each returns the registered scene's handle, or 0 (silently before the scene system
// starts and while a lifecycle callback runs).
uint64_t LoadSceneByGuid(const Guid& guid);
uint64_t LoadScene(std::string_view path);
// A play snapshot: "QNFP", u32 version 1, the source guid, then a cooked document.
uint64_t LoadSceneFromMemory(std::span<const uint8_t> block);

// Applies a pending scene replacement; the scene system's EndFrame stage calls it once per frame.
void ReplaceScenes();

// The file name without its extension ("Levels/New Scene.scene" -> "New Scene"); a name that is only an
// extension, or has none, stays whole.
std::string SceneNameFromPath(std::string_view path);

// The ".scene" and ".prefab" importers; the scene system registers them at start-up.
void RegisterImporters();
void UnregisterImporters();

// Installs the observer only when none is installed; true when it did.
bool SetRowObserver(DocumentRowObserver* observer);
// Removes the installed observer and calls its Release.
void ClearRowObserver();
// Tells the installed observer about an unconverted row; false when none is installed.
bool NotifyRowUnconverted(uint64_t typeHash);
// Hands an integration's groups of unloaded component types to the installed observer; false when none.
bool NotifyRowsLoaded(std::string_view sceneName, std::span<const UnresolvedRowGroup> groups);
} // namespace SceneSerializer
} // namespace Quillfern
