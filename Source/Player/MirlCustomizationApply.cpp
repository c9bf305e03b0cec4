// MirlCustomization at run time: binding the model's pieces once, applying a look (parts, race, poses,
// colours, blend shapes, magic colour, items), the idle blink and the tail's settle into its pose.
#include "Player/MirlCustomization.h"

#include <Quillfern/Animation/SpringBone.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Light.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/MeshRenderer.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/PrefabAsset.h>
#include <Quillfern/Core/PrefabCompose.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/SkinnedMeshRenderer.h>
#include <Quillfern/Core/TextureAsset.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>

using namespace Quillfern;

namespace MirlApply
{
namespace
{
constexpr float TailStep = 0.05f;
constexpr double TailSettleSeconds = 0.5;
constexpr Color White{1, 1, 1, 1};
constexpr float HalfDegreeInRadians = 3.14159265358979f / 360.0f;

SceneObject* Alive(uint64_t handle) { return SceneObject::Resolve(handle); }
MaterialAsset* Material(uint64_t handle) { return dynamic_cast<MaterialAsset*>(ObjectRegistry::Resolve(handle)); }

void Show(uint64_t handle, bool active)
{
    if (SceneObject* object = Alive(handle))
        object->SetActive(active);
}

template <typename T> T* FirstInTree(const SceneObject& object)
{
    return static_cast<T*>(Component::Resolve(object.GetComponentInChildren<T>(true)));
}

Color Entry(const std::pmr::vector<Color>& list, size_t index) { return index < list.size() ? list[index] : White; }

void SetColor(MaterialAsset& material, std::string_view name, const Color& color)
{
    material.SetVector4(name, color.r, color.g, color.b, color.a);
}

void SetVector3(MaterialAsset& material, std::string_view name, const Vec3& value)
{
    material.SetVector4(name, value.x, value.y, value.z, 0.0f);
    for (MaterialProperty& property : material.properties)
        if (property.nameHash == HashName(name))
            property.kind = 3;
}

// Points the material's texture parameter at a texture; a texture that isn't loaded leaves it alone.
void SetTexture(MaterialAsset& material, std::string_view name, const Handle<TextureAsset>& handle)
{
    const TextureAsset* texture = handle.Resolve();
    if (texture == nullptr)
        return;
    const uint64_t hash = HashName(name);
    auto found = std::find_if(material.textures.begin(), material.textures.end(),
                              [&](const MaterialTexture& entry) { return entry.nameHash == hash; });
    MaterialTexture& entry = found != material.textures.end() ? *found : material.textures.emplace_back();
    entry.name = std::string(name);
    entry.nameHash = hash;
    entry.textureId = texture->assetId;
    entry.texture = texture->GetHandle();
}

// A transient copy of a material (shader, properties, textures, state). It keeps a reference on the
// loaded original so the shader and textures it names stay loaded while the copy is drawn.
uint64_t CopyMaterial(uint64_t source)
{
    const MaterialAsset* original = Material(source);
    if (original == nullptr)
        return 0;
    auto* copy = static_cast<MaterialAsset*>(TypeRegistry::CreateInstance(MaterialAsset::StaticType(), MemoryTag::Asset));
    if (copy == nullptr)
        return 0;
    copy->virtualPath = original->virtualPath + " (Instance)";
    copy->shaderId = original->shaderId;
    copy->shader = original->shader;
    copy->keywordKey = original->keywordKey;
    copy->keywords = original->keywords;
    copy->renderQueue = original->renderQueue;
    copy->alphaClip = original->alphaClip;
    copy->sortingPriority = original->sortingPriority;
    copy->properties = original->properties;
    copy->textures = original->textures;
    copy->overrides = original->overrides;
    copy->overrideState = original->overrideState;
    copy->loadState = original->loadState;
    if (!original->assetId.IsZero() && AssetDatabase::FindLoaded(original->assetId) == original)
        if (Asset* held = AssetDatabase::LoadProduct(original->assetId))
            copy->heldAssets.push_back(held->GetHandle());
    return copy->GetHandle();
}

void DestroyMaterialCopy(uint64_t handle)
{
    if (MaterialAsset* copy = Material(handle))
    {
        copy->ReleaseHeldAssets();
        TypeRegistry::DestroyInstance(copy);
    }
}

// Entry 0 of a renderer's material list becomes the material (an entry is added to an empty list).
void SetFirstMaterial(std::pmr::vector<Handle<MaterialAsset>>& materials, uint64_t material)
{
    if (materials.empty())
        materials.emplace_back(material);
    else
        materials[0] = Handle<MaterialAsset>(material);
}

// The renderer's own copy of its first material, made once and drawn in place of the shared one.
template <typename R> uint64_t OwnCopyOfFirst(R& renderer, std::vector<uint64_t>& owned)
{
    if (renderer._materials.empty())
        return 0;
    const uint64_t first = renderer._materials[0].Value;
    if (std::find(owned.begin(), owned.end(), first) != owned.end() && Material(first) != nullptr)
        return first;
    const uint64_t copy = CopyMaterial(first);
    if (copy != 0)
    {
        renderer._materials[0] = Handle<MaterialAsset>(copy);
        owned.push_back(copy);
    }
    return copy;
}

// The material of a part's first MeshRenderer, else of its first SkinnedMeshRenderer, copied for it.
uint64_t PartMaterial(const SceneObject& part)
{
    std::vector<uint64_t> made;
    if (auto* mesh = FirstInTree<MeshRenderer>(part))
        return OwnCopyOfFirst(*mesh, made);
    if (auto* skinned = FirstInTree<SkinnedMeshRenderer>(part))
        return OwnCopyOfFirst(*skinned, made);
    return 0;
}

// qX(a) and qZ(a) in degrees; Euler (x, y, z) is qY(y) * qX(x) * qZ(z).
Quat AboutX(float degrees)
{
    const float half = degrees * HalfDegreeInRadians;
    return {std::sin(half), 0, 0, std::cos(half)};
}
Quat AboutY(float degrees)
{
    const float half = degrees * HalfDegreeInRadians;
    return {0, std::sin(half), 0, std::cos(half)};
}
Quat AboutZ(float degrees)
{
    const float half = degrees * HalfDegreeInRadians;
    return {0, 0, std::sin(half), std::cos(half)};
}
Quat FromEuler(const Vec3& degrees) { return AboutY(degrees.y) * AboutX(degrees.x) * AboutZ(degrees.z); }

float& GrownWeight(std::pmr::vector<float>& weights, size_t index)
{
    if (weights.size() <= index)
        weights.resize(index + 1, 0.0f);
    return weights[index];
}

void CollectSprings(const SceneObject& object, std::vector<TailSpring>& out)
{
    for (uint32_t i = 0; i < object.GetComponentCount(); ++i)
    {
        auto* spring = dynamic_cast<SpringBone*>(Component::Resolve(object.GetComponentAt(i)));
        if (spring != nullptr && spring->destroyed == 0)
            out.push_back({spring->GetHandle(), spring->_stiffness, spring->_damping, spring->_gravity, spring->_gust});
    }
    for (uint32_t i = 0; i < object.GetChildCount(); ++i)
        if (const SceneObject* child = Alive(object.GetChild(i)); child != nullptr && child->destroyed == 0)
            CollectSprings(*child, out);
}

double GameTime()
{
    const TimeState* time = Time::GetState();
    return time != nullptr ? time->time : 0.0;
}
} // namespace
} // namespace MirlApply

using namespace MirlApply;

MirlCustomization::~MirlCustomization()
{
    DestroyMaterialCopy(_bodyMaterial);
    DestroyMaterialCopy(_wingsMaterial);
    for (MirlPartSlot* slot : {&_tailSlot, &_maneSlot, &_backSlot})
        DestroyMaterialCopy(slot->material);
    for (uint64_t material : _ownedMaterials)
        DestroyMaterialCopy(material);
}

void MirlCustomization::SetLook(const MirlLook& look)
{
    _look = look;
    Bind();
    ApplyLook();
}

void MirlCustomization::SetItems(uint64_t mask)
{
    _items = mask;
    Bind();
    ApplyItems();
}

void MirlCustomization::SetTailPose(int32_t pose)
{
    _tailPose = pose;
    if (_tailIndex < 0 || static_cast<size_t>(_tailIndex) >= _tails.size() || !_tailBone.IsValid())
        return;
    _tailSettling = true;
    _tailSettleUntil = GameTime() + TailSettleSeconds;
    _tailStepTimer = 0;
    StepTail();
}

void MirlCustomization::SetHornGlow(float glow, float lightIntensity)
{
    _hornGlow = glow;
    if (Light* light = _hornLightSource.Resolve())
        light->_intensity = lightIntensity;
    ApplyMagicColor();
}

void MirlCustomization::OnEnable()
{
    _blinkTime = 0;
    _blinkWait = 0;
}

void MirlCustomization::OnDisable() { _tailSettling = false; }

void MirlCustomization::OnUpdate()
{
    if (!_bound)
    {
        Bind();
        ApplyLook();
    }
    const TimeState* time = Time::GetState();
    const float dt = time != nullptr ? time->deltaTime : 0.0f;
    UpdateBlink(dt);
    if (_tailSettling)
    {
        _tailStepTimer += dt;
        if (_tailStepTimer >= TailStep)
        {
            _tailStepTimer = 0;
            StepTail();
        }
    }
}

void MirlCustomization::Bind()
{
    if (_bound)
        return;
    _bound = true;
    if (const SceneObject* hornLight = _hornLight.Resolve())
    {
        if (auto* renderer = FirstInTree<MeshRenderer>(*hornLight))
            _hornLightMaterial = OwnCopyOfFirst(*renderer, _ownedMaterials);
        _hornLightSource = Handle<Light>(hornLight->GetComponentInChildren<Light>(true));
    }
    Show(_tongue.Value, true);
    Show(_tongueShown.Value, false);
    if (SkinnedMeshRenderer* body = _body.Resolve())
    {
        _bodyMaterial = body->_materials.empty() ? 0 : CopyMaterial(body->_materials[0].Value);
        SetFirstMaterial(body->_materials, _bodyMaterial);
    }
    if (MeshRenderer* eyes = _eyes.Resolve())
        _eyesMaterial = OwnCopyOfFirst(*eyes, _ownedMaterials);
    if (!_wingsBat.empty())
        if (const SceneObject* first = _wingsBat[0].Resolve())
            if (auto* renderer = FirstInTree<SkinnedMeshRenderer>(*first); renderer != nullptr && !renderer->_materials.empty())
                _wingsMaterial = CopyMaterial(renderer->_materials[0].Value);
    for (const auto* wings : {&_wingsBat, &_wingsPeg})
        for (const Handle<SceneObject>& wing : *wings)
            if (const SceneObject* object = wing.Resolve(); object != nullptr && Material(_wingsMaterial) != nullptr)
                if (auto* renderer = FirstInTree<SkinnedMeshRenderer>(*object))
                    SetFirstMaterial(renderer->_materials, _wingsMaterial);
    if (const SceneObject* horn = _horn.Resolve(); horn != nullptr && Material(_bodyMaterial) != nullptr)
        if (auto* renderer = FirstInTree<MeshRenderer>(*horn))
            SetFirstMaterial(renderer->_materials, _bodyMaterial);
}

void MirlCustomization::ApplyLook()
{
    SelectPart(_look.tailId, _tails, _tailSlot, _tailRoot.Value);
    SelectPart(_look.maneId, _manes, _maneSlot, _headRoot.Value);
    SelectPart(_look.backId, _backs, _backSlot, _headRoot.Value);
    CaptureTail();
    if (_tailIndex >= 0 && static_cast<size_t>(_tailIndex) < _tails.size() && _tailBone.IsValid())
    {
        _tailSettling = true;
        _tailSettleUntil = GameTime() + TailSettleSeconds;
        _tailStepTimer = 0;
        StepTail();
    }
    ApplyRace();
    ApplyEarsAndStretches();
    ApplyColors();
    if (SkinnedMeshRenderer* body = _body.Resolve())
        for (size_t i = 1; i <= _look.blendShapes.size(); ++i)
            if (i < 16 || i > 25 || _blinkIdle)
                GrownWeight(body->_blendShapeWeights, i - 1) = _look.blendShapes[i - 1];
    ApplyMagicColor();
    ApplyItems();
}

void MirlCustomization::SelectPart(int32_t id, const HandleList<PrefabAsset>& prefabs, MirlPartSlot& slot,
                                   uint64_t parent)
{
    const int64_t count = static_cast<int64_t>(prefabs.size());
    const int32_t requested = id < 0 ? -1 : id;
    const int32_t index = id >= 0 && id < count ? id : -1;
    if (requested == slot.requested && index == slot.index)
        return;
    slot.requested = requested;
    slot.index = index;
    if (Alive(slot.instance) != nullptr)
        SceneSystem::DestroyObject(slot.instance);
    slot.instance = 0;
    DestroyMaterialCopy(slot.material);
    slot.material = 0;

    const PrefabAsset* prefab = index >= 0 ? prefabs[static_cast<size_t>(index)].Resolve() : nullptr;
    const SceneObject* parentObject = Alive(parent);
    if (prefab == nullptr || parentObject == nullptr)
        return;
    slot.instance = PrefabCompose::Instantiate(prefab->assetId, parentObject->GetScene(), parent, Vec3{0, 0, 0},
                                               Quat::Identity());
    if (SceneObject* part = Alive(slot.instance))
    {
        part->SetLocalPosition({0, 0, 0});
        part->SetLocalRotation(Quat::Identity());
        slot.material = PartMaterial(*part);
    }
}

void MirlCustomization::CaptureTail()
{
    if (_tailPose != 0)
        return;
    if (_look.tailId < 0 || static_cast<size_t>(_look.tailId) >= _tails.size())
        return;
    _tailIndex = _look.tailId;
    _tailSprings.clear();
    _tailBone = {};
    const SceneObject* tail = Alive(_tailSlot.instance);
    if (tail == nullptr)
        return;
    CollectSprings(*tail, _tailSprings);
    if (const SceneObject* child = Alive(tail->GetChild(0)))
        if (const SceneObject* bone = Alive(child->GetChild(0)))
        {
            _tailBone = Handle<SceneObject>(bone->GetHandle());
            _tailRest = bone->GetLocalRotation();
        }
}

void MirlCustomization::StepTail()
{
    Quat target = _tailRest;
    if (_tailPose != 0)
    {
        const List<Vec3>& eulers = _tailPose == 1 ? _tailSitEulers : _tailLieEulers;
        if (_tailIndex >= 0 && static_cast<size_t>(_tailIndex) < eulers.size())
            target = FromEuler(eulers[static_cast<size_t>(_tailIndex)]);
    }
    for (const TailSpring& captured : _tailSprings)
    {
        auto* spring = static_cast<SpringBone*>(Component::Resolve(captured.spring));
        if (spring == nullptr)
            continue;
        const bool posed = _tailPose != 0;
        spring->_stiffness = posed ? std::min(captured.stiffness * 2.0f, 1.0f) : captured.stiffness;
        spring->_damping = posed ? 0.3f : captured.damping;
        spring->_gravity = captured.gravity;
        spring->_gust = posed ? Vec3{0, 0, 0} : captured.gust;
    }
    SceneObject* bone = _tailBone.Resolve();
    if (bone == nullptr)
    {
        _tailSettling = false;
        return;
    }
    if (GameTime() <= _tailSettleUntil)
    {
        const Quat current = bone->GetLocalRotation();
        if (Quat::Dot(target, current) < 0)
            target = -target;
        const Quat mixed{0.25f * target.x + 0.75f * current.x, 0.25f * target.y + 0.75f * current.y,
                         0.25f * target.z + 0.75f * current.z, 0.25f * target.w + 0.75f * current.w};
        bone->SetLocalRotation(mixed.Length() > 1e-5f ? mixed.Normalized() : Quat::Identity());
    }
    else
    {
        _tailSettling = false;
        bone->SetLocalRotation(target);
    }
}

void MirlCustomization::ApplyRace()
{
    const float wingsScale = std::clamp(_look.wingsSize, 0.8f, 1.2f);
    for (const Handle<SceneObject>& wing : _wingsPeg)
        if (const SceneObject* object = wing.Resolve())
            if (const SceneObject* parent = Alive(object->GetParent()))
                if (SceneObject* grandparent = Alive(parent->GetParent()))
                    grandparent->SetLocalScale({wingsScale, wingsScale, wingsScale});
    if (SceneObject* horn = _horn.Resolve())
    {
        const float hornScale = std::clamp(_look.hornSize, 0.7f, 1.2f);
        horn->SetLocalScale({hornScale, hornScale, hornScale});
    }
    if (MaterialAsset* wings = Material(_wingsMaterial))
    {
        SetColor(*wings, "color1", Entry(_look.wingsColors, 0));
        SetColor(*wings, "color0", Entry(_look.wingsColors, 1));
        SetColor(*wings, "color2", Entry(_look.wingsColors, 2));
    }
    const MirlRace race = _look.race;
    Show(_horn.Value, race == MirlRace::Unicorn);
    for (const Handle<SceneObject>& wing : _wingsPeg)
        Show(wing.Value, race == MirlRace::Pegasus);
    for (const Handle<SceneObject>& wing : _wingsBat)
        Show(wing.Value, race == MirlRace::Bat);
    if (SkinnedMeshRenderer* body = _body.Resolve())
        GrownWeight(body->_blendShapeWeights, 29) = race == MirlRace::Bat ? 100.0f : 0.0f;
    Show(_teeth.Value, race == MirlRace::Bat);
    const size_t pupil = race == MirlRace::Bat ? 1 : 0;
    if (MaterialAsset* eyes = Material(_eyesMaterial); eyes != nullptr && pupil < _pupils.size())
        SetTexture(*eyes, "baseMap", _pupils[pupil]);
}

void MirlCustomization::ApplyEarsAndStretches()
{
    const Vec3 earScale{_look.earsSize, _look.earsSize, _look.earsSize};
    if (const SceneObject* ear = _earRight.Resolve())
        SetBonePose(_earRight.Value, ear->GetLocalPosition(), AboutX(_look.earRightX) * AboutZ(-_look.earRightY), earScale);
    if (const SceneObject* ear = _earLeft.Resolve())
        SetBonePose(_earLeft.Value, ear->GetLocalPosition(), AboutX(_look.earLeftX) * AboutZ(_look.earLeftY), earScale);
    for (const MirlStretch& stretch : _stretches)
    {
        const SceneObject* root = stretch.root.Resolve();
        const SceneObject* direction = stretch.direction.Resolve();
        if (root == nullptr || direction == nullptr || !stretch.control.IsValid())
            continue;
        const Vec3 forward = Quat::Rotate(direction->GetWorldRotation(), Vec3{0, 0, 1});
        const Vec3 target = root->GetWorldPosition() + forward * stretch.Distance(_look);
        SetBonePose(stretch.control.Value, root->InverseTransformPoint(target), Quat::Identity(), Vec3{1, 1, 1});
    }
}

void MirlCustomization::SetBonePose(uint64_t objectHandle, const Vec3& position, const Quat& rotation, const Vec3& scale)
{
    SceneObject* object = Alive(objectHandle);
    if (object == nullptr)
        return;
    if (Skeleton* skeleton = _skeleton.Resolve())
    {
        const size_t pairs = std::min(skeleton->_exposedObjects.size(), skeleton->_exposedBones.size());
        for (size_t i = 0; i < pairs; ++i)
            if (skeleton->_exposedObjects[i].Value == objectHandle && skeleton->_exposedBones[i] >= 0)
            {
                BonePose pose;
                pose.position = position;
                pose.rotation = rotation;
                pose.scale = scale;
                skeleton->SetLocalPose(static_cast<uint32_t>(skeleton->_exposedBones[i]), pose);
                break;
            }
    }
    object->SetLocalPosition(position);
    object->SetLocalRotation(rotation);
    object->SetLocalScale(scale);
}

void MirlCustomization::ApplyColors()
{
    if (MaterialAsset* body = Material(_bodyMaterial))
    {
        SetColor(*body, "pattern0", _look.bodyColor0);
        SetColor(*body, "pattern1", _look.bodyColor1);
        if (!_patterns.empty())
        {
            const int64_t last = static_cast<int64_t>(_patterns.size()) - 1;
            SetTexture(*body, "pattern", _patterns[static_cast<size_t>(std::clamp<int64_t>(_look.pattern, 0, last))]);
        }
        SetTexture(*body, "decals", _look.gender == MirlGender::Male ? _maleDecals : _femaleDecals);
    }
    if (MaterialAsset* eyes = Material(_eyesMaterial))
    {
        SetColor(*eyes, "eyesColor", Entry(_look.eyesColors, 0));
        SetColor(*eyes, "color", Entry(_look.eyesColors, 1));
        eyes->SetFloat("eyeSize", _look.pupilSize);
    }
    static constexpr const char* Names[6] = {"color0", "color1", "color2", "color3", "color4", "color5"};
    for (size_t k = 0; k < 6; ++k)
    {
        if (MaterialAsset* mane = Material(_maneSlot.material))
            SetColor(*mane, Names[k], Entry(_look.maneColors, k));
        if (MaterialAsset* tail = Material(_tailSlot.material))
            SetColor(*tail, Names[k], Entry(_look.tailColors, k));
        if (MaterialAsset* back = Material(_backSlot.material))
            SetColor(*back, Names[k], Entry(_look.backColors, k));
    }
}

Vec3 MirlCustomization::MagicHueColor(const Color& color)
{
    const float high = std::max({color.r, color.g, color.b});
    const float low = std::min({color.r, color.g, color.b});
    const float range = high - low;
    float hue = 0;
    if (range > 0)
    {
        if (color.r == high)
            hue = (color.g - color.b) / range / 6.0f;
        else if (color.g == high)
            hue = ((color.b - color.r) / range + 2.0f) / 6.0f;
        else
            hue = ((color.r - color.g) / range + 4.0f) / 6.0f;
        if (hue < 0)
            hue += 1.0f;
    }
    // Infinite components (a look read from numbers too large for a float) leave no hue: inf / inf is NaN,
    // and turning NaN into a sector number is undefined. Such a colour counts as hue 0, red.
    if (!(hue >= 0 && hue <= 1))
        hue = 0;
    const float sector = std::floor(hue * 6.0f);
    const float f = hue * 6.0f - sector;
    switch (static_cast<int>(sector) % 6)
    {
    case 0:
        return {1, f, 0};
    case 1:
        return {1 - f, 1, 0};
    case 2:
        return {0, 1, f};
    case 3:
        return {0, 1 - f, 1};
    case 4:
        return {f, 0, 1};
    default:
        return {1, 0, 1 - f};
    }
}

void MirlCustomization::ApplyMagicColor()
{
    const Vec3 hue = MagicHueColor(_look.magicColor);
    if (Light* light = _hornLightSource.Resolve())
        light->_color = Color{hue.x, hue.y, hue.z, 1};
    if (MaterialAsset* material = Material(_hornLightMaterial))
    {
        SetColor(*material, "baseColor", Color{hue.x, hue.y, hue.z, 1});
        SetVector3(*material, "emissionColor", hue * (_hornGlow * 25.0f));
    }
}

void MirlCustomization::ApplyItems()
{
    for (size_t i = 0; i < _itemObjects.size(); ++i)
        Show(_itemObjects[i].Value, ItemObjectShown(i));
    _wornInstances.resize(_wornPrefabs.size(), 0);
    const SceneObject* self = GetOwner();
    for (size_t j = 0; j < _wornPrefabs.size(); ++j)
    {
        uint64_t& instance = _wornInstances[j];
        if (!WornPrefabPresent(j))
        {
            if (Alive(instance) != nullptr)
                SceneSystem::DestroyObject(instance);
            instance = 0;
            continue;
        }
        const PrefabAsset* prefab = _wornPrefabs[j].Resolve();
        if (self == nullptr || prefab == nullptr || Alive(instance) != nullptr)
            continue;
        instance = PrefabCompose::Instantiate(prefab->assetId, self->GetScene(), self->GetHandle(), Vec3{0, 0, 0},
                                              Quat::Identity());
        if (const SceneObject* worn = Alive(instance))
            if (auto* renderer = FirstInTree<SkinnedMeshRenderer>(*worn))
                renderer->_skeleton = _skeleton;
    }
}

void MirlCustomization::UpdateBlink(float dt)
{
    float blinkTime = _blinkTime;
    if (_blinkWait > 0)
    {
        _blinkWait -= dt;
        if (_blinkWait > 0)
            return;
        blinkTime = 0;
    }
    _blinkIdle = false;
    _blinkTime = blinkTime + dt;
    SkinnedMeshRenderer* body = _body.Resolve();
    if (body == nullptr)
        return;
    const float x = std::clamp(dt * 20.0f, 0.0f, 1.0f);
    auto move = [&](size_t shape, float target) {
        float& weight = GrownWeight(body->_blendShapeWeights, shape - 1);
        weight = weight + (target - weight) * x;
    };
    if (_blinkTime < 0.2f)
    {
        for (size_t shape = 16; shape <= 19; ++shape)
            move(shape, 100.0f);
        for (size_t shape = 20; shape <= 25; ++shape)
            move(shape, 0.0f);
    }
    else if (_blinkTime < 0.4f)
    {
        for (size_t shape = 16; shape <= 25; ++shape)
            move(shape, shape - 1 < _look.blendShapes.size() ? _look.blendShapes[shape - 1] : 0.0f);
    }
    else
    {
        _blinkIdle = true;
        _blinkSeed = _blinkSeed * 1664525u + 1013904223u;
        _blinkWait = static_cast<float>(static_cast<double>(_blinkSeed >> 8) * (1.0 / 16777216.0) * 6.0);
    }
}
