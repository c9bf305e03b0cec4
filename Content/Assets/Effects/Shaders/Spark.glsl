// Sparks: an additive particle surface tinted by "sparkColor" and the particle's vertex colour.
#pragma quillfern_template surface
#pragma quillfern_blend additive
#pragma quillfern_depth test
#pragma quillfern_default sparkColor 1 0.6 0.2 1

layout(set = 1, binding = 0, scalar) uniform SparkMaterial
{
    vec4 sparkColor;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    surface.baseColor = material.sparkColor * surface.vertexColor;
}
