#pragma once
// Scene and prefab documents: a flat list of rows (objects with their components, or prefab instances
// with their override layers) that point to their parents by local id, in a JSON text form and a cooked
// "QFNS" form. A document remembers the form it was read from, and the fields of its rows stay in that
// form: JSON values for text, cooked object bodies for cooked.
//
//   std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(bytes);
//   if (!document) ...the caller reports...
//   MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*document);

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/OverrideLayer.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class Scene;
class TypeInfo;
class UnresolvedComponent;
struct PendingHandle;

enum class DocumentForm : uint8_t
{
    Text = 0,
    Cooked = 1,
};

enum class DocumentKind : uint8_t
{
    Scene = 0,
    Prefab = 1,
};

enum class RowKind : uint8_t
{
    Object = 0,
    Instance = 1,
};

// Second word of a guid that refers to an object or component of the same document by local id.
inline constexpr uint64_t LocalReferenceMarker = 0x51464E4C4F43414Cull; // "QFNLOCAL"
// Second word of a guid that refers into a prefab instance's composed content.
inline constexpr uint64_t PrefabReferenceMarker = 0x51464E504641424Bull; // "QFNPFABK"
// First u64 of a cooked component body that holds preserved data instead of an object body.
inline constexpr uint64_t OpaqueBlobMarker = 0x51464E4F50415145ull; // "QFNOPAQE"

struct RowFields
{
    JSON::Value json;             // text form: the field object, or null
    std::vector<uint8_t> cooked;  // cooked form: one object body
    uint8_t opaque = 0;           // 1: preserved data of a type this build could not load
    uint8_t opaqueBinary = 0;     // preserved data: 1 cooked object body, 0 JSON text
    std::vector<uint8_t> opaqueBytes;
};

struct ComponentRow
{
    uint64_t id = 0;
    uint64_t type = 0;
    RowFields fields;
};

struct DocumentRow
{
    uint64_t id = 0;
    uint64_t parent = 0;
    RowKind kind = RowKind::Object;
    uint64_t type = 0;
    RowFields fields;
    std::vector<ComponentRow> components;
    Guid prefab;
    OverrideLayer overrides;
};

class SceneDocument
{
public:
    SceneDocument() = default;
    SceneDocument(const SceneDocument&) = delete;
    SceneDocument& operator=(const SceneDocument&) = delete;

    uint16_t formatVersion = 1;
    uint64_t engineHash = 0;
    DocumentForm form = DocumentForm::Text;
    std::string name;
    uint64_t nextLocalId = 1;
    DocumentKind kind = DocumentKind::Scene;
    Guid base;
    OverrideLayer overrides;
    std::vector<DocumentRow> rows;
    std::vector<ComponentRow> looseComponents;
    std::string sourceText;
    std::unique_ptr<Arena> arena;
    // Append-only; its strings never move, so JSON values may view them for the document's lifetime.
    std::deque<std::string> stringPool;
    int32_t unresolvedCount = 0;

    // The cooked bytes of one row's or component's fields, appended to out. Text fields are re-encoded
    // through a scratch instance; a component of a type this build cannot create keeps its JSON text as
    // preserved data. False when the instance cannot be written.
    bool EncodeFieldsCooked(const RowFields& fields, uint64_t typeHash, bool isComponent, std::vector<uint8_t>& out) const;

    // A new placeholder (Scene tag, enabled) keeping a component row's type hash and data in this
    // document's form, for a component whose type this build cannot create.
    UnresolvedComponent* MakeUnresolvedComponent(const ComponentRow& row) const;
    // Reads one row's fields into a live object as the given type: preserved data, a cooked body, or a
    // JSON field object, by this document's form. Handles read from cooked bodies go to fixups.
    void ReadRowFields(const RowFields& fields, void* object, const TypeInfo* type,
                       std::vector<PendingHandle>& fixups) const;
    // Integrates every row into the scene at once (no deadline). Always true.
    bool IntegrateAll(Scene& scene) const;
};

namespace SceneSerializer
{
// A first byte '{' (after a byte-order mark and whitespace) selects the text form, anything else the
// cooked form. Null for empty, unreadable or unsupported input.
std::unique_ptr<SceneDocument> ParseDocument(std::span<const uint8_t> bytes);
std::unique_ptr<SceneDocument> ParseTextDocument(std::string_view text);
std::unique_ptr<SceneDocument> ParseBinaryDocument(std::span<const uint8_t> bytes);
// The indented text form. Cooked fields are decoded through scratch instances; those of types this build
// cannot create are written as preserved data.
std::string WriteDocumentJSON(const SceneDocument& document);
// The cooked form under the Scene tag; an empty block when a layer or a row's fields cannot be encoded.
MemoryBlock WriteDocumentBinary(const SceneDocument& document);
bool ParseHex64(std::string_view text, uint64_t& out);
// One u32-counted string; false when fewer bytes remain than it needs.
bool ReadString(DocumentByteReader& reader, std::string& out);
} // namespace SceneSerializer

// Turns the serial form of preserved component data into opaque/opaqueBinary/opaqueBytes.
void NormalizeOpaqueBlob(RowFields& fields, DocumentForm form);
// The text form of preserved data: {"_opaque": the bytes as lowercase hex, "_opaqueBinary": whether they
// are a cooked body}, its string kept in the document's string pool.
JSON::Value PreservedBlobJSON(const RowFields& fields, SceneDocument& document);
} // namespace Quillfern
