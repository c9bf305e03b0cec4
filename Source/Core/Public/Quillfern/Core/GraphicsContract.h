#pragma once
// The byte layouts the engine and its shaders share. Content/Assets/Engine/Shaders/Include/Quillfern.glslh
// declares the same records for GLSL; a test reflects that header's SPIR-V and compares every member
// offset with the offsets here, so the two cannot drift apart unnoticed.

#include <cstddef>
#include <cstdint>

namespace Quillfern
{
// One mesh vertex as meshes store it and shaders read it through the instance record's vertex address
// (pipelines have no vertex input). The colour is four bytes red, green, blue, alpha.
struct MeshVertex
{
    float position[3];
    float u;
    float normal[3];
    float v;
    float tangent[4]; // w: the bitangent's sign
    uint8_t color[4];
};
static_assert(sizeof(MeshVertex) == 52);
static_assert(offsetof(MeshVertex, u) == 12 && offsetof(MeshVertex, normal) == 16 && offsetof(MeshVertex, v) == 28);
static_assert(offsetof(MeshVertex, tangent) == 32 && offsetof(MeshVertex, color) == 48);

// The fixed-function state of a shader (from its pragmas) or of a material (the shader's state with the
// material's overrides). Packed: it is cooked and hashed as its 18 bytes, the three pad bytes zero.
#pragma pack(push, 1)
struct PipelineState
{
    uint8_t blend = 0;     // RHI::BlendMode
    uint8_t depth = 0;     // RHI::DepthMode
    uint8_t cull = 0;      // RHI::CullMode
    uint8_t topology = 0;  // RHI::Topology
    uint8_t wireframe = 0; // 1 = on
    uint8_t pad[3] = {0, 0, 0};
    float depthBiasConstant = 0.0f;
    float depthBiasSlope = 0.0f;
    uint8_t depthCompare = 0;     // RHI::DepthCompare
    uint8_t dynamicDepthBias = 0; // 1 = the bias is set while recording
};
#pragma pack(pop)
static_assert(sizeof(PipelineState) == 18);
static_assert(offsetof(PipelineState, depthBiasConstant) == 8 && offsetof(PipelineState, depthBiasSlope) == 12);
static_assert(offsetof(PipelineState, depthCompare) == 16 && offsetof(PipelineState, dynamicDepthBias) == 17);

// Per draw, 128 bytes in the frame's upload ring; shaders reach it through QuillfernDrawHeader.
struct InstanceRecord
{
    float world[16];         // column-major
    float normalMatrix[12];  // three columns of three floats, each followed by a 0
    uint64_t vertexAddress;  // device address of the mesh's MeshVertex array
    float alphaClip;
    uint32_t flags; // bit 0 receives shadows; bits 1..7 blend mode; 8..15 layer mask; 16..23 LOD fade; 24..31 fading in
};
static_assert(sizeof(InstanceRecord) == 128);
static_assert(offsetof(InstanceRecord, normalMatrix) == 64 && offsetof(InstanceRecord, vertexAddress) == 112);
static_assert(offsetof(InstanceRecord, alphaClip) == 120 && offsetof(InstanceRecord, flags) == 124);

// The 16-byte push block of every mesh draw.
struct QuillfernDrawHeader
{
    uint64_t instanceAddress; // the draw's InstanceRecord (the first of an instanced run)
    uint32_t id;              // the object id of id passes, else 0
    uint32_t reserved;
};
static_assert(sizeof(QuillfernDrawHeader) == 16);

// The 256-byte per-view constant block at set 0 binding 0.
struct SceneConstants
{
    float viewProjection[16];
    float cameraPosition[3];
    float directionalLightCount;
    float ambientFloor[3]; // (0.03, 0.03, 0.03)
    float localLightCount;
    uint64_t lightAddress;
    uint64_t clusterAddress;
    float viewDepthRow[4];
    uint32_t clusterCells[2];
    uint32_t clusterSlices;
    uint32_t reserved0;
    float clusterCellsPerPixel[2];
    float clusterSliceScaleBias[2];
    uint64_t shadowTableAddress;
    float cascadeCount;
    float inverseShadowAtlasSize;
    float shadowPcfTaps;
    float shadowFadeRange[2];
    float transparentReceiveShadows;
    uint64_t environmentAddress;
    float inverseTargetSize[2];
    uint64_t reflectionProbeAddress;
    float reflectionProbeCount;
    float fogLayerCount;
    uint64_t viewRecordAddress;
    uint64_t decalAddress;
    float shadowMoments[4];
};
static_assert(sizeof(SceneConstants) == 256);
static_assert(offsetof(SceneConstants, lightAddress) == 96 && offsetof(SceneConstants, clusterCells) == 128);
static_assert(offsetof(SceneConstants, shadowTableAddress) == 160 && offsetof(SceneConstants, environmentAddress) == 192);
static_assert(offsetof(SceneConstants, viewRecordAddress) == 224 && offsetof(SceneConstants, shadowMoments) == 240);

// The 384-byte view record of pass inputs ("qfnViewRecord", set 2) and of SceneConstants.viewRecordAddress.
struct ViewRecord
{
    float view[16];
    float inverseView[16];
    float projection[16];
    float inverseProjection[16];
    float inverseViewProjection[16];
    float time;
    float sinTime;
    float cosTime;
    float deltaTime; // 0 while the view's time is overridden
    float depthParams[2]; // linear depth from device depth: A and B
    float orthographic;   // 1 for an orthographic projection
    float reserved0;
    float targetSize[2];
    float inverseProjectionScale[2]; // 1 / P[0][0], 1 / P[1][1] (0 where that element is 0)
    uint64_t exposureAddress;
    uint64_t reserved1;
};
static_assert(sizeof(ViewRecord) == 384);
static_assert(offsetof(ViewRecord, time) == 320 && offsetof(ViewRecord, depthParams) == 336 && offsetof(ViewRecord, exposureAddress) == 368);

// One light of a view's light array (64 bytes, directional lights first, cookies after the lights).
struct GpuLight
{
    float position[3];
    float inverseRangeSquared; // 1 / range^2, 0 for lights without a range
    float color[3];            // intensity and unit scale applied
    float spotScale;
    float direction[3]; // the way the light travels
    float spotBias;
    uint32_t shadowFirstView;
    uint32_t shadowCounts; // view count | object-shadow count << 8 | object-shadow first view << 16
    float shadowStrength;
    uint32_t flags; // bits 0..7 layers (0x2FF: every layer); bit 8 cookie; bits 16..31 cookie record
};
static_assert(sizeof(GpuLight) == 64);
static_assert(offsetof(GpuLight, color) == 16 && offsetof(GpuLight, direction) == 32 && offsetof(GpuLight, flags) == 60);

// One shadow view of a view's shadow table (96 bytes, in shadow view order: cascades, then local light
// faces and object shadows as their tiles were allocated).
struct alignas(16) ShadowViewData
{
    float worldToAtlas[16]; // world position to (u, v) over the atlas and the shadow depth
    float clampRect[4];     // (x0, y0, x1, y1) in texture coordinates: the tile less half a texel
    float cascadeFar;       // a cascade's far distance; 0 for other views
    float texelWorldSize;   // world size of one texel (at distance 1 for perspective views)
    float bias;             // the light's shadow bias
    float normalBias;       // in texels; object shadows add their normal offset over the texel size
};
static_assert(sizeof(ShadowViewData) == 96);
static_assert(offsetof(ShadowViewData, clampRect) == 64 && offsetof(ShadowViewData, cascadeFar) == 80 &&
              offsetof(ShadowViewData, normalBias) == 92);

// A light's projected texture, 64 bytes in the light array after the lights: rows u, v, w (xyz weights and
// a constant, applied to a world point), the bindless texture | sampler << 20, and the kind (0 directional,
// 1 spot, 2 point).
struct GpuLightCookie
{
    float rows[3][4];
    uint32_t texture;
    uint32_t kind;
    uint32_t reserved[2];
};
static_assert(sizeof(GpuLightCookie) == 64);

// One reflection probe of a view's probe array (48 bytes; its index is its layer in the probe cube array).
struct GpuReflectionProbe
{
    float boxMin[3];
    float boxProjection; // 1 when the probe projects onto its box
    float boxMax[3];
    float importance;
    float position[3];
    float mipCount; // of the baked cube, at least 1
};
static_assert(sizeof(GpuReflectionProbe) == 48);

// The blended environment of a view (176 bytes, then 32 bytes per fog layer).
struct EnvironmentConstants
{
    float sh[9][4]; // r, g, b, 0
    float cubeAMips;
    float cubeAWeight;
    float cubeBMips;
    float cubeBWeight;
    float flatReflection[3];
    float reflectionScale;
};
static_assert(sizeof(EnvironmentConstants) == 176);
static_assert(offsetof(EnvironmentConstants, cubeAMips) == 144 && offsetof(EnvironmentConstants, flatReflection) == 160);

// One vertex's skin influences, kept beside a skinned mesh's vertices (24 bytes): four indices into the
// skin's bones and their weights. Weights sum to 1; a vertex whose weights are all 0 stays where it is, and
// a joint past the palette counts as weight 0.
struct SkinInfluence
{
    uint16_t joints[4];
    float weights[4];
};
static_assert(sizeof(SkinInfluence) == 24 && offsetof(SkinInfluence, weights) == 8);

// The 64-byte push block of the Skinning kernel, one dispatch per skinned renderer, 64 vertices a group.
// The kernel binds no descriptor sets: every array is reached by its device address. It reads the mesh's
// vertices, adds the weighted blend-shape deltas, blends the palette matrices of the vertex's influences
// and writes the vertex (normal and tangent re-normalised) into the renderer's range of "SkinnedVertices".
struct SkinningPush
{
    uint64_t sourceVertices; // the mesh's MeshVertex array
    uint64_t targetVertices; // the renderer's MeshVertex range of "SkinnedVertices"
    uint64_t influences;     // SkinInfluence per vertex; 0 when there is no palette
    uint64_t palette;        // boneCount column-major Mat4; 0 when there is none
    uint64_t shapeDeltas;    // the mesh's blend shapes: per shape, per vertex position and normal deltas (6 floats)
    uint64_t shapeWeights;   // shapeCount pairs {u32 shape index, f32 weight}, only the weights not 0
    uint32_t vertexCount;
    uint32_t boneCount;
    uint32_t shapeCount;
    uint32_t reserved;
};
static_assert(sizeof(SkinningPush) == 64);
static_assert(offsetof(SkinningPush, shapeWeights) == 40 && offsetof(SkinningPush, vertexCount) == 48);
constexpr uint32_t SkinningGroupSize = 64;

// The largest push block a pipeline may declare and the largest material constant block.
constexpr uint32_t MaxPushConstantBytes = 128;
constexpr uint32_t MaxMaterialBlockBytes = 1024;
} // namespace Quillfern
