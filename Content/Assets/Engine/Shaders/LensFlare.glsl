// LensFlare: one quad of six vertices per element copy. The push constants give the upload block that
// holds the flare records, the draw records and the baked colour ramps; instance i reads the draw
// record at firstDrawOffset + 64 i. The vertex stage tests the flare's occlusion against the scene depth
// (samples spread over the flare's radius, a sample visible when the scene lies behind the flare's test
// depth) and fades the copy by the visible share; the pixel stage shapes the sprite: an image, a circle,
// a polygon with rounded corners or a ring, with gradient, falloff and inverse, coloured by the tint or
// by the baked ramp along the radius or around the centre.
#pragma quillfern_blend additive
#pragma quillfern_depth off
#pragma quillfern_cull off
#pragma quillfern_default flareTexture white

layout(push_constant, scalar) uniform LensFlarePush
{
    uint64_t blockAddress;
    uint firstDrawOffset;
    float inverseAspect;
} flarePush;

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer FlareDrawRef
{
    vec4 centreSize;
    vec4 color;
    float gradient;
    float falloffExponent;
    float shapeParameter;
    float roundness;
    float rotation;
    uint flare;
    uint flags;
    uint colorOffset;
};

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer FlareRecordRef
{
    vec2 screen;
    float depth;
    float depthSign;
    vec2 radius;
    int sampleCount;
    uint allowOffScreen;
};

layout(buffer_reference, scalar, buffer_reference_align = 4) readonly buffer FlareRampRef
{
    vec4 colors[16];
};

layout(set = 1, binding = 1) uniform texture2D flareTexture;
layout(set = 1, binding = 2) uniform sampler flareSampler;
layout(set = 2, binding = 0) uniform texture2D qfnSceneDepth;
layout(set = 2, binding = 1) uniform sampler flareDepthSampler;

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 flareLocal;
layout(location = 1) flat out vec4 flareColor;
layout(location = 2) flat out vec4 flareShape; // gradient, falloff exponent, shape parameter, roundness
layout(location = 3) flat out uvec2 flareBits;  // flags, colour offset

// The share of the flare's samples that the scene depth leaves visible.
float FlareVisibility(FlareRecordRef flare)
{
    if (flare.sampleCount <= 0)
        return 1.0;
    ivec2 size = textureSize(sampler2D(qfnSceneDepth, flareDepthSampler), 0);
    float visible = 0.0;
    for (int i = 0; i < flare.sampleCount; ++i)
    {
        // Golden-angle points spread evenly over the disk of the radius.
        float r = sqrt((float(i) + 0.5) / float(flare.sampleCount));
        float theta = float(i) * 2.3999631;
        vec2 ndc = flare.screen + flare.radius * r * vec2(cos(theta), sin(theta));
        vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThanEqual(uv, vec2(1.0))))
        {
            visible += flare.allowOffScreen != 0u ? 1.0 : 0.0;
            continue;
        }
        float scene = texelFetch(sampler2D(qfnSceneDepth, flareDepthSampler), ivec2(uv * vec2(size)), 0).r;
        visible += (flare.depth - scene) * flare.depthSign >= -1e-6 ? 1.0 : 0.0;
    }
    return visible / float(flare.sampleCount);
}

void main()
{
    FlareDrawRef draw = FlareDrawRef(flarePush.blockAddress + uint64_t(flarePush.firstDrawOffset) + uint64_t(64 * gl_InstanceIndex));
    FlareRecordRef flare = FlareRecordRef(flarePush.blockAddress + uint64_t(32u * draw.flare));
    const vec2 corners[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(-1, 1), vec2(-1, 1), vec2(1, -1), vec2(1, 1));
    vec2 corner = corners[gl_VertexIndex % 6];
    float visibility = FlareVisibility(flare);
    // Turned in square units (NDC height), then brought back to the view's aspect.
    vec2 half_ = corner * draw.centreSize.zw * 0.5;
    float c = cos(draw.rotation), s = sin(draw.rotation);
    vec2 turned = vec2(half_.x * c - half_.y * s, half_.x * s + half_.y * c);
    turned.x *= flarePush.inverseAspect;
    gl_Position = visibility > 0.0 ? vec4(draw.centreSize.xy + turned, 0.0, 1.0) : vec4(0.0);
    flareLocal = corner;
    flareColor = vec4(draw.color.rgb, draw.color.a * visibility);
    flareShape = vec4(draw.gradient, draw.falloffExponent, draw.shapeParameter, draw.roundness);
    flareBits = uvec2(draw.flags, draw.colorOffset);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 flareLocal;
layout(location = 1) flat in vec4 flareColor;
layout(location = 2) flat in vec4 flareShape;
layout(location = 3) flat in uvec2 flareBits;
layout(location = 0) out vec4 flareOut;

// Distance of p from the centre in units of a regular polygon's inradius, corners rounded by roundness.
float FlarePolygonDistance(vec2 p, float sides, float roundness)
{
    float segment = 6.2831853 / sides;
    float angle = atan(p.y, p.x) + 3.1415927;
    float local = mod(angle, segment) - segment * 0.5;
    float polygon = length(p) * cos(local) / cos(segment * 0.5);
    return mix(polygon, length(p), roundness);
}

void main()
{
    uint shape = flareBits.x & 255u;
    float gradient = flareShape.x;
    float falloff = flareShape.y;
    vec2 p = flareLocal;
    float r = length(p);
    float coverage;
    vec4 texel = vec4(1.0);
    if (shape == 0u)
    {
        texel = texture(sampler2D(flareTexture, flareSampler), vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5));
        coverage = 1.0;
    }
    else
    {
        float d = r;
        if (shape == 2u)
            d = FlarePolygonDistance(p, max(flareShape.z, 3.0), flareShape.w);
        if (shape == 3u)
        {
            // A band of the given thickness inside the outer edge, soft on both sides by the gradient.
            float thickness = clamp(flareShape.z, 0.01, 1.0);
            float middle = 1.0 - thickness * 0.5;
            d = abs(r - middle) / (thickness * 0.5);
        }
        float edge = max(gradient, 1e-4);
        coverage = clamp((1.0 - d) / edge, 0.0, 1.0);
        coverage = pow(coverage, falloff);
    }
    if ((flareBits.x & 256u) != 0u)
        coverage = shape == 0u ? 1.0 - coverage : (r <= 1.0 ? 1.0 - coverage : 0.0);
    vec3 color = flareColor.rgb;
    float alpha = flareColor.a;
    if (flareBits.y != 0u)
    {
        float t = (flareBits.x & 512u) != 0u ? (atan(p.y, p.x) + 3.1415927) / 6.2831853 : clamp(r, 0.0, 1.0);
        FlareRampRef ramp = FlareRampRef(flarePush.blockAddress + uint64_t(flareBits.y));
        float x = t * 15.0;
        int k = int(floor(x));
        vec4 ramped = mix(ramp.colors[clamp(k, 0, 15)], ramp.colors[clamp(k + 1, 0, 15)], fract(x));
        color *= ramped.rgb;
        alpha *= ramped.a;
    }
    color *= texel.rgb;
    alpha *= texel.a * coverage;
    // Additive and lerp blends take straight colour with alpha; premultiplied takes the colour scaled.
    flareOut = (flareBits.x & 1024u) != 0u ? vec4(color * alpha, alpha) : vec4(color, alpha);
}
#endif
