#include "UI/InputFocus.h"

#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>

using namespace Quillfern;

namespace
{
struct FocusRegistrations
{
    UI::Context* panelContext = nullptr;
    UI::ElementHandle panelElement;
    UI::Context* noticesContext = nullptr;
};

FocusRegistrations& Registered()
{
    static FocusRegistrations registrations;
    return registrations;
}

UI::Context* LivePanel()
{
    UI::Context* context = Registered().panelContext;
    return context != nullptr && UISystem::IsLiveContext(context) ? context : nullptr;
}

UI::Context* LiveNotices()
{
    UI::Context* context = Registered().noticesContext;
    return context != nullptr && UISystem::IsLiveContext(context) ? context : nullptr;
}
} // namespace

void InputFocus::SetInputPanel(UI::Context* context, UI::ElementHandle element)
{
    Registered().panelContext = context;
    Registered().panelElement = element;
}

void InputFocus::ClearInputPanel(const UI::Context* context)
{
    if (context != Registered().panelContext)
        return;
    Registered().panelContext = nullptr;
    Registered().panelElement = {};
}

void InputFocus::SetNotices(UI::Context* context) { Registered().noticesContext = context; }

void InputFocus::ClearNotices(const UI::Context* context)
{
    if (context == Registered().noticesContext)
        Registered().noticesContext = nullptr;
}

bool InputFocus::GameMayTakeInput()
{
    UI::Context* panel = LivePanel();
    if (panel == nullptr)
        return !UISystem::SurfacesWantPointer();
    const Vec2I cursor = Input::GetCursorPositionInWindow(WindowSystem::GetMainWindow());
    const Vec2 point{float(cursor.x), float(cursor.y)};
    if (UI::Context* notices = LiveNotices())
    {
        const UI::ElementHandle hit = notices->HitTest(point, true);
        if (hit.index != UI::NoIndex && !(hit == notices->GetRoot()))
            return false;
    }
    const UI::ElementHandle hit = panel->HitTest(point, true);
    return hit.index == UI::NoIndex || hit == Registered().panelElement;
}

bool InputFocus::HasNotices()
{
    const UI::Context* notices = LiveNotices();
    return notices != nullptr && notices->GetPopupCount() > 0;
}

bool InputFocus::HasOpenPopup()
{
    const UI::Context* panel = LivePanel();
    return panel != nullptr && panel->GetPopupCount() > 0;
}

bool InputFocus::IsTyping() { return UISystem::WantsKeyboard(WindowSystem::GetMainWindow()); }
