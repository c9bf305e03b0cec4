// MirlPart: a mane, back, tail or wing part in up to six colours, banded along its length (uv.y).
#pragma quillfern_template surface
#pragma quillfern_default color0 1 1 1 1
#pragma quillfern_default color1 1 1 1 1
#pragma quillfern_default color2 1 1 1 1
#pragma quillfern_default color3 1 1 1 1
#pragma quillfern_default color4 1 1 1 1
#pragma quillfern_default color5 1 1 1 1

layout(set = 1, binding = 0, scalar) uniform MirlPartMaterial
{
    vec4 color0;
    vec4 color1;
    vec4 color2;
    vec4 color3;
    vec4 color4;
    vec4 color5;
} material;

void QuillfernSurface(inout qfnSurface surface)
{
    vec4 bands[6] = vec4[6](material.color0, material.color1, material.color2, material.color3, material.color4,
                            material.color5);
    int band = clamp(int(surface.uv.y * 6.0), 0, 5);
    surface.baseColor = vec4(bands[band].rgb, 1.0);
}
