// Fuzz target: reads the input as a prefab document (text or cooked) and composes it detached, as the
// root base of a chain: its fragment rows built in three passes, then its own override layer applied.
// Whatever it made is destroyed again, so every input starts from an empty registry.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A running log without sinks, so the composition's warnings are dropped instead of queued forever.
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(std::span(data, size));
    if (!document)
        return 0;
    const Guid self{0x1111, 0x2222};
    // Bound the way a loaded prefab binds its layer's file-less paths.
    auto bind = [&self](TargetPath& path) {
        for (PathSegment& hop : path.hops)
            if (hop.file.IsZero())
                hop.file = self;
        if (path.file.IsZero())
            path.file = self;
    };
    for (PropertyOp& op : document->overrides.properties)
        bind(op.target);
    for (AddedObjectOp& op : document->overrides.addedObjects)
        bind(op.parent);
    for (TargetPath& path : document->overrides.removedObjects)
        bind(path);
    for (AddedComponentOp& op : document->overrides.addedComponents)
        bind(op.owner);
    for (TargetPath& path : document->overrides.removedComponents)
        bind(path);

    std::vector<uint64_t> created;
    {
        ComposeContext context;
        context.detached = 1;
        ComposeLevel level(&context.scratch);
        const ComposeLevelRef levels[] = {{&level.aliases, 0}};
        const std::unordered_set<uint64_t> added = SceneSerializer::CollectAddedRows(*document);
        std::vector<const DocumentRow*> fragment;
        for (const DocumentRow& row : document->rows)
            if (added.find(row.id) == added.end())
                fragment.push_back(&row);
        // Instance rows find no asset database here: their chains fail to load and are skipped.
        PrefabCompose::BuildFragmentRows(context, *document, fragment, self, 0, levels, {}, nullptr, -1, true);
        PrefabCompose::ApplyLayer(context, level, document->overrides, document.get(), self, levels, {}, true);
        created.assign(context.createdObjects.begin(), context.createdObjects.end());
    }
    for (uint64_t handle : created)
    {
        SceneObject* object = SceneObject::Resolve(handle);
        if (object != nullptr && object->parent == nullptr)
            object->DetachAndDestroyNow(false);
    }
    return 0;
}
