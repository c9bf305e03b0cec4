// HudChat's badges: name tags with speech bubbles and indicators over the characters near the camera.
#include "UI/HudChat.h"

#include "Net/GameClient.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlLook.h"
#include "Player/MirlPose.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudChatLayout.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/SceneObject.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

namespace
{
// A zero-size absolute anchor at (left, top) px; the badge document's children hang around it.
void Anchor(const UINode& node, float left, float top) { ChatLayout::PlaceAbsolute(node, left, top, 0, 0); }

std::string LookName(const SceneObject& object, bool children)
{
    const uint64_t found = children ? object.GetComponentInChildren<MirlCustomization>(false)
                                    : object.GetComponent<MirlCustomization>();
    const auto* customization = static_cast<const MirlCustomization*>(Component::Resolve(found));
    return customization != nullptr ? customization->_look.name : std::string();
}

uint32_t RoleOf(uint64_t object)
{
    const int32_t role = GameScreenHooks::Call(GameScreenHooks::Get().remoteRole, object);
    return role >= 0 && GameScreenHooks::Get().remoteRole ? uint32_t(role) : 1u;
}
} // namespace

void HudChat::CreateBadges()
{
    badges.clear();
    for (size_t i = 0; i < BadgeCount; ++i)
    {
        PlayerBadge& badge = badges.emplace_back();
        badge.root = badgeFactory ? badgeFactory(badgesRoot) : MakeFromDocument(_badge, badgesRoot);
        badge.MessageTextPanel = badge.root.FindChild("MessageTextPanel");
        badge.MessageColor = badge.root.FindChild("MessageColor");
        badge.ChatText = badge.root.FindChild("ChatText");
        badge.PlayerNikNamePanel = badge.root.FindChild("PlayerNikNamePanel");
        badge.LabelColor = badge.root.FindChild("LabelColor");
        badge.PlayerNikName = badge.root.FindChild("PlayerNikName");
        badge.Inventory = badge.root.FindChild("Inventory");
        badge.Chatting = badge.root.FindChild("Chatting");
        badge.ChatText.SetRichText(false);
        badge.PlayerNikName.SetRichText(false);
        Anchor(badge.root, 0, 0);
        badge.root.SetVisible(false);
    }
}

void HudChat::SetBadgeIdentity(PlayerBadge& badge, uint32_t role, std::string_view name)
{
    badge.PlayerNikName.SetText(name);
    badge.PlayerNikNamePanel.SetWidth(badge.PlayerNikName.MeasureTextWidth() + 32.0f, 0.5f);
    badge.PlayerNikName.SetWidgetColor(GetRoleColor(role, 0));
    badge.ChatText.SetWidgetColor(GetRoleColor(role, 1));
    badge.LabelColor.SetWidgetColor(GetRoleColor(role, 2));
    badge.MessageColor.SetWidgetColor(GetRoleColor(role, 3));
}

void HudChat::ShowBadgeMessage(PlayerBadge& badge, std::string_view text)
{
    badge.messageHideAt = WidgetInternal::Now() + (text.size() < 50 ? 5.0 : 10.0);
    badge.MessageTextPanel.SetVisible(!text.empty());
    badge.ChatText.SetText(text);
    const float measured = badge.ChatText.MeasureTextWidth();
    const float width = BubbleWidth(measured);
    const float height = badge.ChatText.MeasureTextHeight(width - 12.0f) + 16.0f;
    const UINode& panel = badge.MessageTextPanel;
    if (!panel.IsValid())
        return;
    UI::Style style = panel.GetStyle();
    const bool pxWidth = style.width.unit == uint8_t(UI::LengthUnit::Px);
    const bool pxHeight = style.height.unit == uint8_t(UI::LengthUnit::Px);
    const float oldWidth = pxWidth ? style.width.value : width;
    const float oldHeight = pxHeight ? style.height.value : height;
    // Centred horizontally, bottom edge kept: the bubble grows upward.
    style.margin.left += (width - oldWidth) * -0.5f;
    style.margin.top -= height - oldHeight;
    style.width = ChatLayout::Pixels(width);
    style.height = ChatLayout::Pixels(height);
    panel.SetStyle(style);
}

PlayerBadge* HudChat::BadgeOf(int32_t playerId)
{
    for (PlayerBadge& badge : badges)
        if (badge.playerId == playerId)
            return &badge;
    return nullptr;
}

PlayerBadge* HudChat::FindBadge(int32_t playerId, bool claim)
{
    if (PlayerBadge* badge = BadgeOf(playerId))
        return badge;
    if (!claim)
        return nullptr;
    PlayerBadge* badge = BadgeOf(PlayerBadge::Free);
    if (badge != nullptr)
        badge->playerId = playerId;
    return badge;
}

void HudChat::FreeBadge(int32_t playerId)
{
    if (playerId == PlayerBadge::Free)
        return;
    if (PlayerBadge* badge = BadgeOf(playerId))
    {
        badge->playerId = PlayerBadge::Free;
        badge->root.SetVisible(false);
    }
}

void HudChat::ForgetPlayer(int32_t playerId) { FreeBadge(playerId); }

void HudChat::ClaimWithIdentity(int32_t playerId, uint32_t role, std::string_view name)
{
    if (playerId == PlayerBadge::Free)
        return;
    if (PlayerBadge* badge = FindBadge(playerId, true))
    {
        SetBadgeIdentity(*badge, role, name);
        ShowBadgeMessage(*badge, "");
    }
}

void HudChat::AddBadge(int32_t playerId, uint32_t role, std::string_view name)
{
    if (BadgeOf(playerId) == nullptr)
        ClaimWithIdentity(playerId, role, name);
}

void HudChat::SetPlayerRole(int32_t playerId, uint32_t role)
{
    PlayerBadge* badge = playerId != PlayerBadge::Free ? BadgeOf(playerId) : nullptr;
    const GameClient* client = GameClient::Instance();
    const SceneObject* object = client != nullptr ? ChatLayout::ObjectOf(client->FindRemotePlayer(playerId)) : nullptr;
    if (badge == nullptr || object == nullptr)
        return;
    const uint64_t found = object->GetComponentInChildren<MirlCustomization>(false);
    if (const auto* customization = static_cast<const MirlCustomization*>(Component::Resolve(found)))
        SetBadgeIdentity(*badge, role, customization->_look.name);
}

bool HudChat::IsNear(const Vec3& position, const Vec3& cameraPosition, const Vec3& forward)
{
    const Vec3 d = position - cameraPosition;
    return Vec3::Dot(d, d) < 64.0f && Vec3::Dot(d, forward) > 0.5f;
}

void HudChat::AssignBadges(const GameClient& client, const SceneObject* localObject, bool includeOwn,
                           const SceneObject& cameraObject)
{
    const int32_t ownId = client.ownId;
    if (ownId != ownBadgePlayer)
    {
        FreeBadge(ownBadgePlayer);
        ownBadgePlayer = ownId;
    }
    const Vec3 c = cameraObject.GetWorldPosition();
    const Vec3 forward = Quat::Rotate(cameraObject.GetWorldRotation(), {0, 0, 1});
    const auto near = [&](const SceneObject& object) { return IsNear(CharacterPosition(object), c, forward); };

    for (PlayerBadge& badge : badges)
    {
        if (badge.playerId == PlayerBadge::Free)
            continue;
        bool keep = false;
        if (badge.playerId == ownId)
            keep = includeOwn && localObject != nullptr;
        else if (const SceneObject* object = ChatLayout::ObjectOf(client.FindRemotePlayer(badge.playerId)))
            keep = near(*object);
        if (!keep)
        {
            badge.playerId = PlayerBadge::Free;
            badge.root.SetVisible(false);
        }
    }

    if (includeOwn && localObject != nullptr && BadgeOf(ownId) == nullptr)
    {
        const int32_t signedInRole = GameScreenHooks::Get().loadScreenRole ? GameScreenHooks::Get().loadScreenRole() : -1;
        const uint32_t role = signedInRole >= 0 ? uint32_t(signedInRole) : 1u;
        ClaimWithIdentity(ownId, role, MirlLook::FromJson(client.lookJson).name);
    }

    for (const auto& [id, handle] : client.remotePlayers)
    {
        const SceneObject* object = ChatLayout::ObjectOf(handle);
        if (object == nullptr || BadgeOf(id) != nullptr || !near(*object))
            continue;
        ClaimWithIdentity(id, RoleOf(handle), LookName(*object, false));
    }
}

bool HudChat::PlaceBadge(PlayerBadge& badge, const Vec3& anchor, const Mat4& view, float f, float width, float height,
                         float scale, double now)
{
    const Vec3 v = view.TransformPoint(anchor);
    const float fx = f / (width / height);
    float x = 0;
    float y = 0;
    if (v.z > 0)
    {
        x = ((fx * v.x / v.z) * 0.5f + 0.5f) * width;
        y = ((-f * v.y / v.z) * 0.5f + 0.5f) * height;
    }
    const bool shown = v.z > 0 && x > -0.25f * width && x < 1.25f * width && y > -0.25f * height && y < 1.25f * height;
    badge.root.SetVisible(shown);
    if (!shown)
        return false;
    Anchor(badge.root, x / scale, y / scale);
    if (now > badge.messageHideAt)
        badge.MessageTextPanel.SetVisible(false);
    return true;
}

void HudChat::ShowIndicators(PlayerBadge& badge, bool hasSnapshot, uint8_t flags, double now)
{
    const bool typing = hasSnapshot && (flags & 2u) != 0;
    const bool inventory = hasSnapshot && (flags & 4u) != 0;
    badge.Inventory.SetVisible(inventory);
    badge.Chatting.SetVisible(typing);
    badge.Chatting.SetLeft(inventory ? 56.0f : 0.0f);
    if (typing && !_typingFrames.empty() && now >= badge.nextTypingFrameAt)
    {
        badge.nextTypingFrameAt = now + _typingFrameSeconds;
        badge.Chatting.SetImage(_typingFrames[badge.typingFrameCounter % _typingFrames.size()].Value);
        ++badge.typingFrameCounter;
    }
}

void HudChat::PlaceBadges()
{
    const GameScreenHooks& hooks = GameScreenHooks::Get();
    GameClient* client = GameClient::Instance();
    const SceneObject* localObject = client != nullptr ? ChatLayout::LocalObject(*client) : nullptr;
    const uint64_t rig =
        localObject != nullptr ? GameScreenHooks::Call(hooks.findCameraRig, localObject->GetHandle()) : 0;
    const SceneObject* cameraObject =
        rig != 0 ? ChatLayout::ObjectOf(GameScreenHooks::Call(hooks.rigCamera, rig)) : nullptr;
    const auto* camera = cameraObject != nullptr
                             ? static_cast<const Camera*>(Component::Resolve(cameraObject->GetComponent<Camera>()))
                             : nullptr;
    if (camera == nullptr || !badgesRoot.IsValid())
    {
        for (PlayerBadge& badge : badges)
            badge.root.SetVisible(false);
        return;
    }
    const UI::LayoutBox& box = badgesRoot.context->GetLayout(badgesRoot.element);
    const float width = box.width;
    const float height = box.height;
    const float scale = std::max(badgesRoot.context->GetScale(), 0.01f);
    if (!(width > 0) || !(height > 0))
        return;
    if (client->inWorld)
        AssignBadges(*client, localObject, !GameScreenHooks::Call(hooks.rigIsClose, rig), *cameraObject);

    Mat4 view;
    if (!Mat4::Inverse(cameraObject->GetWorldMatrix(), view))
        view = Mat4::Identity();
    const float theta = camera->_fieldOfViewDeg * 3.14159265f / 180.0f * 0.5f;
    const float f = std::cos(theta) / std::sin(theta);
    const double now = WidgetInternal::Now();
    for (PlayerBadge& badge : badges)
    {
        if (badge.playerId == PlayerBadge::Free)
        {
            badge.root.SetVisible(false);
            continue;
        }
        const bool own = badge.playerId == client->ownId;
        const uint64_t handle = own ? (localObject != nullptr ? localObject->GetHandle() : 0)
                                    : client->FindRemotePlayer(badge.playerId);
        const SceneObject* object = ChatLayout::ObjectOf(handle);
        if (object == nullptr)
        {
            badge.root.SetVisible(false);
            continue;
        }
        const auto* pose = static_cast<const MirlPose*>(Component::Resolve(object->GetComponentInChildren<MirlPose>(false)));
        Vec3 anchor = pose != nullptr ? pose->GetHeadPosition() : object->GetWorldPosition();
        anchor.y += _badgeHeight;
        if (!PlaceBadge(badge, anchor, view, f, width, height, scale, now))
            continue;
        uint8_t flags = 0;
        const bool hasSnapshot = !own && GameScreenHooks::Call(hooks.remoteFlags, handle, flags);
        ShowIndicators(badge, hasSnapshot, flags, now);
    }
}
