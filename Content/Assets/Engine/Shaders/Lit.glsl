// Lit: the engine's mesh surface. It draws "baseColor" (the colour times its texture and the vertex
// colour); the error material draws with it too.
#pragma quillfern_template surface
#pragma quillfern_keywords QUILLFERN_ALPHA_CLIP
#pragma quillfern_default baseColor 1 1 1 1
#pragma quillfern_default baseColorTexture white

layout(set = 1, binding = 0, scalar) uniform LitMaterial
{
    vec4 baseColor;
} material;
layout(set = 1, binding = 1) uniform texture2D baseColorTexture;
layout(set = 1, binding = 2) uniform sampler baseColorSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    vec4 texel = texture(sampler2D(baseColorTexture, baseColorSampler), surface.uv);
    surface.baseColor = material.baseColor * texel * surface.vertexColor;
}
