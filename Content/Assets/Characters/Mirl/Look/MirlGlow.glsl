// MirlGlow: the horn's magic glow, "baseColor" lit plus "emissionColor" glowing.
#pragma quillfern_template surface
#pragma quillfern_default baseColor 1 1 1 1
#pragma quillfern_default emissionColor 0 0 0

layout(set = 1, binding = 0, scalar) uniform MirlGlowMaterial
{
    vec4 baseColor;
    vec3 emissionColor;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = material.baseColor;
    surface.emission = max(material.emissionColor, vec3(0.0));
}
