// DepthRangeMS: the nearest and farthest view distance a multisampled depth buffer (every sample) holds. Each group
// covers a 64 x 64 tile; the results are folded into two floats of the scratch buffer at the pushed byte
// offset (seeded with {largest float, 0}). Cleared depth (0, the far plane of reversed depth) is skipped.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 2, binding = 0) uniform texture2DMS depthTexture;
layout(set = 2, binding = 1) buffer DepthRangeScratch { uint values[]; } scratch;
layout(push_constant, scalar) uniform DepthRangePush
{
    uint byteOffset;
    float m22;
    float m32;
    uint width;
    uint height;
    uint orthographic;
} range;

#ifdef QUILLFERN_COMPUTE
float DepthRangeDistance(float depth)
{
    return range.orthographic != 0u ? -(depth - range.m32) / range.m22 : range.m32 / (depth + range.m22);
}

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
            {
                float depth = texelFetch(depthTexture, ivec2(pixel), s).r;
                if (depth <= 0.0)
                    continue;
                float distance = max(DepthRangeDistance(depth), 0.0);
                nearest = min(nearest, distance);
                farthest = max(farthest, distance);
            }
        }
    if (farthest <= 0.0)
        return;
    uint slot = range.byteOffset / 4u;
    atomicMin(scratch.values[slot], floatBitsToUint(nearest));
    atomicMax(scratch.values[slot + 1u], floatBitsToUint(farthest));
}
#endif
