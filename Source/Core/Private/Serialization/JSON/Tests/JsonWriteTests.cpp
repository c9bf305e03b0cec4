#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Testing/LogCapture.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
// A chain of depth + 1 nested arrays whose innermost holds leaf.
JSON::Value Chain(int depth, JSON::Value leaf)
{
    JSON::Value value = std::move(leaf);
    for (int i = 0; i < depth; ++i)
    {
        JSON::Value outer(JSON::Kind::Array);
        outer.Append(std::move(value));
        value = std::move(outer);
    }
    return value;
}

std::string Reparsed(const std::string& text, bool& ok)
{
    Arena arena(256, MemoryTag::Core);
    JSON::Value value;
    ok = JSON::Parse(value, text, arena);
    return JSON::Serialize(value);
}
} // namespace

TEST(JsonWrite, CompactAndIndentedForms)
{
    JSON::Value root;
    root.Add("name", JSON::Value("x"));
    JSON::Value& list = root.Add("list", JSON::Value(JSON::Kind::Array));
    list.Append(JSON::Value(1));
    list.Append(JSON::Value(true));
    list.Append(JSON::Value());
    list.Append(JSON::Value(JSON::Kind::Object));
    list.Append(JSON::Value(JSON::Kind::Array));
    JSON::Value& inner = root.Add("inner", JSON::Value(JSON::Kind::Object));
    inner.Add("k", JSON::Value(2.5));

    EXPECT_EQ(JSON::Serialize(root), R"({"name":"x","list":[1,true,null,{},[]],"inner":{"k":2.5}})");
    EXPECT_EQ(JSON::Serialize(root, true), "{\n"
                                           "\t\"name\": \"x\",\n"
                                           "\t\"list\": [\n"
                                           "\t\t1,\n"
                                           "\t\ttrue,\n"
                                           "\t\tnull,\n"
                                           "\t\t{},\n"
                                           "\t\t[]\n"
                                           "\t],\n"
                                           "\t\"inner\": {\n"
                                           "\t\t\"k\": 2.5\n"
                                           "\t}\n"
                                           "}");
    EXPECT_EQ(JSON::Serialize(JSON::Value(JSON::Kind::Object), true), "{}");
    EXPECT_EQ(JSON::Serialize(JSON::Value(), true), "null");
}

TEST(JsonWrite, NumbersUseTheShortestFormOfTheirPrecision)
{
    struct Case { const char* Name; JSON::Value Number; std::string_view Text; };
    const Case cases[] = {
        {"one", JSON::Value(1.0), "1"},
        {"negative zero", JSON::Value(-0.0), "-0"},
        {"single 0.1", JSON::Value(0.1f), "0.1"},
        {"double 0.1", JSON::Value(0.1), "0.1"},
        {"double widened from float", JSON::Value(static_cast<double>(0.1f)), "0.10000000149011612"},
        {"1e21", JSON::Value(1e21), "1e+21"},
        {"large integer", JSON::Value(int64_t{1} << 53), "9007199254740992"},
        {"smallest subnormal", JSON::Value(5e-324), "5e-324"},
        {"float max", JSON::Value(std::numeric_limits<float>::max()), "3.4028235e+38"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(JSON::Serialize(c.Number), c.Text);
    }
}

TEST(JsonWrite, NumbersMatchTheShortestFormatOverASweep)
{
    // Whole numbers take a cheaper path; it must give the same text as the general one.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1e15, 1e15 - 1, -1e15 + 1, 1e16, 123456789.0,
                                  9007199254740991.0, 16777215.0, 16777216.0, 16777217.0, 1e-7, 2.5e-300};
    uint64_t seed = 12345;
    for (int i = 0; i < 2000; ++i)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t whole = static_cast<int64_t>(seed >> (11 + i % 40)) * ((i & 1) ? -1 : 1);
        values.push_back(static_cast<double>(whole));
        values.push_back(static_cast<double>(whole) / 1024.0);
        values.push_back(static_cast<double>(seed) * 1e-10);
    }
    for (double value : values)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(JSON::Serialize(JSON::Value(value)), fmt::format("{}", value));
        if (std::fabs(value) <= std::numeric_limits<float>::max())
        {
            const float single = static_cast<float>(value);
            EXPECT_EQ(JSON::Serialize(JSON::Value(single)), fmt::format("{}", single));
        }
    }
}

// Random bit patterns reach every exponent, both notations and the boundaries between them (1e-5 and
// 1e16 in either precision), where the laid-out digits must still match the format's text.
TEST(JsonWrite, NumbersMatchTheShortestFormatAcrossExponents)
{
    std::vector<double> doubles = {1e-5, 1e-4, 9.999999999999999e-5, 1e16, 9999999999999998.0, 1.5e16, 123456.789e-10,
                                   std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::denorm_min(), 1e100, 1.2345e-100};
    std::vector<float> floats = {1e-5f, 1e-4f, 1e16f, 3e-45f, std::numeric_limits<float>::min(), 1.17549435e-38f,
                                 0.3f, 16777216.5f};
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 20000; ++i)
    {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        double d = 0.0;
        std::memcpy(&d, &seed, sizeof(d));
        if (std::isfinite(d))
            doubles.push_back(d);
        const auto bits = static_cast<uint32_t>(seed >> 17);
        float f = 0.0f;
        std::memcpy(&f, &bits, sizeof(f));
        if (std::isfinite(f))
            floats.push_back(f);
    }
    for (double value : doubles)
        ASSERT_EQ(JSON::Serialize(JSON::Value(value)), fmt::format("{}", value)) << "double bits " << std::hexfloat << value;
    for (float value : floats)
        ASSERT_EQ(JSON::Serialize(JSON::Value(value)), fmt::format("{}", value)) << "float bits " << std::hexfloat << value;
}

TEST(JsonWrite, IntegersAreWrittenDigitForDigit)
{
    struct Case { const char* Name; JSON::Value Number; std::string_view Text; };
    const Case cases[] = {
        {"u64 max", JSON::Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {"FNV offset basis", JSON::Value(uint64_t{0xcbf29ce484222325}), "14695981039346656037"},
        {"i64 min", JSON::Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"2^53 + 1", JSON::Value(int64_t{9007199254740993}), "9007199254740993"},
        {"small negative", JSON::Value(int8_t{-5}), "-5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(c.Number.IsInteger());
        EXPECT_EQ(JSON::Serialize(c.Number), c.Text);
    }
    // A number changed by hand no longer matches its integer: the double is written.
    JSON::Value edited(uint64_t{0xcbf29ce484222325});
    edited.number = 0.5;
    EXPECT_FALSE(edited.IsInteger());
    EXPECT_EQ(JSON::Serialize(edited), "0.5");
}

TEST(JsonWrite, SinglePrecisionBeyondTheFloatRangeKeepsItsDoubleForm)
{
    JSON::Value big(1e300);
    big.singlePrecision = 1;
    const std::string text = JSON::Serialize(big);
    EXPECT_EQ(text, "1e+300");
    bool ok = false;
    Reparsed(text, ok);
    EXPECT_TRUE(ok);
}

TEST(JsonWrite, NonFiniteNumbersAreWrittenAsNullWithAWarning)
{
    Log::Initialize(LogConfig{false, false, "", false});
    Testing::ScopedLogCapture capture;
    JSON::Value list(JSON::Kind::Array);
    list.Append(JSON::Value(std::numeric_limits<double>::quiet_NaN()));
    list.Append(JSON::Value(-std::numeric_limits<double>::infinity()));
    list.Append(JSON::Value(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(JSON::Serialize(list), "[null,null,null]");
    int warnings = 0;
    for (const Testing::CapturedLogRecord& event : capture.Take())
    {
        if (event.Category != "Serialization")
            continue;
        EXPECT_EQ(event.Level, LogLevel::Warn);
        EXPECT_EQ(event.Message, "JsonSerialize: non-finite number written as null");
        ++warnings;
    }
    EXPECT_EQ(warnings, 3);
}

TEST(JsonWrite, StringEscapes)
{
    struct Case { std::string_view Raw; std::string_view Written; };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b", R"("\u000b")"},
        {"/ \x7f \xC3\xA9 \xFF", "\"/ \x7f \xC3\xA9 \xFF\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Written);
        EXPECT_EQ(JSON::Serialize(JSON::Value(c.Raw)), c.Written);
        // Keys take the same escapes.
        JSON::Value object;
        object.Add(c.Raw, JSON::Value());
        EXPECT_EQ(JSON::Serialize(object), "{" + std::string(c.Written) + ":null}");
        // And the text reads back to the same bytes.
        Arena arena(64, MemoryTag::Core);
        JSON::Value back;
        ASSERT_TRUE(JSON::Parse(back, c.Written, arena));
        EXPECT_EQ(back.string, c.Raw);
    }
}

TEST(JsonWrite, ValuesTooDeepToReadBackAreWrittenAsNull)
{
    struct Case { const char* Name; int Depth; JSON::Value Leaf; std::string_view Innermost; };
    constexpr int Deepest = static_cast<int>(JSON::MaxDepth);
    const Case cases[] = {
        // Chain(d, leaf) puts the leaf at depth d.
        {"scalar at the deepest level stays", Deepest, JSON::Value(7), "7"},
        {"container one level up stays", Deepest - 1, JSON::Value(JSON::Kind::Array), "[]"},
        {"empty array at the deepest level", Deepest, JSON::Value(JSON::Kind::Array), "null"},
        {"empty object at the deepest level", Deepest, JSON::Value(JSON::Kind::Object), "null"},
        {"array holding a number at the deepest level", Deepest, Chain(1, JSON::Value(1)), "null"},
        {"container below the deepest level", Deepest + 1, JSON::Value(JSON::Kind::Object), "null"},
        {"scalar far below", Deepest + 8, JSON::Value("deep"), "null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const JSON::Value tree = Chain(c.Depth, c.Leaf);
        const std::string text = JSON::Serialize(tree);
        const size_t open = text.rfind('[');
        ASSERT_NE(open, std::string::npos);
        const size_t close = text.find(']', open + 1);
        std::string innermost = text.substr(open + 1, close - open - 1);
        if (innermost.empty() && text.compare(open, 2, "[]") == 0 && c.Innermost == "[]")
            innermost = "[]";
        EXPECT_EQ(innermost, c.Innermost);
        // Whatever the writer emits reads back, compact and indented.
        bool ok = false;
        EXPECT_EQ(Reparsed(text, ok), text);
        EXPECT_TRUE(ok);
        Reparsed(JSON::Serialize(tree, true), ok);
        EXPECT_TRUE(ok);
    }
    // The recursive step called directly below the limit writes nothing but null.
    std::string out;
    JSON::SerializeValue(JSON::Value(1), out, false, JSON::MaxDepth + 1);
    EXPECT_EQ(out, "null");
}

TEST(JsonWrite, ParsedDocumentsRoundTrip)
{
    const std::string_view documents[] = {
        R"({"formatVersion":2,"productName":"T\u00e9st \"q\"","scenes":[{"path":"a\\b","guid":"0123456789abcdef-fedcba9876543210"}]})",
        R"([[],{},[[{"":[null,true,false,-1.5e-07,1e+100]}]]])",
        R"("\ud83d\ude00\u0000\t")",
        R"({"dup":1,"dup":2})",
    };
    for (std::string_view document : documents)
    {
        SCOPED_TRACE(document);
        Arena arena(64, MemoryTag::Core);
        JSON::Value first;
        ASSERT_TRUE(JSON::Parse(first, document, arena));
        for (bool indent : {false, true})
        {
            const std::string text = JSON::Serialize(first, indent);
            JSON::Value second;
            ASSERT_TRUE(JSON::Parse(second, text, arena));
            EXPECT_EQ(JSON::Serialize(second), JSON::Serialize(first));
        }
    }
}

TEST(JsonWrite, AppendAndAddChangeTheKindWithoutBreakingMemberPairs)
{
    // An object turned array keeps its values as elements and drops the names.
    JSON::Value value;
    value.Add("a", JSON::Value(1));
    value.Append(JSON::Value(2));
    EXPECT_TRUE(value.IsArray());
    EXPECT_TRUE(value.keys.empty());
    EXPECT_EQ(JSON::Serialize(value), "[1,2]");
    // An array turned object starts empty: unnamed elements cannot become members.
    value.Add("b", JSON::Value(3));
    EXPECT_TRUE(value.IsObject());
    EXPECT_EQ(JSON::Serialize(value), R"({"b":3})");
    EXPECT_EQ(value.Get("b").AsNumber(), 3.0);
    // A scalar becomes a container.
    JSON::Value scalar(5.0);
    scalar.Append(JSON::Value("x"));
    EXPECT_EQ(JSON::Serialize(scalar), R"(["x"])");
    // Keys and children edited by hand out of step: only whole pairs are written.
    JSON::Value broken(JSON::Kind::Object);
    broken.keys = {"a", "b"};
    broken.children.emplace_back(1);
    EXPECT_EQ(JSON::Serialize(broken), R"({"a":1})");
    EXPECT_EQ(broken.Members().size(), 1u);
    EXPECT_EQ(broken.Find("b"), nullptr);
}

namespace
{
// The most memory the process has held resident since the peak was last reset, in kB; 0 when the
// system does not report it.
long PeakResidentKb()
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    long peak = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            peak = std::atol(line + 6);
    std::fclose(file);
    return peak;
}

bool ResetPeakResident()
{
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr)
        return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}
} // namespace

// A thread starts each document at the size of its last one; a small document after a large one must
// not touch the large one's room (it would cost the time and the memory of writing the large one).
TEST(JsonWrite, SmallDocumentAfterALargeOneStaysSmall)
{
    const std::string text(64u << 20, 'x');
    EXPECT_EQ(JSON::Serialize(JSON::Value(std::string_view(text))).size(), text.size() + 2);
    if (!ResetPeakResident() || PeakResidentKb() == 0)
        GTEST_SKIP() << "the peak resident size cannot be reset or read here";
    const long before = PeakResidentKb();
    EXPECT_EQ(JSON::Serialize(JSON::Value(1.5)), "1.5");
    EXPECT_LT(PeakResidentKb() - before, 16 * 1024) << "kB of peak resident memory gained writing \"1.5\"";
}
