#include "TestSupport.h"
#include "TestTypes.h"

#include <Quillfern/Core/AssetReferenceResolver.h>
#include <Quillfern/Core/BinarySerializer.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/TypeBuilder.h>

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::Testing;

namespace
{
// Writes blobs byte by byte, the way the format describes them.
class Blob
{
public:
    template <typename T> Blob& Put(const T& value)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
        Bytes.insert(Bytes.end(), bytes, bytes + sizeof(T));
        return *this;
    }
    Blob& Header(uint16_t version = 1, uint32_t magic = BinarySerializer::Magic)
    {
        return Put(magic).Put(version).Put(uint16_t(0)).Put(BinarySerializer::GetEngineStamp()).Put(uint32_t(0)).Put(uint32_t(0));
    }
    Blob& Object(const char* type, uint32_t fieldCount) { return Put(HashName(type)).Put(fieldCount); }
    Blob& Field(const char* name, uint32_t flags, const Blob& value) { return Field(HashName(name), flags, value); }
    Blob& Field(uint64_t hash, uint32_t flags, const Blob& value)
    {
        Put(hash).Put(flags).Put(static_cast<uint32_t>(value.Bytes.size()));
        Bytes.insert(Bytes.end(), value.Bytes.begin(), value.Bytes.end());
        return *this;
    }
    Blob& Text(std::string_view text)
    {
        Put(static_cast<uint32_t>(text.size()));
        Bytes.insert(Bytes.end(), text.begin(), text.end());
        return *this;
    }
    std::span<const uint8_t> View() const { return Bytes; }

    std::vector<uint8_t> Bytes;
};

template <typename T> Blob Value(const T& value) { return Blob().Put(value); }

std::vector<uint8_t> SerializeToVector(const void* object, const TypeInfo* type)
{
    const MemoryBlock block = BinarySerializer::Serialize(object, type);
    return std::vector<uint8_t>(block.Data(), block.Data() + block.Size());
}

const TypeInfo* EmptyType()
{
    static const TypeInfo* const type = [] {
        TypeBuilder builder(HashName("CookedEmpty"), 1, 1);
        builder.SetName("CookedEmpty");
        return builder.Finish();
    }();
    return type;
}

int FromGuidCalls = 0;
uint64_t HandleFromGuid(const Guid& guid, uint64_t) { return ++FromGuidCalls, guid.A * 100 + guid.B; }
} // namespace

TEST(BinarySerializer, DefaultObjectsHaveTheirExactBlob)
{
    // Flags carry the value class in their high byte: 1 integer or enum, 2 bool, 3 float, 4 float components.
    const Blob sceneObject = Blob()
                                 .Header()
                                 .Object("SceneObject", 5)
                                 .Field("name", 0x3, Blob().Text(""))
                                 .Field("_activeSelf", 0x02000401, Value(uint8_t(1)))
                                 .Field("_localPosition", 0x04000403, Value(Vec3{0, 0, 0}))
                                 .Field("_localRotation", 0x04000403, Value(Quat{0, 0, 0, 1}))
                                 .Field("_localScale", 0x04000403, Value(Vec3{1, 1, 1}));
    SceneObject object;
    EXPECT_EQ(SerializeToVector(&object, TypeOf<SceneObject>()), sceneObject.Bytes);

    const Blob camera = Blob()
                            .Header()
                            .Object("Camera", 13)
                            .Field("_enabledSelf", 0x02000401, Value(uint8_t(1)))
                            .Field("_fieldOfViewDeg", 0x03000403, Value(60.0f))
                            .Field("_nearPlane", 0x03000403, Value(0.1f))
                            .Field("_farPlane", 0x03000403, Value(1000.0f))
                            .Field("_priority", 0x01000403, Value(int32_t(0)))
                            .Field("_backgroundType", 0x01000503, Value(uint8_t(0)))
                            .Field("_clearColor", 0x04000403, Value(Color{0, 0, 0, 1}))
                            .Field("_cullingMask", 0x01000403, Value(0xFFFFFFFFu))
                            .Field("_viewportRect", 0x04000403, Value(RectF{0, 0, 1, 1}))
                            .Field("_iso", 0x01000403, Value(int32_t(200)))
                            .Field("_shutterSpeed", 0x03000403, Value(0.005f))
                            .Field("_aperture", 0x03000403, Value(16.0f))
                            .Field("_passes", 0x803, Value(uint32_t(0)));
    Camera defaultCamera;
    EXPECT_EQ(SerializeToVector(&defaultCamera, TypeOf<Camera>()), camera.Bytes);

    // An object without serialized fields is its type hash and a count of 0.
    uint8_t nothing = 0;
    const std::vector<uint8_t> empty = SerializeToVector(&nothing, EmptyType());
    EXPECT_EQ(empty.size(), 36u);
    EXPECT_EQ(empty, Blob().Header().Object("CookedEmpty", 0).Bytes);
}

TEST(BinarySerializer, BadHeadersAreRefusedWithTheirMessages)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Message; // null: refused without a message
        int32_t Line;
    };
    std::vector<uint8_t> valid = Blob().Header().Object("Sample", 1).Field("count", 0x403, Value(int32_t(5))).Bytes;
    std::vector<uint8_t> badMagic = valid;
    badMagic[0] = 0x78, badMagic[1] = 0x56, badMagic[2] = 0x34, badMagic[3] = 0x12;
    const Case cases[] = {
        {"23 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 23), nullptr, 0},
        {"bad magic", badMagic, "BinarySerializer: bad magic 0x12345678", 68},
        {"version 2", Blob().Header(2).Object("Sample", 1).Field("count", 0x403, Value(int32_t(5))).Bytes,
         "BinarySerializer: unsupported version 2", 72},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LogCapture log;
        Sample sample;
        EXPECT_FALSE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), c.Bytes));
        EXPECT_EQ(sample.count, 0);
        const std::vector<CapturedLogRecord> events = log.Take();
        if (c.Message == nullptr)
        {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Level, LogLevel::Error);
        EXPECT_EQ(events[0].Category, "Serialization");
        EXPECT_EQ(events[0].Message, c.Message);
        EXPECT_EQ(events[0].SourcePath, "Source/Core/Private/Serialization/BinarySerializer");
        EXPECT_EQ(events[0].Line, c.Line);
        EXPECT_EQ(events[0].Function, "Deserialize");
    }
    Sample sample;
    EXPECT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), valid));
    EXPECT_EQ(sample.count, 5);
    EXPECT_FALSE(BinarySerializer::Deserialize(&sample, nullptr, valid));
    EXPECT_TRUE(BinarySerializer::Serialize(nullptr, TypeOf<Sample>()).Empty());
}

TEST(BinarySerializer, ReadersSkipWhatTheirTypeDoesNotTake)
{
    const Blob blob = Blob()
                          .Header()
                          .Object("SomethingElseEntirely", 6)
                          .Field("noSuchField", 0x3, Blob().Text("skipped"))
                          .Field("byte", 0x403, Value(uint32_t(9)))        // u8 stored with L = 4
                          .Field("count", 0x403, Value(int32_t(12)))
                          .Field("ratio", 0x403, Value(int32_t(0x3f800000))) // same size, class not recorded: taken as bytes
                          .Field("transient", 0x403, Value(3.0f))
                          .Field("flag", 0x403, Value(uint8_t(7)));         // any non-zero byte is true
    Sample sample;
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    EXPECT_EQ(sample.byte, 0);
    EXPECT_EQ(sample.count, 12);
    EXPECT_EQ(sample.ratio, 1.0f);
    EXPECT_EQ(sample.transient, 0.0f);
    EXPECT_TRUE(sample.flag);
}

TEST(BinarySerializer, AValueOfAnotherTypeOfTheSameSizeIsSkipped)
{
    constexpr uint32_t integer = 1u << FieldValueClassShift;
    constexpr uint32_t floating = 3u << FieldValueClassShift;
    constexpr uint32_t floatElements = 3u << FieldElementClassShift;
    constexpr uint32_t integerElements = 1u << FieldElementClassShift;
    const Blob blob = Blob()
                          .Header()
                          .Object("Sample", 6)
                          .Field("ratio", 0x403 | integer, Value(int32_t(1069547520))) // was an i32: not 1.5f's bits
                          .Field("count", 0x403 | floating, Value(1.5f))                // was an f32
                          .Field("mask", 0x403 | integer, Value(uint32_t(77)))         // same class: taken
                          .Field("tint", 0x503 | integer, Value(uint8_t(2)))           // enums are integers
                          .Field("weights", 0x803 | integerElements, Blob().Put(uint32_t(1)).Put(int32_t(5)))
                          .Field("points", 0x803 | floatElements, Blob().Put(uint32_t(1)).Put(Vec3{1, 2, 3}));
    Sample sample;
    sample.ratio = 0.25f;
    sample.count = 9;
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    EXPECT_EQ(sample.ratio, 0.25f);
    EXPECT_EQ(sample.count, 9);
    EXPECT_EQ(sample.mask, 77u);
    EXPECT_EQ(sample.tint, Tint::Blue);
    EXPECT_TRUE(sample.weights.empty());
    EXPECT_TRUE(sample.points.empty()) << "Vec3 is three floats, not one";

    // What the writer records reads back into the same types.
    Sample written;
    written.ratio = 1.5f;
    written.weights = {2.5f};
    written.tint = Tint::Green;
    const std::vector<uint8_t> bytes = SerializeToVector(&written, TypeOf<Sample>());
    Sample read;
    ASSERT_TRUE(BinarySerializer::Deserialize(&read, TypeOf<Sample>(), bytes));
    EXPECT_EQ(read.ratio, 1.5f);
    EXPECT_EQ(read.weights, std::vector<float>{2.5f});
    EXPECT_EQ(read.tint, Tint::Green);
}

TEST(BinarySerializer, AVectorCountBeyondTheBytesLeftIsRefusedBeforeSizing)
{
    // Each Key is a record of at least 12 bytes: 40 of them cannot fit in the 100 bytes that follow.
    Blob keys = Blob().Put(uint32_t(40));
    keys.Bytes.resize(keys.Bytes.size() + 100, 0);
    Blob names = Blob().Put(uint32_t(26)); // 26 strings of at least 4 bytes in 100
    names.Bytes.resize(names.Bytes.size() + 100, 0);
    const Blob blob = Blob().Header().Object("Sample", 2).Field("keys", 0x803, keys).Field("names", 0x803, names);
    Sample sample;
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    EXPECT_TRUE(sample.keys.empty());
    EXPECT_TRUE(sample.names.empty());

    // 25 empty strings do fit.
    Blob fits = Blob().Put(uint32_t(25));
    fits.Bytes.resize(fits.Bytes.size() + 100, 0);
    const Blob fitting = Blob().Header().Object("Sample", 1).Field("names", 0x803, fits);
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), fitting.View()));
    EXPECT_EQ(sample.names.size(), 25u);
}

TEST(BinarySerializer, AFieldWhoseKindChangedIsSkippedWithinItsLength)
{
    struct Case
    {
        const char* Name;
        Blob Text; // the value recorded for the str field "text"
        uint32_t Flags;
    };
    const Case cases[] = {
        // The u32 at the cursor would claim the following fields' bytes as the string.
        {"string length past its record", Blob().Put(uint32_t(40)).Put(uint16_t(0x4141)), 0x3},
        {"was a fixed-size value", Blob().Put(uint32_t(4)).Put(uint32_t(0x41414141)), 0x403},
        {"was a vector", Blob().Put(uint32_t(1)).Put(uint8_t('A')), 0x803},
        {"was a handle", Blob().Put(uint64_t(0)).Put(Guid{1, 2}), 0x0B},
        {"record shorter than a length", Blob().Put(uint16_t(1)), 0x3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Blob blob = Blob()
                              .Header()
                              .Object("Sample", 3)
                              .Field("text", c.Flags, c.Text)
                              .Field("count", 0x403, Value(int32_t(0x41414141)))
                              .Field("mask", 0x403, Value(uint32_t(0x41414141)));
        Sample sample;
        sample.text = "kept";
        ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
        EXPECT_EQ(sample.text, "kept");
        EXPECT_EQ(sample.count, 0x41414141);
        EXPECT_EQ(sample.mask, 0x41414141u);
    }
}

TEST(BinarySerializer, HandlesResolveAfterTheObjectAndOnlyForNonZeroGuids)
{
    AssetReferenceResolver::Install(nullptr, &HandleFromGuid);
    FromGuidCalls = 0;
    const Blob handles = Blob().Put(uint32_t(2)).Put(HashName("SceneObject")).Put(Guid{1, 2}).Put(uint64_t(0)).Put(Guid{});
    const Blob blob = Blob()
                          .Header()
                          .Object("Sample", 2)
                          .Field("target", 0x0B, Blob().Put(HashName("SceneObject")).Put(Guid{}))
                          .Field("targets", 0x803, handles);
    Sample sample;
    sample.target = Handle<SceneObject>(55);
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    EXPECT_EQ(sample.target.Value, 0u);
    ASSERT_EQ(sample.targets.size(), 2u);
    EXPECT_EQ(sample.targets[0].Value, 102u);
    EXPECT_EQ(sample.targets[1].Value, 0u);
    EXPECT_EQ(FromGuidCalls, 1);
    AssetReferenceResolver::Uninstall();
}

// A corrupt blob repeating a vector of handles must not leave fix-ups pointing at the storage the
// first read filled (the second read would free it).
TEST(BinarySerializer, ARepeatedFieldIsReadOnce)
{
    AssetReferenceResolver::Install(nullptr, &HandleFromGuid);
    const Blob first = Blob().Put(uint32_t(1)).Put(HashName("SceneObject")).Put(Guid{3, 4});
    Blob second = Blob().Put(uint32_t(64));
    for (int i = 0; i < 64; ++i)
        second.Put(HashName("SceneObject")).Put(Guid{5, 6});
    const Blob blob = Blob()
                          .Header()
                          .Object("Sample", 3)
                          .Field("targets", 0x803, first)
                          .Field("targets", 0x803, second)
                          .Field("count", 0x403, Value(int32_t(8)));
    Sample sample;
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    ASSERT_EQ(sample.targets.size(), 1u);
    EXPECT_EQ(sample.targets[0].Value, 304u);
    EXPECT_EQ(sample.count, 8);
    AssetReferenceResolver::Uninstall();
}

// Records in the type's own field order are read without any lookup; a record repeating one of them
// later (out of that order) is still skipped, and so is one that repeats a field met out of order.
TEST(BinarySerializer, ARepeatedFieldAfterFieldsInOrderIsReadOnce)
{
    const Blob blob = Blob()
                          .Header()
                          .Object("Sample", 5)
                          .Field("flag", 0x403, Value(uint8_t(1)))
                          .Field("tiny", 0x403, Value(int8_t(5)))
                          .Field("flag", 0x403, Value(uint8_t(0)))
                          .Field("count", 0x403, Value(int32_t(8)))
                          .Field("count", 0x403, Value(int32_t(9)));
    Sample sample;
    ASSERT_TRUE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), blob.View()));
    EXPECT_TRUE(sample.flag);
    EXPECT_EQ(sample.tiny, 5);
    EXPECT_EQ(sample.count, 8);
}

TEST(BinarySerializer, VectorsAreACountAndTheirElements)
{
    Sample sample;
    sample.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const std::vector<uint8_t> blob = SerializeToVector(&sample, TypeOf<Sample>());
    const Blob expected = Blob().Put(uint32_t(3)).Put(Vec3{1, 2, 3}).Put(Vec3{4, 5, 6}).Put(Vec3{7, 8, 9});
    // Vector flags, with the elements' class (float components) in the top bits.
    const Blob record = Blob().Put(HashName("points")).Put(uint32_t(0x40000803)).Put(uint32_t(40));
    auto at = std::search(blob.begin(), blob.end(), record.Bytes.begin(), record.Bytes.end());
    ASSERT_NE(at, blob.end());
    EXPECT_TRUE(std::equal(expected.Bytes.begin(), expected.Bytes.end(), at + record.Bytes.size()));

    // A count larger than the bytes left is corrupt.
    const Blob corrupt = Blob().Header().Object("Sample", 1).Field("points", 0x803, Blob().Put(uint32_t(1000000)));
    Sample read;
    ASSERT_TRUE(BinarySerializer::Deserialize(&read, TypeOf<Sample>(), corrupt.View()));
    EXPECT_TRUE(read.points.empty());
}

TEST(BinarySerializer, TruncatedRecordsFailAndKeepWhatWasRead)
{
    std::vector<uint8_t> bytes = Blob()
                                     .Header()
                                     .Object("Sample", 2)
                                     .Field("count", 0x403, Value(int32_t(3)))
                                     .Field("mask", 0x403, Value(uint32_t(4)))
                                     .Bytes;
    bytes.resize(bytes.size() - 2);
    Sample sample;
    EXPECT_FALSE(BinarySerializer::Deserialize(&sample, TypeOf<Sample>(), bytes));
    EXPECT_EQ(sample.count, 3);
    EXPECT_EQ(sample.mask, 0u);
}

namespace
{
// The blob of a Nest<levels> chain with every level nested in the one above.
Blob NestRecord(int level)
{
    const std::string type = "TestNest" + std::to_string(level);
    if (level == 0)
        return Blob().Put(HashName(type)).Put(uint32_t(1)).Field("leaf", 0x403, Value(int32_t(9)));
    return Blob().Put(HashName(type)).Put(uint32_t(1)).Field("inner", 0x13, NestRecord(level - 1));
}
} // namespace

TEST(BinarySerializer, NestingDeeperThanTheLimitFailsWithAFatalRecord)
{
    {
        LogCapture log;
        Nest<32> within;
        EXPECT_FALSE(BinarySerializer::Serialize(&within, TypeOf<Nest<32>>()).Empty());
        EXPECT_TRUE(log.Take().empty());
    }
    {
        LogCapture log;
        Nest<33> beyond;
        EXPECT_TRUE(BinarySerializer::Serialize(&beyond, TypeOf<Nest<33>>()).Empty());
        const std::vector<CapturedLogRecord> events = log.Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Level, LogLevel::Fatal);
        EXPECT_EQ(events[0].Message, "BinarySerializer: exceeded max depth 32 while writing");
        EXPECT_EQ(events[0].SourcePath, "Source/Core/Private/Serialization/SerializerInternal");
        EXPECT_EQ(events[0].Line, 601);
    }
    {
        LogCapture log;
        Blob blob = Blob().Header();
        const Blob record = NestRecord(33);
        blob.Bytes.insert(blob.Bytes.end(), record.Bytes.begin(), record.Bytes.end());
        Nest<33> beyond;
        EXPECT_FALSE(BinarySerializer::Deserialize(&beyond, TypeOf<Nest<33>>(), blob.View()));
        const std::vector<CapturedLogRecord> events = log.Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].Message, "BinarySerializer: exceeded max depth 32 while reading (corrupt blob?)");
        EXPECT_EQ(events[0].Line, 700);
        EXPECT_EQ(events[0].Function, "BinaryReadObject");
    }
}

namespace
{
// A type whose first field's address function serializes other objects (its own type among them)
// while the outer blob is being written.
struct Reentrant
{
    int32_t First = 11;
    int32_t Second = 22;
};
int ReentrantNesting = 0;
std::vector<std::vector<uint8_t>> ReentrantInner;
const TypeInfo* ReentrantType();
void* ReentrantFirst(void* object)
{
    if (ReentrantNesting == 1)
    {
        ++ReentrantNesting;
        Sample sample;
        sample.count = 77;
        ReentrantInner.push_back(SerializeToVector(&sample, TypeOf<Sample>()));
        Reentrant inner{5, 6};
        ReentrantInner.push_back(SerializeToVector(&inner, ReentrantType()));
        --ReentrantNesting;
    }
    return &static_cast<Reentrant*>(object)->First;
}
void* ReentrantSecond(void* object) { return &static_cast<Reentrant*>(object)->Second; }
const TypeInfo* ReentrantType()
{
    static const TypeInfo* const type = [] {
        TypeBuilder builder(HashName("CookedReentrant"), sizeof(Reentrant), alignof(Reentrant));
        builder.SetName("CookedReentrant");
        builder.AddField(HashName("first"), "first", TypeOf<int32_t>(), 4, 4, nullptr, nullptr, &ReentrantFirst,
                         FieldDefault, {});
        builder.AddField(HashName("second"), "second", TypeOf<int32_t>(), 4, 4, nullptr, nullptr, &ReentrantSecond,
                         FieldDefault, {});
        return builder.Finish();
    }();
    return type;
}
} // namespace

// Serializing from inside a field's address function, while the thread's own blob is being built, gives
// every blob the bytes it has when written alone.
TEST(BinarySerializer, SerializingFromInsideAWriteGivesEachBlobItsOwnBytes)
{
    ASSERT_NE(ReentrantType(), nullptr);
    const Reentrant outer{1, 2};
    const std::vector<uint8_t> alone = SerializeToVector(&outer, ReentrantType());
    Sample sample;
    sample.count = 77;
    const std::vector<uint8_t> sampleAlone = SerializeToVector(&sample, TypeOf<Sample>());
    const Reentrant inner{5, 6};
    const std::vector<uint8_t> innerAlone = SerializeToVector(&inner, ReentrantType());

    ReentrantInner.clear();
    ReentrantNesting = 1;
    const std::vector<uint8_t> nested = SerializeToVector(&outer, ReentrantType());
    ReentrantNesting = 0;
    EXPECT_EQ(nested, alone);
    ASSERT_EQ(ReentrantInner.size(), 2u);
    EXPECT_EQ(ReentrantInner[0], sampleAlone);
    EXPECT_EQ(ReentrantInner[1], innerAlone);

    Reentrant back{0, 0};
    ASSERT_TRUE(BinarySerializer::Deserialize(&back, ReentrantType(), nested));
    EXPECT_EQ(back.First, 1);
    EXPECT_EQ(back.Second, 2);
}

TEST(CookedStrings, InterningAndIndexedReads)
{
    std::vector<uint8_t> bytes;
    CookedStringTable table;
    CookedWriter writer(bytes, table);
    EXPECT_EQ(writer.InternString("alpha"), 0u);
    EXPECT_EQ(writer.InternString("beta"), 1u);
    EXPECT_EQ(writer.InternString("alpha"), 0u);
    EXPECT_EQ(writer.InternString(""), 2u);
    EXPECT_EQ(table.Hashes[2], FnvOffsetBasis);
    EXPECT_EQ(table.Strings[2].size(), 0u);

    const char text[] = "alphabeta";
    const uint32_t offsets[] = {0, 5, 9, 20};
    const uint32_t indexes[] = {1, 0, 2, 7};
    CookedReader reader(reinterpret_cast<const uint8_t*>(indexes), sizeof(indexes));
    reader.SetStringTable(offsets, text, 3, 9);
    EXPECT_EQ(reader.ReadString(), "beta");
    EXPECT_EQ(reader.ReadString(), "alpha");
    EXPECT_FALSE(reader.Failed);
    EXPECT_EQ(reader.ReadString(), ""); // offsets past the bytes: a corrupt table fails the reader
    EXPECT_TRUE(reader.Failed);

    CookedReader outOfRange(reinterpret_cast<const uint8_t*>(indexes + 3), 4);
    outOfRange.SetStringTable(offsets, text, 3, 9);
    EXPECT_EQ(outOfRange.ReadString(), ""); // index out of range
    EXPECT_TRUE(outOfRange.Failed);

    const uint32_t backwards[] = {0, 6, 5, 9};
    CookedReader reversed(reinterpret_cast<const uint8_t*>(indexes), 4);
    reversed.SetStringTable(backwards, text, 3, 9);
    EXPECT_EQ(reversed.ReadString(), ""); // string 1 ends before it starts
    EXPECT_TRUE(reversed.Failed);

    const uint8_t three[3] = {0, 0, 0};
    CookedReader shortReader(three, 3);
    shortReader.SetStringTable(offsets, text, 3, 9);
    EXPECT_EQ(shortReader.ReadString(), "");
    EXPECT_TRUE(shortReader.Failed);

    // A valid index still reads as empty (and fails) when a half of the table is missing, and once the
    // reader has failed it hands out no more strings.
    for (int missing = 0; missing < 3; ++missing)
    {
        SCOPED_TRACE(missing);
        CookedReader partial(reinterpret_cast<const uint8_t*>(indexes), sizeof(indexes));
        partial.SetStringTable(missing == 0 ? nullptr : offsets, missing == 1 ? nullptr : text, 3, 9);
        partial.Failed = missing == 2;
        EXPECT_EQ(partial.ReadString(), "");
        EXPECT_TRUE(partial.Failed);
        EXPECT_EQ(partial.ReadString(), "");
    }

    // A table kept in memory flattens to the same offsets and bytes, the empty string included.
    const CookedFlatStrings flat(table);
    EXPECT_EQ(flat.Offsets, (std::vector<uint32_t>{0, 5, 9, 9}));
    EXPECT_EQ(flat.Bytes, "alphabeta");
    const uint32_t flatIndexes[] = {2, 1};
    CookedReader flatReader(reinterpret_cast<const uint8_t*>(flatIndexes), sizeof(flatIndexes));
    flat.Attach(flatReader);
    EXPECT_EQ(flatReader.ReadString(), "");
    EXPECT_EQ(flatReader.ReadString(), "beta");
    EXPECT_FALSE(flatReader.Failed);
}

// A list count is refused before anything is reserved for it when the bytes left can't hold that many
// entries, the product taken in 64 bits.
TEST(CookedStrings, CountsAreCheckedAgainstTheBytesLeft)
{
    struct Case
    {
        uint32_t Count;
        uint64_t EntrySize;
        size_t Extra; // bytes after the count
        bool Accepted;
    };
    const Case cases[] = {
        {3, 4, 12, true},            // exactly fits
        {3, 4, 11, false},           // one byte short
        {0, 1000, 0, true},          // an empty list needs nothing
        {0x40000001u, 4, 4, false},  // wraps to 4 in 32 bits
        {0xFFFFFFFFu, 1u << 20, 8, false},
        {2, uint64_t(1) << 63, 8, false}, // the product wraps to 0 in 64 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Count);
        std::vector<uint8_t> bytes(4 + c.Extra, 0);
        std::memcpy(bytes.data(), &c.Count, 4);
        CookedReader reader(bytes.data(), bytes.size());
        uint32_t count = 77;
        EXPECT_EQ(reader.ReadCount(count, c.EntrySize), c.Accepted);
        EXPECT_EQ(reader.Failed, !c.Accepted);
        EXPECT_EQ(count, c.Accepted ? c.Count : 0u);
    }
    CookedReader missing(nullptr, 0);
    uint32_t count = 5;
    EXPECT_FALSE(missing.ReadCount(count, 1));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(missing.Failed);
}
