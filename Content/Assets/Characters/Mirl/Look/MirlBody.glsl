// MirlBody: the mirl's coat. The "pattern" texture's red channel blends the two pattern colours
// ("pattern0" where it is 1, "pattern1" where it is 0). The sample mirl's mesh has no texture coordinates,
// so the pattern is laid over the model from its position, wrapping around it on the side planes.
#pragma quillfern_template surface
#pragma quillfern_default pattern0 1 1 1 1
#pragma quillfern_default pattern1 1 1 1 1
#pragma quillfern_default pattern white

layout(set = 1, binding = 0, scalar) uniform MirlBodyMaterial
{
    vec4 pattern0;
    vec4 pattern1;
} material;
layout(set = 1, binding = 1) uniform texture2D pattern;
layout(set = 1, binding = 2) uniform sampler patternSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec2 around = vec2(surface.worldPosition.x + surface.worldPosition.z, surface.worldPosition.y) * 4.0;
    float share = textureLod(sampler2D(pattern, patternSampler), around, 0.0).r;
    surface.baseColor = vec4(mix(material.pattern1, material.pattern0, share).rgb, 1.0);
}
