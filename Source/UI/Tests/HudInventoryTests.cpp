// HudInventory: item events over the own list and the world's entries, the coin total, the weight text,
// the list rows, the count and drop questions, the coins line, transfers and the target label.
#include "GameUITestSupport.h"
#include "Settings/Tests/StillDisplayPlatform.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudInventory.h"
#include "UI/HudSettings.h"
#include "UI/Lang.h"
#include "World/WorldItems.h"

#include <Quillfern/Core/Time.h>

#include <limits>
#include <memory>

namespace Quillfern::GameUITesting
{
namespace
{
Item MakeItem(uint8_t id, int32_t kind, float price = 0, bool worn = false, int32_t count = 0)
{
    Item item;
    item.id[0] = id;
    item.kind = kind;
    item.price = price;
    item.worn = worn;
    item.count = count;
    return item;
}

HudInventory::Id IdOf(uint8_t b)
{
    HudInventory::Id id{};
    id[0] = b;
    return id;
}

ItemEventHeader Event(int32_t type, uint8_t id)
{
    ItemEventHeader header;
    header.eventType = type;
    header.id = IdOf(id);
    return header;
}

std::vector<uint8_t> Kinds(const std::vector<Item>& items)
{
    std::vector<uint8_t> ids;
    for (const Item& item : items)
        ids.push_back(item.id[0]);
    return ids;
}

// A decoded request frame: its type, id byte and item id bytes.
struct SentItemFrame
{
    int32_t type = 0;
    uint8_t id = 0;
    std::vector<uint8_t> items;
    std::string text;
};

class HudInventoryTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        inventory = std::make_unique<HudInventory>();
        world = std::make_unique<WorldItems>();
        hud = std::make_unique<Hud>();
        world->OnEnable();
        hud->OnEnable();
        inventory->OnEnable();
        inventory->finder = [this](std::string_view name) { return UINode{context, context->GetRoot()}.FindChild(name); };
        inventory->frameSink = [this](std::span<const uint8_t> frame) {
            ItemEventHeader header;
            ASSERT_TRUE(WireItemEvent::Decode(frame, header));
            SentItemFrame sent{header.eventType, header.id[0], {}, header.name};
            for (const Item& item : WireItem::DecodeList(frame.subspan(WireItem::HeaderSize)))
                sent.items.push_back(item.id[0]);
            sends.push_back(sent);
        };
        inventory->_inventory = "inventory";
        inventory->_weight = "weight";
        inventory->_coins = "coins";
        inventory->_count = "count";
        inventory->_countText = "countText";
        inventory->_dropQuestion = "drop";
        inventory->_itemText = "itemText";
        Plain({}, "inventory");
        Plain({}, "count");
        Plain({}, "countText");
        Plain({}, "drop").SetVisible(false);
        Plain({}, "itemText");
        for (const char* name : {"weight", "coins"})
            context->SetId(Widget(WidgetInternal::GraphicKind::Text).element, UI::StyleHash(name));
        inventory->ownId = IdOf(200);
    }
    void TearDown() override
    {
        inventory->OnDisable();
        hud->OnDisable();
        world->OnDisable();
        inventory.reset();
        world.reset();
        hud.reset();
        GameUIFixture::TearDown();
    }
    UINode Find(std::string_view name) { return UINode{context, context->GetRoot()}.FindChild(name); }
    WorldItemEntry& AddEntry(WorldItemKind kind, uint8_t id, std::vector<Item> items)
    {
        WorldItemEntry entry;
        entry.kind = kind;
        entry.id = IdOf(id);
        entry.text = "text-" + std::to_string(id);
        entry.displayName = "name-" + std::to_string(id);
        entry.items = std::move(items);
        world->entries.push_back(std::move(entry));
        return world->entries.back();
    }
    void Apply(int32_t type, uint8_t id, std::vector<Item> items = {}) { inventory->ApplyItemEvent(Event(type, id), items); }

    std::unique_ptr<HudInventory> inventory;
    std::unique_ptr<WorldItems> world;
    std::unique_ptr<Hud> hud;
    std::vector<SentItemFrame> sends;
};
} // namespace

TEST_F(HudInventoryTest, ItemEventsChangeTheOwnListAndTheWorldEntriesAndTheCoinTotalFollows)
{
    Apply(11, 200, {MakeItem(1, 33), MakeItem(2, 34), MakeItem(3, 34), MakeItem(4, 34), MakeItem(5, 7)});
    EXPECT_EQ(hud->bits, 3001);
    WorldItemEntry& box = AddEntry(WorldItemKind::Container, 50, {MakeItem(60, 9)});
    inventory->containerTargeted = true;
    inventory->containerId = IdOf(50);

    // Three large coins into the container: the own total drops by 3000, moved copies are not worn.
    inventory->ownItems[1].worn = true;
    Apply(16, 50, {MakeItem(2, 34), MakeItem(3, 34), MakeItem(4, 34)});
    EXPECT_EQ(Kinds(inventory->ownItems), (std::vector<uint8_t>{1, 5}));
    EXPECT_EQ(Kinds(box.items), (std::vector<uint8_t>{60, 2, 3, 4}));
    EXPECT_FALSE(box.items[1].worn);
    EXPECT_EQ(hud->bits, 1);

    Apply(17, 50, {MakeItem(3, 34)});
    EXPECT_EQ(Kinds(box.items), (std::vector<uint8_t>{60, 2, 4}));
    EXPECT_EQ(hud->bits, 1001);

    // Removal of present and absent ids keeps the order of the others; additions go to the named list.
    Apply(14, 50, {MakeItem(99, 1), MakeItem(2, 34)});
    EXPECT_EQ(Kinds(box.items), (std::vector<uint8_t>{60, 4}));
    Apply(15, 50, {MakeItem(61, 9)});
    EXPECT_EQ(Kinds(box.items), (std::vector<uint8_t>{60, 4, 61}));
    Apply(15, 77, {MakeItem(62, 9)}); // an unknown list changes nothing
    EXPECT_EQ(box.items.size(), 3u);

    Apply(18, 50);
    EXPECT_TRUE(box.items.empty());
    EXPECT_EQ(Kinds(inventory->ownItems), (std::vector<uint8_t>{1, 5, 3, 60, 4, 61}));

    Apply(25, 200, {MakeItem(60, 9), MakeItem(61, 9)});
    EXPECT_EQ(Kinds(inventory->ownItems), (std::vector<uint8_t>{1, 5, 3, 4}));
    Apply(13, 200);
    EXPECT_TRUE(inventory->ownItems.empty());
    EXPECT_EQ(hud->bits, 0);
}

TEST_F(HudInventoryTest, WearingActsOnlyOnWearableItemsAndClientTypesAreIgnored)
{
    Item hat = MakeItem(1, 96);
    hat.wearable = true;
    Apply(11, 200, {hat, MakeItem(2, 7)});
    inventory->lists[0].visible = true;
    Apply(23, 2);
    EXPECT_FALSE(inventory->ownItems[1].worn);
    EXPECT_TRUE(inventory->lists[0].dirty); // still refreshed
    Apply(23, 1);
    EXPECT_TRUE(inventory->ownItems[0].worn);
    Apply(24, 1);
    EXPECT_FALSE(inventory->ownItems[0].worn);

    for (int32_t type : {7, 8, 9, 10, 19, 20, 21, 26, 1000})
    {
        inventory->lists[0].dirty = false;
        hud->SetBits(-5);
        Apply(type, 200, {MakeItem(9, 33)});
        EXPECT_FALSE(inventory->lists[0].dirty) << type;
        EXPECT_EQ(hud->bits, -5) << type;
        EXPECT_EQ(inventory->ownItems.size(), 2u) << type;
    }
    Apply(15, 200); // without items: dropped before any refresh
    EXPECT_FALSE(inventory->lists[0].dirty);
}

TEST_F(HudInventoryTest, WorldRemovalsClearOnlyTheirOwnTarget)
{
    const Item apple = MakeItem(1, 7);
    AddEntry(WorldItemKind::Container, 50, {});
    AddEntry(WorldItemKind::Container, 51, {});
    AddEntry(WorldItemKind::Stack, 52, {apple});
    inventory->containerTargeted = true;
    inventory->containerId = IdOf(50);
    Apply(2, 51);
    EXPECT_TRUE(inventory->containerTargeted);
    Apply(2, 50);
    EXPECT_FALSE(inventory->containerTargeted);

    inventory->TargetEntry(&world->entries.back(), 1.0f);
    EXPECT_TRUE(inventory->stackTargeted);
    Apply(4, 52);
    EXPECT_FALSE(inventory->stackTargeted);
    inventory->Interact(); // the stack is gone: nothing is taken
    EXPECT_TRUE(sends.empty());
}

TEST_F(HudInventoryTest, StoreContentsNeedTheTargetedStoreAndOpenTheShop)
{
    AddEntry(WorldItemKind::Store, 70, {});
    Apply(12, 71, {MakeItem(1, 7)});
    EXPECT_EQ(inventory->mode, HudInventory::Mode::None);
    inventory->storeTargeted = true;
    inventory->storeId = IdOf(70);
    inventory->markedItems.push_back({MakeItem(9, 9), 1});
    Apply(12, 71, {MakeItem(1, 7)});
    EXPECT_EQ(inventory->mode, HudInventory::Mode::Shop);
    EXPECT_EQ(inventory->storeId, IdOf(71));
    EXPECT_EQ(world->entries[0].id, IdOf(71));
    EXPECT_EQ(world->entries[0].items.size(), 1u);
    EXPECT_TRUE(inventory->markedItems.empty());

    // Leaving the shop names the store's text; a vanished store sends an empty one.
    inventory->ToggleInventory();
    world->entries.clear();
    inventory->Open(HudInventory::Mode::Shop);
    inventory->ToggleInventory();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].type, 9);
    EXPECT_EQ(sends[0].id, 71);
    EXPECT_EQ(sends[0].text, "text-70");
    EXPECT_EQ(sends[1].text, "");

    // Dead, the answer to a store request sent just before changes nothing: the death panel stays.
    AddEntry(WorldItemKind::Store, 72, {});
    inventory->storeId = IdOf(72);
    inventory->Open(HudInventory::Mode::None);
    inventory->ShowDeath();
    Apply(12, 73, {MakeItem(1, 7)});
    EXPECT_EQ(inventory->mode, HudInventory::Mode::Death);
    EXPECT_EQ(inventory->storeId, IdOf(72));
    EXPECT_TRUE(world->entries.back().items.empty());
}

TEST_F(HudInventoryTest, TheWeightTextTruncatesAndSaturatesServerFloats)
{
    inventory->weightLevel = 2;
    inventory->SetWeight(12.9f, 50.0f); // before setup: kept for it
    ASSERT_TRUE(inventory->Setup());
    const UINode weight = Find("weight");
    EXPECT_EQ(weight.GetText(), "12/20+(30)");
    EXPECT_EQ(weight.GetWidgetColor(), (Color{1, 1, 1, 1}));
    inventory->SetWeight(51.0f, 50.0f);
    EXPECT_EQ(weight.GetText(), "51/20+(30)");
    EXPECT_EQ(weight.GetWidgetColor(), (Color{1, 0, 0, 1}));
    inventory->SetWeight(std::numeric_limits<float>::quiet_NaN(), 1e30f);
    EXPECT_EQ(weight.GetText(), "0/20+(2147483627)");
    inventory->SetWeight(-1e30f, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(weight.GetText(), "-2147483648/20+(-2147483668)");
}

TEST(HudInventoryRows, RowsAreSortedByBytesGroupedInTheRestAndFlatWhenThePlaceSaysSo)
{
    const auto noMarks = [](const HudInventory::Id&) { return false; };
    std::vector<Item> own = {MakeItem(1, 34), MakeItem(2, 33), MakeItem(3, 34)};
    ItemRows rows = HudInventory::BuildRows(own, false, noMarks);
    const std::string small = WireItem::KeyText(33);
    const std::string large = WireItem::KeyText(34);
    const bool smallFirst = small < large;
    ASSERT_EQ(rows.texts.size(), 2u);
    EXPECT_EQ(rows.texts[smallFirst ? 0 : 1], small + " ");
    EXPECT_EQ(rows.texts[smallFirst ? 1 : 0], large + " (2)");

    // Shops hide coins and worn kinds; a marked item comes first with its own amount.
    std::vector<Item> shop = {MakeItem(1, 7, 0, false, 3), MakeItem(2, 7), MakeItem(3, 33), MakeItem(4, 96),
                              MakeItem(5, 98)};
    rows = HudInventory::BuildRows(shop, true, [](const HudInventory::Id& id) { return id[0] == 1; });
    ASSERT_EQ(rows.items.size(), 3u);
    EXPECT_EQ(rows.items[0].id[0], 1);
    EXPECT_TRUE(rows.items[0].marked);
    EXPECT_EQ(rows.texts[0], WireItem::KeyText(7) + " (3)");
    EXPECT_EQ(rows.texts[1 + (WireItem::KeyText(98) < WireItem::KeyText(7) ? 1 : 0)], WireItem::KeyText(7) + " ");

    // Worn items stand alone after marked ones; place 3 keeps the source order with amounts.
    std::vector<Item> flat = {MakeItem(1, 34, 0, false, 5), MakeItem(2, 33), MakeItem(3, 34)};
    flat[0].listKind = 3;
    rows = HudInventory::BuildRows(flat, false, noMarks);
    EXPECT_EQ(Kinds(rows.items), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(rows.texts[0], large + " (5)");
    EXPECT_TRUE(HudInventory::BuildRows({}, false, noMarks).items.empty());
}

TEST_F(HudInventoryTest, DropsOfManyAskForACountThenForConfirmation)
{
    std::vector<Item> apples;
    for (uint8_t i = 1; i <= 7; ++i)
        apples.push_back(MakeItem(i, 7));
    Apply(11, 200, std::vector<Item>(apples.begin(), apples.begin() + 6));
    inventory->ClickInventory(false, apples[2]);
    EXPECT_FALSE(inventory->countOpen);
    EXPECT_TRUE(Find("drop").IsVisible());
    inventory->ConfirmDrop();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 25);
    EXPECT_EQ(sends[0].id, 200);
    EXPECT_EQ(sends[0].items, (std::vector<uint8_t>{3}));

    Apply(11, 200, apples);
    inventory->ClickInventory(false, apples[0]);
    ASSERT_TRUE(inventory->countOpen);
    EXPECT_EQ(inventory->countMax, 7);
    EXPECT_EQ(Find("countText").GetText(), std::string(Lang::Get("ui_items_count_select")) + "\n1/7");
    inventory->StepCountAt(-1, 100.0);
    EXPECT_EQ(inventory->countCurrent, 1);
    for (int i = 0; i < 4; ++i)
        inventory->StepCountAt(1, 200.0 + 0.1 * i); // 2, then +10 capped at 7
    EXPECT_EQ(inventory->countCurrent, 7);
    inventory->StepCountAt(-1, 300.0);
    inventory->StepCountAt(-1, 300.3); // 0.3 s after a slow press: slow again
    inventory->StepCountAt(-1, 301.0);
    EXPECT_EQ(inventory->countCurrent, 4);
    inventory->StepCountAt(1, 302.0);
    EXPECT_EQ(inventory->countCurrent, 5);
    inventory->ConfirmCount();
    EXPECT_EQ(sends.size(), 1u); // nothing until the drop question is confirmed
    inventory->Open(HudInventory::Mode::Inventory);
    inventory->Interact();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].items, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A list row as the row document makes it: a rect (which doesn't take the pointer) over a panel image covering
// the row, hidden selection and markers, and the text.
TEST_F(HudInventoryTest, ARowTakesThePointerOverItsPanelAndTextAndAClickUsesItsItem)
{
    const auto place = [this](const UINode& node, float left, float top, float right, float bottom) {
        UI::Style style = node.GetStyle();
        style.position = 1;
        style.left = Px(left);
        style.top = Px(top);
        style.right = Px(right);
        style.bottom = Px(bottom);
        node.SetStyle(style);
    };
    inventory->rowFactory = [this, place](const UINode& parent) {
        const UINode root = Widget(WidgetInternal::GraphicKind::Rect, {}, parent.element);
        for (const char* name : {"Panel", "Selection", "Toggle", "ToggleShop"})
        {
            const UINode image = Widget(WidgetInternal::GraphicKind::Image, {}, root.element);
            context->SetId(image.element, UI::StyleHash(name));
            place(image, 0, 1, 0, 1);
        }
        const UINode text = Widget(WidgetInternal::GraphicKind::Text, {}, root.element);
        context->SetId(text.element, UI::StyleHash("Text"));
        place(text, 28, 16, 28, 16);
        return root;
    };
    inventory->_inventoryList = "list";
    const UINode list = Plain({}, "list");
    place(list, 0, 0, 400, 200);
    place(Plain(list.element, "list/Viewport/Content"), 0, 0, 0, 0);
    ASSERT_TRUE(inventory->Setup());
    Apply(11, 200, {MakeItem(1, 33), MakeItem(2, 164), MakeItem(3, 7)});
    inventory->Open(HudInventory::Mode::Inventory);
    inventory->OnUpdate();
    HudInventory::List& rows = inventory->lists[0];
    ASSERT_EQ(rows.rows.size(), 3u);

    const auto push = [this](UI::InputEventKind kind, float x, float y) {
        UI::InputEvent event;
        event.kind = uint8_t(kind);
        event.position[0] = int32_t(x);
        event.position[1] = int32_t(y);
        context->PushInputEvent(event);
        context->Update();
    };
    const float row = inventory->_rowHeight;
    const struct
    {
        const char* name;
        size_t index;
        float x, y;
    } cases[] = {
        {"over the panel", 1, 10, row + 4},
        {"over the text", 2, 100, 2 * row + 20},
        {"over the panel's gap at the top", 0, 200, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sends.clear();
        push(UI::InputEventKind::PointerMove, c.x, c.y);
        for (size_t i = 0; i < rows.rows.size(); ++i)
            EXPECT_EQ(rows.rows[i].hovered, i == c.index) << "row " << i;
        EXPECT_TRUE(rows.rows[c.index].selection.IsVisible());
        push(UI::InputEventKind::ButtonDown, c.x, c.y);
        push(UI::InputEventKind::ButtonUp, c.x, c.y);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].type, 19);
        EXPECT_EQ(sends[0].id, rows.items[c.index].id[0]);
    }
    // Below the last row nothing is hovered or used.
    sends.clear();
    push(UI::InputEventKind::PointerMove, 10, 3 * row + 10);
    push(UI::InputEventKind::ButtonDown, 10, 3 * row + 10);
    push(UI::InputEventKind::ButtonUp, 10, 3 * row + 10);
    for (const HudInventory::ListRow& r : rows.rows)
        EXPECT_FALSE(r.hovered);
    EXPECT_TRUE(sends.empty());
}

TEST_F(HudInventoryTest, CountStepsOfTenWithinTheFastWindows)
{
    inventory->OpenCountQuestion(100, {});
    inventory->StepCountAt(1, 50.0);
    inventory->StepCountAt(1, 50.1);
    inventory->StepCountAt(1, 50.2);
    EXPECT_EQ(inventory->countCurrent, 22);
    inventory->CountToMaximum();
    EXPECT_EQ(inventory->countCurrent, 100);
}

TEST_F(HudInventoryTest, TransfersSendOneKindWithoutWornItems)
{
    Apply(11, 200, {MakeItem(1, 7, 0, true), MakeItem(2, 7), MakeItem(3, 9)});
    inventory->ClickTransfer(true, inventory->ownItems[0]); // no container targeted
    EXPECT_TRUE(sends.empty());
    AddEntry(WorldItemKind::Container, 50, {});
    inventory->containerTargeted = true;
    inventory->containerId = IdOf(50);
    inventory->ClickTransfer(true, inventory->ownItems[0]);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 16);
    EXPECT_EQ(sends[0].id, 50);
    EXPECT_EQ(sends[0].items, (std::vector<uint8_t>{1}));
}

TEST_F(HudInventoryTest, TheCoinsLineShowsThePendingTradeRoundedAwayFromZero)
{
    ASSERT_TRUE(inventory->Setup());
    AddEntry(WorldItemKind::Store, 70, {});
    inventory->storeTargeted = true;
    inventory->storeId = IdOf(70);
    Apply(11, 200, {MakeItem(1, 33, 10.0f)});
    const std::string name = WireItem::KeyText(33);
    inventory->ClickShop(true, MakeItem(5, 7, 12.5f));
    inventory->ClickShop(false, MakeItem(6, 8, 20.0f));
    const UINode coins = Find("coins");
    EXPECT_EQ(coins.GetText(), name + ": 10 - 8 = 2");
    EXPECT_EQ(coins.GetWidgetColor(), (Color{1, 1, 1, 1}));
    inventory->ClickShop(true, MakeItem(5, 7, 12.5f)); // marking again unmarks
    EXPECT_EQ(inventory->markedItems.size(), 1u);
    EXPECT_EQ(coins.GetText(), name + ": 10 - 20 = -10");
    EXPECT_EQ(coins.GetWidgetColor(), (Color{1, 0.35f, 0.35f, 1}));
    inventory->Open(HudInventory::Mode::Shop);
    inventory->ClickShop(true, MakeItem(7, 7, 12.0f));
    inventory->ClickShop(true, MakeItem(8, 7, -24.0f));
    EXPECT_EQ(coins.GetText(), name + ": 10 - 12 = -2");
    inventory->Interact();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 10);
    EXPECT_EQ(sends[0].items, (std::vector<uint8_t>{7, 8}));

    // A NaN or huge coin value converts with saturation.
    Apply(11, 200, {MakeItem(1, 33, std::numeric_limits<float>::quiet_NaN())});
    inventory->UpdateCoinsLine(0);
    EXPECT_EQ(coins.GetText(), name + ": 0");
    Apply(11, 200, {MakeItem(1, 33, 1e20f)});
    inventory->UpdateCoinsLine(1e20f);
    EXPECT_EQ(coins.GetText(), name + ": 2147483647 + 2147483647 = 4294967294");
    inventory->storeTargeted = false;
    inventory->ClickShop(true, MakeItem(9, 7, 1.0f)); // no longer at the store
    EXPECT_EQ(inventory->markedItems.size(), 2u);
}

TEST_F(HudInventoryTest, TargetLabelsNameTheStackOrStoreAndReachIsFourUnits)
{
    WorldItemEntry& three = AddEntry(WorldItemKind::Stack, 1, {MakeItem(1, 7), MakeItem(2, 7), MakeItem(3, 9)});
    inventory->TargetEntry(&three, 3.9f);
    EXPECT_EQ(Find("itemText").GetText(), "E) Take " + WireItem::KeyText(7) + " (3)");
    EXPECT_EQ(inventory->simple, 2);
    inventory->Interact();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].type, 7);
    EXPECT_EQ(sends[0].id, 1);

    WorldItemEntry& one = AddEntry(WorldItemKind::Stack, 2, {MakeItem(4, 7)});
    inventory->TargetEntry(&one, 1.0f);
    EXPECT_EQ(Find("itemText").GetText(), "E) Take " + WireItem::KeyText(7) + " ");
    EXPECT_EQ(inventory->stackId, IdOf(2));

    WorldItemEntry& store = AddEntry(WorldItemKind::Store, 3, {});
    inventory->TargetEntry(&store, 2.0f);
    EXPECT_FALSE(inventory->stackTargeted);
    EXPECT_EQ(Find("itemText").GetText(), "E) name-3");
    inventory->Interact();
    EXPECT_EQ(sends.back().type, 8);

    WorldItemEntry& box = world->entries.emplace_back();
    box.kind = WorldItemKind::Container;
    box.id = IdOf(4);
    inventory->TargetEntry(&box, 5.0f); // too far
    EXPECT_FALSE(inventory->storeTargeted);
    EXPECT_FALSE(inventory->containerTargeted);
    EXPECT_EQ(inventory->simple, 0);
    inventory->TargetEntry(&box, 4.0f);
    EXPECT_TRUE(inventory->containerTargeted);
    EXPECT_EQ(inventory->simple, 1);
}

TEST_F(HudInventoryTest, TheSettingsPanelOpensAndClosesWithTheModeAndTheWorldKnowsAPanelIsOpen)
{
    StillDisplay display;
    DisplaySettings::SetPlatformForTesting(&display);
    HudSettingsServices::Get() = {};
    HudSettings settings;
    settings._root = "settings";
    settings.finder = [this](std::string_view name) { return Find(name); };
    Plain({}, "settings").SetVisible(false);
    settings.OnEnable();
    ASSERT_TRUE(inventory->Setup());
    const auto panelOpen = [] { return GameScreenHooks::Call(GameScreenHooks::Get().inventoryPanelOpen); };

    const struct
    {
        HudInventory::Mode mode;
        bool settingsOpen;
        bool panelOpen;
    } steps[] = {{HudInventory::Mode::Settings, true, true}, {HudInventory::Mode::None, false, false},
                 {HudInventory::Mode::Settings, true, true}, {HudInventory::Mode::Inventory, false, true},
                 {HudInventory::Mode::Death, false, true},   {HudInventory::Mode::None, false, false}};
    for (const auto& step : steps)
    {
        inventory->Open(step.mode);
        EXPECT_EQ(settings.open, step.settingsOpen) << int(step.mode);
        EXPECT_EQ(Find("settings").IsVisible(), step.settingsOpen) << int(step.mode);
        EXPECT_EQ(panelOpen(), step.panelOpen) << int(step.mode);
    }
    inventory->Open(HudInventory::Mode::Settings);
    inventory->OnEscape(); // Escape leaves the settings as it leaves every panel
    EXPECT_FALSE(settings.open);
    EXPECT_EQ(inventory->mode, HudInventory::Mode::None);

    settings.OnDisable();
    HudSettingsServices::ResetForTesting();
    DisplaySettings::SetPlatformForTesting(nullptr);
    DisplaySettings::ResetForTesting();
}

TEST_F(HudInventoryTest, AStoreNameFromTheServerIsShownAsWrittenNotAsMarkup)
{
    context->SetRichText(Find("itemText").element, true); // as a document's text is by default
    ASSERT_TRUE(inventory->Setup());
    WorldItemEntry& store = AddEntry(WorldItemKind::Store, 3, {});
    store.displayName = "<size=300><color=#ff0000>Free</color>";
    inventory->TargetEntry(&store, 1.0f);
    EXPECT_EQ(Find("itemText").GetText(), "E) <size=300><color=#ff0000>Free</color>");
    EXPECT_EQ(context->GetElement(Find("itemText").element)->flags & UI::ElementFlags::RichText, 0);
}

TEST_F(HudInventoryTest, TheDeathPanelReturnsToTheEditorOnceAfterTenSeconds)
{
    inventory->ShowDeath();
    EXPECT_EQ(inventory->mode, HudInventory::Mode::Death);
    const double deadline = inventory->deathDeadline;
    EXPECT_NEAR(deadline, Time::GetRealtime() + 10.0, 0.5);
    inventory->ToggleInventory();
    EXPECT_EQ(inventory->mode, HudInventory::Mode::Death);
    inventory->TickDeath(deadline - 0.01);
    EXPECT_EQ(inventory->deathDeadline, deadline);
    inventory->TickDeath(deadline);
    EXPECT_EQ(inventory->deathDeadline, 0.0);
}
} // namespace Quillfern::GameUITesting
