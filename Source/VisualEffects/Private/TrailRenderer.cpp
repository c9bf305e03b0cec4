#include <Quillfern/VisualEffects/TrailRenderer.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>

#include <algorithm>
#include <new>

namespace Quillfern
{
struct TrailRenderer::Runtime
{
    struct Point
    {
        Vec3 position;
        double birth = 0.0; // on the trail's clock
    };
    std::pmr::vector<Point> points{Memory::GetResource(MemoryTag::Graphics)}; // oldest first
    std::pmr::vector<LinePoint> linePoints{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<Vec3> meshPositions{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<float> lineParameters{Memory::GetResource(MemoryTag::Graphics)};
    Vec3 zAxis{0, 0, 1};
    // Seconds of UpdateAll since the trail was enabled. Double: a float clock stops taking frame deltas
    // after a day or two of running, and the points would then never expire.
    double clock = 0.0;
    float stationaryTime = 0.0f;
    Vec3 lastPosition;
    uint8_t hasLastPosition = 0;
};

namespace
{
// Squared movement below which the object counts as standing still.
constexpr float StillDistanceSquared = 1e-10f;

// The enabled trails, each once, in the order they were enabled; `walk` is UpdateAll's copy, so trails
// enabled or disabled by a destruction during the walk change only the registry.
struct TrailRegistry
{
    std::pmr::vector<uint64_t> handles{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<uint64_t> walk{Memory::GetResource(MemoryTag::Graphics)};
};
TrailRegistry* EnabledTrails = nullptr;

TrailRenderer* ResolveTrail(uint64_t handle) { return dynamic_cast<TrailRenderer*>(Component::Resolve(handle)); }

void FreeTrailRuntime(TrailRenderer::Runtime*& runtime)
{
    if (runtime == nullptr)
        return;
    runtime->~Runtime();
    Memory::Free(runtime);
    runtime = nullptr;
}

void AgeAndEmit(TrailRenderer& trail, TrailRenderer::Runtime& runtime, const Vec3& position, float dt)
{
    runtime.clock += dt;
    auto& points = runtime.points;
    const auto expired = [&](const TrailRenderer::Runtime::Point& point) { return trail.time <= runtime.clock - point.birth; };
    // Keep one expired point in front of the live ones: Declare ends the ribbon between it and its newer
    // neighbour, exactly `time` seconds back.
    if (points.size() >= 2)
    {
        size_t dropped = 0;
        while (dropped + 1 < points.size() && expired(points[dropped + 1]))
            ++dropped;
        points.erase(points.begin(), points.begin() + std::ptrdiff_t(dropped));
    }
    if (points.size() == 1 && expired(points[0]))
        points.clear();

    if (trail.emitting)
    {
        const float spacing = trail.minVertexDistance > 0.0f ? trail.minVertexDistance : 0.0f;
        if (points.empty() || (points.back().position - position).LengthSquared() >= spacing * spacing)
            points.push_back({position, runtime.clock});
    }

    if (runtime.hasLastPosition != 0 && (runtime.lastPosition - position).LengthSquared() <= StillDistanceSquared)
        runtime.stationaryTime += dt;
    else
        runtime.stationaryTime = 0.0f;
    runtime.lastPosition = position;
    runtime.hasLastPosition = 1;
}
} // namespace

TrailRenderer::TrailRenderer()
{
    // Full width along the whole trail; widthMultiplier scales it.
    width.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
}

TrailRenderer::~TrailRenderer() { FreeTrailRuntime(runtime); }

void TrailRenderer::OnEnable()
{
    ProceduralRenderer::OnEnable();
    if (runtime == nullptr)
        runtime = new (Memory::Allocate(sizeof(Runtime), MemoryTag::Graphics, alignof(Runtime))) Runtime();
    if (EnabledTrails == nullptr)
        EnabledTrails = new TrailRegistry();
    if (std::find(EnabledTrails->handles.begin(), EnabledTrails->handles.end(), GetHandle()) == EnabledTrails->handles.end())
        EnabledTrails->handles.push_back(GetHandle());
}

void TrailRenderer::OnDisable()
{
    if (EnabledTrails != nullptr)
        std::erase(EnabledTrails->handles, GetHandle());
    FreeTrailRuntime(runtime);
    ProceduralRenderer::OnDisable();
}

void TrailRenderer::UpdateAll(float dt)
{
    if (EnabledTrails == nullptr)
        return;
    std::erase_if(EnabledTrails->handles, [](uint64_t handle) { return ResolveTrail(handle) == nullptr; });
    EnabledTrails->walk.assign(EnabledTrails->handles.begin(), EnabledTrails->handles.end());
    for (size_t i = 0; i < EnabledTrails->walk.size(); ++i)
    {
        TrailRenderer* trail = ResolveTrail(EnabledTrails->walk[i]);
        if (trail == nullptr || trail->runtime == nullptr)
            continue;
        SceneObject* object = SceneObject::Resolve(trail->GetObject());
        if (object == nullptr)
            continue;
        Runtime& runtime = *trail->runtime;
        AgeAndEmit(*trail, runtime, object->GetWorldPosition(), dt);
        if (trail->autodestruct && runtime.stationaryTime >= trail->time)
            SceneSystem::DestroyObject(object->GetHandle());
    }
}

void TrailRenderer::Teardown()
{
    delete EnabledTrails;
    EnabledTrails = nullptr;
}

void TrailRenderer::Declare(ProceduralDeclaration& declaration)
{
    SceneObject* object = SceneObject::Resolve(GetObject());
    if (object == nullptr || runtime == nullptr)
        return;
    Runtime& r = *runtime;
    r.meshPositions.clear();
    r.lineParameters.clear();
    r.linePoints.clear();
    const Mat4& world = object->GetWorldMatrix();
    r.zAxis = {world.At(0, 2), world.At(1, 2), world.At(2, 2)};
    const float lifetime = time > 1e-6f ? time : 1e-6f; // also for a NaN time
    if (emitting && !r.points.empty())
    {
        r.meshPositions.push_back(object->GetWorldPosition());
        r.lineParameters.push_back(0.0f);
    }
    for (size_t j = r.points.size(); j-- > 0;)
    {
        const Runtime::Point& point = r.points[j];
        const float age = float(r.clock - point.birth);
        if (age < lifetime)
        {
            r.meshPositions.push_back(point.position);
            r.lineParameters.push_back(age / lifetime);
            continue;
        }
        // The first point at or past the lifetime: end the ribbon where the age reaches it exactly.
        if (j + 1 < r.points.size())
        {
            const Runtime::Point& newer = r.points[j + 1];
            const float newerAge = float(r.clock - newer.birth);
            const float span = age - newerAge;
            const float t = Math::Clamp01(span > 0.0f ? (lifetime - newerAge) / span : 0.0f);
            r.meshPositions.push_back(newer.position + (point.position - newer.position) * t);
            r.lineParameters.push_back(1.0f);
        }
        break;
    }
    const LineWidthSource source{&width, widthMultiplier, &color, textureMode};
    LinePoints::Build(r.meshPositions, source, false, r.lineParameters, r.linePoints);
    LinePoints::DeclareItems(declaration, r.linePoints, materials, castShadows);
}

void TrailRenderer::Record(ProceduralContext& context)
{
    if (runtime == nullptr)
        return;
    const LineMeshParams params{cornerVertices, endCapVertices, 0, textureScale};
    LineMesher::Draw(context, runtime->linePoints, params, alignment, runtime->zAxis, shadowBias, receiveShadows);
}

void TrailRenderer::AddPosition(const Vec3& position)
{
    if (runtime != nullptr)
        runtime->points.push_back({position, runtime->clock});
}

void TrailRenderer::Clear()
{
    if (runtime != nullptr)
        runtime->points.clear();
}

uint32_t TrailRenderer::PositionCount() const
{
    if (runtime == nullptr)
        return 0;
    uint32_t count = 0;
    for (const Runtime::Point& point : runtime->points)
        count += runtime->clock - point.birth < time ? 1u : 0u;
    return count;
}

Vec3 TrailRenderer::GetPosition(uint32_t index) const
{
    if (runtime == nullptr)
        return {};
    for (const Runtime::Point& point : runtime->points)
    {
        if (runtime->clock - point.birth < time && index-- == 0)
            return point.position;
    }
    return {};
}

std::span<const LinePoint> TrailRenderer::DeclaredPoints() const
{
    return runtime != nullptr ? std::span<const LinePoint>(runtime->linePoints) : std::span<const LinePoint>();
}

QF_REFLECT(TrailRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(width);
    QF_FIELD(widthMultiplier);
    QF_FIELD(time);
    QF_FIELD(minVertexDistance);
    QF_FIELD(autodestruct);
    QF_FIELD(emitting);
    QF_FIELD(color);
    QF_FIELD(cornerVertices);
    QF_FIELD(endCapVertices);
    QF_FIELD(alignment);
    QF_FIELD(textureMode);
    QF_FIELD(textureScale);
    QF_FIELD(shadowBias);
    QF_FIELD(materials);
    QF_FIELD(castShadows);
    QF_FIELD(receiveShadows);
}
} // namespace Quillfern
