#pragma once
// Helpers that the chat window and the badges over the characters (HudChat.cpp, HudChatBadges.cpp) share:
// placing elements by pixels and finding the scene objects the game client names.
#include "Net/GameClient.h"
#include "UI/UINode.h"

#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/SceneObject.h>

#include <cstdint>

namespace ChatLayout
{
inline Quillfern::UI::Length Pixels(float value) { return {uint8_t(Quillfern::UI::LengthUnit::Px), value}; }

// An absolute box at (left, top) px of the given size, with no margins and nothing anchored right or below.
inline void PlaceAbsolute(const Quillfern::UINode& node, float left, float top, float width, float height)
{
    if (!node.IsValid())
        return;
    Quillfern::UI::Style style = node.GetStyle();
    style.position = 1;
    style.left = Pixels(left);
    style.top = Pixels(top);
    style.right = Quillfern::UI::Length{uint8_t(Quillfern::UI::LengthUnit::Unset), 0};
    style.bottom = Quillfern::UI::Length{uint8_t(Quillfern::UI::LengthUnit::Unset), 0};
    style.margin = {};
    style.width = Pixels(width);
    style.height = Pixels(height);
    node.SetStyle(style);
}

inline const Quillfern::SceneObject* ObjectOf(uint64_t handle)
{
    return Quillfern::Handle<Quillfern::SceneObject>(handle).Resolve();
}

// The object of the client's local character, null when it has none.
inline const Quillfern::SceneObject* LocalObject(const GameClient& client)
{
    const Quillfern::Component* local = Quillfern::Component::Resolve(client.GetLocalPlayer());
    return local != nullptr ? local->GetOwner() : nullptr;
}
} // namespace ChatLayout
