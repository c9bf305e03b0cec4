// Scene assets and the two document routines scene and prefab assets share: cooking a document into a
// package payload and loading it back.
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneAsset.h>

#include <cstring>

namespace Quillfern
{
QF_REFLECT(SceneAsset) { type.Creatable(); }

namespace
{
// A reference override names an asset only when its guid is set and carries neither document marker.
bool IsAssetReference(const PropertyOp& op)
{
    return op.isReference == 1 && !op.refGuid.IsZero() && op.refGuid.B != LocalReferenceMarker &&
           op.refGuid.B != PrefabReferenceMarker;
}

void AppendLayerReferences(const OverrideLayer& layer, std::vector<Guid>& out)
{
    for (const PropertyOp& op : layer.properties)
        if (IsAssetReference(op))
            out.push_back(op.refGuid);
}
} // namespace

SceneAsset::SceneAsset() = default;
SceneAsset::~SceneAsset() = default;

bool SceneAsset::Import(std::string_view sourcePath)
{
    const MemoryBlock bytes = FileSystem::ReadBytes(sourcePath, MemoryTag::Scene);
    if (bytes.Empty())
    {
        QF_LOG_ERROR("Scene", "SceneAsset: can't read '{}'", sourcePath);
        return false;
    }
    std::unique_ptr<SceneDocument> parsed = SceneSerializer::ParseDocument({bytes.Data(), bytes.Size()});
    if (!parsed)
    {
        QF_LOG_ERROR("Scene", "SceneAsset: malformed document '{}'", sourcePath);
        return false;
    }
    document = std::move(parsed);
    return true;
}

bool SceneAsset::Export(std::string_view sourcePath)
{
    if (!document)
        return false;
    if (document->form == DocumentForm::Cooked)
    {
        const MemoryBlock bytes = SceneSerializer::WriteDocumentBinary(*document);
        return !bytes.Empty() && FileSystem::WriteBytes(sourcePath, bytes.Data(), bytes.Size());
    }
    const std::string text = SceneSerializer::WriteDocumentJSON(*document);
    return !text.empty() && FileSystem::WriteText(sourcePath, text);
}

uint64_t SceneAsset::GetTypeHash() const { return SceneAssetTypeHash; }

bool SceneAsset::Cook(CookedWriter&, CookedWriter& payload) { return CookDocumentAsset(document.get(), virtualPath, payload); }

bool SceneAsset::LoadCooked(CookedReader&, CookedReader& payload)
{
    std::unique_ptr<SceneDocument> loaded = LoadCookedDocument(payload, virtualPath);
    if (!loaded)
        return false;
    document = std::move(loaded);
    return true;
}

bool SceneAsset::WriteImportState(CookedWriter&) { return false; }

bool CookDocumentAsset(const SceneDocument* document, std::string_view virtualPath, CookedWriter& payload)
{
    if (document == nullptr)
    {
        QF_LOG_ERROR("Scene", "cooking '{}': the asset holds no document", virtualPath);
        return false;
    }
    const MemoryBlock bytes = SceneSerializer::WriteDocumentBinary(*document);
    if (bytes.Empty())
    {
        QF_LOG_ERROR("Scene", "cooking '{}': a row's fields couldn't be re-encoded", virtualPath);
        return false;
    }
    payload.WriteBytes(bytes.Data(), bytes.Size());
    if (payload.ReferencedAssets != nullptr)
    {
        // Repeats stay: the list records every occurrence in document order.
        std::vector<Guid>& out = *payload.ReferencedAssets;
        if (!document->base.IsZero())
            out.push_back(document->base);
        AppendLayerReferences(document->overrides, out);
        for (const DocumentRow& row : document->rows)
        {
            if (row.kind != RowKind::Instance)
                continue;
            if (!row.prefab.IsZero())
                out.push_back(row.prefab);
            AppendLayerReferences(row.overrides, out);
        }
    }
    return true;
}

std::unique_ptr<SceneDocument> LoadCookedDocument(CookedReader& payload, std::string_view virtualPath)
{
    if (payload.Failed)
        return nullptr;
    const uint64_t start = payload.Cursor < payload.Size ? payload.Cursor : payload.Size;
    payload.Cursor = payload.Size;
    if (payload.Data == nullptr)
        return nullptr;
    // The payload may be a view of the mounted package; the parse gets a block of its own.
    MemoryBlock bytes(payload.Size - start, MemoryTag::Scene);
    if (!bytes.Empty())
        std::memcpy(bytes.Data(), payload.Data + start, bytes.Size());
    std::unique_ptr<SceneDocument> parsed = SceneSerializer::ParseDocument({bytes.Data(), bytes.Size()});
    if (!parsed)
        QF_LOG_ERROR("Scene", "cooked '{}' is a malformed document", virtualPath);
    return parsed;
}
} // namespace Quillfern
