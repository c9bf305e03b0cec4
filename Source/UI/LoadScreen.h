#pragma once
// LoadScreen: the game's front door, on the boot scene's object that carries the sign-in panel. It builds
// its panels once, shows one button per sign-in provider of the web API, signs the player in (silently
// with the stored refresh token, or through the browser and the loopback listener), asks for the game
// ticket and hands it to the game client, then shows the loading panel while scenes load. The process-wide
// instance while enabled; the game client, the HUD and the character editor reach it through Instance().
//
//   if (LoadScreen* screen = LoadScreen::Instance()) screen->OnLoadScene();
//
// Every web request goes through the screen's own HttpClient, whose answers arrive inside OnUpdate. Texts
// the player sees are string-table keys translated when shown; log lines are plain English and never
// carry a token or ticket. Main thread only.
#include "Net/BrowserSignIn.h"
#include "Net/HttpClient.h"
#include "UI/UINode.h"
#include "Update/ClientUpdater.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class SpriteAsset;
class StringTableAsset;
class UIDocumentAsset;
class UIPanelRenderer;
} // namespace Quillfern

class GameClient;

// The first "{0}" of the template replaced by the value; a template without one comes back unchanged.
std::string FillPlaceholder(std::string_view text, std::string_view value);

// Where the character stood when the client let go of the world: the posture (0 stand, 1 sit, 2 lie) and
// the camera's yaw, pitch and target zoom. Handed to the next build as "World,{},{:.2f},{:.2f},{:.2f}".
struct ResumePose
{
    int32_t posture = 0;
    float yaw = 0, pitch = 0, zoom = 0;
};
std::string FormatResumeLine(const ResumePose& pose);
// Reads a position line: the first field is skipped, then four fields separated by ','. A field that is
// no number, or no finite one, reads 0; false (nothing to apply) when a ',' is missing before any field.
bool ReadResumeLine(std::string_view line, ResumePose& out);
// Whether a "-resume" value has exactly the handed-over form: "World", a posture of digits and three
// decimal numbers; anything else another process could have put on the command line is ignored.
bool IsResumeLine(std::string_view line);
// What a "Banned" refusal shows. A detail holding a space is the server's own sentence (kept to
// MaxServerText bytes, cut at a character boundary); else the detail's leading number is the lock's end in
// milliseconds since 1970, formatted as local "%x %H:%M" into `until`. Empty `text` and `until` mean
// the plain locked text (no number, 0, -1, or a time the local calendar cannot show).
struct BannedDetail
{
    std::string text;
    std::string until;
};
BannedDetail ReadBannedDetail(std::string_view detail);
inline constexpr size_t MaxServerText = 512;
// The translated status of the updater with "{0}", "{1}", ... each replaced once by its line, in order.
std::string FillStatusLines(std::string_view text, const std::vector<std::string>& lines);
// The parts of the character a resume reads and sets. The character's camera rig and pose fill these
// where the game registers; an empty slot reads 0 and sets nothing.
struct ResumePoseHooks
{
    std::function<int32_t(uint64_t object)> posture;
    std::function<bool(uint64_t object, float& yaw, float& pitch, float& zoom)> orbit;
    std::function<void(uint64_t object, float yaw, float pitch, float zoom)> setOrbit;
    std::function<void(uint64_t object, int32_t posture)> setSitAndLie;
};

// Reflected "LoadScreen": base Behavior, creatable, ticks OnUpdate only; fields _client, _language,
// _providerButton, _banner, _providerIcons, _loadingFrames.
class LoadScreen : public Quillfern::Behavior
{
    QF_REFLECTED(LoadScreen, Quillfern::Behavior)
public:
    struct Provider
    {
        std::string id;
        std::string name;
        Quillfern::Color color{1, 1, 1, 1};
        Quillfern::UINode button;
        bool hasIcon = false;
    };
    using Call = void (LoadScreen::*)();
    struct Timer
    {
        double at = 0;
        Call fn = nullptr;
    };
    using ResponseFn = std::function<void(const HttpResponse&)>;

    // Seconds and sizes of the screen.
    static constexpr double LoadingFrameStep = 1.0 / 15.0;
    static constexpr double LoadingCycle = 0.35;
    static constexpr double BrowserWaitSeconds = 600;
    static constexpr double ConfirmSeconds = 10;
    // ...and not before the client has run this many frames since: it handles its link once a frame.
    static constexpr uint64_t ConfirmFrames = 30;
    static constexpr float ProviderRetrySeconds = 5;
    static constexpr uint32_t RequestTimeoutMs = 10000;
    static constexpr float StatusMinWidth = 900;
    static constexpr float IconSpace = 56;
    // The game's own pages, opened in the player's browser.
    static constexpr std::string_view SiteUrl = "https://tarnholm.invalid/";
    static constexpr std::string_view CommunityUrl = "https://chat.tarnholm.invalid/invite";

    static LoadScreen* Instance();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    // --- Called by the game client, the HUD and the character editor ---
    void OnLoadScene();
    void ShowLoading();
    void OnEnteredGame();
    void OnGameConfirmed();
    void OnTcpAuth(bool valid);
    void ShowServerReason(std::string_view reason, std::string_view detail);
    void OnResumed();
    bool OnConnectionLost(bool whileConnecting);
    void LogOut();
    void Quit();
    void OpenLink(std::string_view url);
    void OpenAccountPage();
    void ShowPlayerSaveWarning(bool loaded);

    // --- Set-up and the per-frame steps after it (tests drive these with their own clock) ---
    bool Setup();
    // Everything of Setup once the panel's context is known; false (nothing kept) without "LoginWindow".
    bool SetupIn(Quillfern::UI::Context& context);
    // OnUpdate's steps from the HTTP answers on, at real time now with the frame's unscaled delta.
    void Tick(double now, float unscaledDelta);
    void RunTimers(double now);
    void UpdateLoading(double now);
    // Element by name, or by a path of names separated by '/', anywhere in the own panel.
    Quillfern::UINode FindNode(std::string_view path) const;

    // --- Status messages and timers ---
    void After(double seconds, Call fn);
    void ShowMessage(std::string_view key, double seconds, Call fn);
    void ShowText(std::string_view text, double seconds);
    void SetStatus(std::string_view text);
    void SetProviderButtonsEnabled(bool on);
    void EnableProviderButtons();
    void BackToSignIn();
    void ApplyTexts();
    void OpenUrl(std::string_view url);
    void OpenSite();
    void CloseGame();
    void ShowUndefinedError();
    void ShowTcpError();
    void ShowServerIsDown();
    void ShowPlayersMaxLimit();
    void ShowAuthFailed();
    void ShowRefreshTryAgain();
    void ShowVersionCheck();
    void ShowVersionOutdated();
    void AbortIfNotConfirmed();
    // Starts the wait for the server's confirmation (ConfirmSeconds and ConfirmFrames from now); a wait already
    // pending is kept unless `restart`.
    void BeginConfirmationWait(bool restart);

    // --- Sign-in ---
    void StartUpdateOrSignIn();
    void BeginSignIn();
    void LoadProviders();
    void OnProviders(const HttpResponse& response);
    void CreateProviderButtons();
    void LayoutProviderButtons();
    void RefreshToken();
    void StartSignIn(uint32_t index);
    void PollBrowser(double now);
    void OnSignedInResponse(const HttpResponse& response);
    // Stores the "refreshToken" cookie of the answer; false when there was none fit to keep.
    bool StoreRefreshCookie(const HttpResponse& response);
    void RequestGameTicket();
    void OnGameTicket(const HttpResponse& response);
    void HandleFailure(const HttpResponse& response);
    void PollUpdater();
    void CheckForUpdate();

    // --- Reconnect, resume and refusals ---
    static ResumePoseHooks& PoseHooks();
    void UpdateReconnect(double now);
    void TryReconnectNow();
    void RequestResumeTicket(bool afterRefresh);
    void OnResumeRefresh(const HttpResponse& response);
    void ScheduleNextTry();
    void GiveUp(bool silent);
    void RestorePosition();
    std::string ResumePositionLine() const;
    void SetBannerVisible(bool on);
    void ShowBannedDetail(std::string_view detail);
    // Real time in seconds, or the test's clock.
    double Now() const;
    // The browser's start page of the provider: every text from the server percent-encoded.
    std::string StartAddress(std::string_view providerId) const;
    // The "/auth/token" body: real JSON, whatever bytes the callback's code holds.
    static std::string TokenBody(std::string_view code, std::string_view verifier);
    // RFC 3986 unreserved characters kept, every other byte as %XX.
    static std::string PercentEncode(std::string_view text);
    // A web request of the screen with the API base and the time limit filled in.
    void Send(std::string_view method, std::string_view path, HttpRequest request, ResponseFn onDone);

    // Reflected fields.
    Quillfern::Handle<GameClient> _client;
    Quillfern::Handle<Quillfern::StringTableAsset> _language;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _providerButton;
    Quillfern::Handle<Quillfern::UIPanelRenderer> _banner;
    std::vector<Quillfern::Handle<Quillfern::SpriteAsset>> _providerIcons;
    std::vector<Quillfern::Handle<Quillfern::SpriteAsset>> _loadingFrames;

    bool _setUp = false;
    Quillfern::UI::Context* _context = nullptr;
    Quillfern::UINode _loginWindow, _window, _statusText, _loadingPanel, _loadingText, _loadingAnimation, _infoWindow,
        _infoText, _versionText;
    Quillfern::UINode _bannerNode, _bannerText;
    HttpClient _http;
    BrowserSignIn _browser;
    bool _focusOnReturn = false;
    double _signInDeadline = 0;
    std::vector<Provider> _providers;
    bool _providersPending = false;
    float _providersRetry = -1;
    std::string _jwt;
    int32_t _role = 1;
    Call _messageFn = nullptr;
    std::vector<Timer> _timers;
    double _timersNow = 0; // the time the last timer pass ran at
    bool _loading = false;
    bool _loadingDone = false;
    double _hideLoadingAt = -1;
    double _loadingStart = 0;
    bool _gameConfirmed = false;
    uint64_t _ticks = 0;            // frames run (Tick calls)
    uint64_t _confirmArmedTick = 0; // _ticks when the wait for the server's confirmation began
    bool _inGame = false;
    std::string _pendingResume, _activeResume;
    bool _reconnecting = false;
    double _reconnectDeadline = 0, _nextTry = 0, _tryUntil = 0;
    uint32_t _tries = 0;
    int32_t _shownSeconds = -1;
    std::unique_ptr<ClientUpdater> _updater;
    uint8_t _afterCheck = 0;
    bool _updateCheckStarted = false;
    double _updateWaitUntil = -1, _updateRetryAt = -1;

    // Tests set their own clock here (seconds); empty means Time::GetRealtime.
    std::function<double()> clockSink;
    // Tests take the screen's requests here instead of the network (the answer goes to the callback).
    std::function<void(const HttpRequest&, ResponseFn)> requestSink;
    // Tests and tools see the addresses the screen would open here instead of the browser.
    std::function<void(std::string_view url)> openSink;

    ~LoadScreen() override;
};
