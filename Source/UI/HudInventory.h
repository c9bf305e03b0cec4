#pragma once
// HudInventory: everything the player carries and every item exchange. It owns the inventory model that
// the server's item events change (the own list, the container, stack or store the player stands at, the
// shop's marked items), shows the inventory, transfer, shop and death panels, the target label, the count
// and drop questions, and sends the player's item requests as item-event frames. The enabled one is a
// process-wide instance (HudInventory::Instance, may be null). Elements are found by name through the
// object's panel, lazily, until the inventory panel exists. Main thread only.
//
//   inventory->ApplyItemEvent(header, items);   // every item-event frame from the server
//   inventory->SetWeight(12.9f, 50.0f);          // "12/20+(30)" with weight level 2
#include "Net/WireRecords.h"
#include "UI/Hud.h"
#include "UI/UINode.h"
#include "World/WorldItems.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class AudioSource;
class SpriteAsset;
class UIDocumentAsset;
} // namespace Quillfern

struct GameClientHooks;

// The game client's inventory slots: weight, death, item events, weight level and session reset.
void FillInventoryClientHooks(GameClientHooks& hooks);

struct MarkedItem
{
    Item item;
    int32_t fromPlayer = 0; // 1: offered for sale from the own list; 0: wanted from the store
};

// The rows of one item list, built from its source: marked entries, then worn ones, then the rest
// grouped by kind, each group sorted by name in byte order; flat lists keep the source order.
struct ItemRows
{
    std::vector<Item> items;
    std::vector<std::string> texts;
};

// Reflected "HudInventory": base Behavior, creatable, ticks OnUpdate and OnLateUpdate; fields _inventory
// to _lesson.
class HudInventory : public Quillfern::Behavior
{
    QF_REFLECTED(HudInventory, Quillfern::Behavior)
public:
    using Id = std::array<uint8_t, 16>;

    enum class Mode : uint8_t
    {
        None = 0,
        Inventory = 1,
        Shop = 2,
        Transfer = 3,
        Death = 4,
        Settings = 5,
    };

    struct ListRow
    {
        Quillfern::UINode root;
        Quillfern::UINode panel;
        Quillfern::UINode selection;
        Quillfern::UINode toggle;
        Quillfern::UINode toggleShop;
        Quillfern::UINode text;
        bool hovered = false;
        uint64_t index = 0;
    };

    struct List
    {
        Quillfern::UINode root;
        Quillfern::UINode content;
        uint8_t source = 0; // 0 own items, 1 the targeted container, 2 the targeted store
        bool shop = false;
        bool visible = false;
        bool dirty = false;
        std::vector<Item> items;
        std::vector<std::string> texts;
        std::vector<ListRow> rows;
        std::function<void(bool primary, const Item& item)> onClick;
    };

    static constexpr int32_t SmallCoin = 33;
    static constexpr int32_t LargeCoin = 34;
    static constexpr int32_t Water = 164;
    static constexpr size_t ListCount = 6;

    HudInventory() = default;
    ~HudInventory() override = default;

    static HudInventory* Instance();

    // Item events (frame 9) from the server.
    void ApplyItemEvent(const ItemEventHeader& header, std::span<const Item> items);
    void SendItemEvent(uint32_t type, const Id& id, std::span<const Item> items, std::string_view text);
    static void MoveItems(std::vector<Item>* from, std::vector<Item>* to, std::span<const Item> items);
    void PlayItemSound(std::span<const Item> items);
    static int32_t CoinTotal(std::span<const Item> list);
    void SendCoinTotal(std::span<const Item> list);
    void MarkListsDirty();

    // The screen.
    bool Setup();
    void Open(Mode next);
    void CloseAll();
    void ToggleInventory();
    void TransferAction();
    void OnEscape();
    void SetWeight(float weight, float maximum);
    void ResetSession();
    void RefreshSimple();
    Quillfern::UINode FindElement(std::string_view path) const;

    // Item lists.
    static ItemRows BuildRows(std::span<const Item> source, bool shop, const std::function<bool(const Id&)>& isMarked);
    void SetupList(List& list, std::string_view path, uint8_t source, bool shop);
    void ShowList(List& list);
    std::vector<Item>* SourceItems(uint8_t source);
    void Refresh(List& list);
    bool IsMarked(const Id& id) const;
    void StyleRow(const List& list, ListRow& row);
    void ShowItemInfo(const List& list, const Item& item);
    void ShowItemPreview(const Item& item, bool playerSide);
    void HidePreview();
    static std::string Describe(const Item& item);

    // Exchanges.
    void ClickInventory(bool primary, const Item& item);
    void ClickTransfer(bool fromPlayer, const Item& item);
    void ClickShop(bool fromPlayer, const Item& item);
    void UpdateCoinsLine(float pending);
    void OpenCountQuestion(int32_t maximum, std::function<void(int32_t)> action);
    void StepCount(int32_t step);
    void StepCountAt(int32_t step, double now);
    void CountToMaximum();
    void ConfirmCount();
    void CloseCountQuestion();
    void ConfirmDrop();
    void Interact();

    // Targets and death.
    void UpdateTarget();
    // What UpdateTarget does once the ray found an entry at this distance from the player's head.
    void TargetEntry(const WorldItemEntry* entry, float distance);
    void SetSimple(uint8_t state);
    void ClearTarget();
    void ShowDeath();
    void TickDeath(double now);

    // Server floats to integers: NaN is 0, values beyond the i32 range stop at its ends.
    static int32_t SaturateToInt(float value);
    static int32_t RoundToInt(float value);

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;
    void OnLateUpdate() override;

    std::string _inventory;
    std::string _inventoryList;
    std::string _weight;
    std::string _inventoryInfo;
    std::string _inventoryClose;
    std::string _transfer;
    std::string _transferPlayerList;
    std::string _transferBoxList;
    std::string _shop;
    std::string _shopPlayerList;
    std::string _shopStoreList;
    std::string _coins;
    std::string _shopInfo;
    std::string _complete;
    std::string _simple;
    std::string _simpleList;
    std::string _itemPanel;
    std::string _itemText;
    std::string _experience;
    std::string _count;
    std::string _countText;
    std::string _dropQuestion;
    std::string _die;
    std::string _lockMode;
    std::string _menu;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _row;
    float _rowHeight = 54.0f;
    Quillfern::Color _selectedText{1, 1, 1, 1};
    Quillfern::Color _selectedBackground{1, 1, 1, 1};
    Quillfern::Color _selectedToggle{1, 1, 1, 1};
    Quillfern::Color _deselectedToggle{1, 1, 1, 1};
    Quillfern::Handle<Quillfern::AudioSource> _clickSound;
    Quillfern::Handle<Quillfern::AudioSource> _useSound;
    Quillfern::Handle<Quillfern::AudioSource> _coinSound;
    Quillfern::Handle<Quillfern::AudioSource> _waterSound;
    Quillfern::Handle<Quillfern::AudioSource> _dieSound;
    Quillfern::Handle<Quillfern::AudioSource> _eatSound;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _preview;
    std::string _previewParent;
    std::pmr::vector<int32_t> _previewIds{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<Quillfern::Handle<Quillfern::SpriteAsset>> _previewSprites{
        Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::UIDocumentAsset> _lesson;

    // Run-time state.
    bool setUp = false;
    Quillfern::UINode inventoryRoot;
    Quillfern::UINode previewRoot;
    Quillfern::UINode previewText;
    Quillfern::UINode previewPicture;
    Mode mode = Mode::None;
    uint8_t simple = 0; // 0 no target panel, 1 container contents, 2 one label
    Id ownId{};
    std::vector<Item> ownItems;
    Id containerId{};
    Id stackId{};
    Id storeId{};
    bool containerTargeted = false;
    bool stackTargeted = false;
    bool storeTargeted = false;
    std::vector<MarkedItem> markedItems;
    int32_t weightLevel = 0;
    bool weightPending = false;
    float weightValue[2] = {0, 0};
    std::array<List, ListCount> lists;
    bool countOpen = false;
    int32_t countMax = 0;
    int32_t countCurrent = 0;
    double countStepDeadline = 0;
    std::function<void(int32_t)> countAction;
    std::function<void()> dropAction;
    double deathDeadline = 0;
    bool rightWasDown = false;
    bool leftWasDown = false;
    bool menuRequested = false;
    ElementFinder finder; // how the document is searched (the panel's, unless a tool set its own)
    // Where request frames go instead of the game client (tests and tools); empty: the game client.
    std::function<void(std::span<const uint8_t> frame)> frameSink;
    // Makes one list row under the list's content (tests); empty: the row document.
    std::function<Quillfern::UINode(const Quillfern::UINode& parent)> rowFactory;

private:
    void PlaySound(const Quillfern::Handle<Quillfern::AudioSource>& sound) const;
    std::vector<Item>* TargetList(const Id& id);
    std::vector<Item>* TargetedContainerItems();
    void SetMenuState(Mode state) const;
    void ApplyRowsTo(List& list);
    void AddRow(List& list);
};
