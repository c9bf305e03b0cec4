// qfgametool frames FILE: a file of server frames ([u32 N][payload]...) decoded as the game client
// decodes them, bundles expanded in place, one line per frame on standard output:
//   command channel=C command=K args=A     worn id=I mask=M     ignored type=T len=N
//   player id=I boop=B backhit=H [weight=W max=M death=D]      weather hour=H rain=R third=T
//   items event=E view=V name=N count=C   status elsewhere=E entered=F
//   stats energy=E capacity=C             chat id=I channel=C name=N text=T
// The decoder's own errors go to standard error; a length past the limit stops the walk there with
// "a frame past the size limit" and exit 1, and a trailing partial frame is reported the same way.
#include "GameToolNet.h"

#include "Net/GameProtocol.h"
#include "Net/ServerLink.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <cstdio>
#include <fmt/format.h>

namespace
{
class FramePrinter final : public GameProtocol::FrameSink
{
public:
    void OnPlayerEvent(const GameProtocol::PlayerEventFrame& e) override
    {
        std::string line = fmt::format("player id={} boop={} backhit={}", e.playerId, int(e.boop), int(e.backHit));
        if (e.full)
            line += fmt::format(" weight={} max={} death={}", e.weight, e.maximumWeight, int(e.death));
        Print(line);
    }
    void OnWeather(uint32_t hour, bool rain, bool third) override
    {
        Print(fmt::format("weather hour={} rain={} third={}", hour, int(rain), int(third)));
    }
    void OnCommand(std::string_view text) override
    {
        const GameProtocol::CommandLine line = GameProtocol::SplitCommand(text);
        Print(fmt::format("command channel={} command={} args={}", line.channel, line.command, line.arguments));
    }
    void OnItemEvent(const WireItemEvent& event, std::span<const Item> items) override
    {
        Print(fmt::format("items event={} view={} name={} count={}", event.eventType, event.view, event.name,
                          items.size()));
    }
    void OnStatus(bool elsewhere, bool entered) override
    {
        Print(fmt::format("status elsewhere={} entered={}", int(elsewhere), int(entered)));
    }
    void OnWornItems(int32_t id, uint64_t mask) override { Print(fmt::format("worn id={} mask={}", id, mask)); }
    void OnStats(const GameProtocol::StatsFrame& stats) override
    {
        Print(fmt::format("stats energy={} capacity={}", stats.energy,
                          stats.hasCapacity ? fmt::format("{}", stats.baseCapacity) : std::string("none")));
    }
    void OnChat(const GameProtocol::ChatFrame& chat) override
    {
        Print(fmt::format("chat id={} channel={} name={} text={}", chat.playerId, chat.channel, chat.name, chat.text));
    }
    void OnIgnored(uint8_t type, size_t length) override { Print(fmt::format("ignored type={} len={}", type, length)); }

private:
    static void Print(const std::string& line) { std::printf("%s\n", line.c_str()); }
};

// The decoder's log lines, as "LEVEL: message" on standard error.
class StderrSink final : public Quillfern::ILogSink
{
public:
    void Write(const Quillfern::LogEvent& event) override
    {
        constexpr const char* Names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
        const char* name = event.Level >= 0 && event.Level < 6 ? Names[event.Level] : "LOG";
        std::fprintf(stderr, "%s: %s\n", name, event.Message.c_str());
    }
    void Flush() override { std::fflush(stderr); }
};
} // namespace

int GameToolFrames(const std::vector<std::string>& args)
{
    if (args.size() != 1)
    {
        std::fputs("usage: qfgametool frames FILE\n", stderr);
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!Quillfern::Tools::ReadWholeFile(args[0], bytes))
    {
        std::fprintf(stderr, "couldn't read '%s'\n", args[0].c_str());
        return 1;
    }
    Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false});
    Quillfern::Log::AddSink(std::make_shared<StderrSink>());
    FramePrinter printer;
    size_t at = 0;
    int status = 0;
    while (at < bytes.size())
    {
        if (bytes.size() - at < 4)
        {
            std::fputs("a partial frame at the end\n", stderr);
            status = 1;
            break;
        }
        const uint32_t length = GameProtocol::ReadU32(bytes, at);
        if (length > ServerLink::MaxFrameLength)
        {
            std::fputs("a frame past the size limit\n", stderr);
            status = 1;
            break;
        }
        if (bytes.size() - at - 4 < length)
        {
            std::fputs("a partial frame at the end\n", stderr);
            status = 1;
            break;
        }
        GameProtocol::DispatchServerFrame(std::span(bytes).subspan(at + 4, length), printer);
        at += 4 + size_t(length);
    }
    std::fflush(stdout);
    Quillfern::Log::Flush();
    Quillfern::Log::Terminate();
    return status;
}
