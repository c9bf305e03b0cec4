// The cue registry: a fixed table of (type, handler, user data), searched for the most-derived match.
#include <Quillfern/Audio/AudioPlayback.h>

#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Object.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <array>

namespace Quillfern
{
namespace
{
struct CueHandlerSlot
{
    const TypeInfo* type = nullptr;
    AudioCueHandler handler = nullptr;
    void* userData = nullptr;
};

std::array<CueHandlerSlot, AudioPlayback::MaxCueHandlers> g_cueHandlers{};
uint32_t g_cueHandlerCount = 0;
} // namespace

namespace AudioPlayback
{
bool RegisterCueHandler(const TypeInfo* type, AudioCueHandler handler, void* userData)
{
    if (type == nullptr || handler == nullptr)
        return false;
    for (uint32_t i = 0; i < g_cueHandlerCount; ++i)
    {
        if (g_cueHandlers[i].type == type)
        {
            g_cueHandlers[i].handler = handler;
            g_cueHandlers[i].userData = userData;
            return true;
        }
    }
    if (g_cueHandlerCount >= MaxCueHandlers)
        return false;
    g_cueHandlers[g_cueHandlerCount++] = CueHandlerSlot{type, handler, userData};
    return true;
}

bool UnregisterCueHandler(const TypeInfo* type)
{
    for (uint32_t i = 0; i < g_cueHandlerCount; ++i)
    {
        if (g_cueHandlers[i].type != type)
            continue;
        for (uint32_t j = i + 1; j < g_cueHandlerCount; ++j)
            g_cueHandlers[j - 1] = g_cueHandlers[j];
        g_cueHandlers[--g_cueHandlerCount] = CueHandlerSlot{};
        return true;
    }
    return false;
}

bool DispatchCue(const AudioCue& cue)
{
    Object* asset = ObjectRegistry::Resolve(cue.asset);
    if (asset == nullptr)
        return false;
    const TypeInfo* assetType = asset->GetType();
    const CueHandlerSlot* best = nullptr;
    for (uint32_t i = 0; i < g_cueHandlerCount; ++i)
    {
        const CueHandlerSlot& slot = g_cueHandlers[i];
        if (!TypeRegistry::IsA(assetType, slot.type))
            continue;
        // A later match wins only when it is more derived than the one kept.
        if (best == nullptr || TypeRegistry::IsA(slot.type, best->type))
            best = &slot;
    }
    if (best == nullptr)
        return false;
    // Copy before the call: a handler may register or remove handlers.
    const CueHandlerSlot chosen = *best;
    return chosen.handler(cue, chosen.userData);
}
} // namespace AudioPlayback
} // namespace Quillfern
