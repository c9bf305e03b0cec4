#include "Terrain/TerrainTile.h"

#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Time.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Quillfern;

QF_REFLECT(TerrainTile)
{
    type.Creatable();
    QF_FIELD(_data);
    QF_FIELD(_material);
    QF_FIELD(_pixelError);
    QF_FIELD(_basemapDistance);
    QF_FIELD(_castShadows);
    QF_FIELD(_detailMaterial);
    QF_FIELD(_detailPrototypes);
    QF_FIELD(_detailDistance);
    QF_FIELD(_detailDensity);
    QF_FIELD(_waveSpeed);
    QF_FIELD(_waveSize);
    QF_FIELD(_waveBend);
    QF_FIELD(_waveTint);
}

namespace
{
// Shared by every tile; main thread only.
struct TerrainTiles
{
    std::pmr::vector<uint64_t> tiles{Memory::GetResource(MemoryTag::Graphics)}; // enabled tiles, in enable order
    uint32_t generation = 0;
    uint32_t linkGeneration = 0xFFFFFFFFu;
    TerrainSelectionCache cache;
    float pixelErrorOverride = -1.0f;
    float detailDistanceOverride = -1.0f;
    float detailDensityOverride = -1.0f;
    bool transientWarned = false;
};
TerrainTiles Shared;

TerrainTile* ResolveTile(uint64_t handle) { return dynamic_cast<TerrainTile*>(Component::Resolve(handle)); }
} // namespace

TerrainTile::~TerrainTile()
{
    grass.Release();
    DestroyHeightBuffer();
}

void TerrainTile::SetPixelErrorOverride(float pixelError) { Shared.pixelErrorOverride = pixelError; }

void TerrainTile::SetDetailOverrides(float distance, float density)
{
    Shared.detailDistanceOverride = distance;
    Shared.detailDensityOverride = density;
}

float TerrainTile::ProjectionScale(const Mat4& projection, uint32_t pixelHeight)
{
    return float(pixelHeight) * projection.At(1, 1) * 0.5f;
}

TerrainTileData* TerrainTile::Data() const { return dynamic_cast<TerrainTileData*>(ObjectRegistry::Resolve(_data.Value)); }

Vec3 TerrainTile::Position() const
{
    const SceneObject* object = SceneObject::Resolve(GetObject());
    return object != nullptr ? object->GetWorldPosition() : Vec3{};
}

void TerrainTile::OnEnable()
{
    ProceduralRenderer::OnEnable();
    Shared.tiles.push_back(GetHandle());
    ++Shared.generation;
    EventBus::Get().Subscribe(GraphicsDeviceRestoredEvent::Id,
        std::make_shared<MemberEventDelegate<TerrainTile, GraphicsDeviceRestoredEvent>>(GetHandle(), &TerrainTile::OnDeviceRestored));
}

void TerrainTile::OnDisable()
{
    ProceduralRenderer::OnDisable();
    EventBus::Get().Unsubscribe(GraphicsDeviceRestoredEvent::Id, GetHandle());
    std::erase(Shared.tiles, GetHandle());
    ++Shared.generation;
    DestroyHeightBuffer();
    builtData = 0;
    grass.Clear();
    lastGrassDensity = -1.0f;
    lod.Clear();
}

void TerrainTile::OnDeviceRestored(const GraphicsDeviceRestoredEvent&)
{
    // The rebuilt device keeps the old handles (their contents lost), so they are destroyed here rather than
    // dropped: dropping them would leak both buffers of every tile at each device loss.
    DestroyHeightBuffer();
    heightGeneration = 0xFFFFFFFFu;
    grass.Clear();
    lastGrassDensity = -1.0f;
}

void TerrainTile::DestroyHeightBuffer()
{
    if (heightBuffer)
    {
        if (RHI::Device* device = RenderSystem::GetDevice())
            RHI::DestroyResource(*device, heightBuffer);
    }
    heightBuffer = {};
    heightAddress = 0;
}

bool TerrainTile::Prepare()
{
    TerrainTileData* data = Data();
    if (data == nullptr || !TerrainLod::IsDrawableResolution(data->resolution))
        return false;
    if (builtData != data->GetHandle())
    {
        lod.BuildErrorTree(*data);
        builtData = data->GetHandle();
        heightGeneration = 0xFFFFFFFFu;
        lastGrassDensity = -1.0f;
        ++Shared.generation;
    }
    if (Shared.generation != Shared.linkGeneration)
        LinkNeighbours();
    if (Shared.generation != heightGeneration)
    {
        BuildHeightBuffer();
        heightGeneration = Shared.generation;
    }
    const float density = Shared.detailDensityOverride >= 0.0f ? Shared.detailDensityOverride : _detailDensity;
    if (density != lastGrassDensity)
    {
        grass.Build(*data, _detailPrototypes, Position(), density);
        lastGrassDensity = density;
    }
    return heightAddress != 0;
}

void TerrainTile::LinkNeighbours()
{
    Shared.linkGeneration = Shared.generation;
    for (uint64_t handle : Shared.tiles)
    {
        TerrainTile* tile = ResolveTile(handle);
        const TerrainTileData* data = tile != nullptr ? tile->Data() : nullptr;
        if (data == nullptr)
            continue;
        tile->neighbours = {};
        const Vec3 p = tile->Position();
        for (uint64_t otherHandle : Shared.tiles)
        {
            TerrainTile* other = ResolveTile(otherHandle);
            if (other == nullptr || other == tile || other->Data() == nullptr)
                continue;
            const int32_t side = TerrainNeighbourSide(p, other->Position(), data->sizeX, data->sizeZ);
            if (side >= 0)
                tile->neighbours[size_t(side)] = otherHandle;
        }
    }
}

void TerrainTile::BuildHeightBuffer()
{
    RHI::Device* device = RenderSystem::GetDevice();
    const TerrainTileData* data = Data();
    if (device == nullptr || data == nullptr)
        return;
    std::array<const TerrainTileData*, 4> sides{};
    for (size_t side = 0; side < 4; ++side)
    {
        const TerrainTile* other = ResolveTile(neighbours[side]);
        sides[side] = other != nullptr ? other->Data() : nullptr;
    }
    std::vector<uint8_t> image;
    BuildTerrainHeightImage(*data, sides, image);
    DestroyHeightBuffer();
    RHI::BufferDesc desc;
    desc.size = image.size();
    desc.usage = RHI::BufferUsage::Storage | RHI::BufferUsage::TransferDst | RHI::BufferUsage::DeviceAddress;
    desc.memory = uint8_t(RHI::BufferMemory::DeviceLocal);
    desc.name = "TerrainTile";
    heightBuffer = RHI::CreateBufferResource(*device, &desc);
    if (!heightBuffer)
        return;
    RHI::UploadBuffer(*device, heightBuffer, image, 0);
    heightAddress = RHI::GetBufferDeviceAddress(*device, heightBuffer);
}

void TerrainTile::SelectIfChanged(const Vec3& camera, float projectionScale)
{
    if (Shared.cache.Changed(camera, projectionScale, Shared.pixelErrorOverride, Shared.generation))
        SelectAll();
}

void TerrainTile::SelectAll()
{
    const Vec3 camera = Shared.cache.camera;
    const float scale = Shared.cache.projectionScale;
    std::vector<TerrainTile*> selecting;
    for (uint64_t handle : Shared.tiles)
    {
        TerrainTile* tile = ResolveTile(handle);
        const TerrainTileData* data = tile != nullptr ? tile->Data() : nullptr;
        if (data == nullptr || tile->lod.levels == 0)
            continue;
        tile->lod.Select(*data, tile->Position(), camera, scale, TerrainLod::Threshold(tile->_pixelError, Shared.pixelErrorOverride));
        selecting.push_back(tile);
    }
    for (TerrainTile* tile : selecting)
    {
        std::array<const TerrainLod*, 4> sides{};
        for (size_t side = 0; side < 4; ++side)
        {
            const TerrainTile* other = ResolveTile(tile->neighbours[side]);
            sides[side] = other != nullptr ? &other->lod : nullptr;
        }
        tile->lod.BuildPatchRecords(*tile->Data(), tile->Position(), camera, tile->_basemapDistance, sides);
    }
}

void TerrainTile::Declare(ProceduralDeclaration& declaration)
{
    grassItem = -1;
    if (ObjectRegistry::Resolve(_material.Value) == nullptr || !Prepare())
        return;
    const TerrainTileData& data = *Data();
    const Vec3 p = Position();
    const TerrainNode& root = lod.nodes[0];
    Vec3 boundsMin{p.x, p.y + root.minHeight, p.z};
    Vec3 boundsMax{p.x + data.sizeX, p.y + root.maxHeight, p.z + data.sizeZ};
    const bool withGrass = grass.InstanceCount() > 0 && ObjectRegistry::Resolve(_detailMaterial.Value) != nullptr;
    if (withGrass)
    {
        boundsMin = {std::min(boundsMin.x, grass.BoundsMin().x), std::min(boundsMin.y, grass.BoundsMin().y),
                     std::min(boundsMin.z, grass.BoundsMin().z)};
        boundsMax = {std::max(boundsMax.x, grass.BoundsMax().x), std::max(boundsMax.y, grass.BoundsMax().y),
                     std::max(boundsMax.z, grass.BoundsMax().z)};
    }
    declaration.SetBounds(boundsMin, boundsMax);
    declaration.AddViewStep();
    declaration.Write(heightBuffer.Value, RHI::ResourceState::UnorderedAccess);
    const Vec3 centre = (boundsMin + boundsMax) * 0.5f;
    terrainItem = declaration.AddItem(_material.Value, centre, _castShadows ? ShadowCasting::On : ShadowCasting::Off);
    declaration.Read(heightBuffer.Value, RHI::ResourceState::ShaderResource);
    if (withGrass)
        grassItem = int32_t(declaration.AddItem(_detailMaterial.Value, centre, ShadowCasting::Off));
}

void TerrainTile::ExecuteStep(ProceduralStepContext& context)
{
    SelectIfChanged(context.cameraPosition, ProjectionScale(context.projection, context.viewSize[1]));
}

void TerrainTile::Record(ProceduralContext& context)
{
    if (grassItem >= 0 && context.item == uint32_t(grassItem))
    {
        const TimeState* time = Time::GetState();
        TerrainGrassWave wave;
        wave.phase = float(time != nullptr ? time->time : 0.0) * _waveSpeed;
        wave.size = _waveSize;
        wave.bend = _waveBend;
        wave.tint = _waveTint;
        grass.Record(context, Shared.detailDistanceOverride >= 0.0f ? Shared.detailDistanceOverride : _detailDistance, wave);
        return;
    }
    if (context.item == terrainItem)
        RecordTerrain(context);
}

void TerrainTile::RecordTerrain(ProceduralContext& context)
{
    const TerrainTileData* data = Data();
    RHI::Device* device = RenderSystem::GetDevice();
    if (data == nullptr || heightAddress == 0 || device == nullptr)
        return;
    if (context.mode != 2 && Shared.cache.camera != context.cameraPosition)
    {
        Shared.cache.Changed(context.cameraPosition, ProjectionScale(context.projection, context.extent[1]),
                             Shared.pixelErrorOverride, Shared.generation);
        SelectAll();
    }
    const Frustum frustum = Frustum::FromMatrix(Mat4::Multiply(context.projection, context.view));
    visiblePatches.clear();
    for (uint32_t i = 0; i < lod.patches.size(); ++i)
        if (Frustum::IntersectsBox(frustum, lod.patches[i].boundsMin, lod.patches[i].boundsMax))
            visiblePatches.push_back(i);
    if (visiblePatches.empty())
        return;
    const RHI::UploadAllocation heads = RHI::AllocateUpload(*device, uint64_t(visiblePatches.size()) * 8, 16);
    if (heads.mapped == nullptr)
    {
        if (!Shared.transientWarned)
        {
            Shared.transientWarned = true;
            QF_LOG_WARN("Terrain", "patch records didn't fit the frame's transient memory (tile skipped)");
        }
        return;
    }
    auto* out = static_cast<uint8_t*>(heads.mapped);
    for (size_t i = 0; i < visiblePatches.size(); ++i)
    {
        const TerrainPatchRecord& patch = lod.patches[visiblePatches[i]];
        const uint32_t head[2] = {patch.origin, patch.levelWord};
        std::memcpy(out + i * 8, head, 8);
    }
    const uint64_t headsAddress = RHI::GetBufferDeviceAddress(*device, heads.buffer) + heads.offset;
    const Vec3 p = Position();
    const float position[3] = {p.x, p.y, p.z};
    const float spacing = data->SampleSpacing();
    const float heightScale = data->heightMax != 0 ? data->heightRange / float(data->heightMax) : 0.0f;
    const uint32_t object = context.mode == 3 ? context.id : 0;
    uint8_t push[48] = {};
    std::memcpy(push + 0, &heightAddress, 8);
    std::memcpy(push + 8, &headsAddress, 8);
    std::memcpy(push + 16, position, 12);
    std::memcpy(push + 28, &spacing, 4);
    std::memcpy(push + 32, &heightScale, 4);
    std::memcpy(push + 36, &data->resolution, 4);
    std::memcpy(push + 40, &data->holeResolution, 4);
    std::memcpy(push + 44, &object, 4);
    context.Draw(push, TerrainLod::PatchVertices, uint32_t(visiblePatches.size()));
}
