#include <Quillfern/VisualEffects/LineRenderer.h>

#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/SceneObject.h>

#include <new>

namespace Quillfern
{
struct LineRenderer::Runtime
{
    std::pmr::vector<LinePoint> points{Memory::GetResource(MemoryTag::Graphics)};
    std::pmr::vector<Vec3> positions{Memory::GetResource(MemoryTag::Graphics)}; // world space
    Vec3 zAxis{0, 0, 1};
};

namespace
{
void FreeLineRuntime(LineRenderer::Runtime*& runtime)
{
    if (runtime == nullptr)
        return;
    runtime->~Runtime();
    Memory::Free(runtime);
    runtime = nullptr;
}
} // namespace

LineRenderer::LineRenderer()
{
    positions.push_back({0, 0, 0});
    positions.push_back({0, 0, 1});
    // Full width along the whole line; widthMultiplier scales it.
    width.keys.push_back(Keyframe{0.0f, 1.0f, 0.0f, 0.0f});
}

LineRenderer::~LineRenderer() { FreeLineRuntime(runtime); }

void LineRenderer::OnDisable()
{
    FreeLineRuntime(runtime);
    ProceduralRenderer::OnDisable();
}

void LineRenderer::Declare(ProceduralDeclaration& declaration)
{
    SceneObject* object = SceneObject::Resolve(GetObject());
    if (object == nullptr || positions.size() < 2)
    {
        if (runtime != nullptr)
            runtime->points.clear();
        return;
    }
    if (runtime == nullptr)
        runtime = new (Memory::Allocate(sizeof(Runtime), MemoryTag::Graphics, alignof(Runtime))) Runtime();
    const Mat4& world = object->GetWorldMatrix();
    runtime->zAxis = {world.At(0, 2), world.At(1, 2), world.At(2, 2)};
    runtime->positions.assign(positions.begin(), positions.end());
    if (!useWorldSpace)
    {
        for (Vec3& position : runtime->positions)
            position = world.TransformPoint(position);
    }
    const LineWidthSource source{&width, widthMultiplier, &color, textureMode};
    LinePoints::Build(runtime->positions, source, loop, {}, runtime->points);
    LinePoints::DeclareItems(declaration, runtime->points, materials, castShadows);
}

void LineRenderer::Record(ProceduralContext& context)
{
    if (runtime == nullptr)
        return;
    const LineMeshParams params{cornerVertices, endCapVertices, uint8_t(loop ? 1 : 0), textureScale};
    LineMesher::Draw(context, runtime->points, params, alignment, runtime->zAxis, shadowBias, receiveShadows);
}

std::span<const LinePoint> LineRenderer::DeclaredPoints() const
{
    return runtime != nullptr ? std::span<const LinePoint>(runtime->points) : std::span<const LinePoint>();
}

QF_REFLECT(LineRenderer)
{
    type.CreatableZeroed();
    QF_FIELD(loop);
    QF_FIELD(positions);
    QF_FIELD(width);
    QF_FIELD(widthMultiplier);
    QF_FIELD(color);
    QF_FIELD(cornerVertices);
    QF_FIELD(endCapVertices);
    QF_FIELD(alignment);
    QF_FIELD(textureMode);
    QF_FIELD(textureScale);
    QF_FIELD(shadowBias);
    QF_FIELD(useWorldSpace);
    QF_FIELD(materials);
    QF_FIELD(castShadows);
    QF_FIELD(receiveShadows);
}
} // namespace Quillfern
