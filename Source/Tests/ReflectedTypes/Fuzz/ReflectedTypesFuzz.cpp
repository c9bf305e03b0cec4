// Reads arbitrary bytes into the engine's reflected component and asset types, through the cooked blob
// and through the JSON object form, then writes each object back in both forms. Their curves,
// gradients and vectors of nested records must survive any input without reading outside it.
//
// Input: byte 0 picks the type, byte 1 the form (even: cooked fields after a valid header; odd: JSON
// text); the rest is the payload.
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
// The creatable types with the most varied fields; the asset-only types add nothing the Asset base
// does not already cover.
constexpr const char* TypeNames[] = {
    "AudioSource", "TrailRenderer", "LineRenderer", "VisualEffect", "SkinnedMeshRenderer", "MeshRenderer", "Skeleton",
    "Light", "Environment", "SpringBone", "SpringBoneCollider", "AudioClip", "AudioConcurrency",
    "UIPanelSettings", "UIPanelRenderer", "AnimatorStateMachine", "AudioRandomContainer", "AudioLayeredContainer",
    "AudioInteractiveContainer",
};

std::vector<const TypeInfo*> Types;

uint64_t FromGuid(const Guid& guid, uint64_t) { return guid.A ^ guid.B; }

bool ToGuid(uint64_t handle, Guid* guid, uint64_t* typeHash)
{
    *guid = Guid{handle, 0};
    *typeHash = 0;
    return handle != 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Initialize(LogConfig{false, false, "", false});
    TypeRegistry::Start();
    AssetReferenceResolver::Install(&ToGuid, &FromGuid);
    for (const char* name : TypeNames)
    {
        const TypeInfo* type = TypeRegistry::Find(HashName(name));
        if (type == nullptr || type->Create == nullptr)
            __builtin_trap(); // the fuzzer was linked without the type's module
        Types.push_back(type);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const TypeInfo* type = Types[data[0] % Types.size()];
    const bool json = (data[1] & 1) != 0;
    const std::span<const uint8_t> payload(data + 2, size - 2);

    Object* object = TypeRegistry::CreateInstance(type, MemoryTag::Scene);
    if (json)
    {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        JsonReadObjectText(object, type, text);
    }
    else
    {
        // A valid header, so that every input reaches the object reader.
        std::vector<uint8_t> blob(24, 0);
        const uint32_t magic = 0x51464E42;
        const uint16_t version = 1;
        std::memcpy(blob.data(), &magic, 4);
        std::memcpy(blob.data() + 4, &version, 2);
        blob.insert(blob.end(), payload.begin(), payload.end());
        BinarySerializer::Deserialize(object, type, blob);
    }
    const MemoryBlock cooked = BinarySerializer::Serialize(object, type);
    (void)cooked;
    const std::string text = JsonWriteObjectText(object, type);
    (void)text;
    TypeRegistry::DestroyInstance(object);
    return 0;
}
