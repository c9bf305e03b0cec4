// The compiled effect record: clearing, releasing, validation, program binding and the material of
// each output.
#include <Quillfern/VisualEffects/CompiledEffect.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/ShaderAsset.h>

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace Quillfern
{
namespace
{
uint32_t CompiledRootWidth(const ParticleProgram& program, uint32_t root)
{
    if (root >= program.roots.size() || program.roots[root] >= program.instructions.size())
        return 0;
    return program.instructions[program.roots[root]].width;
}

bool CompiledRootsAreScalars(const ParticleProgram& program, uint32_t count)
{
    if (program.roots.size() != count)
        return false;
    for (uint32_t r = 0; r < count; ++r)
        if (CompiledRootWidth(program, r) != 1)
            return false;
    return true;
}

void CompiledReleaseHandle(uint64_t& handle)
{
    if (handle == 0)
        return;
    if (Asset* asset = dynamic_cast<Asset*>(ObjectRegistry::Resolve(handle)))
        AssetDatabase::ReleaseRef(asset);
    handle = 0;
}

bool CompiledIsKernel(std::span<ShaderAsset* const> shaders, uint32_t index)
{
    return index < shaders.size() && shaders[index] != nullptr && shaders[index]->IsKernel();
}

// The checks of one CPU program: it validates, answers life and each attribute, what it sends and its sphere.
bool CompiledCheckCpuProgram(const EffectSystem& system, const ParticleProgram& program,
                             const AssetList<ProgramSentEvent>& events,
                             const AssetList<ProgramSentAttribute>& attributes, uint32_t sphereRoot,
                             std::string& error)
{
    if (!program.Validate(error))
        return false;
    bool ok = program.roots.size() >= system.attributes.size() + 1 && CompiledRootWidth(program, 0) == 1;
    for (size_t j = 0; ok && j < system.attributes.size(); ++j)
        ok = CompiledRootWidth(program, uint32_t(j + 1)) == system.attributes[j].width;
    for (const ProgramSentEvent& event : events)
        ok = ok && CompiledRootWidth(program, event.root) == 1;
    for (const ProgramSentAttribute& attribute : attributes)
        ok = ok && attribute.width >= 1 && attribute.width <= 4 && CompiledRootWidth(program, attribute.root) == attribute.width;
    if (sphereRoot != EffectNoIndex)
        ok = ok && system.measuresBounds && sphereRoot < EffectNoIndex - 1 && CompiledRootWidth(program, sphereRoot) == 3
             && CompiledRootWidth(program, sphereRoot + 1) == 1;
    else
        ok = ok && !system.measuresBounds;
    if (!ok)
        error = "a CPU system's program doesn't answer whether its particle lives, each attribute it stores, what it "
                "sends and its sphere";
    return ok;
}
} // namespace

void EffectSystem::Reset()
{
    *this = EffectSystem();
}

CompiledEffect::CompiledEffect() = default;

CompiledEffect::~CompiledEffect()
{
    Clear();
}

void CompiledEffect::Release()
{
    if (!held)
        return;
    for (MaterialAsset* material : materials)
        if (material != nullptr)
            for (MaterialTexture& texture : material->textures)
                CompiledReleaseHandle(texture.texture);
    for (uint64_t& handle : heldTextures)
        CompiledReleaseHandle(handle);
    for (uint64_t& handle : heldMeshes)
        CompiledReleaseHandle(handle);
    heldTextures.clear();
    heldMeshes.clear();
    held = false;
}

void CompiledEffect::Clear()
{
    Release();
    for (MaterialAsset* material : materials)
        delete material;
    materials.clear();
    for (ShaderAsset* shader : shaders)
        delete shader;
    shaders.clear();
    const uint32_t keptGeneration = generation;
    useFixedTimeStep = true;
    stepEachFixedStep = false;
    useUnscaledTime = false;
    prewarmSteps = 0;
    prewarmDeltaTime = 0.0f;
    cullSimulation = true;
    keepBoundsWhileCulled = true;
    instancingMode = 0;
    instancingCapacity = 64;
    properties.clear();
    cameraRecordOffset = 0;
    meshes.clear();
    frameBlockBytes = 0;
    spawners.clear();
    systems.clear();
    declaredNames.clear();
    relays.clear();
    heldTextures.clear();
    heldMeshes.clear();
    importState.clear();
    held = false;
    generation = keptGeneration;
}

void CompiledEffect::MoveFieldsFrom(CompiledEffect& other)
{
    useFixedTimeStep = other.useFixedTimeStep;
    stepEachFixedStep = other.stepEachFixedStep;
    useUnscaledTime = other.useUnscaledTime;
    prewarmSteps = other.prewarmSteps;
    prewarmDeltaTime = other.prewarmDeltaTime;
    cullSimulation = other.cullSimulation;
    keepBoundsWhileCulled = other.keepBoundsWhileCulled;
    instancingMode = other.instancingMode;
    instancingCapacity = other.instancingCapacity;
    properties = std::move(other.properties);
    cameraRecordOffset = other.cameraRecordOffset;
    meshes = std::move(other.meshes);
    frameBlockBytes = other.frameBlockBytes;
    spawners = std::move(other.spawners);
    systems = std::move(other.systems);
    declaredNames = std::move(other.declaredNames);
    relays = std::move(other.relays);
    importState = std::move(other.importState);
    other.properties.clear();
    other.meshes.clear();
    other.spawners.clear();
    other.systems.clear();
    other.declaredNames.clear();
    other.relays.clear();
    other.importState.clear();
}

uint32_t CompiledEffect::GetOutputCount() const
{
    uint64_t count = 0;
    for (const EffectSystem& system : systems)
        count += system.outputs.size();
    return uint32_t(count);
}

bool CompiledEffect::Validate(uint32_t shaderCount, std::string& error) const
{
    // Every fit is summed in 64 bits: a u32 sum would wrap past the frame block's end and pass.
    const uint64_t frameBytes = frameBlockBytes;
    if (!(prewarmDeltaTime == 0.0f || (std::isfinite(prewarmDeltaTime) && prewarmDeltaTime > 0.0f)))
    {
        error = "the prewarm's delta time isn't a time";
        return false;
    }
    for (const EffectProperty& property : properties)
        if (property.width < 1 || property.width > 4 || uint64_t(property.offset) + 4ull * property.width > frameBytes)
        {
            error = fmt::format("property '{}' doesn't fit the frame block", property.programName);
            return false;
        }
    if (cameraRecordOffset != 0 && uint64_t(cameraRecordOffset) + EffectCameraRecordBytes > frameBytes)
    {
        error = "the camera's record doesn't fit the frame block";
        return false;
    }
    for (const EffectMeshPort& port : meshes)
        if (port.recordOffset <= 95 || port.recordOffset % 8 != 0
            || uint64_t(port.recordOffset) + EffectMeshRecordBytes > frameBytes)
        {
            error = fmt::format("the record of mesh '{}' doesn't fit the frame block", port.name);
            return false;
        }
    for (const EffectSpawner& spawner : spawners)
    {
        for (const SpawnBlock& block : spawner.blocks)
        {
            if (!block.program.Validate(error))
                return false;
            bool fits = false;
            switch (SpawnBlockKind(block.kind))
            {
            case SpawnBlockKind::Rate:
            case SpawnBlockKind::LoopIndex: fits = CompiledRootsAreScalars(block.program, 1); break;
            case SpawnBlockKind::Burst:
            case SpawnBlockKind::PeriodicBurst: fits = CompiledRootsAreScalars(block.program, 2); break;
            case SpawnBlockKind::SetAttribute:
                fits = block.width >= 1 && block.width <= 4 && block.program.roots.size() == 1
                       && CompiledRootWidth(block.program, 0) == block.width;
                break;
            default: fits = false; break;
            }
            if (!fits)
            {
                error = "a spawn block's program doesn't answer what its kind reads";
                return false;
            }
        }
        if (!spawner.loopProgram.Validate(error))
            return false;
        if (!spawner.loopProgram.instructions.empty() && !CompiledRootsAreScalars(spawner.loopProgram, 4))
        {
            error = "a spawner's loop isn't a duration, a count and 2 delays";
            return false;
        }
    }
    // The runtime writes its header at the start of each system's constants: a smaller block would put
    // spawn records on it and the header's writes past the block's end.
    if (!systems.empty() && frameBlockBytes < EffectFrameHeaderBytes)
    {
        error = "a system's frame block doesn't hold its 96-byte header";
        return false;
    }
    for (const EffectSystem& system : systems)
    {
        bool kernelsFit = system.capacity != 0 && system.particleFloats != 0;
        if (system.simulatedOnCpu)
            kernelsFit = kernelsFit && system.initializeKernel == EffectNoIndex && system.updateKernel == EffectNoIndex;
        else
            kernelsFit = kernelsFit && system.initializeKernel < shaderCount && system.updateKernel < shaderCount;
        if (!kernelsFit)
        {
            error = "a system uses a kernel the asset doesn't have, or is empty";
            return false;
        }
        if (system.simulatedOnCpu)
        {
            if (system.stripCount != 0 || system.parent != EffectNoIndex || !system.initializeEventTargets.empty()
                || !system.updateEventTargets.empty() || !system.initializeTextures.empty()
                || !system.updateTextures.empty() || system.initializeDepthSlot != -1 || system.updateDepthSlot != -1)
            {
                error = "a system the CPU simulates holds what only a kernel runs";
                return false;
            }
            if (!CompiledCheckCpuProgram(system, system.initializeProgram, system.initializeSentEvents,
                                         system.initializeSentAttributes, system.initializeSphereRoot, error)
                || !CompiledCheckCpuProgram(system, system.updateProgram, system.updateSentEvents,
                                            system.updateSentAttributes, system.updateSphereRoot, error))
                return false;
        }
        else if (!system.initializeProgram.instructions.empty() || !system.updateProgram.instructions.empty()
                 || !system.initializeSentEvents.empty() || !system.updateSentEvents.empty()
                 || !system.initializeSentAttributes.empty() || !system.updateSentAttributes.empty()
                 || system.initializeSphereRoot != EffectNoIndex || system.updateSphereRoot != EffectNoIndex)
        {
            error = "a system simulated on the GPU has CPU programs";
            return false;
        }
        if (system.stripCount != 0 && system.capacity % system.stripCount != 0)
        {
            error = "a strip system's capacity isn't its strips' particles times their count";
            return false;
        }
        for (const SystemAttribute& attribute : system.attributes)
            if (uint64_t(attribute.offset) + attribute.width > system.particleFloats)
            {
                error = fmt::format("attribute '{}' is stored past the system's floats", attribute.name);
                return false;
            }
        for (const SourceAttribute& attribute : system.sourceAttributes)
            if (attribute.byteOffset <= 3 || uint64_t(attribute.byteOffset) + 4ull * attribute.width > system.sourceRecordBytes)
            {
                error = fmt::format("source attribute '{}' doesn't fit its batch", attribute.name);
                return false;
            }
        for (const EffectOutput& output : system.outputs)
        {
            if (output.shader >= shaderCount)
            {
                error = "an output uses a shader the asset doesn't have";
                return false;
            }
            const bool drawsSomething = output.mesh == EffectNoIndex
                                            ? output.verticesPerParticle != 0
                                            : output.mesh < meshes.size() && output.drawsMesh;
            if (!drawsSomething)
            {
                error = "an output draws nothing per particle, or a mesh the asset hasn't";
                return false;
            }
            if (output.perStrip && (system.stripCount == 0 || output.drawsMesh))
            {
                error = "a strip output draws a system that holds no strips";
                return false;
            }
            if (output.sortMode > 4 || (output.sortKernel == EffectNoIndex) != (output.sortMode == 0)
                || (output.sortKernel != EffectNoIndex && output.sortKernel >= shaderCount))
            {
                error = "an output sorts by no mode, or without a kernel the asset has";
                return false;
            }
        }
        if ((system.initializeDepthSlot != -1 || system.updateDepthSlot != -1) && cameraRecordOffset == 0)
        {
            error = "a kernel reads the camera's depth (the frame block holds no record of it)";
            return false;
        }
        for (uint32_t spawner : system.spawnerIndices)
            if (spawner >= spawners.size())
            {
                error = "a system uses a spawner the effect doesn't have";
                return false;
            }
        if (!system.boundsProgram.Validate(error))
            return false;
        if (system.boundsProgram.roots.size() != 3 || CompiledRootWidth(system.boundsProgram, 0) != 3
            || CompiledRootWidth(system.boundsProgram, 1) != 3 || CompiledRootWidth(system.boundsProgram, 2) != 3)
        {
            error = "a system's bounds aren't a center, a size and a padding";
            return false;
        }
        if (system.boundsMode > 2
            || (system.boundsMode == uint8_t(SystemBoundsMode::Automatic) && (!system.measuresBounds || cullSimulation)))
        {
            error = "a system's bounds are Automatic + not measured, or culled with its simulation";
            return false;
        }
    }
    for (uint32_t i = 0; i < systems.size(); ++i)
    {
        const EffectSystem& system = systems[i];
        if (system.parent != EffectNoIndex
            && (system.parent >= i || system.parentAttributesSlot == EffectNoIndex || !system.spawnerIndices.empty()
                || !system.spawnEvents.empty() || systems[system.parent].simulatedOnCpu))
        {
            error = "a system a GPU event feeds has no parent before it simulated on the GPU, or is fed by spawners or "
                    "events too";
            return false;
        }
        for (const AssetList<EffectEventTarget>* targets : {&system.initializeEventTargets, &system.updateEventTargets})
            for (const EffectEventTarget& target : *targets)
                if (target.system <= i || target.system >= systems.size() || systems[target.system].parent != i)
                {
                    error = "a system appends GPU events to one that isn't its child";
                    return false;
                }
    }
    return true;
}

bool CompiledEffect::FindInput(std::string_view name, uint32_t& slot, uint32_t& width) const
{
    if (name == "SmoothDeltaTime")
    {
        slot = EffectInputSlot::SmoothDeltaTime;
        width = 1;
        return true;
    }
    if (name == "TimeParameters")
    {
        slot = EffectInputSlot::TimeParameters;
        width = 4;
        return true;
    }
    bool found = false;
    for (uint32_t i = 0; i < properties.size(); ++i)
        if (properties[i].programName == name)
        {
            slot = EffectInputSlot::FirstProperty + i;
            width = properties[i].width;
            found = true;
        }
    const uint32_t firstMesh = EffectInputSlot::FirstProperty + uint32_t(properties.size());
    for (uint32_t m = 0; m < meshes.size(); ++m)
    {
        const std::string& port = meshes[m].name;
        if (name.size() <= port.size() || name.substr(0, port.size()) != port)
            continue;
        const std::string_view rest = name.substr(port.size());
        if (rest == "/VertexCount" || rest == "/IndexCount")
        {
            slot = firstMesh + 2 * m + (rest == "/IndexCount" ? 1 : 0);
            width = 1;
            found = true;
        }
    }
    return found;
}

namespace ProgramBinder
{
bool BindInput(ParticleProgramInput& input, bool resolved, uint32_t slot, uint32_t width, std::string& error)
{
    if (resolved && width == input.width)
    {
        input.slot = slot;
        return true;
    }
    if (error.empty())
        error = fmt::format("a program reads '{}' {} wide (no value of the effect is)", input.name, input.width);
    return false;
}

bool BindMeshes(ParticleProgram& program, std::span<const EffectMeshPort> ports, std::string& error)
{
    bool ok = true;
    for (ParticleProgramMesh& mesh : program.meshes)
    {
        uint32_t found = EffectNoIndex;
        for (uint32_t m = 0; m < ports.size() && found == EffectNoIndex; ++m)
            if (ports[m].name == mesh.name)
                found = m;
        if (found != EffectNoIndex)
        {
            mesh.slot = found;
            continue;
        }
        if (error.empty())
            error = fmt::format("a program reads mesh '{}' (no port of the effect holds it)", mesh.name);
        ok = false;
    }
    return ok;
}
} // namespace ProgramBinder

bool CompiledEffect::BindPrograms(std::string& error)
{
    std::string first;
    bool ok = true;
    // Spawn-block, loop and bounds programs see one random key for the effect and one for the particle.
    const auto resolveCommon = [this](std::string_view name, uint32_t& slot, uint32_t& width) {
        if (name == "RandomKey/Effect" || name == "RandomKey/Particle")
        {
            slot = EffectInputSlot::RandomKey;
            width = 1;
            return true;
        }
        if (name == "RandomKey/EffectConstant" || name == "RandomKey/ParticleConstant")
        {
            slot = EffectInputSlot::RandomKeyConstant;
            width = 1;
            return true;
        }
        return FindInput(name, slot, width);
    };
    for (EffectSpawner& spawner : spawners)
    {
        for (SpawnBlock& block : spawner.blocks)
            ok = ProgramBinder::BindInputs(block.program, resolveCommon, first) && ok;
        ok = ProgramBinder::BindInputs(spawner.loopProgram, resolveCommon, first) && ok;
    }
    for (EffectSystem& system : systems)
        ok = ProgramBinder::BindInputs(system.boundsProgram, resolveCommon, first) && ok;

    const uint32_t cpuBase = EffectInputSlot::FirstProperty + uint32_t(properties.size()) + 2 * uint32_t(meshes.size());
    for (EffectSystem& system : systems)
        for (const bool initialize : {true, false})
        {
            const auto resolveCpu = [&](std::string_view name, uint32_t& slot, uint32_t& width) {
                if (FindInput(name, slot, width))
                    return true;
                static constexpr std::string_view both[] = {"RandomKey/Particle", "RandomKey/ParticleConstant",
                                                            "RandomKey/Effect", "RandomKey/EffectConstant"};
                for (uint32_t k = 0; k < 4; ++k)
                    if (name == both[k])
                    {
                        slot = cpuBase + k;
                        width = 1;
                        return true;
                    }
                static constexpr std::string_view space[] = {"Space/Foreign/X", "Space/Foreign/Y", "Space/Foreign/Z"};
                for (uint32_t k = 0; k < 3; ++k)
                    if (name == space[k])
                    {
                        slot = cpuBase + 4 + k;
                        width = 4;
                        return true;
                    }
                width = 1;
                if (name == "Attribute/particleId")
                {
                    slot = cpuBase + 7;
                    return true;
                }
                if (initialize && name == "Attribute/spawnIndex")
                {
                    slot = cpuBase + 8;
                    return true;
                }
                if (initialize && name == "SourceAttribute/spawnCount")
                {
                    slot = cpuBase + 9;
                    return true;
                }
                const uint32_t attributeCount = uint32_t(system.attributes.size());
                if (!initialize && name.starts_with("Attribute/"))
                    for (uint32_t k = 0; k < attributeCount; ++k)
                        if (name.substr(10) == system.attributes[k].name)
                        {
                            slot = cpuBase + 10 + k;
                            width = system.attributes[k].width;
                            return true;
                        }
                if (initialize && name.starts_with("SourceAttribute/"))
                    for (uint32_t k = 0; k < system.sourceAttributes.size(); ++k)
                        if (name.substr(16) == system.sourceAttributes[k].name)
                        {
                            slot = cpuBase + 10 + attributeCount + k;
                            width = system.sourceAttributes[k].width;
                            return true;
                        }
                return false;
            };
            ok = ProgramBinder::BindInputs(initialize ? system.initializeProgram : system.updateProgram, resolveCpu, first)
                 && ok;
        }

    for (EffectSpawner& spawner : spawners)
    {
        for (SpawnBlock& block : spawner.blocks)
            ok = ProgramBinder::BindMeshes(block.program, meshes, first) && ok;
        ok = ProgramBinder::BindMeshes(spawner.loopProgram, meshes, first) && ok;
    }
    for (EffectSystem& system : systems)
        ok = ProgramBinder::BindMeshes(system.boundsProgram, meshes, first) && ok;
    for (EffectSystem& system : systems)
    {
        ok = ProgramBinder::BindMeshes(system.initializeProgram, meshes, first) && ok;
        ok = ProgramBinder::BindMeshes(system.updateProgram, meshes, first) && ok;
    }
    if (!ok)
        error = first;
    return ok;
}

bool CompiledEffect::Check(std::string& error)
{
    for (MaterialAsset* material : materials)
        delete material;
    materials.clear();
    if (!Validate(uint32_t(shaders.size()), error) || !BindPrograms(error))
        return false;
    for (const EffectSystem& system : systems)
    {
        if (!system.simulatedOnCpu
            && (!CompiledIsKernel(shaders, system.initializeKernel) || !CompiledIsKernel(shaders, system.updateKernel)))
        {
            error = "a system's kernel isn't a kernel";
            return false;
        }
        for (const EffectOutput& output : system.outputs)
        {
            // Validation counted the list's entries; a handed-in list may still hold an empty one.
            ShaderAsset* shader = shaders[output.shader];
            if (shader == nullptr)
            {
                error = "an output uses a shader the asset doesn't have";
                return false;
            }
            if (CompiledIsKernel(shaders, output.shader))
            {
                error = "an output's shader is a kernel";
                return false;
            }
            if (output.sortKernel != EffectNoIndex && !CompiledIsKernel(shaders, output.sortKernel))
            {
                error = "an output's sort kernel isn't a kernel";
                return false;
            }
            auto* material = new MaterialAsset();
            material->shaderId = shader->assetId;
            material->shader = shader->GetHandle();
            std::vector<std::string> textureNames;
            shader->GetTextureParameters(textureNames);
            material->ApplyShaderDefaults(shader->FindMaterialBuffer(), textureNames, shader->parameters);
            materials.push_back(material);
        }
    }
    return true;
}
} // namespace Quillfern
