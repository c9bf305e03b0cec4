// Item events on arbitrary bytes through HudInventory::ApplyItemEvent: the input is a frame body (the
// header and up to 64 item records; a short input is zero-filled to a header), decoded as the client
// decodes it and applied over a model whose own list, targets and world entries (a container, a stack and
// a store, with ids the input can name) are set up front. After each event the lists are rebuilt and the
// targets looked at. Nothing may crash, and the rows must stay one text per item.
#include "UI/HudInventory.h"
#include "World/WorldItems.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
HudInventory::Id IdOf(uint8_t b)
{
    HudInventory::Id id{};
    id[0] = b;
    return id;
}

Item FuzzItem(uint8_t id, int32_t kind)
{
    Item item;
    item.id[0] = id;
    item.kind = kind;
    item.price = float(kind) * 0.5f;
    return item;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<WorldItems> world;
    static std::unique_ptr<HudInventory> inventory;
    if (!world)
    {
        world = std::make_unique<WorldItems>();
        world->OnEnable();
        world->setupDone = true;
        inventory = std::make_unique<HudInventory>();
        inventory->OnEnable();
        inventory->frameSink = [](std::span<const uint8_t>) {};
    }
    world->entries.clear();
    for (uint8_t i = 0; i < 3; ++i)
    {
        WorldItemEntry& entry = world->entries.emplace_back();
        entry.kind = WorldItemKind(i + 1);
        entry.id = IdOf(uint8_t(10 + i));
        entry.items = {FuzzItem(uint8_t(20 + i), 33 + i), FuzzItem(uint8_t(30 + i), 164)};
    }
    inventory->ownId = IdOf(1);
    inventory->ownItems = {FuzzItem(40, 34), FuzzItem(41, 96), FuzzItem(42, 7)};
    inventory->containerTargeted = true;
    inventory->containerId = IdOf(10);
    inventory->stackTargeted = size > 0 && (data[0] & 1) != 0;
    inventory->stackId = IdOf(11);
    inventory->storeTargeted = true;
    inventory->storeId = IdOf(12);
    for (HudInventory::List& list : inventory->lists)
        list.visible = true;

    std::vector<uint8_t> frame(data, data + std::min(size, WireItem::HeaderSize + 64 * WireItem::RecordSize));
    if (frame.size() < WireItem::HeaderSize)
        frame.resize(WireItem::HeaderSize, 0);
    frame[0] = 9;
    ItemEventHeader header;
    if (!WireItemEvent::Decode(frame, header))
        std::abort();
    const std::pmr::vector<Item> items = WireItem::DecodeList(std::span(frame).subspan(WireItem::HeaderSize));
    inventory->ApplyItemEvent(header, items);
    for (HudInventory::List& list : inventory->lists)
    {
        inventory->Refresh(list);
        if (list.items.size() != list.texts.size())
            std::abort();
    }
    inventory->SetWeight(header.position[0], header.position[1]);
    inventory->UpdateCoinsLine(header.angles[0]);
    for (const WorldItemEntry& entry : world->entries)
        inventory->TargetEntry(&entry, header.angles[1]);
    inventory->Interact();
    inventory->CloseAll();
    return 0;
}
