#include "AudioChannelMatrix.h"

#include <algorithm>
#include <cmath>

namespace Quillfern::AudioEngineCore
{
namespace
{
enum ChannelMatrixSpeaker : uint8_t
{
    kSpeakerNone = 0,
    kSpeakerMono = 1,
    kSpeakerFrontLeft = 2,
    kSpeakerFrontRight = 3,
    kSpeakerFrontCentre = 4,
    kSpeakerLfe = 5,
    kSpeakerBackLeft = 6,
    kSpeakerBackRight = 7,
    kSpeakerBackCentre = 8,
    kSpeakerSideLeft = 9,
    kSpeakerSideRight = 10,
};
constexpr float kChannelMatrixHalfPower = 0.70710677f;

int ChannelMatrixFind(const ChannelLayout& layout, uint8_t position)
{
    for (uint32_t o = 0; o < layout.Count && o < 8; ++o)
        if (layout.Positions[o] == position)
            return static_cast<int>(o);
    return -1;
}

// The first of the positions the output has, else channel 0.
int ChannelMatrixFirstOf(const ChannelLayout& output, std::initializer_list<uint8_t> positions)
{
    for (uint8_t p : positions)
    {
        const int o = ChannelMatrixFind(output, p);
        if (o >= 0)
            return o;
    }
    return 0;
}

// A centre input: both front speakers at half power, else mono, front centre or channel 0 at gain.
void ChannelMatrixCentre(const ChannelLayout& output, uint32_t input, float gain, float* matrix)
{
    const int left = ChannelMatrixFind(output, kSpeakerFrontLeft);
    const int right = ChannelMatrixFind(output, kSpeakerFrontRight);
    if (left >= 0 && right >= 0)
    {
        matrix[left * 8 + input] += gain * kChannelMatrixHalfPower;
        matrix[right * 8 + input] += gain * kChannelMatrixHalfPower;
        return;
    }
    matrix[ChannelMatrixFirstOf(output, {kSpeakerMono, kSpeakerFrontCentre}) * 8 + input] += gain;
}

void ChannelMatrixFallback(const ChannelLayout& output, uint32_t input, uint8_t position, float* matrix)
{
    auto sideOrBack = [&](uint8_t twin, uint8_t front) {
        const int o = ChannelMatrixFind(output, twin);
        if (o >= 0)
            matrix[o * 8 + input] += 1.0f;
        else
            matrix[ChannelMatrixFirstOf(output, {front, kSpeakerMono, kSpeakerFrontCentre}) * 8 + input] +=
                kChannelMatrixHalfPower;
    };
    switch (position)
    {
    case kSpeakerMono:
    case kSpeakerFrontCentre: ChannelMatrixCentre(output, input, 1.0f, matrix); return;
    case kSpeakerFrontLeft:
    case kSpeakerFrontRight:
        matrix[ChannelMatrixFirstOf(output, {kSpeakerMono, kSpeakerFrontCentre}) * 8 + input] += kChannelMatrixHalfPower;
        return;
    case kSpeakerBackLeft: sideOrBack(kSpeakerSideLeft, kSpeakerFrontLeft); return;
    case kSpeakerBackRight: sideOrBack(kSpeakerSideRight, kSpeakerFrontRight); return;
    case kSpeakerSideLeft: sideOrBack(kSpeakerBackLeft, kSpeakerFrontLeft); return;
    case kSpeakerSideRight: sideOrBack(kSpeakerBackRight, kSpeakerFrontRight); return;
    case kSpeakerBackCentre:
    {
        int left = ChannelMatrixFind(output, kSpeakerBackLeft);
        if (left < 0)
            left = ChannelMatrixFind(output, kSpeakerSideLeft);
        int right = ChannelMatrixFind(output, kSpeakerBackRight);
        if (right < 0)
            right = ChannelMatrixFind(output, kSpeakerSideRight);
        if (left >= 0 && right >= 0)
        {
            matrix[left * 8 + input] += kChannelMatrixHalfPower;
            matrix[right * 8 + input] += kChannelMatrixHalfPower;
        }
        else
            ChannelMatrixCentre(output, input, kChannelMatrixHalfPower, matrix);
        return;
    }
    default: return; // LFE and unknown positions are dropped
    }
}
} // namespace

ChannelLayout DefaultChannelLayout(uint32_t channels)
{
    static constexpr uint8_t kLayouts[8][8] = {
        {kSpeakerMono},
        {kSpeakerFrontLeft, kSpeakerFrontRight},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerBackCentre},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerBackLeft, kSpeakerBackRight},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLfe, kSpeakerSideLeft, kSpeakerSideRight},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLfe, kSpeakerBackCentre, kSpeakerSideLeft,
         kSpeakerSideRight},
        {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLfe, kSpeakerBackLeft, kSpeakerBackRight,
         kSpeakerSideLeft, kSpeakerSideRight},
    };
    ChannelLayout layout;
    layout.Count = std::min<uint32_t>(channels, 8);
    if (layout.Count > 0)
        std::copy(kLayouts[layout.Count - 1], kLayouts[layout.Count - 1] + 8, layout.Positions);
    return layout;
}

void BuildChannelMatrix(const ChannelLayout& input, const ChannelLayout& output, float pan, float* matrix)
{
    std::fill(matrix, matrix + 64, 0.0f);
    const uint32_t inputs = std::min<uint32_t>(input.Count, 8);
    const uint32_t outputs = std::min<uint32_t>(output.Count, 8);
    if (inputs == 0 || outputs == 0)
        return;
    const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
    if (inputs == 1)
    {
        const int left = ChannelMatrixFind(output, kSpeakerFrontLeft);
        const int right = ChannelMatrixFind(output, kSpeakerFrontRight);
        if (left >= 0 && right >= 0)
        {
            matrix[left * 8] = std::sqrt((1.0f - p) * 0.5f);
            matrix[right * 8] = std::sqrt((1.0f + p) * 0.5f);
        }
        else
            matrix[ChannelMatrixFirstOf(output, {kSpeakerMono, kSpeakerFrontCentre}) * 8] = 1.0f;
        return;
    }
    for (uint32_t i = 0; i < inputs; ++i)
    {
        const uint8_t position = input.Positions[i];
        const int same = position != kSpeakerNone ? ChannelMatrixFind(output, position) : -1;
        if (same >= 0)
            matrix[same * 8 + i] += 1.0f;
        else
            ChannelMatrixFallback(output, i, position, matrix);
    }
    if (p == 0.0f)
        return;
    for (uint32_t o = 0; o < outputs; ++o)
    {
        const uint8_t position = output.Positions[o];
        const bool left = position == kSpeakerFrontLeft || position == kSpeakerBackLeft || position == kSpeakerSideLeft;
        const bool right = position == kSpeakerFrontRight || position == kSpeakerBackRight || position == kSpeakerSideRight;
        const float scale = p > 0.0f ? (left ? 1.0f - p : 1.0f) : (right ? 1.0f + p : 1.0f);
        for (uint32_t i = 0; i < 8; ++i)
            matrix[o * 8 + i] *= scale;
    }
}
} // namespace Quillfern::AudioEngineCore
