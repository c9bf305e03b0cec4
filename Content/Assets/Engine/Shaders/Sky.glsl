// Sky: the environment's sky cube drawn behind the opaque geometry, with the sun's disc on top.
#pragma quillfern_template sky
#pragma quillfern_depth test
#pragma quillfern_cull off

layout(set = 0, binding = 4) uniform textureCube qfnEnvironment;
layout(set = 0, binding = 5) uniform sampler qfnEnvironmentSampler;

vec4 QuillfernSky(vec3 direction)
{
    vec3 color = textureLod(samplerCube(qfnEnvironment, qfnEnvironmentSampler), direction, 0.0).rgb;
    if (dot(direction, qfnSky.sunDirection) >= qfnSky.sunConeCos)
        color += qfnSky.sunColor;
    return vec4(color, 1.0);
}
