// qfaudio effect: one built-in effect run offline over a generated input, written as raw interleaved f32
// for qfaudio analyze.
#include "AudioTool.h"

#include <Quillfern/Audio/AudioEngine.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string_view>

namespace Quillfern::AudioTool
{
namespace
{
constexpr double EffectCommandPi = 3.14159265358979323846;

struct EffectInput
{
    enum class Kind
    {
        Tone,
        Noise,
        Impulse,
        Silence
    } kind = Kind::Silence;
    double hz = 0.0;
    double amplitude = 0.0;
};

bool EffectParseNumber(std::string_view text, double& out)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(out);
}

bool EffectParseInput(std::string_view text, EffectInput& input, uint32_t rate)
{
    if (text == "noise")
        input.kind = EffectInput::Kind::Noise;
    else if (text == "impulse")
        input.kind = EffectInput::Kind::Impulse;
    else if (text == "silence")
        input.kind = EffectInput::Kind::Silence;
    else if (text.starts_with("tone:"))
    {
        const std::string_view rest = text.substr(5);
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos || !EffectParseNumber(rest.substr(0, colon), input.hz) ||
            !EffectParseNumber(rest.substr(colon + 1), input.amplitude))
            return false;
        input.kind = EffectInput::Kind::Tone;
        return input.hz > 0 && input.hz < rate / 2.0 && input.amplitude >= 0 && input.amplitude <= 16;
    }
    else
        return false;
    return true;
}

float EffectInputSample(const EffectInput& input, uint64_t frame, uint32_t rate, std::mt19937& random)
{
    switch (input.kind)
    {
    case EffectInput::Kind::Tone: return float(input.amplitude * std::sin(2.0 * EffectCommandPi * input.hz * double(frame) / rate));
    case EffectInput::Kind::Noise: return std::uniform_real_distribution<float>(-0.5f, 0.5f)(random);
    case EffectInput::Kind::Impulse: return frame == 0 ? 1.0f : 0.0f;
    case EffectInput::Kind::Silence: break;
    }
    return 0.0f;
}

int EffectUsage()
{
    std::fprintf(stderr, "usage: qfaudio effect NAME [--param INDEX=VALUE]... --input tone:HZ:AMP|noise|impulse|silence "
                         "--seconds S --out FILE [--rate R] [--channels C] [--side tone:HZ:AMP]\n");
    return 2;
}
} // namespace

int Effect(int argc, char** argv)
{
    if (argc < 3)
        return EffectUsage();
    const std::string name = argv[2];
    IAudioEffectDefinition* definition = AudioEffects::Builtin(name);
    if (definition == nullptr)
    {
        std::string known;
        for (uint32_t i = 0; i < AudioEffects::BuiltinCount; ++i)
            known += fmt::format("{}'{}'", i == 0 ? "" : ", ", AudioEffects::BuiltinName(i));
        return Fail(fmt::format("no built-in effect named '{}' (known: {})", name, known));
    }
    std::vector<float> values = AudioEffects::ResolveParameters(definition, nullptr, 0);
    std::string inputText, sideText, out;
    double seconds = 0.0, rateValue = 48000.0, channelValue = 2.0;
    for (int i = 3; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return EffectUsage();
        const std::string_view value = argv[++i];
        if (option == "--param")
        {
            const size_t equals = value.find('=');
            double index = 0.0, number = 0.0;
            if (equals == std::string_view::npos || !EffectParseNumber(value.substr(0, equals), index) ||
                !EffectParseNumber(value.substr(equals + 1), number) || index < 0 || index != std::floor(index))
                return EffectUsage();
            if (index >= double(values.size()))
                return Fail(fmt::format("'{}' has {} parameter(s); there is no parameter {}", name, values.size(), index));
            values[size_t(index)] = AudioEffects::ClampParameter(definition, uint32_t(index), float(number));
        }
        else if (option == "--input")
            inputText = value;
        else if (option == "--side")
            sideText = value;
        else if (option == "--out")
            out = value;
        else if (option == "--seconds")
        {
            if (!EffectParseNumber(value, seconds) || seconds <= 0 || seconds > 600)
                return EffectUsage();
        }
        else if (option == "--rate")
        {
            if (!EffectParseNumber(value, rateValue) || rateValue < 8000 || rateValue > 384000 || rateValue != std::floor(rateValue))
                return EffectUsage();
        }
        else if (option == "--channels")
        {
            if (!EffectParseNumber(value, channelValue) || channelValue < 1 || channelValue > 8 || channelValue != std::floor(channelValue))
                return EffectUsage();
        }
        else
            return EffectUsage();
    }
    const uint32_t rate = uint32_t(rateValue), channels = uint32_t(channelValue);
    EffectInput input, side;
    if (out.empty() || seconds <= 0 || !EffectParseInput(inputText, input, rate))
        return EffectUsage();
    const bool hasSide = !sideText.empty();
    if (hasSide && (!EffectParseInput(sideText, side, rate) || side.kind != EffectInput::Kind::Tone))
        return EffectUsage();
    const uint64_t frames = uint64_t(std::llround(seconds * rate));
    if (frames == 0)
        return EffectUsage();

    AudioEffectFormat format;
    format.sampleRate = rate;
    format.blockFrames = 256;
    format.channels = channels;
    format.parameters = values.data();
    format.parameterCount = uint32_t(values.size());
    IAudioEffectInstance* instance = definition->CreateInstance(format);
    if (instance == nullptr)
        return Fail(fmt::format("'{}' couldn't make an instance for {} channel(s) at {} Hz", name, channels, rate));

    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr)
    {
        instance->Release();
        return Fail("couldn't write " + out);
    }
    std::mt19937 random(1);
    std::vector<float> block(size_t(channels) * 256), sideBlock(size_t(channels) * 256), interleaved;
    bool written = true;
    for (uint64_t start = 0; start < frames && written; start += 256)
    {
        const uint32_t n = uint32_t(std::min<uint64_t>(256, frames - start));
        for (uint32_t f = 0; f < n; ++f)
        {
            const float sample = EffectInputSample(input, start + f, rate, random);
            const float sideSample = hasSide ? EffectInputSample(side, start + f, rate, random) : 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
            {
                block[size_t(c) * 256 + f] = sample;
                sideBlock[size_t(c) * 256 + f] = sideSample;
            }
        }
        AudioEffectBuffer buffer{block.data(), channels, n, 256};
        AudioEffectBuffer sideBuffer{sideBlock.data(), channels, n, 256};
        instance->Process(buffer, hasSide ? &sideBuffer : nullptr);
        interleaved.resize(size_t(n) * channels);
        for (uint32_t f = 0; f < n; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                interleaved[size_t(f) * channels + c] = block[size_t(c) * 256 + f];
        written = std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file) == interleaved.size();
    }
    instance->Release();
    if (std::fclose(file) != 0 || !written)
        return Fail("couldn't write " + out);
    return 0;
}
} // namespace Quillfern::AudioTool
