// Scene documents: the JSON text form, the cooked "QFNS" form and the re-encoding of row fields between
// them through scratch instances.

#include <Quillfern/Core/StringUtils.h>
#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/JsonObjectForm.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
constexpr uint32_t CookedMagic = 0x534E4651; // "QFNS"
constexpr uint16_t CookedVersion = 1;

uint64_t NumberAsU64(const JSON::Value& v, uint64_t fallback)
{
    if (!v.IsNumber() || std::isnan(v.number))
        return fallback;
    // Ids past 2^53 are written digit for digit and read back exactly; negatives still read as 0.
    if (v.IsInteger())
        return v.integerKind == JSON::IntegerKind::Signed && static_cast<int64_t>(v.integer) < 0 ? 0 : v.integer;
    if (v.number <= 0.0)
        return 0;
    if (v.number >= 18446744073709551615.0)
        return UINT64_MAX;
    return uint64_t(v.number);
}

// Handles met while re-encoding become 1-based indexes into this table and back, so references pass
// through unchanged and nothing is looked up or loaded.
struct ReferenceTable
{
    std::vector<std::pair<Guid, uint64_t>> Entries;

    static bool FromGuid(void* user, const Guid& guid, uint64_t typeHash, uint64_t* handle)
    {
        auto& entries = static_cast<ReferenceTable*>(user)->Entries;
        for (size_t i = 0; i < entries.size(); ++i)
        {
            if (entries[i].first == guid && entries[i].second == typeHash)
            {
                *handle = i + 1;
                return true;
            }
        }
        entries.emplace_back(guid, typeHash);
        *handle = entries.size();
        return true;
    }
    static bool ToGuid(void* user, uint64_t handle, Guid* guid, uint64_t* typeHash)
    {
        auto& entries = static_cast<ReferenceTable*>(user)->Entries;
        if (handle == 0 || handle > entries.size())
        {
            *guid = Guid{};
            *typeHash = 0;
            return true;
        }
        *guid = entries[handle - 1].first;
        *typeHash = entries[handle - 1].second;
        return true;
    }
};

class ReferenceScope
{
public:
    ReferenceScope() { AssetReferenceResolver::PushScope({&ReferenceTable::ToGuid, &ReferenceTable::FromGuid, &Table}); }
    ~ReferenceScope() { AssetReferenceResolver::PopScope(); }
    ReferenceScope(const ReferenceScope&) = delete;
    ReferenceScope& operator=(const ReferenceScope&) = delete;

private:
    ReferenceTable Table;
};

// The type a row's fields are read into: SceneObject for object rows; for components, the registered
// creatable component type or null.
const TypeInfo* FieldsType(uint64_t typeHash, bool isComponent)
{
    if (!isComponent)
        return SceneObject::StaticType();
    const TypeInfo* type = TypeRegistry::Find(typeHash);
    if (type == nullptr || !TypeRegistry::IsA(type, Component::StaticType()) || type->Create == nullptr)
        return nullptr;
    return type;
}

struct ScratchInstance
{
    Object* Instance = nullptr;
    explicit ScratchInstance(const TypeInfo* type) : Instance(TypeRegistry::CreateInstance(type, MemoryTag::Scene)) {}
    ~ScratchInstance() { TypeRegistry::DestroyInstance(Instance); }
    ScratchInstance(const ScratchInstance&) = delete;
    ScratchInstance& operator=(const ScratchInstance&) = delete;
};

template <typename T> void Put(std::vector<uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutString(std::vector<uint8_t>& out, std::string_view text)
{
    Put(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void PutOpaque(std::vector<uint8_t>& out, uint8_t binary, const uint8_t* bytes, size_t size)
{
    Put(out, OpaqueBlobMarker);
    Put(out, binary);
    out.insert(out.end(), bytes, bytes + size);
}

// An installed row observer hears of the row instead of the log.
void LogUnconvertedRow(uint64_t typeHash)
{
    if (SceneSerializer::NotifyRowUnconverted(typeHash))
        return;
    QF_LOG_WARN("Scene", "converting a document: component row type {:#018x} isn't loaded (row kept verbatim, not re-encoded)",
                typeHash);
}

bool ReadFieldsString(DocumentByteReader& reader, std::vector<uint8_t>& out)
{
    uint32_t size = 0;
    if (!reader.Read(size) || reader.Remaining() < size)
        return false;
    out.assign(reader.Data + reader.Position, reader.Data + reader.Position + size);
    reader.Position += size;
    return true;
}

// Reads one row from a reader bounded by the row's own byteLength.
bool ReadBinaryRow(DocumentByteReader& reader, DocumentRow& row, SceneDocument& document)
{
    uint8_t kind = 0;
    if (!reader.Read(row.id) || !reader.Read(kind) || !reader.Read(row.parent))
        return false;
    if (kind == 1)
    {
        row.kind = RowKind::Instance;
        return reader.ReadGuid(row.prefab) && ReadOverrideLayerBinary(reader, row.overrides, document);
    }
    row.kind = RowKind::Object;
    uint32_t componentCount = 0;
    if (!reader.Read(row.type) || !ReadFieldsString(reader, row.fields.cooked) || !reader.Read(componentCount))
        return false;
    // A component takes at least its id, type and fields length.
    row.components.reserve(std::min<uint64_t>(componentCount, reader.Remaining() / (8 + 8 + 4)));
    for (uint32_t j = 0; j < componentCount; ++j)
    {
        ComponentRow& component = row.components.emplace_back();
        if (!reader.Read(component.id) || !reader.Read(component.type) ||
            !ReadFieldsString(reader, component.fields.cooked))
        {
            row.components.pop_back();
            return false;
        }
        NormalizeOpaqueBlob(component.fields, DocumentForm::Cooked);
    }
    return true;
}

bool ReadHex64Member(const JSON::Value& object, std::string_view key, uint64_t& out)
{
    const JSON::Value& v = object.Get(key);
    return v.IsString() && ParseHex64(v.string, out);
}

bool ParseRowJSON(const JSON::Value& element, DocumentRow& row, SceneDocument& document)
{
    if (!element.IsObject())
        return false;
    row.id = NumberAsU64(element.Get("id"), 0);
    row.parent = NumberAsU64(element.Get("parent"), 0);
    if (element.Get("kind").AsString() == "instance")
    {
        row.kind = RowKind::Instance;
        const JSON::Value& prefab = element.Get("prefab");
        row.prefab = prefab.IsString() ? Guid::Parse(prefab.string) : Guid{};
        const bool layerRead = ParseOverrideLayerJSON(element.Get("overrides"), row.overrides, document);
        return layerRead && !row.prefab.IsZero();
    }
    row.kind = RowKind::Object;
    if (!ReadHex64Member(element, "type", row.type))
        return false;
    row.fields.json = element.Get("fields");
    const JSON::Value& components = element.Get("components");
    for (size_t j = 0; j < components.Size(); ++j)
    {
        const JSON::Value& entry = components.At(j);
        ComponentRow component;
        if (!entry.IsObject() || !ReadHex64Member(entry, "type", component.type))
        {
            QF_LOG_WARN("Scene", "document row {}: malformed component entry {} skipped", row.id, j);
            continue;
        }
        component.id = NumberAsU64(entry.Get("id"), 0);
        component.fields.json = entry.Get("fields");
        NormalizeOpaqueBlob(component.fields, DocumentForm::Text);
        row.components.push_back(std::move(component));
    }
    return row.id != 0;
}

std::string_view Pool(SceneDocument& document, std::string text)
{
    document.stringPool.push_back(std::move(text));
    return document.stringPool.back();
}

// The field object of one row or component for the text form. Cooked bodies are decoded through a
// scratch instance; a body of a type this build cannot create is kept as preserved data so the bytes
// come back unchanged when the text is cooked again.
JSON::Value FieldsToJSON(const RowFields& fields, uint64_t typeHash, bool isComponent, DocumentForm form,
                         SceneDocument& scratch)
{
    if (fields.opaque != 0 || form == DocumentForm::Text)
    {
        return fields.opaque == 0 ? fields.json : PreservedBlobJSON(fields, scratch);
    }
    const TypeInfo* type = FieldsType(typeHash, isComponent);
    if (type != nullptr && !fields.cooked.empty())
    {
        ScratchInstance instance(type);
        if (instance.Instance != nullptr)
        {
            ReferenceScope scope;
            BinaryReader reader(fields.cooked.data(), fields.cooked.size());
            PendingHandleList pending;
            uint64_t bodyType = 0;
            std::memcpy(&bodyType, fields.cooked.data(), std::min<size_t>(8, fields.cooked.size()));
            if (fields.cooked.size() >= 8 && (bodyType == type->Hash || !isComponent) &&
                BinaryReadObject(reader, instance.Instance, type, 0, pending))
            {
                BinaryResolvePendingHandles(pending);
                JSON::Value out;
                JsonWriteObject(out, instance.Instance, type, scratch.stringPool, 0);
                return out;
            }
        }
    }
    if (fields.cooked.empty())
        return JSON::Value();
    RowFields preserved;
    preserved.opaque = 1;
    preserved.opaqueBinary = 1;
    preserved.opaqueBytes = fields.cooked;
    return FieldsToJSON(preserved, typeHash, isComponent, form, scratch);
}

JSON::Value Hex64(SceneDocument& document, uint64_t value) { return JSON::Value(Pool(document, fmt::format("{:016x}", value))); }
} // namespace

JSON::Value PreservedBlobJSON(const RowFields& fields, SceneDocument& document)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(fields.opaqueBytes.size() * 2);
    for (uint8_t byte : fields.opaqueBytes)
    {
        hex.push_back(Digits[byte >> 4]);
        hex.push_back(Digits[byte & 15]);
    }
    JSON::Value out(JSON::Kind::Object);
    out.Add("_opaque", JSON::Value(Pool(document, std::move(hex))));
    out.Add("_opaqueBinary", JSON::Value(fields.opaqueBinary != 0));
    return out;
}

void NormalizeOpaqueBlob(RowFields& fields, DocumentForm form)
{
    if (form == DocumentForm::Cooked)
    {
        uint64_t marker = 0;
        if (fields.cooked.size() <= 8)
            return;
        std::memcpy(&marker, fields.cooked.data(), 8);
        if (marker != OpaqueBlobMarker)
            return;
        fields.opaque = 1;
        fields.opaqueBinary = fields.cooked[8] != 0 ? 1 : 0;
        fields.opaqueBytes.assign(fields.cooked.begin() + 9, fields.cooked.end());
        fields.cooked.clear();
        return;
    }
    if (!fields.json.IsObject())
        return;
    const JSON::Value& hexValue = fields.json.Get("_opaque");
    if (!hexValue.IsString())
        return;
    const std::string_view hex = hexValue.string;
    std::vector<uint8_t> bytes;
    bool ok = hex.size() % 2 == 0;
    for (size_t i = 0; ok && i < hex.size(); i += 2)
    {
        const int high = String::HexDigitValue(hex[i]);
        const int low = String::HexDigitValue(hex[i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok)
            bytes.push_back(uint8_t(high * 16 + low));
    }
    if (!ok)
    {
        QF_LOG_WARN("Scene", "preserved blob has malformed hex (row data lost)");
        return;
    }
    const JSON::Value& binary = fields.json.Get("_opaqueBinary");
    fields.opaque = 1;
    fields.opaqueBinary = binary.IsBool() && binary.boolean != 0 ? 1 : 0;
    fields.opaqueBytes = std::move(bytes);
    fields.json = JSON::Value();
}

bool SceneDocument::EncodeFieldsCooked(const RowFields& fields, uint64_t typeHash, bool isComponent,
                                       std::vector<uint8_t>& out) const
{
    if (fields.opaque != 0)
    {
        PutOpaque(out, fields.opaqueBinary, fields.opaqueBytes.data(), fields.opaqueBytes.size());
        return true;
    }
    if (form == DocumentForm::Cooked)
    {
        out.insert(out.end(), fields.cooked.begin(), fields.cooked.end());
        return true;
    }
    const TypeInfo* type = FieldsType(typeHash, isComponent);
    ScratchInstance instance(type);
    if (instance.Instance == nullptr)
    {
        if (!isComponent)
            return false;
        LogUnconvertedRow(typeHash);
        const std::string text = JSON::Serialize(fields.json);
        PutOpaque(out, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return true;
    }
    ReferenceScope scope;
    if (fields.json.IsObject())
    {
        JsonReadObject(instance.Instance, type, fields.json, 0);
    }
    return BinaryWriteObject(out, instance.Instance, type, 0);
}

namespace SceneSerializer
{
bool ParseHex64(std::string_view text, uint64_t& out) { return Quillfern::ParseHex64(text, out); }

bool ReadString(DocumentByteReader& reader, std::string& out)
{
    uint32_t size = 0;
    const uint64_t start = reader.Position;
    if (!reader.Read(size) || reader.Remaining() < size)
    {
        reader.Position = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(reader.Data + reader.Position), size);
    reader.Position += size;
    return true;
}

std::unique_ptr<SceneDocument> ParseDocument(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return nullptr;
    // A text document may open with a UTF-8 byte-order mark and whitespace; it is still text, never a
    // malformed cooked document.
    size_t start = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        start = 3;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\n' || bytes[start] == '\r'))
        ++start;
    if (start < bytes.size() && bytes[start] == '{')
        return ParseTextDocument(std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, bytes.size() - start));
    return ParseBinaryDocument(bytes);
}

std::unique_ptr<SceneDocument> ParseTextDocument(std::string_view text)
{
    if (text.empty())
        return nullptr;
    auto document = std::make_unique<SceneDocument>();
    document->form = DocumentForm::Text;
    document->sourceText.assign(text);
    document->arena = std::make_unique<Arena>(text.size() + 64, MemoryTag::Scene);
    JSON::Value root;
    if (!JSON::Parse(root, document->sourceText, *document->arena) || !root.IsObject())
        return nullptr;

    const JSON::Value& version = root.Get("formatVersion");
    document->formatVersion = version.IsNumber() && !std::isnan(version.number)
                                  ? uint16_t(int64_t(std::clamp(version.number, -1e18, 1e18)))
                                  : 1;
    uint64_t engineHash = 0;
    document->engineHash = ReadHex64Member(root, "engineHash", engineHash) ? engineHash : 0;
    document->name = std::string(root.Get("name").AsString());
    document->nextLocalId = NumberAsU64(root.Get("nextLocalId"), 1);

    const JSON::Value& prefab = root.Get("prefab");
    if (prefab.IsObject())
    {
        document->kind = DocumentKind::Prefab;
        const JSON::Value& base = prefab.Get("base");
        document->base = base.IsString() ? Guid::Parse(base.string) : Guid{};
        if (!ParseOverrideLayerJSON(prefab.Get("overrides"), document->overrides, *document))
            return nullptr;
    }

    const JSON::Value& objects = root.Get("objects");
    if (!objects.IsArray())
        return nullptr;
    for (size_t i = 0; i < objects.Size(); ++i)
    {
        DocumentRow row;
        if (!ParseRowJSON(objects.At(i), row, *document))
        {
            QF_LOG_WARN("Scene", "document: malformed row {} skipped", i);
            continue;
        }
        document->rows.push_back(std::move(row));
    }
    return document;
}

std::unique_ptr<SceneDocument> ParseBinaryDocument(std::span<const uint8_t> bytes)
{
    DocumentByteReader reader{bytes.data(), bytes.size(), 0};
    uint32_t magic = 0;
    uint16_t version = 0;
    uint16_t flags = 0;
    if (bytes.size() < 8 || !reader.Read(magic) || magic != CookedMagic)
        return nullptr;
    reader.Read(version);
    reader.Read(flags);
    if (version != CookedVersion)
    {
        QF_LOG_ERROR("Scene", "scene document: unsupported version {}", version);
        return nullptr;
    }
    auto document = std::make_unique<SceneDocument>();
    document->form = DocumentForm::Cooked;
    document->formatVersion = 1;
    document->kind = (flags & 1) != 0 ? DocumentKind::Prefab : DocumentKind::Scene;
    if (!reader.Read(document->engineHash) || !reader.Read(document->nextLocalId) || !ReadString(reader, document->name))
        return nullptr;
    if (document->kind == DocumentKind::Prefab &&
        (!reader.ReadGuid(document->base) || !ReadOverrideLayerBinary(reader, document->overrides, *document)))
        return nullptr;
    uint32_t rowCount = 0;
    if (!reader.Read(rowCount))
        return nullptr;
    // Room for every row the bytes can hold, so rows are read in place and never moved: an accepted row
    // takes at least its length, id, kind, parent, type, fields length and component count.
    constexpr uint64_t SmallestRow = 4 + 8 + 1 + 8 + 8 + 4 + 4;
    document->rows.reserve(std::min<uint64_t>(rowCount, reader.Remaining() / SmallestRow));
    for (uint32_t i = 0; i < rowCount; ++i)
    {
        uint32_t byteLength = 0;
        if (!reader.Read(byteLength) || byteLength > reader.Remaining())
            return nullptr;
        const uint64_t rowEnd = reader.Position + byteLength;
        // Bounded by the row's own length: a row that claims more than it holds is malformed instead of
        // reading into the rows after it.
        DocumentByteReader rowReader{bytes.data(), rowEnd, reader.Position};
        DocumentRow& row = document->rows.emplace_back();
        if (!ReadBinaryRow(rowReader, row, *document) || row.id == 0)
        {
            document->rows.pop_back();
            QF_LOG_WARN("Scene", "binary document: malformed row {} skipped", i);
        }
        reader.Position = rowEnd;
    }
    return document;
}

std::string WriteDocumentJSON(const SceneDocument& document)
{
    // Strings made here live in a scratch pool that outlives the serialization; the document is not changed.
    SceneDocument scratch;
    scratch.looseComponents.reserve(document.looseComponents.size());
    for (const ComponentRow& loose : document.looseComponents)
    {
        ComponentRow row;
        row.id = loose.id;
        row.type = loose.type;
        row.fields.json = FieldsToJSON(loose.fields, loose.type, true, document.form, scratch);
        scratch.looseComponents.push_back(std::move(row));
    }

    JSON::Value root(JSON::Kind::Object);
    root.Add("_type", JSON::Value(document.kind == DocumentKind::Prefab ? "Prefab" : "Scene"));
    root.Add("formatVersion", JSON::Value(document.formatVersion));
    root.Add("engineHash", Hex64(scratch, document.engineHash));
    root.Add("name", JSON::Value(std::string_view(document.name)));
    root.Add("nextLocalId", JSON::Value(document.nextLocalId));
    if (document.kind == DocumentKind::Prefab)
    {
        JSON::Value prefab(JSON::Kind::Object);
        prefab.Add("base", JSON::Value(Pool(scratch, document.base.ToString())));
        JSON::Value layer;
        WriteOverrideLayerJSON(layer, document.overrides, scratch);
        prefab.Add("overrides", std::move(layer));
        root.Add("prefab", std::move(prefab));
    }
    JSON::Value objects(JSON::Kind::Array);
    for (const DocumentRow& row : document.rows)
    {
        JSON::Value entry(JSON::Kind::Object);
        entry.Add("id", JSON::Value(row.id));
        if (row.kind == RowKind::Instance)
            entry.Add("kind", JSON::Value("instance"));
        entry.Add("parent", JSON::Value(row.parent));
        if (row.kind == RowKind::Instance)
        {
            entry.Add("prefab", JSON::Value(Pool(scratch, row.prefab.ToString())));
            JSON::Value layer;
            WriteOverrideLayerJSON(layer, row.overrides, scratch);
            entry.Add("overrides", std::move(layer));
        }
        else
        {
            entry.Add("type", Hex64(scratch, row.type));
            entry.Add("fields", FieldsToJSON(row.fields, row.type, false, document.form, scratch));
            JSON::Value components(JSON::Kind::Array);
            for (const ComponentRow& component : row.components)
            {
                JSON::Value c(JSON::Kind::Object);
                c.Add("id", JSON::Value(component.id));
                c.Add("type", Hex64(scratch, component.type));
                c.Add("fields", FieldsToJSON(component.fields, component.type, true, document.form, scratch));
                components.Append(std::move(c));
            }
            entry.Add("components", std::move(components));
        }
        objects.Append(std::move(entry));
    }
    root.Add("objects", std::move(objects));
    return JSON::Serialize(root, true);
}

MemoryBlock WriteDocumentBinary(const SceneDocument& document)
{
    std::vector<uint8_t> out;
    Put(out, CookedMagic);
    Put(out, CookedVersion);
    Put(out, uint16_t(document.kind == DocumentKind::Prefab ? 1 : 0));
    Put(out, document.engineHash);
    Put(out, document.nextLocalId);
    PutString(out, document.name);
    if (document.kind == DocumentKind::Prefab)
    {
        Put(out, document.base.A);
        Put(out, document.base.B);
        if (!WriteOverrideLayerBinary(out, document.overrides, document))
            return MemoryBlock();
    }
    Put(out, uint32_t(document.rows.size()));
    for (const DocumentRow& row : document.rows)
    {
        const size_t lengthAt = out.size();
        Put(out, uint32_t(0));
        Put(out, row.id);
        Put(out, uint8_t(row.kind == RowKind::Instance ? 1 : 0));
        Put(out, row.parent);
        if (row.kind == RowKind::Instance)
        {
            Put(out, row.prefab.A);
            Put(out, row.prefab.B);
            if (!WriteOverrideLayerBinary(out, row.overrides, document))
                return MemoryBlock();
        }
        else
        {
            Put(out, row.type);
            std::vector<uint8_t> fields;
            if (!document.EncodeFieldsCooked(row.fields, row.type, false, fields))
                return MemoryBlock();
            PutString(out, std::string_view(reinterpret_cast<const char*>(fields.data()), fields.size()));
            Put(out, uint32_t(row.components.size()));
            for (const ComponentRow& component : row.components)
            {
                Put(out, component.id);
                Put(out, component.type);
                fields.clear();
                if (!document.EncodeFieldsCooked(component.fields, component.type, true, fields))
                    return MemoryBlock();
                PutString(out, std::string_view(reinterpret_cast<const char*>(fields.data()), fields.size()));
            }
        }
        const uint64_t length = out.size() - lengthAt - 4;
        if (length > UINT32_MAX)
            return MemoryBlock();
        const uint32_t length32 = uint32_t(length);
        std::memcpy(out.data() + lengthAt, &length32, 4);
    }
    MemoryBlock block(out.size(), MemoryTag::Scene);
    if (!out.empty())
        std::memcpy(block.Data(), out.data(), out.size());
    return block;
}
} // namespace SceneSerializer
} // namespace Quillfern
