// UI: the UI renderer's one shader. Each target pushes its size and origin, the device address of the
// list's 128-byte instances and a mode, once; a draw starts at its first instance's first vertex (six per
// instance, so gl_VertexIndex / 6 is the instance's index in the list). The vertex program builds the six
// vertices without vertex buffers, the pixel program evaluates the instance's rounded rectangle, ring,
// clip, texture and flags.
//
// Colour rules: instance colours are straight alpha and authored in sRGB. The output is premultiplied and
// blended premultiplied, so layers (RGBA16F) hold premultiplied authored values and composite as they are.
// On an sRGB target (specialization constant 0 set by the renderer) the authored colour is decoded to
// linear first, so the hardware's encode gives the authored value back; unorm and float targets store the
// authored value directly. A sampled sRGB texture (the pushed flag) is encoded back to authored values.
//
// Modes: 0 normal, 1 coverage into a one-channel shadow mask, 2 and 3 the horizontal and vertical blur of
// the mask, one whole-tile quad per shadow tile whose softness holds the blur radius.
#pragma quillfern_blend premultiplied
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 1) uniform texture2D uiTexture;
layout(set = 1, binding = 2) uniform sampler uiSampler;

struct UIInstance
{
    vec2 position;
    vec2 size;
    vec4 aux;
    vec4 color;
    vec4 color2;
    vec4 radii;
    vec4 clip;
    vec4 clipRadii;
    float softness;
    uint flags;
    float angle;
    uint reserved;
};

layout(buffer_reference, scalar, buffer_reference_align = 16) readonly buffer UIInstanceBuffer
{
    UIInstance instances[];
};

layout(push_constant, scalar) uniform UIPush
{
    vec2 targetSize;
    vec2 origin;
    uint64_t instanceAddress;
    uint srgbTexture;
    uint mode;
} uiPush;

const uint UI_COVERAGE = 0x1u;
const uint UI_SMOOTH_RAMP = 0x2u;
const uint UI_VERTICAL_GRADIENT = 0x4u;
const uint UI_SHAPE_RECT = 0x8u;
const uint UI_PREMULTIPLIED = 0x10u;
const uint UI_RING = 0x20u;
const uint UI_ROTATED = 0x40u;
const uint UI_RADIAL_FILL = 0x80u;
const uint UI_UNSNAPPED = 0x100u;

UIInstance uiLoad(uint index) { return UIInstanceBuffer(uiPush.instanceAddress).instances[index]; }

#ifdef QUILLFERN_VERTEX
layout(location = 0) flat out uint uiIndex;
void main()
{
    uint index = uint(gl_VertexIndex) / 6u;
    uint corner = uint(gl_VertexIndex) % 6u;
    // Two triangles: (0,0) (1,0) (0,1) and (1,0) (1,1) (0,1).
    vec2 unit = vec2(corner == 1u || corner == 3u || corner == 4u ? 1.0 : 0.0,
                     corner == 2u || corner == 4u || corner == 5u ? 1.0 : 0.0);
    UIInstance instance = uiLoad(index);
    vec2 p;
    if ((instance.flags & UI_ROTATED) != 0u && (instance.flags & UI_SHAPE_RECT) == 0u)
    {
        // A rotated composite: the quad is the shape, turned about its centre; one pixel of room for the
        // edge's smoothing.
        vec2 centre = instance.position + instance.size * 0.5;
        vec2 local = (unit - 0.5) * (instance.size + 2.0);
        float c = cos(instance.angle), s = sin(instance.angle);
        p = centre + vec2(local.x * c - local.y * s, local.x * s + local.y * c);
    }
    else
        p = instance.position + unit * instance.size;
    vec2 t = (p - uiPush.origin) / uiPush.targetSize;
    // Viewports are y-up: UI y grows downwards.
    gl_Position = vec4(t.x * 2.0 - 1.0, 1.0 - t.y * 2.0, 0.0, 1.0);
    uiIndex = index;
}
#endif

#ifdef QUILLFERN_PIXEL
layout(constant_id = 0) const uint uiTargetSrgb = 0u;
layout(location = 0) flat in uint uiIndex;
layout(location = 0) out vec4 uiColor;

// Signed distance to a rectangle (x, y, w, h) with corner radii (top-left, top-right, bottom-right,
// bottom-left), y down; negative inside.
float uiRoundedDistance(vec2 p, vec4 rect, vec4 radii)
{
    vec2 half_ = rect.zw * 0.5;
    vec2 q = p - (rect.xy + half_);
    float r = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
    r = min(r, min(half_.x, half_.y));
    vec2 d = abs(q) - half_ + r;
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - r;
}

float uiRamp(float distance, float width, bool smoothRamp)
{
    float w = max(width, 1.0);
    float t = clamp(0.5 - distance / w, 0.0, 1.0);
    return smoothRamp ? smoothstep(0.0, 1.0, t) : t;
}

vec3 uiToLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}
vec3 uiToSrgb(vec3 c)
{
    c = max(c, vec3(0.0));
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, greaterThan(c, vec3(0.0031308)));
}

float uiBlur(vec2 p, UIInstance tile, vec2 axis)
{
    // A Gaussian of sigma radius / 2 over the tile; texels outside the tile read as empty.
    vec2 atlas = vec2(textureSize(sampler2D(uiTexture, uiSampler), 0));
    float radius = min(tile.softness, 64.0);
    if (radius <= 0.0)
        return texture(sampler2D(uiTexture, uiSampler), p / atlas).r;
    float sigma = max(radius * 0.5, 0.5);
    int taps = int(ceil(radius));
    float sum = 0.0, weights = 0.0;
    for (int i = -taps; i <= taps; ++i)
    {
        vec2 s = p + axis * float(i);
        float w = exp(-0.5 * float(i * i) / (sigma * sigma));
        weights += w;
        if (s.x < tile.position.x || s.y < tile.position.y || s.x > tile.position.x + tile.size.x ||
            s.y > tile.position.y + tile.size.y)
            continue;
        sum += w * texture(sampler2D(uiTexture, uiSampler), s / atlas).r;
    }
    return sum / weights;
}

void main()
{
    UIInstance instance = uiLoad(uiIndex);
    vec2 p = gl_FragCoord.xy + uiPush.origin;
    if (uiPush.mode >= 2u)
    {
        float v = uiBlur(p, instance, uiPush.mode == 2u ? vec2(1.0, 0.0) : vec2(0.0, 1.0));
        uiColor = vec4(v, 0.0, 0.0, v);
        return;
    }
    uint flags = instance.flags;
    vec4 shape = vec4(instance.position, instance.size);
    if ((flags & UI_SHAPE_RECT) != 0u)
        shape = instance.aux;
    vec2 q = p;
    if ((flags & UI_ROTATED) != 0u)
    {
        vec2 centre = shape.xy + shape.zw * 0.5;
        float c = cos(instance.angle), s = sin(instance.angle);
        vec2 d = p - centre;
        q = centre + vec2(d.x * c + d.y * s, -d.x * s + d.y * c);
    }
    bool smoothRamp = (flags & UI_SMOOTH_RAMP) != 0u;
    float coverage = uiRamp(uiRoundedDistance(q, shape, instance.radii), instance.softness, smoothRamp);
    if ((flags & UI_RING) != 0u)
        coverage *= 1.0 - uiRamp(uiRoundedDistance(q, instance.aux, instance.color2), 1.0, false);
    coverage *= uiRamp(uiRoundedDistance(p, instance.clip, instance.clipRadii), 1.0, false);
    if ((flags & UI_RADIAL_FILL) != 0u)
    {
        float sweep = instance.color2.w;
        float a = atan(p.y - instance.color2.y, p.x - instance.color2.x) - instance.color2.z;
        if (sweep < 0.0)
            a = -a;
        a = mod(a, 6.28318530718);
        coverage *= abs(sweep) >= 6.28318 || a <= abs(sweep) ? 1.0 : 0.0;
    }

    // Straight colour, with the gradient across the shape unless color2 carries ring or fill data.
    vec4 color = instance.color;
    if ((flags & (UI_RING | UI_RADIAL_FILL)) == 0u)
    {
        vec2 t = clamp((q - shape.xy) / max(shape.zw, vec2(1e-6)), 0.0, 1.0);
        color = mix(instance.color, instance.color2, (flags & UI_VERTICAL_GRADIENT) != 0u ? t.y : t.x);
    }

    // The texture: UVs from the auxiliary rectangle over the quad, or the whole texture over the shape.
    vec2 uv;
    if ((flags & (UI_SHAPE_RECT | UI_RING)) != 0u)
        uv = (q - shape.xy) / max(shape.zw, vec2(1e-6));
    else
        uv = instance.aux.xy + (q - shape.xy) / max(shape.zw, vec2(1e-6)) * instance.aux.zw;
    vec4 texel = texture(sampler2D(uiTexture, uiSampler), uv);
    if (uiPush.srgbTexture != 0u)
        texel.rgb = uiToSrgb(texel.rgb);

    vec4 premultiplied;
    if ((flags & UI_COVERAGE) != 0u)
    {
        coverage *= texel.r;
        premultiplied = vec4(color.rgb * color.a, color.a);
    }
    else if ((flags & UI_PREMULTIPLIED) != 0u)
        premultiplied = texel * color.a * vec4(color.rgb, 1.0);
    else
    {
        vec4 straight = texel * color;
        premultiplied = vec4(straight.rgb * straight.a, straight.a);
    }
    premultiplied *= coverage;

    if (uiPush.mode == 1u)
    {
        uiColor = vec4(premultiplied.a, 0.0, 0.0, premultiplied.a);
        return;
    }
    if (uiTargetSrgb != 0u && premultiplied.a > 0.0)
        premultiplied.rgb = uiToLinear(premultiplied.rgb / premultiplied.a) * premultiplied.a;
    uiColor = premultiplied;
}
#endif
