// qfeffect simulate [--package PKG] EFFECT [--frames N] [--seed S]
//     runs one effect instance on the Vulkan device, headless, over the content package PKG (default
//     Data/Content.qfpak beside the tool), which brings the engine's particle kernels. EFFECT is a packaged
//     path (or guid) of a visual-effect asset, or a .qfvfx source compiled here. The instance is built with
//     start seed S (0) and without a fresh seed on "OnPlay", so two runs print the same; counts are read back.
//     "OnPlay" is queued once, then N frames (10) of one 1/60 s sub-step each run. Prints per frame
//     "frame F steps N" followed by " NAME A" per system (A the alive count, "-" while not known), and
//     finally "box NAME x0 y0 z0 x1 y1 z1" per system: the instance's system boxes. SIGINT or SIGTERM end the
//     frames after the current one; the command then stops in order and exits with 128 + the signal.
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Platform.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Tools/PackagedAsset.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/Tools/ToolSupport.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include "EffectToolServices.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
int SimulateRun(const VisualEffectAsset& asset, uint32_t frames, uint32_t seed, EffectToolErrors& errors)
{
    ParticleSimulation::Register(0x5151);
    const uint32_t view = RenderSystem::CreateView(uint64_t{16} | uint64_t{16} << 32);
    const CompiledEffect& compiled = asset.GetEffect();
    int status = 1;
    {
        EffectInstance instance;
        // A fixed seed, never one drawn from the clock: two runs print the same.
        instance.SetStartSeed(seed, false);
        instance.SetCountsReadback(true);
        errors.Take(); // only what the build logs
        if (instance.Build(asset))
        {
            instance.QueueEvent("OnPlay");
            const float deltas[] = {1.0f / 60.0f};
            for (uint32_t frame = 0; frame < frames && EffectToolStopSignal() == 0; ++frame)
            {
                const uint32_t steps = instance.Simulate(deltas, Mat4{}, {}, true);
                RenderSystem::SubmitView(view, ViewSubmission{});
                RenderSystem::RenderAll(nullptr, nullptr);
                std::string line = fmt::format("frame {} steps {}", frame, steps);
                for (uint32_t i = 0; i < instance.GetSystemCount(); ++i)
                {
                    const ParticleSystemState& state = *instance.GetSystemState(i);
                    line += " " + compiled.systems[i].name + " " + (state.countsValid != 0 ? std::to_string(state.aliveCount) : "-");
                }
                std::printf("%s\n", line.c_str());
            }
            for (uint32_t i = 0; i < instance.GetSystemCount(); ++i)
            {
                const EffectBox box = instance.GetSystemBox(i);
                std::printf("%s\n", fmt::format("box {} {:.7g} {:.7g} {:.7g} {:.7g} {:.7g} {:.7g}", compiled.systems[i].name, box.min.x,
                                                box.min.y, box.min.z, box.max.x, box.max.y, box.max.z)
                                        .c_str());
            }
            status = 0;
        }
        else
            EffectToolRefused(errors, "the effect's systems weren't made");
        instance.Destroy();
    }
    RenderSystem::DestroyView(view);
    RenderSystem::RenderAll(nullptr, nullptr);
    return status;
}
} // namespace

int EffectSimulateCommand(int argc, char** argv)
{
    EffectToolOptions options;
    if (!EffectToolParseOptions(argc, argv, EffectToolOptions::Frames | EffectToolOptions::Seed, 1, options))
        return -1;
    const std::string& effect = options.positional[0];
    const std::string package = EffectToolPackage(options.package);

    EffectToolServices services;
    int status = 1;
    if (services.Start(package))
    {
        std::unique_ptr<VisualEffectAsset> owned;
        Asset* loaded = nullptr;
        if (const VisualEffectAsset* asset = EffectToolLoadEffect(effect, {}, owned, loaded, *services.errors))
            status = SimulateRun(*asset, options.frames, options.seed, *services.errors);
        owned.reset();
        if (loaded != nullptr)
            AssetDatabase::ReleaseRef(loaded);
    }
    services.Stop();
    return EffectToolStopSignal() != 0 ? 128 + EffectToolStopSignal() : status;
}

// What the device-running commands share.
bool EffectToolServices::Start(const std::string& package)
{
    started = true;
    Log::Initialize(LogConfig{false, false, "", false});
    Log::AddSink(errors);
    return device.StartOnPackage("qfeffect", package, false);
}

void EffectToolServices::Stop()
{
    if (!started)
        return;
    started = false;
    ParticleSimulation::Teardown();
    device.Stop();
    Log::Flush();
    Log::RemoveSink(errors.get());
    Log::Terminate();
}

bool EffectToolParseOptions(int argc, char** argv, uint32_t accepted, size_t maxPositional, EffectToolOptions& options)
{
    for (int i = 0; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--package" && hasValue)
            options.package = argv[++i];
        else if (option == "--frames" && hasValue && (accepted & EffectToolOptions::Frames) != 0)
        {
            if (!EffectToolNumber(argv[++i], 1000000, options.frames))
                return false;
        }
        else if (option == "--seed" && hasValue && (accepted & EffectToolOptions::Seed) != 0)
        {
            if (!EffectToolNumber(argv[++i], 0xFFFFFFFFu, options.seed))
                return false;
        }
        else if (option == "--size" && hasValue && (accepted & EffectToolOptions::Size) != 0)
            options.size = argv[++i];
        else if (options.positional.size() < maxPositional && !option.starts_with("--"))
            options.positional.emplace_back(option);
        else
            return false;
    }
    return !options.positional.empty();
}

bool EffectToolNumber(const char* text, uint32_t limit, uint32_t& out)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || end == text || *end != '\0' || value > limit)
        return false;
    out = uint32_t(value);
    return true;
}

std::string EffectToolPackage(const std::string& named)
{
    if (!named.empty())
        return named;
    return (std::filesystem::path(Platform::GetExecutablePath()).parent_path() / "Data" / "Content.qfpak").string();
}

void EffectToolRefused(EffectToolErrors& errors, const std::string& fallback)
{
    const std::string reason = errors.Take();
    std::printf("ERROR: %s\n", reason.empty() ? fallback.c_str() : reason.c_str());
}

const VisualEffectAsset* EffectToolLoadEffect(const std::string& effect, const EffectSource::CompileOptions& options,
                                              std::unique_ptr<VisualEffectAsset>& owned, Asset*& loaded, EffectToolErrors& errors)
{
    if (effect.ends_with(".qfvfx") && std::filesystem::is_regular_file(effect))
    {
        std::string text;
        if (!Tools::ReadWholeFile(effect.c_str(), text))
        {
            std::printf("ERROR: '%s' can't be read\n", effect.c_str());
            return nullptr;
        }
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const EffectSource::ResolveFunction resolve = [&](std::string_view reference) {
            return EffectSource::ResolveContentReference(effect, reference);
        };
        if (!EffectSource::Compile(effect, text, resolve, options, compiled, shaders, error))
        {
            std::printf("ERROR: '%s': %s\n", effect.c_str(), error.c_str());
            return nullptr;
        }
        owned = std::make_unique<VisualEffectAsset>();
        errors.Take(); // only what the adoption logs
        if (!owned->Adopt(compiled, shaders))
        {
            EffectToolRefused(errors, fmt::format("'{}' was refused", effect));
            return nullptr;
        }
        owned->HoldMesh();
        return owned.get();
    }
    if (options.otherSide)
    {
        // A packaged GPU system keeps its kernels only; its programs live in the source.
        std::printf("ERROR: '%s': the other side is compiled from the effect's source, so name its .qfvfx file\n", effect.c_str());
        return nullptr;
    }
    // A package knows its effects by guid and by the path each was cooked from, in any spelling the tools take.
    std::vector<Guid> candidates;
    AssetDatabase::ListAssetsOfType(VisualEffectAsset::StaticType()->Hash, candidates);
    const VisualEffectAsset* asset = nullptr;
    for (const Guid& candidate : candidates)
    {
        Asset* product = AssetDatabase::LoadProduct(candidate);
        const auto* found = dynamic_cast<const VisualEffectAsset*>(product);
        if (found != nullptr && Tools::NamesPackagedAsset(effect, found->virtualPath, candidate))
        {
            loaded = product;
            asset = found;
            break;
        }
        if (product != nullptr)
            AssetDatabase::ReleaseRef(product);
    }
    if (asset == nullptr)
        std::printf("ERROR: '%s' is no visual effect in the package\n", effect.c_str());
    return asset;
}

namespace
{
std::atomic<int> StopSignal{0};

extern "C" void EffectToolOnStopSignal(int number)
{
    const int savedErrno = errno;
    StopSignal.store(number);
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
    errno = savedErrno;
}
} // namespace

void EffectToolInstallStopSignals()
{
    struct sigaction handler{};
    handler.sa_handler = EffectToolOnStopSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    sigaction(SIGINT, &handler, nullptr);
    sigaction(SIGTERM, &handler, nullptr);
}

int EffectToolStopSignal() { return StopSignal.load(); }
