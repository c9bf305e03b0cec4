// Terrain: one terrain tile patch per instance, 16 x 16 quads made from the vertex index (six vertices a
// quad, split along the diagonal from its low corner to its high corner, as the tile's height lookup
// splits it). The tile's height buffer holds per sample the raw height with the normal's x and z, then the
// hole bits; each instance's 8-byte patch head gives the patch's first sample and its coarseness with the
// coarseness of each edge, and an edge vertex snaps onto the coarser neighbour's vertices so the seam has
// no cracks. Lit by the view's directional lights over its ambient floor; holes are cut out.
#pragma quillfern_depth test
#pragma quillfern_cull off

// The head of the view block every drawing in a view receives; members keep the engine's offsets.
layout(set = 0, binding = 0, scalar) uniform TerrainView
{
    mat4 viewProjection;
    vec3 cameraPosition;
    float directionalLightCount;
    vec3 ambientFloor;
    float localLightCount;
    uint64_t lightAddress;
    uint64_t clusterAddress;
    vec4 viewDepthRow;
    uvec2 clusterCells;
    uint clusterSlices;
    uint reserved0;
    vec2 clusterCellsPerPixel;
    vec2 clusterSliceScaleBias;
    uint64_t shadowTableAddress;
    float cascadeCount;
    float inverseShadowAtlasSize;
    float shadowPcfTaps;
    vec2 shadowFadeRange;
    float transparentReceiveShadows;
    uint64_t environmentAddress;
    vec2 inverseTargetSize;
    uint64_t reflectionProbeAddress;
    float reflectionProbeCount;
    float fogLayerCount;
    uint64_t viewRecordAddress;
} terrainView;

layout(push_constant, scalar) uniform TerrainPush
{
    uint64_t heightAddress;
    uint64_t patchAddress;
    vec3 tilePosition;
    float spacing;
    float heightScale;
    uint resolution;
    uint holeResolution;
    uint objectValue;
} terrain;

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer TerrainWords
{
    uint words[];
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer TerrainExposure
{
    float value;
};

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec3 terrainNormal;
layout(location = 1) out vec3 terrainWorld;
layout(location = 2) out vec2 terrainLocal;
void main()
{
    // Corners of the two triangles (low corner, +x, high corner) and (low corner, high corner, +z).
    const uvec2 corners[6] = uvec2[](uvec2(0, 0), uvec2(1, 0), uvec2(1, 1), uvec2(0, 0), uvec2(1, 1), uvec2(0, 1));
    TerrainWords heights = TerrainWords(terrain.heightAddress);
    TerrainWords patches = TerrainWords(terrain.patchAddress);
    const uint origin = patches.words[gl_InstanceIndex * 2];
    const uint levelWord = patches.words[gl_InstanceIndex * 2 + 1];
    const uint coarseness = levelWord & 15u;
    const uint quad = uint(gl_VertexIndex) / 6u;
    const uvec2 local = uvec2(quad % 16u, quad / 16u) + corners[uint(gl_VertexIndex) % 6u];
    uvec2 sampleAt = uvec2(origin & 0xFFFFu, origin >> 16) + (local << coarseness);

    // On an edge whose neighbour is coarser, move the vertex onto that neighbour's vertex grid.
    uint edge = coarseness;
    if (local.x == 0u)
        edge = (levelWord >> 4) & 15u;
    else if (local.x == 16u)
        edge = (levelWord >> 8) & 15u;
    if (edge > coarseness)
        sampleAt.y = (sampleAt.y >> edge) << edge;
    edge = coarseness;
    if (local.y == 0u)
        edge = (levelWord >> 12) & 15u;
    else if (local.y == 16u)
        edge = (levelWord >> 16) & 15u;
    if (edge > coarseness)
        sampleAt.x = (sampleAt.x >> edge) << edge;
    sampleAt = min(sampleAt, uvec2(terrain.resolution - 1u));

    const uint record = (sampleAt.y * terrain.resolution + sampleAt.x) * 2u;
    const uint first = heights.words[record];
    const uint second = heights.words[record + 1u];
    const float nx = float(int(first) >> 16) / 32767.0;
    const float nz = float(int(second << 16) >> 16) / 32767.0;
    terrainNormal = vec3(nx, sqrt(max(1.0 - nx * nx - nz * nz, 0.0)), nz);
    terrainLocal = vec2(sampleAt) * terrain.spacing;
    terrainWorld = terrain.tilePosition + vec3(terrainLocal.x, float(first & 0xFFFFu) * terrain.heightScale, terrainLocal.y);
    gl_Position = terrainView.viewProjection * vec4(terrainWorld, 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec3 terrainNormal;
layout(location = 1) in vec3 terrainWorld;
layout(location = 2) in vec2 terrainLocal;
layout(location = 0) out vec4 outColor;
void main()
{
    if (terrain.holeResolution > 0u && terrain.resolution > 1u)
    {
        const float cell = terrain.spacing * float(terrain.resolution - 1u) / float(terrain.holeResolution);
        const uvec2 hole = min(uvec2(max(terrainLocal / cell, vec2(0.0))), uvec2(terrain.holeResolution - 1u));
        const uint index = hole.y * terrain.holeResolution + hole.x;
        const uint word = TerrainWords(terrain.heightAddress).words[terrain.resolution * terrain.resolution * 2u + index / 32u];
        if ((word & (1u << (index % 32u))) == 0u)
            discard;
    }
    const vec3 n = normalize(terrainNormal);
    // Grass green on the flats, earth on the slopes.
    const vec3 albedo = mix(vec3(0.32, 0.25, 0.16), vec3(0.22, 0.36, 0.12), smoothstep(0.75, 0.95, n.y));
    vec3 light = terrainView.ambientFloor + vec3(0.08);
    if (terrainView.lightAddress != uint64_t(0))
    {
        const int count = int(terrainView.directionalLightCount);
        for (int i = 0; i < count && i < 4; ++i)
        {
            const qfnGpuLight sun = qfnLightBuffer(terrainView.lightAddress).lights[i];
            light += sun.color * max(dot(n, -normalize(sun.direction)), 0.0);
        }
    }
    float exposure = 1.0;
    if (terrainView.viewRecordAddress != uint64_t(0))
    {
        const uint64_t address = qfnViewRecordBuffer(terrainView.viewRecordAddress).record.exposureAddress;
        if (address != uint64_t(0))
            exposure = TerrainExposure(address).value;
    }
    outColor = vec4(albedo * light * exposure, 1.0);
}
#endif
