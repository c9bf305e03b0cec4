// DepthRange: the nearest and farthest view distance a single-sample depth buffer holds. Each group covers a
// 64 x 64 tile, each thread 8 x 8 pixels of it.
layout(set = 2, binding = 0) uniform texture2D depthTexture;
#include "DepthRange.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 8, local_size_y = 8) in;
void main()
{
    float nearest = 3.4028235e38;
    float farthest = 0.0;
    uvec2 base = gl_WorkGroupID.xy * 64u + gl_LocalInvocationID.xy * 8u;
    for (uint y = 0u; y < 8u; ++y)
        for (uint x = 0u; x < 8u; ++x)
        {
            uvec2 pixel = base + uvec2(x, y);
            if (pixel.x >= range.width || pixel.y >= range.height)
                continue;
            DepthRangeAdd(texelFetch(depthTexture, ivec2(pixel), 0).r, nearest, farthest);
        }
    DepthRangeStore(nearest, farthest);
}
#endif
