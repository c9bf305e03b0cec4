// Built-in kernel "Skinning": deforms one skinned renderer's mesh into its range of "SkinnedVertices".
// Per vertex: the mesh vertex plus the weighted blend-shape deltas (positions and normals), then the
// weighted blend of the palette matrices of its four influences (when the renderer has a palette). The
// push block is SkinningPush of GraphicsContract.h; every array is reached by its device address, so the
// kernel binds no descriptor sets. Dispatched as ceil(vertexCount / 64) groups.
#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;

struct SkinVertex
{
    float position[3];
    float u;
    float normal[3];
    float v;
    float tangent[4];
    uint color;
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer SkinSourceVertices { SkinVertex vertices[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) writeonly buffer SkinTargetVertices { SkinVertex vertices[]; };
struct SkinInfluence
{
    uint joints[2]; // four u16, two per word, low half first
    float weights[4];
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer SkinInfluences { SkinInfluence influences[]; };
layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer SkinPalette { mat4 bones[]; };
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer SkinShapeDeltas { float values[]; };
struct SkinShapeWeight
{
    uint shape;
    float weight;
};
layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer SkinShapeWeights { SkinShapeWeight weights[]; };

layout(push_constant, scalar) uniform SkinningPush
{
    uint64_t sourceVertices;
    uint64_t targetVertices;
    uint64_t influences;
    uint64_t palette;
    uint64_t shapeDeltas;
    uint64_t shapeWeights;
    uint vertexCount;
    uint boneCount;
    uint shapeCount;
    uint reserved;
} skin;

void main()
{
    const uint index = gl_GlobalInvocationID.x;
    if (index >= skin.vertexCount)
        return;
    SkinVertex vertex = SkinSourceVertices(skin.sourceVertices).vertices[index];
    vec3 position = vec3(vertex.position[0], vertex.position[1], vertex.position[2]);
    vec3 normal = vec3(vertex.normal[0], vertex.normal[1], vertex.normal[2]);
    vec3 tangent = vec3(vertex.tangent[0], vertex.tangent[1], vertex.tangent[2]);
    for (uint s = 0u; s < skin.shapeCount; ++s)
    {
        const SkinShapeWeight shape = SkinShapeWeights(skin.shapeWeights).weights[s];
        const uint64_t base = (uint64_t(shape.shape) * uint64_t(skin.vertexCount) + uint64_t(index)) * 6ul;
        SkinShapeDeltas deltas = SkinShapeDeltas(skin.shapeDeltas + base * 4ul);
        position += shape.weight * vec3(deltas.values[0], deltas.values[1], deltas.values[2]);
        normal += shape.weight * vec3(deltas.values[3], deltas.values[4], deltas.values[5]);
    }
    if (skin.palette != 0ul && skin.influences != 0ul)
    {
        const SkinInfluence influence = SkinInfluences(skin.influences).influences[index];
        const uint joints[4] = uint[4](influence.joints[0] & 0xFFFFu, influence.joints[0] >> 16,
                                       influence.joints[1] & 0xFFFFu, influence.joints[1] >> 16);
        mat4 blended = mat4(0.0);
        float total = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            if (joints[k] < skin.boneCount && influence.weights[k] != 0.0)
            {
                blended += influence.weights[k] * SkinPalette(skin.palette).bones[joints[k]];
                total += influence.weights[k];
            }
        }
        if (total > 0.0)
        {
            blended *= 1.0 / total;
            position = (blended * vec4(position, 1.0)).xyz;
            normal = mat3(blended) * normal;
            tangent = mat3(blended) * tangent;
        }
    }
    const float normalLength = length(normal);
    normal = normalLength > 1e-20 ? normal / normalLength : vec3(0.0, 1.0, 0.0);
    const float tangentLength = length(tangent);
    tangent = tangentLength > 1e-20 ? tangent / tangentLength : tangent;
    vertex.position = float[3](position.x, position.y, position.z);
    vertex.normal = float[3](normal.x, normal.y, normal.z);
    vertex.tangent = float[4](tangent.x, tangent.y, tangent.z, vertex.tangent[3]);
    SkinTargetVertices(skin.targetVertices).vertices[index] = vertex;
}
#endif
