// PostProcess: every draw of the post-process row is one full-screen triangle whose step mode says what it
// does. 0: the first bloom downsample from the scene colour, with the threshold and its soft knee and the
// clamp; 1: a further downsample; 2: an upsample that mixes the lower level into this one by the scatter;
// 3: the composite onto the view's colour: exposure, white balance, colour filter, contrast, hue,
// saturation, the tone ranges, the vignette, then the bloom. The grading values live in a block of the
// frame's upload ring; an address of 0 means none, and nothing is ever read through it.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(push_constant, scalar) uniform PostProcessPush
{
    vec3 vignetteColor;
    float vignetteIntensity; // x 3
    vec2 vignetteCenter;
    float vignetteSmoothness; // x 5
    float vignetteRounded;
    vec2 targetSize;
    float mode;
    float vignetteOn;
    vec3 bloomTint;
    float bloomIntensity;
    float bloomThreshold;
    float bloomKnee;
    float bloomScatter;
    float bloomClamp;
    uint64_t gradingAddress;
} post;

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer PostGradingBlock
{
    vec3 colorFilter;
    float contrast;
    float hueShift;
    float saturation;
    float exposure;
    float reserved0;
    vec4 whiteBalance[3];
    vec4 tones[3];
    float shadowsStart;
    float shadowsEnd;
    float highlightsStart;
    float highlightsEnd;
    uint gradingOn;
    uint whiteBalanceOn;
    uint tonesOn;
    uint reserved1;
};

layout(set = 2, binding = 0) uniform texture2D qfnSceneColor;
layout(set = 2, binding = 1) uniform texture2D qfnPassInput0;
layout(set = 2, binding = 2) uniform texture2D qfnPassInput1;
layout(set = 2, binding = 3) uniform sampler postSampler;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 postUv;
void main()
{
    postUv = qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 postUv;
layout(location = 0) out vec4 postColor;

vec3 PostSample(texture2D source, vec2 uv) { return texture(sampler2D(source, postSampler), uv).rgb; }

// A 4 x 4 box of the source around uv as four bilinear taps.
vec3 PostDownsample(texture2D source, vec2 uv)
{
    vec2 texel = 1.0 / vec2(textureSize(sampler2D(source, postSampler), 0));
    return 0.25 * (PostSample(source, uv + texel * vec2(-1.0, -1.0)) + PostSample(source, uv + texel * vec2(1.0, -1.0)) +
                   PostSample(source, uv + texel * vec2(-1.0, 1.0)) + PostSample(source, uv + texel * vec2(1.0, 1.0)));
}

// A 3 x 3 tent of the lower level, for upsampling without blocks.
vec3 PostTent(texture2D source, vec2 uv)
{
    vec2 texel = 1.0 / vec2(textureSize(sampler2D(source, postSampler), 0));
    vec3 sum = PostSample(source, uv) * 4.0;
    sum += (PostSample(source, uv + vec2(texel.x, 0.0)) + PostSample(source, uv - vec2(texel.x, 0.0)) +
            PostSample(source, uv + vec2(0.0, texel.y)) + PostSample(source, uv - vec2(0.0, texel.y))) * 2.0;
    sum += PostSample(source, uv + texel) + PostSample(source, uv - texel) + PostSample(source, uv + vec2(texel.x, -texel.y)) +
           PostSample(source, uv + vec2(-texel.x, texel.y));
    return sum / 16.0;
}

// What of a colour passes the threshold: a quadratic knee of half the threshold's width below it.
vec3 PostPrefilter(vec3 color)
{
    color = min(max(color, vec3(0.0)), vec3(post.bloomClamp));
    float brightness = max(color.r, max(color.g, color.b));
    float knee = post.bloomKnee;
    float soft = clamp(brightness - post.bloomThreshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-5);
    float contribution = max(soft, brightness - post.bloomThreshold) / max(brightness, 1e-5);
    return color * contribution;
}

float PostLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 PostHueRotate(vec3 c, float angle)
{
    // Rotation about the grey axis.
    const vec3 k = vec3(0.57735);
    float cosA = cos(angle);
    return c * cosA + cross(k, c) * sin(angle) + k * dot(k, c) * (1.0 - cosA);
}

vec3 PostGrade(vec3 c)
{
    if (post.gradingAddress == 0)
        return c;
    PostGradingBlock block = PostGradingBlock(post.gradingAddress);
    if (block.gradingOn != 0u)
        c *= block.exposure;
    if (block.whiteBalanceOn != 0u)
        c = vec3(dot(block.whiteBalance[0].xyz, c), dot(block.whiteBalance[1].xyz, c), dot(block.whiteBalance[2].xyz, c));
    if (block.gradingOn != 0u)
    {
        c *= block.colorFilter;
        c = max((c - 0.18) * block.contrast + 0.18, vec3(0.0));
        c = max(PostHueRotate(c, block.hueShift), vec3(0.0));
        float luma = PostLuma(c);
        c = max(vec3(luma) + (c - vec3(luma)) * block.saturation, vec3(0.0));
    }
    if (block.tonesOn != 0u)
    {
        float luma = PostLuma(c);
        float shadows = 1.0 - smoothstep(block.shadowsStart, block.shadowsEnd, luma);
        float highlights = smoothstep(block.highlightsStart, block.highlightsEnd, luma);
        float midtones = max(1.0 - shadows - highlights, 0.0);
        c = c * block.tones[0].xyz * shadows + c * block.tones[1].xyz * midtones + c * block.tones[2].xyz * highlights;
    }
    return c;
}

vec3 PostVignette(vec3 c)
{
    if (post.vignetteOn == 0.0)
        return c;
    vec2 d = abs(postUv - post.vignetteCenter) * post.vignetteIntensity;
    if (post.vignetteRounded != 0.0)
        d.x *= post.targetSize.x / max(post.targetSize.y, 1.0);
    float factor = pow(clamp(1.0 - dot(d, d), 0.0, 1.0), post.vignetteSmoothness);
    return c * mix(post.vignetteColor, vec3(1.0), factor);
}

void main()
{
    int mode = int(post.mode + 0.5);
    if (mode == 0)
        postColor = vec4(PostPrefilter(PostDownsample(qfnSceneColor, postUv)), 1.0);
    else if (mode == 1)
        postColor = vec4(min(PostDownsample(qfnPassInput0, postUv), vec3(post.bloomClamp)), 1.0);
    else if (mode == 2)
        postColor = vec4(mix(PostSample(qfnPassInput1, postUv), PostTent(qfnPassInput0, postUv), post.bloomScatter), 1.0);
    else
    {
        vec4 scene = texture(sampler2D(qfnSceneColor, postSampler), postUv);
        vec3 c = PostVignette(PostGrade(scene.rgb));
        if (post.bloomIntensity > 0.0)
            c += PostTent(qfnPassInput0, postUv) * post.bloomTint * post.bloomIntensity;
        postColor = vec4(c, scene.a);
    }
}
#endif
