#pragma once
// MirlCustomization: turns a MirlLook and a worn-items mask into a character model's appearance. The
// prefab wires the model's pieces into the fields below; the look, the mask and the pieces are all the
// component needs, and any piece left unset is simply skipped.
#include "Player/MirlLook.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Math.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace Quillfern
{
class Light;
class MeshRenderer;
class PrefabAsset;
class SceneObject;
class Skeleton;
class SkinnedMeshRenderer;
class TextureAsset;
} // namespace Quillfern

// Which of the look's lengths drives a stretch. Values past Neck behave like None.
enum class MirlBodyPart : uint8_t
{
    None = 0,
    Spine = 1,
    ForwardRightUp = 2,
    ForwardLeftUp = 3,
    ForwardRightDown = 4,
    ForwardLeftDown = 5,
    BackRight = 6,
    BackLeft = 7,
    Neck = 8,
};
QF_REFLECT_ENUM(MirlBodyPart, None, Spine, ForwardRightUp, ForwardLeftUp, ForwardRightDown, ForwardLeftDown, BackRight,
                BackLeft, Neck)

// Reflected value "MirlStretch": moves `control` to `root`'s world position plus Distance() along
// `direction`'s forward axis, expressed in `root`'s frame.
struct MirlStretch
{
    QF_REFLECTED_STRUCT(MirlStretch)
public:
    // maxValue x legsLength for the legs, 0.03 x the length for the neck and the spine, maxValue x offset
    // for None and anything unknown.
    float Distance(const MirlLook& look) const;

    MirlBodyPart part = MirlBodyPart::None;
    float offset = 0;
    float maxValue = 0;
    Quillfern::Handle<Quillfern::SceneObject> direction;
    Quillfern::Handle<Quillfern::SceneObject> root;
    Quillfern::Handle<Quillfern::SceneObject> control;
};

// One modular part (tail, mane or back): the chosen index, its instance and its renderer's material.
struct MirlPartSlot
{
    int32_t index = -1;
    uint64_t instance = 0;
    uint64_t material = 0;
};

// A tail spring's settings as they were when the tail was captured, so poses can change and restore them.
struct TailSpring
{
    uint64_t spring = 0;
    float stiffness = 0;
    float damping = 0;
    Quillfern::Vec3 gravity;
    Quillfern::Vec3 gust;
};

// Reflected "MirlCustomization": base Behavior, creatable, joins the Update list. Fields _look, _items,
// the model's pieces, the stretches, the part, item, texture lists and the tail's pose angles.
class MirlCustomization : public Quillfern::Behavior
{
    QF_REFLECTED(MirlCustomization, Quillfern::Behavior)
public:
    template <typename T> using List = std::pmr::vector<T>;
    template <typename T> using HandleList = std::pmr::vector<Quillfern::Handle<T>>;

    MirlCustomization() = default;
    ~MirlCustomization() override = default;

    // The horn's glow factor and its light's intensity, as the character's magic fades them.
    // Takes the look and shows it (the showing lands separately; until then the look is only kept).
    void SetLook(const MirlLook& look);
    void SetHornGlow(float glow, float lightIntensity);

    // Worn-items mask: with n item objects, bit i (i < n) shows item object i and bit n + j puts worn
    // prefab j on. Bit numbers wrap at 64, so lists longer than that in all share the low bits.
    static bool MaskBit(uint64_t mask, uint64_t bit) { return ((mask >> (bit % 64)) & 1u) != 0; }
    bool ItemObjectShown(size_t index) const { return MaskBit(_items, index); }
    bool WornPrefabPresent(size_t index) const { return MaskBit(_items, _itemObjects.size() + index); }

    MirlLook _look;
    uint64_t _items = 0;
    Quillfern::Handle<Quillfern::SkinnedMeshRenderer> _body;
    Quillfern::Handle<Quillfern::Skeleton> _skeleton;
    Quillfern::Handle<Quillfern::MeshRenderer> _eyes;
    Quillfern::Handle<Quillfern::SceneObject> _horn;
    Quillfern::Handle<Quillfern::SceneObject> _hornLight;
    Quillfern::Handle<Quillfern::SceneObject> _teeth;
    Quillfern::Handle<Quillfern::SceneObject> _tongue;
    Quillfern::Handle<Quillfern::SceneObject> _tongueShown;
    HandleList<Quillfern::SceneObject> _wingsBat{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::SceneObject> _wingsPeg{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::SceneObject> _earRight;
    Quillfern::Handle<Quillfern::SceneObject> _earLeft;
    List<MirlStretch> _stretches{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::SceneObject> _tailRoot;
    Quillfern::Handle<Quillfern::SceneObject> _headRoot;
    HandleList<Quillfern::PrefabAsset> _tails{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::PrefabAsset> _manes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::PrefabAsset> _backs{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::SceneObject> _itemObjects{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::PrefabAsset> _wornPrefabs{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::TextureAsset> _pupils{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    HandleList<Quillfern::TextureAsset> _patterns{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    Quillfern::Handle<Quillfern::TextureAsset> _maleDecals;
    Quillfern::Handle<Quillfern::TextureAsset> _femaleDecals;
    List<Quillfern::Vec3> _tailSitEulers{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    List<Quillfern::Vec3> _tailLieEulers{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};

    // Run-time state, not reflected.
    bool _bound = false;
    uint64_t _bodyMaterial = 0;
    uint64_t _eyesMaterial = 0;
    uint64_t _wingsMaterial = 0;
    uint64_t _hornLightMaterial = 0;
    Quillfern::Handle<Quillfern::Light> _hornLightSource;
    MirlPartSlot _tailSlot;
    MirlPartSlot _maneSlot;
    MirlPartSlot _backSlot;
    std::vector<uint64_t> _wornInstances;
    std::vector<TailSpring> _tailSprings;
    Quillfern::Handle<Quillfern::SceneObject> _tailBone;
    Quillfern::Quat _tailRest{0, 0, 0, 1};
    int32_t _tailIndex = -1;
    int32_t _tailPose = 0; // 0 stand, 1 sit, anything else lie
    bool _tailSettling = false;
    double _tailSettleUntil = 0;
    float _tailStepTimer = 0;
    float _hornGlow = 1.0f;
    float _blinkTime = 0;
    float _blinkWait = 0;
    bool _blinkIdle = false;
    uint32_t _blinkSeed = 0x9e3779b9u;
};
