// The animation readers on arbitrary bytes; the first byte picks the reader:
//   0 ".anim" text, 1 a clip's cooked record and bulk (a u16 record length, the record, then the bulk),
//   2 a SkeletonAsset record, 3 a glTF document converted to a skeleton and clips.
// Nothing may read outside its input, allocate by an unchecked count, or crash on what it refuses.
#include <Quillfern/Animation/AnimationClip.h>
#include <Quillfern/Animation/GltfAnimation.h>

#include <Quillfern/Core/GltfImport.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using namespace Quillfern;

namespace
{
// A small string table every cooked case reads its string indices against.
const uint32_t FuzzStringOffsets[] = {0, 0, 4, 8};
const char FuzzStringBytes[] = "HeadBody";

CookedReader FuzzRecord(const uint8_t* data, size_t size)
{
    CookedReader reader(data, size);
    reader.SetStringTable(FuzzStringOffsets, FuzzStringBytes, 3, 8);
    return reader;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Log::SetLevel(int32_t(LogLevel::Fatal));
    TypeRegistry::Start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 4;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    switch (mode)
    {
    case 0:
    {
        AnimationClip::Content content;
        if (ReadAnimationClipText(std::string_view(reinterpret_cast<const char*>(rest), restSize), "fuzz.anim", content))
        {
            AnimationClip clip;
            clip.Replace(std::move(content));
            (void)WriteAnimationClipText(clip);
        }
        break;
    }
    case 1:
    {
        if (restSize < 2)
            break;
        const size_t recordSize = std::min<size_t>(size_t(rest[0]) | (size_t(rest[1]) << 8), restSize - 2);
        CookedReader record = FuzzRecord(rest + 2, recordSize);
        CookedReader bulk(rest + 2 + recordSize, restSize - 2 - recordSize);
        AnimationClip clip;
        if (clip.LoadCooked(record, bulk))
            for (const AnimationTrack& track : clip.tracks)
                (void)track.Sample(0.5f);
        break;
    }
    case 2:
    {
        CookedReader record = FuzzRecord(rest, restSize);
        CookedReader payload;
        SkeletonAsset skeleton;
        if (skeleton.LoadCooked(record, payload))
            (void)skeleton.FindBone("Head");
        break;
    }
    case 3:
    {
        tinygltf::Model model;
        std::string error;
        if (Gltf::LoadMemory(std::span<const uint8_t>(rest, restSize), "", model, error))
        {
            GltfAnimationProducts products;
            (void)GltfAnimation::Convert(model, "fuzz.gltf", products);
        }
        break;
    }
    }
    return 0;
}
