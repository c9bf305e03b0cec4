#include "GameUITestSupport.h"
#include "Net/GameClient.h"
#include "OS/OS.h"
#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "UI/LoadScreen.h"
#include "Update/ClientUpdater.h"

#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Testing/LogCapture.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Quillfern::GameUITesting
{
namespace
{
constexpr std::string_view ReconnectDocument = R"(<ui version="1"><rect id="Screen">
	<rect id="LoginWindow">
		<rect id="Window" style="width: 400px; height: 300px;"/>
		<text id="WarningOrErrorsInfo" style="width: 300px;"/>
		<text id="VersionText"/>
	</rect>
	<rect id="LoadBundlesWindow"><rect id="Content"><text id="Text"/></rect></rect>
	<rect id="ReconnectBanner"><text id="Text"/></rect>
</rect></ui>)";

HttpResponse Response(int32_t status, std::string body = {}, std::string cookies = {})
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.cookies = std::move(cookies);
    return response;
}

bool HasLine(const std::vector<Testing::CapturedLogRecord>& records, std::string_view text)
{
    for (const Testing::CapturedLogRecord& record : records)
        if (record.Message == text)
            return true;
    return false;
}

class ReconnectTest : public GameUIFixture
{
protected:
    struct Sent
    {
        HttpRequest request;
        LoadScreen::ResponseFn onDone;
        double at;
    };
    void SetUp() override
    {
        GameUIFixture::SetUp();
        logStarted = !Log::IsRunning();
        if (logStarted)
            Log::Initialize(LogConfig{false, false, "", false});
        folder = std::filesystem::temp_directory_path() / ("reconnect-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("TARNHOLM_API", "http://127.0.0.1:9", 1);
        ::setenv("TARNHOLM_NO_BROWSER", "1", 1);
        ::unsetenv("TARNHOLM_UPDATE");
        Prefs::Unload();
        std::string error;
        ASSERT_TRUE(document.BuildFromText(ReconnectDocument, error)) << error;
        std::string table = "key,en,ru,zh\nReconnecting,Reconnecting {0},,\nAccountLockedUntil,Locked until {0},,\n"
                            "UpdateChecking,[UpdateChecking],,\n";
        for (const char* key : {"TCPError", "ServerIsDown", "AuthFailedText", "AuthRefreshTryAgain", "AccountLocked",
                                "PlayersMaxLimitText", "KickedDeleted", "KickedSwearing", "KickedTooManyConnections",
                                "KickedText", "VersionOutDateText", "UndefinedErrorText", "AuthWaitText"})
            table += std::string(key) + ",[" + key + "],,\n";
        ASSERT_TRUE(strings.Parse(table, error)) << error;
        document.Instantiate(*context, context->GetRoot(), UI::TextDefaults{0, 14.0f, Color{1, 1, 1, 1}});
        screen.clockSink = [this] { return now; };
        screen.requestSink = [this](const HttpRequest& request, LoadScreen::ResponseFn onDone) {
            sent.push_back({request, std::move(onDone), now});
        };
        ASSERT_TRUE(screen.SetupIn(*context));
        Lang::SetStringTable(&strings);
        Lang::SetLanguage(Language::English);
        screen._bannerNode = screen.FindNode("ReconnectBanner");
        screen._bannerText = screen._bannerNode.FindChild("Text");
        sent.clear();
    }
    void TearDown() override
    {
        GameClient::Hooks() = {};
        LoadScreen::PoseHooks() = {};
        screen.OnDisable();
        Prefs::Unload();
        std::filesystem::remove_all(folder);
        ::unsetenv("TARNHOLM_API");
        ::unsetenv("TARNHOLM_NO_BROWSER");
        if (logStarted)
            Log::Terminate();
        GameUIFixture::TearDown();
    }
    // In the world, signed in, when the link drops.
    void Drop()
    {
        screen._jwt = "J1";
        screen._inGame = true;
        screen._loginWindow.SetVisible(false);
        ASSERT_TRUE(screen.OnConnectionLost(false));
    }
    // Advances the clock in small steps until a request goes out (or the limit passes).
    bool RunUntilRequest(double limit)
    {
        const size_t before = sent.size();
        for (const double end = now + limit; now < end && sent.size() == before;)
        {
            now += 0.01;
            screen.Tick(now, 0.01f);
        }
        return sent.size() > before;
    }
    void Reply(const HttpResponse& response)
    {
        ASSERT_FALSE(sent.empty());
        Sent first = std::move(sent.front());
        sent.erase(sent.begin());
        first.onDone(response);
    }
    // A client still connecting (its hello sent), with the screen's wait for its confirmation begun now.
    void StartConfirmationWait(GameClient& client)
    {
        screen._client = Handle<GameClient>(&client);
        screen._gameConfirmed = false;
        screen._timers.clear();
        screen.ShowVersionCheck();
        client.state = ClientState::HelloSent;
    }
    std::string Status() const { return screen._statusText.GetText(); }
    std::string Banner() const { return screen._bannerText.GetText(); }

    bool logStarted = false;
    std::filesystem::path folder;
    UIDocumentAsset document;
    StringTableAsset strings;
    LoadScreen screen;
    std::vector<Sent> sent;
    double now = 1000;
};

TEST_F(ReconnectTest, ADroppedLinkRetriesAfterHalfToTwoSecondsThenWaitsOneToFiveSeconds)
{
    for (int32_t round = 0; round < 8; ++round)
    {
        Testing::ScopedLogCapture capture;
        sent.clear();
        screen._reconnecting = false;
        const double dropped = now;
        Drop();
        EXPECT_TRUE(HasLine(capture.Take(), "reconnect start"));
        screen.Tick(now, 0);
        EXPECT_TRUE(screen._bannerNode.IsVisible());
        EXPECT_EQ(Banner(), "Reconnecting 120");
        ASSERT_TRUE(RunUntilRequest(3));
        EXPECT_GE(sent.back().at - dropped, 0.5);
        EXPECT_LT(sent.back().at - dropped, 2.02);
        EXPECT_EQ(sent.back().request.url, "http://127.0.0.1:9/auth/game-ticket");
        EXPECT_EQ(sent.back().request.authorization, "J1");
        EXPECT_EQ(sent.back().request.timeoutMs, 10000u);
    }
    // Failed tries (a refused ticket, a link that fails) are spaced 1, 2, 3, 4, 5, 5 seconds.
    std::vector<int32_t> waits;
    for (int32_t i = 0; i < 6; ++i)
    {
        const double failed = now;
        if (i % 2 == 0)
            Reply(Response(503));
        else
            EXPECT_TRUE(screen.OnConnectionLost(true));
        ASSERT_TRUE(RunUntilRequest(6));
        waits.push_back(int32_t(std::lround(sent.back().at - failed)));
    }
    EXPECT_EQ(waits, (std::vector<int32_t>{1, 2, 3, 4, 5, 5}));
    EXPECT_EQ(Banner(), "Reconnecting " + std::to_string(int32_t(std::ceil(screen._reconnectDeadline - now))));
}

TEST_F(ReconnectTest, AHangingTryIsAbandonedAfterTwentySecondsAndTheDeadlineReturnsToSignIn)
{
    Testing::ScopedLogCapture capture;
    Drop();
    ASSERT_TRUE(RunUntilRequest(3));
    const double started = now;
    Reply(Response(200, R"({"ticket":"t","pin":"p"})"));
    ASSERT_TRUE(RunUntilRequest(30));
    // Abandoned at start + 20, then the wait after one try.
    EXPECT_NEAR(sent.back().at - started, 21, 0.05);
    // Tries that hang to the end: the last one is cut at the deadline.
    while (screen._reconnecting)
    {
        if (!sent.empty())
            Reply(Response(200, R"({"ticket":"t","pin":"p"})"));
        now += 0.1;
        screen.Tick(now, 0.1f);
    }
    EXPECT_NEAR(now - screen._reconnectDeadline, 0, 0.11 + 5);
    const auto records = capture.Take();
    EXPECT_TRUE(HasLine(records, "reconnect gave up after " + std::to_string(screen._tries) + " tries"));
    EXPECT_FALSE(screen._bannerNode.IsVisible());
    EXPECT_TRUE(screen._loginWindow.IsVisible());
    EXPECT_FALSE(screen._inGame);
    EXPECT_EQ(Status(), "[ServerIsDown]");
}

TEST_F(ReconnectTest, A401RefreshesOnceThenAsksAgainAtOnceAndASecond401OnlyWaits)
{
    ASSERT_TRUE(Prefs::SetString("refreshToken", "old"));
    Drop();
    ASSERT_TRUE(RunUntilRequest(3));
    Reply(Response(401));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/refresh-token");
    EXPECT_EQ(sent[0].request.cookie, "refreshToken=old");
    Reply(Response(200, R"({"jwtToken":"J2"})", "refreshToken=new; Path=/"));
    EXPECT_EQ(screen._jwt, "J2");
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "new");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/game-ticket");
    EXPECT_EQ(sent[0].request.authorization, "J2");
    const double refused = now;
    Reply(Response(401));
    EXPECT_TRUE(sent.empty());
    ASSERT_TRUE(RunUntilRequest(3));
    EXPECT_NEAR(sent.back().at - refused, 1, 0.02);
    EXPECT_EQ(sent.back().request.url, "http://127.0.0.1:9/auth/game-ticket");
}

TEST_F(ReconnectTest, ARefusedRefreshEndsTheReconnectSilentlyAndShowsTheReasonButA429OnlyWaits)
{
    Drop();
    ASSERT_TRUE(RunUntilRequest(3));
    Reply(Response(401));
    Reply(Response(429));
    EXPECT_TRUE(screen._reconnecting);
    ASSERT_TRUE(RunUntilRequest(3));
    Reply(Response(401));
    Testing::ScopedLogCapture capture;
    Reply(Response(400, R"({"title":"Invalid token"})"));
    EXPECT_TRUE(HasLine(capture.Take(), "reconnect gave up after 2 tries"));
    EXPECT_FALSE(screen._reconnecting);
    EXPECT_TRUE(screen._loginWindow.IsVisible());
    EXPECT_EQ(Status(), "[AuthRefreshTryAgain]");
}

TEST_F(ReconnectTest, ResumedEndsTheReconnectWithTheTriesAndLostBeforeTheGameReturnsToSignIn)
{
    Drop();
    for (int32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(RunUntilRequest(6));
        if (i < 2)
            Reply(Response(500));
    }
    Testing::ScopedLogCapture capture;
    screen.OnResumed();
    const auto records = capture.Take();
    EXPECT_TRUE(HasLine(records, "reconnect done after 3 tries"));
    EXPECT_FALSE(HasLine(records, "back in the world after the update"));
    EXPECT_TRUE(screen._timers.empty());
    EXPECT_FALSE(screen._reconnecting);
    EXPECT_FALSE(screen._bannerNode.IsVisible());

    // Not in the game (or no JWT): no reconnect, and the message says whether the link ever opened.
    screen._inGame = false;
    EXPECT_FALSE(screen.OnConnectionLost(true));
    EXPECT_EQ(Status(), "[TCPError]");
    screen._inGame = true;
    screen._jwt.clear();
    EXPECT_FALSE(screen.OnConnectionLost(false));
    EXPECT_EQ(Status(), "[ServerIsDown]");
    EXPECT_TRUE(screen._loginWindow.IsVisible());
}

TEST_F(ReconnectTest, RefusalsShowTheirReasonAndOnlyFailAuthKeepsThePlayer)
{
    struct Case
    {
        const char* reason;
        const char* detail;
        std::string status; // "" when the reason only hides the banner
        bool backToSignIn;
        bool keepsToken;
    };
    const std::vector<Case> cases = {
        {"Quit", "", "[ServerIsDown]", true, true},
        {"PlayersMaxLimit", "x", "[PlayersMaxLimitText]", true, true},
        {"FailAuth", "", "[AuthFailedText]", false, true},
        {"Kicked", "Banned", "[AccountLocked]", true, true},
        {"Kicked", "Deleted", "[KickedDeleted]", true, false},
        {"Kicked", "Swearing", "[KickedSwearing]", true, true},
        {"Kicked", "TooManyConnections", "[KickedTooManyConnections]", true, true},
        {"Kicked", "Other", "[KickedText]", true, true},
        {"Banned", "-1", "[AccountLocked]", true, true},
        {"Banned", "soon", "[AccountLocked]", true, true},
        {"Banned", "Rule 4 <b>spam</b>", "Rule 4 <b>spam</b>", true, true},
        {"Kick", "", "", false, true},                  // 4 characters, not in the table
        {"PlayersMaxLimitX", "", "", false, true},      // 16 characters
        {"PlayersMaxLimit1234", "", "", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.reason) + " " + c.detail);
        ASSERT_TRUE(Prefs::SetString("refreshToken", "tok"));
        screen._inGame = true;
        screen._loginWindow.SetVisible(false);
        screen.SetStatus("before");
        screen.SetBannerVisible(true);
        screen._reconnecting = true;
        screen.ShowServerReason(c.reason, c.detail);
        EXPECT_FALSE(screen._reconnecting);
        EXPECT_FALSE(screen._bannerNode.IsVisible());
        EXPECT_EQ(Status(), c.status.empty() ? "before" : c.status);
        EXPECT_EQ(screen._loginWindow.IsVisible(), c.backToSignIn);
        EXPECT_EQ(screen._inGame, !c.backToSignIn);
        EXPECT_EQ(Prefs::Has("refreshToken"), c.keepsToken);
    }
    // The server's own sentence is cut to 512 bytes (the status line shows it as plain text).
    screen.ShowServerReason("Banned", "a " + std::string(600, 'b'));
    EXPECT_EQ(Status().size(), MaxServerText);
}

TEST(BannedDetail, ANumberIsTheLockEndAndOnlyATimeTheCalendarCanShowIsFormatted)
{
    const long long until = 1700000000123LL;
    const std::tm local = OS::LocalTime(until / 1000);
    char expected[64] = {};
    std::strftime(expected, sizeof(expected), "%x %H:%M", &local);
    EXPECT_EQ(ReadBannedDetail("1700000000123").until, expected);
    EXPECT_EQ(ReadBannedDetail("1700000000123ms").until, expected);
    for (const char* plain : {"", "0", "-1", "x12", "-0", "99999999999999999999999", "9223372036854775807",
                              "-9223372036854775807"})
    {
        SCOPED_TRACE(plain);
        const BannedDetail read = ReadBannedDetail(plain);
        EXPECT_TRUE(read.text.empty());
        EXPECT_TRUE(read.until.empty()) << read.until;
    }
    EXPECT_EQ(ReadBannedDetail("until 2030 for spam").text, "until 2030 for spam");
    // A multi-byte character at the cut is left out whole.
    const std::string sentence = "a " + std::string(509, 'b') + "\xC3\xA9" + "tail";
    EXPECT_EQ(ReadBannedDetail(sentence).text, sentence.substr(0, 511));
}

TEST(ResumeLine, TheHandedLineRoundTripsAndBadFieldsReadZero)
{
    ResumePose pose;
    ASSERT_TRUE(ReadResumeLine(FormatResumeLine({1, 90, -10, 4.5f}), pose));
    EXPECT_EQ(FormatResumeLine({1, 90, -10, 4.5f}), "World,1,90.00,-10.00,4.50");
    EXPECT_EQ(pose.posture, 1);
    EXPECT_FLOAT_EQ(pose.yaw, 90);
    EXPECT_FLOAT_EQ(pose.pitch, -10);
    EXPECT_FLOAT_EQ(pose.zoom, 4.5f);
    struct Case
    {
        const char* line;
        bool read;
        ResumePose pose;
    };
    const std::vector<Case> cases = {
        {"World,1,2,3", false, {}},
        {"World", false, {}},
        {"X,2.9,1e2,,abc", true, {2, 100, 0, 0}},
        {"World,nan,inf,-inf,NaN", true, {0, 0, 0, 0}},
        {"World,1e300,1e39,-1e39,5", true, {0, 0, 0, 5}},
        {"World,5000,1,2,3", true, {1000, 1, 2, 3}},
        {"World,-3,1,2,3,4", true, {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        ResumePose read{9, 9, 9, 9};
        EXPECT_EQ(ReadResumeLine(c.line, read), c.read);
        if (!c.read)
            continue;
        EXPECT_EQ(read.posture, c.pose.posture);
        EXPECT_FLOAT_EQ(read.yaw, c.pose.yaw);
        EXPECT_FLOAT_EQ(read.pitch, c.pose.pitch);
        EXPECT_FLOAT_EQ(read.zoom, c.pose.zoom);
    }
    // Only the handed-over form is taken from the command line.
    for (const char* good : {"World,0,0.00,0.00,0.00", "World,2,-179.99,85.00,12.25"})
        EXPECT_TRUE(IsResumeLine(good)) << good;
    for (const char* bad : {"World", "World,1,2,3", "World,1,2,3,4,5", "World,a,1,2,3", "World,1,nan,2,3",
                            "World,1,1e3,2,3", "World,1,2,3,4 ", "Worlds,1,2,3,4", "World,-1,2,3,4", "World,1,,2,3",
                            "World,1,2.,3,4"})
        EXPECT_FALSE(IsResumeLine(bad)) << bad;
}

// A resume whose link fails before the server resumes it is dropped with the world: a later reconnect of a
// fresh sign-in reports its tries and restores no old position.
TEST_F(ReconnectTest, AResumeLostBeforeResumedIsForgottenWithTheWorld)
{
    screen._activeResume = "World,1,90.00,-10.00,4.50";
    EXPECT_FALSE(screen.OnConnectionLost(true));
    EXPECT_TRUE(screen._loginWindow.IsVisible());
    Drop();
    ASSERT_TRUE(RunUntilRequest(3));
    Testing::ScopedLogCapture capture;
    screen.OnResumed();
    const auto records = capture.Take();
    EXPECT_TRUE(HasLine(records, "reconnect done after 1 tries"));
    EXPECT_FALSE(HasLine(records, "back in the world after the update"));
    for (const LoadScreen::Timer& timer : screen._timers)
        EXPECT_NE(timer.fn, &LoadScreen::RestorePosition);
}

// Ten seconds after the sign-in without the server's confirmation the client is disconnected. A connection
// still on its way returns to the sign-in with the transport error, also from the loading panel of a resume;
// a sign-in that already failed keeps its message, and a confirmed one is left alone.
TEST_F(ReconnectTest, AnUnconfirmedConnectionReturnsToTheSignInWithTheTransportError)
{
    GameClient client;
    screen._client = Handle<GameClient>(&client);
    for (const ClientState state : {ClientState::Connecting, ClientState::HelloSent, ClientState::StreamSignedIn})
    {
        screen._gameConfirmed = false;
        screen._activeResume = "World,1,90.00,-10.00,4.50";
        screen.OnLoadScene();
        screen.SetStatus("[VersionCheckText]");
        screen._timers.clear();
        client.state = state;
        screen._ticks = screen._confirmArmedTick + LoadScreen::ConfirmFrames;
        Testing::ScopedLogCapture capture;
        screen.AbortIfNotConfirmed();
        EXPECT_TRUE(HasLine(capture.Take(), "the game server did not confirm the connection within 10 s"));
        EXPECT_EQ(client.state, ClientState::Idle);
        EXPECT_TRUE(screen._loginWindow.IsVisible());
        EXPECT_FALSE(screen._loadingPanel.IsVisible());
        EXPECT_TRUE(screen._activeResume.empty());
        EXPECT_EQ(Status(), "[TCPError]");
        ASSERT_EQ(screen._timers.size(), 1u);
        EXPECT_EQ(screen._timers[0].fn, &LoadScreen::EnableProviderButtons);
        EXPECT_DOUBLE_EQ(screen._timers[0].at, now + 5);
    }

    screen._timers.clear();
    screen.SetStatus("[AccountLocked]");
    client.state = ClientState::Idle;
    Testing::ScopedLogCapture capture;
    screen.AbortIfNotConfirmed();
    EXPECT_EQ(Status(), "[AccountLocked]");
    EXPECT_TRUE(screen._timers.empty());

    screen._gameConfirmed = true;
    client.state = ClientState::InWorld;
    screen.AbortIfNotConfirmed();
    EXPECT_EQ(client.state, ClientState::InWorld);
    EXPECT_TRUE(capture.Take().empty());
}

// The ten seconds belong to the sign-in that started them: a sign-in that ended early (its ticket refused,
// its link lost, the player logged out) leaves no deadline behind to cut short the next sign-in's connection,
// whose own deadline still holds.
TEST_F(ReconnectTest, AnEarlierSignInsDeadlineLeavesTheNextConnectionAlone)
{
    GameClient client;
    client._host = "127.0.0.1";
    client._tcpPort = 9;
    screen._client = Handle<GameClient>(&client);
    const std::string ticket = R"({"ticket":"t","pin":"p"})";
    struct Case
    {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"ticket refused", [&] { Reply(Response(400, R"({"title":"Bad Request"})")); }},
        {"link lost while connecting",
         [&] {
             Reply(Response(200, ticket));
             client.Disconnect();
             EXPECT_FALSE(screen.OnConnectionLost(true));
         }},
        {"logged out",
         [&] {
             Reply(Response(200, ticket));
             screen.LogOut();
         }},
    };
    const auto runUntil = [&](double until) {
        while (now < until)
        {
            now += 0.05;
            screen.Tick(now, 0.05f);
        }
    };
    const std::string_view gaveUp = "the game server did not confirm the connection within 10 s";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen._timers.clear();
        sent.clear();
        const double first = now;
        screen.OnSignedInResponse(Response(200, R"({"jwtToken":"J1"})"));
        c.end();
        ASSERT_EQ(client.state, ClientState::Idle);
        runUntil(first + 6);

        const double second = now;
        screen.OnSignedInResponse(Response(200, R"({"jwtToken":"J2"})"));
        Reply(Response(200, ticket));
        ASSERT_EQ(client.state, ClientState::Connecting);
        client.state = ClientState::HelloSent;
        Testing::ScopedLogCapture capture;
        runUntil(first + 10.5);
        EXPECT_EQ(client.state, ClientState::HelloSent);
        EXPECT_FALSE(HasLine(capture.Take(), gaveUp));
        EXPECT_NE(Status(), "[TCPError]");

        runUntil(second + 10.5);
        EXPECT_EQ(client.state, ClientState::Idle);
        EXPECT_TRUE(HasLine(capture.Take(), gaveUp));
        EXPECT_EQ(Status(), "[TCPError]");
        runUntil(now + 6);
    }
}

// A resume after an update loads the world before it connects, however long that takes: the server gets its
// ten seconds from the connection on, not what is left of them after the load.
TEST_F(ReconnectTest, AResumesSlowWorldLoadDoesNotCountAgainstTheServersTenSeconds)
{
    GameClient client;
    client._host = "127.0.0.1";
    client._tcpPort = 9;
    client._loader = Handle<Component>(uint64_t(6));
    screen._client = Handle<GameClient>(&client);
    GameClientHooks& game = GameClient::Hooks();
    game.loaderResolves = [](uint64_t loader) { return loader == 6; };
    bool world = false;
    game.loaderHasWorld = [&world](uint64_t) { return world; };
    game.loaderLoadWorld = [&](uint64_t) {
        now += 11;
        world = true;
    };
    screen._pendingResume = "World,1,90.00,-10.00,4.50";
    screen.OnSignedInResponse(Response(200, R"({"jwtToken":"J1"})"));
    Reply(Response(200, R"({"ticket":"t","pin":"p"})"));
    ASSERT_TRUE(world);
    ASSERT_EQ(client.state, ClientState::Connecting);
    const double connected = now;
    Testing::ScopedLogCapture capture;
    const std::string_view gaveUp = "the game server did not confirm the connection within 10 s";
    for (; now < connected + 9.9; now += 0.05)
        screen.Tick(now, 0.05f);
    EXPECT_EQ(client.state, ClientState::Connecting);
    EXPECT_TRUE(screen._loadingPanel.IsVisible());
    EXPECT_FALSE(HasLine(capture.Take(), gaveUp));
    for (; now < connected + 10.5; now += 0.05)
        screen.Tick(now, 0.05f);
    EXPECT_EQ(client.state, ClientState::Idle);
    EXPECT_TRUE(HasLine(capture.Take(), gaveUp));
    EXPECT_TRUE(screen._loginWindow.IsVisible());
}

// The client handles its link once a frame: ten seconds spent in two long frames leave the connection alone,
// and the wait ends, without the confirmation, on the thirtieth frame since it began.
TEST_F(ReconnectTest, TheServerIsGivenItsFramesAsWellAsTenSeconds)
{
    GameClient client;
    StartConfirmationWait(client);
    for (uint64_t frame = 1; frame <= LoadScreen::ConfirmFrames; ++frame)
    {
        now += frame <= 2 ? 6.0 : 0.2;
        screen.Tick(now, frame <= 2 ? 6.0f : 0.2f);
        EXPECT_EQ(client.state, frame < LoadScreen::ConfirmFrames ? ClientState::HelloSent : ClientState::Idle)
            << "frame " << frame;
    }
    EXPECT_EQ(Status(), "[TCPError]");
}

// Showing the wait's message again (a language change) neither starts the wait over nor adds a second end:
// the connection still ends on the first frame ten seconds after the sign-in, early change or late.
TEST_F(ReconnectTest, ALanguageChangeDuringTheWaitKeepsItsEnd)
{
    GameClient client;
    screen._client = Handle<GameClient>(&client);
    const auto waits = [this] {
        return std::count_if(screen._timers.begin(), screen._timers.end(),
                             [](const LoadScreen::Timer& timer) { return timer.fn == &LoadScreen::AbortIfNotConfirmed; });
    };
    for (const double changeAt : {0.5, 9.5})
    {
        SCOPED_TRACE(changeAt);
        screen._gameConfirmed = false;
        screen._timers.clear();
        screen.SetStatus("");
        const double start = now;
        screen.ShowVersionCheck();
        client.state = ClientState::HelloSent;
        // Frames of a quarter of a second: more than the frames the wait needs fit into its ten seconds.
        for (double at = start + 0.25; at < start + 10 - 1e-9; at += 0.25)
        {
            now = at;
            screen.Tick(now, 0.25f);
            if (std::fabs(at - (start + changeAt)) < 1e-9)
                screen.ApplyTexts();
        }
        ASSERT_EQ(client.state, ClientState::HelloSent);
        ASSERT_EQ(waits(), 1);
        now = start + 10;
        screen.Tick(now, 0.5f);
        EXPECT_EQ(client.state, ClientState::Idle);
        EXPECT_EQ(Status(), "[TCPError]");
        EXPECT_EQ(waits(), 0);
        now += 6;
        screen.Tick(now, 6.0f);
    }
}

// A timer pass ahead of the screen's clock puts the check after itself instead of running it again at once.
TEST_F(ReconnectTest, TheFrameWaitReschedulesPastATimerPassAheadOfTheClock)
{
    GameClient client;
    StartConfirmationWait(client);
    screen.RunTimers(now + 100);
    ASSERT_EQ(screen._timers.size(), 1u);
    EXPECT_EQ(screen._timers[0].fn, &LoadScreen::AbortIfNotConfirmed);
    EXPECT_GT(screen._timers[0].at, now + 100);
    EXPECT_EQ(client.state, ClientState::HelloSent);
}

TEST_F(ReconnectTest, AResumeAfterAnUpdateRestoresPostureAndCameraHalfASecondLater)
{
    GameClient client;
    client.localPlayer = 5;
    client._loader = Handle<Component>(uint64_t(6));
    screen._client = Handle<GameClient>(&client);
    const uint64_t character = document.GetHandle();
    GameClientHooks& game = GameClient::Hooks();
    game.localResolves = [](uint64_t local) { return local == 5; };
    game.localObject = [character](uint64_t) { return character; };
    game.loaderResolves = [](uint64_t loader) { return loader == 6; };
    bool world = false;
    game.loaderHasWorld = [&world](uint64_t) { return world; };
    std::vector<std::string> applied;
    ResumePoseHooks& hooks = LoadScreen::PoseHooks();
    hooks.posture = [](uint64_t) { return 2; };
    hooks.orbit = [](uint64_t, float& yaw, float& pitch, float& zoom) {
        yaw = 12.345f;
        pitch = -5;
        zoom = 3;
        return true;
    };
    hooks.setOrbit = [&](uint64_t object, float yaw, float pitch, float zoom) {
        EXPECT_EQ(object, character);
        applied.push_back(fmt::format("orbit {} {} {}", yaw, pitch, zoom));
    };
    hooks.setSitAndLie = [&](uint64_t, int32_t posture) { applied.push_back(fmt::format("sit {}", posture)); };

    // Before the world is loaded nothing is handed over.
    EXPECT_EQ(screen.ResumePositionLine(), "");
    world = true;
    EXPECT_EQ(screen.ResumePositionLine(), "World,2,12.35,-5.00,3.00");

    screen._activeResume = "World,1,90.00,-10.00,4.50";
    Testing::ScopedLogCapture capture;
    screen.OnResumed();
    EXPECT_TRUE(HasLine(capture.Take(), "back in the world after the update"));
    now += 0.4;
    screen.Tick(now, 0.4f);
    EXPECT_TRUE(applied.empty());
    now += 0.2;
    screen.Tick(now, 0.2f);
    EXPECT_EQ(applied, (std::vector<std::string>{"orbit 90 -10 4.5", "sit 1"}));
    EXPECT_TRUE(screen._activeResume.empty());

    // Three commas restore nothing; a standing posture only sets the camera.
    applied.clear();
    screen._activeResume = "World,1,2,3";
    screen.RestorePosition();
    screen._activeResume = "World,0,nan,1,2";
    screen.RestorePosition();
    EXPECT_EQ(applied, (std::vector<std::string>{"orbit 0 1 2"}));
}

TEST(StatusLines, EachPlaceholderIsFilledOnceByItsLine)
{
    EXPECT_EQ(FillStatusLines("Downloading {0} MB", {"12.5"}), "Downloading 12.5 MB");
    EXPECT_EQ(FillStatusLines("{0} of {0}", {"1"}), "1 of {0}");
    EXPECT_EQ(FillStatusLines("{1} then {0}", {"a", "b", "c"}), "b then a");
    EXPECT_EQ(FillStatusLines("{0} and {1}", {"a"}), "a and {1}");
    EXPECT_EQ(FillStatusLines("{0}", {"{1}", "x"}), "x");
}

TEST_F(ReconnectTest, AnOutdatedClientWaitsForAnUpdateForTwoMinutesThenOpensTheSiteAndEnds)
{
    // Without an update address: the message at once, the site after 3 s.
    Testing::ScopedLogCapture capture;
    screen.OnTcpAuth(false);
    EXPECT_EQ(Status(), "[VersionOutDateText]");
    now += 2.9;
    screen.Tick(now, 0);
    now += 0.2;
    screen.Tick(now, 0);
    bool opened = false;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        opened = opened || record.Message.starts_with("browser: https://");
    EXPECT_TRUE(opened);
    ASSERT_EQ(screen._timers.size(), 1u);
    EXPECT_EQ(screen._timers[0].fn, &LoadScreen::CloseGame);
    EXPECT_NEAR(screen._timers[0].at - now, 6.9, 1e-6);
    // Showing the message again (a language change) sets no second end.
    screen.ApplyTexts();
    EXPECT_EQ(screen._timers.size(), 1u);

    // With an updater whose run cannot start: "UpdateChecking", a retry every 5 s until 120 s.
    screen._timers.clear();
    screen._updater = std::make_unique<ClientUpdater>(folder.string());
    const double refused = now;
    screen.OnTcpAuth(false);
    EXPECT_EQ(Status(), "[UpdateChecking]");
    EXPECT_NEAR(screen._updateRetryAt - refused, 5, 1e-9);
    while (Status() == "[UpdateChecking]" && now < refused + 200)
    {
        now += 0.5;
        screen.Tick(now, 0.5f);
    }
    EXPECT_EQ(Status(), "[VersionOutDateText]");
    EXPECT_NEAR(now - refused, 120, 0.6);
}
} // namespace
} // namespace Quillfern::GameUITesting

namespace Quillfern::GameUITesting
{
namespace
{
TEST_F(ReconnectTest, TheEndOfAnUpdateRunSignsInOrWaitsButNothingHappensDuringAHandoff)
{
    screen._updater = std::make_unique<ClientUpdater>(folder.string());
    ASSERT_TRUE(Prefs::SetString("refreshToken", "tok"));
    // A start-up run that cannot start: sign-in begins at once.
    screen._updateCheckStarted = false;
    screen.StartUpdateOrSignIn();
    EXPECT_TRUE(screen._updateCheckStarted);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().request.url, "http://127.0.0.1:9/auth/refresh-token");
    sent.clear();

    struct Case
    {
        uint8_t after;
        bool running, handedOff;
        double waitUntil;
        std::string request, status;
    };
    const std::vector<Case> cases = {
        {1, true, false, -1, "", "before"},                                   // still running
        {1, false, true, -1, "", "before"},                                   // handing off
        {1, false, false, -1, "http://127.0.0.1:9/auth/refresh-token", "[AuthWaitText]"},
        {2, false, false, 1e9, "", "[UpdateChecking]"},                        // outdated, still waiting
        {2, false, false, 0, "", "[VersionOutDateText]"},                      // outdated, waited long enough
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.after));
        sent.clear();
        screen._timers.clear();
        screen.SetStatus("before");
        screen._afterCheck = c.after;
        screen._updateWaitUntil = c.waitUntil;
        screen._updateRetryAt = -1;
        screen._updater->running = c.running;
        screen._updater->handedOff = c.handedOff;
        screen.PollUpdater();
        EXPECT_EQ(screen._afterCheck, c.running ? c.after : 0);
        EXPECT_EQ(sent.empty() ? std::string() : sent.back().request.url, c.request);
        EXPECT_EQ(Status(), c.status);
    }
    screen._updater->running = false;
    screen._updater->handedOff = false;
}
} // namespace
} // namespace Quillfern::GameUITesting
