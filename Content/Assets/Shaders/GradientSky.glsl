// GradientSky: the boot scene's sky, a gradient from "skyHorizon" at the horizon to "skyTop" overhead with
// the sun's disc drawn over it.
#pragma quillfern_template sky
#pragma quillfern_cull off
#pragma quillfern_default skyTop 0.12 0.3 0.85 1
#pragma quillfern_default skyHorizon 0.65 0.78 0.95 1

layout(set = 1, binding = 0, scalar) uniform GradientSkyMaterial
{
    vec4 skyTop;
    vec4 skyHorizon;
} material;

vec4 QuillfernSky(vec3 direction)
{
    float height = clamp(direction.y, 0.0, 1.0);
    vec3 color = mix(material.skyHorizon.rgb, material.skyTop.rgb, sqrt(height));
    if (direction.y < 0.0)
        color = material.skyHorizon.rgb * 0.35; // below the horizon: a dim ground haze
    if (dot(direction, qfnSky.sunDirection) >= qfnSky.sunConeCos)
        color += qfnSky.sunColor;
    return vec4(color, 1.0);
}
