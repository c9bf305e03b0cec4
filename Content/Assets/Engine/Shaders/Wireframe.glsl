// Wireframe: a view's meshes as lines in one colour. Each draw pushes the address of its 128-byte instance
// record and the packed colour (red in the low byte); the view block supplies the view-projection.
#pragma quillfern_depth test
#pragma quillfern_cull off

layout(set = 0, binding = 0, scalar) uniform WireframeView
{
    mat4 viewProjection;
} wireView;

layout(push_constant, scalar) uniform WireframePush
{
    uint64_t instanceAddress;
    uint64_t reserved;
    uint color;
} wirePush;

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnInstanceRecord instance = qfnInstanceBuffer(wirePush.instanceAddress).instances[0];
    qfnMeshVertex vertex = qfnVertexBuffer(instance.vertexAddress).vertices[gl_VertexIndex];
    gl_Position = wireView.viewProjection * (instance.world * vec4(vertex.position, 1.0));
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 wireColor;
void main() { wireColor = unpackUnorm4x8(wirePush.color); }
#endif
