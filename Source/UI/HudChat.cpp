#include "UI/HudChat.h"

#include "Net/GameClient.h"
#include "Net/GameClientHooks.h"
#include "Player/MirlPose.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudChatLayout.h"
#include "UI/Lang.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(HudChat)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(5));
    QF_FIELD(_worldTab);
    QF_FIELD(_localTab);
    QF_FIELD(_friendsTab);
    QF_FIELD(_scroll);
    QF_FIELD(_input);
    QF_FIELD(_send);
    QF_FIELD(_closed);
    QF_FIELD(_badges);
    QF_FIELD(_resizePanel);
    QF_FIELD(_resizeButton);
    QF_FIELD(_row);
    QF_FIELD(_badge);
    QF_FIELD(_badgeHeight);
    QF_FIELD(_roleColors);
    QF_FIELD(_selectedLabel);
    QF_FIELD(_selectedMessage);
    QF_FIELD(_selectedBackground);
    QF_FIELD(_typingFrames);
    QF_FIELD(_typingFrameSeconds);
}

namespace
{
HudChat* ChatInstance = nullptr;

float ScaleOf(const UINode& node)
{
    return node.context != nullptr ? std::max(node.context->GetScale(), 0.01f) : 1.0f;
}

const UI::LayoutBox& BoxOf(const UINode& node)
{
    static const UI::LayoutBox none;
    return node.IsValid() ? node.context->GetLayout(node.element) : none;
}

// The first "{0}" replaced by the number; a text without it unchanged.
std::string WithNumber(std::string_view text, int64_t n)
{
    std::string out(text);
    const size_t at = out.find("{0}");
    if (at != std::string::npos)
        out.replace(at, 3, std::to_string(n));
    return out;
}

} // namespace

Vec3 CharacterPosition(const SceneObject& object)
{
    const auto* pose = static_cast<const MirlPose*>(Component::Resolve(object.GetComponentInChildren<MirlPose>(false)));
    if (pose != nullptr)
        if (const SceneObject* root = pose->_modelRoot.Resolve())
            return root->GetWorldPosition();
    return object.GetWorldPosition();
}

void FillScreenClientHooks(GameClientHooks& hooks)
{
    hooks.hudExists = [] { return Hud::Instance() != nullptr; };
    hooks.hudSetStats = [](std::span<const uint8_t> stats, int32_t online) {
        if (Hud* hud = Hud::Instance())
            hud->SetStatsBytes(stats.data(), stats.size(), online);
    };
    hooks.chatExists = [] { return HudChat::Instance() != nullptr; };
    // The chat frame's second field is the sender's role, which picks the name's colours.
    hooks.chatReceive = [](int32_t playerId, uint32_t role, std::string_view name, std::string_view text) {
        if (HudChat* chat = HudChat::Instance())
            chat->Receive(playerId, role, name, text);
    };
    hooks.chatForgetPlayer = [](int32_t playerId) {
        if (HudChat* chat = HudChat::Instance())
            chat->ForgetPlayer(playerId);
    };
    hooks.chatSetPlayerRole = [](int32_t playerId, int32_t role) {
        if (HudChat* chat = HudChat::Instance())
            chat->SetPlayerRole(playerId, uint32_t(role));
    };
}

HudChat* HudChat::Instance() { return ChatInstance; }

void HudChat::OnEnable() { ChatInstance = this; }

void HudChat::OnDisable()
{
    if (ChatInstance == this)
        ChatInstance = nullptr;
}

bool HudChat::Setup()
{
    if (finder)
        return SetupWith(finder);
    const UIPanelRenderer* panel = UINode::PanelOf(GetOwner());
    if (panel == nullptr)
        return false;
    return SetupWith([panel](std::string_view name) { return UINode::Find(panel, name); });
}

bool HudChat::SetupWith(const ElementFinder& find)
{
    scroll = find(_scroll);
    input = find(_input);
    if (!scroll.IsValid() || !input.IsValid())
        return false;
    ready = true;
    content = scroll.FindChild(_scroll + "/Viewport/Content");
    closed = find(_closed);
    localTab = find(_localTab);
    badgesRoot = find(_badges);
    find(_friendsTab).SetVisible(false);
    closed.SetVisible(false);
    closed.OnClick([this] {
        input.SetText("");
        if (input.IsValid())
            input.context->SetFocus({});
    });
    find(_send).OnClick([this] { Send(); });
    resizePanel = find(_resizePanel);
    const UINode resizeButton = find(_resizeButton);
    if (resizeButton.IsValid() && resizePanel.IsValid())
        resizeButton.context->GetHandlers(resizeButton.element).onDrag = [this](Vec2) { Resize(); };
    input.OnInputSubmitted([this](std::string_view) { Send(); });
    input.OnInputChanged([this](std::string_view) { NoteEdit(); });
    if (content.IsValid())
        scroll.SetScrollContentHeight(0, true, false);
    if ((badgeFactory || _badge.Resolve() != nullptr) && badgesRoot.IsValid())
        CreateBadges();
    return true;
}

UINode HudChat::MakeFromDocument(const Handle<UIDocumentAsset>& document, const UINode& parent) const
{
    UIDocumentAsset* asset = document.Resolve();
    if (asset == nullptr || !parent.IsValid())
        return {};
    const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
    return {parent.context, asset->Instantiate(*parent.context, parent.element, defaults)};
}

void HudChat::Send()
{
    const std::string text = input.GetText();
    if (!text.empty() && text != ".")
        if (GameClient* client = GameClient::Instance())
            client->SendChat(text);
    input.SetText("");
    if (input.IsValid())
        input.context->SetFocus({});
    typingUntil = 0;
}

void HudChat::NoteEdit() { typingUntil = WidgetInternal::Now() + TypingSeconds; }

bool HudChat::IsTyping() const { return typingUntil > WidgetInternal::Now(); }

bool HudChat::IsInputFocused() const { return ready && input.IsInputFocused(); }

bool HudChat::SenderIsFar(const GameClient& client, int32_t playerId) const
{
    if (!localTab.GetToggle())
        return false;
    const SceneObject* local = ChatLayout::LocalObject(client);
    const SceneObject* sender = ChatLayout::ObjectOf(client.FindRemotePlayer(playerId));
    if (local == nullptr || sender == nullptr)
        return false;
    const Vec3 d = CharacterPosition(*sender) - CharacterPosition(*local);
    return d.Length() >= LocalTabDistance;
}

void HudChat::Receive(int32_t playerId, uint32_t role, std::string_view name, std::string_view text)
{
    const GameClient* client = GameClient::Instance();
    if (client != nullptr && playerId >= 0 && playerId != client->ownId)
    {
        if (client->FindRemotePlayer(playerId) == 0)
            return;
        if (SenderIsFar(*client, playerId))
            return;
    }
    if (lines.size() >= MostLines)
        lines.erase(lines.begin(), lines.begin() + LinesDroppedAtLimit);
    lines.push_back({playerId, role, std::string(name), std::string(text), WidgetInternal::Now()});
    layoutDirty = true;
    if (playerId >= 0)
        if (PlayerBadge* badge = BadgeOf(playerId))
        {
            SetBadgeIdentity(*badge, role, name);
            ShowBadgeMessage(*badge, text);
        }
}

Color HudChat::GetRoleColor(uint32_t role, uint32_t k) const
{
    const size_t index = role < 6 ? size_t(role) * 4 + k : 4 + k;
    return index < _roleColors.size() ? _roleColors[index] : Color{1, 1, 1, 1};
}

void HudChat::RefreshRow(ChatRow& row)
{
    const uint32_t role = row.lineIndex < lines.size() ? lines[row.lineIndex].role : 0;
    row.LabelText.SetWidgetColor(row.hovered ? _selectedLabel : GetRoleColor(role, 0));
    Color message = row.hovered ? _selectedMessage : GetRoleColor(role, 1);
    row.DescriptionText.SetWidgetColor(message);
    row.LabelPanel.SetWidgetColor(GetRoleColor(role, 2));
    row.Background.SetWidgetColor(GetRoleColor(role, 3));
    message.a *= 0.5f;
    row.TimeText.SetWidgetColor(message);
    row.Selection.SetVisible(row.hovered);
    row.Selection.SetWidgetColor(_selectedBackground);
}

void HudChat::LayOut(float width, float height)
{
    if ((!rowFactory && _row.Resolve() == nullptr) || !(width > 0) || content.context == nullptr)
        return;
    layoutDirty = false;
    lastLayoutWidth = width;
    const bool wasAtEnd = scroll.IsScrolledToBottom();
    const float distance = scroll.GetScrollDistanceToBottom();

    while (rows.size() < lines.size())
    {
        ChatRow row;
        row.root = rowFactory ? rowFactory(content) : MakeFromDocument(_row, content);
        if (!row.root.IsValid())
            return; // nothing can be made under the content; retried on the next layout
        row.Background = row.root.FindChild("Background");
        row.Selection = row.root.FindChild("Selection");
        row.LabelPanel = row.root.FindChild("LabelPanel");
        row.LabelText = row.root.FindChild("LabelText");
        row.DescriptionText = row.root.FindChild("DescriptionText");
        row.TimeText = row.root.FindChild("TimeText");
        // A player's name and line are shown as written, never read as markup.
        row.LabelText.SetRichText(false);
        row.DescriptionText.SetRichText(false);
        const size_t r = rows.size();
        rows.push_back(std::move(row));
        const UINode background = rows[r].Background;
        if (!background.IsValid())
            continue;
        UI::ElementHandlers& handlers = background.context->GetHandlers(background.element);
        handlers.onPointerEnter = [this, r] {
            for (size_t i = 0; i < rows.size(); ++i)
                if (i != r && rows[i].hovered)
                {
                    rows[i].hovered = false;
                    RefreshRow(rows[i]);
                }
            rows[r].hovered = true;
            RefreshRow(rows[r]);
        };
        handlers.onPointerLeave = [this, r] {
            rows[r].hovered = false;
            RefreshRow(rows[r]);
        };
        handlers.onSecondaryClick = [this, r] {
            if (rows[r].lineIndex < lines.size())
                WindowSystem::SetClipboardText(lines[rows[r].lineIndex].text);
        };
        handlers.onWheel = [this](Vec2 notches) {
            scroll.ScrollBy(notches.y);
            return true;
        };
        background.context->SetInteractive(background.element, true);
    }

    const float textWidth = std::max(width - 198.0f - 118.0f, 1.0f);
    const size_t n = lines.size();
    std::vector<float> heights(rows.size(), 0.0f);
    float total = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        ChatRow& row = rows[i];
        const bool shown = i < n;
        row.root.SetVisible(shown);
        if (!shown)
            continue;
        row.lineIndex = n - 1 - i;
        const ChatLine& line = lines[row.lineIndex];
        row.LabelText.SetText(line.name + ":");
        row.DescriptionText.SetText(line.text);
        row.shownTime.clear();
        RefreshRow(row);
        heights[i] = row.DescriptionText.MeasureTextHeight(textWidth) + 4.0f;
        total += heights[i];
    }
    float y = total;
    for (size_t i = 0; i < rows.size() && i < n; ++i)
    {
        y -= heights[i];
        ChatLayout::PlaceAbsolute(rows[i].root, 0, y, width, heights[i]);
    }
    if (height >= 0)
    {
        scroll.SetScrollViewportHint(height);
        scroll.SetScrollContentHeight(total, false, false);
        scroll.SetScrollDistanceToBottom(distance);
    }
    else
        scroll.SetScrollContentHeight(total, wasAtEnd, false);
    UpdateTimes(true);
}

void HudChat::LayOutToContent()
{
    if (content.context != nullptr)
        LayOut(BoxOf(content).width / ScaleOf(content), -1);
}

void HudChat::UpdateTimes(bool force)
{
    const double now = WidgetInternal::Now();
    if (!force && nextTimeRefresh > now)
        return;
    nextTimeRefresh = now + 1.0;
    for (ChatRow& row : rows)
    {
        if (row.lineIndex >= lines.size() || !row.TimeText.IsValid())
            continue;
        const double elapsed = (now - lines[row.lineIndex].receivedAt) / 60.0;
        const int64_t minutes = std::isfinite(elapsed) ? int64_t(std::clamp(elapsed, -1e15, 1e15)) : 0;
        std::string text;
        if (minutes <= 0)
            text = Lang::Get("chat_time_now");
        else if (minutes < 60)
            text = WithNumber(Lang::Get("chat_time_minutes"), minutes);
        else if (minutes < 1440)
            text = WithNumber(Lang::Get("chat_time_hours"), minutes / 60);
        else
            text = WithNumber(Lang::Get("chat_time_days"), minutes / 1440);
        if (text != row.shownTime)
        {
            row.shownTime = text;
            row.TimeText.SetText(text);
        }
    }
}

void HudChat::Resize()
{
    const UINode parent = resizePanel.GetParent();
    if (resizePanel.context == nullptr || !parent.IsValid())
        return;
    const UI::LayoutRect rect = BoxOf(parent).border;
    const float s = ScaleOf(resizePanel);
    const Vec2 p = resizePanel.context->GetPointerPosition();
    const float wantedW = (p.x - rect.x) / s;
    const float wantedH = (rect.y + rect.height - p.y) / s;
    const float w = wantedW < 500 ? 520.0f : std::min(std::max(rect.width / s - 128.0f, 500.0f), wantedW) + 20.0f;
    const float h = wantedH < 200 ? 220.0f : std::min(std::max(rect.height / s - 128.0f, 200.0f), wantedH) + 20.0f;

    const float contentWidth = BoxOf(content).border.width;
    const float panelWidth = BoxOf(resizePanel).border.width;
    const float contentParentHeight = BoxOf(content.GetParent()).border.height;
    const float panelHeight = BoxOf(resizePanel).border.height;

    UI::Style style = resizePanel.GetStyle();
    const float previousHeight = style.height.value;
    style.width = ChatLayout::Pixels(w - style.margin.left);
    // Height plus top margin stays the same: the panel grows upward over its place in the layout.
    style.height = ChatLayout::Pixels(h + style.margin.top + previousHeight);
    style.margin.top = -h;
    resizePanel.SetStyle(style);
    if (content.GetParent().IsValid())
        LayOut(w - style.margin.left + (contentWidth - panelWidth) / s,
               style.height.value + (contentParentHeight - panelHeight) / s);
}

void HudChat::OnUpdate()
{
    if (!ready && !Setup())
        return;
    const bool focused = input.IsInputFocused();
    if (focused != inputWasFocused)
    {
        closed.SetVisible(focused);
        const GameClient* client = GameClient::Instance();
        const uint64_t local = client != nullptr ? client->GetLocalPlayer() : 0;
        const GameScreenHooks& hooks = GameScreenHooks::Get();
        const bool hasLocal = local != 0 && Component::Resolve(local) != nullptr;
        if (focused && hasLocal && GameScreenHooks::Call(hooks.isLockMode, local))
        {
            lockReleasedForChat = true;
            GameScreenHooks::Call(hooks.toggleLockMode, local);
        }
        else if (!focused && lockReleasedForChat)
        {
            lockReleasedForChat = false;
            if (hasLocal && !GameScreenHooks::Call(hooks.isLockMode, local))
                GameScreenHooks::Call(hooks.toggleLockMode, local);
        }
        inputWasFocused = focused;
    }
    if (content.IsValid())
    {
        const float w = BoxOf(content).width / ScaleOf(content);
        if (layoutDirty || std::fabs(w - lastLayoutWidth) > 0.5f)
            LayOut(w, -1);
    }
    UpdateTimes(false);
}

void HudChat::HandleOpenKeys(bool enter, bool slash, bool alt)
{
    if (inputWasFocused || input.IsInputFocused() || alt || !(enter || slash))
        return;
    if (Hud::IsScreenshotMode())
        Hud::Instance()->SetScreenshotMode(false);
    input.FocusInput();
    if (!enter && input.GetText().empty())
        input.SetText("/");
}

void HudChat::OnLateUpdate()
{
    if (!ready)
        return;
    HandleOpenKeys(Input::WasKeyPressed(Key::Enter) || Input::WasKeyPressed(Key::KpEnter),
                   Input::WasKeyPressed(Key::Slash), Input::IsKeyDown(Key::LeftAlt) || Input::IsKeyDown(Key::RightAlt));
    PlaceBadges();
}
