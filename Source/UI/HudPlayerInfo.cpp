#include "UI/HudPlayerInfo.h"

#include "Net/GameClient.h"
#include "Player/CameraRig.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlEffects.h"
#include "UI/GameScreenHooks.h"
#include "UI/Hud.h"
#include "UI/InputFocus.h"

#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/Window.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

QF_REFLECT(HudPlayerInfo)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_inputPanel);
    QF_FIELD(_root);
    QF_FIELD(_name);
    QF_FIELD(_selector);
}

namespace
{
Window* MainWindow() { return WindowSystem::FindWindow(WindowSystem::GetMainWindow()); }

Vec2 CursorInMainWindow()
{
    const Vec2I cursor = Input::GetCursorPositionInWindow(WindowSystem::GetMainWindow());
    return {float(cursor.x), float(cursor.y)};
}

// The local character's object, through the client's local player component.
SceneObject* LocalObject()
{
    GameClient* client = GameClient::Instance();
    const Component* local = client != nullptr ? Component::Resolve(client->GetLocalPlayer()) : nullptr;
    return local != nullptr ? local->GetOwner() : nullptr;
}
} // namespace

void HudPlayerInfo::OnDisable()
{
    InputFocus::ClearInputPanel(panelContext);
    panelContext = nullptr;
    setupDone = false;
}

UINode HudPlayerInfo::FindElement(std::string_view name) const
{
    const UIPanelRenderer* renderer = UINode::PanelOf(GetOwner());
    if (renderer == nullptr)
        return {};
    return UINode::Find(renderer, name);
}

void HudPlayerInfo::Setup()
{
    const UINode found = FindElement(_inputPanel);
    if (found.context == nullptr || !found.IsValid())
        return;
    setupDone = true;
    panel = found;
    panelContext = found.context;
    InputFocus::SetInputPanel(found.context, found.element);
    UI::ElementHandlers& handlers = found.context->GetHandlers(found.element);
    handlers.onPress = [this] { Press(CursorInMainWindow()); };
    handlers.onRelease = [this] { Release(CursorInMainWindow()); };
    if (_selector.IsValid() && (hoverMarker == 0 || SceneObject::Resolve(hoverMarker) == nullptr))
        hoverMarker = PrefabCompose::Duplicate(_selector.Value, _selector.Resolve()->GetParent());
    Deselect();
    // Forget the last hover so that the marker and the cursor are set afresh.
    hoveredPlayer = Own;
    SetHovered(None);
}

void HudPlayerInfo::Press(Vec2 position) { pressPosition = position; }

void HudPlayerInfo::Release(Vec2 position)
{
    if ((position - pressPosition).Length() <= ClickSlop)
        Click(position.x, position.y);
}

uint64_t HudPlayerInfo::CameraObject() const
{
    const SceneObject* local = LocalObject();
    const auto* rig = local != nullptr ? static_cast<const CameraRig*>(
                                             Component::Resolve(local->GetComponentInChildren<CameraRig>(false)))
                                       : nullptr;
    return rig != nullptr && rig->_camera.IsValid() ? rig->_camera.Value : 0;
}

void HudPlayerInfo::OnUpdate()
{
    if (!setupDone)
        return Setup();
    UpdateHover();
    if (selectedPlayer == None)
        return;
    GameClient* client = GameClient::Instance();
    SceneObject* player = client != nullptr ? SceneObject::Resolve(client->FindRemotePlayer(selectedPlayer)) : nullptr;
    SceneObject* marker = _selector.Resolve();
    if (player != nullptr && marker != nullptr)
    {
        const bool screenshot = Hud::IsScreenshotMode();
        if (marker->IsActiveSelf() == screenshot)
            marker->SetActive(!screenshot);
        PlaceMarker(_selector.Value, player->GetHandle());
        const SceneObject* camera = SceneObject::Resolve(CameraObject());
        if (camera == nullptr || (marker->GetWorldPosition() - camera->GetWorldPosition()).Length() <= KeepDistance)
            return;
    }
    Deselect();
}

void HudPlayerInfo::UpdateHover()
{
    const Vec2 cursor = CursorInMainWindow();
    const Window* window = MainWindow();
    const Vec2I client = window != nullptr ? window->GetClientSize() : Vec2I{0, 0};
    const auto inventoryOpen = GameScreenHooks::Get().inventoryPanelOpen;
    const bool blocked = cursor.x < 0 || cursor.y < 0 || Input::IsMouseButtonDown(MouseButton::Left) ||
                         Input::IsMouseButtonDown(MouseButton::Right) || Input::IsMouseButtonDown(MouseButton::Middle) ||
                         cursor.x >= float(client.x) || cursor.y >= float(client.y) || Hud::IsScreenshotMode() ||
                         (inventoryOpen && inventoryOpen()) || InputFocus::IsTyping() || !InputFocus::GameMayTakeInput();
    int32_t candidate = blocked ? None : Pick(cursor.x, cursor.y);
    if (candidate == Own || candidate == selectedPlayer)
        candidate = None;
    SetHovered(candidate);
    GameClient* game = GameClient::Instance();
    if (game == nullptr || hoveredPlayer == None)
        return;
    const uint64_t player = game->FindRemotePlayer(hoveredPlayer);
    if (SceneObject::Resolve(hoverMarker) != nullptr && SceneObject::Resolve(player) != nullptr)
        PlaceMarker(hoverMarker, player);
}

void HudPlayerInfo::SetHovered(int32_t id)
{
    if (id == hoveredPlayer)
        return;
    hoveredPlayer = id;
    if (SceneObject* marker = SceneObject::Resolve(hoverMarker))
        marker->SetActive(id != None);
    UI::Style style = panel.GetStyle();
    style.cursor = uint8_t(id != None ? UI::CursorKind::Pointer : UI::CursorKind::Default);
    panel.SetStyle(style);
}

HudPlayerInfo::Ray HudPlayerInfo::CameraRay(float x, float y, float width, float height, float fieldOfViewDeg,
                                            const Vec3& position, const Quat& rotation)
{
    const float t = std::tan(fieldOfViewDeg * 0.017453292f * 0.5f);
    const Vec3 local{(x / width * 2 - 1) * t * width / height, (1 - y / height * 2) * t, 1};
    const Vec3 turned = rotation * local;
    const float length = turned.Length();
    return {position, length > 0.00001f ? turned * (1.0f / length) : Vec3{0, 0, 0}};
}

void HudPlayerInfo::HitSphere(const Ray& ray, const Vec3& centre, float radius, int32_t id, Hit& hit)
{
    const Vec3 l = ray.origin - centre;
    const float b = Vec3::Dot(ray.direction, l);
    const float c = l.LengthSquared() - radius * radius;
    const float d = b * b - c;
    if (!(d >= 0))
        return;
    const float s = std::sqrt(d);
    const float distance = -b - s >= 0 ? -b - s : s - b;
    if (distance >= 0 && distance < hit.best)
    {
        hit.best = distance;
        hit.id = id;
    }
}

void HudPlayerInfo::CharacterSphere(const SceneObject& object, Vec3& centre, float& radius)
{
    const Vec3 scale = object.GetWorldScale();
    centre = object.GetWorldPosition() + object.GetWorldRotation() * Vec3{0, 0.5f * scale.y, 0};
    radius = 0.4f * std::max({scale.x, scale.y, scale.z});
}

uint64_t HudPlayerInfo::FindBody(uint64_t object)
{
    const SceneObject* character = SceneObject::Resolve(object);
    const Component* effects =
        character != nullptr ? Component::Resolve(character->GetComponentInChildren<MirlEffects>(false)) : nullptr;
    const SceneObject* body = effects != nullptr ? effects->GetOwner() : nullptr;
    return body != nullptr ? body->GetHandle() : 0;
}

void HudPlayerInfo::HitCharacter(const Ray& ray, uint64_t object, int32_t id, Hit& hit) const
{
    const SceneObject* body = SceneObject::Resolve(FindBody(object));
    if (body == nullptr)
        return;
    Vec3 centre;
    float radius = 0;
    CharacterSphere(*body, centre, radius);
    HitSphere(ray, centre, radius, id, hit);
}

void HudPlayerInfo::RebuildPickCache(const GameClient& client)
{
    pickHierarchyVersion = SceneObject::HierarchyVersion();
    pickTransformChanges = SceneObject::TransformChanges();
    pickCache.clear();
    pickCache.reserve(client.remotePlayers.size());
    for (const auto& player : client.remotePlayers)
    {
        const uint64_t object = player.second;
        CachedCharacter entry{object, FindBody(object), std::numeric_limits<float>::quiet_NaN(), {0, 0, 0}};
        if (const SceneObject* body = SceneObject::Resolve(entry.body))
            CharacterSphere(*body, entry.centre, entry.radius);
        pickCache.push_back(entry);
    }
}

bool HudPlayerInfo::RefreshMovedSpheres()
{
    const uint64_t stamp = pickTransformChanges;
    for (CachedCharacter& entry : pickCache)
    {
        if (entry.body == 0)
            continue;
        const SceneObject* body = SceneObject::Resolve(entry.body);
        if (body == nullptr)
            return false;
        // Taking the sphere read the body's world matrix, so a later write to it or an ancestor stamps it.
        if (body->transformVersion > stamp)
            CharacterSphere(*body, entry.centre, entry.radius);
    }
    pickTransformChanges = SceneObject::TransformChanges();
    return true;
}

bool HudPlayerInfo::HitCachedCharacters(const Ray& ray, const GameClient& client, Hit& hit) const
{
    if (client.remotePlayers.size() != pickCache.size())
        return false;
    const CachedCharacter* entry = pickCache.data();
    for (const auto& [id, object] : client.remotePlayers)
    {
        // The sphere belongs to the object; the id is taken from the table.
        if (entry->object != object)
            return false;
        HitSphere(ray, entry->centre, entry->radius, id, hit);
        ++entry;
    }
    return true;
}

int32_t HudPlayerInfo::Pick(float x, float y)
{
    GameClient* client = GameClient::Instance();
    const SceneObject* local = LocalObject();
    const SceneObject* cameraObject = SceneObject::Resolve(CameraObject());
    const auto* camera = cameraObject != nullptr
                             ? static_cast<const Camera*>(Component::Resolve(cameraObject->GetComponent<Camera>()))
                             : nullptr;
    const Window* window = MainWindow();
    if (client == nullptr || local == nullptr || camera == nullptr || window == nullptr)
        return None;
    const Vec2I size = window->GetClientSize();
    if (size.x <= 0 || size.y <= 0)
        return None;
    const Ray ray = CameraRay(x, y, float(size.x), float(size.y), camera->_fieldOfViewDeg, cameraObject->GetWorldPosition(),
                              cameraObject->GetWorldRotation());
    Hit hit;
    HitCharacter(ray, local->GetHandle(), Own, hit);
    const Hit own = hit;
    bool fresh = pickHierarchyVersion == SceneObject::HierarchyVersion();
    if (fresh && pickTransformChanges != SceneObject::TransformChanges())
        fresh = RefreshMovedSpheres();
    if (!fresh || !HitCachedCharacters(ray, *client, hit))
    {
        hit = own;
        RebuildPickCache(*client);
        HitCachedCharacters(ray, *client, hit);
    }
    return hit.id;
}

void HudPlayerInfo::PlaceMarker(uint64_t markerHandle, uint64_t playerHandle) const
{
    SceneObject* marker = SceneObject::Resolve(markerHandle);
    SceneObject* player = SceneObject::Resolve(playerHandle);
    if (marker == nullptr || player == nullptr)
        return;
    const SceneObject* view = SceneObject::Resolve(player->FindChild("PlayerView"));
    marker->SetWorldPosition((view != nullptr ? view : player)->GetWorldPosition());
    const float delta = Time::GetState() != nullptr ? Time::GetState()->deltaTime : 0.0f;
    marker->SetWorldRotation(Quat::AngleAxis(delta * 24.0f, Vec3{0, 1, 0}) * marker->GetWorldRotation());
}

void HudPlayerInfo::Click(float x, float y)
{
    const int32_t picked = Pick(x, y);
    if (picked == Own)
        return;
    if (picked == None)
        return Deselect();
    if (picked != selectedPlayer)
        Select(picked);
}

void HudPlayerInfo::Select(int32_t id)
{
    GameClient* client = GameClient::Instance();
    const SceneObject* player = client != nullptr ? SceneObject::Resolve(client->FindRemotePlayer(id)) : nullptr;
    if (player == nullptr)
        return;
    selectedPlayer = id;
    FindElement(_root).SetVisible(true);
    if (const auto* look = static_cast<const MirlCustomization*>(
            Component::Resolve(player->GetComponentInChildren<MirlCustomization>(false))))
    {
        // Another player's chosen name: shown as written, never as markup.
        const UINode name = FindElement(_name);
        name.SetRichText(false);
        name.SetText(look->_look.name);
    }
    if (SceneObject* selector = _selector.Resolve())
        selector->SetActive(true);
}

void HudPlayerInfo::Deselect()
{
    selectedPlayer = None;
    FindElement(_root).SetVisible(false);
    if (SceneObject* selector = _selector.Resolve())
        selector->SetActive(false);
}
