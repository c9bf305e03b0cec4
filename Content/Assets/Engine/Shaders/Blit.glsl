// Blit: one full-screen triangle copying set 1's texture (sampled through set 1's sampler) onto the
// target; the letterbox pass draws a window's frame with it inside the viewport it chose.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 1, binding = 0) uniform texture2D blitSource;
layout(set = 1, binding = 1) uniform sampler blitSampler;

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 blitUv;
void main()
{
    // Viewports are y-up: uv (0, 0), the texture's first row, lands at the top.
    blitUv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(blitUv.x * 2.0 - 1.0, 1.0 - blitUv.y * 2.0, 0.0, 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 blitUv;
layout(location = 0) out vec4 blitColor;
void main() { blitColor = texture(sampler2D(blitSource, blitSampler), blitUv); }
#endif
