// Fuzzes the cooked program block reader: LoadCooked over arbitrary bytes with a small string table (the
// first byte picks one whose offsets are consistent or not), and for what it accepts, validation, one
// evaluation and a cook and load round trip.
#include "ParticleProgramFuzzShared.h"

#include <cstddef>
#include <cstdint>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char text[] = "positionvelocitymesh";
    static const uint32_t consistent[4] = {0, 8, 16, 20};
    static const uint32_t inconsistent[4] = {0, 12, 8, 40};
    if (size == 0)
        return 0;
    CookedReader reader(data + 1, size - 1);
    reader.SetStringTable((data[0] & 1) ? inconsistent : consistent, text, 3, 20);
    ParticleProgram program;
    if (ParticleProgram::LoadCooked(reader, program))
        ParticleProgramFuzz::ExerciseAccepted(program);
    else if (!program.instructions.empty() || !program.inputs.empty())
        std::abort();
    return 0;
}
