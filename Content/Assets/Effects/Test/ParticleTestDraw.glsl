// Test particle draw: each alive particle as a 6x6-pixel square in the cell of its ordinal (third attribute)
// of an 8x8 grid over a 64x64 view (row 0 at the top), red and blue, with green growing by 16/255 per place in the draw order.
#pragma quillfern_blend additive
#pragma quillfern_depth off
#pragma quillfern_cull off
#define QUILLFERN_PARTICLE_DRAW 1
#include "Particles.glslh"

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec4 drawColor;
void main()
{
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    const uint particle = qfnParticleDrawIndex(gl_InstanceIndex);
    const uint ordinal = uint(qfnParticleDrawAttribute(particle, 2u));
    const vec2 cell = vec2(float(ordinal % 8u), float(ordinal / 8u));
    const vec2 pixel = cell * 8.0 + 1.0 + corners[gl_VertexIndex % 6] * 6.0;
    gl_Position = vec4(pixel.x / 32.0 - 1.0, 1.0 - pixel.y / 32.0, 0.5, 1.0); // clip y points up
    drawColor = vec4(1.0, float(gl_InstanceIndex) * 16.0 / 255.0, 1.0, 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec4 drawColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = drawColor; }
#endif
