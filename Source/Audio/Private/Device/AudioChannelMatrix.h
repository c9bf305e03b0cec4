#pragma once
// Channel layouts and the matrix that carries a clip's channels to the output's: a mono source pans with
// equal power between front left and right; several channels go to the same speaker, else to the nearest
// one that exists, and a stereo pan then lowers the opposite side.

#include "AudioDevice.h"

#include <cstdint>

namespace Quillfern::AudioEngineCore
{
// Mono, stereo, then the usual surround orders up to 7.1; above 8 channels gives 8, 0 an empty layout.
ChannelLayout DefaultChannelLayout(uint32_t channels);

// matrix[o * 8 + i]: the gain of input channel i in output channel o; all 64 entries are written (0 where
// nothing goes). pan is held to -1..1 (NaN counts as 0).
void BuildChannelMatrix(const ChannelLayout& input, const ChannelLayout& output, float pan, float* matrix);
} // namespace Quillfern::AudioEngineCore
