// qfeffect agree [--package PKG] EFFECT [--frames N]
//     runs the effect source EFFECT (a .qfvfx file) twice on the Vulkan device, headless, over the content
//     package PKG (default Data/Content.qfpak beside the tool): as authored, and with every system on the
//     other side (CPU systems get kernels written from their programs, GPU systems run their programs on
//     the CPU). Both runs have start seed 0, no fresh seed on "OnPlay", "OnPlay" queued once and N frames
//     (10) of one 1/60 s sub-step. Then the alive particles of both runs are read (GPU attributes back from
//     the device), matched by their "particleId" attribute (a system its parent's GPU events feed: paired as
//     two sets, each with the closest of the other side), and every attribute compared by how it is made
//     (ParticleKernelSource::ClassifyAttributes): values from whole numbers exactly, arithmetic within 1e-5
//     and transcendental or noise results within 1e-4, relative to the larger magnitude and at least 1.
//     Prints a line per value beyond its tolerance (at most 10), then "matched M/N, largest difference D"
//     (N the particles of either run, M those both have, D the largest difference in those relative terms);
//     exits 1 when a particle is unmatched or a value is beyond its tolerance.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/RHI.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/ParticleKernelSource.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>

#include "EffectToolServices.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
// Particle id -> its attribute words, per system.
using AgreeParticles = std::vector<std::map<uint32_t, std::vector<uint32_t>>>;

uint32_t AgreeIdColumn(const EffectSystem& system)
{
    uint32_t column = EffectNoIndex;
    for (const SystemAttribute& attribute : system.attributes)
        if (attribute.name == "particleId")
            column = attribute.offset;
    return column;
}

// The alive particles of each system of a run that has just rendered its last frame.
bool AgreeCollect(const EffectInstance& instance, const CompiledEffect& compiled, AgreeParticles& out)
{
    out.assign(compiled.systems.size(), {});
    RHI::Device* device = RenderSystem::GetDevice();
    if (device == nullptr)
        return false;
    RHI::WaitIdle(*device);
    for (uint32_t i = 0; i < instance.GetSystemCount() && i < compiled.systems.size(); ++i)
    {
        const EffectSystem& system = compiled.systems[i];
        const uint32_t idColumn = AgreeIdColumn(system);
        const uint32_t capacity = system.capacity;
        const uint32_t words = system.particleFloats;
        const auto add = [&](const std::vector<uint32_t>& all, uint32_t index) {
            std::vector<uint32_t> particle(words);
            for (uint32_t c = 0; c < words; ++c)
                particle[c] = all[size_t(c) * capacity + index];
            out[i][particle[idColumn]] = std::move(particle);
        };
        if (const CpuParticleSystem* cpu = instance.GetCpuSystem(i))
        {
            const std::vector<uint32_t> all(cpu->GetAttributeWords().begin(), cpu->GetAttributeWords().end());
            for (uint32_t index : cpu->GetLiveList())
                add(all, index);
            continue;
        }
        const ParticleSystemState& state = *instance.GetSystemState(i);
        if (state.batch == nullptr)
            return false;
        const ParticleBatch& batch = *state.batch;
        uint32_t header[4] = {};
        RHI::ReadbackBuffer(*device, batch.lists, std::span<uint8_t>(reinterpret_cast<uint8_t*>(header), sizeof header),
                            uint64_t(state.slot) * batch.layout.listsStride);
        const uint32_t alive = std::min(header[state.parity & 1u], capacity);
        std::vector<uint32_t> list(alive);
        if (alive > 0)
            RHI::ReadbackBuffer(*device, batch.lists, std::span<uint8_t>(reinterpret_cast<uint8_t*>(list.data()), alive * 4ull),
                                uint64_t(state.slot) * batch.layout.listsStride + 16 + 4ull * capacity * (state.parity & 1u));
        std::vector<uint32_t> all(size_t(capacity) * words);
        RHI::ReadbackBuffer(*device, batch.attributes, std::span<uint8_t>(reinterpret_cast<uint8_t*>(all.data()), all.size() * 4),
                            uint64_t(state.slot) * batch.layout.attributesStride);
        for (uint32_t index : list)
            if (index < capacity)
                add(all, index);
    }
    return true;
}

// One run: the instance built, "OnPlay" queued, frames of one sub-step rendered.
bool AgreeRun(const VisualEffectAsset& asset, uint32_t frames, EffectToolErrors& errors, AgreeParticles& out)
{
    const uint32_t view = RenderSystem::CreateView(uint64_t{16} | uint64_t{16} << 32);
    bool ran = false;
    {
        EffectInstance instance;
        // A fixed seed on both sides, never one drawn from the clock.
        instance.SetStartSeed(0, false);
        errors.Take();
        if (instance.Build(asset))
        {
            instance.QueueEvent("OnPlay");
            const float deltas[] = {1.0f / 60.0f};
            for (uint32_t frame = 0; frame < frames && EffectToolStopSignal() == 0; ++frame)
            {
                instance.Simulate(deltas, Mat4{}, {}, false);
                RenderSystem::SubmitView(view, ViewSubmission{});
                RenderSystem::RenderAll(nullptr, nullptr);
            }
            ran = EffectToolStopSignal() == 0 && AgreeCollect(instance, asset.GetEffect(), out);
            if (!ran && EffectToolStopSignal() == 0)
                std::printf("ERROR: the particles of '%s' couldn't be read back\n", asset.virtualPath.c_str());
        }
        else
            EffectToolRefused(errors, "the effect's systems weren't made");
        instance.Destroy();
    }
    RenderSystem::DestroyView(view);
    RenderSystem::RenderAll(nullptr, nullptr);
    return ran;
}

struct AgreeResult
{
    uint32_t matched = 0;
    uint32_t total = 0;
    double largest = 0.0;
    uint32_t beyond = 0;
};

void AgreeCompare(const CompiledEffect& authored, const CompiledEffect& other, const AgreeParticles& a, const AgreeParticles& b,
                  AgreeResult& result)
{
    for (size_t i = 0; i < authored.systems.size(); ++i)
    {
        const EffectSystem& system = authored.systems[i];
        // The classes come from the side whose record keeps the programs: the CPU side.
        const EffectSystem& programs = system.simulatedOnCpu ? system : other.systems[i];
        const CompiledEffect& owner = system.simulatedOnCpu ? authored : other;
        const std::vector<ParticleKernelSource::AgreementClass> classes = ParticleKernelSource::ClassifyAttributes(owner, programs);
        const uint32_t idColumn = AgreeIdColumn(system);
        // The largest difference of one particle's values against another's, beyond tolerance or not.
        const auto compare = [&](uint32_t id, const std::vector<uint32_t>& words, const std::vector<uint32_t>& against, bool report,
                                 double& largest) {
            bool within = true;
            for (size_t k = 0; k < system.attributes.size(); ++k)
            {
                const SystemAttribute& attribute = system.attributes[k];
                for (uint32_t c = 0; c < attribute.width; ++c)
                {
                    const uint32_t column = attribute.offset + c;
                    if (column >= words.size() || column >= against.size() || column == idColumn)
                        continue;
                    const float x = std::bit_cast<float>(words[column]);
                    const float y = std::bit_cast<float>(against[column]);
                    const double difference = ParticleKernelSource::AgreementDifference(x, y);
                    const ParticleKernelSource::AgreementClass kind = classes[k];
                    const double tolerance = kind == ParticleKernelSource::AgreementClass::Exact        ? 0.0
                                             : kind == ParticleKernelSource::AgreementClass::Arithmetic ? 1e-5
                                                                                                         : 1e-4;
                    largest = std::max(largest, difference);
                    if (difference > tolerance)
                    {
                        within = false;
                        if (report && result.beyond < 10)
                            std::printf("%s\n", fmt::format("system {} particle {} {}[{}]: {:.9g} against {:.9g}", system.name, id,
                                                            attribute.name, c, x, y)
                                                    .c_str());
                        if (report)
                            ++result.beyond;
                    }
                }
            }
            return within;
        };
        // A system its parent's GPU events feed spawns in the order the events reached its list, which the
        // device doesn't keep: its particle ids (and what derives from them) differ between the sides. Its
        // particles are compared as two sets instead: as many on each side, and each paired with the closest
        // unpaired one of the other side, whose every value must lie within its tolerance.
        if (system.parent != EffectNoIndex || other.systems[i].parent != EffectNoIndex)
        {
            std::vector<const std::vector<uint32_t>*> rest;
            for (const auto& entry : b[i])
                rest.push_back(&entry.second);
            for (const auto& [id, words] : a[i])
            {
                ++result.total;
                size_t best = rest.size();
                double bestDifference = INFINITY;
                for (size_t r = 0; r < rest.size(); ++r)
                {
                    double largest = 0.0;
                    compare(id, words, *rest[r], false, largest);
                    if (best == rest.size() || largest < bestDifference)
                    {
                        best = r;
                        bestDifference = largest;
                    }
                }
                if (best == rest.size())
                    continue;
                ++result.matched;
                compare(id, words, *rest[best], true, result.largest);
                rest.erase(rest.begin() + std::ptrdiff_t(best));
            }
            result.total += uint32_t(rest.size());
            continue;
        }
        for (const auto& [id, words] : a[i])
        {
            ++result.total;
            const auto found = b[i].find(id);
            if (found == b[i].end())
                continue;
            ++result.matched;
            compare(id, words, found->second, true, result.largest);
        }
        for (const auto& entry : b[i])
            if (!a[i].contains(entry.first))
                ++result.total;
    }
}
} // namespace

int EffectAgreeCommand(int argc, char** argv)
{
    EffectToolOptions options;
    if (!EffectToolParseOptions(argc, argv, EffectToolOptions::Frames, 1, options))
        return -1;
    const std::string& effect = options.positional[0];
    const uint32_t frames = options.frames;

    EffectToolServices services;
    int status = 1;
    if (services.Start(EffectToolPackage(options.package)))
    {
        ParticleSimulation::Register(0x5152);
        std::unique_ptr<VisualEffectAsset> authoredOwned;
        std::unique_ptr<VisualEffectAsset> otherOwned;
        Asset* loaded = nullptr;
        const VisualEffectAsset* authored = EffectToolLoadEffect(effect, {}, authoredOwned, loaded, *services.errors);
        const VisualEffectAsset* other =
            authored != nullptr ? EffectToolLoadEffect(effect, {.otherSide = true}, otherOwned, loaded, *services.errors) : nullptr;
        AgreeParticles a;
        AgreeParticles b;
        if (authored != nullptr)
            for (const EffectSystem& system : authored->GetEffect().systems)
                if (AgreeIdColumn(system) == EffectNoIndex)
                {
                    std::printf("ERROR: system '%s' stores no particleId, so its particles can't be matched\n", system.name.c_str());
                    other = nullptr;
                    break;
                }
        if (other != nullptr && AgreeRun(*authored, frames, *services.errors, a) && AgreeRun(*other, frames, *services.errors, b))
        {
            AgreeResult result;
            AgreeCompare(authored->GetEffect(), other->GetEffect(), a, b, result);
            std::printf("%s\n", fmt::format("matched {}/{}, largest difference {:.3g}", result.matched, result.total, result.largest).c_str());
            status = result.matched == result.total && result.beyond == 0 ? 0 : 1;
        }
        authoredOwned.reset();
        otherOwned.reset();
        if (loaded != nullptr)
            AssetDatabase::ReleaseRef(loaded);
    }
    services.Stop();
    return EffectToolStopSignal() != 0 ? 128 + EffectToolStopSignal() : status;
}
