#include "UI/Hud.h"

#include "Net/GameClient.h"
#include "UI/GameScreenHooks.h"
#include "UI/InputFocus.h"
#include "UI/Lang.h"
#include "UI/Notices.h"
#include "World/WorldLoader.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIPanelRenderer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

using namespace Quillfern;

QF_REFLECT(Hud)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_fps);
    QF_FIELD(_bits);
    QF_FIELD(_fills);
    QF_FIELD(_backgrounds);
    QF_FIELD(_fillColors);
    QF_FIELD(_normalColor);
    QF_FIELD(_emptyColor);
    QF_FIELD(_gameLayout);
}

namespace
{
Hud* HudInstance = nullptr;

constexpr const char* HudActions[] = {"BUTTON_MENU", "BUTTON_LOCK_MODE", "BUTTON_VIEW",
                                      "F1_BUTTON",   "F2_BUTTON",        "FULLSCREEN"};

void PushNotice(std::string_view text, std::function<void()> onClick = {})
{
    if (Notices* notices = Notices::Instance())
        notices->Push(text, NoticeKind::Timed, std::move(onClick));
}
} // namespace

Hud::Hud() = default;

Hud* Hud::Instance() { return HudInstance; }

bool Hud::IsScreenshotMode() { return HudInstance != nullptr && HudInstance->screenshotMode; }

void Hud::OnEnable()
{
    HudInstance = this;
    uint64_t local = 0;
    uint64_t rig = 0;
    if (const SceneObject* object = GetOwner())
    {
        const uint64_t parent = object->GetParent();
        if (parent != 0)
        {
            local = GameScreenHooks::Call(GameScreenHooks::Get().findLocalCharacter, parent);
            rig = GameScreenHooks::Call(GameScreenHooks::Get().findCameraRig, parent);
        }
    }
    BindActions(local, rig);
}

void Hud::OnDisable()
{
    if (HudInstance != this)
        return;
    HudInstance = nullptr;
    for (const char* name : HudActions)
        UnregisterClickAction(name);
}

void Hud::BindActions(uint64_t localCharacter, uint64_t cameraRig)
{
    RegisterClickAction("BUTTON_MENU", [] {
        if (Hud* hud = Instance())
            hud->GoToEditor();
    });
    RegisterClickAction("BUTTON_LOCK_MODE", [localCharacter] {
        if (localCharacter != 0)
            GameScreenHooks::Call(GameScreenHooks::Get().toggleLockMode, localCharacter);
        PushNotice(Lang::Get("LockModeUsedNotify"));
    });
    RegisterClickAction("BUTTON_VIEW", [cameraRig] {
        if (cameraRig != 0)
            GameScreenHooks::Call(GameScreenHooks::Get().toggleView, cameraRig);
    });
    RegisterClickAction("F1_BUTTON", [] {
        if (Hud* hud = Instance())
            hud->SetScreenshotMode(!hud->screenshotMode);
    });
    RegisterClickAction("F2_BUTTON", [] {
        if (Hud* hud = Instance())
            hud->TakeScreenshot();
    });
    RegisterClickAction("FULLSCREEN", [] { GameScreenHooks::Call(GameScreenHooks::Get().toggleFullscreen); });
}

ElementFinder Hud::PanelFinder() const
{
    const UIPanelRenderer* panel = UINode::PanelOf(GetOwner());
    if (panel == nullptr)
        return {};
    return [panel](std::string_view name) { return UINode::Find(panel, name); };
}

bool Hud::Bind()
{
    if (!finder)
    {
        const ElementFinder panel = PanelFinder();
        return panel && BindTo(panel);
    }
    return BindTo(finder);
}

bool Hud::BindTo(const ElementFinder& find)
{
    counter = find(_fps);
    if (!counter.IsValid())
        return false;
    bound = true;
    const TimeState* time = Time::GetState();
    sampleFrames = time->frameCount;
    sampleTime = time->unscaledTime;
    bitsText = find(_bits);
    fills.clear();
    backgrounds.clear();
    for (const std::string& name : _fills)
        fills.push_back(find(name));
    for (const std::string& name : _backgrounds)
        backgrounds.push_back(find(name));
    // Until the first sample half a second from now the counter would keep the document's placeholder.
    WriteCounter();
    if (bits >= 0)
        SetBits(bits);
    return true;
}

void Hud::WriteCounter()
{
    counter.SetText("FPS: " + std::to_string(framesPerSecond) + "   Online: " + std::to_string(onlinePlayers));
}

void Hud::OnUpdate()
{
    const TimeState* time = Time::GetState();
    Tick(time->unscaledTime, time->frameCount);
    HandleKeys(InputFocus::IsTyping(), Input::WasKeyPressed(Key::F1), Input::WasKeyPressed(Key::F2),
               Input::WasKeyPressed(Key::F3));
}

void Hud::Tick(double now, uint64_t frames)
{
    if (!bound)
        Bind();
    else if (now - sampleTime >= 0.5)
    {
        framesPerSecond = static_cast<int32_t>(std::lround(double(frames - sampleFrames) / (now - sampleTime)));
        sampleFrames = frames;
        sampleTime = now;
        WriteCounter();
    }

    const std::string saved = GameScreenHooks::Call(GameScreenHooks::Get().screenshotTakeSavedPath);
    if (!saved.empty() && Notices::Instance() != nullptr)
    {
        const std::string shown = GameScreenHooks::Call(GameScreenHooks::Get().screenshotDisplayPath, saved);
        PushNotice(std::string(Lang::Get("MainUITakeScreenshot")) + "\n" + shown,
                   [saved] { GameScreenHooks::Call(GameScreenHooks::Get().screenshotShowInFolder, saved); });
    }
}

void Hud::HandleKeys(bool typing, bool f1, bool f2, bool f3)
{
    if (typing)
        return;
    if (f1)
        SetScreenshotMode(!screenshotMode);
    if (f2)
        TakeScreenshot();
    if (f3)
        GameScreenHooks::Call(GameScreenHooks::Get().toggleFullscreen);
}

void Hud::SetScreenshotMode(bool on)
{
    screenshotMode = on;
    const ElementFinder find = finder ? finder : PanelFinder();
    if (find)
        find(_gameLayout).SetVisible(!on);
    GameScreenHooks::Call(GameScreenHooks::Get().inventoryRefreshSimple);
    if (on)
        PushNotice(Lang::Get("EnabledScreenShotMode"));
}

void Hud::TakeScreenshot()
{
    const GameClient* client = GameClient::Instance();
    const Component* local = client != nullptr ? Component::Resolve(client->GetLocalPlayer()) : nullptr;
    const SceneObject* object = local != nullptr ? local->GetOwner() : nullptr;
    const uint64_t camera = object != nullptr ? object->GetComponentInChildren<Camera>(false) : 0;
    if (camera != 0 && Component::Resolve(camera) != nullptr)
        GameScreenHooks::Call(GameScreenHooks::Get().screenshotTake, camera);
}

void Hud::GoToEditor()
{
    GameScreenHooks::Call(GameScreenHooks::Get().loadScreenShowLoading);
    GameClient* client = GameClient::Instance();
    if (client == nullptr)
        return;
    if (auto* loader = dynamic_cast<WorldLoader*>(Component::Resolve(client->_loader.Value)))
        loader->FadeMasterTo(-80.0f);
    client->SendCommand("sys|InToThePaintScene");
}

void Hud::SetBits(int32_t value)
{
    bits = value;
    if (bound)
        bitsText.SetText("Bits: " + std::to_string(value));
}

void Hud::SetStats(const Stats& stats, int32_t online)
{
    if (!bound)
        return;
    if (online != onlinePlayers)
    {
        onlinePlayers = online;
        WriteCounter();
    }
    for (size_t pair = 0; pair < 4; ++pair)
        if (stats[pair * 2 + 1] < 0.001f)
            return;
    // The third bar shows the fourth pair and the fourth bar the third.
    constexpr size_t PairOfBar[] = {0, 1, 3, 2};
    for (size_t bar = 0; bar < 4 && bar < fills.size(); ++bar)
    {
        const size_t pair = PairOfBar[bar];
        const float fraction = stats[pair * 2] / stats[pair * 2 + 1];
        fills[bar].SetFillAmount(fraction);
        fills[bar].SetWidgetColor(_fillColors.Evaluate(std::clamp(fraction, 0.0f, 1.0f)));
        if (backgrounds.size() > bar)
            backgrounds[bar].SetWidgetColor(fraction > 0.1f ? _normalColor : _emptyColor);
    }
}

void Hud::SetStatsBytes(const uint8_t* bytes, size_t size, int32_t online)
{
    Stats stats{};
    if (bytes == nullptr || size < sizeof(float) * stats.size())
        return;
    std::memcpy(stats.data(), bytes, sizeof(float) * stats.size()); // the wire is little-endian, as is this host
    SetStats(stats, online);
}
