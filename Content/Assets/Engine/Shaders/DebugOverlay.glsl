// DebugOverlay: a square in the view's top-left corner showing a shadow atlas's depth as grey. The push
// block carries the square in clip space (x0, y0, x1, y1), the mode (1 the cascade atlas, 2 the punctual
// one), the cascade grid dimension (0 unknown, 1 one tile, 2 a 2 x 2 grid of cascade tiles, whose inner
// edges are drawn as yellow lines about a pixel wide) and the square's side in pixels. The atlases come with
// the view's set: the cascade atlas at binding 1, the punctual one at binding 3.
#pragma quillfern_depth off
#pragma quillfern_cull off

layout(set = 0, binding = 1) uniform texture2D debugOverlayCascades;
layout(set = 0, binding = 3) uniform texture2D debugOverlayPunctual;
layout(push_constant, scalar) uniform DebugOverlayPush
{
    vec4 rect;
    uint mode;
    uint grid;
    float side;
    uint reserved;
} debugOverlay;

#ifdef QUILLFERN_VERTEX
layout(location = 0) out vec2 debugOverlayUv;
void main()
{
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    vec2 corner = corners[gl_VertexIndex % 6];
    debugOverlayUv = corner;
    gl_Position = vec4(mix(debugOverlay.rect.xy, debugOverlay.rect.zw, corner), 0.0, 1.0);
}
#endif

#ifdef QUILLFERN_PIXEL
layout(location = 0) in vec2 debugOverlayUv;
layout(location = 0) out vec4 debugOverlayColor;
void main()
{
    ivec2 size = debugOverlay.mode == 2u ? textureSize(debugOverlayPunctual, 0) : textureSize(debugOverlayCascades, 0);
    ivec2 texel = clamp(ivec2(debugOverlayUv * vec2(size)), ivec2(0), size - 1);
    float d = debugOverlay.mode == 2u ? texelFetch(debugOverlayPunctual, texel, 0).r : texelFetch(debugOverlayCascades, texel, 0).r;
    d = isnan(d) ? 0.0 : clamp(d, 0.0, 1.0);
    debugOverlayColor = vec4(vec3(d), 1.0);
    if (debugOverlay.grid >= 2u)
    {
        // Pixels from the nearest inner tile edge.
        float grid = float(debugOverlay.grid);
        vec2 cell = debugOverlayUv * grid;
        vec2 edge = clamp(round(cell), 1.0, grid - 1.0);
        vec2 away = abs(cell - edge) * debugOverlay.side / grid;
        if (min(away.x, away.y) < 0.75)
            debugOverlayColor = vec4(1.0, 0.85, 0.2, 1.0);
    }
}
#endif
