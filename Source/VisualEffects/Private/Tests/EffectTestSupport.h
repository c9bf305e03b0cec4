#pragma once
// Small effects for the compiled-effect tests: programs from text, kernels and draw shaders without a
// compiler, and one valid GPU effect to break one field at a time.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Quillfern::EffectTest
{
inline ParticleProgram Program(const std::string& text)
{
    ParticleProgram program;
    std::string error;
    EXPECT_TRUE(ParticleProgram::Parse(text, program, error)) << error << " in\n" << text;
    return program;
}

// Constants as hex bits: 1.0 is 0x3f800000.
inline ParticleProgram Scalars(std::initializer_list<const char*> bits)
{
    std::string text;
    uint32_t index = 0;
    for (const char* value : bits)
        text += std::string("const 1 ") + value + "\n";
    for (index = 0; index < bits.size(); ++index)
        text += "root " + std::to_string(index) + "\n";
    return Program(text);
}

inline ParticleProgram Bounds()
{
    return Program("const 3 0x0 0x0 0x0\nroot 0\nroot 0\nroot 0\n");
}

inline ShaderAsset* MakeKernel()
{
    auto* shader = new ShaderAsset();
    shader->variants.emplace_back();
    shader->variants[0].programs[size_t(ShaderProgram::Compute)] = {0x07230203u, 0x00010000u, 0u, 1u, 0u};
    return shader;
}

inline ShaderAsset* MakeDraw(const char* texture = nullptr)
{
    auto* shader = new ShaderAsset();
    shader->variants.emplace_back();
    shader->variants[0].programs[size_t(ShaderProgram::ProceduralVertex)] = {0x07230203u, 0x00010000u, 0u, 1u, 0u};
    if (texture != nullptr)
    {
        shader->textureDefaults.push_back({texture, FallbackTexel::White});
        shader->namedBindings.push_back({1, 1, 2, 0, texture});
    }
    return shader;
}

// A GPU system fed by one rate spawner, kernels 0 and 1 and output shader 2, in a 256-byte frame block.
inline void FillValid(CompiledEffect& effect)
{
    effect.frameBlockBytes = 256;
    EffectSpawner& spawner = effect.spawners.emplace_back();
    SpawnBlock& block = spawner.blocks.emplace_back();
    block.kind = uint8_t(SpawnBlockKind::Rate);
    block.program = Scalars({"0x41200000"});
    EffectSystem& system = effect.systems.emplace_back();
    system.Reset();
    system.name = "Sparks";
    system.capacity = 64;
    system.particleFloats = 8;
    system.initializeKernel = 0;
    system.updateKernel = 1;
    system.outputs.emplace_back();
    system.outputs[0].shader = 2;
    system.spawnerIndices = {0};
    system.boundsProgram = Bounds();
}

inline void AddShaders(CompiledEffect& effect)
{
    effect.shaders = {MakeKernel(), MakeKernel(), MakeDraw()};
}
} // namespace Quillfern::EffectTest

namespace Quillfern::EffectTest
{
// Cooked bytes with their string table laid out the way a reader takes it.
struct CookedBytes
{
    std::vector<uint8_t> bytes;
    CookedStringTable strings;
    std::vector<Guid> dependencies;
    CookedFlatStrings flat;

    CookedReader Reader()
    {
        flat.Assign(strings);
        CookedReader reader(bytes.data(), bytes.size());
        flat.Attach(reader);
        return reader;
    }
};
} // namespace Quillfern::EffectTest
