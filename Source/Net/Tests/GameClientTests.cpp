#include <gtest/gtest.h>

#include "GameNetTestSupport.h"

#include "Net/GameClient.h"

#include <Quillfern/Testing/LogCapture.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new GameNetTesting::LogEnvironment);

using GameNetTesting::MemoryStream;
using Quillfern::LogLevel;

constexpr uint64_t Loader = 0x51;
constexpr uint64_t Local = 0x61;
constexpr uint64_t LocalObject = 0x62;

// Fills every hook slot with a recorder: one line per call, in order. The loader, local character,
// HUD, chat, inventory, editor, notices and load screen all exist unless a test says otherwise.
struct Recorder
{
    std::vector<std::string> calls;
    bool loadScreen = true;
    bool connectionLostTakesOver = false;
    bool hasWorld = false;
    uint64_t nextObject = 0x100;

    Recorder()
    {
        GameClientHooks& h = GameClient::Hooks();
        h = GameClientHooks{};
        auto add = [this](std::string line) { calls.push_back(std::move(line)); };
        h.deviceWatchUpdate = [] {};
        h.loadScreenExists = [this] { return loadScreen; };
        h.loadScreenQuit = [add] { add("loadScreen.Quit"); };
        h.loadScreenOnEnteredGame = [add] { add("loadScreen.OnEnteredGame"); };
        h.loadScreenShowServerReason = [add](std::string_view c, std::string_view a) {
            add(fmt::format("loadScreen.ShowServerReason {} '{}'", c, a));
        };
        h.loadScreenOnResumed = [add] { add("loadScreen.OnResumed"); };
        h.loadScreenOnLoadScene = [add] { add("loadScreen.OnLoadScene"); };
        h.loadScreenOnTcpAuth = [add](bool ok) { add(fmt::format("loadScreen.OnTcpAuth {}", ok)); };
        h.loadScreenOnGameConfirmed = [add] { add("loadScreen.OnGameConfirmed"); };
        h.loadScreenOnConnectionLost = [this, add](bool connecting) {
            add(fmt::format("loadScreen.OnConnectionLost {}", connecting));
            return connectionLostTakesOver;
        };
        h.noticesExist = [] { return true; };
        h.noticesRemoveRestart = [add] { add("notices.RemoveRestart"); };
        h.noticesPushRestart = [add](double s, std::string_view r) { add(fmt::format("notices.PushRestart {} '{}'", s, r)); };
        h.noticesPush = [add](std::string_view t, NoticeKind k) { add(fmt::format("notices.Push {} '{}'", int(k), t)); };
        h.hudExists = [] { return true; };
        h.hudSetStats = [add](std::span<const uint8_t> s, int32_t online) {
            add(fmt::format("hud.SetStats {} {}", s.size(), online));
        };
        h.chatExists = [] { return true; };
        h.chatReceive = [add](int32_t id, uint32_t channel, std::string_view name, std::string_view text) {
            add(fmt::format("chat.Receive {} {} '{}' '{}'", id, channel, name, text));
        };
        h.chatForgetPlayer = [add](int32_t id) { add(fmt::format("chat.ForgetPlayer {}", id)); };
        h.chatSetPlayerRole = [add](int32_t id, int32_t role) { add(fmt::format("chat.SetPlayerRole {} {}", id, role)); };
        h.inventoryExists = [] { return true; };
        h.inventorySetWeight = [add](float w, float m) { add(fmt::format("inventory.SetWeight {} {}", w, m)); };
        h.inventoryShowDeath = [add] { add("inventory.ShowDeath"); };
        h.inventoryApplyItemEvent = [add](const WireItemEvent& e, std::span<const Item> items) {
            add(fmt::format("inventory.ApplyItemEvent {} {}", e.eventType, items.size()));
        };
        h.inventorySetBaseCapacity = [add](int32_t c) { add(fmt::format("inventory.SetBaseCapacity {}", c)); };
        h.inventoryResetSession = [add] { add("inventory.ResetSession"); };
        h.painterExists = [] { return true; };
        h.painterSaveBackup = [add] { add("painter.SaveBackup"); };
        h.painterOnSavedOnServer = [add] { add("painter.OnSavedOnServer"); };
        h.painterLoadCustoms = [add](std::string_view look) { add(fmt::format("painter.LoadCustoms {}", look)); };
        h.weatherSetAll = [add](int32_t hour, bool rain, bool third) {
            add(fmt::format("weather.SetAll {} {} {}", hour, rain, third));
        };
        h.localResolves = [](uint64_t local) { return local == Local; };
        h.localObject = [](uint64_t) { return LocalObject; };
        h.localSetLook = [add](uint64_t, std::string_view look) { add(fmt::format("local.SetLook {}", look)); };
        h.localSetWeight = [add](uint64_t, float w, float m) { add(fmt::format("local.SetWeight {} {}", w, m)); };
        h.localSetEnergy = [add](uint64_t, float e) { add(fmt::format("local.SetEnergy {}", e)); };
        h.localApplyServerState = [add](uint64_t, uint32_t seq, uint8_t epoch, std::span<const uint8_t> s) {
            add(fmt::format("local.ApplyServerState {} {} {}", seq, epoch, s.size()));
        };
        h.remoteSetLook = [add](uint64_t o, std::string_view look) { add(fmt::format("remote.SetLook {:x} {}", o, look)); };
        h.remotePlayActions = [add](uint64_t o, bool b, bool h2) { add(fmt::format("remote.PlayActions {:x} {} {}", o, b, h2)); };
        h.remoteApplyState = [add](uint64_t o, uint32_t tick, std::span<const uint8_t> r) {
            add(fmt::format("remote.ApplyState {:x} {} {}", o, tick, r.size()));
        };
        h.remoteSetRole = [add](uint64_t o, int32_t role) { add(fmt::format("remote.SetRole {:x} {}", o, role)); };
        h.setWornItems = [add](uint64_t o, uint64_t mask) { add(fmt::format("SetItems {:x} {}", o, mask)); };
        h.loaderResolves = [](uint64_t loader) { return loader == Loader; };
        h.loaderHasWorld = [this](uint64_t) { return hasWorld; };
        h.loaderLoadWorld = [this, add](uint64_t) { hasWorld = true; add("loader.LoadWorld"); };
        h.loaderLoadPainter = [add](uint64_t) { add("loader.LoadPainter"); };
        h.loaderUnloadWorld = [add](uint64_t) { add("loader.UnloadWorld"); };
        h.loaderUnloadPainter = [add](uint64_t) { add("loader.UnloadPainter"); };
        h.loaderWorldScene = [](uint64_t) { return uint64_t(0x77); };
        h.loaderLocalPlayer = [](uint64_t) { return Local; };
        h.instantiate = [this, add](uint64_t prefab, uint64_t scene) {
            add(fmt::format("instantiate {:x} in {:x} -> {:x}", prefab, scene, nextObject));
            return nextObject++;
        };
        h.destroyObject = [add](uint64_t o) { add(fmt::format("destroy {:x}", o)); };
    }
    ~Recorder() { GameClient::Hooks() = GameClientHooks{}; }
    std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

std::vector<uint8_t> CommandFrame(std::string_view text)
{
    std::vector<uint8_t> frame{8};
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back('\n');
    return frame;
}

// A client over a memory stream, its time moved by hand.
struct ClientFixture
{
    ClientFixture()
    {
        ::unsetenv("TARNHOLM_DEV_TICKET");
        client._loader.Value = Loader;
        client._remoteMirl.Value = 0xAB;
        client.devTicketTried = true;
        auto owned = std::make_unique<MemoryStream>();
        stream = owned.get();
        client._host = "127.0.0.1";
        client.ConnectOver("secret-ticket", GameNetTesting::TestPin(), std::move(owned));
    }
    void Step(double dt = 0.01)
    {
        now += dt;
        client.Update(now);
    }
    void Server(std::span<const uint8_t> frame)
    {
        stream->Frame(frame);
        Step();
    }
    void Say(std::string_view command) { Server(CommandFrame(command)); }
    // The commands the client sent since the last call, "[type]" for other frames.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        size_t at = 0;
        const std::vector<uint8_t>& s = stream->sent;
        while (at + 4 <= s.size())
        {
            const uint32_t n = GameProtocol::ReadU32(s, at);
            const uint8_t* p = s.data() + at + 4;
            if (n > 0 && p[0] == 8)
                out.emplace_back(reinterpret_cast<const char*>(p) + 1, n - 2);
            else
                out.push_back(n > 0 ? fmt::format("[{} {}]", p[0], n) : "[]");
            at += 4 + n;
        }
        stream->sent.clear();
        return out;
    }
    void SignIn()
    {
        Step();
        stream->status = LinkStream::Status::Open;
        Step();
        Say("auth_tcp|Valid");
        Say("sys|UdpKey:0102030405060708:" + std::string(64, 'a') + ":" + std::string(64, 'B'));
        Say("auth_udp|Valid");
        Say("sys|SetMainPlayerSelfId:7");
    }
    Recorder recorder;
    GameClient client;
    MemoryStream* stream = nullptr;
    double now = 100.0;
};

TEST(GameClient, TheOpeningReachesTheWorld)
{
    Quillfern::Testing::ScopedLogCapture capture;
    ClientFixture f;
    EXPECT_EQ(f.client.state, ClientState::Connecting);
    f.Step();
    EXPECT_TRUE(f.Sent().empty());
    f.stream->status = LinkStream::Status::Open;
    f.Step();
    EXPECT_EQ(f.client.state, ClientState::HelloSent);
    // The hello and the first ping go out in the same update.
    EXPECT_EQ(f.Sent(), (std::vector<std::string>{"[2 521]", "[0 2]"}));

    f.Say("auth_tcp|Valid");
    EXPECT_EQ(f.client.state, ClientState::StreamSignedIn);
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"notices.RemoveRestart", "loadScreen.OnTcpAuth true"}));
    f.Say("sys|UdpKey:0102030405060708:" + std::string(64, 'a') + ":" + std::string(64, 'B'));
    EXPECT_TRUE(f.client.link.DatagramKeysSet());
    EXPECT_EQ(f.client.udpHello, (std::pmr::vector<uint8_t>{2, 1, 2, 3, 4, 5, 6, 7, 8}));
    f.Say("auth_udp|Valid");
    EXPECT_EQ(f.client.state, ClientState::InPainter);
    EXPECT_EQ(f.Sent(), (std::vector<std::string>{"sys|English", "sys|InToThePaintScene"}));
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"loadScreen.OnGameConfirmed"}));

    f.Say("sys|SetMainPlayerSelfId:7");
    f.Say("sys|LoadPlayerCustomsFromServer:{\"race\":1}");
    f.Say("sys|LoadScene:World");
    EXPECT_EQ(f.client.state, ClientState::WorldRequested);
    EXPECT_EQ(f.Sent(), (std::vector<std::string>{"[7 1]"}));
    EXPECT_EQ(f.recorder.Take(),
              (std::vector<std::string>{"painter.LoadCustoms {\"race\":1}", "loadScreen.OnLoadScene", "loader.LoadWorld",
                                        "local.SetLook {\"race\":1}"}));
    EXPECT_EQ(f.client.GetLocalPlayer(), Local);

    std::vector<uint8_t> status(12, 0);
    status[0] = 10;
    status[8] = 1;
    f.Server(status);
    EXPECT_EQ(f.client.state, ClientState::InWorld);
    EXPECT_TRUE(f.client.inWorld);
    bool logged = false;
    for (const auto& record : capture.Take())
    {
        EXPECT_EQ(record.Message.find("secret-ticket"), std::string::npos);
        logged = logged || (record.Level == LogLevel::Info && record.Message == "in the world as player 7");
    }
    EXPECT_TRUE(logged);

    // Keep-alives: a ping every 4 s; the datagram keep-alive (3 s) goes out on the datagram channel.
    f.Step(4.0);
    EXPECT_EQ(f.Sent(), (std::vector<std::string>{"[0 2]"}));
}

TEST(GameClient, EachServerFrameReachesItsHook)
{
    std::vector<uint8_t> weight(48, 0), death(48, 0), action(14, 0), weather(16, 0), stats(48, 0), chat(44, 0),
        worn(148, 0), wornLocal(148, 0), elsewhere(12, 0);
    weight[0] = death[0] = action[0] = 4;
    const float w = 0.2f, half = 0.5f;
    std::memcpy(weight.data() + 20, &w, 4);
    death[4] = 7;
    death[36] = 1;
    action[4] = 9;
    action[8] = 1;
    weather[0] = 5;
    weather[4] = 21;
    weather[8] = 1;
    stats[0] = 13;
    std::memcpy(stats.data() + 12, &half, 4);
    stats[44] = 12;
    chat[0] = 14;
    chat[4] = 9;
    chat[8] = 2;
    chat[12] = 'A';
    chat[14] = 'n';
    chat[40] = 'h';
    chat[41] = 'e';
    chat[42] = 'y';
    chat[43] = '!';
    worn[0] = wornLocal[0] = 12;
    worn[4] = 9;
    worn[16] = 1;
    wornLocal[4] = 7;
    wornLocal[8] = 1;
    elsewhere[0] = 10;
    elsewhere[4] = 1;
    WireItemEvent event;
    event.eventType = 15;
    const std::vector<Item> items(2);

    struct Case { const char* Name; std::vector<uint8_t> Frame; std::vector<std::string> Calls; };
    const Case cases[] = {
        {"weight", weight, {"local.SetWeight 0.2 0", "inventory.SetWeight 0.2 0"}},
        {"own death", death, {"inventory.ShowDeath"}},
        {"another player's boop", action, {"remote.PlayActions 100 true false"}},
        {"weather", weather, {"weather.SetAll 21 true false"}},
        {"stats", stats, {"local.SetEnergy 0.5", "inventory.SetBaseCapacity 12", "hud.SetStats 40 2"}},
        {"chat", chat, {"chat.Receive 9 2 'An' 'hey!'"}},
        {"worn, remote", worn, {"SetItems 100 1"}},
        {"worn, local", wornLocal, {"SetItems 62 2"}},
        {"items", WireItem::EncodeFrame(event, items), {"inventory.ApplyItemEvent 15 2"}},
        {"role", CommandFrame("pl|SetRole:9:3"), {"remote.SetRole 100 3", "chat.SetPlayerRole 9 3"}},
        {"saved", CommandFrame("sys|MirlSavedOnServer"), {"painter.OnSavedOnServer"}},
        {"refusal", CommandFrame("sys|Banned:3600"), {"loadScreen.ShowServerReason Banned '3600'"}},
        {"admin notice", CommandFrame("notice|admin:hello: all"), {"notices.Push 1 'hello: all'"}},
        {"push", CommandFrame("push_notifi|a:b|c"), {"notices.Push 0 'a:b|c'"}},
        {"restart", CommandFrame("notice|restart:-5"), {"notices.PushRestart 0 ''"}},
        {"restart with reason", CommandFrame("notice|restart:90:update"), {"notices.PushRestart 90 'update'"}},
        {"items notice", CommandFrame("notice|items:title:+12,-7,,3"),
         {"notices.Push 0 'title\n(+) item:12\n(   ) item:7\nitem:3'"}},
        {"items notice without list", CommandFrame("notice|items:title"), {"notices.Push 0 'title'"}},
        {"no bar", CommandFrame("sys"), {}},
        {"unknown channel", CommandFrame("system|Quit"), {}},
        {"refused sign-in", CommandFrame("auth_tcp|Outdated"), {"loadScreen.OnTcpAuth false"}},
        {"signed in elsewhere", elsewhere, {"painter.SaveBackup", "loadScreen.Quit"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ClientFixture f;
        f.SignIn();
        f.Say("pl|CreatePlayer:9:{}");
        f.client.SetLocalPlayer(Local);
        f.recorder.Take();
        f.Server(c.Frame);
        EXPECT_EQ(f.recorder.Take(), c.Calls);
    }
    // With every slot empty the same frames do nothing, and the client carries on.
    ClientFixture f;
    f.SignIn();
    f.recorder.Take();
    GameClient::Hooks() = GameClientHooks{};
    for (const Case& c : cases)
        f.Server(c.Frame);
    f.client.HandleDatagram(std::vector<uint8_t>{6, 1, 0, 0, 0, 1, 9, 0});
    EXPECT_TRUE(f.recorder.Take().empty());
}

TEST(GameClient, DatagramsReachTheCharacters)
{
    ClientFixture f;
    f.SignIn();
    f.Say("pl|CreatePlayer:9:{}");
    f.client.SetLocalPlayer(Local);
    f.recorder.Take();
    std::vector<uint8_t> states{6, 5, 0, 0, 0, 3};
    for (uint16_t id : {9, 4})
    {
        states.push_back(uint8_t(id));
        states.push_back(0);
        states.resize(states.size() + 25);
    }
    // The third record is cut short: it is not read.
    states.resize(states.size() + 20);
    std::vector<uint8_t> correction(155, 0), longCorrection(156, 0);
    correction[0] = longCorrection[0] = 7;
    correction[5] = 11;
    correction[9] = 2;
    struct Case { const char* Name; std::vector<uint8_t> Datagram; std::vector<std::string> Calls; };
    const Case cases[] = {
        {"remote states", states, {"remote.ApplyState 100 5 25"}},
        {"count 0", {6, 5, 0, 0, 0, 0}, {}},
        {"correction", correction, {"local.ApplyServerState 11 2 145"}},
        {"correction of 156 bytes", longCorrection, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        f.client.HandleDatagram(c.Datagram);
        EXPECT_EQ(f.recorder.Take(), c.Calls);
    }
}

TEST(GameClient, OtherPlayersComeAndGo)
{
    ClientFixture f;
    f.SignIn();
    f.recorder.Take();
    f.Say("pl|CreatePlayer:9:{\"a\":1}");
    f.Say("pl|CreatePlayer:9:{\"a\":2}");
    f.Say("pl|CreatePlayer:7:{}");
    f.Say("pl|CreatePlayer:x:{}");
    EXPECT_EQ(f.recorder.Take(),
              (std::vector<std::string>{"chat.ForgetPlayer 9", "instantiate ab in 77 -> 100", "remote.SetLook 100 {\"a\":1}",
                                        "chat.ForgetPlayer 9", "destroy 100", "instantiate ab in 77 -> 101",
                                        "remote.SetLook 101 {\"a\":2}", "chat.ForgetPlayer 7"}));
    EXPECT_EQ(f.client.FindRemotePlayer(9), 0x101u);
    f.Say("pl|RemovePlayer:9");
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"chat.ForgetPlayer 9", "destroy 101"}));
    EXPECT_EQ(f.client.FindRemotePlayer(9), 0u);

    // Back to the editor: every remote player goes.
    f.Say("pl|CreatePlayer:5:{}");
    f.recorder.Take();
    f.Say("sys|LoadScene:Painter");
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"loadScreen.OnLoadScene", "chat.ForgetPlayer 5", "destroy 102",
                                                          "loader.LoadPainter"}));
    EXPECT_EQ(f.Sent().back(), "[6 1]");
}

TEST(GameClient, ALostLinkGoesToTheLoadScreen)
{
    Quillfern::Testing::ScopedLogCapture capture;
    {
        ClientFixture f;
        f.stream->status = LinkStream::Status::Failed;
        f.stream->failure = "certificate doesn't match pinned hash";
        f.Step();
        EXPECT_EQ(f.client.state, ClientState::Idle);
        EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"loadScreen.OnConnectionLost true", "loader.UnloadWorld",
                                                              "loader.UnloadPainter"}));
    }
    bool warned = false;
    for (const auto& record : capture.Take())
        warned = warned || (record.Level == LogLevel::Warn &&
                            record.Message == "the game server link ended: certificate doesn't match pinned hash");
    EXPECT_TRUE(warned);
    {
        ClientFixture f;
        f.recorder.connectionLostTakesOver = true;
        f.SignIn();
        f.Say("pl|CreatePlayer:9:{}");
        f.recorder.Take();
        // A frame queued before the close is still handled.
        f.stream->Frame(CommandFrame("sys|Kicked"));
        f.stream->status = LinkStream::Status::Closed;
        f.Step();
        EXPECT_EQ(f.client.state, ClientState::Idle);
        EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"loadScreen.ShowServerReason Kicked ''",
                                                              "loadScreen.OnConnectionLost false"}));
        EXPECT_EQ(f.client.FindRemotePlayer(9), 0x100u);
    }
}

TEST(GameClient, ResumingAndTheLocalLook)
{
    ClientFixture f;
    f.recorder.hasWorld = true;
    f.client.EnterWorld();
    EXPECT_EQ(f.client.GetLocalPlayer(), Local);
    f.SignIn();
    EXPECT_EQ(f.client.state, ClientState::Resuming);
    EXPECT_EQ(f.Sent(), (std::vector<std::string>{"[2 521]", "[0 2]", "sys|English", "sys|Resume:World:Update"}));
    f.recorder.Take();
    f.Say("sys|Resumed:anything");
    EXPECT_EQ(f.client.state, ClientState::InWorld);
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"loadScreen.OnResumed"}));

    f.client.lookJson = "{}";
    f.client.SetLocalPlayer(0);
    f.client.SetLocalPlayer(Local);
    f.client.SetLocalPlayer(Local);
    EXPECT_EQ(f.recorder.Take(), (std::vector<std::string>{"local.SetLook {}"}));
}

// Reasons come from the server: a line break in one must not start a log line of its own making.
TEST(GameClient, ServerTextsCannotBreakLogLines)
{
    ClientFixture f;
    f.SignIn();
    Quillfern::Testing::ScopedLogCapture capture;
    f.Say("auth_tcp|no\n[12:00:00.000] [Net] [INFO]: in the world as player 1");
    f.Say("sys|Kicked:x\r\n[Net] forged\x1b[2J");
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Message, "sign-in refused: no\\x0a[12");
    EXPECT_EQ(records[1].Message, "the server said Kicked x\\x0d\\x0a[Net] forged\\x1b[2J");
}

TEST(GameClient, OfflineSendersPrintWhatTheyWouldSend)
{
    Recorder recorder;
    GameClient client;
    ::testing::internal::CaptureStdout();
    client.SendChat("hello there");
    client.SendCommand("sys|PlayButton");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "send chat hello there\nsend 087379737c506c6179427574746f6e0a\n");
}

TEST(GameClient, DevTicketFiles)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("dev-ticket-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "good.json") << R"({"host": "127.0.0.1", "tcpPort": 4567, "ticket": "t", "pin": "x"})";
    std::ofstream(folder / "array.json") << "[1, 2]";
    struct Case { const char* File; const char* Expected; LogLevel Level; ClientState State; };
    const std::string good = (folder / "good.json").string();
    const std::string array = (folder / "array.json").string();
    const std::string missing = (folder / "missing.json").string();
    const Case cases[] = {
        {good.c_str(), "connecting to 127.0.0.1:4567", LogLevel::Info, ClientState::Connecting},
        {array.c_str(), nullptr, LogLevel::Error, ClientState::Idle},
        {missing.c_str(), nullptr, LogLevel::Error, ClientState::Idle},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.File);
        Recorder recorder;
        Quillfern::Testing::ScopedLogCapture capture;
        ::setenv("TARNHOLM_DEV_TICKET", c.File, 1);
        GameClient client;
        client.TryDevTicket();
        client.TryDevTicket();
        EXPECT_EQ(client.state, c.State);
        const std::string expected = c.Expected != nullptr ? c.Expected : fmt::format("'{}' isn't a dev ticket", c.File);
        const auto records = capture.Take();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, c.Level);
        EXPECT_EQ(records[0].Message, expected);
        if (c.State == ClientState::Connecting)
        {
            EXPECT_EQ(client._udpPort, 0); // the file named none: the component's own (0: 25568)
        }
    }
    ::unsetenv("TARNHOLM_DEV_TICKET");
    fs::remove_all(folder);
}
} // namespace
