#include <Quillfern/Core/PrefabAsset.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/OverrideLayer.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneSerializer.h>

#include <algorithm>
#include <span>
#include <unordered_set>

namespace Quillfern
{
QF_REFLECT(PrefabAsset) { type.Creatable(); }

namespace
{
// Handed out for prefabs without a document: a guarded static, made on first use, destroyed at exit.
const OverrideLayer& SharedEmptyLayer()
{
    static const OverrideLayer empty{std::pmr::vector<PropertyOp>(std::pmr::get_default_resource()),
                                     std::pmr::vector<AddedObjectOp>(std::pmr::get_default_resource()),
                                     std::pmr::vector<TargetPath>(std::pmr::get_default_resource()),
                                     std::pmr::vector<AddedComponentOp>(std::pmr::get_default_resource()),
                                     std::pmr::vector<TargetPath>(std::pmr::get_default_resource())};
    return empty;
}

void BindPath(TargetPath& path, const Guid& asset)
{
    for (PathSegment& hop : path.hops)
        if (hop.file.IsZero())
            hop.file = asset;
    if (path.file.IsZero())
        path.file = asset;
}

void BindLayer(OverrideLayer& layer, const Guid& asset)
{
    for (PropertyOp& op : layer.properties)
        BindPath(op.target, asset);
    for (AddedObjectOp& op : layer.addedObjects)
        BindPath(op.parent, asset);
    for (TargetPath& path : layer.removedObjects)
        BindPath(path, asset);
    for (AddedComponentOp& op : layer.addedComponents)
        BindPath(op.owner, asset);
    for (TargetPath& path : layer.removedComponents)
        BindPath(path, asset);
}
} // namespace

PrefabAsset::PrefabAsset() = default;
PrefabAsset::~PrefabAsset() = default;

uint64_t PrefabAsset::GetTypeHash() const { return TypeHash; }

void PrefabAsset::SetDocument(std::unique_ptr<SceneDocument> replacement)
{
    if (replacement)
        replacement->kind = DocumentKind::Prefab;
    NoteDocumentEdited();
    std::lock_guard lock(fragmentMutex);
    fragmentRows.reset();
    rowIndex.reset();
    document = std::move(replacement);
}

void PrefabAsset::NoteDocumentEdited()
{
    std::lock_guard lock(fragmentMutex);
    ++documentEdits;
}

PrefabAsset::FragmentStamp PrefabAsset::CurrentFragmentStamp() const
{
    FragmentStamp stamp;
    stamp.edits = documentEdits;
    stamp.document = document.get();
    if (document)
    {
        stamp.rows = document->rows.data();
        stamp.rowCount = document->rows.size();
        stamp.addedCount = document->overrides.addedObjects.size();
        stamp.looseRows = document->looseComponents.data();
        stamp.looseCount = document->looseComponents.size();
        for (const DocumentRow& row : document->rows)
            if (row.kind == RowKind::Instance)
                stamp.addedCount += row.overrides.addedObjects.size();
    }
    return stamp;
}

PrefabAsset::FragmentRows PrefabAsset::GetFragmentRows() const
{
    std::lock_guard lock(fragmentMutex);
    // The shape is checked too, so that a document edited in place without a note is still seen
    // when rows or added objects come or go.
    const FragmentStamp stamp = CurrentFragmentStamp();
    if (fragmentRows && stamp == fragmentStamp)
        return fragmentRows;
    auto rows = std::make_shared<std::vector<const DocumentRow*>>();
    if (document)
    {
        const std::unordered_set<uint64_t> added = SceneSerializer::CollectAddedRows(*document);
        rows->reserve(document->rows.size() - std::min(added.size(), document->rows.size()));
        for (const DocumentRow& row : document->rows)
            if (added.find(row.id) == added.end())
                rows->push_back(&row);
    }
    fragmentRows = std::move(rows);
    fragmentStamp = stamp;
    return fragmentRows;
}

PrefabAsset::RowIndex PrefabAsset::GetRowIndex() const
{
    std::lock_guard lock(fragmentMutex);
    if (!document)
        return nullptr;
    const FragmentStamp stamp = CurrentFragmentStamp();
    if (rowIndex && stamp == rowIndexStamp)
        return rowIndex;
    rowIndex = std::make_shared<const DocumentRowIndex>(*document);
    rowIndexStamp = stamp;
    return rowIndex;
}

Guid PrefabAsset::GetBase() const { return document ? document->base : Guid{}; }

const OverrideLayer& PrefabAsset::GetOverrides() const { return document ? document->overrides : SharedEmptyLayer(); }

bool PrefabAsset::Import(std::string_view sourcePath)
{
    MemoryBlock bytes = FileSystem::ReadBytes(sourcePath, MemoryTag::Scene);
    if (bytes.Empty())
    {
        QF_LOG_ERROR("Scene", "PrefabAsset: can't read '{}'", sourcePath);
        return false;
    }
    std::unique_ptr<SceneDocument> parsed =
        SceneSerializer::ParseDocument(std::span<const uint8_t>(bytes.Data(), bytes.Size()));
    if (!parsed)
    {
        QF_LOG_ERROR("Scene", "PrefabAsset: malformed document '{}'", sourcePath);
        return false;
    }
    SetDocument(std::move(parsed));
    return true;
}

bool PrefabAsset::Export(std::string_view sourcePath)
{
    if (!document)
        return false;
    if (document->form == DocumentForm::Cooked)
    {
        MemoryBlock bytes = SceneSerializer::WriteDocumentBinary(*document);
        return !bytes.Empty() && FileSystem::WriteBytes(sourcePath, bytes.Data(), bytes.Size());
    }
    const std::string text = SceneSerializer::WriteDocumentJSON(*document);
    return !text.empty() && FileSystem::WriteText(sourcePath, text);
}

bool PrefabAsset::Cook(CookedWriter&, CookedWriter& payload)
{
    return CookDocumentAsset(document.get(), virtualPath, payload);
}

bool PrefabAsset::LoadCooked(CookedReader&, CookedReader& payload)
{
    std::unique_ptr<SceneDocument> loaded = LoadCookedDocument(payload, virtualPath);
    if (!loaded)
        return false;
    SetDocument(std::move(loaded));
    return true;
}

bool PrefabAsset::WriteImportState(CookedWriter&) { return false; }

void PrefabAsset::OnLoad()
{
    if (!document || assetId.IsZero())
        return;
    BindLayer(document->overrides, assetId);
    for (DocumentRow& row : document->rows)
        if (row.kind == RowKind::Instance)
            BindLayer(row.overrides, assetId);
}
} // namespace Quillfern
