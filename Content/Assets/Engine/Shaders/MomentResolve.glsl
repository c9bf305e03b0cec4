// MomentResolve: turns one cascade's multisampled depth into the four warped moments the lit shader filters
// (exponential variance shadows). Drawn as one full-screen triangle with the viewport on the cascade's tile
// of the moment atlas; each texel averages every sample of the (2 x blur + 1)^2 depth texels around it.
// Depth is reversed (1 nearest the light, 0 cleared): d = 1 - depth runs away from the light, warped over
// [-1, 1] as e^(c+ x) and -e^(-c- x); a texel stores (e+, e+^2, e-, e-^2).
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform texture2DMS momentDepth;
layout(set = 1, binding = 1) uniform sampler momentDepthSampler; // unused: texels are fetched
layout(push_constant, scalar) uniform MomentResolvePush
{
    ivec4 tile; // x, y, width, height in the atlas
    float positiveExponent;
    float negativeExponent;
    int blur;
    int samples;
} resolve;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 moments;
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy) - resolve.tile.xy;
    ivec2 last = resolve.tile.zw - 1;
    int samples = max(resolve.samples, 1);
    vec4 sum = vec4(0.0);
    float count = 0.0;
    for (int y = -resolve.blur; y <= resolve.blur; ++y)
        for (int x = -resolve.blur; x <= resolve.blur; ++x)
        {
            ivec2 at = clamp(texel + ivec2(x, y), ivec2(0), last);
            for (int s = 0; s < samples; ++s)
            {
                float warp = 2.0 * (1.0 - texelFetch(momentDepth, at, s).r) - 1.0;
                float positive = exp(resolve.positiveExponent * warp);
                float negative = -exp(-resolve.negativeExponent * warp);
                sum += vec4(positive, positive * positive, negative, negative * negative);
                count += 1.0;
            }
        }
    moments = sum / count;
}
#endif
