// The load screen after sign-in: the quiet reconnect when the link drops in the game, the resume after the
// self-updater restarted the client, and the server's refusals.
#include "UI/LoadScreen.h"

#include "Net/GameClient.h"
#include "OS/OS.h"
#include "Settings/Prefs.h"
#include "UI/JsonAnswer.h"
#include "UI/Lang.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <random>

using namespace Quillfern;

namespace
{
constexpr double ReconnectSeconds = 120;
constexpr double TrySeconds = 20;
constexpr double LongestWait = 5;

GameClient* ClientOf(uint64_t handle) { return dynamic_cast<GameClient*>(ObjectRegistry::Resolve(handle)); }

// u in [0, 1) from two 32-bit draws of one generator seeded once from the system's random source.
double UniformDraw()
{
    static std::mt19937 generator{std::random_device{}()};
    const double first = double(generator());
    const double second = double(generator());
    return (first + second * 4294967296.0) * 0x1p-64;
}

// A field of the position line as a number in general notation; nothing readable, "nan" or "inf" read 0.
float ReadField(std::string_view field)
{
    double value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    (void)end;
    if (error != std::errc() || !std::isfinite(value) || std::fabs(value) > 3.0e38)
        return 0.0f;
    return float(value);
}

bool IsDecimal(std::string_view text, bool fraction)
{
    if (fraction && text.starts_with('-'))
        text.remove_prefix(1);
    const size_t dot = fraction ? text.find('.') : std::string_view::npos;
    const std::string_view whole = text.substr(0, dot);
    const std::string_view part = dot == std::string_view::npos ? std::string_view("0") : text.substr(dot + 1);
    const auto digits = [](std::string_view run) {
        return !run.empty() && run.size() <= 12 && std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(whole) && digits(part);
}

// The server's own wording, at most MaxServerText bytes, never cut inside a UTF-8 character.
std::string_view CapText(std::string_view text)
{
    if (text.size() <= MaxServerText)
        return text;
    size_t end = MaxServerText;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
} // namespace

std::string FormatResumeLine(const ResumePose& pose)
{
    return fmt::format("World,{},{:.2f},{:.2f},{:.2f}", pose.posture, pose.yaw, pose.pitch, pose.zoom);
}

bool ReadResumeLine(std::string_view line, ResumePose& out)
{
    float fields[4] = {};
    size_t comma = line.find(',');
    for (float& field : fields)
    {
        if (comma == std::string_view::npos)
            return false;
        line.remove_prefix(comma + 1);
        comma = line.find(',');
        field = ReadField(line.substr(0, comma));
    }
    // Postures are small counts; a huge number must not reach the integer conversion.
    out.posture = fields[0] > 0 ? int32_t(std::min(fields[0], 1000.0f)) : 0;
    out.yaw = fields[1];
    out.pitch = fields[2];
    out.zoom = fields[3];
    return true;
}

bool IsResumeLine(std::string_view line)
{
    if (!line.starts_with("World,") || line.size() > 128)
        return false;
    line.remove_prefix(6);
    for (int32_t i = 0; i < 4; ++i)
    {
        const size_t comma = line.find(',');
        if ((comma == std::string_view::npos) != (i == 3) || !IsDecimal(line.substr(0, comma), i > 0))
            return false;
        line = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    }
    return true;
}

BannedDetail ReadBannedDetail(std::string_view detail)
{
    BannedDetail out;
    if (detail.find(' ') != std::string_view::npos)
    {
        out.text = std::string(CapText(detail));
        return out;
    }
    // As atoll reads it, but an out-of-range number clamps instead of being undefined.
    const std::string digits(detail);
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value == 0 || value == -1 || errno == ERANGE)
        return out;
    // Only a time the local calendar can show reaches strftime: a failed conversion comes back all zero
    // (day 0), and years past four digits are no lock end anyone sets.
    const std::tm local = OS::LocalTime(int64_t(value / 1000));
    if (local.tm_mday < 1 || local.tm_year < -1900 || local.tm_year > 9999 - 1900)
        return out;
    char text[64] = {};
    if (std::strftime(text, sizeof(text), "%x %H:%M", &local) == 0)
        return out;
    out.until = text;
    return out;
}

ResumePoseHooks& LoadScreen::PoseHooks()
{
    static ResumePoseHooks hooks;
    return hooks;
}

void LoadScreen::SetBannerVisible(bool on)
{
    _bannerNode.SetVisible(on);
    _shownSeconds = -1;
}

bool LoadScreen::OnConnectionLost(bool whileConnecting)
{
    const double now = Now();
    if (_reconnecting)
    {
        if (_nextTry < 0)
            ScheduleNextTry();
        return true;
    }
    if (!_jwt.empty() && _inGame)
    {
        QF_LOG_INFO("Net", "reconnect start");
        _tryUntil = 0;
        _tries = 0;
        _reconnecting = true;
        _reconnectDeadline = now + ReconnectSeconds;
        _nextTry = now + 0.5 + 1.5 * UniformDraw();
        SetBannerVisible(true);
        return true;
    }
    GameClientHooks& hooks = GameClient::Hooks();
    if (hooks.painterExists && hooks.painterExists() && hooks.painterSaveBackup)
        hooks.painterSaveBackup();
    BackToSignIn();
    if (whileConnecting)
        ShowTcpError();
    else
        ShowServerIsDown();
    return false;
}

void LoadScreen::ScheduleNextTry()
{
    if (!_reconnecting || _nextTry >= 0)
        return;
    if (GameClient* client = ClientOf(_client.Value))
        client->CloseLink();
    _nextTry = Now() + std::min(double(_tries), LongestWait);
}

void LoadScreen::UpdateReconnect(double now)
{
    if (!_reconnecting)
        return;
    const auto remaining = int32_t(std::max(0.0, std::ceil(_reconnectDeadline - now)));
    if (remaining != _shownSeconds)
    {
        _shownSeconds = remaining;
        _bannerText.SetText(FillPlaceholder(Lang::Get("Reconnecting"), std::to_string(remaining)));
    }
    if (_nextTry < 0)
    {
        if (now >= _tryUntil)
            ScheduleNextTry();
    }
    else if (now >= _reconnectDeadline)
        GiveUp(false);
    else if (now >= _nextTry)
        TryReconnectNow();
}

void LoadScreen::TryReconnectNow()
{
    _tries += 1;
    _nextTry = -1;
    _tryUntil = std::min(Now() + TrySeconds, _reconnectDeadline);
    RequestResumeTicket(false);
}

void LoadScreen::RequestResumeTicket(bool afterRefresh)
{
    HttpRequest request;
    request.authorization = _jwt;
    Send("POST", "/auth/game-ticket", std::move(request), [this, afterRefresh](const HttpResponse& response) {
        if (!_reconnecting || _nextTry >= 0)
            return;
        if (response.status == 200)
        {
            const JsonAnswer answer(response.body);
            if (GameClient* client = ClientOf(_client.Value))
            {
                client->resuming = true;
                client->Connect(answer.String("ticket"), answer.String("pin"));
            }
        }
        else if (response.status == 401 && !afterRefresh)
        {
            HttpRequest refresh;
            refresh.cookie = "refreshToken=" + Prefs::GetString("refreshToken", "");
            Send("POST", "/auth/refresh-token", std::move(refresh),
                 [this](const HttpResponse& answer) { OnResumeRefresh(answer); });
        }
        else
            ScheduleNextTry();
    });
}

void LoadScreen::OnResumeRefresh(const HttpResponse& response)
{
    if (!_reconnecting || _nextTry >= 0)
        return;
    if (response.status == 200)
    {
        _jwt = JsonAnswer(response.body).String("jwtToken");
        StoreRefreshCookie(response);
        RequestResumeTicket(true);
    }
    else if (response.status >= 400 && response.status <= 499 && response.status != 429)
    {
        GiveUp(true);
        HandleFailure(response);
    }
    else
        ScheduleNextTry();
}

void LoadScreen::GiveUp(bool silent)
{
    QF_LOG_INFO("Net", "reconnect gave up after {} tries", _tries);
    _reconnecting = false;
    SetBannerVisible(false);
    GameClientHooks& hooks = GameClient::Hooks();
    if (hooks.painterExists && hooks.painterExists() && hooks.painterSaveBackup)
        hooks.painterSaveBackup();
    if (GameClient* client = ClientOf(_client.Value))
        client->Disconnect();
    BackToSignIn();
    if (!silent)
        ShowServerIsDown();
}

void LoadScreen::OnResumed()
{
    _reconnecting = false;
    SetBannerVisible(false);
    if (_loading)
        _loadingDone = true;
    _inGame = true;
    if (_activeResume.empty())
        QF_LOG_INFO("Net", "reconnect done after {} tries", _tries);
    else
    {
        QF_LOG_INFO("Net", "back in the world after the update");
        After(0.5, &LoadScreen::RestorePosition);
    }
}

void LoadScreen::RestorePosition()
{
    const std::string line = std::move(_activeResume);
    _activeResume.clear();
    const GameClient* client = ClientOf(_client.Value);
    if (client == nullptr)
        return;
    GameClientHooks& game = GameClient::Hooks();
    const uint64_t local = client->GetLocalPlayer();
    if (!game.localResolves || !game.localObject || !game.localResolves(local))
        return;
    const uint64_t object = game.localObject(local);
    if (object == 0 || ObjectRegistry::Resolve(object) == nullptr)
        return;
    ResumePose pose;
    if (!ReadResumeLine(line, pose))
        return;
    ResumePoseHooks& hooks = PoseHooks();
    if (hooks.setOrbit)
        hooks.setOrbit(object, pose.yaw, pose.pitch, pose.zoom);
    if (pose.posture > 0 && hooks.setSitAndLie)
        hooks.setSitAndLie(object, pose.posture);
}

std::string LoadScreen::ResumePositionLine() const
{
    const GameClient* client = ClientOf(_client.Value);
    if (client == nullptr)
        return {};
    GameClientHooks& game = GameClient::Hooks();
    const uint64_t loader = client->_loader.Value;
    if (!game.loaderResolves || !game.loaderHasWorld || !game.loaderResolves(loader) || !game.loaderHasWorld(loader))
        return {};
    const uint64_t local = client->GetLocalPlayer();
    if (!game.localResolves || !game.localObject || !game.localResolves(local))
        return {};
    const uint64_t object = game.localObject(local);
    if (object == 0 || ObjectRegistry::Resolve(object) == nullptr)
        return {};
    ResumePose pose;
    ResumePoseHooks& hooks = PoseHooks();
    if (hooks.posture)
        pose.posture = hooks.posture(object);
    if (!hooks.orbit || !hooks.orbit(object, pose.yaw, pose.pitch, pose.zoom))
        pose.yaw = pose.pitch = pose.zoom = 0;
    return FormatResumeLine(pose);
}

void LoadScreen::ShowServerReason(std::string_view reason, std::string_view detail)
{
    _reconnecting = false;
    SetBannerVisible(false);
    if (reason.size() < 4 || reason.size() > 15)
        return;
    if (reason != "Quit" && reason != "PlayersMaxLimit" && reason != "FailAuth" && reason != "Banned" && reason != "Kicked")
        return;
    if (reason != "FailAuth")
    {
        if (GameClient* client = ClientOf(_client.Value))
            client->Disconnect();
        BackToSignIn();
    }
    if (reason == "Quit")
        ShowServerIsDown();
    else if (reason == "PlayersMaxLimit")
        ShowPlayersMaxLimit();
    else if (reason == "FailAuth")
        ShowAuthFailed();
    else if (reason == "Banned")
        ShowBannedDetail(detail);
    else if (detail == "Deleted")
    {
        Prefs::Remove("refreshToken");
        ShowText(Lang::Get("KickedDeleted"), 3);
    }
    else if (detail == "Banned")
        ShowText(Lang::Get("AccountLocked"), 3);
    else if (detail == "Swearing")
        ShowText(Lang::Get("KickedSwearing"), 3);
    else if (detail == "TooManyConnections")
        ShowText(Lang::Get("KickedTooManyConnections"), 3);
    else
        ShowText(Lang::Get("KickedText"), 3);
}

void LoadScreen::ShowBannedDetail(std::string_view detail)
{
    const BannedDetail banned = ReadBannedDetail(detail);
    if (!banned.text.empty())
        ShowText(banned.text, 3);
    else if (!banned.until.empty())
        ShowText(FillPlaceholder(Lang::Get("AccountLockedUntil"), banned.until), 3);
    else
        ShowText(Lang::Get("AccountLocked"), 3);
}
