// qfgameui's entries for the inventory screen: a HudInventory bound to the loaded document by element ids
// (the names of the sample inventory document), with a WorldItems of its own when none is enabled. The
// requests it would send print as "send HEX". With a scene loaded, its enabled HudInventory serves the
// entries instead (sending through the game client).
#include "Tools/GameUI/GameUICalls.h"
#include "Tools/GameUI/GameUIScene.h"
#include "UI/HudInventory.h"
#include "World/WorldItems.h"

#include <Quillfern/Core/UIContext.h>

#include <fmt/format.h>

#include <memory>

using namespace Quillfern;

namespace
{
struct InventoryScreen
{
    std::unique_ptr<HudInventory> inventory;
    std::unique_ptr<WorldItems> world;
};

InventoryScreen& Screen()
{
    static InventoryScreen screen;
    return screen;
}

bool ReadHex(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        uint8_t byte = 0;
        for (size_t j = 0; j < 2; ++j)
        {
            const char c = text[i + j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            byte = uint8_t(byte * 16 + digit);
        }
        out.push_back(byte);
    }
    return true;
}

HudInventory* OwnInventory(Tools::WidgetsRunnerSession& s)
{
    InventoryScreen& screen = Screen();
    if (!screen.inventory)
    {
        if (WorldItems::Instance() == nullptr)
        {
            screen.world = std::make_unique<WorldItems>();
            screen.world->OnEnable();
        }
        screen.inventory = std::make_unique<HudInventory>();
        HudInventory& inv = *screen.inventory;
        inv._inventory = "Inventory";
        inv._inventoryList = "InventoryList";
        inv._weight = "WeightText";
        inv._inventoryInfo = "InventoryInfo";
        inv._inventoryClose = "InventoryClose";
        inv._transfer = "Transfer";
        inv._transferPlayerList = "TransferPlayerList";
        inv._transferBoxList = "TransferBoxList";
        inv._shop = "Shop";
        inv._shopPlayerList = "ShopPlayerList";
        inv._shopStoreList = "ShopStoreList";
        inv._coins = "CoinsText";
        inv._shopInfo = "ShopInfo";
        inv._complete = "TradeComplete";
        inv._simple = "Simple";
        inv._simpleList = "SimpleList";
        inv._itemPanel = "ItemPanel";
        inv._itemText = "ItemText";
        inv._count = "Count";
        inv._countText = "CountText";
        inv._dropQuestion = "DropQuestion";
        inv._die = "Die";
        inv._lockMode = "LockMode";
        inv.finder = [&s](std::string_view name) {
            const UI::ElementHandle handle = s.find("#" + std::string(name));
            return s.context != nullptr && s.context->IsValid(handle) ? UINode{s.context, handle} : UINode{};
        };
        inv.frameSink = [&s](std::span<const uint8_t> frame) {
            std::string hex;
            for (uint8_t byte : frame)
                hex += fmt::format("{:02x}", byte);
            s.out("send " + hex);
        };
        inv.OnEnable();
        GameUICalls::OnClose([] {
            InventoryScreen& all = Screen();
            all.inventory->OnDisable();
            all.inventory.reset();
            if (all.world)
                all.world->OnDisable();
            all.world.reset();
        });
    }
    if (!screen.inventory->setUp)
        screen.inventory->Setup();
    return screen.inventory.get();
}

// The scene's inventory screen (set up here if its first update has not come yet), else the tool's own.
HudInventory* TheInventory(Tools::WidgetsRunnerSession& s)
{
    HudInventory* inv = GameUICalls::ScreenOf<HudInventory>([&s] { return OwnInventory(s); });
    if (!inv->setUp)
        inv->Setup();
    return inv;
}

const std::string* FieldPath(const HudInventory& inv, const std::string& name)
{
    static const std::pair<const char*, std::string HudInventory::*> fields[] = {
        {"_inventory", &HudInventory::_inventory}, {"_weight", &HudInventory::_weight},
        {"_inventoryInfo", &HudInventory::_inventoryInfo}, {"_coins", &HudInventory::_coins},
        {"_shopInfo", &HudInventory::_shopInfo}, {"_simple", &HudInventory::_simple},
        {"_itemPanel", &HudInventory::_itemPanel}, {"_itemText", &HudInventory::_itemText},
        {"_count", &HudInventory::_count}, {"_countText", &HudInventory::_countText},
        {"_dropQuestion", &HudInventory::_dropQuestion}, {"_die", &HudInventory::_die},
        {"_transfer", &HudInventory::_transfer}, {"_shop", &HudInventory::_shop},
    };
    for (const auto& [fieldName, member] : fields)
        if (name == fieldName)
            return &(inv.*member);
    return nullptr;
}

bool ReadList(const std::string& text, size_t& out)
{
    int32_t index = 0;
    if (!GameUICalls::ReadInt(text, index) || index < 0 || size_t(index) >= HudInventory::ListCount)
        return false;
    out = size_t(index);
    return true;
}

void RegisterInventoryCalls()
{
    using GameUICalls::Args;
    GameUICalls::Register("HudInventory.ApplyItemEvent", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        std::vector<uint8_t> frame;
        ItemEventHeader header;
        if (a.words.size() != 1 || !ReadHex(a.words[0], frame) || !WireItemEvent::Decode(frame, header))
            return false;
        const std::pmr::vector<Item> items = WireItem::DecodeList(std::span(frame).subspan(WireItem::HeaderSize));
        inv->ApplyItemEvent(header, items);
        // The tool's own world has no prefabs: a spawn it could not place is kept as an entry without an
        // object, so the screen can target and list it.
        WorldItems* world = Screen().world.get();
        const bool spawn = header.eventType == 1 || (header.eventType == 3 && !items.empty()) || header.eventType == 5;
        if (world != nullptr && spawn)
        {
            const WorldItemKind kind = header.eventType == 1 ? WorldItemKind::Container
                                       : header.eventType == 3 ? WorldItemKind::Stack
                                                               : WorldItemKind::Store;
            if (world->FindEntry(kind, header.id) == nullptr)
            {
                WorldItemEntry& entry = world->entries.emplace_back();
                entry.kind = kind;
                entry.id = header.id;
                entry.text = header.name;
                entry.displayName = header.name;
                entry.items.assign(items.begin(), items.end());
            }
        }
        for (HudInventory::List& list : inv->lists)
            if (list.visible && list.dirty)
                inv->Refresh(list);
        return true;
    });
    GameUICalls::Register("HudInventory.SetWeight", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        float weight = 0, maximum = 0;
        if (a.words.size() != 2 || !GameUICalls::ReadFloat(a.words[0], weight) || !GameUICalls::ReadFloat(a.words[1], maximum))
            return false;
        inv->SetWeight(weight, maximum);
        return true;
    });
    GameUICalls::Register("HudInventory.Open", [](const Args& a) {
        static const char* modes[] = {"None", "Inventory", "Shop", "Transfer", "Death", "Settings"};
        HudInventory* inv = TheInventory(a.session);
        if (a.words.size() != 1)
            return false;
        for (size_t i = 0; i < std::size(modes); ++i)
            if (a.words[0] == modes[i])
            {
                inv->Open(HudInventory::Mode(i));
                for (HudInventory::List& list : inv->lists)
                    if (list.visible && list.dirty)
                        inv->Refresh(list);
                return true;
            }
        return false;
    });
    GameUICalls::Register("HudInventory.ShowDeath", [](const Args& a) {
        TheInventory(a.session)->ShowDeath();
        return a.words.empty();
    });
    GameUICalls::Register("HudInventory.Interact", [](const Args& a) {
        TheInventory(a.session)->Interact();
        return a.words.empty();
    });
    GameUICalls::Register("HudInventory.Target", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        std::vector<uint8_t> id;
        WorldItems* world = WorldItems::Instance();
        if (a.words.size() != 2 || !ReadHex(a.words[1], id) || id.size() != 16 || world == nullptr)
            return false;
        const WorldItemKind kind = a.words[0] == "stack"       ? WorldItemKind::Stack
                                   : a.words[0] == "container" ? WorldItemKind::Container
                                   : a.words[0] == "store"     ? WorldItemKind::Store
                                                               : WorldItemKind(0);
        if (kind == WorldItemKind(0))
            return false;
        WorldItems::Id key{};
        std::copy(id.begin(), id.end(), key.begin());
        inv->TargetEntry(world->FindEntry(kind, key), 0.0f);
        for (HudInventory::List& list : inv->lists)
            if (list.visible && list.dirty)
                inv->Refresh(list);
        return true;
    });
    GameUICalls::Register("HudInventory.Click", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        size_t list = 0;
        int32_t row = 0;
        if (a.words.size() != 3 || !ReadList(a.words[0], list) || !GameUICalls::ReadInt(a.words[1], row) || row < 0 ||
            (a.words[2] != "primary" && a.words[2] != "secondary"))
            return false;
        HudInventory::List& l = inv->lists[list];
        if (size_t(row) >= l.items.size() || !l.onClick)
            return false;
        const Item item = l.items[size_t(row)];
        l.onClick(a.words[2] == "primary", item);
        for (HudInventory::List& each : inv->lists)
            if (each.visible && each.dirty)
                inv->Refresh(each);
        return true;
    });
    GameUICalls::Register("HudInventory.StepCount", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        int32_t step = 0;
        if (a.words.size() != 1 || !GameUICalls::ReadInt(a.words[0], step))
            return false;
        inv->StepCount(step);
        return true;
    });
    GameUICalls::Register("HudInventory.ConfirmCount", [](const Args& a) {
        TheInventory(a.session)->ConfirmCount();
        return a.words.empty();
    });
    GameUICalls::Register("HudInventory.ConfirmDrop", [](const Args& a) {
        TheInventory(a.session)->ConfirmDrop();
        return a.words.empty();
    });
    GameUICalls::Register("HudInventory.Rows", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        size_t list = 0;
        if (a.words.size() != 1 || !ReadList(a.words[0], list))
            return false;
        for (const std::string& text : inv->lists[list].texts)
            a.session.out(text);
        return true;
    });
    GameUICalls::Register("HudInventory.Text", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        const std::string* path = a.words.size() == 1 ? FieldPath(*inv, a.words[0]) : nullptr;
        if (path == nullptr)
            return false;
        a.session.out(inv->FindElement(*path).GetText());
        return true;
    });
    GameUICalls::Register("HudInventory.Color", [](const Args& a) {
        HudInventory* inv = TheInventory(a.session);
        const std::string* path = a.words.size() == 1 ? FieldPath(*inv, a.words[0]) : nullptr;
        if (path == nullptr)
            return false;
        const Color c = inv->FindElement(*path).GetWidgetColor();
        a.session.out(a.session.number(c.r) + " " + a.session.number(c.g) + " " + a.session.number(c.b) + " " +
                      a.session.number(c.a));
        return true;
    });
}

const GameUICalls::Registrar InventoryCallsRegistrar(&RegisterInventoryCalls);
} // namespace
