#include <gtest/gtest.h>

#include "GameNetTestSupport.h"

#include "Net/GameProtocol.h"

#include <Quillfern/Testing/LogCapture.h>

#include <fmt/format.h>

#include <zlib.h>

namespace
{
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new GameNetTesting::LogEnvironment);

using namespace GameProtocol;

// Records what the dispatcher hands out, one line per frame.
struct RecordingSink final : FrameSink
{
    void OnPlayerEvent(const PlayerEventFrame& e) override
    {
        lines.push_back(fmt::format("player {} {} {} full={} w={} max={}", e.playerId, int(e.boop), int(e.backHit),
                                    int(e.full), e.weight, e.maximumWeight));
    }
    void OnCommand(std::string_view text) override { lines.push_back(fmt::format("command '{}'", text)); }
    void OnWornItems(int32_t id, uint64_t mask) override { lines.push_back(fmt::format("worn {} {}", id, mask)); }
    void OnIgnored(uint8_t type, size_t length) override { lines.push_back(fmt::format("ignored {} {}", type, length)); }
    std::vector<std::string> lines;
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, uLong(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<uint8_t> Bundle(const std::vector<std::vector<uint8_t>>& frames, size_t cutTail = 0)
{
    std::vector<uint8_t> records;
    for (const auto& frame : frames)
    {
        const uint32_t n = uint32_t(frame.size());
        records.insert(records.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        records.insert(records.end(), frame.begin(), frame.end());
    }
    records.resize(records.size() - cutTail);
    std::vector<uint8_t> bundle{16};
    const std::vector<uint8_t> packed = Deflate(records);
    bundle.insert(bundle.end(), packed.begin(), packed.end());
    return bundle;
}

std::vector<uint8_t> Text(std::string_view text)
{
    std::vector<uint8_t> frame{8};
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

TEST(GameProtocol, CommandLinesSplitAtTheBarAndFirstColon)
{
    struct Case { const char* Line; const char* Channel; const char* Command; const char* Arguments; };
    const Case cases[] = {
        {"sys", "sys", "", ""},
        {"sys|Resumed:x:y", "sys", "Resumed", "x:y"},
        {"pl|CreatePlayer:7:{\"a\":1}", "pl", "CreatePlayer", "7:{\"a\":1}"},
        {"push_notifi|a:b|c", "push_notifi", "a", "b|c"},
        {"|x", "", "x", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Line);
        const CommandLine line = SplitCommand(c.Line);
        EXPECT_EQ(line.channel, c.Channel);
        EXPECT_EQ(line.command, c.Command);
        EXPECT_EQ(line.arguments, c.Arguments);
    }
    EXPECT_FALSE(IsKnownChannel("s"));
    EXPECT_FALSE(IsKnownChannel("push_notifix"));
    EXPECT_TRUE(IsKnownChannel("push_notifi"));
}

TEST(GameProtocol, FramesDecodeByTypeAndLength)
{
    std::vector<uint8_t> worn(148, 0);
    worn[0] = 12;
    worn[4] = 3;
    std::vector<uint8_t> wornBit1 = worn;
    worn[16] = 1;
    wornBit1[8] = 1;
    std::vector<uint8_t> wornLast = worn;
    wornLast[144] = 1;
    std::vector<uint8_t> shortEvent(14, 0);
    shortEvent[0] = 4;
    shortEvent[4] = 9;
    shortEvent[8] = 1;
    shortEvent[12] = 1; // no back hit below 16 bytes
    std::vector<uint8_t> fullEvent(48, 0);
    fullEvent[0] = 4;
    const float weight = 0.2f;
    std::memcpy(fullEvent.data() + 20, &weight, 4);

    struct Case { const char* Name; std::vector<uint8_t> Frame; const char* Expected; };
    const Case cases[] = {
        {"worn bit 0 at 16", worn, "worn 3 1"},
        {"worn bit 1 at 8", wornBit1, "worn 3 2"},
        {"worn bit 34 at 144", wornLast, "worn 3 17179869185"},
        {"short player event", shortEvent, "player 9 1 0 full=0 w=0 max=0"},
        {"full player event", fullEvent, "player 0 0 0 full=1 w=0.2 max=0"},
        {"command with CR LF", Text("sys|Resumed\r\n"), "command 'sys|Resumed'"},
        {"type byte only", Text(""), "command ''"},
        {"short status", {10, 0, 0}, "ignored 10 3"},
        {"unused type", {3, 1}, "ignored 3 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RecordingSink sink;
        DispatchServerFrame(c.Frame, sink);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], c.Expected);
    }
    RecordingSink sink;
    DispatchServerFrame({}, sink);
    EXPECT_TRUE(sink.lines.empty());
}

TEST(GameProtocol, BundlesExpandInPlaceUpToTheDepthLimit)
{
    Quillfern::Testing::ScopedLogCapture capture;
    {
        // The cut tail leaves the third record incomplete: the two before it are handled.
        RecordingSink sink;
        DispatchServerFrame(Bundle({Text("a|1"), Text("b|2"), Text("c|3")}, 2), sink);
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"command 'a|1'", "command 'b|2'"}));
    }
    std::vector<uint8_t> nested = Bundle({Text("deep|1")});
    for (uint32_t depth = 2; depth <= MaxBundleDepth; ++depth)
        nested = Bundle({Text(fmt::format("level|{}", depth)), nested});
    {
        RecordingSink sink;
        DispatchServerFrame(nested, sink);
        EXPECT_EQ(sink.lines.size(), MaxBundleDepth);
        EXPECT_EQ(sink.lines.back(), "command 'deep|1'");
    }
    EXPECT_TRUE(capture.Take().empty());
    {
        RecordingSink sink;
        DispatchServerFrame(Bundle({nested, Text("after|1")}), sink);
        EXPECT_EQ(sink.lines.size(), MaxBundleDepth);
        EXPECT_EQ(sink.lines.back(), "command 'after|1'");
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, Quillfern::LogLevel::Warn);
        EXPECT_EQ(records[0].Category, "Net");
    }
    {
        RecordingSink sink;
        DispatchServerFrame(std::vector<uint8_t>{16, 0xFF, 0xFF, 0xFF}, sink);
        EXPECT_TRUE(sink.lines.empty());
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, Quillfern::LogLevel::Error);
        EXPECT_EQ(records[0].Message, "a bundle didn't inflate (4 bytes)");
    }
}

// A small frame whose bundles each hold many copies of the next must not multiply its work level by
// level, and thousands of broken or too deep copies give one line each, not one per copy.
TEST(GameProtocol, OneFrameOfNestedBundlesHasABoundedCost)
{
    Quillfern::Testing::ScopedLogCapture capture;
    const std::vector<uint8_t> full(size_t(MaxBundleBytes) - 1024, 0); // empty records only
    std::vector<uint8_t> large{16};
    const std::vector<uint8_t> packed = Deflate(full);
    large.insert(large.end(), packed.begin(), packed.end());
    std::vector<uint8_t> tooDeep = Bundle({Text("deep|1")});
    for (uint32_t depth = 1; depth <= MaxBundleDepth; ++depth)
        tooDeep = Bundle({tooDeep});
    const std::vector<uint8_t> broken{16, 0xFF};
    struct Case
    {
        std::vector<uint8_t> copy;
        Quillfern::LogLevel level;
    };
    for (const Case& c : {Case{large, Quillfern::LogLevel::Error}, Case{broken, Quillfern::LogLevel::Error},
                          Case{tooDeep, Quillfern::LogLevel::Warn}})
    {
        RecordingSink sink;
        DispatchServerFrame(Bundle(std::vector<std::vector<uint8_t>>(3 * MaxBundleDepth, c.copy)), sink);
        EXPECT_TRUE(sink.lines.empty());
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, c.level);
    }
}

TEST(GameProtocol, ClientFramesHaveTheirLayouts)
{
    const std::vector<uint8_t> hello = MakeHello(std::string(600, 't'), "0.1.0.36-alpha-and-more");
    ASSERT_EQ(hello.size(), 521u);
    EXPECT_EQ(hello[0], 2);
    EXPECT_EQ(hello[499], 't');
    EXPECT_EQ(hello[500], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.data()) + 501, 19), "0.1.0.36-alpha-and-");
    EXPECT_EQ(hello[520], 0);

    EXPECT_EQ(MakeCommand("sys|PlayButton"), Text("sys|PlayButton\n"));
    const std::vector<uint8_t> chat = MakeChat("hi");
    ASSERT_EQ(chat.size(), 42u);
    EXPECT_EQ(chat[0], 14);
    EXPECT_EQ(chat[40], 'h');

    const std::vector<uint8_t> action = MakeAction(7, false, true);
    EXPECT_EQ(action.size(), 48u);
    EXPECT_EQ(action[4], 7);
    EXPECT_EQ(action[8], 0);
    EXPECT_EQ(action[12], 1);
    EXPECT_EQ(MakeItemUse(7)[28], 1);
    EXPECT_EQ(MakeWornItemFlag()[32], 1);
    EXPECT_EQ(MakeWornItemFlag()[4], 0);

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(DecodeHex("00fFa1", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0xA1}));
    EXPECT_FALSE(DecodeHex("abc", bytes));
    EXPECT_FALSE(DecodeHex("zz", bytes));
}
} // namespace
