#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Quillfern;

namespace
{
struct Parsed
{
    Arena Scratch{256, MemoryTag::Core};
    JSON::Value Root;
    bool Ok = false;
    explicit Parsed(std::string_view text) { Ok = JSON::Parse(Root, text, Scratch); }
};

std::string Nested(int depth, std::string_view open, std::string_view inner, std::string_view close)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}
} // namespace

TEST(JsonParse, MalformedTextGivesTheNullValue)
{
    const std::string_view cases[] = {
        "",
        " \t\r\n",
        "\xEF\xBB\xBF{}",       // byte-order mark
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{a:1}",
        "{\"a\":1 \"b\":2}",
        "// comment\n1",
        "[] x",
        "[",
        "[1",
        "{",
        "{\"a\"",
        "\"unterminated",
        "\"ends in backslash\\",
        "\"raw\ttab\"",
        "\"raw\nline\"",
        "truex",
        "[truex]",
        "True",
        "nul",
        "+1",
        ".5",
        "Infinity",
        "NaN",
        "-",
        "1.2.3",
        "1e400",
        "-1e400",
        "1-",
        "1e",
        "--1",
        "0x10",
        "'single'",
        "1 2",
        std::string_view("[1]\0", 4),
    };
    for (std::string_view text : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << text << "'");
        Parsed parsed(text);
        EXPECT_FALSE(parsed.Ok);
        EXPECT_TRUE(parsed.Root.IsNull());
        EXPECT_TRUE(parsed.Root.children.empty());
        EXPECT_TRUE(parsed.Root.keys.empty());
    }
}

TEST(JsonParse, Scalars)
{
    struct Case { std::string_view Text; JSON::Kind Kind; double Number; bool Boolean; };
    const Case cases[] = {
        {"null", JSON::Kind::Null, 0, false},
        {" true ", JSON::Kind::Boolean, 0, true},
        {"false", JSON::Kind::Boolean, 0, false},
        {"0", JSON::Kind::Number, 0, false},
        {"-0", JSON::Kind::Number, -0.0, false},
        {"007", JSON::Kind::Number, 7, false},
        {"1.5e3", JSON::Kind::Number, 1500, false},
        {"1E+2", JSON::Kind::Number, 100, false},
        {"-2.5E-1", JSON::Kind::Number, -0.25, false},
        {"123456789012345", JSON::Kind::Number, 123456789012345.0, false},
        {"12345678901234567890", JSON::Kind::Number, 12345678901234567890.0, false},
        {"9007199254740993", JSON::Kind::Number, 9007199254740992.0, false},
        {"1.7976931348623157e308", JSON::Kind::Number, 1.7976931348623157e308, false},
        {"5e-324", JSON::Kind::Number, 5e-324, false},
        {"0.1", JSON::Kind::Number, 0.1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Parsed parsed(c.Text);
        ASSERT_TRUE(parsed.Ok);
        EXPECT_EQ(parsed.Root.kind, c.Kind);
        if (c.Kind == JSON::Kind::Number)
        {
            EXPECT_EQ(parsed.Root.number, c.Number);
            EXPECT_EQ(std::signbit(parsed.Root.number), std::signbit(c.Number));
        }
        EXPECT_EQ(parsed.Root.AsBool(), c.Boolean);
    }
}

TEST(JsonParse, StringsWithoutEscapesViewTheInputText)
{
    const std::string text = "[\"plain \xC3\xA9 \x7F\", \"with\\nescape\"]";
    Parsed parsed(text);
    ASSERT_TRUE(parsed.Ok);
    const JSON::Value& plain = parsed.Root.At(0);
    EXPECT_EQ(plain.string, "plain \xC3\xA9 \x7F");
    EXPECT_GE(plain.string.data(), text.data());
    EXPECT_LT(plain.string.data(), text.data() + text.size());
    const JSON::Value& escaped = parsed.Root.At(1);
    EXPECT_EQ(escaped.string, "with\nescape");
    EXPECT_TRUE(escaped.string.data() < text.data() || escaped.string.data() >= text.data() + text.size());
}

TEST(JsonParse, EscapesDecode)
{
    struct Case { std::string_view Text; std::string_view Decoded; };
    const Case cases[] = {
        {R"("\t")", "\t"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u0041\u07FF\u0800\uFFFF")", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\u0000")", std::string_view("\0", 1)},
        {R"("a\\")", "a\\"},
        {R"("")", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Parsed parsed(c.Text);
        ASSERT_TRUE(parsed.Ok);
        ASSERT_TRUE(parsed.Root.IsString());
        EXPECT_EQ(parsed.Root.string, c.Decoded);
    }
}

TEST(JsonParse, BadEscapesFail)
{
    const std::string_view cases[] = {
        R"("\ud83d")",          // high half alone
        R"("\ude00")",          // low half alone
        R"("\ud83dx")",         // high half followed by text
        R"("\ud83d\u0041")",    // high half followed by a non-low escape
        R"("\ud83d\ud83d")",    // two high halves
        R"("\u12")",            // short
        R"("\u12G4")",          // not hexadecimal
        R"("\x41")",            // unknown letter
        R"("\a")",
        R"("\U0041")",          // letter case of the escape letter matters
    };
    for (std::string_view text : cases)
    {
        SCOPED_TRACE(text);
        Parsed parsed(text);
        EXPECT_FALSE(parsed.Ok);
        EXPECT_TRUE(parsed.Root.IsNull());
    }
}

TEST(JsonParse, DepthLimitIsMaxDepthContainers)
{
    struct Case { const char* Name; std::string Text; bool Ok; };
    constexpr int limit = static_cast<int>(JSON::MaxDepth);
    const Case cases[] = {
        {"the limit of arrays around a number", Nested(limit, "[", "1", "]"), true},
        {"one array more around a number", Nested(limit + 1, "[", "1", "]"), false},
        {"the limit of arrays, innermost empty", Nested(limit - 1, "[", "[]", "]"), true},
        {"one array more, innermost empty", Nested(limit, "[", "[]", "]"), false},
        {"the limit of objects", Nested(limit, "{\"k\":", "null", "}"), true},
        {"one object more", Nested(limit + 1, "{\"k\":", "null", "}"), false},
        {"arrays and an empty object at the limit", Nested(limit - 1, "[", "{}", "]"), true},
        {"arrays and an empty object past it", Nested(limit, "[", "{}", "]"), false},
        {"far too deep", Nested(100000, "[", "", "]"), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Parsed parsed(c.Text);
        EXPECT_EQ(parsed.Ok, c.Ok);
    }
}

TEST(JsonParse, IntegerTokensKeepTheirExactValue)
{
    using JSON::IntegerKind;
    struct Case { std::string_view Text; IntegerKind Kind; uint64_t Bits; };
    const Case cases[] = {
        {"0", IntegerKind::Signed, 0},
        {"-0", IntegerKind::None, 0}, // keeps its sign as a floating-point zero
        {"9007199254740993", IntegerKind::Signed, 9007199254740993ull},
        {"9223372036854775807", IntegerKind::Signed, 0x7FFFFFFFFFFFFFFFull},
        {"-9223372036854775808", IntegerKind::Signed, 0x8000000000000000ull},
        {"9223372036854775808", IntegerKind::Unsigned, 0x8000000000000000ull},
        {"14695981039346656037", IntegerKind::Unsigned, 0xcbf29ce484222325ull},
        {"18446744073709551615", IntegerKind::Unsigned, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", IntegerKind::None, 0},  // past u64: a double only
        {"-9223372036854775809", IntegerKind::None, 0}, // past i64
        {"1.0", IntegerKind::None, 0},
        {"1e3", IntegerKind::None, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Parsed parsed(c.Text);
        ASSERT_TRUE(parsed.Ok);
        EXPECT_EQ(parsed.Root.IsInteger(), c.Kind != IntegerKind::None);
        if (c.Kind == IntegerKind::None)
            continue;
        EXPECT_EQ(parsed.Root.integerKind, c.Kind);
        EXPECT_EQ(parsed.Root.integer, c.Bits);
        EXPECT_EQ(parsed.Root.number, c.Kind == IntegerKind::Signed ? static_cast<double>(static_cast<int64_t>(c.Bits))
                                                                    : static_cast<double>(c.Bits));
        EXPECT_EQ(JSON::Serialize(parsed.Root), c.Text);
    }

    // Conversions: exact where the value is exact, saturated where it does not fit.
    EXPECT_EQ(Parsed("18446744073709551615").Root.AsUint64(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Parsed("18446744073709551615").Root.AsInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Parsed("-9223372036854775807").Root.AsInt64(), -9223372036854775807);
    EXPECT_EQ(Parsed("-5").Root.AsUint64(), static_cast<uint64_t>(-5));
    EXPECT_EQ(Parsed("1e300").Root.AsInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Parsed("-2.7").Root.AsInt64(), -2);
    EXPECT_EQ(Parsed("\"7\"").Root.AsInt64(9), 9);
}

TEST(JsonParse, NumbersTooSmallForADoubleReadAsZero)
{
    Parsed tiny("[1e-400,-1e-400,2e-324]");
    ASSERT_TRUE(tiny.Ok);
    EXPECT_EQ(tiny.Root[0].number, 0.0);
    EXPECT_FALSE(std::signbit(tiny.Root[0].number));
    EXPECT_TRUE(std::signbit(tiny.Root[1].number));
    EXPECT_EQ(tiny.Root[2].number, 0.0);
    EXPECT_FALSE(Parsed("1e400").Ok) << "too large for a double: the text is refused";
}

TEST(JsonParse, ObjectsKeepOrderAndDuplicateKeys)
{
    Parsed parsed(R"({ "b" : 1, "a":2, "b":3, "" : "empty", "k\"q": true })");
    ASSERT_TRUE(parsed.Ok);
    const JSON::Value& root = parsed.Root;
    ASSERT_TRUE(root.IsObject());
    ASSERT_EQ(root.Size(), 5u);
    const std::string_view expectedKeys[] = {"b", "a", "b", "", "k\"q"};
    size_t index = 0;
    for (JSON::Member member : root.Members())
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(member.key, expectedKeys[index]);
        EXPECT_EQ(&member.value, &root.MemberValue(index));
        ++index;
    }
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(root.Get("b").AsNumber(), 1.0);
    EXPECT_EQ(root["a"].AsNumber(), 2.0);
    EXPECT_EQ(root.Get("").AsString(), "empty");
    EXPECT_TRUE(root.Get("k\"q").AsBool());
    EXPECT_EQ(root.MemberKey(2), "b");
}

TEST(JsonParse, MissingLookupsGiveTheSharedNullValue)
{
    Parsed parsed(R"({"list":[1,2],"n":5})");
    ASSERT_TRUE(parsed.Ok);
    const JSON::Value& root = parsed.Root;
    EXPECT_EQ(root.Find("missing"), nullptr);
    EXPECT_TRUE(root.Get("missing").IsNull());
    EXPECT_EQ(&root.Get("missing"), &JSON::NullValue());
    EXPECT_TRUE(root["list"].At(2).IsNull());
    EXPECT_EQ(root["list"][0].AsNumber(), 1.0);
    EXPECT_EQ(root["list"][1u].AsNumber(), 2.0);
    EXPECT_TRUE(root["list"][-1].IsNull());
    EXPECT_TRUE(root.MemberValue(99).IsNull());
    EXPECT_EQ(root.MemberKey(99), "");
    // Lookups on the wrong kind answer nothing rather than misread children.
    EXPECT_EQ(root["list"].Find("0"), nullptr);
    EXPECT_TRUE(root["n"].At(0).IsNull());
    EXPECT_EQ(root["list"].Members().size(), 0u);
    // Typed reads fall back on a kind mismatch.
    EXPECT_EQ(root["list"].AsNumber(-1.0), -1.0);
    EXPECT_EQ(root["n"].AsString("none"), "none");
    EXPECT_FALSE(root["n"].AsBool());
}

TEST(JsonParse, ReparseIntoAUsedValueReplacesIt)
{
    Arena arena(64, MemoryTag::Core);
    JSON::Value value;
    ASSERT_TRUE(JSON::Parse(value, R"({"a":[1,2,3]})", arena));
    ASSERT_TRUE(JSON::Parse(value, "[true]", arena));
    EXPECT_TRUE(value.IsArray());
    EXPECT_TRUE(value.keys.empty());
    ASSERT_EQ(value.Size(), 1u);
    EXPECT_FALSE(JSON::Parse(value, "[true", arena));
    EXPECT_TRUE(value.IsNull());
    EXPECT_TRUE(value.children.empty());
}

TEST(JsonParse, EditingAParsedTreeKeepsEveryChange)
{
    // Parsed lists live in the arena; edits move them to the heap. The sanitizer build checks that
    // what the edits allocate is freed with the tree.
    Arena arena(64, MemoryTag::Core);
    JSON::Value document;
    ASSERT_TRUE(JSON::Parse(document, R"({"list":[1,[2]],"deep":{"a":{"b":[]}}})", arena));
    document.Find("list")->Append(JSON::Value("appended"));
    document.Find("list")->children[1].Append(JSON::Value(JSON::Kind::Array)).Append(JSON::Value(3));
    JSON::Value* b = document.Find("deep")->Find("a")->Find("b");
    ASSERT_NE(b, nullptr);
    b->Append(JSON::Value(JSON::Kind::Object)).Add("k", JSON::Value(JSON::Kind::Array)).Append(JSON::Value(true));
    for (JSON::MutableMember member : document.Members())
    {
        if (member.key == "deep")
            member.value.Add("added", JSON::Value(JSON::Kind::Array)).Append(JSON::Value(4));
    }
    EXPECT_EQ(JSON::Serialize(document),
              R"({"list":[1,[2,[3]],"appended"],"deep":{"a":{"b":[{"k":[true]}]},"added":[4]}})");
    // A copy owns everything it holds and outlives the original.
    JSON::Value copy = document;
    document.Destroy();
    EXPECT_EQ(JSON::Serialize(copy["list"]), R"([1,[2,[3]],"appended"])");
    // Replacing a value by one of its own children.
    JSON::Value node = copy;
    node = std::move(node.children[0]);
    EXPECT_EQ(JSON::Serialize(node), R"([1,[2,[3]],"appended"])");
}
