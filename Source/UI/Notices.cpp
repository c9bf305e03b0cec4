#include "UI/Notices.h"

#include "OS/OS.h"
#include "UI/InputFocus.h"
#include "UI/Lang.h"

#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WidgetRegistry.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

using namespace Quillfern;

QF_REFLECT(Notices)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_stack);
    QF_FIELD(_template);
    QF_FIELD(_seconds);
    QF_FIELD(_spacing);
    QF_FIELD(_shownMax);
}

namespace
{
Notices* NoticesInstance = nullptr;

UI::Length NoticePixels(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }

bool MainWindowHasFocus()
{
    const Window* window = WindowSystem::FindWindow(WindowSystem::GetMainWindow());
    return window != nullptr && window->HasFocus() && !window->IsMinimized();
}
} // namespace

Notices* Notices::Instance() { return NoticesInstance; }

void Notices::Push(std::string_view text, NoticeKind kind, std::function<void()> onClick)
{
    if (text.empty())
        return;
    for (Entry& entry : notices)
        if (entry.kind == kind && entry.text == text)
        {
            ++entry.count;
            entry.remaining = _seconds;
            entry.stamp = ClockStamp();
            if (onClick)
                entry.onClick = std::move(onClick);
            return;
        }
    // A flood from the server would otherwise grow the list, and the search above, without end.
    const auto isRestart = [](const Entry& entry) { return entry.kind == NoticeKind::Restart; };
    if (notices.size() - size_t(std::count_if(notices.begin(), notices.end(), isRestart)) >= MostNotices)
        return;
    Entry entry;
    entry.kind = kind;
    entry.text = text;
    entry.remaining = _seconds;
    entry.stamp = ClockStamp();
    entry.onClick = std::move(onClick);
    notices.push_back(std::move(entry));
}

void Notices::PushRestart(double seconds, std::string_view reason)
{
    // Written so that a number that is no number ("nan" from the server) also counts as 0.
    const double deadline = (seconds > 0.0 ? seconds : 0.0) + Time::GetRealtime();
    for (Entry& entry : notices)
        if (entry.kind == NoticeKind::Restart)
        {
            entry.deadline = deadline;
            entry.reason = reason;
            return;
        }
    Entry entry;
    entry.kind = NoticeKind::Restart;
    entry.deadline = deadline;
    entry.reason = reason;
    entry.stamp = ClockStamp();
    notices.insert(notices.begin(), std::move(entry));
}

void Notices::RemoveRestart()
{
    std::erase_if(notices, [](const Entry& entry) { return entry.kind == NoticeKind::Restart; });
}

void Notices::Clear() { notices.clear(); }

void Notices::Dismiss(size_t index, bool runAction)
{
    if (index >= notices.size())
        return;
    std::function<void()> action;
    if (runAction)
        action = std::move(notices[index].onClick);
    notices.erase(notices.begin() + std::ptrdiff_t(index));
    // The notice is gone before its action runs, so the action may push or clear notices freely.
    if (action)
        action();
}

std::string Notices::ClockStamp()
{
    const std::tm local = OS::LocalTime(int64_t(std::time(nullptr)));
    char text[8];
    std::snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour % 100, local.tm_min % 100);
    return text;
}

std::string Notices::FormatText(const Entry& entry) const
{
    if (entry.kind == NoticeKind::Restart)
    {
        const double left = entry.deadline - Time::GetRealtime();
        if (left < RestartNowBelow)
            return std::string(Lang::Get("notice_restart_now"));
        // An infinite or absurdly far deadline shows the longest countdown rather than overflowing.
        const long long s = static_cast<long long>(std::ceil(std::min(left, LongestCountdown)));
        std::string text(Lang::Get(entry.reason == "update" ? "notice_restart_update" : "notice_restart"));
        const size_t at = text.find("{0}");
        if (at != std::string::npos)
        {
            char clock[32];
            std::snprintf(clock, sizeof(clock), "%lld:%02lld", s / 60, s % 60);
            text.replace(at, 3, clock);
        }
        return text;
    }
    if (entry.count < 2)
        return entry.text;
    return entry.text + "  (" + std::to_string(entry.count) + ")";
}

void Notices::OnEnable() { NoticesInstance = this; }

void Notices::OnDisable()
{
    if (NoticesInstance == this)
        NoticesInstance = nullptr;
    ForgetViews();
}

void Notices::ForgetViews()
{
    InputFocus::ClearNotices(context);
    // The views' elements stay in the panel's document, which may outlive this component: they lose the
    // click handlers that point back here and are hidden, so a later set-up's fresh views don't sit beside
    // stale ones. On a panel whose surface is already gone these do nothing.
    for (const Slot& view : views)
    {
        view.root.OnClick({});
        view.close.OnClick({});
        view.root.SetVisible(false);
    }
    context = nullptr;
    views.clear();
    stack = {};
    setUp = false;
}

bool Notices::Setup()
{
    SceneObject* object = GetOwner();
    const auto* panel = object != nullptr
                            ? static_cast<const UIPanelRenderer*>(Component::Resolve(object->FindComponentOfType(UIPanelRenderer::StaticType())))
                            : nullptr;
    UI::Context* panelContext = panel != nullptr ? panel->GetContext() : nullptr;
    UIDocumentAsset* document = _template.Resolve();
    if (panelContext == nullptr || document == nullptr)
        return false;
    return SetupViews(*panelContext, UINode::Find(panel, _stack), *document);
}

bool Notices::SetupViews(UI::Context& panelContext, UINode stackNode, UIDocumentAsset& templateDocument)
{
    if (!stackNode.IsValid())
        return false;
    setUp = true;
    context = &panelContext;
    InputFocus::SetNotices(context);
    stack = stackNode;
    // A view past the most notices kept (and the countdown) could never show one; a scene asking for billions
    // would otherwise fail on the allocation.
    views.assign(std::min(size_t(_shownMax), MostNotices + 1), Slot{});
    const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
    for (size_t i = 0; i < views.size(); ++i)
    {
        Slot& view = views[i];
        view.root = {context, templateDocument.Instantiate(*context, stack.element, defaults)};
        view.header = view.root.FindChild("Header");
        view.text = view.root.FindChild("Text");
        view.close = view.root.FindChild("Close");
        view.timer = view.root.FindChild("Timer");
        // A pushed text may come from the server or another player: it is shown as written, never as markup.
        view.text.SetRichText(false);
        view.root.SetEnabled(false);
        view.root.OnClick([this, i] { Dismiss(i, true); });
        view.close.OnClick([this, i] { Dismiss(i, false); });
        view.root.SetVisible(false);
    }
    return true;
}

void Notices::OnUpdate()
{
    if (!setUp && !Setup())
        return;
    Tick(Time::GetRealtime(), MainWindowHasFocus(), InputFocus::HasOpenPopup());
}

void Notices::Tick(double now, bool windowFocused, bool popupOpen)
{
    // The panel's renderer may drop its surface while this component lives on (disabled, then enabled with
    // a new one): the views go with it and are built again in the next set-up, or no notice would show.
    if (!UISystem::IsLiveContext(context))
    {
        ForgetViews();
        return;
    }
    const double dt = lastUpdate < 0 || now < lastUpdate ? 0.0 : std::min(now - lastUpdate, LargestStep);
    lastUpdate = now;
    stack.SetVisible(!popupOpen);
    if (windowFocused && !popupOpen)
    {
        const size_t n = std::min(views.size(), notices.size());
        for (size_t i = 0; i < n; ++i)
        {
            Entry& entry = notices[i];
            if (entry.kind != NoticeKind::Timed)
                continue;
            const double lines = std::max(1.0, std::round((double(views[i].height) - ViewChrome) / LineHeight));
            entry.remaining -= dt * _seconds / ((lines - 1) * SecondsPerExtraLine + _seconds);
        }
        size_t kept = 0;
        for (size_t i = 0; i < notices.size(); ++i)
        {
            const bool expired = i < n && notices[i].kind == NoticeKind::Timed && notices[i].remaining <= 0;
            if (expired)
                continue;
            // Never moved onto itself: a self-moved entry would lose its text.
            if (kept != i)
                notices[kept] = std::move(notices[i]);
            ++kept;
        }
        notices.resize(kept);
    }
    LayOut();
}

void Notices::LayOut()
{
    float y = 0;
    for (size_t i = 0; i < views.size(); ++i)
    {
        Slot& view = views[i];
        if (i >= notices.size())
        {
            if (view.root.IsVisible())
            {
                view.root.SetVisible(false);
                view.shownText.clear();
                view.shownHeader.clear();
                view.top = -1;
            }
            continue;
        }
        const Entry& entry = notices[i];
        std::string text = FormatText(entry);
        std::string header = entry.kind != NoticeKind::Timed ? "Tarnholm \xC2\xB7 " + entry.stamp : std::string();
        if (text != view.shownText || header != view.shownHeader)
        {
            view.shownText = std::move(text);
            view.shownHeader = std::move(header);
            view.header.SetVisible(!view.shownHeader.empty());
            view.header.SetText(view.shownHeader);
            view.text.SetText(view.shownText);
            const float margin = view.shownHeader.empty() ? MarginWithoutHeader : MarginWithHeader;
            UI::Style textStyle = view.text.GetStyle();
            textStyle.margin.top = margin;
            view.text.SetStyle(textStyle);
            view.height = margin + std::max(view.text.MeasureTextHeight(WrapWidth), MinTextHeight) + SpaceBelow;
            view.top = -1;
        }
        const bool clickable = bool(entry.onClick);
        if (clickable != view.clickable)
        {
            view.clickable = clickable;
            view.root.SetEnabled(clickable);
            UI::Style rootStyle = view.root.GetStyle();
            rootStyle.cursor = uint8_t(clickable ? UI::CursorKind::Pointer : UI::CursorKind::Default);
            view.root.SetStyle(rootStyle);
        }
        view.timer.SetVisible(entry.kind == NoticeKind::Timed);
        if (entry.kind == NoticeKind::Timed)
        {
            const float width =
                entry.remaining < 0 ? 0.0f : float(std::round(std::min(1.0, entry.remaining / _seconds) * TimerWidth));
            if (width != view.timer.GetWidth())
                view.timer.SetWidth(width, 0);
        }
        if (view.top != y)
        {
            view.top = y;
            UI::Style rootStyle = view.root.GetStyle();
            rootStyle.top = NoticePixels(y);
            rootStyle.height = NoticePixels(view.height);
            rootStyle.margin.top = 0;
            view.root.SetStyle(rootStyle);
        }
        view.root.SetVisible(true);
        y += view.height + _spacing;
    }
}
