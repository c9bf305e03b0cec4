// Grass: one blade quad per instance (six vertices). The instance index finds its blade through the
// per-draw chunk table: the entry with the largest running count not above the index names the chunk, and
// the blade is that chunk's first instance plus the rest. A blade stands on the terrain at its position,
// turned by its angle, sized by its half-precision width and height, tilted toward the terrain normal and
// swayed by the wave (phase, size, bend) with the tint mixed in at the crest.
#pragma quillfern_depth test
#pragma quillfern_cull off

layout(set = 0, binding = 0, scalar) uniform GrassView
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
} grassView;

layout(push_constant, scalar) uniform GrassPush
{
    uint64_t instanceAddress;
    uint64_t chunkAddress;
    float wavePhase;
    float waveSize;
    float waveBend;
    uint zero0;
    vec4 waveTint;
    uint chunkCount;
    uint objectValue;
    uint zero1;
    uint zero2;
} grass;

struct GrassBlade
{
    vec3 position;
    float angle;
    uint colorTexture;
    uint normalXZ;
    uint widthHeight;
    uint reserved;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer GrassBlades
{
    GrassBlade blades[];
};

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer GrassChunks
{
    uvec2 entries[];
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer GrassExposure
{
    float value;
};

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec3 bladeColor;
layout(location = 1) out float bladeHeight;
void main()
{
    GrassChunks chunks = GrassChunks(grass.chunkAddress);
    const uint index = uint(gl_InstanceIndex);
    // The last entry whose running count is at most the index.
    uint low = 0u;
    uint high = grass.chunkCount;
    while (high - low > 1u)
    {
        const uint middle = (low + high) / 2u;
        if (chunks.entries[middle].y <= index)
            low = middle;
        else
            high = middle;
    }
    const uvec2 entry = chunks.entries[low];
    const GrassBlade blade = GrassBlades(grass.instanceAddress).blades[entry.x + index - entry.y];

    const vec2 size = unpackHalf2x16(blade.widthHeight);
    const vec2 corners[6] = vec2[](vec2(-0.5, 0), vec2(0.5, 0), vec2(0.5, 1), vec2(-0.5, 0), vec2(0.5, 1), vec2(-0.5, 1));
    const vec2 corner = corners[gl_VertexIndex % 6];
    const vec2 across = vec2(cos(blade.angle), sin(blade.angle));
    const vec2 normalXZ = vec2(float(int(blade.normalXZ << 16) >> 16), float(int(blade.normalXZ) >> 16)) / 32767.0;
    const vec3 up = normalize(vec3(normalXZ.x, 1.0, normalXZ.y) + vec3(0.0, 1.0, 0.0));
    const float wave = sin(grass.wavePhase + dot(blade.position.xz, vec2(0.37, 0.23)) * grass.waveBend) * grass.waveSize;
    vec3 world = blade.position + vec3(across.x, 0.0, across.y) * (corner.x * size.x) + up * (corner.y * size.y);
    world.xz += vec2(wave) * corner.y * corner.y * size.y;
    gl_Position = grassView.viewProjection * vec4(world, 1.0);

    const vec3 color = vec3(blade.colorTexture & 0xFFu, (blade.colorTexture >> 8) & 0xFFu, (blade.colorTexture >> 16) & 0xFFu) / 255.0;
    bladeColor = mix(color, color * grass.waveTint.rgb * 2.0, clamp(wave, 0.0, 1.0) * corner.y);
    bladeHeight = corner.y;
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec3 bladeColor;
layout(location = 1) in float bladeHeight;
layout(location = 0) out vec4 outColor;
void main()
{
    vec3 light = grassView.ambientFloor + vec3(0.12);
    if (grassView.lightAddress != uint64_t(0))
    {
        const int count = int(grassView.directionalLightCount);
        for (int i = 0; i < count && i < 4; ++i)
            light += qfnLightBuffer(grassView.lightAddress).lights[i].color * 0.35;
    }
    float exposure = 1.0;
    if (grassView.viewRecordAddress != uint64_t(0))
    {
        const uint64_t address = qfnViewRecordBuffer(grassView.viewRecordAddress).record.exposureAddress;
        if (address != uint64_t(0))
            exposure = GrassExposure(address).value;
    }
    // Darker at the root, as the blades shade each other.
    outColor = vec4(bladeColor * light * exposure * (0.45 + 0.55 * bladeHeight), 1.0);
}
#endif
