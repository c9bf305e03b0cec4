#pragma once
// Prefab assets: one prefab document loaded by guid. Composition reads two things of it, the guid of its
// base prefab (zero: not a variant) and its override layer, applied on top of the composed base.
//
//   PrefabAsset* prefab = ...AssetDatabase::LoadProduct(guid)...;
//   Guid base = prefab->GetBase();
//   const OverrideLayer& layer = prefab->GetOverrides();

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/Guid.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace Quillfern
{
class SceneDocument;
struct ComponentRow;
struct DocumentRow;
struct DocumentRowIndex;
struct OverrideLayer;

// Reflected "PrefabAsset" (hash 0xc31c42df782f8935): base Asset, creatable, no fields of its own. The
// document is cooked and loaded as a whole by the overrides below, never through reflected fields.
class PrefabAsset : public Asset
{
    QF_REFLECTED(PrefabAsset, Asset)
public:
    static constexpr uint64_t TypeHash = 0xc31c42df782f8935ull;

    PrefabAsset();
    ~PrefabAsset() override;

    // Reads a ".prefab" source (text or cooked); the document becomes a prefab whatever it declared. On
    // failure the previous document stays.
    bool Import(std::string_view sourcePath) override;
    // Writes the document back in the form it was read in; false without a document.
    bool Export(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    // The cooked document goes to the payload; the record stays empty.
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // Reads the cooked document from the payload; on failure the previous document stays.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    // False: the import-artifact store keeps no cooked copy of a prefab.
    bool WriteImportState(CookedWriter& writer) override;
    // Binds every target path of the document's layers that names no file to this asset's id.
    void OnLoad() override;

    // Null until a successful Import or LoadCooked (or SetDocument).
    SceneDocument* GetDocument() const { return document.get(); }
    // Takes the document over (marked a prefab) and destroys the previous one; null just clears.
    void SetDocument(std::unique_ptr<SceneDocument> replacement);
    // The document's base prefab, or the zero guid without a document.
    Guid GetBase() const;
    // The document's layer, or one shared empty layer without a document.
    const OverrideLayer& GetOverrides() const;

    // The rows composition builds when this prefab is the root of a chain: every row of the document
    // outside the objects its layers add, in document order. Worked out once per state of the document and
    // shared (the list stays valid while the caller holds it); empty without a document.
    using FragmentRows = std::shared_ptr<const std::vector<const DocumentRow*>>;
    FragmentRows GetFragmentRows() const;
    // The document's rows by id and parent, for composing the objects and components its layer adds: kept
    // and shared like the fragment rows; null without a document.
    using RowIndex = std::shared_ptr<const DocumentRowIndex>;
    RowIndex GetRowIndex() const;
    // Drops what was worked out from the document: called by whatever edits it in place.
    void NoteDocumentEdited();

    // 1: generated from a model file and rebuilt from it on every import of the model; no form stores it.
    uint8_t modelFlag = 0;

private:
    std::unique_ptr<SceneDocument> document;

    // What the kept fragment rows were worked out from: the edit count and the document's shape.
    struct FragmentStamp
    {
        uint64_t edits = 0;
        const SceneDocument* document = nullptr;
        const DocumentRow* rows = nullptr;
        size_t rowCount = 0;
        size_t addedCount = 0;
        const ComponentRow* looseRows = nullptr;
        size_t looseCount = 0;
        bool operator==(const FragmentStamp&) const = default;
    };
    FragmentStamp CurrentFragmentStamp() const;
    uint64_t documentEdits = 0;
    mutable std::mutex fragmentMutex;
    mutable FragmentRows fragmentRows;
    mutable FragmentStamp fragmentStamp;
    mutable RowIndex rowIndex;
    mutable FragmentStamp rowIndexStamp;
};
} // namespace Quillfern
