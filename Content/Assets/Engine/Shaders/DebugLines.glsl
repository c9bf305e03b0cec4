// DebugLines: coloured line segments over a view. The draw pushes the view-projection matrix and the
// address of its vertices (position, colour), two per segment; depth is tested, not written.
#pragma quillfern_blend alpha
#pragma quillfern_depth test
#pragma quillfern_cull off

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer DebugLineVertices
{
    vec4 data[]; // per vertex: xyz position, then rgba colour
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
    vec4 position = vertices.data[gl_VertexIndex * 2];
    lineColor = vertices.data[gl_VertexIndex * 2 + 1];
    gl_Position = lines.viewProjection * vec4(position.xyz, 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec4 lineColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = lineColor; }
#endif
