// HudChat: the line limit, sending, rows (newest at the bottom, never markup), relative times, role
// colours, opening keys; and the badges' nearness, projection, bubbles and indicators.
#include "GameUITestSupport.h"
#include "Net/GameClient.h"
#include "Net/GameClientHooks.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudChat.h"
#include "UI/Lang.h"

#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <cmath>
#include <cstring>

namespace Quillfern::GameUITesting
{
namespace
{
class HudChatTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        chat = std::make_unique<HudChat>();
        chat->_scroll = "scroll";
        chat->_input = "input";
        chat->_closed = "closed";
        chat->_badges = "badges";
        chat->finder = [this](std::string_view name) { return UINode{context, context->GetRoot()}.FindChild(name); };
        chat->rowFactory = [this](const UINode& parent) {
            const UINode root = Plain(parent.element);
            for (const char* name : {"Background", "Selection", "LabelPanel"})
                Plain(root.element, name);
            for (const char* name : {"LabelText", "DescriptionText", "TimeText"})
            {
                const UINode text = Widget(WidgetInternal::GraphicKind::Text, {}, root.element);
                context->SetId(text.element, UI::StyleHash(name));
                context->SetRichText(text.element, true); // as a document's text would be by default
            }
            return root;
        };
        chat->badgeFactory = [this](const UINode& parent) {
            const UINode root = Plain(parent.element);
            for (const char* name : {"MessageTextPanel", "MessageColor", "PlayerNikNamePanel", "LabelColor", "Inventory",
                                     "Chatting"})
                Plain(root.element, name);
            for (const char* name : {"ChatText", "PlayerNikName"})
            {
                const UINode text = Widget(WidgetInternal::GraphicKind::Text, {}, root.element);
                context->SetId(text.element, UI::StyleHash(name));
                context->SetRichText(text.element, true);
            }
            return root;
        };
        scroll = Plain({}, "scroll");
        content = Plain(scroll.element, "scroll/Viewport/Content");
        input = Widget(WidgetInternal::GraphicKind::Rect, {{"input-text", "field"}});
        context->SetId(input.element, UI::StyleHash("input"));
        field = Widget(WidgetInternal::GraphicKind::Text, {}, input.element);
        context->SetId(field.element, UI::StyleHash("field"));
        Plain({}, "closed");
        Plain({}, "badges");
        ASSERT_TRUE(chat->SetupWith(chat->finder));
    }
    void TearDown() override
    {
        chat.reset();
        GameUIFixture::TearDown();
    }
    bool RichText(const UINode& node) const
    {
        return (node.context->GetElement(node.element)->flags & UI::ElementFlags::RichText) != 0;
    }

    std::unique_ptr<HudChat> chat;
    UINode scroll;
    UINode content;
    UINode input;
    UINode field;
};

TEST_F(HudChatTest, TheHundredthLineIsKeptAndTheNextDropsTheOldestTen)
{
    for (int i = 0; i < 99; ++i)
        chat->Receive(-1, 0, "sys", std::to_string(i));
    chat->Receive(-1, 0, "sys", "99");
    EXPECT_EQ(chat->lines.size(), 100u);
    chat->Receive(-1, 0, "sys", "100");
    ASSERT_EQ(chat->lines.size(), 91u);
    EXPECT_EQ(chat->lines.front().text, "10");
    EXPECT_EQ(chat->lines.back().text, "100");
}

TEST_F(HudChatTest, SendingClearsTheInputAndTheTypingIndicator)
{
    for (const char* text : {".", " .", "hello"})
    {
        input.SetText(text);
        chat->typingUntil = TestNow + 10;
        EXPECT_TRUE(chat->IsTyping());
        chat->Send(); // no game client: nothing goes out, the input still clears
        EXPECT_EQ(input.GetText(), "") << text;
        EXPECT_FALSE(chat->IsTyping()) << text;
    }
    // An edit keeps the indicator on for 4.5 s.
    context->GetHandlers(field.element).onTextChanged("h");
    TestNow += 4.49;
    EXPECT_TRUE(chat->IsTyping());
    TestNow += 0.02;
    EXPECT_FALSE(chat->IsTyping());
}

TEST_F(HudChatTest, RowsStackNewestAtTheBottomAndNeverReadMarkup)
{
    chat->Receive(-1, 0, "<b>old</b>", "first <color=red>line</color>");
    chat->Receive(-1, 0, "new", "second");
    chat->LayOut(600, -1);
    ASSERT_EQ(chat->rows.size(), 2u);
    const ChatRow& newest = chat->rows[0];
    const ChatRow& oldest = chat->rows[1];
    EXPECT_EQ(newest.DescriptionText.GetText(), "second");
    EXPECT_EQ(oldest.LabelText.GetText(), "<b>old</b>:");
    EXPECT_FALSE(RichText(oldest.LabelText));
    EXPECT_FALSE(RichText(oldest.DescriptionText));
    EXPECT_EQ(oldest.root.GetStyle().top.value, 0.0f);
    EXPECT_GT(newest.root.GetStyle().top.value, 0.0f);
    EXPECT_FALSE(chat->layoutDirty);

    // A right click copies the line's text alone.
    context->GetHandlers(oldest.Background.element).onSecondaryClick();
    EXPECT_EQ(WindowSystem::GetClipboardText(), "first <color=red>line</color>");
}

TEST_F(HudChatTest, RelativeTimesStepFromMinutesToHoursToDays)
{
    StringTableAsset table;
    std::string error;
    ASSERT_TRUE(table.Parse("key,en,ru,zh\nchat_time_now,now,,\nchat_time_minutes,{0} min,,\n"
                            "chat_time_hours,{0} h {0},,\nchat_time_days,days,,\n",
                            error))
        << error;
    Lang::SetStringTable(&table);
    chat->Receive(-1, 0, "a", "b");
    chat->LayOut(600, -1);
    const struct
    {
        double minutes;
        const char* text;
    } cases[] = {{0.99, "now"}, {59.5, "59 min"}, {60, "1 h {0}"}, {1439, "23 h {0}"}, {1440, "days"}};
    const double received = chat->lines[0].receivedAt;
    for (const auto& c : cases)
    {
        TestNow = received + c.minutes * 60;
        chat->UpdateTimes(false);
        EXPECT_EQ(chat->rows[0].TimeText.GetText(), c.text) << c.minutes;
    }
    // Within the second after a refresh nothing is rewritten.
    TestNow += 0.5 * 60 * 60 * 24;
    chat->rows[0].TimeText.SetText("kept");
    chat->UpdateTimes(false);
    EXPECT_EQ(chat->rows[0].TimeText.GetText(), "kept");
    Lang::SetStringTable(nullptr);
}

TEST_F(HudChatTest, RolesFromSixOnUseRoleOnesColours)
{
    for (int i = 0; i < 24; ++i)
        chat->_roleColors.push_back({float(i), 0, 0, 1});
    EXPECT_EQ(chat->GetRoleColor(0, 0).r, 0.0f);
    EXPECT_EQ(chat->GetRoleColor(5, 3).r, 23.0f);
    EXPECT_EQ(chat->GetRoleColor(6, 1).r, 5.0f);
    EXPECT_EQ(chat->GetRoleColor(4000000000u, 2).r, 6.0f);
    chat->_roleColors.resize(4);
    EXPECT_EQ(chat->GetRoleColor(1, 0), (Color{1, 1, 1, 1}));
}

TEST_F(HudChatTest, EnterOpensTheInputUnlessAltIsHeldAndSlashStartsACommand)
{
    chat->HandleOpenKeys(true, false, true);
    EXPECT_FALSE(input.IsInputFocused());
    input.SetText("");
    chat->HandleOpenKeys(false, true, false);
    EXPECT_EQ(input.GetText(), "/");
    input.SetText("draft");
    chat->HandleOpenKeys(false, true, false);
    EXPECT_EQ(input.GetText(), "draft");
}

TEST_F(HudChatTest, BadgesAreNearInsideEightUnitsInFront)
{
    const Vec3 camera{0, 0, 0};
    const Vec3 forward{0, 0, 1};
    EXPECT_FALSE(HudChat::IsNear({0, 0, 8}, camera, forward));
    EXPECT_TRUE(HudChat::IsNear({0, 0, 7.99f}, camera, forward));
    EXPECT_FALSE(HudChat::IsNear({3, 0, 0.5f}, camera, forward)) << "beside the camera";
    EXPECT_FALSE(HudChat::IsNear({0, 0, -2}, camera, forward)) << "behind";
}

TEST_F(HudChatTest, BadgesShowInsideTheExtendedScreenOnly)
{
    ASSERT_EQ(chat->badges.size(), HudChat::BadgeCount);
    PlayerBadge& badge = chat->badges[0];
    EXPECT_FALSE(RichText(badge.ChatText));
    EXPECT_FALSE(RichText(badge.PlayerNikName));
    badge.playerId = 3;
    const float w = 800, h = 600, f = 1;
    const float fx = f / (w / h);
    // x = ((fx * v.x / v.z) * 0.5 + 0.5) * w, so v.x for a wanted x at depth 1 is (x / w - 0.5) * 2 / fx.
    const auto at = [&](float xOverW) { return Vec3{(xOverW - 0.5f) * 2 / fx, 0, 1}; };
    EXPECT_TRUE(chat->PlaceBadge(badge, at(1.24f), Mat4::Identity(), f, w, h, 1, TestNow));
    EXPECT_TRUE(badge.root.IsVisible());
    EXPECT_NEAR(badge.root.GetStyle().left.value, 1.24f * w, 0.05f);
    EXPECT_FALSE(chat->PlaceBadge(badge, at(1.2501f), Mat4::Identity(), f, w, h, 1, TestNow));
    EXPECT_FALSE(badge.root.IsVisible());
    EXPECT_FALSE(chat->PlaceBadge(badge, {0, 0, -1}, Mat4::Identity(), f, w, h, 1, TestNow)) << "behind";
    EXPECT_EQ(badge.playerId, 3) << "a hidden badge keeps its player";
}

TEST_F(HudChatTest, BubblesLiveFiveOrTenSecondsByLength)
{
    PlayerBadge& badge = chat->badges[0];
    const struct
    {
        size_t bytes;
        double life;
        bool shown;
    } cases[] = {{0, 5, false}, {49, 5, true}, {50, 10, true}};
    for (const auto& c : cases)
    {
        chat->ShowBadgeMessage(badge, std::string(c.bytes, 'a'));
        EXPECT_EQ(badge.messageHideAt, TestNow + c.life) << c.bytes;
        EXPECT_EQ(badge.MessageTextPanel.IsVisible(), c.shown) << c.bytes;
    }
    EXPECT_EQ(HudChat::BubbleWidth(767), 799.0f);
    EXPECT_EQ(HudChat::BubbleWidth(768), 800.0f);
    EXPECT_EQ(HudChat::BubbleWidth(5000), 800.0f);

    // Receive fills the bubble of a player who has a badge, never claims one.
    badge.playerId = 4;
    chat->Receive(4, 0, "<i>n</i>", "hi");
    EXPECT_EQ(badge.ChatText.GetText(), "hi");
    EXPECT_EQ(badge.PlayerNikName.GetText(), "<i>n</i>");
    chat->Receive(5, 0, "m", "x");
    EXPECT_EQ(chat->FindBadge(5, false), nullptr);
    chat->ForgetPlayer(4);
    EXPECT_EQ(badge.playerId, PlayerBadge::Free);
}

TEST_F(HudChatTest, TypingFramesCycleAndTheInventoryShiftsTheIndicator)
{
    PlayerBadge& badge = chat->badges[0];
    for (uint64_t frame : {11u, 12u, 13u})
        chat->_typingFrames.emplace_back(frame);
    chat->_typingFrameSeconds = 0.5f;
    std::vector<uint32_t> counters;
    for (int step = 0; step < 8; ++step)
    {
        chat->ShowIndicators(badge, true, 2 | 4, TestNow);
        counters.push_back(badge.typingFrameCounter);
        TestNow += 0.25;
    }
    EXPECT_EQ(counters, (std::vector<uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_TRUE(badge.Chatting.IsVisible());
    EXPECT_TRUE(badge.Inventory.IsVisible());
    EXPECT_EQ(badge.Chatting.GetStyle().margin.left, 56.0f);
    chat->ShowIndicators(badge, false, 2 | 4, TestNow);
    EXPECT_FALSE(badge.Chatting.IsVisible());
    EXPECT_FALSE(badge.Inventory.IsVisible());
    EXPECT_EQ(badge.Chatting.GetStyle().margin.left, 0.0f);
}
} // namespace
} // namespace Quillfern::GameUITesting

namespace Quillfern::GameUITesting
{
namespace
{
// The server's stats and chat frames, through the game client's frame handling, reach the HUD and the chat.
TEST_F(HudChatTest, StatsAndChatFramesReachTheHudAndTheChat)
{
    Hud hud;
    hud._fps = "fps";
    hud._fills = {"bar"};
    hud.finder = chat->finder;
    const UINode counter = Plain({}, "fps");
    const UINode bar = Widget(WidgetInternal::GraphicKind::Image, {{"type", "filled"}});
    context->SetId(bar.element, UI::StyleHash("bar"));
    hud.OnEnable();
    hud.Tick(0, 0);
    chat->OnEnable();
    const GameClientHooks saved = GameClient::Hooks();
    FillScreenClientHooks(GameClient::Hooks());
    GameClient client; // not connected, no remote players: every line is stored

    std::vector<uint8_t> stats(48, 0);
    stats[0] = 13;
    const float pairs[8] = {1, 4, 2, 4, 3, 4, 4, 4};
    std::memcpy(stats.data() + 4, pairs, sizeof pairs);
    client.HandleFrame(stats);
    EXPECT_EQ(counter.GetText(), "FPS: 0   Online: 1");
    EXPECT_FLOAT_EQ(State(bar)->fillAmount, 0.25f);

    std::vector<uint8_t> line(40, 0);
    line[0] = 14;
    line[4] = 9;  // player 9
    line[8] = 2;  // role 2
    line[12] = 'A'; // the name, UTF-16
    const std::string text = "hi <b>there</b>";
    line.insert(line.end(), text.begin(), text.end());
    client.HandleFrame(line);
    ASSERT_EQ(chat->lines.size(), 1u);
    EXPECT_EQ(chat->lines[0].playerId, 9);
    EXPECT_EQ(chat->lines[0].role, 2u);
    EXPECT_EQ(chat->lines[0].name, "A");
    EXPECT_EQ(chat->lines[0].text, text);

    GameClient::Hooks() = saved;
    chat->OnDisable();
    hud.OnDisable();
}
} // namespace
} // namespace Quillfern::GameUITesting

namespace Quillfern::GameUITesting
{
namespace
{
// The chat and the badges with characters in a scene and a game client that knows them.
class HudChatSceneTest : public HudChatTest
{
protected:
    void SetUp() override
    {
        HudChatTest::SetUp();
        ASSERT_TRUE(SceneSystem::Initialize());
        level = SceneSystem::CreateScene("Level");
        local = &MakeObject("Local", {0, 0, 0});
        client.localPlayer = local->AddComponent(Skeleton::StaticType()); // any component stands for the character
        client.ownId = 7;
        client.OnEnable();
        // The local character's own slot, as its component fills it in the game.
        savedHooks = GameClient::Hooks();
        GameClient::Hooks().localResolves = [](uint64_t handle) { return Component::Resolve(handle) != nullptr; };
    }
    void TearDown() override
    {
        GameClient::Hooks() = savedHooks;
        client.OnDisable();
        SceneSystem::UnloadAllScenes();
        while (!SceneSystem::Get().destroyQueue.empty())
            SceneSystem::FlushDestroyQueue();
        SceneSystem::Terminate();
        HudChatTest::TearDown();
    }
    SceneObject& MakeObject(const char* name, const Vec3& position)
    {
        SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(name, level, 0));
        object->SetLocalPosition(position);
        return *object;
    }
    void Remote(int32_t id, const Vec3& position)
    {
        client.remotePlayers[id] = MakeObject(("Remote" + std::to_string(id)).c_str(), position).GetHandle();
    }

    uint64_t level = 0;
    SceneObject* local = nullptr;
    GameClient client;
    GameClientHooks savedHooks;
};

TEST_F(HudChatSceneTest, TheLocalTabDropsLinesFromFiveUnitsOn)
{
    Remote(5, {4.99f, 0, 0});
    Remote(6, {0, 0, 5.0f});
    const UINode tab = Widget(WidgetInternal::GraphicKind::Image, {{"toggle-on", "true"}});
    Paint(); // a control finishes its set-up on its first painted frame
    chat->localTab = tab;
    const struct
    {
        int32_t id;
        bool stored;
    } cases[] = {{5, true}, {6, false}, {7, true}, {-3, true}, {99, false}};
    for (const auto& c : cases)
    {
        const size_t before = chat->lines.size();
        chat->Receive(c.id, 1, "n", "t");
        EXPECT_EQ(chat->lines.size(), before + (c.stored ? 1 : 0)) << c.id;
    }
    // With the tab off, far players are heard too; unknown ones still are not.
    tab.SetToggle(false, false);
    chat->Receive(6, 1, "n", "t");
    chat->Receive(99, 1, "n", "t");
    EXPECT_EQ(chat->lines.size(), 4u);
}

TEST_F(HudChatSceneTest, AssignmentGivesBadgesToNearPlayersAndTheOwnCharacter)
{
    Remote(1, {0, 0, 7.99f});
    Remote(2, {0, 0, 8.0f});
    Remote(3, {0, 0, -2.0f});
    SceneObject& camera = MakeObject("Camera", {0, 0, 0});
    client.lookJson = R"({"PlayerName":"Me"})";
    chat->AssignBadges(client, local, true, camera);
    EXPECT_NE(chat->FindBadge(1, false), nullptr);
    EXPECT_EQ(chat->FindBadge(2, false), nullptr);
    EXPECT_EQ(chat->FindBadge(3, false), nullptr);
    ASSERT_NE(chat->FindBadge(7, false), nullptr);
    EXPECT_EQ(chat->FindBadge(7, false)->PlayerNikName.GetText(), "Me");

    // The camera close to the own character frees its badge; a player walking away frees theirs.
    SceneObject::Resolve(client.remotePlayers[1])->SetLocalPosition({0, 0, 9});
    chat->AssignBadges(client, local, false, camera);
    EXPECT_EQ(chat->FindBadge(7, false), nullptr);
    EXPECT_EQ(chat->FindBadge(1, false), nullptr);
}
} // namespace
} // namespace Quillfern::GameUITesting

namespace Quillfern::GameUITesting
{
namespace
{
TEST_F(HudChatSceneTest, TypingFreesTheCursorLockAndLeavingTheInputRestoresIt)
{
    bool locked = true;
    int toggles = 0;
    GameScreenHooks& hooks = GameScreenHooks::Get();
    const GameScreenHooks saved = hooks;
    hooks.isLockMode = [&locked](uint64_t) { return locked; };
    hooks.toggleLockMode = [&](uint64_t) {
        locked = !locked;
        ++toggles;
    };
    const UINode closeButton = chat->closed;
    chat->OnUpdate();
    EXPECT_FALSE(closeButton.IsVisible());

    input.FocusInput();
    chat->OnUpdate();
    EXPECT_FALSE(locked) << "the cursor is free while typing";
    EXPECT_TRUE(closeButton.IsVisible());
    context->SetFocus({});
    chat->OnUpdate();
    EXPECT_TRUE(locked);
    EXPECT_EQ(toggles, 2);

    // A player who was not in lock mode is not put into it.
    locked = false;
    input.FocusInput();
    chat->OnUpdate();
    context->SetFocus({});
    chat->OnUpdate();
    EXPECT_FALSE(locked);
    EXPECT_EQ(toggles, 2);
    hooks = saved;
}
} // namespace
} // namespace Quillfern::GameUITesting

namespace Quillfern::GameUITesting
{
namespace
{
TEST_F(HudChatTest, ResizingFollowsThePointerBetweenTheMinimumAndTheContainer)
{
    const struct
    {
        float x, y;
        float width, height, marginTop;
    } cases[] = {
        // Below the minimum: 520 x 220. Far beyond: the container - 128 + 20. In between: the pointer + 20.
        {100, 500, 520, 220 + 220, -220},
        {5000, -5000, 800 - 128 + 20, 600 - 128 + 20 + 220, -(600 - 128 + 20)},
        {600, 200, 600 + 20, 400 + 20 + 220, -(400 + 20)},
    };
    for (const auto& c : cases)
    {
        const UINode container = Plain();
        UI::Style box = container.GetStyle();
        box.position = 1;
        box.left = box.top = Px(0);
        box.width = Px(800);
        box.height = Px(600);
        container.SetStyle(box);
        const UINode panel = Plain(container.element);
        SetBox(panel, 300, 220);
        chat->resizePanel = panel;
        context->UpdateLayout();
        UI::InputEvent move;
        move.kind = uint8_t(UI::InputEventKind::PointerMove);
        move.position[0] = int32_t(c.x);
        move.position[1] = int32_t(c.y);
        context->PushInputEvent(move);
        context->Update();
        chat->Resize();
        const UI::Style& style = panel.GetStyle();
        EXPECT_EQ(style.width.value, c.width) << c.x << "," << c.y;
        EXPECT_EQ(style.height.value, c.height) << c.x << "," << c.y;
        EXPECT_EQ(style.margin.top, c.marginTop) << c.x << "," << c.y;
    }
}
} // namespace
} // namespace Quillfern::GameUITesting
