// Fuzz target: the skeleton asset's cooked reader, then a skeleton posing whatever was read: any parent
// table a package holds must pose without reading outside the bone caches.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace Quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SkeletonAsset asset;
    CookedReader record(data, size);
    CookedReader payload;
    if (!asset.LoadCooked(record, payload))
    {
        if (!asset.parents.empty() || !asset.bindPoses.empty())
            __builtin_trap(); // a refused record must leave no half-read table behind
        return 0;
    }

    // What was read cooks back to the bytes it came from. A table of no bones reads the same in either
    // version and always cooks as version 1, so only its version may differ. (Records with names need a
    // string table, which this target doesn't give: they are refused above.)
    std::vector<uint8_t> cooked;
    std::vector<uint8_t> unused;
    CookedStringTable strings;
    CookedWriter writer(cooked, strings);
    CookedWriter payloadWriter(unused, strings);
    const size_t from = asset.parents.empty() ? sizeof(uint32_t) : 0;
    if (!asset.Cook(writer, payloadWriter) || cooked.size() > size ||
        !std::equal(cooked.begin() + from, cooked.end(), data + from))
        __builtin_trap();

    Skeleton skeleton;
    skeleton._skeleton = Handle<SkeletonAsset>(&asset);
    skeleton._exposedBones.assign({0, -1, 1});
    skeleton.RebuildCache();
    if (!skeleton.localPoses.empty())
        skeleton.SetLocalPose(static_cast<uint32_t>(skeleton.localPoses.size() - 1), BonePose{});
    skeleton.UpdateBoneMatrices();
    return 0;
}
