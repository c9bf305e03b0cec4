// DepthCopy: one full-screen triangle writing set 1's depth texture into the bound depth target, texel
// for texel (the prepass copies a camera's depth before procedural items add to it).
#pragma quillfern_depth on
#pragma quillfern_cull off
#pragma quillfern_depth_program

layout(set = 1, binding = 0) uniform texture2D depthSource;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_DEPTH
void main() { gl_FragDepth = texelFetch(depthSource, ivec2(gl_FragCoord.xy), 0).r; }
#endif
