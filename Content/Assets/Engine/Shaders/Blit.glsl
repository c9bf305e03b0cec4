// Blit: one full-screen triangle copying set 1's texture (sampled through set 1's sampler) onto the
// target; the letterbox pass draws a window's frame with it inside the viewport it chose.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform texture2D blitSource;
layout(set = 1, binding = 1) uniform sampler blitSampler;

#include "FullScreen.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 blitUv;
void main()
{
    blitUv = qfnFullScreenTriangle();
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 blitUv;
layout(location = 0) out vec4 blitColor;
void main() { blitColor = texture(sampler2D(blitSource, blitSampler), blitUv); }
#endif
