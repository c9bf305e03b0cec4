#include "UI/HudInventory.h"

#include "Net/Endpoints.h"
#include "Net/GameClient.h"
#include "Net/GameClientHooks.h"
#include "Player/LocalMirl.h"
#include "Settings/Prefs.h"
#include "UI/GameScreenHooks.h"
#include "UI/HudSettings.h"
#include "UI/InputFocus.h"
#include "UI/Lang.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SpriteAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Quillfern;

QF_REFLECT(HudInventory)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(5));
    QF_FIELD(_inventory);
    QF_FIELD(_inventoryList);
    QF_FIELD(_weight);
    QF_FIELD(_inventoryInfo);
    QF_FIELD(_inventoryClose);
    QF_FIELD(_transfer);
    QF_FIELD(_transferPlayerList);
    QF_FIELD(_transferBoxList);
    QF_FIELD(_shop);
    QF_FIELD(_shopPlayerList);
    QF_FIELD(_shopStoreList);
    QF_FIELD(_coins);
    QF_FIELD(_shopInfo);
    QF_FIELD(_complete);
    QF_FIELD(_simple);
    QF_FIELD(_simpleList);
    QF_FIELD(_itemPanel);
    QF_FIELD(_itemText);
    QF_FIELD(_experience);
    QF_FIELD(_count);
    QF_FIELD(_countText);
    QF_FIELD(_dropQuestion);
    QF_FIELD(_die);
    QF_FIELD(_lockMode);
    QF_FIELD(_menu);
    QF_FIELD(_row);
    QF_FIELD(_rowHeight);
    QF_FIELD(_selectedText);
    QF_FIELD(_selectedBackground);
    QF_FIELD(_selectedToggle);
    QF_FIELD(_deselectedToggle);
    QF_FIELD(_clickSound);
    QF_FIELD(_useSound);
    QF_FIELD(_coinSound);
    QF_FIELD(_waterSound);
    QF_FIELD(_dieSound);
    QF_FIELD(_eatSound);
    QF_FIELD(_preview);
    QF_FIELD(_previewParent);
    QF_FIELD(_previewIds);
    QF_FIELD(_previewSprites);
    QF_FIELD(_lesson);
}

namespace
{
HudInventory* InventoryInstance = nullptr;

constexpr const char* InventoryActions[] = {"KEY_E",      "KEY_R",        "KEY_TAB",          "LeftButton",
                                            "RightButton", "OkButton",     "AllOnClick",       "CancelButton",
                                            "DropItemsOkButton", "BUTTON_SETTINGS"};

void RemoveIds(std::vector<Item>& list, std::span<const Item> items)
{
    // A frame may name tens of thousands of items: look them up sorted rather than list times items.
    std::vector<std::array<uint8_t, 16>> ids;
    ids.reserve(items.size());
    for (const Item& item : items)
        ids.push_back(item.id);
    std::sort(ids.begin(), ids.end());
    std::erase_if(list, [&](const Item& item) { return std::binary_search(ids.begin(), ids.end(), item.id); });
}

LocalMirl* LocalPlayer()
{
    GameClient* client = GameClient::Instance();
    return client != nullptr ? dynamic_cast<LocalMirl*>(Component::Resolve(client->GetLocalPlayer())) : nullptr;
}
} // namespace

HudInventory* HudInventory::Instance() { return InventoryInstance; }

void FillInventoryClientHooks(GameClientHooks& hooks)
{
    hooks.inventoryExists = [] { return HudInventory::Instance() != nullptr; };
    hooks.inventorySetWeight = [](float weight, float maximum) {
        if (HudInventory* inventory = HudInventory::Instance())
            inventory->SetWeight(weight, maximum);
    };
    hooks.inventoryShowDeath = [] {
        if (HudInventory* inventory = HudInventory::Instance())
            inventory->ShowDeath();
    };
    hooks.inventoryApplyItemEvent = [](const WireItemEvent& event, std::span<const Item> items) {
        if (HudInventory* inventory = HudInventory::Instance())
            inventory->ApplyItemEvent(event, items);
    };
    hooks.inventorySetBaseCapacity = [](int32_t level) {
        if (HudInventory* inventory = HudInventory::Instance())
            inventory->weightLevel = level;
    };
    hooks.inventoryResetSession = [] {
        if (HudInventory* inventory = HudInventory::Instance())
            inventory->ResetSession();
    };
}

int32_t HudInventory::SaturateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t HudInventory::RoundToInt(float value)
{
    return SaturateToInt(std::round(value));
}

void HudInventory::PlaySound(const Handle<AudioSource>& sound) const
{
    if (AudioSource* source = sound.Resolve())
        source->Play();
}

// ---- item events ----

std::vector<Item>* HudInventory::TargetList(const Id& id)
{
    if (id == ownId)
        return &ownItems;
    WorldItems* world = WorldItems::Instance();
    WorldItemEntry* entry = world != nullptr ? world->FindById(id) : nullptr;
    return entry != nullptr ? &entry->items : nullptr;
}

std::vector<Item>* HudInventory::TargetedContainerItems()
{
    WorldItems* world = WorldItems::Instance();
    if (world == nullptr || !containerTargeted)
        return nullptr;
    WorldItemEntry* entry = world->FindEntry(WorldItemKind::Container, containerId);
    return entry != nullptr ? &entry->items : nullptr;
}

void HudInventory::ApplyItemEvent(const ItemEventHeader& header, std::span<const Item> items)
{
    if (WorldItems* world = WorldItems::Instance(); world != nullptr && world->Apply(header, items))
    {
        if ((header.eventType == 2 && containerTargeted && header.id == containerId) ||
            (header.eventType == 4 && stackTargeted && header.id == stackId))
            ClearTarget();
        return;
    }
    switch (header.eventType)
    {
    case 11:
        ownId = header.id;
        ownItems.assign(items.begin(), items.end());
        break;
    case 12:
    {
        WorldItems* world = WorldItems::Instance();
        WorldItemEntry* store =
            world != nullptr && storeTargeted ? world->FindEntry(WorldItemKind::Store, storeId) : nullptr;
        // A store's answer arriving after death would replace the death panel, and with it the return to
        // the editor that only the death panel runs.
        if (store == nullptr || mode == Mode::Death)
            return;
        store->id = header.id;
        storeId = header.id;
        store->items.assign(items.begin(), items.end());
        if (mode != Mode::Shop)
            Open(Mode::Shop);
        markedItems.clear();
        UpdateCoinsLine(0);
        break;
    }
    case 13:
        if (std::vector<Item>* list = TargetList(header.id))
            list->clear();
        break;
    case 14:
        PlaySound(_useSound);
        if (std::vector<Item>* list = TargetList(header.id))
            RemoveIds(*list, items);
        break;
    case 15:
        if (items.empty())
            return;
        if (std::vector<Item>* list = TargetList(header.id))
        {
            PlayItemSound(items);
            list->insert(list->end(), items.begin(), items.end());
        }
        break;
    case 16:
    case 17:
    {
        if (items.empty())
            return;
        PlayItemSound(items);
        std::vector<Item>* container = TargetedContainerItems();
        if (header.eventType == 16)
            MoveItems(&ownItems, container, items);
        else
            MoveItems(container, &ownItems, items);
        break;
    }
    case 18:
        PlaySound(_useSound);
        if (std::vector<Item>* container = TargetedContainerItems())
        {
            const std::vector<Item> moved = *container;
            MoveItems(container, &ownItems, moved);
        }
        break;
    case 22:
        FindElement(_complete).SetEnabled(true);
        UpdateCoinsLine(0);
        break;
    case 23:
    case 24:
        PlaySound(_useSound);
        for (Item& item : ownItems)
            if (item.id == header.id && item.wearable)
                item.worn = header.eventType == 23;
        break;
    case 25:
        PlaySound(_useSound);
        RemoveIds(ownItems, items);
        break;
    default: return;
    }
    MarkListsDirty();
}

void HudInventory::MoveItems(std::vector<Item>* from, std::vector<Item>* to, std::span<const Item> items)
{
    // The items may be a view of `from` itself (take all): copy them before anything is removed.
    const std::vector<Item> moving(items.begin(), items.end());
    if (from != nullptr)
        RemoveIds(*from, moving);
    if (to != nullptr)
        for (Item item : moving)
        {
            item.worn = false;
            to->push_back(item);
        }
}

void HudInventory::PlayItemSound(std::span<const Item> items)
{
    const bool coin = !items.empty() && (items.front().kind == SmallCoin || items.front().kind == LargeCoin);
    PlaySound(coin ? _coinSound : _useSound);
}

int32_t HudInventory::CoinTotal(std::span<const Item> list)
{
    uint32_t total = 0; // wraps instead of overflowing on absurd lists
    for (const Item& item : list)
        total += item.kind == SmallCoin ? 1u : item.kind == LargeCoin ? 1000u : 0u;
    return static_cast<int32_t>(total);
}

void HudInventory::SendCoinTotal(std::span<const Item> list)
{
    if (Hud* hud = Hud::Instance())
        hud->SetBits(CoinTotal(list));
}

void HudInventory::MarkListsDirty()
{
    for (List& list : lists)
        if (list.visible)
            list.dirty = true;
    SendCoinTotal(ownItems);
}

void HudInventory::SendItemEvent(uint32_t type, const Id& id, std::span<const Item> items, std::string_view text)
{
    GameClient* client = GameClient::Instance();
    if (client == nullptr && !frameSink)
        return;
    ItemEventHeader header;
    header.eventType = int32_t(type);
    header.name = std::string(text);
    header.id = id;
    if (const Component* local = client != nullptr ? Component::Resolve(client->GetLocalPlayer()) : nullptr)
        if (const SceneObject* object = local->GetOwner())
        {
            const Vec3 position = object->GetWorldPosition();
            header.position[0] = position.x;
            header.position[1] = position.y;
            header.position[2] = position.z;
        }
    const std::vector<uint8_t> frame = WireItem::EncodeFrame(header, items);
    if (frameSink)
        frameSink(frame);
    else
        client->SendFrame(frame);
}

// ---- the screen ----

UINode HudInventory::FindElement(std::string_view path) const
{
    if (finder)
        return finder(path);
    const UIPanelRenderer* panel = UINode::PanelOf(GetOwner());
    if (panel == nullptr)
        return {};
    return UINode::Find(panel, path);
}

void HudInventory::OnEnable()
{
    InventoryInstance = this;
    RegisterClickAction("KEY_E", [this] { Interact(); });
    RegisterClickAction("KEY_R", [this] { TransferAction(); });
    RegisterClickAction("KEY_TAB", [this] { ToggleInventory(); });
    RegisterClickAction("LeftButton", [this] { StepCount(-1); });
    RegisterClickAction("RightButton", [this] { StepCount(1); });
    RegisterClickAction("OkButton", [this] { ConfirmCount(); });
    RegisterClickAction("AllOnClick", [this] { CountToMaximum(); });
    RegisterClickAction("CancelButton", [this] { CloseCountQuestion(); });
    RegisterClickAction("DropItemsOkButton", [this] { ConfirmDrop(); });
    RegisterClickAction("BUTTON_SETTINGS", [this] { Open(Mode::Settings); });
    GameScreenHooks::Get().inventoryRefreshSimple = [] {
        if (HudInventory* inventory = Instance())
            inventory->RefreshSimple();
    };
    GameScreenHooks::Get().inventoryPanelOpen = [] {
        const HudInventory* inventory = Instance();
        return inventory != nullptr && inventory->mode != Mode::None;
    };
}

void HudInventory::OnDisable()
{
    if (InventoryInstance == this)
    {
        InventoryInstance = nullptr;
        for (const char* name : InventoryActions)
            UnregisterClickAction(name);
    }
    if (LocalMirl* local = LocalPlayer())
        local->SetMenuOpen(false);
}

bool HudInventory::Setup()
{
    inventoryRoot = FindElement(_inventory);
    if (!inventoryRoot.IsValid())
        return false;
    setUp = true;
    UINode top = inventoryRoot;
    while (top.GetParent().IsValid() && top.GetParent().GetParent().IsValid())
        top = top.GetParent();
    Lang::Translate(top);
    if (UIDocumentAsset* lesson = _lesson.Resolve(); lesson != nullptr && Prefs::GetString("LessonCheck", "").empty())
    {
        const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
        lesson->Instantiate(*top.context, top.element, defaults);
        Prefs::SetString("LessonCheck", Endpoints::ClientVersion());
    }
    SetupList(lists[0], _inventoryList, 0, false);
    SetupList(lists[1], _transferPlayerList, 0, false);
    SetupList(lists[2], _transferBoxList, 1, false);
    SetupList(lists[3], _shopPlayerList, 0, true);
    SetupList(lists[4], _shopStoreList, 2, true);
    SetupList(lists[5], _simpleList, 1, false);
    lists[0].onClick = [this](bool primary, const Item& item) { ClickInventory(primary, item); };
    lists[1].onClick = [this](bool, const Item& item) { ClickTransfer(true, item); };
    lists[2].onClick = [this](bool, const Item& item) { ClickTransfer(false, item); };
    lists[3].onClick = [this](bool, const Item& item) { ClickShop(true, item); };
    lists[4].onClick = [this](bool, const Item& item) { ClickShop(false, item); };
    const UINode previewParent = FindElement(_previewParent);
    if (UIDocumentAsset* preview = _preview.Resolve(); preview != nullptr && previewParent.IsValid())
    {
        const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
        previewRoot = {previewParent.context, preview->Instantiate(*previewParent.context, previewParent.element, defaults)};
        previewText = previewRoot.FindChild("Text");
        previewPicture = previewRoot.FindChild("Picture");
        previewRoot.SetVisible(false);
    }
    FindElement(_inventoryClose).OnClick([this] { Open(Mode::None); });
    FindElement(_experience).SetVisible(false);
    FindElement(_itemPanel).SetVisible(false);
    // The target label may carry a store's name from the server: shown as written, never as markup.
    FindElement(_itemText).SetRichText(false);
    FindElement(_itemText).SetText("");
    FindElement(_inventoryInfo).SetText("");
    Open(Mode::None);
    if (weightPending)
        SetWeight(weightValue[0], weightValue[1]);
    return true;
}

void HudInventory::CloseAll()
{
    CloseCountQuestion();
    for (const std::string* path : {&_count, &_inventory, &_transfer, &_shop, &_die, &_simple})
        FindElement(*path).SetVisible(false);
    if (HudSettings* settings = HudSettings::Instance())
        settings->Close();
    for (List& list : lists)
    {
        list.visible = false;
        list.root.SetVisible(false);
    }
    markedItems.clear();
    UpdateCoinsLine(0);
}

void HudInventory::SetMenuState(Mode state) const
{
    if (LocalMirl* local = LocalPlayer())
        local->SetMenuOpen(state != Mode::None);
}

void HudInventory::Open(Mode next)
{
    mode = next;
    CloseAll();
    switch (next)
    {
    case Mode::None: SetSimple(simple); break;
    case Mode::Inventory:
        FindElement(_inventoryInfo).SetText("");
        FindElement(_inventory).SetVisible(true);
        ShowList(lists[0]);
        break;
    case Mode::Shop:
        previewRoot.SetVisible(false);
        FindElement(_shop).SetVisible(true);
        ShowList(lists[3]);
        ShowList(lists[4]);
        FindElement(_shopInfo).SetText("");
        FindElement(_coins).SetText("");
        break;
    case Mode::Transfer:
        FindElement(_transfer).SetVisible(true);
        ShowList(lists[1]);
        ShowList(lists[2]);
        break;
    case Mode::Death: FindElement(_die).SetVisible(true); break;
    case Mode::Settings:
        if (HudSettings* settings = HudSettings::Instance())
            settings->Open();
        break;
    }
    FindElement(_lockMode).SetEnabled(next == Mode::None);
    SetMenuState(next);
}

void HudInventory::ToggleInventory()
{
    switch (mode)
    {
    case Mode::None: Open(Mode::Inventory); break;
    case Mode::Death: break;
    case Mode::Shop:
        if (storeTargeted)
        {
            WorldItems* world = WorldItems::Instance();
            const WorldItemEntry* store = world != nullptr ? world->FindEntry(WorldItemKind::Store, storeId) : nullptr;
            SendItemEvent(9, storeId, {}, store != nullptr ? std::string_view(store->text) : std::string_view());
        }
        Open(Mode::None);
        break;
    default: Open(Mode::None); break;
    }
}

void HudInventory::TransferAction()
{
    if (mode == Mode::None && containerTargeted)
        Open(Mode::Transfer);
    else if (mode == Mode::Transfer && containerTargeted)
        SendItemEvent(18, containerId, {}, "");
}

void HudInventory::OnEscape()
{
    if (countOpen)
    {
        CloseCountQuestion();
        return;
    }
    const UINode drop = FindElement(_dropQuestion);
    if (drop.IsVisible())
    {
        dropAction = nullptr;
        drop.SetVisible(false);
        return;
    }
    if (Hud::IsScreenshotMode())
    {
        if (Hud* hud = Hud::Instance())
            hud->SetScreenshotMode(false);
    }
    else if (mode != Mode::None)
        ToggleInventory();
    else if (LocalMirl* local = LocalPlayer(); local != nullptr && local->lockMode)
        local->ToggleLockMode();
    else
        menuRequested = true;
}

void HudInventory::SetWeight(float weight, float maximum)
{
    weightPending = true;
    weightValue[0] = weight;
    weightValue[1] = maximum;
    if (!setUp)
        return;
    // The server's floats may be anything: convert with saturation (NaN as 0) and do the arithmetic wide.
    const int64_t level = int64_t(weightLevel) * 10;
    const UINode text = FindElement(_weight);
    text.SetText(fmt::format("{}/{}+({})", SaturateToInt(weight), level, int64_t(SaturateToInt(maximum)) - level));
    text.SetWidgetColor(maximum < weight ? Color{1, 0, 0, 1} : Color{1, 1, 1, 1});
}

void HudInventory::ResetSession()
{
    ownItems.clear();
    markedItems.clear();
    containerTargeted = stackTargeted = storeTargeted = false;
    if (WorldItems* world = WorldItems::Instance())
        world->Clear();
    if (!setUp)
        return;
    Open(Mode::None);
    simple = 0;
    if (mode == Mode::None)
    {
        FindElement(_simple).SetVisible(false);
        FindElement(_itemPanel).SetVisible(false);
        lists[5].visible = false;
        lists[5].root.SetVisible(false);
    }
}

void HudInventory::RefreshSimple()
{
    if (setUp)
        SetSimple(simple);
}

void HudInventory::OnUpdate()
{
    if (!setUp && !Setup())
        return;
    const double now = Time::GetRealtime();
    if (mode == Mode::Death)
        TickDeath(now);
    if (mode == Mode::None)
        UpdateTarget();
    if (!InputFocus::IsTyping())
    {
        if (Input::WasKeyPressed(Key::Escape))
            if (!inventoryRoot.IsValid() || inventoryRoot.context->GetPopupCount() == 0)
                OnEscape();
        if (Input::WasKeyPressed(Key::P) && mode != Mode::Death)
            Open(Mode::Settings);
        if (Input::WasKeyPressed(Key::Tab))
            ToggleInventory();
        if (Input::WasKeyPressed(Key::R))
        {
            if (countOpen)
                CountToMaximum();
            else
                TransferAction();
        }
        if (Input::WasKeyPressed(Key::E))
        {
            const bool wasCounting = countOpen;
            Interact();
            if (wasCounting)
                ConfirmCount();
        }
        if (Input::WasKeyPressed(Key::A))
            StepCount(-1);
        if (Input::WasKeyPressed(Key::D))
            StepCount(1);
    }
    const bool left = Input::IsMouseButtonDown(MouseButton::Left);
    const bool right = Input::IsMouseButtonDown(MouseButton::Right);
    if (left && right && !leftWasDown && mode == Mode::None && InputFocus::GameMayTakeInput())
    {
        const auto worn = std::find_if(ownItems.begin(), ownItems.end(), [](const Item& item) {
            return item.worn && (item.kind == 96 || item.kind == 97 || item.kind == 99);
        });
        if (worn != ownItems.end())
        {
            PlaySound(_eatSound);
            if (GameClient* client = GameClient::Instance())
                client->SendWornItemFlag();
        }
    }
    leftWasDown = left;
    rightWasDown = right;
    for (List& list : lists)
        if (list.visible && list.dirty)
            Refresh(list);
}

void HudInventory::OnLateUpdate()
{
    if (!menuRequested)
        return;
    menuRequested = false;
    if (setUp && mode == Mode::None)
        FindElement(_menu).ToggleDropdown();
}
