// DebugView: one full-screen triangle replacing a view's colour with what its depth prepass saw. Mode 1
// shows the prepass normals as colours; mode 2 the linear depth as grey (near dark, far light); mode 3 the
// linear depth in bands of the four colours, one band per unit. The push block carries the mode, whether
// the projection is orthographic, the two terms turning a reversed depth d into a linear one (a / (d + b)
// in perspective, a * d + b orthographic) and the band colours.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform texture2D debugViewSource;
layout(set = 1, binding = 1) uniform sampler debugViewSampler;
layout(push_constant, scalar) uniform DebugViewPush
{
    uint mode;
    uint orthographic;
    float a;
    float b;
    vec4 colors[4];
} debugView;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
void main()
{
    qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) out vec4 debugViewColor;
void main()
{
    vec4 texel = texelFetch(sampler2D(debugViewSource, debugViewSampler), ivec2(gl_FragCoord.xy), 0);
    if (debugView.mode == 1u)
    {
        debugViewColor = vec4(texel.rgb, 1.0);
        return;
    }
    float d = texel.r;
    float linear = debugView.orthographic != 0u ? debugView.a * d + debugView.b : debugView.a / max(d + debugView.b, 1e-9);
    linear = isnan(linear) || isinf(linear) ? 0.0 : max(linear, 0.0);
    if (debugView.mode == 2u)
    {
        float grey = linear / (linear + 1.0);
        debugViewColor = vec4(vec3(grey), 1.0);
        return;
    }
    debugViewColor = debugView.colors[uint(linear) % 4u];
}
#endif
