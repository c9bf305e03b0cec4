// AmbientOcclusion: every draw of the occlusion row is one full-screen triangle whose step mode says what
// it does. 0: occlusion from the scene depth and normals (view-space positions rebuilt through the
// projection constants, direction pairs marched within the radius, faded with distance); 1 and 5: a
// horizontal blur, 2 and 6: a vertical one (the second pair twice as wide); 4: the upsample to full size;
// 3: the composite, the scene colour times the occlusion. Targets hold 1 for open, 0 for fully occluded.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(push_constant, scalar) uniform AmbientOcclusionPush
{
    vec4 viewRow0;
    vec4 viewRow1;
    vec4 viewRow2;
    vec4 unproject; // 1 / P0, 1 / P5, -P8 / P0, -P9 / P5
    vec2 projectScale; // P0 / 2, P5 / 2
    float depthNumerator; // P14
    float depthOffset; // -P10
    float radius;
    float falloffDistance;
    float intensity;
    float reserved;
    vec2 targetSize;
    float mode;
    float directionPairs;
} occlusion;

layout(set = 2, binding = 0) uniform texture2D qfnSceneColor;
layout(set = 2, binding = 1) uniform texture2D qfnSceneDepth;
layout(set = 2, binding = 2) uniform texture2D qfnSceneNormals;
layout(set = 2, binding = 3) uniform texture2D qfnPassInput0;
layout(set = 2, binding = 4) uniform sampler occlusionSampler;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 occlusionUv;
void main()
{
    occlusionUv = qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 occlusionUv;
layout(location = 0) out vec4 occlusionOut;

// The view-space position under uv; z 0 where nothing was drawn (reversed depth 0 is the far plane).
vec3 OcclusionPosition(vec2 uv)
{
    float depth = textureLod(sampler2D(qfnSceneDepth, occlusionSampler), uv, 0.0).r;
    if (depth <= 0.0)
        return vec3(0.0);
    float z = occlusion.depthNumerator / (depth + occlusion.depthOffset);
    vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    return vec3((ndc * occlusion.unproject.xy + occlusion.unproject.zw) * z, z);
}

vec3 OcclusionNormal(vec2 uv, vec3 position)
{
    vec4 stored = textureLod(sampler2D(qfnSceneNormals, occlusionSampler), uv, 0.0);
    if (dot(stored.xyz, stored.xyz) > 0.0)
    {
        vec3 world = normalize(stored.xyz * 2.0 - 1.0);
        return normalize(vec3(dot(occlusion.viewRow0.xyz, world), dot(occlusion.viewRow1.xyz, world), dot(occlusion.viewRow2.xyz, world)));
    }
    // Without a normals input the depth's own slopes give the surface.
    vec3 n = cross(dFdy(position), dFdx(position));
    return dot(n, n) > 0.0 ? normalize(n) * sign(-dot(n, position)) : vec3(0.0, 0.0, -1.0);
}

float OcclusionNoise(vec2 pixel) { return fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.00583715)))); }

float OcclusionCompute()
{
    vec3 p = OcclusionPosition(occlusionUv);
    vec3 n = OcclusionNormal(occlusionUv, p);
    if (p.z <= 0.0 || occlusion.intensity <= 0.0)
        return 1.0;
    // The radius in uv units at this depth.
    vec2 reach = occlusion.projectScale * occlusion.radius / p.z;
    int pairs = int(occlusion.directionPairs);
    const int steps = 4;
    float jitter = OcclusionNoise(gl_FragCoord.xy);
    float sum = 0.0;
    float count = 0.0;
    for (int i = 0; i < pairs; ++i)
    {
        float angle = (float(i) + jitter) * 3.14159265 / float(pairs);
        vec2 direction = vec2(cos(angle), sin(angle)) * reach;
        for (int side = -1; side <= 1; side += 2)
            for (int s = 1; s <= steps; ++s)
            {
                vec2 uv = occlusionUv + direction * float(side) * (float(s) - 0.5 + jitter * 0.5) / float(steps);
                vec3 q = OcclusionPosition(uv);
                count += 1.0;
                if (q.z <= 0.0)
                    continue;
                vec3 v = q - p;
                float distanceSquared = dot(v, v);
                float fade = clamp(1.0 - distanceSquared / (occlusion.radius * occlusion.radius), 0.0, 1.0);
                sum += max(dot(n, v) * inversesqrt(max(distanceSquared, 1e-8)) - 0.1, 0.0) * fade;
            }
    }
    float distanceFade = clamp(1.0 - p.z / occlusion.falloffDistance, 0.0, 1.0);
    float amount = count > 0.0 ? sum / count * 2.0 : 0.0;
    return clamp(1.0 - amount * occlusion.intensity * distanceFade, 0.0, 1.0);
}

float OcclusionBlur(vec2 axis)
{
    vec2 texel = axis / vec2(textureSize(sampler2D(qfnPassInput0, occlusionSampler), 0));
    float sum = 0.0;
    const float weights[3] = float[3](0.375, 0.25, 0.0625);
    for (int i = -2; i <= 2; ++i)
        sum += textureLod(sampler2D(qfnPassInput0, occlusionSampler), occlusionUv + texel * float(i), 0.0).r * weights[abs(i)];
    return sum;
}

void main()
{
    int mode = int(occlusion.mode + 0.5);
    float value;
    if (mode == 0)
        value = OcclusionCompute();
    else if (mode == 1)
        value = OcclusionBlur(vec2(1.0, 0.0));
    else if (mode == 2)
        value = OcclusionBlur(vec2(0.0, 1.0));
    else if (mode == 5)
        value = OcclusionBlur(vec2(2.0, 0.0));
    else if (mode == 6)
        value = OcclusionBlur(vec2(0.0, 2.0));
    else
        value = textureLod(sampler2D(qfnPassInput0, occlusionSampler), occlusionUv, 0.0).r;
    if (mode == 3)
    {
        vec4 scene = textureLod(sampler2D(qfnSceneColor, occlusionSampler), occlusionUv, 0.0);
        occlusionOut = vec4(scene.rgb * value, scene.a);
    }
    else
        occlusionOut = vec4(value, value, value, 1.0);
}
#endif
