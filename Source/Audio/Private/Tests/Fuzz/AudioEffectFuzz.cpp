// Every built-in effect with arbitrary initial values, SetParameter sequences, channel and frame counts.
// Byte 0 picks the effect, byte 1 the instance's channels and the buffer's, then the rest is read as
// commands: set a parameter (index, 4-byte value), or process a block of up to 1024 frames.
#include <Quillfern/Audio/AudioEngine.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Quillfern;

namespace
{
float EffectFuzzFloat(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    IAudioEffectDefinition* definition = AudioEffects::Builtin(AudioEffects::BuiltinName(data[0] % AudioEffects::BuiltinCount));
    const uint32_t instanceChannels = data[1] % 10;
    const uint32_t bufferChannels = (data[1] >> 4) % 10;
    const uint32_t rate = data[2] & 1 ? 48000 : (data[2] & 2 ? 8000 : 44100);
    size_t at = 3;
    std::vector<float> values = AudioEffects::ResolveParameters(definition, nullptr, 0);
    for (float& v : values)
        if (at + 5 <= size && (data[at++] & 1))
        {
            v = EffectFuzzFloat(data + at); // unclamped on purpose: the effect must stay within its memory
            at += 4;
        }
    AudioEffectFormat format{rate, 256, instanceChannels, 0, values.data(), uint32_t(values.size()), nullptr};
    IAudioEffectInstance* effect = definition->CreateInstance(format);
    if (effect == nullptr)
    {
        if (instanceChannels >= 1 && instanceChannels <= 8)
            std::abort();
        return 0;
    }
    std::vector<float> buffer, side;
    while (at < size)
    {
        const uint8_t op = data[at++];
        if ((op & 1) && at + 5 <= size)
        {
            effect->SetParameter(data[at] % 20, EffectFuzzFloat(data + at + 1));
            at += 5;
        }
        else if (at + 2 <= size)
        {
            const uint32_t frames = (uint32_t(data[at]) | uint32_t(data[at + 1]) << 8) % 1025;
            at += 2;
            buffer.assign(size_t(bufferChannels) * frames, 0.0f);
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = float(int(data[(at + i) % size]) - 128) / 64.0f;
            side = buffer;
            AudioEffectBuffer block{buffer.data(), bufferChannels, frames, frames};
            AudioEffectBuffer sideBlock{side.data(), bufferChannels, frames, frames};
            effect->Process(block, op & 2 ? &sideBlock : nullptr);
            (void)effect->IsIdle();
        }
        else
            break;
    }
    effect->Release();
    return 0;
}
