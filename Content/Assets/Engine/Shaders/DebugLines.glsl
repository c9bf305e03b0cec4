// DebugLines: coloured line segments over a view, drawn as a line list. The draw pushes the view-projection
// matrix and the address of its segments, 32 bytes each: from (xyz), colour (RGBA8, red in the low
// byte), to (xyz), colour; depth is tested, not written (overlay lines switch the test off).
#pragma quillfern_blend alpha
#pragma quillfern_depth test
#pragma quillfern_cull off

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer DebugLineVertices
{
    uvec4 data[]; // per vertex: xyz position bits, then the packed colour
};
layout(push_constant, scalar) uniform DebugLinePush
{
    mat4 viewProjection;
    uint64_t vertexAddress;
} lines;

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec4 lineColor;
void main()
{
    DebugLineVertices vertices = DebugLineVertices(lines.vertexAddress);
    uvec4 vertex = vertices.data[gl_VertexIndex];
    lineColor = unpackUnorm4x8(vertex.w);
    gl_Position = lines.viewProjection * vec4(uintBitsToFloat(vertex.xyz), 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec4 lineColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = lineColor; }
#endif
