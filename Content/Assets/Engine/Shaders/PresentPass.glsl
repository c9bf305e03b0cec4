// PresentPass: puts a view's HDR colour on an 8-bit target. One full-screen triangle samples set 1's
// texture, applies the tonemap operator pushed with the draw (0 none, 1 ACES, 2 neutral, 3 Reinhard),
// and, unless the project works in gamma space or the target encodes by itself, writes sRGB-encoded values.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform texture2D presentSource;
layout(set = 1, binding = 1) uniform sampler presentSampler;
layout(push_constant, scalar) uniform PresentPush
{
    uint mode; // tonemap operator in the low byte; bit 8: the target is an sRGB format
} present;
layout(constant_id = 102) const bool qfnGammaOutput = false;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 presentUv;
void main()
{
    presentUv = qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 presentUv;
layout(location = 0) out vec4 presentColor;

vec3 PresentAces(vec3 x)
{
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

vec3 PresentNeutral(vec3 color)
{
    const float startCompression = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(color.r, min(color.g, color.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    color -= offset;
    float peak = max(color.r, max(color.g, color.b));
    if (peak < startCompression)
        return color;
    float d = 1.0 - startCompression;
    float newPeak = 1.0 - d * d / (peak + d - startCompression);
    color *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return mix(color, vec3(newPeak), g);
}

vec3 PresentEncodeSrgb(vec3 linear)
{
    vec3 c = clamp(linear, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main()
{
    vec4 source = texture(sampler2D(presentSource, presentSampler), presentUv);
    vec3 color = max(source.rgb, vec3(0.0));
    uint tonemap = present.mode & 0xFFu;
    if (tonemap == 1u)
        color = PresentAces(color);
    else if (tonemap == 2u)
        color = PresentNeutral(color);
    else if (tonemap == 3u)
        color = color / (1.0 + color);
    if (!qfnGammaOutput && (present.mode & 0x100u) == 0u)
        color = PresentEncodeSrgb(color);
    presentColor = vec4(clamp(color, 0.0, 1.0), 1.0);
}
#endif
