// The drawing side of the simulation: an output's draw item and its reads, its indirect draw with the draw
// constants, and the per-view sort steps of outputs whose order depends on the view.
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include <Quillfern/Core/MaterialAsset.h>
#include <Quillfern/Core/ShaderAsset.h>

namespace Quillfern
{
namespace
{
bool DrawsOutput(const ParticleSystemState& state, uint32_t output)
{
    return state.batch != nullptr && output < state.desc.outputs.size();
}
} // namespace

bool ParticleSimulation::DeclareDraw(ProceduralDeclaration& declaration, const ParticleSystemState& state, Vec3 sortPosition,
                                     uint32_t output)
{
    if (!DrawsOutput(state, output))
        return false;
    const ParticleOutputDesc& desc = state.desc.outputs[output];
    if (desc.material == nullptr || desc.material->GetShader() == nullptr)
        return false;
    declaration.AddItem(desc.material->GetHandle(), sortPosition, desc.castsShadows != 0 ? ShadowCasting::On : ShadowCasting::Off);
    const ParticleBatch& batch = *state.batch;
    declaration.Read(batch.lists.Value, RHI::ResourceState::ShaderResource);
    declaration.Read(batch.attributes.Value, RHI::ResourceState::ShaderResource);
    declaration.Read(batch.arguments.Value, RHI::ResourceState::IndirectArgument);
    if (output < state.orderOffsets.size() && state.orderOffsets[output] != 0xFFFFFFFFu)
        declaration.Read(state.orderBuffer.Value, RHI::ResourceState::ShaderResource);
    return true;
}

ParticleDrawConstants ParticleSimulation::DrawConstants(const ParticleSystemState& state, uint32_t output, uint8_t passKind,
                                                        uint32_t viewParameter)
{
    ParticleDrawConstants constants;
    if (!DrawsOutput(state, output))
        return constants;
    const ParticleBatch& batch = *state.batch;
    const ParticleSystemDesc& desc = state.desc;
    constants.listsAddress = batch.listsAddress + uint64_t(state.slot) * batch.layout.listsStride;
    constants.attributesAddress = batch.attributesAddress + uint64_t(state.slot) * batch.layout.attributesStride;
    constants.capacity = desc.capacity;
    constants.parity = state.parity;
    constants.verticesPerParticle = desc.outputs[output].verticesPerParticle;
    constants.tickCounter = state.tickCounter;
    constants.constantsAddress = state.constantsAddress;
    const bool sorted = output < state.orderOffsets.size() && state.orderOffsets[output] != 0xFFFFFFFFu &&
                        output < state.sortedFlags.size() && state.sortedFlags[output] != 0;
    if (sorted && passKind != 2 && state.orderAddress != 0)
        constants.orderAddress = state.orderAddress + 4ull * state.orderOffsets[output];
    constants.passKind = passKind;
    constants.stripLength = desc.stripCount > 0 ? desc.capacity / desc.stripCount : 0;
    constants.viewParameter = viewParameter;
    return constants;
}

bool ParticleSimulation::DrawOutput(ProceduralContext& context, const ParticleSystemState& state, uint32_t output)
{
    if (!DrawsOutput(state, output))
        return false;
    const ParticleBatch& batch = *state.batch;
    // A failed upload this frame left the constants address at zero, and a slot whose reset hasn't run holds
    // another system's lists and arguments: either way nothing of this system is there to draw.
    if (batch.uploadFailed != 0 || state.needsReset != 0)
        return false;
    const ParticleDrawConstants constants = DrawConstants(state, output, context.mode, context.id);
    const uint64_t offset = uint64_t(state.slot) * batch.layout.argumentsStride + 16ull * output + 12;
    const bool ok = context.DrawIndirect(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&constants), sizeof constants),
                                         batch.arguments, offset);
    statistics.draws += ok ? 1 : 0;
    return ok;
}

void ParticleSimulation::DeclareViewSorts(ProceduralDeclaration& declaration, ParticleSystemState& state, std::vector<uint64_t>& entries)
{
    const uint32_t passes = ParticleBufferLayout::SortPassCount(state.sortCapacity);
    for (uint32_t output = 0; output < state.desc.outputs.size() && output < state.sortedFlags.size(); ++output)
    {
        if (state.desc.outputs[output].sortMode != ParticleSortMode::View)
            continue;
        state.sortedFlags[output] = 0;
        if (state.initialized == 0 || !CanSort(state, output))
            continue;
        const ParticleBatch& batch = *state.batch;
        for (uint32_t p = 0; p < passes; ++p)
        {
            declaration.AddViewStep();
            if (p == 0)
            {
                declaration.Read(batch.lists.Value, RHI::ResourceState::UnorderedAccess);
                declaration.Read(batch.attributes.Value, RHI::ResourceState::UnorderedAccess);
                declaration.Write(state.sortKeysBuffer.Value, RHI::ResourceState::UnorderedAccess);
            }
            else if (p + 1 == passes)
            {
                declaration.Read(state.sortKeysBuffer.Value, RHI::ResourceState::UnorderedAccess);
                declaration.Write(state.orderBuffer.Value, RHI::ResourceState::UnorderedAccess);
            }
            else
            {
                declaration.Write(state.sortKeysBuffer.Value, RHI::ResourceState::UnorderedAccess);
                declaration.Read(state.orderBuffer.Value, RHI::ResourceState::UnorderedAccess);
            }
            entries.push_back((uint64_t(p) << 32) | output);
        }
        state.sortedFlags[output] = 1;
    }
}
} // namespace Quillfern
