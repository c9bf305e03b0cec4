#include "GameUITestSupport.h"
#include "Net/Endpoints.h"
#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "UI/LoadScreen.h"

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Testing/LogCapture.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern::GameUITesting
{
namespace
{
constexpr std::string_view LoginDocument = R"(<ui version="1"><rect id="Screen">
	<rect id="LoginWindow">
		<text id="AuthorizationText"/>
		<rect id="Window" style="width: 400px; height: 300px;">
			<rect id="Button_VisitSite"><text id="Text"/></rect>
		</rect>
		<text id="WarningOrErrorsInfo" style="width: 300px;"/>
		<text id="VersionText"/>
		<rect id="CommunityButton"><text id="Text"/></rect>
	</rect>
	<rect id="LoadBundlesWindow"><rect id="Content"><text id="Text"/></rect></rect>
	<image id="LoadingAnimation"/>
	<rect id="InfoWindow"><rect id="Panel"><text id="Text"/></rect><rect id="Button_Menu"/></rect>
</rect></ui>)";

constexpr std::string_view ButtonDocument = R"(<ui version="1">
	<image id="Button" style="width: 300px; height: 40px;">
		<rect id="Face"><image id="Icon"/><text id="Label"/></rect>
	</image>
</ui>)";

struct Sent
{
    HttpRequest request;
    LoadScreen::ResponseFn onDone;
};

// The browser coming back to the listener: one GET of the callback with the query; the connection stays open
// until the test is done with it, as a browser waits for its page.
struct CallbackVisit
{
    CallbackVisit(uint16_t port, const std::string& query) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        const std::string request = "GET /callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~CallbackVisit() { ::close(socket); }
    int socket;
    bool connected = false;
};

HttpResponse Answer(int32_t status, std::string body, std::string cookies = {}, std::string error = {})
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.cookies = std::move(cookies);
    response.error = std::move(error);
    return response;
}

std::string JsonTitle(std::string_view body)
{
    Arena arena(body.size() * 2 + 256, MemoryTag::Game);
    JSON::Value root;
    if (!JSON::Parse(root, body, arena) || !root.IsObject())
        return {};
    return std::string(root["title"].AsString());
}

class LoadScreenTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        logStarted = !Log::IsRunning();
        if (logStarted)
            Log::Initialize(LogConfig{false, false, "", false});
        WidgetInternal::RegisterElementKinds(&owner);
        folder = std::filesystem::temp_directory_path() / ("loadscreen-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        ::setenv("TARNHOLM_API", "http://127.0.0.1:9", 1);
        ::unsetenv("TARNHOLM_LANG");
        ::unsetenv("TARNHOLM_DEV_INFO");
        ::unsetenv("TARNHOLM_SIGNIN_WITH");
        ::setenv("TARNHOLM_NO_BROWSER", "1", 1);
        Prefs::Unload();
        std::string error;
        ASSERT_TRUE(login.BuildFromText(LoginDocument, error)) << error;
        ASSERT_TRUE(button.BuildFromText(ButtonDocument, error)) << error;
        // Each key translates to itself in brackets, so a test sees which key a text came from.
        std::string table = "key,en,ru,zh\n";
        for (const char* key : {"UndefinedErrorText", "TCPError", "ServerIsDown", "AuthFailedText", "AuthRefreshTryAgain",
                                "AccountLocked", "AccountLockedUntil", "AuthWaitText", "VersionCheckText", "AuthNoProviders",
                                "AuthBrowserText", "AuthCanceled"})
            table += std::string(key) + ",[" + key + "],,\n";
        table += "SignInWith,Sign in with {0},,\n";
        ASSERT_TRUE(strings.Parse(table, error)) << error;
        login.Instantiate(*context, context->GetRoot(), UI::TextDefaults{0, 14.0f, Color{1, 1, 1, 1}});
        screen._providerButton = Handle<UIDocumentAsset>(&button);
        screen.requestSink = [this](const HttpRequest& request, LoadScreen::ResponseFn onDone) {
            sent.push_back({request, std::move(onDone)});
        };
    }
    void TearDown() override
    {
        screen.OnDisable();
        WidgetRegistry::UnregisterOwner(&owner);
        Prefs::Unload();
        std::filesystem::remove_all(folder);
        ::unsetenv("TARNHOLM_API");
        ::unsetenv("TARNHOLM_NO_BROWSER");
        if (logStarted)
            Log::Terminate();
        GameUIFixture::TearDown();
    }
    // Set-up, then the table every text is translated with.
    void SetUpScreen()
    {
        ASSERT_TRUE(screen.SetupIn(*context));
        Lang::SetStringTable(&strings);
        Lang::SetLanguage(Language::English);
    }
    std::string Status() const { return screen._statusText.GetText(); }
    // Answers the oldest request still waiting.
    void Reply(const HttpResponse& response)
    {
        ASSERT_FALSE(sent.empty());
        Sent first = std::move(sent.front());
        sent.erase(sent.begin());
        first.onDone(response);
    }
    void GiveProviders(std::string body)
    {
        screen.LoadProviders();
        Reply(Answer(200, std::move(body)));
    }

    int owner = 0;
    bool logStarted = false;
    std::filesystem::path folder;
    UIDocumentAsset login, button;
    StringTableAsset strings;
    LoadScreen screen;
    std::vector<Sent> sent;
};

TEST_F(LoadScreenTest, SetupWaitsForTheLoginWindowThenAsksForProvidersAndShowsTheVersion)
{
    UI::Context* other = UISystem::GetSurfaceContext(UISystem::CreateSurface({100, 100}, 1.0f));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(screen.SetupIn(*other));
    EXPECT_FALSE(screen._setUp);
    EXPECT_TRUE(sent.empty());

    SetUpScreen();
    EXPECT_TRUE(screen._setUp);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.method, "GET");
    EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/providers");
    EXPECT_EQ(sent[0].request.timeoutMs, 10000u);
    EXPECT_EQ(screen._versionText.GetText(), Endpoints::ClientVersion());
    // A status element narrower than 900 px becomes 900 wide.
    EXPECT_FLOAT_EQ(screen._statusText.GetWidth(), 900.0f);
}

TEST_F(LoadScreenTest, AStoredTokenSendsProvidersAndRefreshTogetherWithTheBareCookie)
{
    ASSERT_TRUE(Prefs::SetString("refreshToken", "abc.def"));
    SetUpScreen();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/providers");
    EXPECT_EQ(sent[1].request.method, "POST");
    EXPECT_EQ(sent[1].request.url, "http://127.0.0.1:9/auth/refresh-token");
    EXPECT_EQ(sent[1].request.cookie, "refreshToken=abc.def");
}

TEST_F(LoadScreenTest, ASignInAnswerStoresTheTokenLogsTheGuidAndAsksForTheTicketWithTheBareJwt)
{
    SetUpScreen();
    sent.clear();
    Testing::ScopedLogCapture capture;
    screen.OnSignedInResponse(Answer(200, R"({"jwtToken":"J.W.T","guid":"g-1","created":true})",
                                     "refreshToken=tok123; Path=/; HttpOnly\nother=1\n"));
    EXPECT_EQ(screen._jwt, "J.W.T");
    EXPECT_EQ(screen._role, 1); // no role in the answer
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "tok123");
    EXPECT_EQ(Status(), "[VersionCheckText]");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/game-ticket");
    EXPECT_EQ(sent[0].request.authorization, "J.W.T");
    bool logged = false;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        logged = logged || (record.Level == LogLevel::Info && record.Message == "CheckGUID: g-1 (new account)");
    EXPECT_TRUE(logged);

    screen.OnSignedInResponse(Answer(200, R"({"jwtToken":"K","role":3.9,"guid":"g-2","created":"yes"})"));
    EXPECT_EQ(screen._role, 3);
    bool plain = false;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        plain = plain || record.Message == "CheckGUID: g-2";
    EXPECT_TRUE(plain);
    EXPECT_EQ(Prefs::GetString("refreshToken", ""), "tok123"); // no cookie: the old token stays
}

TEST_F(LoadScreenTest, OnlyAPlainTokenCookieIsStored)
{
    struct Case
    {
        const char* name;
        std::string cookies;
        const char* stored;
    };
    const std::string tooLong = "refreshToken=" + std::string(4097, 'a') + "\n";
    const Case cases[] = {
        {"value then attributes", "refreshToken=v1; Path=/; HttpOnly\n", "v1"},
        {"second header, leading spaces", "a=b\n   refreshToken=v2\n", "v2"},
        {"an attribute named alike is a separate segment", "x=1; refreshToken=v3\n", "v3"},
        {"no such cookie", "session=zz; Path=/\n", "old"},
        {"name differs in case", "RefreshToken=v4\n", "old"},
        {"empty value", "refreshToken=; Path=/\n", "old"},
        {"value with a control byte", std::string("refreshToken=a\tb\n"), "old"},
        {"value with a space", "refreshToken=a b\n", "old"},
        {"value past 4096 bytes", tooLong, "old"},
        {"value of 4096 bytes", "refreshToken=" + std::string(4096, 'b') + "\n", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Prefs::SetString("refreshToken", "old"));
        Testing::ScopedLogCapture capture;
        const bool stored = screen.StoreRefreshCookie(Answer(200, "", c.cookies));
        const std::string expected = c.stored != nullptr ? c.stored : std::string(4096, 'b');
        EXPECT_EQ(Prefs::GetString("refreshToken", ""), expected);
        EXPECT_EQ(stored, expected != "old");
    }
    // The file holding the token is the user's alone, and so is its folder.
    struct stat file{}, dir{};
    ASSERT_EQ(::stat(Prefs::Path().c_str(), &file), 0);
    ASSERT_EQ(::stat(std::filesystem::path(Prefs::Path()).parent_path().c_str(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

TEST_F(LoadScreenTest, FailuresEndInOneMessageByTheFirstMatchingRow)
{
    struct Case
    {
        const char* name;
        int32_t status;
        const char* body;
        const char* error;
        const char* shown;
        double seconds;
    };
    const Case cases[] = {
        {"locked, any status", 500, R"({"title":"Account locked","detail":"0"})", "", "[AccountLocked]", 3},
        {"bad request", 400, R"({"title":"Bad Request"})", "", "[AuthFailedText]", 2},
        {"invalid token", 400, R"({"title":"Invalid token"})", "", "[AuthRefreshTryAgain]", 2},
        {"other 400", 400, R"({"title":"Something"})", "", "[UndefinedErrorText]", 5},
        {"no answer", 0, "", "no answer in time", "[TCPError]", 5},
        {"not found", 404, R"({"title":"Not Found"})", "", "[AuthFailedText]", 2},
        {"404 without title", 404, "", "", "[UndefinedErrorText]", 5},
        {"server error", 500, "oops, not json", "", "[UndefinedErrorText]", 5},
        {"array body", 400, R"(["Bad Request"])", "", "[UndefinedErrorText]", 5},
    };
    SetUpScreen();
    GiveProviders(R"([{"id":"a","name":"A"}])");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        screen._timers.clear();
        screen._pendingResume = "World,1,2.00,3.00,4.00";
        screen.SetProviderButtonsEnabled(true);
        Testing::ScopedLogCapture capture;
        const double before = Time::GetRealtime();
        screen.HandleFailure(Answer(c.status, c.body, "", c.error));
        EXPECT_EQ(Status(), c.shown);
        EXPECT_TRUE(screen._pendingResume.empty());
        EXPECT_FALSE(screen._providers[0].button.IsEnabled());
        ASSERT_FALSE(screen._timers.empty());
        EXPECT_NEAR(screen._timers.back().at - before, c.seconds, 0.5);
        EXPECT_EQ(screen._timers.back().fn, &LoadScreen::EnableProviderButtons);
        const std::string title = JsonTitle(c.body);
        bool logged = false;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            logged = logged || (record.Level == LogLevel::Warn &&
                                record.Message == "HttpRequest: " + std::to_string(c.status) + " (" + c.error + "): " + title);
        EXPECT_TRUE(logged);
    }
}

TEST_F(LoadScreenTest, TimersDueTogetherRunInListOrderAndAChainedDueTimerRunsInTheSameFrame)
{
    SetUpScreen();
    const double now = Time::GetRealtime();
    screen._timers.clear();
    screen._timers.push_back({now - 1, &LoadScreen::ShowTcpError});
    screen._timers.push_back({now - 2, &LoadScreen::ShowServerIsDown});
    screen._timers.push_back({now + 50, &LoadScreen::ShowAuthFailed});
    screen.RunTimers(now);
    // ShowServerIsDown ran last (it came second in the list) and each call scheduled its own timer.
    EXPECT_EQ(Status(), "[ServerIsDown]");
    ASSERT_EQ(screen._timers.size(), 3u);
    EXPECT_EQ(screen._timers[0].fn, &LoadScreen::ShowAuthFailed);

    // A call that schedules a timer already due (0 s) sees it run before the frame ends.
    screen._timers.clear();
    screen.After(-1, &LoadScreen::ShowVersionCheck);
    screen.RunTimers(Time::GetRealtime());
    ASSERT_EQ(screen._timers.size(), 1u);
    EXPECT_EQ(screen._timers[0].fn, &LoadScreen::AbortIfNotConfirmed);
}

TEST_F(LoadScreenTest, TheLoadingPanelLeavesOneSecondAfterTheGameIsEntered)
{
    SetUpScreen();
    screen._loadingPanel.SetVisible(false);
    screen.OnLoadScene();
    EXPECT_FALSE(screen._loginWindow.IsVisible());
    EXPECT_TRUE(screen._loadingPanel.IsVisible());
    EXPECT_EQ(screen._loadingText.GetText(), "Loading...");
    const double start = screen._loadingStart;
    screen.ShowLoading(); // already loading: the clock keeps running
    EXPECT_EQ(screen._loadingStart, start);

    screen.OnEnteredGame();
    screen.UpdateLoading(100.0);
    EXPECT_EQ(screen._loadingText.GetText(), "");
    EXPECT_TRUE(screen._loadingPanel.IsVisible());
    screen.UpdateLoading(100.5);
    EXPECT_TRUE(screen._loadingPanel.IsVisible());
    screen.UpdateLoading(101.0);
    EXPECT_FALSE(screen._loadingPanel.IsVisible());
    EXPECT_FALSE(screen._loading);
}

TEST_F(LoadScreenTest, ProvidersGetColourAndAnUpperCasedPlainTextLabel)
{
    SetUpScreen();
    GiveProviders(R"([{"id":"r","name":"red <b>x</b>","color":"#f00"},{"id":"g","name":"Grün","color":"green"},
                      {"id":"h","name":"half","color":"ff000080"},{"id":"n","name":"none"}])");
    ASSERT_EQ(screen._providers.size(), 4u);
    const Color red = screen._providers[0].button.GetWidgetColor();
    EXPECT_FLOAT_EQ(red.r, 1.0f);
    EXPECT_FLOAT_EQ(red.g, 0.0f);
    EXPECT_FLOAT_EQ(red.a, 1.0f);
    EXPECT_FLOAT_EQ(screen._providers[1].color.r, 0.5f); // a colour word keeps the grey
    EXPECT_FLOAT_EQ(screen._providers[2].color.a, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(screen._providers[3].color.g, 0.5f);
    const UINode label = screen._providers[0].button.FindChild("Face").FindChild("Label");
    EXPECT_EQ(label.GetText(), "Sign in with RED <B>X</B>");
    EXPECT_EQ(screen._providers[1].button.FindChild("Label").GetText(), "Sign in with GRüN");
    // Server texts (provider names, the browser's message in the status line) are shown as written.
    for (const UINode& node : {label, screen._statusText, screen._versionText})
    {
        const UI::ElementNode* element = context->GetElement(node.element);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->flags & UI::ElementFlags::RichText, 0);
    }
    // The visit-site button follows the provider buttons.
    EXPECT_EQ(screen._window.GetChild(screen._window.GetChildCount() - 1).element,
              screen._window.FindChild("Button_VisitSite").element);
}

TEST_F(LoadScreenTest, AnUnavailableProviderListIsRetriedAndAnEmptyOneIsNot)
{
    SetUpScreen();
    Reply(Answer(503, ""));
    EXPECT_EQ(Status(), "[ServerIsDown]");
    EXPECT_FLOAT_EQ(screen._providersRetry, 5.0f);
    screen.Tick(1.0, 4.9f);
    EXPECT_TRUE(sent.empty());
    screen.Tick(1.0, 0.2f);
    ASSERT_EQ(sent.size(), 1u);
    Reply(Answer(200, "[]"));
    EXPECT_EQ(Status(), "[AuthNoProviders]");
    screen.Tick(1.0, 10.0f);
    EXPECT_TRUE(sent.empty());
}

TEST_F(LoadScreenTest, TheBrowsersAnswerEndsInItsMessageOrInTheCodeExchange)
{
    struct Case
    {
        const char* query;
        const char* shown;
        bool exchanged;
    };
    const Case cases[] = {
        {"error=canceled", "[AuthCanceled]", false},
        {"error=denied&message=%3Cb%3ENot%20you%3C%2Fb%3E", "<b>Not you</b>", false},
        {"error=denied", "[AuthFailedText]", false},
        {"code=a%22b%5C", "[AuthWaitText]", true},
    };
    SetUpScreen();
    GiveProviders(R"([{"id":"a b","name":"A"}])");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        sent.clear();
        screen.StartSignIn(0);
        EXPECT_EQ(Status(), "[AuthBrowserText]");
        ASSERT_TRUE(screen._browser.IsListening());
        const std::string verifier = screen._browser.verifier;
        const CallbackVisit visit(screen._browser.port, c.query);
        ASSERT_TRUE(visit.connected);
        for (int round = 0; round < 200 && screen._browser.IsListening(); ++round)
        {
            screen.PollBrowser(Time::GetRealtime());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(screen._browser.IsListening());
        EXPECT_EQ(Status(), c.shown);
        ASSERT_EQ(sent.size(), c.exchanged ? 1u : 0u);
        if (c.exchanged)
        {
            EXPECT_EQ(sent[0].request.url, "http://127.0.0.1:9/auth/token");
            EXPECT_EQ(sent[0].request.contentType, "application/json");
            EXPECT_EQ(sent[0].request.body, LoadScreen::TokenBody("a\"b\\", verifier));
        }
    }
    // An index past the provider list starts nothing.
    screen.StartSignIn(1);
    EXPECT_FALSE(screen._browser.IsListening());
}

TEST_F(LoadScreenTest, TheTokenBodyIsJsonWhateverTheCodeHolds)
{
    const std::string body = LoadScreen::TokenBody("a\"b\\c\n\",\"verifier\":\"x", "V-_9");
    Arena arena(1024, MemoryTag::Game);
    JSON::Value root;
    ASSERT_TRUE(JSON::Parse(root, body, arena)) << body;
    ASSERT_EQ(root.Size(), 2u);
    EXPECT_EQ(root["code"].AsString(), "a\"b\\c\n\",\"verifier\":\"x");
    EXPECT_EQ(root["verifier"].AsString(), "V-_9");
}

TEST_F(LoadScreenTest, AddressesCarryServerTextsPercentEncodedAndLogLinesHideTheTicket)
{
    SetUpScreen();
    EXPECT_EQ(LoadScreen::PercentEncode("a b/c?d&e=#~._-Z9\xC3\xA9"), "a%20b%2Fc%3Fd%26e%3D%23~._-Z9%C3%A9");
    EXPECT_EQ(screen.StartAddress("evil/../x?y"),
              "http://127.0.0.1:9/auth/evil%2F..%2Fx%3Fy/start?mode=game&port=" + std::to_string(screen._browser.port) +
                  "&challenge=" + screen._browser.challenge + "&lang=en");

    Testing::ScopedLogCapture capture;
    screen._jwt = "J";
    screen.OpenAccountPage();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].request.url, "http://127.0.0.1:9/auth/ticket");
    EXPECT_EQ(sent[1].request.authorization, "J");
    sent.erase(sent.begin());
    Reply(Answer(200, R"({"ticket":"s3cr&t"})"));
    screen.OpenAccountPage();
    Reply(Answer(500, ""));
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        lines.push_back(record.Message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "browser: http://127.0.0.1:9/auth/session?ticket=***&lang=en&return=/account");
    EXPECT_EQ(lines[1], "browser: http://127.0.0.1:9/account?lang=en");
}

TEST_F(LoadScreenTest, OnlyWebAddressesReachTheOpener)
{
    ::unsetenv("TARNHOLM_NO_BROWSER");
    std::vector<std::string> opened;
    screen.openSink = [&](std::string_view url) { opened.emplace_back(url); };
    Testing::ScopedLogCapture capture;
    screen.OpenUrl("https://example.invalid/");
    screen.OpenLink("file:///etc/passwd");
    screen.OpenLink("javascript:alert(1)");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/"});
    EXPECT_TRUE(screen._focusOnReturn);
}

TEST(FillPlaceholder, ReplacesOnlyTheFirstMarker)
{
    EXPECT_EQ(FillPlaceholder("Sign in with {0} or {0}", "X"), "Sign in with X or {0}");
    EXPECT_EQ(FillPlaceholder("no marker {1}", "X"), "no marker {1}");
    EXPECT_EQ(FillPlaceholder("{0}", ""), "");
}
} // namespace
} // namespace Quillfern::GameUITesting
