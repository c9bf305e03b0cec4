#pragma once
// HudPlayerInfo: pointing at other players' characters in the world view. Hovering one shows a spinning
// marker on it and the pointer cursor; a click (press and release within 5 pixels) selects it: a small
// panel names the player and a second marker follows the character until the player clicks empty world,
// the character goes away or it is more than 15 units from the camera. The behaviour registers its
// document's input panel (the element covering the world view) with InputFocus. Main thread only.
//
// Picking casts the camera ray against one sphere per character, nearest first within 20 units; one's
// own character is tested first, so it hides whatever stands behind it. The remote characters' spheres
// are kept in a flat list in the client's table order: rebuilt when the scene's hierarchy changed or
// the table no longer matches the list, and after transform writes only the spheres of bodies that
// moved (SceneObject's change counters) are taken again.
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <limits>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class SceneObject;
namespace UI
{
class Context;
}
} // namespace Quillfern
class GameClient;

// Reflected "HudPlayerInfo": base Behavior, creatable, ticks OnUpdate; fields _inputPanel, _root, _name,
// _selector.
class HudPlayerInfo : public Quillfern::Behavior
{
    QF_REFLECTED(HudPlayerInfo, Quillfern::Behavior)
public:
    static constexpr int32_t None = std::numeric_limits<int32_t>::min();
    static constexpr int32_t Own = std::numeric_limits<int32_t>::max();
    static constexpr float PickDistance = 20.0f;
    static constexpr float KeepDistance = 15.0f;
    static constexpr float ClickSlop = 5.0f;

    struct Ray
    {
        Quillfern::Vec3 origin;
        Quillfern::Vec3 direction;
    };
    // The nearest hit so far: distance and id.
    struct Hit
    {
        float best = PickDistance;
        int32_t id = None;
    };

    HudPlayerInfo() = default;
    ~HudPlayerInfo() override = default;

    void OnDisable() override;
    void OnUpdate() override;

    void Setup();
    Quillfern::UINode FindElement(std::string_view name) const;
    int32_t Pick(float x, float y);
    void HitCharacter(const Ray& ray, uint64_t object, int32_t id, Hit& hit) const;
    void UpdateHover();
    void SetHovered(int32_t id);
    void PlaceMarker(uint64_t marker, uint64_t player) const;
    void Click(float x, float y);
    void Select(int32_t id);
    void Deselect();
    // A press and a release at most 5 pixels apart.
    void Press(Quillfern::Vec2 position);
    void Release(Quillfern::Vec2 position);

    // The camera ray through a window pixel: +z forward, +y up, y measured down from the top.
    static Ray CameraRay(float x, float y, float width, float height, float fieldOfViewDeg,
                         const Quillfern::Vec3& position, const Quillfern::Quat& rotation);
    // One ray-sphere test: the near intersection, or the far one when the origin is inside; a nearer hit
    // than hit.best takes its place (ties keep the earlier one).
    static void HitSphere(const Ray& ray, const Quillfern::Vec3& centre, float radius, int32_t id, Hit& hit);
    // The sphere of a character object: centre half its height up, radius 0.4 of its largest scale.
    static void CharacterSphere(const Quillfern::SceneObject& object, Quillfern::Vec3& centre, float& radius);

    std::string _inputPanel;
    std::string _root;
    std::string _name;
    Quillfern::Handle<Quillfern::SceneObject> _selector;

    bool setupDone = false;
    Quillfern::UI::Context* panelContext = nullptr;
    Quillfern::Vec2 pressPosition{0, 0};
    int32_t selectedPlayer = None;
    uint64_t hoverMarker = 0;
    int32_t hoveredPlayer = None;

private:
    // One remote character as last seen: its object, its body (0: none) and the body's sphere (a NaN
    // radius, which no ray meets, when there is no body).
    struct CachedCharacter
    {
        uint64_t object;
        uint64_t body;
        float radius;
        Quillfern::Vec3 centre;
    };

    uint64_t CameraObject() const;
    // The MirlEffects body on or below the object; 0 when there is none.
    static uint64_t FindBody(uint64_t object);
    void RebuildPickCache(const GameClient& client);
    // Takes the spheres again of the bodies whose transform, or an ancestor's, was written since the
    // cache was stamped (their transformVersion is later); false when a body no longer resolves.
    bool RefreshMovedSpheres();
    // The cached spheres against the ray, walking the client's table alongside: false (hit partly
    // updated) as soon as the table's objects differ from the cache's.
    bool HitCachedCharacters(const Ray& ray, const GameClient& client, Hit& hit) const;

    Quillfern::UINode panel;
    std::pmr::vector<CachedCharacter> pickCache{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    uint64_t pickHierarchyVersion = 0;
    uint64_t pickTransformChanges = 0;
};
