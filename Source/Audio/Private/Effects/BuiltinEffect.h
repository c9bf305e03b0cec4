#pragma once
// The common machinery of the built-in effects: the definition template, the instance base with its
// parameter ramps, the section filter base, and the delay memory the delay effects share.
#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/Memory.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>

namespace Quillfern::AudioImpl::Effects
{
inline constexpr float TwoPi = 6.28318530717958647692f;
inline constexpr float Pi = 3.14159265358979323846f;
inline constexpr uint32_t MaxChannels = 8;
inline constexpr uint32_t SilentFramesLimit = 0x7FFFFFFFu;

// Counts consecutive silent frames, saturating below 2^31 - 1.
inline void CountSilence(uint32_t& counter, bool silent, uint32_t frames)
{
    if (!silent)
        counter = 0;
    else if (uint64_t(counter) + frames < SilentFramesLimit)
        counter += frames;
}

// A frequency limited to 1 Hz .. 0.49 fs (not a number counts as 1 Hz).
inline float LimitFrequency(float f, float fs)
{
    if (!(f >= 1.0f))
        return 1.0f;
    return std::fmin(f, 0.49f * fs);
}

inline float DecibelsToGain(float db) { return std::exp(db * 0.115129255f); }
inline float GainToDecibels(float v) { return std::log(v) * 8.685889f; }

// One parameter's ramp. Values are evaluated clamped into the declared range, so a stored NaN or an
// out-of-range target can never reach a formula.
struct SmoothedParameter
{
    float current = 0.0f;
    float target = 0.0f;
    uint32_t remaining = 0;
    float blockStart = 0.0f;
    float blockEnd = 0.0f;
    uint32_t rampFrames = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;

    void Start(float value, const AudioEffectParameter& descriptor)
    {
        minimum = descriptor.minimum;
        maximum = descriptor.maximum;
        current = target = blockStart = blockEnd = AudioEffects::ClampToRange(value, minimum, maximum);
        remaining = rampFrames = 0;
    }
    void Set(float value, uint32_t ramp)
    {
        target = value;
        remaining = ramp > 0 ? ramp : 1;
    }
    void Ramp(uint32_t frames)
    {
        current = AudioEffects::ClampToRange(current, minimum, maximum);
        const float goal = AudioEffects::ClampToRange(target, minimum, maximum);
        blockStart = current;
        if (remaining == 0)
        {
            blockEnd = current;
            rampFrames = 0;
            return;
        }
        rampFrames = frames < remaining ? frames : remaining;
        const bool reaches = frames >= remaining;
        current = current + (goal - current) * (float(rampFrames) / float(remaining));
        remaining -= rampFrames;
        if (reaches)
            current = goal;
        blockEnd = current;
    }
    // The value at frame position k of the block (k counts from 1).
    float At(uint32_t k) const
    {
        if (rampFrames == 0)
            return blockStart;
        if (k < rampFrames)
            return blockStart + (blockEnd - blockStart) * float(k) / float(rampFrames);
        return blockEnd;
    }
    float End() const { return blockEnd; }
    bool Moved() const { return rampFrames > 0 && blockEnd != blockStart; }
};

// Frames per channel line of delay memory, zero-filled, freed with the owner. Line and Read are always inlined:
// the delay effects call them for every frame of every block.
struct DelayMemory
{
    float* data = nullptr;
    uint32_t length = 0;
    uint32_t lines = 0;
    uint32_t write = 0;

    void Make(uint32_t lineLength, uint32_t lineCount)
    {
        length = lineLength;
        lines = lineCount;
        const uint64_t bytes = uint64_t(lineLength) * lineCount * sizeof(float);
        data = static_cast<float*>(Memory::Allocate(bytes, MemoryTag::Audio, 64));
        std::memset(data, 0, bytes);
    }
    void Free()
    {
        if (data != nullptr)
            Memory::Free(data);
        data = nullptr;
    }
    [[gnu::always_inline]] float* Line(uint32_t i) const { return data + uint64_t(i) * length; }
    // Linear interpolation between n and n + 1 frames back; the delay limited to 1 .. length - 2.
    [[gnu::always_inline]] float Read(uint32_t line, float delay) const
    {
        const float hi = float(length - 2);
        float d = delay >= 1.0f ? delay : 1.0f;
        d = d <= hi ? d : hi;
        const uint32_t n = uint32_t(d);
        // write < length and 1 <= n < length: one wrap at most, taken without a division.
        const uint32_t i1 = write >= n ? write - n : write + length - n;
        const uint32_t i2 = i1 != 0 ? i1 - 1 : length - 1;
        const float* p = Line(line);
        return p[i1] + (p[i2] - p[i1]) * (d - float(n));
    }
    void Advance() { write = write + 1 == length ? 0 : write + 1; }
};

// The instance base: channel count, rate and the ramp length; instances live in Memory under "Audio".
class BuiltinEffect : public IAudioEffectInstance
{
public:
    void Release() override
    {
        this->~BuiltinEffect();
        Memory::Free(this);
    }
    virtual ~BuiltinEffect() = default;

    uint32_t Channels() const { return ChannelCount; }
    float Rate() const { return SampleRate; }
    uint32_t Ramp() const { return RampFrames; }

protected:
    void StartBase(const AudioEffectFormat& format)
    {
        ChannelCount = format.channels;
        SampleRate = float(format.sampleRate);
        RampFrames = uint32_t(SampleRate * 0.02f) + 1;
    }
    uint32_t Processed(const AudioEffectBuffer& buffer) const
    {
        return buffer.channels < ChannelCount ? buffer.channels : ChannelCount;
    }
    static void StartParameters(SmoothedParameter* parameters, std::span<const AudioEffectParameter> table,
                                const AudioEffectFormat& format)
    {
        for (size_t i = 0; i < table.size(); ++i)
            parameters[i].Start(format.parameters[i], table[i]);
    }

    uint32_t ChannelCount = 0;
    float SampleRate = 0.0f;
    uint32_t RampFrames = 1;
};

// Holds N ramped parameters in descriptor order.
template <uint32_t N> class ParameterEffect : public BuiltinEffect
{
public:
    void SetParameter(uint32_t index, float value) override
    {
        if (index < N)
            Params[index].Set(value, RampFrames);
    }
    float Current(uint32_t index) const { return AudioEffects::ClampToRange(Params[index].current, Params[index].minimum, Params[index].maximum); }

protected:
    void StartPlain(const AudioEffectFormat& format, std::span<const AudioEffectParameter> table)
    {
        this->StartBase(format);
        this->StartParameters(Params, table, format);
    }
    void RampAll(uint32_t frames)
    {
        for (SmoothedParameter& p : Params)
            p.Ramp(frames);
    }
    bool AnyMoved() const
    {
        for (const SmoothedParameter& p : Params)
            if (p.Moved())
                return true;
        return false;
    }
    SmoothedParameter Params[N];
};

struct SectionCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// A biquad (transposed direct form II) redesigned per 32-frame sub-block while a parameter moves.
template <uint32_t N> class SectionEffect : public ParameterEffect<N>
{
public:
    void Process(const AudioEffectBuffer& buffer, const AudioEffectBuffer*) override
    {
        const uint32_t frames = buffer.frames;
        this->RampAll(frames);
        const bool moved = this->AnyMoved();
        const uint32_t channels = this->Processed(buffer);
        if (frames == 0)
            return;
        for (uint32_t s = 0; s < frames; s += 32)
        {
            const uint32_t e = s + 32 < frames ? s + 32 : frames;
            if (moved || !Designed)
            {
                float values[N];
                for (uint32_t i = 0; i < N; ++i)
                    values[i] = this->Params[i].At(e);
                Coefficients = Design(values);
                Designed = true;
            }
            const SectionCoefficients k = Coefficients;
            for (uint32_t c = 0; c < channels; ++c)
            {
                float* x = buffer.data + uint64_t(c) * buffer.stride;
                float z1 = State[c][0], z2 = State[c][1];
                for (uint32_t f = s; f < e; ++f)
                {
                    const float in = x[f];
                    const float y = k.b0 * in + z1;
                    z1 = k.b1 * in - k.a1 * y + z2;
                    z2 = k.b2 * in - k.a2 * y;
                    x[f] = y;
                }
                State[c][0] = z1;
                State[c][1] = z2;
            }
        }
    }
    bool IsIdle() const override
    {
        for (uint32_t c = 0; c < this->ChannelCount; ++c)
            if (!(std::fabs(State[c][0]) < 1e-7f) || !(std::fabs(State[c][1]) < 1e-7f))
                return false;
        return true;
    }
    virtual SectionCoefficients Design(const float* values) const = 0;
    const SectionCoefficients& CurrentCoefficients() const { return Coefficients; }

protected:
    SectionCoefficients Coefficients;
    bool Designed = false;
    float State[MaxChannels][2] = {};
};

// A built-in kind: its name, its descriptor table and its factory. Formats are refused for 0 or more than
// 8 channels, a rate or block of 0, or a value count other than the parameter count.
class BuiltinDefinitionBase : public IAudioEffectDefinition
{
public:
    constexpr BuiltinDefinitionBase(std::string_view name, std::span<const AudioEffectParameter> table)
        : EffectName(name), Table(table)
    {
    }
    std::string_view Name() const override { return EffectName; }
    uint32_t ParameterCount() const override { return uint32_t(Table.size()); }
    const AudioEffectParameter* Parameters() const override { return Table.data(); }
    std::span<const AudioEffectParameter> Span() const { return Table; }

protected:
    bool Accepts(const AudioEffectFormat& format) const
    {
        return format.channels >= 1 && format.channels <= MaxChannels && format.sampleRate != 0 && format.blockFrames != 0 &&
               format.parameterCount == Table.size() && (Table.empty() || format.parameters != nullptr);
    }
    std::string_view EffectName;
    std::span<const AudioEffectParameter> Table;
};

// Effect classes provide Start(format, table) after construction; it allocates their memories.
template <class Effect> class BuiltinDefinition final : public BuiltinDefinitionBase
{
public:
    using BuiltinDefinitionBase::BuiltinDefinitionBase;
    IAudioEffectInstance* CreateInstance(const AudioEffectFormat& format) override
    {
        if (!Accepts(format))
            return nullptr;
        void* memory = Memory::Allocate(sizeof(Effect), MemoryTag::Audio, alignof(Effect) > 8 ? alignof(Effect) : 8);
        Effect* effect = new (memory) Effect();
        effect->Start(format, Table);
        return effect;
    }
};

// The fourteen built-in definitions in registration order.
std::span<BuiltinDefinitionBase* const> BuiltinDefinitions();
// An "SFX Reverb" instance's sixteen late line lengths and its pre-delay length, in frames.
void SfxReverbLengths(const IAudioEffectInstance* reverb, uint32_t* lines, uint32_t& preDelay);
} // namespace Quillfern::AudioImpl::Effects
