// MirlEyes: the iris in "eyesColor" where the "baseMap" pupil texture is light, the pupil in "color"
// where it is dark; "eyeSize" widens the pupil.
#pragma quillfern_template surface
#pragma quillfern_default eyesColor 1 1 1 1
#pragma quillfern_default color 0 0 0 1
#pragma quillfern_default eyeSize 1
#pragma quillfern_default baseMap white

layout(set = 1, binding = 0, scalar) uniform MirlEyesMaterial
{
    vec4 eyesColor;
    vec4 color;
    float eyeSize;
} material;
layout(set = 1, binding = 1) uniform texture2D baseMap;
layout(set = 1, binding = 2) uniform sampler baseMapSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec2 uv = (surface.uv - 0.5) / max(material.eyeSize, 0.1) + 0.5;
    float iris = texture(sampler2D(baseMap, baseMapSampler), uv).r;
    surface.baseColor = vec4(mix(material.color.rgb, material.eyesColor.rgb, iris), 1.0);
}
