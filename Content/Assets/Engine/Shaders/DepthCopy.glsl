// DepthCopy: one full-screen triangle writing set 1's depth texture into the bound depth target, texel
// for texel (the prepass copies a camera's depth before procedural items add to it).
#pragma quillfern_depth on
#pragma quillfern_cull off
#pragma quillfern_depth_program

layout(set = 1, binding = 0) uniform texture2D depthSource;

#ifdef QUILLFERN_VERTEX
void main()
{
    vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#ifdef QUILLFERN_DEPTH
void main() { gl_FragDepth = texelFetch(depthSource, ivec2(gl_FragCoord.xy), 0).r; }
#endif
