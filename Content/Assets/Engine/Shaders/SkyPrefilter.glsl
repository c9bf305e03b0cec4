// SkyPrefilter: one face of one mip of a material sky's light cube, drawn from its captured cube. Rougher
// mips read blurrier mips of the capture, so reflections of rough surfaces see a softer sky.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform textureCube prefilterSource;
layout(set = 1, binding = 1) uniform sampler prefilterSampler;

layout(push_constant, scalar) uniform PrefilterPush
{
    int face;
    float roughness;
    float cubeSize;
    float captureMips;
    vec2 targetSize;
} prefilter;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 prefilterColor;

// The direction through a texel of a cube face (s, t in -1..1, t growing down the face).
vec3 FaceDirection(int face, vec2 st)
{
    if (face == 0) return vec3(1.0, -st.y, -st.x);
    if (face == 1) return vec3(-1.0, -st.y, st.x);
    if (face == 2) return vec3(st.x, 1.0, st.y);
    if (face == 3) return vec3(st.x, -1.0, -st.y);
    if (face == 4) return vec3(st.x, -st.y, 1.0);
    return vec3(-st.x, -st.y, -1.0);
}

void main()
{
    vec2 st = gl_FragCoord.xy / prefilter.targetSize * 2.0 - 1.0;
    vec3 direction = normalize(FaceDirection(prefilter.face, st));
    float lod = prefilter.roughness * max(prefilter.captureMips - 1.0, 0.0);
    prefilterColor = vec4(textureLod(samplerCube(prefilterSource, prefilterSampler), direction, lod).rgb, 1.0);
}
#endif
