// Override layers: PathHash, the per-type value codecs and the text and cooked forms of a layer.

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/OverrideLayer.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/TypeInfo.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace Quillfern
{
namespace
{
// FNV-1a over the eight bytes of word, lowest first.
inline uint64_t OverridePathFold(uint64_t h, uint64_t word)
{
    for (int i = 0; i < 8; ++i)
    {
        h ^= (word >> (8 * i)) & 0xFF;
        h *= FnvPrime;
    }
    return h;
}

// The hash state after (seed, guid), which many paths share (every row of one document at one level): a
// few recent ones are kept per thread, so a path costs the fold of its id alone.
struct OverridePathPrefixCache
{
    struct Entry
    {
        uint64_t Seed = 0;
        Guid File;
        uint64_t State = 0;
        bool Valid = false;
    };
    Entry Entries[4];
};
thread_local OverridePathPrefixCache overridePathPrefixes;

uint64_t OverridePathPrefix(uint64_t seed, const Guid& guid)
{
    OverridePathPrefixCache::Entry& entry = overridePathPrefixes.Entries[(seed ^ guid.A ^ (guid.A >> 17)) & 3];
    if (entry.Valid && entry.Seed == seed && entry.File == guid)
        return entry.State;
    const uint64_t state = OverridePathFold(OverridePathFold(seed == 0 ? FnvOffsetBasis : seed, guid.A), guid.B);
    entry = {seed, guid, state, true};
    return state;
}
} // namespace

uint64_t PathHash(uint64_t seed, const Guid& guid, uint64_t id)
{
    const uint64_t h = OverridePathFold(OverridePathPrefix(seed, guid), id);
    return h == 0 ? 1 : h;
}

uint64_t TargetPathKey(const TargetPath& path)
{
    uint64_t h = 0;
    for (const PathSegment& hop : path.hops)
        h = PathHash(h, hop.file, hop.id);
    return PathHash(h, path.file, path.id);
}

bool ParseHex64(std::string_view text, uint64_t& out)
{
    if (text.size() != 16)
        return false;
    uint64_t value = 0;
    for (char c : text)
    {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint64_t(c - 'A' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    out = value;
    return true;
}

namespace
{
enum class Element : uint8_t
{
    Scalar, // one integer, float, bool, Guid or string: handled by its own case
    Float,  // array of f32 components
    Int,    // array of i32 components
    Byte,   // array of u8 components clamped to 0..255
};

enum class Codec : uint8_t
{
    Bool, I8, U8, I16, U16, I32, U32, I64, U64, F32, F64, GuidValue, Str,
    Vec2, Vec3, Vec4, Quat, Color, RectF, Vec2I, Vec3I, Vec4I, RectI, Color32,
};

struct CodecInfo
{
    Codec Id;
    const char* Name;
    uint64_t Hash;
    uint32_t Size; // cooked byte count; str has any
    Element Elements;
    uint32_t Count; // components of array types
};

static_assert(sizeof(Vec2) == 8 && sizeof(Vec3) == 12 && sizeof(Vec4) == 16 && sizeof(Quat) == 16);
static_assert(sizeof(Color) == 16 && sizeof(RectF) == 16 && sizeof(Vec2I) == 8 && sizeof(Vec3I) == 12);
static_assert(sizeof(Vec4I) == 16 && sizeof(RectI) == 16 && sizeof(Color32) == 4);

constexpr CodecInfo Codecs[] = {
    {Codec::Bool, "bool", HashName("bool"), 1, Element::Scalar, 0},
    {Codec::I8, "i8", HashName("i8"), 1, Element::Scalar, 0},
    {Codec::U8, "u8", HashName("u8"), 1, Element::Scalar, 0},
    {Codec::I16, "i16", HashName("i16"), 2, Element::Scalar, 0},
    {Codec::U16, "u16", HashName("u16"), 2, Element::Scalar, 0},
    {Codec::I32, "i32", HashName("i32"), 4, Element::Scalar, 0},
    {Codec::U32, "u32", HashName("u32"), 4, Element::Scalar, 0},
    {Codec::I64, "i64", HashName("i64"), 8, Element::Scalar, 0},
    {Codec::U64, "u64", HashName("u64"), 8, Element::Scalar, 0},
    {Codec::F32, "f32", HashName("f32"), 4, Element::Scalar, 0},
    {Codec::F64, "f64", HashName("f64"), 8, Element::Scalar, 0},
    {Codec::GuidValue, "Guid", HashName("Guid"), 16, Element::Scalar, 0},
    {Codec::Str, "str", HashName("str"), 0, Element::Scalar, 0},
    {Codec::Vec2, "Vec2", HashName("Vec2"), 8, Element::Float, 2},
    {Codec::Vec3, "Vec3", HashName("Vec3"), 12, Element::Float, 3},
    {Codec::Vec4, "Vec4", HashName("Vec4"), 16, Element::Float, 4},
    {Codec::Quat, "Quat", HashName("Quat"), 16, Element::Float, 4},
    {Codec::Color, "Color", HashName("Color"), 16, Element::Float, 4},
    {Codec::RectF, "RectF", HashName("RectF"), 16, Element::Float, 4},
    {Codec::Vec2I, "Vec2I", HashName("Vec2I"), 8, Element::Int, 2},
    {Codec::Vec3I, "Vec3I", HashName("Vec3I"), 12, Element::Int, 3},
    {Codec::Vec4I, "Vec4I", HashName("Vec4I"), 16, Element::Int, 4},
    {Codec::RectI, "RectI", HashName("RectI"), 16, Element::Int, 4},
    {Codec::Color32, "Color32", HashName("Color32"), 4, Element::Byte, 4},
};

const CodecInfo* FindCodec(uint64_t hash)
{
    for (const CodecInfo& codec : Codecs)
    {
        if (codec.Hash == hash)
            return &codec;
    }
    return nullptr;
}

// Stores a value under the codec's hash, registering the type's value operations the first time so the
// layer can be copied and destroyed even when no reflected field of the type exists.
template <typename T> void StoreValue(Variant& out, uint64_t hash, const T& value)
{
    static const bool registered = (ValueOpsRegistry::Register(hash, Detail::ValueOpsOf<T>()), true);
    (void)registered;
    out.Reset();
    void* storage = out.AllocateStorage(sizeof(T), alignof(T));
    new (storage) T(value);
    out.TypeHash = hash;
}

template <typename T> void StoreImage(Variant& out, uint64_t hash, const void* bytes)
{
    T value{};
    std::memcpy(static_cast<void*>(&value), bytes, sizeof(T));
    StoreValue(out, hash, value);
}

// Builds the value of a fixed-size codec from its little-endian memory image.
void StoreFromImage(Variant& out, const CodecInfo& codec, const void* bytes)
{
    switch (codec.Id)
    {
    case Codec::Bool:
    {
        uint8_t byte = 0;
        std::memcpy(&byte, bytes, 1);
        StoreValue(out, codec.Hash, bool(byte != 0));
        break;
    }
    case Codec::I8: StoreImage<int8_t>(out, codec.Hash, bytes); break;
    case Codec::U8: StoreImage<uint8_t>(out, codec.Hash, bytes); break;
    case Codec::I16: StoreImage<int16_t>(out, codec.Hash, bytes); break;
    case Codec::U16: StoreImage<uint16_t>(out, codec.Hash, bytes); break;
    case Codec::I32: StoreImage<int32_t>(out, codec.Hash, bytes); break;
    case Codec::U32: StoreImage<uint32_t>(out, codec.Hash, bytes); break;
    case Codec::I64: StoreImage<int64_t>(out, codec.Hash, bytes); break;
    case Codec::U64: StoreImage<uint64_t>(out, codec.Hash, bytes); break;
    case Codec::F32: StoreImage<float>(out, codec.Hash, bytes); break;
    case Codec::F64: StoreImage<double>(out, codec.Hash, bytes); break;
    case Codec::GuidValue: StoreImage<Guid>(out, codec.Hash, bytes); break;
    case Codec::Vec2: StoreImage<Vec2>(out, codec.Hash, bytes); break;
    case Codec::Vec3: StoreImage<Vec3>(out, codec.Hash, bytes); break;
    case Codec::Vec4: StoreImage<Vec4>(out, codec.Hash, bytes); break;
    case Codec::Quat: StoreImage<Quat>(out, codec.Hash, bytes); break;
    case Codec::Color: StoreImage<Color>(out, codec.Hash, bytes); break;
    case Codec::RectF: StoreImage<RectF>(out, codec.Hash, bytes); break;
    case Codec::Vec2I: StoreImage<Vec2I>(out, codec.Hash, bytes); break;
    case Codec::Vec3I: StoreImage<Vec3I>(out, codec.Hash, bytes); break;
    case Codec::Vec4I: StoreImage<Vec4I>(out, codec.Hash, bytes); break;
    case Codec::RectI: StoreImage<RectI>(out, codec.Hash, bytes); break;
    case Codec::Color32: StoreImage<Color32>(out, codec.Hash, bytes); break;
    case Codec::Str: break;
    }
}

void StoreString(Variant& out, std::string_view text)
{
    StoreValue(out, HashName("str"), std::string(text));
}

// Numbers outside an integer type's range saturate instead of being undefined.
template <typename T> T NarrowNumber(double number)
{
    if (std::isnan(number))
        return T(0);
    const double truncated = std::trunc(number);
    if (truncated <= double(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (truncated >= double(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return T(truncated);
}

// The shortest text of FLT_MAX reads as a double just above it: text that rounds to the float range's
// edge reads as that edge (never an undefined conversion); past the rounding point it overflows.
float NarrowFloat(double number)
{
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double roundsToLargest = 340282356779733661637539395458142568448.0; // halfway to 2^128
    if (number > largest)
        return number < roundsToLargest ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
    if (number < -largest)
        return number > -roundsToLargest ? -std::numeric_limits<float>::max() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

// Integer tokens keep their exact value (64-bit ids and hashes), saturated into T; the rest goes
// through the double.
template <typename T> T NarrowValue(const JSON::Value& v)
{
    if constexpr (std::is_integral_v<T>)
    {
        if (v.IsInteger())
        {
            if (v.integerKind == JSON::IntegerKind::Unsigned || static_cast<int64_t>(v.integer) >= 0)
                return v.integer > static_cast<uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                                        : static_cast<T>(v.integer);
            const int64_t value = static_cast<int64_t>(v.integer);
            if constexpr (std::is_unsigned_v<T>)
                return T(0);
            else
                return value < static_cast<int64_t>(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min()
                                                                                   : static_cast<T>(value);
        }
    }
    return NarrowNumber<T>(v.number);
}

template <typename T> void StoreNumber(Variant& out, uint64_t hash, const JSON::Value& v)
{
    StoreValue(out, hash, v.IsNumber() ? NarrowValue<T>(v) : T(0));
}

bool DecodeValueJSON(Variant& out, const CodecInfo& codec, const JSON::Value& v)
{
    if (codec.Elements != Element::Scalar)
    {
        if (!v.IsArray() || v.Size() != codec.Count)
            return false;
        uint8_t image[16] = {};
        for (uint32_t i = 0; i < codec.Count; ++i)
        {
            const JSON::Value& element = v.At(i);
            const double number = element.IsNumber() ? element.number : 0.0;
            if (codec.Elements == Element::Float)
            {
                const float f = NarrowFloat(number);
                std::memcpy(image + i * 4, &f, 4);
            }
            else if (codec.Elements == Element::Int)
            {
                const int32_t n = NarrowNumber<int32_t>(number);
                std::memcpy(image + i * 4, &n, 4);
            }
            else
                image[i] = uint8_t(std::clamp<int64_t>(NarrowNumber<int64_t>(number), 0, 255));
        }
        StoreFromImage(out, codec, image);
        return true;
    }
    switch (codec.Id)
    {
    case Codec::Bool: StoreValue(out, codec.Hash, v.AsBool(false)); break;
    case Codec::I8: StoreNumber<int8_t>(out, codec.Hash, v); break;
    case Codec::U8: StoreNumber<uint8_t>(out, codec.Hash, v); break;
    case Codec::I16: StoreNumber<int16_t>(out, codec.Hash, v); break;
    case Codec::U16: StoreNumber<uint16_t>(out, codec.Hash, v); break;
    case Codec::I32: StoreNumber<int32_t>(out, codec.Hash, v); break;
    case Codec::U32: StoreNumber<uint32_t>(out, codec.Hash, v); break;
    case Codec::I64: StoreNumber<int64_t>(out, codec.Hash, v); break;
    case Codec::U64: StoreNumber<uint64_t>(out, codec.Hash, v); break;
    case Codec::F32: StoreValue(out, codec.Hash, NarrowFloat(v.AsNumber(0.0))); break;
    case Codec::F64: StoreValue(out, codec.Hash, v.AsNumber(0.0)); break;
    case Codec::GuidValue: StoreValue(out, codec.Hash, v.IsString() ? Guid::Parse(v.string) : Guid{}); break;
    case Codec::Str: StoreString(out, v.AsString()); break;
    default: return false;
    }
    return true;
}

std::string_view Pool(SceneDocument& document, std::string text)
{
    document.stringPool.push_back(std::move(text));
    return document.stringPool.back();
}

JSON::Value Hex64Value(SceneDocument& document, uint64_t value)
{
    return JSON::Value(Pool(document, fmt::format("{:016x}", value)));
}

JSON::Value GuidValue(SceneDocument& document, const Guid& guid)
{
    return JSON::Value(Pool(document, guid.ToString()));
}

template <typename T> T ImageOf(const Variant& value)
{
    T out{};
    std::memcpy(static_cast<void*>(&out), value.Data(), sizeof(T));
    return out;
}

void EncodeValueJSON(JSON::Value& out, const CodecInfo& codec, const Variant& value, SceneDocument& document)
{
    if (codec.Elements != Element::Scalar)
    {
        out = JSON::Value(JSON::Kind::Array);
        const uint8_t* image = static_cast<const uint8_t*>(value.Data());
        for (uint32_t i = 0; i < codec.Count; ++i)
        {
            if (codec.Elements == Element::Float)
            {
                float f = 0;
                std::memcpy(&f, image + i * 4, 4);
                out.Append(JSON::Value(f));
            }
            else if (codec.Elements == Element::Int)
            {
                int32_t n = 0;
                std::memcpy(&n, image + i * 4, 4);
                out.Append(JSON::Value(n));
            }
            else
                out.Append(JSON::Value(image[i]));
        }
        return;
    }
    switch (codec.Id)
    {
    case Codec::Bool: out = JSON::Value(ImageOf<uint8_t>(value) != 0); break;
    case Codec::I8: out = JSON::Value(ImageOf<int8_t>(value)); break;
    case Codec::U8: out = JSON::Value(ImageOf<uint8_t>(value)); break;
    case Codec::I16: out = JSON::Value(ImageOf<int16_t>(value)); break;
    case Codec::U16: out = JSON::Value(ImageOf<uint16_t>(value)); break;
    case Codec::I32: out = JSON::Value(ImageOf<int32_t>(value)); break;
    case Codec::U32: out = JSON::Value(ImageOf<uint32_t>(value)); break;
    case Codec::I64: out = JSON::Value(ImageOf<int64_t>(value)); break;
    case Codec::U64: out = JSON::Value(ImageOf<uint64_t>(value)); break;
    case Codec::F32: out = JSON::Value(ImageOf<float>(value)); break;
    case Codec::F64: out = JSON::Value(ImageOf<double>(value)); break;
    case Codec::GuidValue: out = GuidValue(document, ImageOf<Guid>(value)); break;
    case Codec::Str: out = JSON::Value(Pool(document, *static_cast<const std::string*>(value.Data()))); break;
    default: break;
    }
}

JSON::Value WriteTargetPathJSON(const TargetPath& path, SceneDocument& document)
{
    JSON::Value out(JSON::Kind::Object);
    if (!path.hops.empty())
    {
        JSON::Value hops(JSON::Kind::Array);
        for (const PathSegment& hop : path.hops)
        {
            JSON::Value segment(JSON::Kind::Object);
            segment.Add("file", GuidValue(document, hop.file));
            segment.Add("id", JSON::Value(hop.id));
            hops.Append(std::move(segment));
        }
        out.Add("hops", std::move(hops));
    }
    out.Add("file", GuidValue(document, path.file));
    out.Add("id", JSON::Value(path.id));
    return out;
}

uint64_t NumberAsU64(const JSON::Value& v)
{
    return v.IsNumber() ? NarrowValue<uint64_t>(v) : 0;
}

Guid GuidOf(const JSON::Value& v) { return v.IsString() ? Guid::Parse(v.string) : Guid{}; }

bool ParseTargetPathJSON(const JSON::Value& v, TargetPath& out)
{
    if (!v.IsObject())
        return false;
    const JSON::Value& hops = v.Get("hops");
    for (size_t i = 0; i < hops.Size(); ++i)
    {
        const JSON::Value& hop = hops.At(i);
        if (!hop.IsObject())
            return false;
        const uint64_t id = NumberAsU64(hop.Get("id"));
        if (id == 0)
            return false;
        out.hops.push_back(PathSegment{GuidOf(hop.Get("file")), id});
    }
    out.file = GuidOf(v.Get("file"));
    out.id = NumberAsU64(v.Get("id"));
    return out.id != 0;
}

const ComponentRow* FindLooseRow(const SceneDocument& document, uint64_t id)
{
    for (const ComponentRow& row : document.looseComponents)
    {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

template <typename T> void Put(std::vector<uint8_t>& out, const T& value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void PutGuid(std::vector<uint8_t>& out, const Guid& guid)
{
    Put(out, guid.A);
    Put(out, guid.B);
}

bool WriteTargetPathBinary(std::vector<uint8_t>& out, const TargetPath& path)
{
    // The hop count is one byte; a longer path cannot be carried and is refused rather than cut short.
    if (path.hops.size() > 255)
        return false;
    Put(out, uint8_t(path.hops.size()));
    for (const PathSegment& hop : path.hops)
    {
        PutGuid(out, hop.file);
        Put(out, hop.id);
    }
    PutGuid(out, path.file);
    Put(out, path.id);
    return true;
}

bool ReadTargetPathBinary(DocumentByteReader& reader, TargetPath& out)
{
    uint8_t count = 0;
    if (!reader.Read(count))
        return false;
    for (uint8_t i = 0; i < count; ++i)
    {
        PathSegment hop;
        if (!reader.ReadGuid(hop.file) || !reader.Read(hop.id))
            return false;
        out.hops.push_back(hop);
    }
    return reader.ReadGuid(out.file) && reader.Read(out.id);
}

bool ReadSectionCount(DocumentByteReader& reader, uint32_t& count)
{
    return reader.Read(count);
}

bool ReadLayerSections(DocumentByteReader& reader, OverrideLayer& out, SceneDocument& document)
{
    uint32_t count = 0;
    if (!ReadSectionCount(reader, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        PropertyOp op;
        uint8_t pathCount = 0;
        if (!ReadTargetPathBinary(reader, op.target) || !reader.Read(pathCount))
            return false;
        for (uint8_t k = 0; k < pathCount; ++k)
        {
            uint64_t hash = 0;
            if (!reader.Read(hash))
                return false;
            op.path.push_back(hash);
        }
        uint8_t isReference = 0;
        if (!reader.Read(isReference))
            return false;
        if (isReference != 0)
        {
            op.isReference = 1;
            if (!reader.ReadGuid(op.refGuid) || !reader.Read(op.refPointee))
                return false;
        }
        else
        {
            uint64_t typeHash = 0;
            uint32_t size = 0;
            if (!reader.Read(typeHash) || !reader.Read(size) || reader.Remaining() < size)
                return false;
            const uint8_t* bytes = reader.Data + reader.Position;
            reader.Position += size;
            const CodecInfo* codec = FindCodec(typeHash);
            if (codec == nullptr)
                return false;
            if (codec->Id == Codec::Str)
                StoreString(op.value, std::string_view(reinterpret_cast<const char*>(bytes), size));
            else if (codec->Size != size)
                return false;
            else
                StoreFromImage(op.value, *codec, bytes);
        }
        out.properties.push_back(std::move(op));
    }
    if (!ReadSectionCount(reader, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        AddedObjectOp op;
        if (!ReadTargetPathBinary(reader, op.parent) || !reader.Read(op.index) || !reader.Read(op.root))
            return false;
        if (op.root != 0)
            out.addedObjects.push_back(std::move(op));
    }
    if (!ReadSectionCount(reader, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        TargetPath path;
        if (!ReadTargetPathBinary(reader, path))
            return false;
        out.removedObjects.push_back(std::move(path));
    }
    if (!ReadSectionCount(reader, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        AddedComponentOp op;
        ComponentRow row;
        uint32_t blobLength = 0;
        if (!ReadTargetPathBinary(reader, op.owner) || !reader.Read(op.componentId) || !reader.Read(row.type) ||
            !reader.Read(blobLength) || reader.Remaining() < blobLength)
            return false;
        const uint8_t* blob = reader.Data + reader.Position;
        reader.Position += blobLength;
        if (op.componentId == 0)
            continue;
        row.id = op.componentId;
        row.fields.cooked.assign(blob, blob + blobLength);
        NormalizeOpaqueBlob(row.fields, DocumentForm::Cooked);
        document.looseComponents.push_back(std::move(row));
        out.addedComponents.push_back(std::move(op));
    }
    if (!ReadSectionCount(reader, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        TargetPath path;
        if (!ReadTargetPathBinary(reader, path))
            return false;
        out.removedComponents.push_back(std::move(path));
    }
    return true;
}
} // namespace

void WriteOverrideLayerJSON(JSON::Value& out, const OverrideLayer& layer, SceneDocument& document)
{
    out = JSON::Value(JSON::Kind::Object);
    JSON::Value properties(JSON::Kind::Array);
    for (const PropertyOp& op : layer.properties)
    {
        JSON::Value entry(JSON::Kind::Object);
        if (op.isReference == 0)
        {
            const CodecInfo* codec = FindCodec(op.value.TypeHash);
            if (codec == nullptr)
            {
                QF_LOG_WARN("Scene", "override value has an unsupported type. Op dropped");
                continue;
            }
            entry.Add("target", WriteTargetPathJSON(op.target, document));
            JSON::Value path(JSON::Kind::Array);
            for (uint64_t hash : op.path)
                path.Append(Hex64Value(document, hash));
            entry.Add("path", std::move(path));
            entry.Add("t", Hex64Value(document, codec->Hash));
            JSON::Value value;
            EncodeValueJSON(value, *codec, op.value, document);
            entry.Add("v", std::move(value));
        }
        else
        {
            entry.Add("target", WriteTargetPathJSON(op.target, document));
            JSON::Value path(JSON::Kind::Array);
            for (uint64_t hash : op.path)
                path.Append(Hex64Value(document, hash));
            entry.Add("path", std::move(path));
            JSON::Value handle(JSON::Kind::Object);
            handle.Add("guid", GuidValue(document, op.refGuid));
            handle.Add("pointee", Hex64Value(document, op.refPointee));
            entry.Add("handle", std::move(handle));
        }
        properties.Append(std::move(entry));
    }
    if (!properties.Empty())
        out.Add("properties", std::move(properties));

    JSON::Value added(JSON::Kind::Array);
    for (const AddedObjectOp& op : layer.addedObjects)
    {
        JSON::Value entry(JSON::Kind::Object);
        entry.Add("parent", WriteTargetPathJSON(op.parent, document));
        entry.Add("index", JSON::Value(op.index));
        entry.Add("root", JSON::Value(op.root));
        added.Append(std::move(entry));
    }
    if (!added.Empty())
        out.Add("addedObjects", std::move(added));

    auto writeRemoved = [&](const std::pmr::vector<TargetPath>& list, const char* key) {
        JSON::Value removed(JSON::Kind::Array);
        for (const TargetPath& path : list)
        {
            JSON::Value entry(JSON::Kind::Object);
            entry.Add("target", WriteTargetPathJSON(path, document));
            removed.Append(std::move(entry));
        }
        if (!removed.Empty())
            out.Add(key, std::move(removed));
    };
    writeRemoved(layer.removedObjects, "removedObjects");

    JSON::Value components(JSON::Kind::Array);
    for (const AddedComponentOp& op : layer.addedComponents)
    {
        const ComponentRow* row = FindLooseRow(document, op.componentId);
        if (row == nullptr)
        {
            QF_LOG_WARN("Scene", "added-component op references missing row {}. Op dropped", op.componentId);
            continue;
        }
        JSON::Value component(JSON::Kind::Object);
        component.Add("id", JSON::Value(row->id));
        component.Add("type", Hex64Value(document, row->type));
        component.Add("fields", row->fields.opaque != 0 ? PreservedBlobJSON(row->fields, document)
                                                        : JSON::Value(row->fields.json));
        JSON::Value entry(JSON::Kind::Object);
        entry.Add("owner", WriteTargetPathJSON(op.owner, document));
        entry.Add("component", std::move(component));
        components.Append(std::move(entry));
    }
    if (!components.Empty())
        out.Add("addedComponents", std::move(components));
    writeRemoved(layer.removedComponents, "removedComponents");
}

bool ParseOverrideLayerJSON(const JSON::Value& value, OverrideLayer& out, SceneDocument& document)
{
    if (value.IsNull())
        return true;
    if (!value.IsObject())
        return false;

    const JSON::Value& properties = value.Get("properties");
    for (size_t i = 0; i < properties.Size(); ++i)
    {
        const JSON::Value& entry = properties.At(i);
        PropertyOp op;
        if (!ParseTargetPathJSON(entry.Get("target"), op.target))
        {
            QF_LOG_WARN("Scene", "override layer: malformed property target skipped");
            continue;
        }
        const JSON::Value& path = entry.Get("path");
        bool pathOk = path.IsArray() && path.Size() > 0;
        for (size_t k = 0; pathOk && k < path.Size(); ++k)
        {
            uint64_t hash = 0;
            pathOk = path.At(k).IsString() && ParseHex64(path.At(k).string, hash);
            if (pathOk)
                op.path.push_back(hash);
        }
        if (!pathOk)
        {
            QF_LOG_WARN("Scene", "override layer: malformed field path skipped");
            continue;
        }
        const JSON::Value& handle = entry.Get("handle");
        if (handle.IsObject())
        {
            op.isReference = 1;
            op.refGuid = GuidOf(handle.Get("guid"));
            uint64_t pointee = 0;
            const JSON::Value& pointeeText = handle.Get("pointee");
            if (pointeeText.IsString() && ParseHex64(pointeeText.string, pointee))
                op.refPointee = pointee;
        }
        else
        {
            uint64_t typeHash = 0;
            const JSON::Value& t = entry.Get("t");
            const CodecInfo* codec = t.IsString() && ParseHex64(t.string, typeHash) ? FindCodec(typeHash) : nullptr;
            if (codec == nullptr || !DecodeValueJSON(op.value, *codec, entry.Get("v")))
            {
                QF_LOG_WARN("Scene", "override layer: undecodable value skipped");
                continue;
            }
        }
        out.properties.push_back(std::move(op));
    }

    const JSON::Value& added = value.Get("addedObjects");
    for (size_t i = 0; i < added.Size(); ++i)
    {
        const JSON::Value& entry = added.At(i);
        AddedObjectOp op;
        if (!ParseTargetPathJSON(entry.Get("parent"), op.parent))
            continue;
        const JSON::Value& index = entry.Get("index");
        op.index = index.IsNumber() ? uint32_t(uint64_t(NarrowNumber<int64_t>(index.number))) : 0;
        op.root = NumberAsU64(entry.Get("root"));
        if (op.root != 0)
            out.addedObjects.push_back(std::move(op));
    }

    auto readRemoved = [&](const char* key, std::pmr::vector<TargetPath>& list) {
        const JSON::Value& section = value.Get(key);
        for (size_t i = 0; i < section.Size(); ++i)
        {
            TargetPath path;
            if (ParseTargetPathJSON(section.At(i).Get("target"), path))
                list.push_back(std::move(path));
        }
    };
    readRemoved("removedObjects", out.removedObjects);

    const JSON::Value& components = value.Get("addedComponents");
    for (size_t i = 0; i < components.Size(); ++i)
    {
        const JSON::Value& entry = components.At(i);
        AddedComponentOp op;
        if (!ParseTargetPathJSON(entry.Get("owner"), op.owner))
            continue;
        const JSON::Value& component = entry.Get("component");
        const uint64_t id = NumberAsU64(component.Get("id"));
        uint64_t type = 0;
        const JSON::Value& typeText = component.Get("type");
        if (id == 0 || !typeText.IsString() || !ParseHex64(typeText.string, type))
            continue;
        ComponentRow row;
        row.id = id;
        row.type = type;
        row.fields.json = component.Get("fields");
        // Preserved data of a type this build cannot create becomes bytes here, as in plain component rows;
        // left as a field object it would be wrapped in a new blob on every save.
        NormalizeOpaqueBlob(row.fields, DocumentForm::Text);
        document.looseComponents.push_back(std::move(row));
        op.componentId = id;
        out.addedComponents.push_back(std::move(op));
    }
    readRemoved("removedComponents", out.removedComponents);
    return true;
}

bool WriteOverrideLayerBinary(std::vector<uint8_t>& out, const OverrideLayer& layer, const SceneDocument& document)
{
    const size_t lengthAt = out.size();
    Put(out, uint32_t(0));

    Put(out, uint32_t(layer.properties.size()));
    for (const PropertyOp& op : layer.properties)
    {
        if (!WriteTargetPathBinary(out, op.target) || op.path.size() > 255)
            return false;
        Put(out, uint8_t(op.path.size()));
        for (uint64_t hash : op.path)
            Put(out, hash);
        Put(out, uint8_t(op.isReference != 0 ? 1 : 0));
        if (op.isReference != 0)
        {
            PutGuid(out, op.refGuid);
            Put(out, op.refPointee);
            continue;
        }
        const CodecInfo* codec = FindCodec(op.value.TypeHash);
        if (codec == nullptr)
        {
            // A type the form cannot carry travels as an empty string, so the op keeps its place.
            Put(out, HashName("str"));
            Put(out, uint32_t(0));
        }
        else if (codec->Id == Codec::Str)
        {
            const std::string& text = *static_cast<const std::string*>(op.value.Data());
            Put(out, codec->Hash);
            Put(out, uint32_t(text.size()));
            out.insert(out.end(), text.begin(), text.end());
        }
        else
        {
            Put(out, codec->Hash);
            Put(out, codec->Size);
            const uint8_t* image = static_cast<const uint8_t*>(op.value.Data());
            if (codec->Id == Codec::Bool)
                Put(out, uint8_t(image[0] != 0 ? 1 : 0));
            else
                out.insert(out.end(), image, image + codec->Size);
        }
    }

    Put(out, uint32_t(layer.addedObjects.size()));
    for (const AddedObjectOp& op : layer.addedObjects)
    {
        if (!WriteTargetPathBinary(out, op.parent))
            return false;
        Put(out, op.index);
        Put(out, op.root);
    }
    Put(out, uint32_t(layer.removedObjects.size()));
    for (const TargetPath& path : layer.removedObjects)
    {
        if (!WriteTargetPathBinary(out, path))
            return false;
    }
    Put(out, uint32_t(layer.addedComponents.size()));
    for (const AddedComponentOp& op : layer.addedComponents)
    {
        if (!WriteTargetPathBinary(out, op.owner))
            return false;
        Put(out, op.componentId);
        const ComponentRow* row = FindLooseRow(document, op.componentId);
        if (row == nullptr)
        {
            Put(out, uint64_t(0));
            Put(out, uint32_t(0));
            continue;
        }
        std::vector<uint8_t> blob;
        if (!document.EncodeFieldsCooked(row->fields, row->type, true, blob) || blob.size() > UINT32_MAX)
            return false;
        Put(out, row->type);
        Put(out, uint32_t(blob.size()));
        out.insert(out.end(), blob.begin(), blob.end());
    }
    Put(out, uint32_t(layer.removedComponents.size()));
    for (const TargetPath& path : layer.removedComponents)
    {
        if (!WriteTargetPathBinary(out, path))
            return false;
    }

    const uint64_t length = out.size() - lengthAt - 4;
    if (length > UINT32_MAX)
        return false;
    const uint32_t length32 = uint32_t(length);
    std::memcpy(out.data() + lengthAt, &length32, 4);
    return true;
}

bool ReadOverrideLayerBinary(DocumentByteReader& reader, OverrideLayer& out, SceneDocument& document)
{
    uint32_t length = 0;
    if (!reader.Read(length))
        return false;
    if (length > reader.Remaining())
        return false;
    const uint64_t end = reader.Position + length;
    // The sections are read within the block, so a block cannot claim bytes of what follows it.
    DocumentByteReader block{reader.Data, end, reader.Position};
    const bool ok = ReadLayerSections(block, out, document);
    reader.Position = end;
    return ok;
}
} // namespace Quillfern
