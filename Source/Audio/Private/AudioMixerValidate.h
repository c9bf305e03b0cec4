// The mixer check with a hint from a reader that already knows part of the snapshot values are sound.
#pragma once

#include <Quillfern/Audio/AudioAssets.h>

#include <string>

namespace Quillfern
{
// AudioMixer::Validate, where canonicalValues (one entry per snapshot, or null) says that snapshot i's
// first canonicalValues[i] values are exactly the mixer's canonical parameters in canonical order (0:
// nothing known). Those values are then not checked one by one; the result and message are the same.
bool ValidateMixer(const AudioMixer& mixer, std::string& message, const uint32_t* canonicalValues);
} // namespace Quillfern
