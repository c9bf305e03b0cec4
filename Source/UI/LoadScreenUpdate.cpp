// The load screen around the self-updater: one run before sign-in, its status lines in the sign-in window,
// a notice when a newer release is out, and the road of a client the game server calls outdated.
#include "UI/LoadScreen.h"

#include "Net/GameClient.h"
#include "UI/Lang.h"
#include "UI/Notices.h"
#include "Update/ClientUpdater.h"

#include <Quillfern/Core/ObjectRegistry.h>

#include <algorithm>
#include <fmt/format.h>

using namespace Quillfern;

namespace
{
enum AfterCheck : uint8_t
{
    AfterNone = 0,
    AfterSignIn = 1,
    AfterOutdated = 2,
};

constexpr double OutdatedWaitSeconds = 120;
constexpr double UpdateRetrySeconds = 5;
} // namespace

std::string FillStatusLines(std::string_view text, const std::vector<std::string>& lines)
{
    std::string out(text);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const std::string placeholder = fmt::format("{{{}}}", i);
        if (const size_t at = out.find(placeholder); at != std::string::npos)
            out.replace(at, placeholder.size(), lines[i]);
    }
    return out;
}

void LoadScreen::StartUpdateOrSignIn()
{
    if (_updater != nullptr && !_updateCheckStarted)
    {
        _updateCheckStarted = true;
        if (_updater->Start())
        {
            _afterCheck = AfterSignIn;
            return;
        }
    }
    BeginSignIn();
}

void LoadScreen::PollUpdater()
{
    if (_updater == nullptr)
        return;
    GameClientHooks& hooks = GameClient::Hooks();
    const bool inWorld = hooks.inventoryExists && hooks.inventoryExists();
    _updater->Update(inWorld);

    UpdateStatus status;
    if (_updater->PollStatus(status))
    {
        _messageFn = nullptr;
        SetStatus(status.key.empty() ? std::string() : FillStatusLines(Lang::Get(status.key), status.details));
    }
    const std::string notice = _updater->TakeNotice();
    if (inWorld && !notice.empty())
        if (Notices* notices = Notices::Instance())
            notices->Push(FillPlaceholder(Lang::Get("UpdateReady"), notice), NoticeKind::Sticky);

    const double now = Now();
    if (_updateRetryAt >= 0 && now >= _updateRetryAt && !_updater->running.load())
    {
        _updateRetryAt = -1;
        CheckForUpdate();
    }
    if (_afterCheck != AfterNone && !_updater->running.load())
    {
        const uint8_t after = _afterCheck;
        _afterCheck = AfterNone;
        if (_updater->handedOff.load())
            return;
        if (after == AfterSignIn)
            BeginSignIn();
        else if (now < _updateWaitUntil)
        {
            _updateRetryAt = now + UpdateRetrySeconds;
            SetStatus(Lang::Get("UpdateChecking"));
        }
        else
            ShowVersionOutdated();
    }
}

void LoadScreen::OnTcpAuth(bool valid)
{
    if (valid)
        return;
    _reconnecting = false;
    SetBannerVisible(false);
    // Taken before the client lets go of the world.
    const std::string line = ResumePositionLine();
    if (_updater != nullptr && !line.empty())
        _updater->SetHandoffArguments("-resume", line);
    if (GameClient* client = dynamic_cast<GameClient*>(ObjectRegistry::Resolve(_client.Value)))
        client->Disconnect();
    SetProviderButtonsEnabled(false);
    _updateWaitUntil = Now() + OutdatedWaitSeconds;
    CheckForUpdate();
}

void LoadScreen::CheckForUpdate()
{
    if (_updater != nullptr)
    {
        if (_updater->Start())
        {
            _afterCheck = AfterOutdated;
            return;
        }
        if (_updater->handedOff.load())
            return;
    }
    const double now = Now();
    if (_updater != nullptr && now < _updateWaitUntil)
    {
        _updateRetryAt = now + UpdateRetrySeconds;
        SetStatus(Lang::Get("UpdateChecking"));
        return;
    }
    ShowVersionOutdated();
}

void LoadScreen::ShowVersionOutdated()
{
    SetProviderButtonsEnabled(false);
    _messageFn = &LoadScreen::ShowVersionOutdated;
    SetStatus(Lang::Get("VersionOutDateText"));
    // A language change shows the message again: the site and the end are set once.
    if (std::none_of(_timers.begin(), _timers.end(), [](const Timer& timer) { return timer.fn == &LoadScreen::CloseGame; }))
    {
        After(3, &LoadScreen::OpenSite);
        After(10, &LoadScreen::CloseGame);
    }
}
