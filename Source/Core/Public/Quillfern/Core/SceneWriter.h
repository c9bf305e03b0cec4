#pragma once
// Saving live objects back to documents: a whole scene (scene files and play snapshots), a subtree as a
// prefab document, an empty variant document, and prefab documents assembled row by row from scratch
// objects. Prefab instances are written as one instance row each, carrying their freshly derived
// overrides.
//
//   std::unique_ptr<SceneDocument> document = SceneSerializer::BuildSceneDocument(scene, DocumentForm::Text);
//   std::string text = SceneSerializer::WriteDocumentJSON(*document);
//
// Local ids are handed out once and stay on live objects and components: the scene writer fills only ids
// that are 0, from the scene's nextLocalId, so writing the same scene twice gives the same ids. Only the
// subtree writer renumbers. Main thread only; the writers push a resolver scope while rows are written.
// Log category "Scene".

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SceneDocument.h>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Quillfern
{
class Component;
class PrefabAsset;
class Scene;
class SceneObject;
class TypeInfo;
struct PrefabInstanceRecord;

// Bit 63 marks a builder placeholder handle: a local id standing in a field for the row of that id.
inline constexpr uint64_t PlaceholderHandleBit = 0x8000000000000000ull;

namespace SceneSerializer
{
// A new Scene document of the scene's live objects, named after the scene. Objects and components that
// have no local id get one from the scene's counter.
std::unique_ptr<SceneDocument> BuildSceneDocument(Scene& scene, DocumentForm form);
// A new Prefab document of the object and everything below it, named after the object; the subtree's
// local ids are renumbered from 1 and prefab instances inside it are written as plain objects.
std::unique_ptr<SceneDocument> BuildSubtreeDocument(SceneObject& object, DocumentForm form);
// A new text Prefab document named after the path's file, with that base, no rows and an empty layer.
std::unique_ptr<SceneDocument> NewVariantDocument(const Guid& base, std::string_view path);

// One object row (SceneObject's type hash whatever the object's class) with its live components.
DocumentRow BuildObjectRow(SceneDocument& document, SceneObject& object, uint64_t parentId);
// One component row; a placeholder of an unloaded type gives back its preserved data unchanged and counts
// in the document's unresolvedCount.
ComponentRow BuildComponentRow(SceneDocument& document, Component& component, const TypeInfo* type, uint64_t id);
// The object's fields as the type, in the document's form (JSON strings kept in its string pool).
RowFields EncodeObjectFields(SceneDocument& document, const void* object, const TypeInfo* type);
// One WARN when a written document carries component rows of unloaded types.
void ReportPreservedRows(std::string_view name, int32_t unresolvedCount);

// Saves the scene through the asset database at path (its file name becomes the scene's name). True only
// when the file now holds the document just written. False without a message when the scene system is
// not started, the handle is stale, a lifecycle callback runs or the scene is not loaded.
bool SaveSceneToFile(uint64_t sceneHandle, std::string_view path, DocumentForm form);
// A play snapshot ("QNFP", u32 1, the scene's source guid, the cooked document) for LoadSceneFromMemory.
// False with the block untouched on the refusals above or when the document cannot be cooked.
bool SaveSceneSnapshot(uint64_t sceneHandle, MemoryBlock& out);

// What the row emitters share while a scene document is written.
struct SceneWriterState
{
    SceneDocument* document = nullptr;
    Scene* scene = nullptr;
    // Ids already written to the document; a node that brings an id of its own (one a prefab gave it)
    // and would repeat one of these gets a fresh id instead. Null: not tracked.
    std::unordered_set<uint64_t>* usedIds = nullptr;
    // Instances whose row ids were given out before any row was written (plain rows may already name nodes
    // inside them by those ids): such an instance's row keeps its id although it is among usedIds.
    const std::unordered_set<const PrefabInstanceRecord*>* reservedInstances = nullptr;
};

// Appends one instance row for an instance root (and the rows its overrides add, before it). The caller
// has pushed the writer's resolver scope. An object whose instance index names no record writes nothing.
void EmitInstanceRow(SceneDocument& document, Scene& scene, SceneObject& root, uint64_t parentId);
// Appends plain rows for the object's live subtree, parents first, giving ids from the scene's counter to
// nodes without one.
void EmitSubtreeRows(SceneWriterState& state, SceneObject& object, uint64_t parentId);
} // namespace SceneSerializer

// Assembles a prefab document row by row from scratch objects (model importers and tools):
//
//   PrefabDocumentBuilder builder;
//   builder.Begin("Crate", 1);
//   builder.GetScratch()->name = "Crate";
//   builder.AddComponent(TypeOf<MeshRenderer>());
//   builder.EmitRow(1, 0, ids);
//   PrefabAsset* prefab = builder.Finish();   // null when no row was emitted
//   builder.Destroy();
class PrefabDocumentBuilder
{
public:
    struct Reference
    {
        uint64_t localId = 0;
        uint64_t pointee = 0;
    };

    PrefabDocumentBuilder() = default;
    ~PrefabDocumentBuilder() { Destroy(); }
    PrefabDocumentBuilder(const PrefabDocumentBuilder&) = delete;
    PrefabDocumentBuilder& operator=(const PrefabDocumentBuilder&) = delete;

    // Starts a new text Prefab document (a document still held is destroyed first).
    void Begin(std::string_view name, uint8_t modelFlag);
    // The scratch object of the row being built: created on first call, in no scene.
    SceneObject* GetScratch();
    // A new component on the scratch object; null without a scratch object or when creation fails.
    Component* AddComponent(const TypeInfo* type);
    // Makes *out stand for the row of localId while rows are written; nothing for a null out or id 0.
    void MapReference(uint64_t* out, uint64_t localId, const TypeInfo* pointee);
    // Writes the scratch object as row id under parentId (component i takes componentIds[i], else 0) and
    // destroys it. Nothing without a scratch object.
    void EmitRow(uint64_t id, uint64_t parentId, std::span<const uint64_t> componentIds);
    // A new PrefabAsset taking the document and the model flag; null when no row was emitted.
    PrefabAsset* Finish();
    // Destroys what is left: the scratch object and a document not handed over. Harmless when repeated.
    void Destroy();

    std::unique_ptr<SceneDocument> document;
    SceneObject* scratch = nullptr;
    uint64_t maxId = 0;
    uint8_t modelFlag = 0;
    std::pmr::vector<Reference> references{Memory::GetResource(MemoryTag::Scene)};
};
} // namespace Quillfern
