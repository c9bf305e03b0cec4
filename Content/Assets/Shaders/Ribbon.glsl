// Ribbon: the unlit surface of the line and trail renderers' camera-facing strips. It shows the vertex
// colour (the line's gradient, packed per vertex) times "tint", blended over the scene by its alpha; the
// tint may go above 1 to make a ribbon glow. "edgeSoftness" (0 to 1) fades the ribbon out toward its two
// long edges: v runs from 0 on one side to 1 on the other, so |2v - 1| is 0 along the middle and 1 at the
// edges, and the outer share edgeSoftness of each half fades to nothing (0 keeps hard edges).
#pragma quillfern_template surface
#pragma quillfern_blend alpha
#pragma quillfern_depth test
#pragma quillfern_cull off
#pragma quillfern_default tint 1 1 1 1
#pragma quillfern_default edgeSoftness 0

layout(set = 1, binding = 0, scalar) uniform RibbonMaterial
{
    vec4 tint;
    float edgeSoftness;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    vec4 color = material.tint * surface.vertexColor;
    float across = abs(surface.uv.y * 2.0 - 1.0);
    float softness = clamp(material.edgeSoftness, 0.0, 1.0);
    float edge = softness > 0.0 ? 1.0 - smoothstep(1.0 - softness, 1.0, across) : 1.0;
    // No light reaches it: the colour is all emission, and the base colour only carries the coverage.
    surface.baseColor = vec4(0.0, 0.0, 0.0, clamp(color.a * edge, 0.0, 1.0));
    surface.emission = max(color.rgb, vec3(0.0));
}
