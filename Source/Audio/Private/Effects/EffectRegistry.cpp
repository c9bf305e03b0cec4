// The process-wide effect and spatializer registries: registration with its checks, lookup by exact
// name, and removal by owner with every instance made from the removed definitions.
#include "BuiltinEffect.h"

#include <Quillfern/Audio/AudioMixerLive.h>
#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <string>
#include <vector>

#define QF_EFFECT_REGISTRY_LOG(level, function, ...)                                                               \
    QF_LOG_AT(level, "Audio", "Source/Audio/Private/Effects/EffectRegistry", __LINE__, function, __VA_ARGS__)

namespace Quillfern
{
namespace
{
struct EffectRegistration
{
    std::string name;
    IAudioEffectDefinition* definition = nullptr;
    uint64_t owner = 0;
};

struct SpatializerRegistration
{
    std::string name;
    IAudioSpatializer* spatializer = nullptr;
    uint64_t owner = 0;
};

std::vector<EffectRegistration>* g_effectRegistrations = nullptr;
std::vector<SpatializerRegistration>* g_spatializerRegistrations = nullptr;
AudioRemovalHooks g_removalHooks;

// Removes the owner's entries from the list, keeping the others in order, and hands back what they held.
template <class Entry, class Item> std::vector<Item*> RegistryTake(std::vector<Entry>* list, uint64_t owner, Item* Entry::*field)
{
    std::vector<Item*> taken;
    if (list == nullptr)
        return taken;
    std::vector<Entry> kept;
    for (Entry& entry : *list)
    {
        if (entry.owner == owner)
            taken.push_back(entry.*field);
        else
            kept.push_back(std::move(entry));
    }
    *list = std::move(kept);
    return taken;
}

const EffectRegistration* RegistryFindEffect(std::string_view name)
{
    if (g_effectRegistrations == nullptr || name.empty())
        return nullptr;
    for (const EffectRegistration& entry : *g_effectRegistrations)
        if (entry.name == name)
            return &entry;
    return nullptr;
}
} // namespace

namespace AudioEffects
{
uint32_t DeclaredParameterCount(const IAudioEffectDefinition* definition)
{
    return definition != nullptr && definition->Parameters() != nullptr ? definition->ParameterCount() : 0;
}

float ClampToRange(float value, float minimum, float maximum)
{
    if (std::isnan(value))
        return minimum;
    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

std::vector<float> ResolveParameters(const IAudioEffectDefinition* definition, const float* values, uint64_t count)
{
    std::vector<float> resolved;
    if (definition == nullptr)
        return resolved;
    const AudioEffectParameter* parameters = definition->Parameters();
    for (uint32_t i = 0; i < DeclaredParameterCount(definition); ++i)
    {
        const float value = (values != nullptr && i < count) ? values[i] : parameters[i].defaultValue;
        resolved.push_back(ClampToRange(value, parameters[i].minimum, parameters[i].maximum));
    }
    return resolved;
}

float ClampParameter(const IAudioEffectDefinition* definition, uint32_t index, float value)
{
    if (index >= DeclaredParameterCount(definition))
        return value;
    const AudioEffectParameter& parameter = definition->Parameters()[index];
    return ClampToRange(value, parameter.minimum, parameter.maximum);
}
} // namespace AudioEffects

namespace AudioEffectRegistry
{
IAudioEffectDefinition* FindRegistered(std::string_view name)
{
    const EffectRegistration* entry = RegistryFindEffect(name);
    return entry != nullptr ? entry->definition : nullptr;
}

void ClearRegistered()
{
    delete g_effectRegistrations;
    g_effectRegistrations = nullptr;
}

bool ValidateParameters(std::string_view name, const IAudioEffectDefinition* definition)
{
    const AudioEffectParameter* parameters = definition->Parameters();
    const uint32_t count = AudioEffects::DeclaredParameterCount(definition);
    for (uint32_t i = 0; i < count; ++i)
    {
        const AudioEffectParameter& parameter = parameters[i];
        if (parameter.name.empty())
        {
            QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "the effect '{}' declares parameter {} with no name (not registered)",
                                   name, i);
            return false;
        }
        if (!(parameter.defaultValue >= parameter.minimum && parameter.defaultValue <= parameter.maximum))
        {
            QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register",
                                   "the effect '{}' declares parameter '{}' with a default outside its range (not registered)", name,
                                   parameter.name);
            return false;
        }
        for (uint32_t j = 0; j < i; ++j)
            if (parameters[j].name == parameter.name)
            {
                QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "the effect '{}' declares parameter '{}' twice (not registered)", name,
                                       parameter.name);
                return false;
            }
    }
    return true;
}

bool Register(std::string_view name, IAudioEffectDefinition* definition, uint64_t owner)
{
    if (definition == nullptr || name.empty())
    {
        QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "an effect was registered with no name or no definition (ignored)");
        return false;
    }
    if (RegistryFindEffect(name) != nullptr)
    {
        QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "an effect named '{}' is already registered. Ignoring the 2nd", name);
        return false;
    }
    if (!ValidateParameters(name, definition))
        return false;
    if (g_effectRegistrations == nullptr)
        g_effectRegistrations = new std::vector<EffectRegistration>();
    g_effectRegistrations->push_back({std::string(name), definition, owner});
    // Users of the name take it up: built mixers with a unit naming it are built again.
    AudioMixerLive::RebuildUsersOfEffect(name);
    if (g_removalHooks.effectRegistered != nullptr)
        g_removalHooks.effectRegistered(g_removalHooks.context, name);
    return true;
}

uint64_t OwnerOf(const IAudioEffectDefinition* definition)
{
    if (g_effectRegistrations != nullptr && definition != nullptr)
        for (const EffectRegistration& entry : *g_effectRegistrations)
            if (entry.definition == definition)
                return entry.owner;
    return 0;
}

bool NotifyParametersChanged(const IAudioEffectDefinition* definition)
{
    if (g_effectRegistrations == nullptr || definition == nullptr)
        return false;
    const auto found = std::find_if(g_effectRegistrations->begin(), g_effectRegistrations->end(),
                                    [definition](const EffectRegistration& entry) { return entry.definition == definition; });
    // A table that no longer passes the registration check is reported and changes nothing.
    if (found == g_effectRegistrations->end() || !ValidateParameters(found->name, definition))
        return false;
    if (g_removalHooks.effectParametersChanged != nullptr)
        g_removalHooks.effectParametersChanged(g_removalHooks.context, definition);
    return true;
}

uint32_t Count() { return g_effectRegistrations != nullptr ? uint32_t(g_effectRegistrations->size()) : 0; }

std::string_view NameAt(uint32_t index)
{
    return index < Count() ? std::string_view((*g_effectRegistrations)[index].name) : std::string_view();
}

std::vector<IAudioEffectDefinition*> TakeOwnedBy(uint64_t owner)
{
    return RegistryTake(g_effectRegistrations, owner, &EffectRegistration::definition);
}

void SetRemovalHooks(const AudioRemovalHooks* hooks) { g_removalHooks = hooks != nullptr ? *hooks : AudioRemovalHooks{}; }

void FinishRemoval(std::vector<IAudioEffectInstance*>& instances, bool posted)
{
    if (posted && g_removalHooks.fenceRenderThread != nullptr)
        g_removalHooks.fenceRenderThread(g_removalHooks.context);
    for (IAudioEffectInstance* instance : instances)
        if (instance != nullptr)
            instance->Release();
    instances.clear();
    if (posted && g_removalHooks.releasePending != nullptr)
        g_removalHooks.releasePending(g_removalHooks.context);
    if (posted && g_removalHooks.reopenAfterForcedPost != nullptr)
        g_removalHooks.reopenAfterForcedPost(g_removalHooks.context);
}

uint32_t UnregisterOwnedBy(uint64_t owner)
{
    const std::vector<IAudioEffectDefinition*> taken = TakeOwnedBy(owner);
    std::vector<IAudioEffectInstance*> instances;
    bool posted = false;
    if (g_removalHooks.detachEffect != nullptr)
        for (IAudioEffectDefinition* definition : taken)
            posted = g_removalHooks.detachEffect(g_removalHooks.context, definition, instances) || posted;
    if (!taken.empty())
        FinishRemoval(instances, posted);
    return uint32_t(taken.size());
}
} // namespace AudioEffectRegistry

namespace AudioSpatializerRegistry
{
void ClearRegistered()
{
    delete g_spatializerRegistrations;
    g_spatializerRegistrations = nullptr;
}

bool Register(std::string_view name, IAudioSpatializer* spatializer, uint64_t owner)
{
    if (spatializer == nullptr || name.empty())
    {
        QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "a spatializer was registered with no name or no spatializer (ignored)");
        return false;
    }
    if (Find(name) != nullptr)
    {
        QF_EFFECT_REGISTRY_LOG(LogLevel::Warn, "Register", "a spatializer named '{}' is already registered. Ignoring the 2nd", name);
        return false;
    }
    if (g_spatializerRegistrations == nullptr)
        g_spatializerRegistrations = new std::vector<SpatializerRegistration>();
    g_spatializerRegistrations->push_back({std::string(name), spatializer, owner});
    return true;
}

IAudioSpatializer* Find(std::string_view name)
{
    if (g_spatializerRegistrations == nullptr || name.empty())
        return nullptr;
    for (const SpatializerRegistration& entry : *g_spatializerRegistrations)
        if (entry.name == name)
            return entry.spatializer;
    return nullptr;
}

uint32_t Count() { return g_spatializerRegistrations != nullptr ? uint32_t(g_spatializerRegistrations->size()) : 0; }

std::vector<IAudioSpatializer*> TakeOwnedBy(uint64_t owner)
{
    return RegistryTake(g_spatializerRegistrations, owner, &SpatializerRegistration::spatializer);
}

uint32_t UnregisterOwnedBy(uint64_t owner)
{
    const std::vector<IAudioSpatializer*> taken = TakeOwnedBy(owner);
    bool posted = false;
    if (g_removalHooks.detachSpatializer != nullptr)
        for (IAudioSpatializer* spatializer : taken)
            posted = g_removalHooks.detachSpatializer(g_removalHooks.context, spatializer) || posted;
    std::vector<IAudioEffectInstance*> none;
    if (!taken.empty())
        AudioEffectRegistry::FinishRemoval(none, posted);
    return uint32_t(taken.size());
}
} // namespace AudioSpatializerRegistry
} // namespace Quillfern
