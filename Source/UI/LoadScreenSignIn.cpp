// The load screen's road to a connected game client: the provider list and its buttons, the silent
// sign-in with the stored refresh token, the browser sign-in, the token answer and the game ticket.
#include "UI/LoadScreen.h"

#include "Net/Endpoints.h"
#include "Net/GameClient.h"
#include "Settings/Prefs.h"
#include "Update/ClientUpdater.h"
#include "UI/JsonAnswer.h"
#include "UI/Lang.h"

#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIStyle.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

using namespace Quillfern;

namespace
{
std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

std::string_view IconName(const SpriteAsset& sprite)
{
    std::string_view path = sprite.virtualPath;
    if (const size_t slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return path.substr(0, path.find('.'));
}

bool IsCookieToken(std::string_view value)
{
    if (value.empty() || value.size() > 4096)
        return false;
    for (const char c : value)
        if (c <= ' ' || c >= 127 || c == ';')
            return false;
    return true;
}

// Tests and tools may start a browser sign-in themselves, with the provider's id (builds with developer
// overrides only).
const char* SignInWithProvider()
{
    if (!Endpoints::DeveloperOverrides())
        return nullptr;
    const char* id = std::getenv("TARNHOLM_SIGNIN_WITH");
    return id != nullptr && *id != '\0' ? id : nullptr;
}
} // namespace

void LoadScreen::BeginSignIn()
{
    if (_providers.empty() && !_providersPending)
        LoadProviders();
    if (Prefs::Has("refreshToken") && !HasCommandLineFlag("-nosignin"))
        RefreshToken();
}

void LoadScreen::LoadProviders()
{
    if (_providersPending || !_providers.empty())
        return;
    _providersPending = true;
    _providersRetry = -1;
    Send("GET", "/auth/providers", HttpRequest{}, [this](const HttpResponse& response) { OnProviders(response); });
}

void LoadScreen::OnProviders(const HttpResponse& response)
{
    _providersPending = false;
    if (response.status != 200)
    {
        ShowMessage("ServerIsDown", 5, &LoadScreen::ShowServerIsDown);
        _providersRetry = ProviderRetrySeconds;
        return;
    }
    const JsonAnswer answer(response.body);
    _providers.clear();
    if (answer.root.IsArray())
        for (const JSON::Value& element : answer.root.Elements())
        {
            Provider provider;
            provider.id = element.IsObject() ? std::string(element.Get("id").AsString()) : std::string();
            provider.name = element.IsObject() ? std::string(element.Get("name").AsString()) : std::string();
            provider.color = Color{0.5f, 0.5f, 0.5f, 1.0f};
            if (element.IsObject())
                ParseHexColor(element.Get("color").AsString(), provider.color);
            _providers.push_back(std::move(provider));
        }
    if (_providers.empty())
    {
        _messageFn = nullptr;
        SetStatus(Lang::Get("AuthNoProviders"));
        return;
    }
    CreateProviderButtons();
    if (_messageFn == &LoadScreen::ShowServerIsDown)
    {
        _messageFn = nullptr;
        SetStatus("");
    }
    if (const char* id = SignInWithProvider())
        for (uint32_t i = 0; i < _providers.size(); ++i)
            if (_providers[i].id == id)
            {
                QF_LOG_INFO("Net", "signing in with {} (TARNHOLM_SIGNIN_WITH)", id);
                StartSignIn(i);
                break;
            }
}

void LoadScreen::CreateProviderButtons()
{
    UIDocumentAsset* document = dynamic_cast<UIDocumentAsset*>(ObjectRegistry::Resolve(_providerButton.Value));
    if (document == nullptr || !_window.IsValid())
        return;
    UI::Context& context = *_window.context;
    const UINode visitSite = _window.FindChild("Button_VisitSite");
    const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
    for (uint32_t i = 0; i < _providers.size(); ++i)
    {
        Provider& provider = _providers[i];
        provider.button = {&context, document->Instantiate(context, _window.element, defaults)};
        provider.button.SetWidgetColor(provider.color);
        const UINode icon = provider.button.FindChild("Icon");
        provider.hasIcon = false;
        for (const Handle<SpriteAsset>& handle : _providerIcons)
        {
            const auto* sprite = dynamic_cast<const SpriteAsset*>(ObjectRegistry::Resolve(handle.Value));
            if (sprite != nullptr && IconName(*sprite) == provider.id)
            {
                icon.SetImage(handle.Value);
                provider.hasIcon = true;
            }
        }
        icon.SetVisible(provider.hasIcon);
        provider.button.OnClick([this, i] { StartSignIn(i); });
    }
    if (visitSite.IsValid())
        context.AppendChild(_window.element, visitSite.element);
    _window.StackChildren({16, 16, 16, 16, 8, true, 0.5f, true});
    LayoutProviderButtons();
}

void LoadScreen::LayoutProviderButtons()
{
    for (const Provider& provider : _providers)
    {
        const UINode face = provider.button.FindChild("Face");
        const UINode label = face.FindChild("Label");
        const UINode icon = face.FindChild("Icon");
        // Provider names come from the server: shown as written, never as markup.
        label.SetRichText(false);
        label.SetText(FillPlaceholder(Lang::Get("SignInWith"), UpperAscii(provider.name)));
        const float width = label.MeasureTextWidth();
        const float iconSpace = provider.hasIcon ? IconSpace : 0.0f;
        const float left = (provider.button.GetWidth() - iconSpace - width) * 0.5f;
        icon.SetLeft(left);
        label.SetLeft(left + iconSpace);
        label.SetWidth(width, 0.0f);
    }
}

void LoadScreen::RefreshToken()
{
    SetProviderButtonsEnabled(false);
    _messageFn = nullptr;
    SetStatus(Lang::Get("AuthWaitText"));
    HttpRequest request;
    request.cookie = "refreshToken=" + Prefs::GetString("refreshToken", "");
    Send("POST", "/auth/refresh-token", std::move(request),
         [this](const HttpResponse& response) { OnSignedInResponse(response); });
}

std::string LoadScreen::StartAddress(std::string_view providerId) const
{
    return fmt::format("{}/auth/{}/start?mode=game&port={}&challenge={}&lang={}", Endpoints::ApiUrl(),
                       PercentEncode(providerId), _browser.port, PercentEncode(_browser.challenge),
                       Lang::WebCode());
}

void LoadScreen::StartSignIn(uint32_t index)
{
    if (index >= _providers.size())
        return;
    BrowserSignIn::PageTexts texts;
    texts.doneTitle = std::string(Lang::Get("AuthBrowserDoneTitle"));
    texts.doneText = std::string(Lang::Get("AuthBrowserDoneText"));
    texts.failTitle = std::string(Lang::Get("AuthBrowserFailTitle"));
    if (!_browser.Start(texts))
    {
        QF_LOG_WARN("Net", "loopback listener failed");
        ShowMessage("UndefinedErrorText", 5, &LoadScreen::ShowUndefinedError);
        return;
    }
    OpenUrl(StartAddress(_providers[index].id));
    _messageFn = nullptr;
    SetStatus(Lang::Get("AuthBrowserText"));
    _signInDeadline = Time::GetRealtime() + BrowserWaitSeconds;
}

void LoadScreen::PollBrowser(double now)
{
    if (!_browser.IsListening())
        return;
    std::string query;
    if (!_browser.Poll(query))
    {
        if (now > _signInDeadline)
        {
            _browser.Stop();
            SetStatus("");
        }
        return;
    }
    const std::string verifier = _browser.verifier;
    _browser.Stop();
    if (_focusOnReturn)
        if (Window* window = WindowSystem::FindWindow(WindowSystem::GetMainWindow()))
            window->Focus();
    _focusOnReturn = false;
    if (BrowserSignIn::HasQueryParam(query, "error"))
    {
        const std::string error = BrowserSignIn::QueryValue(query, "error");
        QF_LOG_WARN("Net", "sign-in failed: {}", UI::EscapeForLog(error));
        _messageFn = nullptr;
        if (error == "canceled")
            SetStatus(Lang::Get("AuthCanceled"));
        else if (BrowserSignIn::HasQueryParam(query, "message"))
            SetStatus(BrowserSignIn::QueryValue(query, "message"));
        else
            SetStatus(Lang::Get("AuthFailedText"));
        return;
    }
    SetProviderButtonsEnabled(false);
    _messageFn = nullptr;
    SetStatus(Lang::Get("AuthWaitText"));
    HttpRequest request;
    request.contentType = "application/json";
    request.body = TokenBody(BrowserSignIn::QueryValue(query, "code"), verifier);
    Send("POST", "/auth/token", std::move(request), [this](const HttpResponse& response) { OnSignedInResponse(response); });
}

std::string LoadScreen::TokenBody(std::string_view code, std::string_view verifier)
{
    // The code arrives from whatever local process reached the listener: escaped, so that no byte of it
    // can add or change a field of the request.
    std::string body = "{\"code\":\"";
    JSON::WriteEscaped(body, code);
    body += "\",\"verifier\":\"";
    JSON::WriteEscaped(body, verifier);
    body += "\"}";
    return body;
}

void LoadScreen::OnSignedInResponse(const HttpResponse& response)
{
    if (response.status != 200)
    {
        HandleFailure(response);
        return;
    }
    const JsonAnswer answer(response.body);
    _jwt = answer.String("jwtToken");
    const JSON::Value& role = answer.Get("role");
    _role = role.IsNumber() && std::isfinite(role.AsNumber()) && std::fabs(role.AsNumber()) < 2147483648.0
                ? int32_t(role.AsNumber())
                : 1;
    const bool created = answer.Get("created").AsBool(false);
    QF_LOG_INFO("Net", "CheckGUID: {}{}", UI::EscapeForLog(answer.String("guid")), created ? " (new account)" : "");
    StoreRefreshCookie(response);
    // The server's confirmation is awaited from this sign-in on: the deadline of an earlier one that ended
    // before its confirmation must not cut this one's connection short.
    BeginConfirmationWait(true);
    ShowVersionCheck();
    RequestGameTicket();
}

bool LoadScreen::StoreRefreshCookie(const HttpResponse& response)
{
    std::string_view cookies = response.cookies;
    while (!cookies.empty())
    {
        const size_t end = cookies.find_first_of("\n;");
        std::string_view segment = cookies.substr(0, end);
        cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
        while (!segment.empty() && segment.front() == ' ')
            segment.remove_prefix(1);
        const size_t equals = segment.find('=');
        if (equals == std::string_view::npos || segment.substr(0, equals) != "refreshToken")
            continue;
        const std::string_view value = segment.substr(equals + 1);
        // The value goes back in a Cookie header and lives in the preferences file: anything that is not a
        // plain token would break the one or the other, so the stored token stays.
        if (!IsCookieToken(value))
        {
            QF_LOG_WARN("Net", "StoreRefreshCookie: the refresh token is not 1 to 4096 visible characters. Kept the old one");
            return false;
        }
        return Prefs::SetString("refreshToken", value);
    }
    return false;
}

void LoadScreen::RequestGameTicket()
{
    HttpRequest request;
    request.authorization = _jwt;
    Send("POST", "/auth/game-ticket", std::move(request), [this](const HttpResponse& response) { OnGameTicket(response); });
}

void LoadScreen::OnGameTicket(const HttpResponse& response)
{
    if (response.status != 200)
    {
        HandleFailure(response);
        return;
    }
    const JsonAnswer answer(response.body);
    GameClient* client = dynamic_cast<GameClient*>(ObjectRegistry::Resolve(_client.Value));
    if (client == nullptr)
    {
        QF_LOG_ERROR("Net", "the load screen has no game client. Set its client");
        return;
    }
    _gameConfirmed = false;
    if (!_pendingResume.empty())
    {
        _activeResume = std::move(_pendingResume);
        _pendingResume.clear();
        OnLoadScene();
        client->EnterWorld();
        // However long the world took to load, the server's ten seconds count from the connection on.
        BeginConfirmationWait(true);
    }
    client->Connect(answer.String("ticket"), answer.String("pin"));
}

void LoadScreen::HandleFailure(const HttpResponse& response)
{
    std::string title, detail;
    if (!response.body.empty())
    {
        const JsonAnswer answer(response.body);
        title = answer.String("title");
        detail = answer.String("detail");
    }
    QF_LOG_WARN("Net", "HttpRequest: {} ({}): {}", response.status, response.error, UI::EscapeForLog(title));
    _pendingResume.clear();
    const int32_t status = response.status;
    if (title == "Account locked")
        ShowServerReason("Banned", detail);
    else if (status == 400 && title == "Bad Request")
        ShowAuthFailed();
    else if (status == 400 && title == "Invalid token")
        ShowRefreshTryAgain();
    else if (status == 0)
        ShowTcpError();
    else if (status == 404 && title == "Not Found")
        ShowAuthFailed();
    else
        ShowUndefinedError();
}
