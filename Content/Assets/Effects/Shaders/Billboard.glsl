// Billboard: each alive particle as a camera-facing quad (six vertices, two triangles) with a soft round
// sprite, added onto the scene. It reads the particle's first eight floats: position (3, in the effect's
// local space), size (1, the sprite's radius in metres) and colour (4: linear red, green and blue, which may
// go above 1 to bloom, and alpha, the share added). The effect's local-to-world matrix comes from the
// system's constants; a system that simulates in world space would be moved twice, so effects drawn with
// this shader keep their particles in local space.
#pragma quillfern_blend additive
#pragma quillfern_depth test
#pragma quillfern_cull off
#define QUILLFERN_PARTICLE_DRAW 1
#include "Particles.glslh"

// The view block every drawing in a view receives at set 0 binding 0: only its head is read here, so the
// block ends at the last member used; members before it keep the engine's offsets.
layout(set = 0, binding = 0, scalar) uniform BillboardView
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
} billboardView;

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer BillboardExposure
{
    float value;
};

// The system constants: the effect's local-to-world matrix is stored row by row at bytes 32 to 95.
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer BillboardConstants
{
    vec4 head[2];
    vec4 worldRows[4];
};

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec4 billboardColor;
layout(location = 1) out vec2 billboardCorner;
void main()
{
    const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
    const uint particle = qfnParticleDrawIndex(gl_InstanceIndex);
    vec4 local = vec4(qfnParticleDrawAttribute(particle, 0u), qfnParticleDrawAttribute(particle, 1u),
                      qfnParticleDrawAttribute(particle, 2u), 1.0);
    const float size = qfnParticleDrawAttribute(particle, 3u);
    vec4 color = vec4(qfnParticleDrawAttribute(particle, 4u), qfnParticleDrawAttribute(particle, 5u),
                      qfnParticleDrawAttribute(particle, 6u), qfnParticleDrawAttribute(particle, 7u));

    vec3 center = local.xyz;
    if (qfnParticleDraw.constantsAddress != uint64_t(0))
    {
        BillboardConstants constants = BillboardConstants(qfnParticleDraw.constantsAddress);
        center = vec3(dot(constants.worldRows[0], local), dot(constants.worldRows[1], local), dot(constants.worldRows[2], local));
    }

    // Facing the camera's position rather than its plane keeps the sprites round at the view's edges.
    vec3 toCamera = billboardView.cameraPosition - center;
    toCamera = dot(toCamera, toCamera) > 1e-10 ? normalize(toCamera) : vec3(0.0, 0.0, 1.0);
    vec3 right = cross(vec3(0.0, 1.0, 0.0), toCamera);
    right = dot(right, right) > 1e-8 ? normalize(right) : vec3(1.0, 0.0, 0.0); // looking straight up or down
    const vec3 up = cross(toCamera, right);

    const vec2 corner = corners[gl_VertexIndex % 6];
    const vec3 world = center + (right * corner.x + up * corner.y) * max(size, 0.0);
    gl_Position = billboardView.viewProjection * vec4(world, 1.0);

    float exposure = 1.0;
    if (billboardView.viewRecordAddress != uint64_t(0))
    {
        const uint64_t address = qfnViewRecordBuffer(billboardView.viewRecordAddress).record.exposureAddress;
        if (address != uint64_t(0))
            exposure = BillboardExposure(address).value;
    }
    billboardColor = vec4(max(color.rgb, vec3(0.0)) * exposure, clamp(color.a, 0.0, 1.0));
    billboardCorner = corner;
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec4 billboardColor;
layout(location = 1) in vec2 billboardCorner;
layout(location = 0) out vec4 outColor;
void main()
{
    // A round sprite that falls off smoothly to nothing at its rim.
    const float r2 = dot(billboardCorner, billboardCorner);
    if (r2 >= 1.0)
        discard;
    const float soft = (1.0 - r2) * (1.0 - r2);
    outColor = vec4(billboardColor.rgb, billboardColor.a * soft);
}
#endif
