#include "UI/LoadScreen.h"

#include "Net/Endpoints.h"
#include "Net/GameClient.h"
#include "OS/OS.h"
#include "Settings/DisplaySettings.h"
#include "Settings/Prefs.h"
#include "UI/JsonAnswer.h"
#include "UI/Lang.h"
#include "UI/Notices.h"
#include "UI/Painter.h"
#include "Update/ClientUpdater.h"

#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>

using namespace Quillfern;

QF_REFLECT(LoadScreen)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_client);
    QF_FIELD(_language);
    QF_FIELD(_providerButton);
    QF_FIELD(_banner);
    QF_FIELD(_providerIcons);
    QF_FIELD(_loadingFrames);
}

namespace
{
LoadScreen* LoadScreenInstance = nullptr;

bool EnvSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A handle field names an object of the scene's choosing: anything but the expected type counts as unset.
template <typename T> T* ResolveAs(uint64_t handle) { return dynamic_cast<T*>(ObjectRegistry::Resolve(handle)); }

// The value of a "ticket=" query parameter is a one-time credential: log lines show "ticket=***".
std::string RedactTicket(std::string_view url)
{
    std::string out(url);
    for (size_t at = out.find("ticket="); at != std::string::npos; at = out.find("ticket=", at + 1))
    {
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&')
            continue;
        const size_t start = at + 7;
        const size_t end = std::min(out.find('&', start), out.size());
        out.replace(start, end - start, "***");
    }
    return out;
}

bool IsWebAddress(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

} // namespace

std::string FillPlaceholder(std::string_view text, std::string_view value)
{
    std::string out(text);
    if (const size_t at = out.find("{0}"); at != std::string::npos)
        out.replace(at, 3, value);
    return out;
}

LoadScreen* LoadScreen::Instance() { return LoadScreenInstance; }

LoadScreen::~LoadScreen()
{
    if (LoadScreenInstance == this)
        LoadScreenInstance = nullptr;
}

void LoadScreen::OnEnable()
{
    LoadScreenInstance = this;
    DisplaySettings::ApplySavedVsync();
    DisplaySettings::ApplySaved();
}

void LoadScreen::OnDisable()
{
    if (LoadScreenInstance == this)
        LoadScreenInstance = nullptr;
    _http.CancelAll();
    _browser.Stop();
    _updater.reset();
    Lang::SetStringTable(nullptr);
}

void LoadScreen::OnUpdate()
{
    DisplaySettings::LimitIdleFrameRate();
    DisplaySettings::WatchWindow();
    if (!_setUp && !Setup())
        return;
    const TimeState* time = Time::GetState();
    Tick(Now(), time != nullptr ? time->unscaledDeltaTime : 0.0f);
}

void LoadScreen::Tick(double now, float unscaledDelta)
{
    ++_ticks;
    _http.Update();
    PollBrowser(now);
    PollUpdater();
    RunTimers(now);
    UpdateReconnect(now);
    if (_providersRetry >= 0)
    {
        _providersRetry -= unscaledDelta;
        if (_providersRetry < 0)
            LoadProviders();
    }
    UpdateLoading(now);
}

void LoadScreen::RunTimers(double now)
{
    _timersNow = now;
    // The list may grow while a call runs (a call can schedule another, already due): scan again from the
    // front after each call rather than iterating a list that changes under the loop.
    for (;;)
    {
        auto due = std::find_if(_timers.begin(), _timers.end(), [now](const Timer& timer) { return now >= timer.at; });
        if (due == _timers.end())
            return;
        const Call fn = due->fn;
        _timers.erase(due);
        if (fn != nullptr)
            (this->*fn)();
    }
}

void LoadScreen::UpdateLoading(double now)
{
    if (!_loading)
        return;
    if (!_loadingFrames.empty())
    {
        const double step = std::floor(std::fmod(now - _loadingStart, LoadingCycle) / LoadingFrameStep);
        const size_t frame = std::min(_loadingFrames.size() - 1, size_t(std::max(0.0, step)));
        _loadingAnimation.SetImage(_loadingFrames[frame].Value);
    }
    if (_loadingDone && _hideLoadingAt < 0)
    {
        _loadingText.SetText("");
        _hideLoadingAt = now + 1;
    }
    if (_hideLoadingAt >= 0 && now >= _hideLoadingAt)
    {
        _loadingPanel.SetVisible(false);
        _loading = false;
        _hideLoadingAt = -1;
    }
}

UINode LoadScreen::FindNode(std::string_view path) const
{
    if (_context == nullptr)
        return {};
    UINode node{_context, _context->GetRoot()};
    while (!path.empty())
    {
        const size_t slash = path.find('/');
        node = node.FindChild(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return node;
}

bool LoadScreen::Setup()
{
    SceneObject* object = GetOwner();
    const auto* panel = object != nullptr ? dynamic_cast<const UIPanelRenderer*>(
                                                Component::Resolve(object->FindComponentOfType(UIPanelRenderer::StaticType())))
                                          : nullptr;
    UI::Context* context = panel != nullptr ? panel->GetContext() : nullptr;
    return context != nullptr && SetupIn(*context);
}

bool LoadScreen::SetupIn(UI::Context& context)
{
    _context = &context;
    _loginWindow = FindNode("LoginWindow");
    if (!_loginWindow.IsValid())
    {
        _context = nullptr;
        return false;
    }
    _setUp = true;

    Lang::SetStringTable(ResolveAs<StringTableAsset>(_language.Value));
    Lang::SetLanguage(Lang::FromEnvironment(Lang::SystemLanguage()));

    _window = FindNode("Window");
    _statusText = FindNode("WarningOrErrorsInfo");
    _loadingPanel = FindNode("LoadBundlesWindow");
    _loadingText = FindNode("LoadBundlesWindow/Content/Text");
    _loadingAnimation = FindNode("LoadingAnimation");
    if (const UIPanelRenderer* banner = ResolveAs<UIPanelRenderer>(_banner.Value);
        banner != nullptr && banner->GetContext() != nullptr)
    {
        UINode bannerRoot{banner->GetContext(), banner->GetContext()->GetRoot()};
        _bannerNode = bannerRoot.FindChild("ReconnectBanner");
        _bannerText = _bannerNode.FindChild("Text");
    }

    // The status line also shows the browser's own "message" and server wording: plain text, never markup.
    _statusText.SetRichText(false);
    _statusText.SetStyleFlag(true);
    _statusText.SetWidth(std::max(StatusMinWidth, _statusText.GetWidth()), 0.5f);

    _versionText = FindNode("VersionText");
    _versionText.SetRichText(false);
    _versionText.SetText(Endpoints::ClientVersion());

    for (const char* unused : {"InputField_Mail", "InputField_Pass", "Button_Login"})
        FindNode(unused).SetVisible(false);

    FindNode("CommunityButton").OnClick([this] { OpenUrl(CommunityUrl); });
    FindNode("Button_VisitSite").OnClick([this] { OpenSite(); });
    _infoWindow = FindNode("InfoWindow");
    _infoText = _infoWindow.FindChild("Panel").FindChild("Text");
    FindNode("Button_Menu").OnClick([this] { _infoWindow.SetVisible(false); });

    _loginWindow.SetVisible(true);
    SetStatus("");
    _window.StackChildren({16, 16, 16, 16, 8, true, 0.5f, false});
    ApplyTexts();

    if (ClientUpdater::Enabled())
        _updater = std::make_unique<ClientUpdater>();
    const std::string resume = CommandLineValue("-resume");
    if (IsResumeLine(resume) && Prefs::Has("refreshToken"))
    {
        _pendingResume = resume;
        QF_LOG_INFO("Net", "back after an update: {}", resume);
    }
    if (_updater != nullptr)
        _updater->SetHandoffArguments("-resume", "");
    StartUpdateOrSignIn();

    if (const char* info = std::getenv("TARNHOLM_DEV_INFO"); info != nullptr && *info != '\0')
        SetStatus(Lang::Get(info));
    return true;
}

void LoadScreen::ApplyTexts()
{
    FindNode("AuthorizationText").SetText(Lang::Get("AuthWindowTitleText"));
    FindNode("Button_VisitSite/Text").SetText(Lang::Get("VisitSiteRefText"));
    FindNode("CommunityButton/Text").SetText(Lang::Get("JoinCommunityText"));
    LayoutProviderButtons();
    if (_messageFn != nullptr)
        (this->*_messageFn)();
}

// ---- Status messages ----

void LoadScreen::SetStatus(std::string_view text) { _statusText.SetText(text); }

double LoadScreen::Now() const { return clockSink ? clockSink() : Time::GetRealtime(); }

void LoadScreen::After(double seconds, Call fn) { _timers.push_back({Now() + seconds, fn}); }

void LoadScreen::ShowMessage(std::string_view key, double seconds, Call fn)
{
    _messageFn = fn;
    SetStatus(Lang::Get(key));
    if (seconds >= 0)
    {
        SetProviderButtonsEnabled(false);
        After(seconds, &LoadScreen::EnableProviderButtons);
    }
}

void LoadScreen::ShowText(std::string_view text, double seconds)
{
    _messageFn = nullptr;
    SetStatus(text);
    SetProviderButtonsEnabled(false);
    After(seconds, &LoadScreen::EnableProviderButtons);
}

void LoadScreen::SetProviderButtonsEnabled(bool on)
{
    for (const Provider& provider : _providers)
        provider.button.SetEnabled(on);
}

void LoadScreen::EnableProviderButtons() { SetProviderButtonsEnabled(true); }

void LoadScreen::ShowUndefinedError() { ShowMessage("UndefinedErrorText", 5, &LoadScreen::ShowUndefinedError); }
void LoadScreen::ShowTcpError() { ShowMessage("TCPError", 5, &LoadScreen::ShowTcpError); }
void LoadScreen::ShowServerIsDown() { ShowMessage("ServerIsDown", 5, &LoadScreen::ShowServerIsDown); }
void LoadScreen::ShowPlayersMaxLimit() { ShowMessage("PlayersMaxLimitText", 5, &LoadScreen::ShowPlayersMaxLimit); }
void LoadScreen::ShowAuthFailed() { ShowMessage("AuthFailedText", 2, &LoadScreen::ShowAuthFailed); }
void LoadScreen::ShowRefreshTryAgain() { ShowMessage("AuthRefreshTryAgain", 2, &LoadScreen::ShowRefreshTryAgain); }

void LoadScreen::ShowVersionCheck()
{
    _messageFn = &LoadScreen::ShowVersionCheck;
    SetStatus(Lang::Get("VersionCheckText"));
    // A language change shows the message again: the wait it began keeps its start, its frames and its one end.
    BeginConfirmationWait(false);
}

void LoadScreen::BeginConfirmationWait(bool restart)
{
    const auto pending = [](const Timer& timer) { return timer.fn == &LoadScreen::AbortIfNotConfirmed; };
    if (restart)
        std::erase_if(_timers, pending);
    else if (std::any_of(_timers.begin(), _timers.end(), pending))
        return;
    _confirmArmedTick = _ticks;
    After(ConfirmSeconds, &LoadScreen::AbortIfNotConfirmed);
}

void LoadScreen::AbortIfNotConfirmed()
{
    if (_gameConfirmed)
        return;
    // Ten seconds in which the client ran fewer frames than the confirmation takes (a world loading, a machine
    // this busy) say nothing about the server: the wait goes on until the client has had those frames.
    if (_ticks - _confirmArmedTick < ConfirmFrames)
    {
        // After this frame's timers, whatever the clock: a check due again in the same pass would run at once.
        _timers.push_back({std::max(Now(), _timersNow) + 0.1, &LoadScreen::AbortIfNotConfirmed});
        return;
    }
    GameClient* client = ResolveAs<GameClient>(_client.Value);
    if (client == nullptr)
        return;
    const ClientState state = client->state;
    client->Disconnect();
    if (state != ClientState::Connecting && state != ClientState::HelloSent && state != ClientState::StreamSignedIn)
        return;
    // The connection was still on its way: without a way back the player would be left with the buttons
    // disabled, or on the loading panel of a world a resume loaded and the disconnect unloaded. Back at the
    // sign-in, as for a request that got no answer.
    QF_LOG_WARN("Net", "the game server did not confirm the connection within {} s", ConfirmSeconds);
    BackToSignIn();
    ShowTcpError();
}

// ---- Loading panel and the calls of the game client ----

void LoadScreen::ShowLoading()
{
    _loadingDone = false;
    _hideLoadingAt = -1;
    if (_loading)
        return;
    _loading = true;
    _loadingStart = Time::GetRealtime();
    _loadingPanel.SetVisible(true);
    _loadingText.SetText("Loading...");
}

void LoadScreen::OnLoadScene()
{
    _loginWindow.SetVisible(false);
    ShowLoading();
}

void LoadScreen::OnEnteredGame()
{
    _loadingDone = true;
    _inGame = true;
}

void LoadScreen::OnGameConfirmed() { _gameConfirmed = true; }

void LoadScreen::BackToSignIn()
{
    if (Notices* notices = Notices::Instance())
        notices->Clear();
    _inGame = false;
    _loading = false;
    // A position whose connection never reached the world is not restored by a later, unrelated resume.
    _activeResume.clear();
    _loadingPanel.SetVisible(false);
    _loginWindow.SetVisible(true);
}

void LoadScreen::LogOut()
{
    QF_LOG_INFO("Net", "log out");
    _reconnecting = false;
    _shownSeconds = -1;
    _bannerNode.SetVisible(false);
    _jwt.clear();
    Prefs::Remove("refreshToken");
    if (GameClient* client = ResolveAs<GameClient>(_client.Value))
        client->Disconnect();
    BackToSignIn();
    _messageFn = nullptr;
    SetStatus("");
    SetProviderButtonsEnabled(false);
    After(2, &LoadScreen::EnableProviderButtons);
}

void LoadScreen::Quit()
{
    if (GameClient* client = ResolveAs<GameClient>(_client.Value))
        client->Disconnect();
    CloseGame();
}

void LoadScreen::CloseGame() { WindowSystem::Close(WindowSystem::GetMainWindow()); }

void LoadScreen::ShowPlayerSaveWarning(bool loaded)
{
    _infoWindow.SetVisible(true);
    _infoText.SetText(Lang::Get(loaded ? "WarningPlayerSaveLoaded" : "WarningPlayerSaveOnError"));
}

// ---- Links ----

void LoadScreen::OpenLink(std::string_view url)
{
    if (EnvSet("TARNHOLM_NO_BROWSER"))
    {
        QF_LOG_INFO("Net", "browser: {}", RedactTicket(url));
        return;
    }
    // The desktop opener would also run a file or another scheme's handler: only web pages go there.
    if (!IsWebAddress(url))
    {
        QF_LOG_WARN("Net", "OpenLink: '{}' is not a web address. Not opened", RedactTicket(url));
        return;
    }
    if (openSink)
        openSink(url);
    else
        OS::OpenWithShell(std::string(url));
}

void LoadScreen::OpenUrl(std::string_view url)
{
    if (!EnvSet("TARNHOLM_NO_BROWSER"))
        _focusOnReturn = true;
    OpenLink(url);
}

void LoadScreen::OpenSite() { OpenUrl(std::string(SiteUrl) + std::string(Lang::WebCode())); }

void LoadScreen::OpenAccountPage()
{
    HttpRequest request;
    request.authorization = _jwt;
    Send("POST", "/auth/ticket", std::move(request), [this](const HttpResponse& response) {
        const std::string api = Endpoints::ApiUrl();
        std::string link = fmt::format("{}/account?lang={}", api, Lang::WebCode());
        if (response.status == 200)
        {
            const JsonAnswer body(response.body);
            link = fmt::format("{}/auth/session?ticket={}&lang={}&return=/account", api,
                               PercentEncode(body.String("ticket")), Lang::WebCode());
        }
        OpenLink(link);
    });
}

std::string LoadScreen::PercentEncode(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text)
    {
        const auto byte = uint8_t(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += c;
        else
        {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}

// ---- Requests ----

void LoadScreen::Send(std::string_view method, std::string_view path, HttpRequest request, ResponseFn onDone)
{
    request.method = std::string(method);
    request.url = Endpoints::ApiUrl() + std::string(path);
    request.timeoutMs = RequestTimeoutMs;
    if (requestSink)
        requestSink(request, std::move(onDone));
    else
        _http.Send(std::move(request), std::move(onDone));
}
