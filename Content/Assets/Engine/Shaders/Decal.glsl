// Decal: the material of a Decal component. The scene's surfaces lay its colour over their own inside the
// decal's box; it draws nothing by itself. Besides "baseColorTexture" the surfaces read the material's
// "emissiveTexture" (times "emissive"), "maskTexture" (its red scales the decal) and "normalTexture" (a
// normal in the box's frame, its x and y scaled by "normalScale").
#pragma quillfern_template surface
#pragma quillfern_default baseColor 1 1 1 1
#pragma quillfern_default baseColorTexture white

layout(set = 1, binding = 0, scalar) uniform DecalMaterial
{
    vec4 baseColor;
    vec4 emissive;
    float normalScale;
} material;
layout(set = 1, binding = 1) uniform texture2D baseColorTexture;
layout(set = 1, binding = 2) uniform sampler baseColorSampler;

void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = material.baseColor * texture(sampler2D(baseColorTexture, baseColorSampler), surface.uv);
    surface.emission = material.emissive.rgb;
}
