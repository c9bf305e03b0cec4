#pragma once
// Scene assets: one parsed SceneDocument each, read from a ".scene" source file or from cooked data.
// Their documents are cooked and loaded by their own code, not through reflected fields: the reflected
// type only makes them creatable by hash.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/SceneDocument.h>

#include <memory>
#include <string_view>

namespace Quillfern
{
// Reflected "SceneAsset" (hash 0x104e259e611b5605): base Asset, creatable, no fields of its own.
class SceneAsset : public Asset
{
    QF_REFLECTED(SceneAsset, Asset)
public:
    SceneAsset();
    ~SceneAsset() override;

    // A failed Import leaves the previous document in place.
    bool Import(std::string_view sourcePath) override;
    // Writes the document back in the form it is held in (cooked documents stay cooked).
    bool Export(std::string_view sourcePath) override;
    uint64_t GetTypeHash() const override;
    // The payload receives the cooked document; the record stays empty.
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // A failed load leaves the previous document in place.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;
    // The import-artifact store keeps no cooked copy of a scene.
    bool WriteImportState(CookedWriter& writer) override;

    std::unique_ptr<SceneDocument> document;
};

inline constexpr uint64_t SceneAssetTypeHash = 0x104e259e611b5605ull;
inline constexpr uint64_t PrefabAssetTypeHash = 0xc31c42df782f8935ull;

// Appends the cooked form of the document to the payload and its asset dependencies (prefab base,
// reference overrides, instance prefabs) to the payload's referenced-asset list. False, after one ERROR
// naming the virtual path, for a null document or fields that cannot be re-encoded.
bool CookDocumentAsset(const SceneDocument* document, std::string_view virtualPath, CookedWriter& payload);
// Takes the payload from its cursor to the end and parses it; null for a failed or empty reader, or
// (after one ERROR) for bytes that are not a document.
std::unique_ptr<SceneDocument> LoadCookedDocument(CookedReader& payload, std::string_view virtualPath);
} // namespace Quillfern
