// Level-of-detail choice per group and view: the level for a screen-relative height, the optional
// cross-fade band, animated fades kept per view, the profile clamps, and which renderers draw.
#include "SceneLighting.h"

#include <Quillfern/Core/GraphicsComponents.h>

#include <algorithm>
#include <cmath>

namespace Quillfern
{
void LODGroup::SelectLevel(uint8_t out[3], const LODGroup& group, float height)
{
    out[0] = out[1] = out[2] = 255;
    const size_t n = std::min<size_t>(group._levels.size(), 254);
    for (size_t i = 0; i < n; ++i)
    {
        const LODLevel& level = group._levels[i];
        if (!(height >= level.screenRelativeHeight))
            continue;
        out[0] = uint8_t(i);
        if (group._fadeMode == LODFadeMode::None || i + 1 >= n)
            return;
        // The band is the lowest share of this level's range, faded against the next level.
        const float upper = i == 0 ? std::max(1.0f, level.screenRelativeHeight) : group._levels[i - 1].screenRelativeHeight;
        const float band = std::clamp(level.fadeTransitionWidth, 0.0f, 1.0f) * (upper - level.screenRelativeHeight);
        if (band > 0.0f && height < level.screenRelativeHeight + band)
        {
            const float t = (height - level.screenRelativeHeight) / band;
            out[1] = uint8_t(i + 1);
            out[2] = uint8_t(std::clamp(std::lround(t * 255.0f), 0l, 255l));
        }
        return;
    }
}

void LODGroup::SelectLevelCrossFade(uint8_t out[3], const LODGroup& group, float height, LODFadeState& state, double time)
{
    uint8_t target[3];
    SelectLevel(target, group, height);
    if (state.level < 0)
    {
        state.level = target[0];
        state.from = 255;
        state.out[0] = target[0];
        state.out[1] = state.out[2] = 255;
    }
    else if (target[0] != uint8_t(state.level))
    {
        // Fade the new level in against the level drawn so far (the old target, or the fade's outgoing
        // level when it was less than half done).
        const bool halfDone = state.out[1] == 255 || state.out[2] >= 128;
        state.from = halfDone ? state.level : state.from;
        state.level = target[0];
        state.fadeStart = time;
    }
    if (state.from != 255 && state.from != state.level)
    {
        const double t = (time - state.fadeStart) / LODAnimatedFadeSeconds;
        if (t >= 1.0)
        {
            state.from = 255;
            state.out[1] = state.out[2] = 255;
        }
        else
        {
            state.out[1] = uint8_t(state.from);
            state.out[2] = uint8_t(std::clamp(std::lround(std::max(t, 0.0) * 255.0), 0l, 254l));
        }
    }
    state.out[0] = uint8_t(state.level);
    std::copy(state.out, state.out + 3, out);
}

namespace RenderSystem
{
LodViewParams MakeLodViewParams(const Mat4& projection, const Vec3& cameraPosition, float lodBias, uint64_t viewKey, double time)
{
    LodViewParams params;
    params.cameraPosition = cameraPosition;
    params.perspective = projection.At(3, 2) != 0.0f;
    params.screenScale = std::fabs(projection.At(1, 1)) * 0.5f * std::clamp(lodBias, 0.01f, 100.0f);
    params.viewKey = viewKey;
    params.time = time;
    return params;
}

uint64_t LodFadeStateKey(uint64_t groupObject, uint64_t viewKey)
{
    uint64_t key = ((groupObject * 0x9e3779b97f4a7c15ull) ^ viewKey) * 0xbf58476d1ce4e5b9ull;
    return key ^ (key >> 31);
}

LodChoice SelectLodLevel(const LODGroup& group, const Vec3& centre, float size, const LodViewParams& params, bool crossFade,
                         int32_t maximumLevel, LODFadeState* state)
{
    float distance = 1.0f;
    if (params.perspective)
    {
        const Vec3 delta = centre - params.cameraPosition;
        distance = std::max(std::sqrt(Vec3::Dot(delta, delta)), 0.0001f);
    }
    const float height = size * params.screenScale / distance;
    uint8_t bytes[3];
    if (crossFade && params.viewKey != 0 && group._fadeMode == LODFadeMode::AnimatedCrossFade && state != nullptr)
        LODGroup::SelectLevelCrossFade(bytes, group, height, *state, params.time);
    else
    {
        LODGroup::SelectLevel(bytes, group, height);
        if (!crossFade)
            bytes[1] = bytes[2] = 255;
    }
    return ClampLodChoice(LodChoice{bytes[0], bytes[1], bytes[2]}, group._levels.size(), maximumLevel);
}

LodChoice ClampLodChoice(LodChoice choice, size_t levelCount, int32_t maximumLevel)
{
    if (maximumLevel != 0 && levelCount > 0)
    {
        const uint8_t c = uint8_t(std::min<size_t>(size_t(std::clamp(maximumLevel, 0, 63)), levelCount - 1));
        choice.level = std::max(choice.level, c);
        const uint8_t s = std::max(choice.second, c);
        if (choice.level == s)
            choice.second = choice.fade = 255;
        else
            choice.second = s;
    }
    return choice;
}

bool LodVisibility(const LodChoice& choice, uint64_t levelMask, uint8_t& fade, uint8_t& fadingIn)
{
    fade = 0;
    fadingIn = 0;
    const bool inA = choice.level < 64 && ((levelMask >> choice.level) & 1u) != 0;
    const bool inB = choice.second < 64 && ((levelMask >> choice.second) & 1u) != 0;
    if (inA && inB)
        return true;
    if (inA)
    {
        fade = uint8_t(255 - choice.fade);
        return choice.fade != 0;
    }
    if (inB)
    {
        fade = choice.fade;
        fadingIn = 1;
        return choice.fade != 255;
    }
    return false;
}
} // namespace RenderSystem
} // namespace Quillfern
