// Spring bones: the reflected components, the registry of enabled ones with its LateUpdate callback, chain
// binding (bones below a root bone, or an object and its descendants) and the per-frame simulation step.
#include <Quillfern/Animation/SpringBone.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Quillfern
{
QF_REFLECT(SpringBoneCollider)
{
    type.CreatableZeroed();
    QF_FIELD(_shape);
    QF_FIELD(_radius, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_height, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_center);
}

QF_REFLECT(SpringBone)
{
    type.CreatableZeroed();
    QF_FIELD(_rootBone);
    QF_FIELD(_stiffness, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_damping, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_gravity);
    QF_FIELD(_gust);
    QF_FIELD(_gustFrequency, Attr::Range(0.0f, 10.0f));
    QF_FIELD(_maxAngleDeg, Attr::Range(0.0f, 180.0f));
    QF_FIELD(_hingeAxis);
    QF_FIELD(_radius, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_weight, Attr::Range(0.0f, 1.0f));
    QF_FIELD(_stepRate, Attr::Range(15.0f, 240.0f));
    QF_FIELD(_colliders);
}

#define QF_SPRING_BONE_LOG(function, ...)                                                                          \
    QF_LOG_AT(LogLevel::Warn, "Animation", "Source/Animation/Private/SpringBone", __LINE__, function, __VA_ARGS__)

namespace
{
constexpr float SpringSquaredEpsilon = 1e-12f;
constexpr int SpringMaxSubsteps = 8;

// Created on first use, freed by Shutdown or at process exit (the memory resources outlive every static).
std::unique_ptr<std::pmr::vector<uint64_t>> g_springRegistry;

std::pmr::vector<uint64_t>& SpringRegistry()
{
    if (g_springRegistry == nullptr)
        g_springRegistry = std::make_unique<std::pmr::vector<uint64_t>>(Memory::GetResource(MemoryTag::Scene));
    return *g_springRegistry;
}

// Clamps to [low, high]; NaN becomes low.
float SpringClamp(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

bool SpringSameRotation(const Quat& a, const Quat& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

Skeleton* SpringSkeletonOf(const SceneObject& object)
{
    Component* component = Component::Resolve(object.GetComponent<Skeleton>());
    if (component == nullptr || !TypeRegistry::IsA(component->GetType(), Skeleton::StaticType()))
        return nullptr;
    return static_cast<Skeleton*>(component);
}

const SkeletonAsset* SpringSkeletonAsset(const Skeleton& skeleton)
{
    Object* asset = ObjectRegistry::Resolve(skeleton._skeleton.Value);
    if (asset == nullptr || !TypeRegistry::IsA(asset->GetType(), SkeletonAsset::StaticType()))
        return nullptr;
    return static_cast<const SkeletonAsset*>(asset);
}

const SpringBoneCollider* SpringResolveCollider(uint64_t handle)
{
    Component* component = Component::Resolve(handle);
    if (component == nullptr || !TypeRegistry::IsA(component->GetType(), SpringBoneCollider::StaticType()))
        return nullptr;
    return static_cast<const SpringBoneCollider*>(component);
}

// Pushes a candidate point out of one collider: to the collider's surface plus the point's radius.
Vec3 SpringCollide(const SpringBoneCollider& collider, const SceneObject& object, float pointRadius, Vec3 candidate)
{
    const Vec3 worldScale = object.GetWorldScale();
    const float s = std::max({std::fabs(worldScale.x), std::fabs(worldScale.y), std::fabs(worldScale.z)});
    const Vec3 center = object.TransformPoint(collider._center);
    Vec3 closest = center;
    if (collider._shape == SpringBoneColliderShape::Capsule)
    {
        const Vec3 axis = object.TransformDirection(Vec3{0, 1, 0}).Normalized();
        const float half = s * std::max(0.5f * collider._height - collider._radius, 0.0f);
        const Vec3 start = center - axis * half;
        const Vec3 segment = axis * (2.0f * half);
        const float segmentSquared = Vec3::Dot(segment, segment);
        closest = start;
        if (segmentSquared > 0)
            closest = start + segment * SpringClamp(Vec3::Dot(candidate - start, segment) / segmentSquared, 0.0f, 1.0f);
    }
    const float limit = collider._radius * s + pointRadius;
    const float d = (candidate - closest).Length();
    if (d < limit)
        candidate = d > 1e-6f ? closest + (candidate - closest) / d * limit : closest + Vec3{0, limit, 0};
    return candidate;
}
} // namespace

// ---- Registry ---------------------------------------------------------------------------------------------

namespace SpringBoneSystem
{
void Register(OwnerToken owner)
{
    FrameStages::Register(FrameStage::LateUpdate, 0, &LateUpdate, nullptr, owner);
}

void Shutdown()
{
    g_springRegistry.reset();
}

void LateUpdate(void*, void*)
{
    const float dt = Time::GetState()->deltaTime;
    auto& registry = SpringRegistry();
    // Steps may enable or disable spring bones: the size is read again before every element.
    for (size_t i = 0; i < registry.size(); ++i)
    {
        Component* component = Component::Resolve(registry[i]);
        if (component != nullptr && TypeRegistry::IsA(component->GetType(), SpringBone::StaticType()))
            static_cast<SpringBone*>(component)->Step(dt);
    }
}

void Add(uint64_t handle)
{
    auto& registry = SpringRegistry();
    if (std::find(registry.begin(), registry.end(), handle) == registry.end())
        registry.push_back(handle);
}

void Remove(uint64_t handle)
{
    if (g_springRegistry == nullptr)
        return;
    std::erase(*g_springRegistry, handle);
}

size_t Count()
{
    return g_springRegistry != nullptr ? g_springRegistry->size() : 0;
}

float NoiseValue(int64_t cell)
{
    const uint64_t u = static_cast<uint64_t>(cell) * 0x9E3779B97F4A7C15ull;
    const uint64_t v = ((u ^ (u >> 32)) * 0xD6E8FEB86659FD93ull) >> 40;
    return static_cast<float>(v) * 1.192093e-7f - 1.0f;
}

float Noise(double x)
{
    // The cell index must fit a signed 64-bit integer: anything not finite counts as 0 and anything past
    // 2^62 in size is wrapped (such values have no fraction left, so only the cell changes).
    constexpr double wrap = 4611686018427387904.0; // 2^62
    if (!std::isfinite(x))
        x = 0.0;
    else if (std::fabs(x) >= wrap)
        x = std::fmod(x, wrap);
    const double c = std::floor(x);
    const float f = static_cast<float>(x - c);
    const auto cell = static_cast<int64_t>(c);
    const float a = NoiseValue(cell);
    const float b = NoiseValue(cell + 1);
    const float w = SpringClamp(((6.0f * f - 15.0f) * f + 10.0f) * f * f * f, 0.0f, 1.0f);
    return a + (b - a) * w;
}
} // namespace SpringBoneSystem

// ---- Component --------------------------------------------------------------------------------------------

SpringBone::~SpringBone()
{
    SpringBoneSystem::Remove(GetHandle());
}

void SpringBone::OnEnable()
{
    SpringBoneSystem::Add(GetHandle());
    initialized = false;
}

void SpringBone::OnDisable()
{
    SpringBoneSystem::Remove(GetHandle());
}

void SpringBone::SetRootBone(const std::string& name)
{
    if (name == _rootBone)
        return;
    _rootBone = name;
    nodes.clear();
    skeletonKey = 0;
    initialized = false;
}

bool SpringBone::Bind(const SkeletonAsset& asset)
{
    const uint32_t boneCount = asset.GetBoneCount();
    const uint64_t key = (static_cast<uint64_t>(2ull * boneCount) << 47) ^ asset.GetHandle();
    // Already bound. A one-bone chain stays bound but, as on the frame it was bound, has nothing to
    // simulate: answering false keeps the step from rewriting that bone every later frame.
    if (key == skeletonKey && !nodes.empty())
        return nodes.size() > 1;
    skeletonKey = key;
    nodes.clear();
    initialized = false;
    const int32_t root = asset.FindBone(_rootBone);
    if (root < 0)
    {
        if (!warnedMissingBone)
        {
            const SceneObject* object = SceneObject::Resolve(GetObject());
            QF_SPRING_BONE_LOG("Bind", "SpringBone on '{}': Skeleton has no bone '{}' (nothing simulated)",
                               object != nullptr ? object->name : std::string(), _rootBone);
        }
        warnedMissingBone = true;
        return false;
    }
    std::pmr::vector<int32_t> table(boneCount, -1, Memory::GetResource(MemoryTag::Scene));
    nodes.emplace_back().bone = static_cast<uint32_t>(root);
    table[size_t(root)] = 0;
    for (uint32_t i = uint32_t(root) + 1; i < boneCount; ++i)
    {
        const int32_t p = asset.parents[i];
        if (p < 0 || uint32_t(p) >= boneCount || table[size_t(p)] < 0)
            continue;
        const auto index = static_cast<int32_t>(nodes.size());
        SpringNode& node = nodes.emplace_back();
        node.bone = i;
        node.parent = table[size_t(p)];
        table[i] = index;
        if (nodes[size_t(node.parent)].firstChild < 0)
            nodes[size_t(node.parent)].firstChild = index;
    }
    return nodes.size() > 1;
}

bool SpringBone::BindObjects(SceneObject& object)
{
    bool valid = skeletonKey == 0 && !nodes.empty() && nodes[0].object == object.GetHandle() &&
                 nodes[0].childCount == int32_t(object.GetChildCount());
    for (size_t i = 1; valid && i < nodes.size(); ++i)
    {
        const SceneObject* node = SceneObject::Resolve(nodes[i].object);
        valid = node != nullptr && nodes[i].childCount == int32_t(node->GetChildCount()) &&
                node->GetParent() == nodes[size_t(nodes[i].parent)].object;
    }
    if (valid)
        return nodes.size() > 1;

    skeletonKey = 0;
    nodes.clear();
    initialized = false;
    nodes.emplace_back().object = object.GetHandle();
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        const SceneObject* current = SceneObject::Resolve(nodes[i].object);
        if (current == nullptr)
            continue;
        nodes[i].childCount = int32_t(current->GetChildCount());
        for (const SceneObject* child : current->children)
        {
            const auto index = static_cast<int32_t>(nodes.size());
            SpringNode& added = nodes.emplace_back();
            added.object = child->GetHandle();
            added.parent = int32_t(i);
            if (nodes[i].firstChild < 0)
                nodes[i].firstChild = index;
        }
    }
    return nodes.size() > 1;
}

// ---- Simulation step --------------------------------------------------------------------------------------

void SpringBone::Step(float dt)
{
    // 1. Object and mode.
    SceneObject* object = SceneObject::Resolve(GetObject());
    if (object == nullptr)
        return;
    Skeleton* skeleton = SpringSkeletonOf(*object);
    Mat4 rootParentMatrix;
    if (skeleton != nullptr)
    {
        const SkeletonAsset* asset = SpringSkeletonAsset(*skeleton);
        if (asset == nullptr || !Bind(*asset))
            return;
        skeleton->UpdateBoneMatrices();
        const uint32_t boneCount = asset->GetBoneCount();
        if (skeleton->localPoses.size() < boneCount || skeleton->modelMatrices.size() < boneCount)
            return;
        const int32_t parentBone = asset->parents[nodes[0].bone];
        rootParentMatrix = object->GetWorldMatrix();
        if (parentBone >= 0 && uint32_t(parentBone) < boneCount)
            rootParentMatrix = rootParentMatrix * skeleton->modelMatrices[size_t(parentBone)];
    }
    else
    {
        if (!BindObjects(*object))
            return;
        if (const SceneObject* parent = SceneObject::Resolve(object->GetParent()))
            rootParentMatrix = parent->GetWorldMatrix();
    }
    const size_t count = nodes.size();
    std::pmr::memory_resource* scratch = Memory::GetResource(MemoryTag::Scene);

    // 2. The animated pose; a bone whose rotation is still the one written last keeps its rest rotation.
    for (SpringNode& node : nodes)
    {
        BonePose local;
        if (skeleton != nullptr)
        {
            local = skeleton->localPoses[node.bone];
        }
        else if (const SceneObject* nodeObject = SceneObject::Resolve(node.object))
        {
            local = {nodeObject->GetLocalPosition(), nodeObject->GetLocalRotation(), nodeObject->GetLocalScale()};
        }
        node.restPosition = local.position;
        node.restScale = local.scale;
        if (!(node.written && SpringSameRotation(local.rotation, node.writtenRotation)))
            node.restRotation = local.rotation;
    }

    // 3. The animated world pose.
    std::pmr::vector<Mat4> restMatrices(count, scratch);
    std::pmr::vector<Vec3> restWorld(count, scratch);
    for (size_t i = 0; i < count; ++i)
    {
        const SpringNode& node = nodes[i];
        const Mat4& parentMatrix = node.parent < 0 ? rootParentMatrix : restMatrices[size_t(node.parent)];
        restMatrices[i] = parentMatrix * Mat4::TRS(node.restPosition, node.restRotation, node.restScale);
        restWorld[i] = {restMatrices[i].m[12], restMatrices[i].m[13], restMatrices[i].m[14]};
    }

    // 4. The root's frame.
    Vec3 ignoredT, ignoredS;
    Quat rootParentRotation, rootRotation;
    Mat4::Decompose(rootParentMatrix, ignoredT, rootParentRotation, ignoredS);
    Mat4::Decompose(restMatrices[0], ignoredT, rootRotation, ignoredS);
    const Vec3 rootPosition = restWorld[0];
    const Quat inverseRoot = rootRotation.Inverse();
    restOffsets.resize(count);
    for (size_t i = 0; i < count; ++i)
        restOffsets[i] = inverseRoot * (restWorld[i] - restWorld[0]);

    // 5. Seeding.
    float carried = timeAccumulator;
    if (!initialized)
    {
        for (size_t i = 0; i < count; ++i)
        {
            nodes[i].position = nodes[i].previousPosition = restWorld[i];
            nodes[i].swing = Quat::Identity();
        }
        timeAccumulator = 0.0f;
        simulatedTime = 0.0;
        previousRootPosition = rootPosition;
        previousRootRotation = rootRotation;
        initialized = true;
        carried = 0.0f;
    }

    // 6. Time: fixed substeps, at most eight a frame; the excess of a longer frame is dropped.
    const float h = _stepRate >= 15.0f ? 1.0f / std::min(_stepRate, 240.0f) : 0.06666667f;
    const float total = (dt > 0.0f ? dt : 0.0f) + carried;
    const float steps = std::trunc(total / h);
    int substeps = 0;
    if (!(steps < 9.0f))
    {
        timeAccumulator = 0.0f;
        substeps = SpringMaxSubsteps;
    }
    else
    {
        substeps = static_cast<int>(steps);
        timeAccumulator = total - float(substeps) * h;
    }

    // 7. This frame's parameters.
    const float keep = 1.0f - SpringClamp(_damping, 0.0f, 1.0f);
    const float stiff = SpringClamp(_stiffness, 0.0f, 1.0f);
    const float maxAngle = SpringClamp(_maxAngleDeg, 0.0f, 180.0f) * 0.017453292f;
    const Vec3 g = _gravity * (h * h);
    const Vec3 wind = _gust * (h * h);
    const bool windActive = Vec3::Dot(wind, wind) > 0.0f;
    const double freq = _gustFrequency > 0.0f ? double(_gustFrequency) : 0.0;
    Vec3 hingeAxis{0, 0, 0};
    if (_hingeAxis == SpringBoneHingeAxis::X)
        hingeAxis = {1, 0, 0};
    else if (_hingeAxis == SpringBoneHingeAxis::Y)
        hingeAxis = {0, 1, 0};
    else if (_hingeAxis == SpringBoneHingeAxis::Z)
        hingeAxis = {0, 0, 1};
    const bool hinged = _hingeAxis == SpringBoneHingeAxis::X || _hingeAxis == SpringBoneHingeAxis::Y ||
                        _hingeAxis == SpringBoneHingeAxis::Z;

    // 8. Substeps.
    std::pmr::vector<Vec3> targets(count, scratch);
    for (int s = 1; s <= substeps; ++s)
    {
        const float t = std::min(float(s) / float(substeps), 1.0f);
        const Quat rootRotationT = Quat::Slerp(previousRootRotation, rootRotation, t);
        simulatedTime += double(h);
        const Vec3 rootPositionT = previousRootPosition + (rootPosition - previousRootPosition) * t;
        for (size_t i = 0; i < count; ++i)
            targets[i] = rootPositionT + rootRotationT * restOffsets[i];
        nodes[0].previousPosition = nodes[0].position;
        nodes[0].position = rootPositionT;
        const Vec3 hinge = rootRotationT * hingeAxis;

        for (size_t n = 1; n < count; ++n)
        {
            SpringNode& node = nodes[n];
            const auto p = size_t(node.parent);
            const Vec3 parentPosition = nodes[p].position;
            const Quat parentSwing = nodes[p].parent < 0 ? Quat::Identity() : nodes[size_t(nodes[p].parent)].swing;
            const Vec3 target = parentPosition + parentSwing * (targets[n] - targets[p]);

            Vec3 next = node.position + (node.position - node.previousPosition) * keep +
                        (target - node.position) * stiff + g;
            if (windActive)
            {
                const float spatial = 0.31f * targets[n].x + 0.17f * targets[n].y + 0.23f * targets[n].z;
                next += wind * SpringBoneSystem::Noise(simulatedTime * freq + double(spatial));
            }

            const Vec3 rest = target - parentPosition;
            Vec3 rel = next - parentPosition;
            if (Vec3::Dot(rel, rel) < SpringSquaredEpsilon)
                rel = rest;
            if (maxAngle < 3.1415927f && Vec3::Dot(rest, rest) > SpringSquaredEpsilon)
            {
                const float angle =
                    std::acos(SpringClamp(Vec3::Dot(rel.Normalized(), rest.Normalized()), -1.0f, 1.0f));
                if (angle > maxAngle)
                {
                    const float amount = SpringClamp(1.0f - maxAngle / angle, 0.0f, 1.0f);
                    rel = Quat::Slerp(Quat::Identity(), Quat::FromTo(rel, rest), amount) * rel;
                }
            }
            const float length = rest.Length();
            if (hinged)
            {
                rel -= hinge * Vec3::Dot(rel, hinge);
                const float along = Vec3::Dot(rest, hinge);
                if (Vec3::Dot(rel, rel) < SpringSquaredEpsilon)
                    rel = rest - hinge * along;
                if (Vec3::Dot(rel, rel) < SpringSquaredEpsilon)
                    rel = hinge * along;
                else
                    rel = hinge * along + rel.Normalized() * std::sqrt(std::max(length * length - along * along, 0.0f));
            }
            Vec3 candidate = parentPosition + rel.Normalized() * length;

            for (const Handle<SpringBoneCollider>& handle : _colliders)
            {
                const SpringBoneCollider* collider = SpringResolveCollider(handle.Value);
                const SceneObject* colliderObject = collider != nullptr ? SceneObject::Resolve(collider->GetObject()) : nullptr;
                if (colliderObject != nullptr)
                    candidate = SpringCollide(*collider, *colliderObject, _radius, candidate);
            }
            const Vec3 pushed = candidate - parentPosition;
            if (Vec3::Dot(pushed, pushed) > SpringSquaredEpsilon)
                candidate = parentPosition + pushed.Normalized() * length;
            node.previousPosition = node.position;
            node.position = candidate;
        }

        // Swings: only the first child steers a node.
        for (size_t i = 0; i < count; ++i)
        {
            SpringNode& node = nodes[i];
            const Quat inherited = node.parent < 0 ? Quat::Identity() : nodes[size_t(node.parent)].swing;
            if (node.firstChild < 0)
            {
                node.swing = inherited;
                continue;
            }
            const auto c = size_t(node.firstChild);
            node.swing = Quat::FromTo(inherited * (targets[c] - targets[i]), nodes[c].position - node.position) * inherited;
        }
    }

    // 9.
    previousRootPosition = rootPosition;
    previousRootRotation = rootRotation;

    // 10. Output.
    const float weight = SpringClamp(_weight, 0.0f, 1.0f);
    if (weight == 0.0f)
    {
        for (SpringNode& node : nodes)
        {
            if (!node.written)
                continue;
            if (skeleton != nullptr)
                skeleton->SetLocalPose(node.bone, BonePose{node.restPosition, node.restRotation, node.restScale});
            else if (SceneObject* nodeObject = SceneObject::Resolve(node.object);
                     nodeObject != nullptr && !SpringSameRotation(nodeObject->GetLocalRotation(), node.restRotation))
                nodeObject->SetLocalRotation(node.restRotation);
            node.writtenPosition = node.restPosition;
            node.writtenRotation = node.restRotation;
            node.writtenScale = node.restScale;
        }
    }
    else
    {
        const float alpha = SpringClamp(timeAccumulator / h, 0.0f, 1.0f);
        std::pmr::vector<Vec3> display(count, scratch);
        std::pmr::vector<Quat> outRotations(count, scratch);
        display[0] = restWorld[0];
        for (size_t i = 1; i < count; ++i)
        {
            const SpringNode& node = nodes[i];
            const Vec3 simulated = node.previousPosition + (node.position - node.previousPosition) * alpha;
            display[i] = restWorld[i] + (simulated - restWorld[i]) * weight;
        }
        for (size_t i = 0; i < count; ++i)
        {
            SpringNode& node = nodes[i];
            const Quat q = node.parent < 0 ? rootParentRotation : outRotations[size_t(node.parent)];
            const Quat v = q * node.restRotation;
            Quat w = v;
            if (node.firstChild >= 0)
            {
                const auto c = size_t(node.firstChild);
                w = Quat::FromTo(v * nodes[c].restPosition, display[c] - display[i]) * v;
            }
            outRotations[i] = w;
            const Quat local = (q.Inverse() * w).Normalized();
            if (skeleton != nullptr)
                skeleton->SetLocalPose(node.bone, BonePose{node.restPosition, local, node.restScale});
            else if (SceneObject* nodeObject = SceneObject::Resolve(node.object);
                     nodeObject != nullptr && !SpringSameRotation(nodeObject->GetLocalRotation(), local))
                nodeObject->SetLocalRotation(local);
            node.writtenPosition = node.restPosition;
            node.writtenRotation = local;
            node.writtenScale = node.restScale;
            node.written = true;
        }
    }
    if (skeleton != nullptr)
        skeleton->UpdateBoneMatrices();
}
} // namespace Quillfern
