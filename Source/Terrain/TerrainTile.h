#pragma once
// TerrainTile: draws one square heightfield tile as a quadtree of 16 x 16-quad patches whose level of
// detail each view picks by screen-space error, with crack-free seams against equal neighbours, and the
// tile's grass as a second item of the same renderer. Tiles share one process-wide list, generation and
// selection cache, so every tile's selection is made before any patch record reads a neighbour's map.
#include "Terrain/TerrainGrass.h"
#include "Terrain/TerrainLod.h"
#include "Terrain/TerrainTileData.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ProceduralRenderer.h>

#include <array>
#include <cstdint>
#include <memory_resource>

// Reflected "TerrainTile": base ProceduralRenderer, creatable component.
class TerrainTile : public Quillfern::ProceduralRenderer
{
    QF_REFLECTED(TerrainTile, Quillfern::ProceduralRenderer)
public:
    TerrainTile() = default;
    ~TerrainTile() override;

    void OnEnable() override;
    void OnDisable() override;
    void Declare(Quillfern::ProceduralDeclaration& declaration) override;
    void Record(Quillfern::ProceduralContext& context) override;
    void ExecuteStep(Quillfern::ProceduralStepContext& context) override;
    void OnDeviceRestored(const Quillfern::GraphicsDeviceRestoredEvent& event);

    // Process-wide overrides; a negative value gives each tile its own field back.
    static void SetPixelErrorOverride(float pixelError);
    static void SetDetailOverrides(float distance, float density);
    // Reselects every tile unless the camera, the projection scale, the override and the tile set are
    // exactly those of the last selection.
    static void SelectIfChanged(const Quillfern::Vec3& camera, float projectionScale);
    // pixelHeight * P[1][1] * 0.5.
    static float ProjectionScale(const Quillfern::Mat4& projection, uint32_t pixelHeight);

    // Builds what is stale (tree, links, height buffer, grass); true when the tile can draw.
    bool Prepare();
    static void LinkNeighbours();
    static void SelectAll();

    const TerrainLod& Lod() const { return lod; }
    const TerrainGrass& Grass() const { return grass; }
    uint64_t Neighbour(uint32_t side) const { return neighbours[side]; }
    uint64_t HeightBufferAddress() const { return heightAddress; }

    Quillfern::Handle<TerrainTileData> _data;
    Quillfern::Handle<Quillfern::MaterialAsset> _material;
    float _pixelError = 5.0f;
    float _basemapDistance = 1000.0f;
    bool _castShadows = true;
    Quillfern::Handle<Quillfern::MaterialAsset> _detailMaterial;
    std::pmr::vector<TerrainDetailPrototype> _detailPrototypes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    float _detailDistance = 80.0f;
    float _detailDensity = 1.0f;
    float _waveSpeed = 0.5f;
    float _waveSize = 0.2f;
    float _waveBend = 3.0f;
    Quillfern::Color _waveTint{0.5f, 0.5f, 0.5f, 1.0f};

private:
    TerrainTileData* Data() const;
    Quillfern::Vec3 Position() const;
    void BuildHeightBuffer();
    void DestroyHeightBuffer();
    void RecordTerrain(Quillfern::ProceduralContext& context);

    uint64_t builtData = 0;
    uint32_t heightGeneration = 0xFFFFFFFFu;
    TerrainLod lod;
    std::pmr::vector<uint32_t> visiblePatches{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Graphics)};
    std::array<uint64_t, 4> neighbours{};
    Quillfern::RHI::BufferHandle heightBuffer;
    uint64_t heightAddress = 0;
    TerrainGrass grass;
    float lastGrassDensity = -1.0f;
    uint32_t terrainItem = 0;
    int32_t grassItem = -1;
};
