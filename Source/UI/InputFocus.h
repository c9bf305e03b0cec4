#pragma once
// InputFocus: whether a key or a click belongs to the game rather than to the interface drawn over it. Two
// registrations, each set and cleared by the screen that owns it: the input panel (the one element of its
// UI the game's pointer may be over) and the notices' UI context. Neither is owned: a registered context
// that has died since counts as absent at each query. A screen clears only its own registration, so a late
// clear from a replaced screen leaves its successor's in place. Main thread only.
#include <Quillfern/Core/UIContext.h>

namespace InputFocus
{
void SetInputPanel(Quillfern::UI::Context* context, Quillfern::UI::ElementHandle element);
void ClearInputPanel(const Quillfern::UI::Context* context);
void SetNotices(Quillfern::UI::Context* context);
void ClearNotices(const Quillfern::UI::Context* context);

// The pointer belongs to the game: with no live input panel, no UI surface has the pointer or a press;
// else no notice (other than the notices' root) is under the pointer and the pointer is over nothing of
// the panel's UI or over the panel element itself.
bool GameMayTakeInput();
// A live notices context has an open popup.
bool HasNotices();
// The live input panel's UI has an open popup.
bool HasOpenPopup();
// Some UI of the main window has a focused editable element.
bool IsTyping();
} // namespace InputFocus
