#pragma once
// A voice's own effects: the filter descriptions by name, and the chain of effect instances the render
// side runs on the voice's sound. An effect that isn't registered, or can't make an instance for the
// voice's format, is missing from the chain and the sound passes through it unchanged. Main thread only.

#include <Quillfern/Audio/AudioEngine.h>
#include <Quillfern/Core/AnimationCurve.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quillfern
{
struct VoiceEffectDescription
{
    std::string name;
    IAudioEffectDefinition* definition = nullptr; // null while none is registered under the name
    std::vector<float> values;                    // resolved once the definition is known
    AnimationCurve curve;                         // with keys: the target parameter follows distance
    uint32_t curveTarget = 0;
};

// One block holding the instances and the definitions they were made from (null where an effect is missing).
struct VoiceChain
{
    IAudioEffectInstance** instances = nullptr;
    IAudioEffectDefinition** definitions = nullptr;
    uint32_t count = 0;
    bool madeForOutputFormat = false;
    bool keptWhileVirtual = false;

    // Whether the chain holds an instance made from the definition.
    bool Uses(const IAudioEffectDefinition* definition) const;
};

// Runs every instance of the chain in order on one block (no side input); missing entries pass it through.
// Render thread.
void RunVoiceChain(const VoiceChain& chain, const AudioEffectBuffer& buffer);

// Releases every instance of the chain that keep doesn't hold, then frees the chain; null is ignored.
void DestroyVoiceChain(VoiceChain* chain, const VoiceChain* keep = nullptr);

// The format a voice chain's instances are made for.
struct VoiceChainFormat
{
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t channelLayout = 0; // a bit per speaker position, as AudioEffectFormat
};

class AudioVoiceEffects
{
public:
    // Replaces the descriptions; an unregistered name is warned about once while it is among the last 32
    // such names.
    void Assign(const AudioFilterDesc* filters, uint64_t count);
    // Descriptions of that name without a definition take the newly registered one; true when any did.
    bool TakeUp(std::string_view name);
    // Drops the definition from every description naming it; true when any did.
    bool Forget(const IAudioEffectDefinition* definition);
    // Distance-following parameters at a normalized distance. Each changed value is reported through
    // changed(description index, parameter index, value) when given.
    template <typename Changed> void ApplyCurves(float normalizedDistance, Changed&& changed);
    void ApplyCurves(float normalizedDistance)
    {
        ApplyCurves(normalizedDistance, [](uint32_t, uint32_t, float) {});
    }
    // Stores a parameter of description index clamped into its range; false for an index outside the
    // descriptions or their values, or when the stored value didn't change.
    bool SetValue(uint32_t index, uint32_t parameter, float value, float& stored);
    // A new chain (null without descriptions); instances of previous with the same definition and format
    // flag are reused.
    VoiceChain* MakeVoiceChain(const VoiceChainFormat& format, bool madeForOutputFormat, bool keptWhileVirtual,
                               const VoiceChain* previous) const;

    const std::vector<VoiceEffectDescription>& Descriptions() const { return Items; }
    bool FollowsDistance() const { return Follows; }
    VoiceChain* Chain = nullptr;

    // The process-wide memory of unregistered names already warned about.
    static void ForgetWarnings();

private:
    float CurveValue(const VoiceEffectDescription& description, float normalizedDistance) const;
    std::vector<VoiceEffectDescription> Items;
    bool Follows = false;
};

template <typename Changed> void AudioVoiceEffects::ApplyCurves(float normalizedDistance, Changed&& changed)
{
    if (!Follows)
        return;
    for (uint32_t i = 0; i < Items.size(); ++i)
    {
        VoiceEffectDescription& description = Items[i];
        if (description.curve.keys.empty() || description.definition == nullptr ||
            description.curveTarget >= AudioEffects::DeclaredParameterCount(description.definition) ||
            description.curveTarget >= description.values.size())
            continue;
        const float value = CurveValue(description, normalizedDistance);
        if (value != description.values[description.curveTarget])
        {
            description.values[description.curveTarget] = value;
            changed(i, description.curveTarget, value);
        }
    }
}
} // namespace Quillfern
