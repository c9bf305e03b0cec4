#pragma once
// Notices: the stack of short messages over the screen (warnings, the saved-screenshot message, the
// server's push notifications and announcements, the update offer, the server-restart countdown). It
// lives on the object carrying the notices panel and is the process-wide instance while enabled; game
// code pushes into Notices::Instance() after checking it for null. A fixed number of views, built once from
// a UI document template under the stack element, show the first notices of the list top to bottom;
// Timed notices age out (only while the game window has the focus and no popup is open), a click on a
// notice removes it and then runs its action, its close button removes it without the action.
//
//   if (Notices* notices = Notices::Instance())
//       notices->Push(Lang::Get("screenshot_saved"), NoticeKind::Timed, [path] { OS::ShowInFolder(path); });
//
// Main thread only.
#include "UI/NoticeKind.h"
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class UIDocumentAsset;
}

// Reflected "Notices": base Behavior, creatable, ticks OnUpdate; fields _stack, _template, _seconds,
// _spacing, _shownMax.
class Notices : public Quillfern::Behavior
{
    QF_REFLECTED(Notices, Quillfern::Behavior)
public:
    struct Entry
    {
        NoticeKind kind = NoticeKind::Timed;
        std::string text; // empty for Restart
        int32_t count = 1;
        double remaining = 0; // seconds of life left (Timed only)
        double deadline = 0;  // real-time clock value of the restart (Restart only)
        std::string reason;   // "update" selects the update wording (Restart only)
        std::string stamp;    // "HH:MM" of the last push
        std::function<void()> onClick;
    };
    struct Slot
    {
        Quillfern::UINode root;
        Quillfern::UINode header;
        Quillfern::UINode text;
        Quillfern::UINode close;
        Quillfern::UINode timer;
        std::string shownText;
        std::string shownHeader;
        float height = 0;
        float top = -1; // -1: place at the next layout
        bool clickable = false;
    };

    // The layout's constants, in px and seconds.
    static constexpr float WrapWidth = 528;
    static constexpr float MinTextHeight = 27;
    static constexpr float MarginWithHeader = 44;
    static constexpr float MarginWithoutHeader = 16;
    static constexpr float SpaceBelow = 16;
    static constexpr float TimerWidth = 576;
    static constexpr float LineHeight = 27;
    static constexpr float ViewChrome = 32;
    static constexpr double SecondsPerExtraLine = 1.5;
    static constexpr double LargestStep = 0.25;
    static constexpr double RestartNowBelow = 0.5;
    static constexpr double LongestCountdown = 1e9;
    // Notices kept at most besides the restart countdown; a new text pushed beyond it is dropped.
    static constexpr size_t MostNotices = 200;

    static Notices* Instance();

    // Adds a notice, or refreshes the one of the same kind and byte-equal text (count + 1, full life, new
    // stamp, the new action when one is given); an empty text, or a new one with the list full, is ignored.
    void Push(std::string_view text, NoticeKind kind, std::function<void()> onClick = {});
    // Starts the restart countdown at the top of the list, or moves the deadline and reason of the one there.
    void PushRestart(double seconds, std::string_view reason);
    void RemoveRestart();
    void Clear();
    // Removes the notice shown at index; with runAction its action runs afterwards (it may push notices).
    // An index outside the list does nothing.
    void Dismiss(size_t index, bool runAction);

    // What a notice's view shows now: the restart countdown, or the text with its count from 2 pushes on.
    std::string FormatText(const Entry& entry) const;
    static std::string ClockStamp();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    // Builds _shownMax views (at most one per notice that can be kept) under the stack element from the
    // template. False (nothing kept) without a stack.
    bool SetupViews(Quillfern::UI::Context& context, Quillfern::UINode stack, Quillfern::UIDocumentAsset& templateDocument);
    // One frame at the real-time clock value now: the step (capped), the stack hidden while a popup is
    // open, ageing and expiry only while the game window has the focus and no popup is open, then layout.
    void Tick(double now, bool windowFocused, bool popupOpen);
    void LayOut();

    std::string _stack;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _template;
    float _seconds = 6.0f;
    float _spacing = 8.0f;
    uint32_t _shownMax = 4;

    bool setUp = false;
    Quillfern::UI::Context* context = nullptr;
    std::vector<Entry> notices;
    std::vector<Slot> views;
    double lastUpdate = -1.0;
    Quillfern::UINode stack;

private:
    bool Setup();
    // Drops the views and the panel's context; the notice list stays.
    void ForgetViews();
};
