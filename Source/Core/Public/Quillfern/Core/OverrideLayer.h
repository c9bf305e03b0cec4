#pragma once
// Prefab override layers: the edits that turn the composed rows of a prefab into a variant or a placed
// instance. Ops address rows by target paths (one {document guid, local id} segment per prefab-instance
// hop, then the row itself), whose key is the fold of PathHash over the segments. The rows that
// added-object and added-component ops bring in live in the SceneDocument that holds the layer.
//
//   OverrideLayer layer;
//   ParseOverrideLayerJSON(document.Get("overrides"), layer, sceneDocument);   // text form
//   WriteOverrideLayerBinary(bytes, layer, sceneDocument);                      // cooked form

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Variant.h>

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class SceneDocument;

struct PathSegment
{
    Guid file;
    uint64_t id = 0;
};

struct TargetPath
{
    // Outermost prefab-instance row first.
    std::pmr::vector<PathSegment> hops{Memory::GetResource(MemoryTag::Scene)};
    // Zero: the document that holds the layer.
    Guid file;
    uint64_t id = 0;
};

struct PropertyOp
{
    TargetPath target;
    // Field-name hashes, from the target row's type inwards; the last names the overridden field.
    std::pmr::vector<uint64_t> path{Memory::GetResource(MemoryTag::Scene)};
    Variant value; // value ops only
    Guid refGuid;  // reference ops only
    uint64_t refPointee = 0;
    uint8_t isReference = 0;
    uint64_t liveHandle = 0; // run-time only, never written
};

struct AddedObjectOp
{
    TargetPath parent;
    uint32_t index = 0;
    uint64_t root = 0; // local id of the added subtree's root row; 0 names nothing
    uint64_t liveHandle = 0;
};

struct AddedComponentOp
{
    TargetPath owner;
    uint64_t componentId = 0; // local id of a loose component row of the holding document
    uint64_t liveHandle = 0;
};

struct OverrideLayer
{
    std::pmr::vector<PropertyOp> properties{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<AddedObjectOp> addedObjects{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<TargetPath> removedObjects{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<AddedComponentOp> addedComponents{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<TargetPath> removedComponents{Memory::GetResource(MemoryTag::Scene)};

    bool IsEmpty() const
    {
        return properties.empty() && addedObjects.empty() && removedObjects.empty() && addedComponents.empty() &&
               removedComponents.empty();
    }
};

// One FNV-1a 64 step over the guid's two words and the id (24 little-endian bytes). Seed 0 starts from the
// offset basis; the result is never 0, so 0 can stand for "no path".
uint64_t PathHash(uint64_t seed, const Guid& guid, uint64_t id);
// The key of a target path: PathHash folded over the hops, then over (file, id).
uint64_t TargetPathKey(const TargetPath& path);

// A bounded cursor over the bytes of a cooked document; every read fails rather than run past Size.
struct DocumentByteReader
{
    const uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Position = 0;

    uint64_t Remaining() const { return Position < Size ? Size - Position : 0; }
    bool ReadBytes(void* out, uint64_t count)
    {
        if (Remaining() < count)
            return false;
        if (count != 0)
            std::memcpy(out, Data + Position, count);
        Position += count;
        return true;
    }
    template <typename T> bool Read(T& value) { return ReadBytes(&value, sizeof(T)); }
    bool ReadGuid(Guid& guid) { return Read(guid.A) && Read(guid.B); }
};

// Text form: out becomes an object with the non-empty lists. Ops that cannot be written are left out
// with a WARN line; made strings live in the document's string pool.
void WriteOverrideLayerJSON(JSON::Value& out, const OverrideLayer& layer, SceneDocument& document);
// Appends the ops read to out and the rows of added components to the document's loose components.
// False only when the value is neither null nor an object; bad ops are skipped.
bool ParseOverrideLayerJSON(const JSON::Value& value, OverrideLayer& out, SceneDocument& document);
// Appends the length-prefixed cooked block. False when an added component's fields cannot be encoded,
// or a hop list or field path is longer than the one-byte count can say.
bool WriteOverrideLayerBinary(std::vector<uint8_t>& out, const OverrideLayer& layer, const SceneDocument& document);
// Reads one block at the reader's position; the position ends after the block whenever its length word
// could be read. False for any malformed content: the whole layer fails.
bool ReadOverrideLayerBinary(DocumentByteReader& reader, OverrideLayer& out, SceneDocument& document);

// Exactly 16 hexadecimal digits of either case.
bool ParseHex64(std::string_view text, uint64_t& out);
} // namespace Quillfern
