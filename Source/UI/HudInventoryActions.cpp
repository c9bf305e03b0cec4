// The inventory screen's exchanges (use, drop, transfer, trade with their count and drop questions), the
// target the player looks at and the death panel.
#include "UI/HudInventory.h"

#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/MirlPose.h"
#include "UI/Lang.h"
#include "World/AmbientMusic.h"

#include <Quillfern/Audio/AudioSource.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Physics3D/Physics.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

namespace
{
constexpr size_t CountThreshold = 6;
constexpr float TargetReach = 30.0f;
constexpr float TargetDistance = 4.0f;
constexpr int OwnBodyRepeats = 3;
constexpr double DeathPause = 10.0;

void Play(const Handle<AudioSource>& sound)
{
    if (AudioSource* source = sound.Resolve())
        source->Play();
}

bool IsSelfOrBelow(uint64_t object, uint64_t ancestor)
{
    for (const SceneObject* current = SceneObject::Resolve(object); current != nullptr;
         current = SceneObject::Resolve(current->GetParent()))
        if (current->GetHandle() == ancestor)
            return true;
    return false;
}
} // namespace

void HudInventory::ClickInventory(bool primary, const Item& item)
{
    if (primary)
    {
        SendItemEvent(19, item.id, {}, "");
        return;
    }
    std::vector<Item> same;
    for (const Item& own : ownItems)
        if (own.kind == item.kind)
            same.push_back(own);
    const Id owner = ownId;
    if (same.size() > CountThreshold)
    {
        OpenCountQuestion(int32_t(same.size()), [this, same, owner](int32_t n) {
            const std::vector<Item> chosen(same.begin(), same.begin() + std::clamp<ptrdiff_t>(n, 0, ptrdiff_t(same.size())));
            dropAction = [this, chosen, owner] { SendItemEvent(25, owner, chosen, ""); };
            FindElement(_dropQuestion).SetVisible(true);
        });
        return;
    }
    const Item clicked = item;
    dropAction = [this, clicked, owner] { SendItemEvent(25, owner, std::span(&clicked, 1), ""); };
    FindElement(_dropQuestion).SetVisible(true);
}

void HudInventory::ClickTransfer(bool fromPlayer, const Item& item)
{
    if (!containerTargeted)
        return;
    const std::vector<Item>* source = fromPlayer ? &ownItems : SourceItems(1);
    if (source == nullptr)
        return;
    std::vector<Item> same;
    for (const Item& candidate : *source)
        if (candidate.kind == item.kind && !candidate.worn)
            same.push_back(candidate);
    const uint32_t type = fromPlayer ? 16 : 17;
    if (same.size() > CountThreshold)
    {
        OpenCountQuestion(int32_t(same.size()), [this, same, type](int32_t n) {
            const size_t taken = size_t(std::clamp<ptrdiff_t>(n, 0, ptrdiff_t(same.size())));
            SendItemEvent(type, containerId, std::span(same).first(taken), "");
        });
        return;
    }
    SendItemEvent(type, containerId, std::span(&item, 1), "");
}

void HudInventory::ClickShop(bool fromPlayer, const Item& item)
{
    if (!storeTargeted)
        return;
    Play(_useSound);
    const auto marked = std::find_if(markedItems.begin(), markedItems.end(),
                                     [&](const MarkedItem& m) { return m.item.id == item.id; });
    if (marked != markedItems.end())
        markedItems.erase(marked);
    else
        markedItems.push_back({item, fromPlayer ? 1 : 0});
    float pending = 0;
    for (const MarkedItem& m : markedItems)
        pending += m.fromPlayer == 1 ? m.item.price : -m.item.price;
    UpdateCoinsLine(pending);
    lists[3].dirty = true;
    lists[4].dirty = true;
}

void HudInventory::UpdateCoinsLine(float pending)
{
    if (!storeTargeted || !setUp)
        return;
    float sum = 0;
    for (const Item& item : ownItems)
        if (item.kind == SmallCoin || item.kind == LargeCoin)
            sum += item.price;
    // Prices come from the server: NaN or values past the i32 range must not make the conversion undefined.
    const int64_t have = SaturateToInt(sum);
    const int64_t change = RoundToInt(pending);
    const std::string name = WireItem::KeyText(SmallCoin);
    const UINode coins = FindElement(_coins);
    if (change != 0)
        coins.SetText(fmt::format("{}: {} {} {} = {}", name, have, change < 0 ? "-" : "+", change < 0 ? -change : change,
                                  have + change));
    else
        coins.SetText(fmt::format("{}: {}", name, have));
    coins.SetWidgetColor(have + change < 0 ? Color{1, 0.35f, 0.35f, 1} : Color{1, 1, 1, 1});
}

void HudInventory::OpenCountQuestion(int32_t maximum, std::function<void(int32_t)> action)
{
    FindElement(_count).SetVisible(true);
    countOpen = true;
    countMax = maximum;
    countCurrent = 1;
    countAction = std::move(action);
    StepCount(0);
}

void HudInventory::StepCount(int32_t step) { StepCountAt(step, Time::GetRealtime()); }

void HudInventory::StepCountAt(int32_t step, double now)
{
    if (!countOpen)
        return;
    if (step != 0)
    {
        const bool fast = now <= countStepDeadline;
        countStepDeadline = now + (fast ? 0.5 : 0.2);
        const int64_t next = int64_t(countCurrent) + int64_t(step) * (fast ? 10 : 1);
        countCurrent = next <= 0 ? 1 : int32_t(std::min<int64_t>(next, std::max(countMax, 1)));
    }
    FindElement(_countText).SetText(fmt::format("{}\n{}/{}", Lang::Get("ui_items_count_select"), countCurrent, countMax));
}

void HudInventory::CountToMaximum()
{
    if (!countOpen)
        return;
    countCurrent = countMax;
    StepCount(0);
}

void HudInventory::ConfirmCount()
{
    if (!countOpen)
        return;
    std::function<void(int32_t)> action = std::move(countAction);
    countAction = nullptr;
    const int32_t value = countCurrent;
    countOpen = false;
    FindElement(_count).SetVisible(false);
    if (action)
        action(value);
}

void HudInventory::CloseCountQuestion()
{
    countOpen = false;
    countAction = nullptr;
    FindElement(_count).SetVisible(false);
}

void HudInventory::ConfirmDrop()
{
    std::function<void()> action = std::move(dropAction);
    dropAction = nullptr;
    if (action)
        action();
    FindElement(_dropQuestion).SetVisible(false);
}

void HudInventory::Interact()
{
    switch (mode)
    {
    case Mode::Shop:
        if (storeTargeted)
        {
            std::vector<Item> items;
            for (const MarkedItem& m : markedItems)
                items.push_back(m.item);
            SendItemEvent(10, storeId, items, "");
        }
        break;
    case Mode::Inventory:
        if (FindElement(_dropQuestion).IsVisible())
            ConfirmDrop();
        break;
    case Mode::None:
    {
        WorldItems* world = WorldItems::Instance();
        const WorldItemEntry* stack =
            world != nullptr && stackTargeted ? world->FindEntry(WorldItemKind::Stack, stackId) : nullptr;
        if (stack != nullptr)
        {
            const bool water = std::any_of(stack->items.begin(), stack->items.end(),
                                           [](const Item& item) { return item.kind == Water; });
            if (!water)
                SendItemEvent(7, stack->id, {}, "");
            else if (GameClient* client = GameClient::Instance())
            {
                Play(_waterSound);
                client->SendItemUse();
            }
        }
        else if (storeTargeted)
            SendItemEvent(8, storeId, {}, "");
        break;
    }
    default: break;
    }
}

void HudInventory::UpdateTarget()
{
    GameClient* client = GameClient::Instance();
    const Component* local = client != nullptr ? Component::Resolve(client->GetLocalPlayer()) : nullptr;
    const SceneObject* player = local != nullptr ? local->GetOwner() : nullptr;
    const auto* rig = player != nullptr ? static_cast<const CameraRig*>(
                                              Component::Resolve(player->GetComponentInChildren<CameraRig>(false)))
                                        : nullptr;
    const SceneObject* camera = rig != nullptr ? rig->_camera.Resolve() : nullptr;
    WorldItems* world = WorldItems::Instance();
    if (camera == nullptr || world == nullptr)
        return;
    Vec3 origin = camera->GetWorldPosition();
    Vec3 direction = camera->GetWorldRotation() * Vec3{0, 0, 1};
    const float length = direction.Length();
    direction = length > 1e-5f ? direction / length : Vec3{0, 0, 0};
    float reach = TargetReach;
    const PhysicsQueryFilter filter{{}, PhysicsCategoryMatch::Only,
                                    "InteractableAndIgnoreCameraRay,InteractableObject,Default", QueryTriggers::UseSettings};
    PhysicsHit hit;
    bool found = false;
    for (int repeats = 0;;)
    {
        if (!Physics::Raycast({origin, direction}, hit, reach, filter))
            break;
        if (!IsSelfOrBelow(hit.object, player->GetHandle()))
        {
            found = true;
            break;
        }
        origin = origin + direction * (hit.distance + 0.01f);
        reach -= hit.distance + 0.01f;
        if (++repeats > OwnBodyRepeats || reach <= 0)
            break;
    }
    const WorldItemEntry* entry = found ? world->FindByObject(hit.object) : nullptr;
    const auto* pose = static_cast<const MirlPose*>(Component::Resolve(player->GetComponentInChildren<MirlPose>(false)));
    const Vec3 head = pose != nullptr ? pose->GetHeadPosition() : player->GetWorldPosition();
    const SceneObject* hitObject = SceneObject::Resolve(hit.object);
    const float distance = hitObject != nullptr ? (hitObject->GetWorldPosition() - head).Length() : 0.0f;
    TargetEntry(entry, distance);
}

void HudInventory::TargetEntry(const WorldItemEntry* entry, float distance)
{
    if (entry == nullptr || distance > TargetDistance)
    {
        ClearTarget();
        return;
    }
    switch (entry->kind)
    {
    case WorldItemKind::Stack:
    {
        if (entry->items.empty())
        {
            ClearTarget();
            return;
        }
        const std::string label =
            fmt::format("E) Take {} {}", WireItem::KeyText(entry->items.front().kind),
                        entry->items.size() >= 2 ? fmt::format("({})", entry->items.size()) : std::string());
        if (!stackTargeted || stackId != entry->id)
        {
            ClearTarget();
            stackTargeted = true;
            stackId = entry->id;
        }
        FindElement(_itemText).SetText(label);
        simple = 2;
        if (mode == Mode::None)
        {
            FindElement(_simple).SetVisible(!Hud::IsScreenshotMode());
            FindElement(_itemPanel).SetVisible(true);
            lists[5].visible = false;
            lists[5].root.SetVisible(false);
        }
        break;
    }
    case WorldItemKind::Container:
        if (!containerTargeted || containerId != entry->id)
        {
            ClearTarget();
            containerTargeted = true;
            containerId = entry->id;
            SetSimple(1);
        }
        break;
    case WorldItemKind::Store:
        if (!storeTargeted || storeId != entry->id)
        {
            ClearTarget();
            storeTargeted = true;
            storeId = entry->id;
            FindElement(_itemText).SetText("E) " + entry->displayName);
            SetSimple(2);
        }
        break;
    default: ClearTarget(); break;
    }
}

void HudInventory::SetSimple(uint8_t state)
{
    simple = state;
    if (mode != Mode::None)
        return;
    const bool screenshot = Hud::IsScreenshotMode();
    FindElement(_simple).SetVisible(state != 0 && !screenshot);
    FindElement(_itemPanel).SetVisible(state == 2);
    List& list = lists[5];
    if (state == 1 && !screenshot)
    {
        if (!list.visible)
            ShowList(list);
    }
    else
    {
        list.visible = false;
        list.root.SetVisible(false);
    }
}

void HudInventory::ClearTarget()
{
    if (!containerTargeted && !stackTargeted && !storeTargeted)
        return;
    containerTargeted = stackTargeted = storeTargeted = false;
    simple = 0;
    if (mode != Mode::None)
        return;
    FindElement(_simple).SetVisible(false);
    FindElement(_itemPanel).SetVisible(false);
    lists[5].visible = false;
    lists[5].root.SetVisible(false);
}

void HudInventory::ShowDeath()
{
    Play(_dieSound);
    if (AmbientMusic* music = AmbientMusic::Instance())
        music->Stop();
    Open(Mode::Death);
    deathDeadline = Time::GetRealtime() + DeathPause;
}

void HudInventory::TickDeath(double now)
{
    if (deathDeadline <= 0 || now < deathDeadline)
        return;
    deathDeadline = 0;
    if (Hud* hud = Hud::Instance())
        hud->GoToEditor();
}
