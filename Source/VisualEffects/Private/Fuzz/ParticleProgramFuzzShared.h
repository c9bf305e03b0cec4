#pragma once
// What both particle program fuzz targets do with a program that was accepted: it must validate, evaluate
// with zero inputs and a small mesh, and survive a cook and load unchanged.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Quillfern::ParticleProgramFuzz
{
inline void ExerciseAccepted(ParticleProgram& program)
{
    std::string error;
    if (!program.Validate(error))
        std::abort(); // Parse and LoadCooked only return programs that validate

    std::vector<Vec4> inputs(program.inputs.size() + 1);
    for (ParticleProgramInput& input : program.inputs)
        input.slot = 0;
    static const ParticleMeshVertex vertices[2] = {
        {{1, 2, 3}, 0.5f, {0, 1, 0}, 0.25f, {1, 0, 0, 1}, {255, 0, 128, 255}}, {}};
    static const uint32_t indices[3] = {0, 1, 0};
    const ParticleMeshView meshes[1] = {{vertices, 2, indices, 3}};
    std::pmr::vector<Vec4> registers(Memory::GetResource(MemoryTag::Graphics));
    if (!ParticleProgram::Evaluate(registers, program, inputs, meshes))
        std::abort();

    std::vector<uint8_t> bytes;
    CookedStringTable strings;
    CookedWriter writer(bytes, strings);
    program.Cook(writer);
    const CookedFlatStrings flat(strings);
    CookedReader reader(bytes.data(), bytes.size());
    flat.Attach(reader);
    ParticleProgram loaded;
    if (!ParticleProgram::LoadCooked(reader, loaded) || reader.Remaining() != 0)
        std::abort();
    if (loaded.instructions.size() != program.instructions.size() || loaded.constants != program.constants
        || loaded.roots != program.roots || loaded.inputs.size() != program.inputs.size()
        || loaded.meshes.size() != program.meshes.size()
        || (!program.instructions.empty()
            && std::memcmp(loaded.instructions.data(), program.instructions.data(),
                   program.instructions.size() * sizeof(ParticleInstruction)) != 0))
        std::abort();
    for (size_t i = 0; i < program.inputs.size(); ++i)
        if (loaded.inputs[i].name != program.inputs[i].name || loaded.inputs[i].width != program.inputs[i].width)
            std::abort();
    for (size_t i = 0; i < program.meshes.size(); ++i)
        if (loaded.meshes[i].name != program.meshes[i].name)
            std::abort();
}
} // namespace Quillfern::ParticleProgramFuzz
