#include "AudioVoiceEffects.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace Quillfern
{
namespace
{
// The last 32 unregistered names warned about, by hash, as a ring: a flood of new names keeps warning
// once per name instead of at every assignment once the memory is full.
struct VoiceEffectWarnedNames
{
    uint64_t hashes[32] = {};
    uint32_t written = 0;
};

VoiceEffectWarnedNames& VoiceEffectWarned()
{
    static VoiceEffectWarnedNames names;
    return names;
}

uint64_t VoiceEffectNameHash(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : name)
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return hash;
}

// True the first time a name is seen while it stays among the last 32 remembered.
bool VoiceEffectFirstWarning(std::string_view name)
{
    VoiceEffectWarnedNames& warned = VoiceEffectWarned();
    const uint64_t hash = VoiceEffectNameHash(name);
    const uint32_t held = std::min<uint32_t>(warned.written, 32);
    for (uint32_t i = 0; i < held; ++i)
        if (warned.hashes[i] == hash)
            return false;
    warned.hashes[warned.written % 32] = hash;
    ++warned.written;
    return true;
}
} // namespace

bool VoiceChain::Uses(const IAudioEffectDefinition* definition) const
{
    for (uint32_t i = 0; i < count; ++i)
        if (instances[i] != nullptr && definitions[i] == definition)
            return true;
    return false;
}

void RunVoiceChain(const VoiceChain& chain, const AudioEffectBuffer& buffer)
{
    for (uint32_t i = 0; i < chain.count; ++i)
        if (chain.instances[i] != nullptr)
            chain.instances[i]->Process(buffer, nullptr);
}

void DestroyVoiceChain(VoiceChain* chain, const VoiceChain* keep)
{
    if (chain == nullptr)
        return;
    for (uint32_t i = 0; i < chain->count; ++i)
    {
        IAudioEffectInstance* instance = chain->instances[i];
        if (instance == nullptr)
            continue;
        const bool kept = keep != nullptr && std::find(keep->instances, keep->instances + keep->count, instance) !=
                                                 keep->instances + keep->count;
        if (!kept)
            instance->Release();
    }
    std::free(chain);
}

void AudioVoiceEffects::ForgetWarnings() { VoiceEffectWarned() = VoiceEffectWarnedNames{}; }

void AudioVoiceEffects::Assign(const AudioFilterDesc* filters, uint64_t count)
{
    Items.clear();
    Follows = false;
    const uint64_t n = filters != nullptr ? std::min<uint64_t>(count, MaxVoiceFilters) : 0;
    for (uint64_t f = 0; f < n; ++f)
    {
        const AudioFilterDesc& filter = filters[f];
        VoiceEffectDescription description;
        description.name = std::string(filter.EffectName());
        if (filter.parameters != nullptr)
            description.values.assign(filter.parameters, filter.parameters + filter.parameterCount);
        if (filter.curve != nullptr && !filter.curve->keys.empty() && filter.curveParameter >= 0)
        {
            description.curve = *filter.curve;
            description.curveTarget = static_cast<uint32_t>(filter.curveParameter);
            Follows = true;
        }
        description.definition = AudioEffectRegistry::Find(description.name);
        if (description.definition != nullptr)
            description.values = AudioEffects::ResolveParameters(description.definition, description.values.data(),
                                                                 description.values.size());
        else if (VoiceEffectFirstWarning(description.name))
            QF_LOG_WARN("Audio", "a voice asked for unregistered effect '{}' (sound passes through until it's registered)",
                        description.name);
        Items.push_back(std::move(description));
    }
}

bool AudioVoiceEffects::TakeUp(std::string_view name)
{
    bool any = false;
    for (VoiceEffectDescription& description : Items)
    {
        if (description.definition != nullptr || description.name != name)
            continue;
        description.definition = AudioEffectRegistry::Find(name);
        if (description.definition == nullptr)
            continue;
        description.values = AudioEffects::ResolveParameters(description.definition, description.values.data(),
                                                             description.values.size());
        any = true;
    }
    return any;
}

bool AudioVoiceEffects::SetValue(uint32_t index, uint32_t parameter, float value, float& stored)
{
    if (index >= Items.size() || parameter >= Items[index].values.size())
        return false;
    VoiceEffectDescription& description = Items[index];
    stored = description.definition != nullptr ? AudioEffects::ClampParameter(description.definition, parameter, value) : value;
    if (stored == description.values[parameter])
        return false;
    description.values[parameter] = stored;
    return true;
}

bool AudioVoiceEffects::Forget(const IAudioEffectDefinition* definition)
{
    bool any = false;
    for (VoiceEffectDescription& description : Items)
        if (definition != nullptr && description.definition == definition)
        {
            description.definition = nullptr;
            any = true;
        }
    return any;
}

float AudioVoiceEffects::CurveValue(const VoiceEffectDescription& description, float normalizedDistance) const
{
    const AudioEffectParameter& parameter = description.definition->Parameters()[description.curveTarget];
    float t = description.curve.Evaluate(normalizedDistance);
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return AudioEffects::ClampParameter(description.definition, description.curveTarget,
                                        parameter.minimum + (parameter.maximum - parameter.minimum) * t);
}

VoiceChain* AudioVoiceEffects::MakeVoiceChain(const VoiceChainFormat& format, bool madeForOutputFormat,
                                              bool keptWhileVirtual, const VoiceChain* previous) const
{
    if (Items.empty())
        return nullptr;
    const auto count = static_cast<uint32_t>(Items.size());
    // One block: the header, then the instance and definition arrays.
    const size_t bytes = sizeof(VoiceChain) + 2 * count * sizeof(void*);
    auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (block == nullptr)
        return nullptr;
    auto* chain = reinterpret_cast<VoiceChain*>(block);
    chain->instances = reinterpret_cast<IAudioEffectInstance**>(block + sizeof(VoiceChain));
    chain->definitions = reinterpret_cast<IAudioEffectDefinition**>(block + sizeof(VoiceChain) + count * sizeof(void*));
    chain->count = count;
    chain->madeForOutputFormat = madeForOutputFormat;
    chain->keptWhileVirtual = keptWhileVirtual;
    for (uint32_t i = 0; i < count; ++i)
    {
        const VoiceEffectDescription& description = Items[i];
        chain->definitions[i] = description.definition;
        if (description.definition == nullptr)
            continue;
        if (previous != nullptr && i < previous->count && previous->definitions[i] == description.definition &&
            previous->instances[i] != nullptr && previous->madeForOutputFormat == madeForOutputFormat)
        {
            chain->instances[i] = previous->instances[i];
            continue;
        }
        AudioEffectFormat effectFormat;
        effectFormat.sampleRate = format.sampleRate;
        effectFormat.blockFrames = 256;
        effectFormat.channels = format.channels;
        effectFormat.channelLayout = format.channelLayout;
        effectFormat.parameters = description.values.data();
        effectFormat.parameterCount = static_cast<uint32_t>(description.values.size());
        chain->instances[i] = description.definition->CreateInstance(effectFormat);
        if (chain->instances[i] == nullptr)
            QF_LOG_WARN("Audio", "the effect '{}' couldn't make an instance for a voice with {} channel(s) at {} Hz (sound passes through)",
                        description.name, format.channels, format.sampleRate);
    }
    return chain;
}
} // namespace Quillfern
