// Chat lines from the server on arbitrary bytes: the first byte picks the sender (negative, a player
// with a badge, or one without), the second the role, then the name up to the first NUL and the text after
// it (the text may be up to 64 KiB of anything: broken UTF-8, markup, tabs). Each line goes through
// HudChat::Receive, the rows are laid out and timed, and the sender's badge gets the name and bubble. The
// lines never exceed the limit, and the rows show the name and the text exactly as received.
#include "UI/HudChat.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace Quillfern;

namespace
{
double FuzzNow = 100;
double FuzzClock() { return FuzzNow; }

UINode MakeChildren(const UINode& parent, std::initializer_list<const char*> names)
{
    UI::Context& c = *parent.context;
    const UI::ElementHandle root = c.CreateElement();
    c.AppendChild(parent.element, root);
    for (const char* name : names)
    {
        const UI::ElementHandle child = c.CreateElement();
        c.AppendChild(root, child);
        c.SetId(child, UI::StyleHash(name));
        c.SetRichText(child, true);
    }
    return {&c, root};
}

std::unique_ptr<HudChat> chat;

// The UI system lives for the whole run; it goes at exit, before the leak check.
void TearDown()
{
    chat.reset();
    UISystem::Terminate();
    Settings::Terminate();
    WindowSystem::Terminate();
}

HudChat& Chat()
{
    if (chat)
        return *chat;
    WindowSystem::Initialize(WindowSystemConfig{true});
    Settings::Initialize({});
    UISystem::Initialize();
    // Registered after the systems made their own process-wide state, so it runs before that state goes.
    std::atexit(&TearDown);
    WidgetInternal::SetClock(&FuzzClock);
    UI::Context* context = UISystem::GetSurfaceContext(UISystem::CreateSurface({800, 600}, 1.0f));
    const UINode root{context, context->GetRoot()};
    for (const char* id : {"scroll", "input", "badges"})
    {
        const UI::ElementHandle element = context->CreateElement();
        context->AppendChild(root.element, element);
        context->SetId(element, UI::StyleHash(id));
    }
    const UINode scroll = root.FindChild("scroll");
    const UI::ElementHandle content = context->CreateElement();
    context->AppendChild(scroll.element, content);
    context->SetId(content, UI::StyleHash("scroll/Viewport/Content"));
    chat = std::make_unique<HudChat>();
    chat->_scroll = "scroll";
    chat->_input = "input";
    chat->_badges = "badges";
    chat->finder = [root](std::string_view name) { return root.FindChild(name); };
    chat->rowFactory = [](const UINode& parent) {
        return MakeChildren(parent, {"Background", "Selection", "LabelPanel", "LabelText", "DescriptionText", "TimeText"});
    };
    chat->badgeFactory = [](const UINode& parent) {
        return MakeChildren(parent, {"MessageTextPanel", "MessageColor", "ChatText", "PlayerNikNamePanel", "LabelColor",
                                     "PlayerNikName", "Inventory", "Chatting"});
    };
    if (!chat->SetupWith(chat->finder) || chat->badges.size() != HudChat::BadgeCount)
        std::abort();
    chat->badges[0].playerId = 1;
    return *chat;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536 + 64)
        return 0;
    HudChat& chat = Chat();
    const int32_t playerId = data[0] < 85 ? -1 - int32_t(data[0]) : data[0] < 170 ? 1 : int32_t(data[0]);
    const uint32_t role = data[1] == 255 ? 0xFFFFFFFFu : data[1];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = rest.find('\0');
    const std::string_view name = rest.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

    chat.Receive(playerId, role, name, text);
    FuzzNow += 37;
    chat.LayOut(600, -1);
    if (chat.lines.size() > HudChat::MostLines || chat.rows.size() < chat.lines.size())
        std::abort();
    // Row 0 shows the newest line, as received and never read as markup.
    const ChatRow& newest = chat.rows[0];
    if (newest.DescriptionText.GetText() != text || newest.LabelText.GetText() != std::string(name) + ":")
        std::abort();
    if (playerId == 1 && chat.badges[0].ChatText.GetText() != text)
        std::abort();
    return 0;
}
