// Lit: the engine's mesh surface. It draws "baseColor" (the colour times its texture and the vertex
// colour); the error material draws with it too. "reflectivity" (0 by default) is the share of the
// surroundings (reflection probes, then the environment) it mirrors when seen straight on, rising toward
// grazing angles; the mirror image blurs, and the rise weakens, as "smoothness" falls from 1.
#pragma quillfern_template surface
#pragma quillfern_keywords QUILLFERN_ALPHA_CLIP
#pragma quillfern_default baseColor 1 1 1 1
#pragma quillfern_default baseColorTexture white
#pragma quillfern_default reflectivity 0
#pragma quillfern_default smoothness 1

layout(set = 1, binding = 0, scalar) uniform LitMaterial
{
    vec4 baseColor;
    float reflectivity;
    float smoothness;
} material;
layout(set = 1, binding = 1) uniform texture2D baseColorTexture;
layout(set = 1, binding = 2) uniform sampler baseColorSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec4 texel = texture(sampler2D(baseColorTexture, baseColorSampler), surface.uv);
    surface.baseColor = material.baseColor * texel * surface.vertexColor;
    surface.reflectivity = material.reflectivity;
    surface.roughness = 1.0 - clamp(material.smoothness, 0.0, 1.0);
}
