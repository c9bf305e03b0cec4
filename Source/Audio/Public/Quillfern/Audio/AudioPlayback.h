#pragma once
// The audio engine's cue registry: resource types register a handler, and an audio cue (an asset, the
// object it is cued on and a value) goes to the handler of the asset's most-derived registered type.
// The Animator dispatches the audio keys of its clips here; AudioSource handles AudioResource. Main
// thread only.

#include <cstdint>

namespace Quillfern
{
class TypeInfo;

struct AudioCue
{
    uint64_t asset = 0;  // object handle of the audio asset
    uint64_t target = 0; // object handle of the object the cue plays on
    float value = 0.0f;
};

using AudioCueHandler = bool (*)(const AudioCue& cue, void* userData);

namespace AudioPlayback
{
inline constexpr uint32_t MaxCueHandlers = 16;

// False for a null type or handler, or when MaxCueHandlers other types are already registered;
// registering a type again replaces its handler.
bool RegisterCueHandler(const TypeInfo* type, AudioCueHandler handler, void* userData);
// Removes the type's handler; false when it had none.
bool UnregisterCueHandler(const TypeInfo* type);
// The result of the handler of the most-derived registered type the asset is; false when the asset
// doesn't resolve or no handler matches.
bool DispatchCue(const AudioCue& cue);
} // namespace AudioPlayback
} // namespace Quillfern
