// Fuzzes the particle program text form: Parse over arbitrary bytes, and for what it accepts, validation,
// one evaluation with zero inputs and a cook and load round trip.
#include "ParticleProgramFuzzShared.h"

#include <cstddef>
#include <cstdint>

using namespace Quillfern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ParticleProgram program;
    std::string error;
    if (ParticleProgram::Parse(reinterpret_cast<const char*>(data), size, program, error))
        ParticleProgramFuzz::ExerciseAccepted(program);
    else if (!program.instructions.empty() || error.rfind("line ", 0) != 0)
        std::abort(); // a refused text leaves the program empty and says which line
    return 0;
}
