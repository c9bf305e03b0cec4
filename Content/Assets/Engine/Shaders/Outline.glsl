// Outline: one full-screen triangle over a view's colour drawing the outlines of its selected objects. The
// mask holds each selected object's colour index (1 to 4, 0 elsewhere) and the depth it was drawn at;
// a pixel outside every object within the outline width of one takes that object's colour, and the
// visible part of an object is tinted with its colour at the fill factor. The push block carries the
// four colours (RGBA8, red in the low byte; absent ones 0), the width in pixels and the fill factor.
#pragma quillfern_blend alpha
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform utexture2D outlineMask;
layout(set = 1, binding = 1) uniform sampler outlineMaskSampler;
layout(set = 1, binding = 2) uniform texture2D outlineDepth;
layout(set = 1, binding = 3) uniform sampler outlineDepthSampler;
layout(set = 1, binding = 4) uniform texture2D outlineSceneDepth;
layout(set = 1, binding = 5) uniform sampler outlineSceneDepthSampler;
layout(push_constant, scalar) uniform OutlinePush
{
    uvec4 colors;
    float width;
    float fill;
    uvec2 reserved;
} outline;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 outlineColor;

uint outlineIdAt(ivec2 at, ivec2 size)
{
    if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, size)))
        return 0u;
    return texelFetch(outlineMask, at, 0).r; // no sampler: the mask is integer, never filtered
}

vec4 outlineColorOf(uint id)
{
    uint packed = id == 1u ? outline.colors.x : id == 2u ? outline.colors.y : id == 3u ? outline.colors.z : outline.colors.w;
    return unpackUnorm4x8(packed);
}

void main()
{
    ivec2 size = textureSize(outlineMask, 0);
    ivec2 at = ivec2(gl_FragCoord.xy);
    uint id = outlineIdAt(at, size);
    if (id != 0u)
    {
        // Reversed depth: the object is visible where it is no farther than the scene.
        float own = texelFetch(sampler2D(outlineDepth, outlineDepthSampler), at, 0).r;
        float scene = texelFetch(sampler2D(outlineSceneDepth, outlineSceneDepthSampler), at, 0).r;
        if (own + 1e-6 < scene || outline.fill <= 0.0)
            discard;
        vec4 tint = outlineColorOf(id);
        outlineColor = vec4(tint.rgb, tint.a * clamp(outline.fill, 0.0, 1.0));
        return;
    }
    int radius = clamp(int(ceil(outline.width)), 0, 16);
    float reach = outline.width * outline.width;
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x)
        {
            if (float(x * x + y * y) > reach)
                continue;
            uint near = outlineIdAt(at + ivec2(x, y), size);
            if (near != 0u)
            {
                outlineColor = outlineColorOf(near);
                return;
            }
        }
    discard;
}
#endif
