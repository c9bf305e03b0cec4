// DepthRangeMS: the nearest and farthest view distance a multisampled depth buffer (every sample) holds. Each group covers a
// 64 x 64 tile, each thread 8 x 8 pixels of it.
layout(set = 2, binding = 0) uniform texture2DMS depthTexture;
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
            int samples = textureSamples(depthTexture);
            for (int s = 0; s < samples; ++s)
                DepthRangeAdd(texelFetch(depthTexture, ivec2(pixel), s).r, nearest, farthest);
        }
    DepthRangeStore(nearest, farthest);
}
#endif
