// Vignette: one full-screen triangle darkening the frame towards its corners. The material sets how dark
// the corners get ("strength", 0 leaves the frame as it is) and where the darkening starts ("radius", as
// a fraction of the centre-to-corner distance). Alpha blending over the scene keeps the centre untouched.
#pragma quillfern_depth off
#pragma quillfern_cull off
#pragma quillfern_blend alpha
#pragma quillfern_default strength 0.6
#pragma quillfern_default radius 0.45

layout(set = 1, binding = 0, scalar) uniform VignetteMaterial
{
    float strength;
    float radius;
} material;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 vignetteUv;
void main()
{
    vignetteUv = qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 vignetteUv;
layout(location = 0) out vec4 vignetteColor;
void main()
{
    // 0 at the centre, 1 at each corner.
    float distanceToCentre = length(vignetteUv - vec2(0.5)) / length(vec2(0.5));
    float darkness = smoothstep(material.radius, 1.0, distanceToCentre) * clamp(material.strength, 0.0, 1.0);
    vignetteColor = vec4(0.0, 0.0, 0.0, darkness);
}
#endif
