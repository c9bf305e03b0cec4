// qfeffect program check FILE
//     reads a particle program's text form: "ok N instructions R roots", or the parser's or the validator's
//     message ("line 3: ...")
// qfeffect program eval FILE [x,y,z,w ...]
//     binds program input i to slot i, whose value is the i-th argument (1 to 4 comma-separated numbers,
//     missing components and missing arguments 0), evaluates once with no meshes and prints one line per
//     root: "root i: " and the root's components, space-separated
// qfeffect compile SRC [--out FILE]
//     compiles a .qfvfx effect source (its shaders with the shader cook), adopts and cooks it: "record R
//     bytes, payload P bytes, K shaders, S systems, D dependencies", or the ERROR line. FILE receives the
//     cooked effect: u32 string count, the strings (u32 length, bytes), u32 R and the record, u32 P and the
//     payload. Content paths in the source resolve to nothing here; guids do.
// qfeffect load FILE
//     loads such a file: the same summary, "refused" (a silent refusal) or the ERROR line
// qfeffect spawner SRC --dt D --steps N [--index I]
//     compiles the source, starts spawner I (0) with the properties' defaults and prints the counts of N
//     updates of D seconds on one line, space-separated
// qfeffect cpu-sim SRC [--system I] [--spawn K] [--frames F] [--dt D]
//     compiles the source and steps its CPU-simulated system I (the first one) F times (3) with the
//     properties' defaults, K particles (16) spawned in the first step, D seconds (1/60) a step; prints
//     "frame F alive A spawned S dropped R" per step
// qfeffect gpu-sim CONTENT [--capacity N] [--spawn K] [--frames F] [--strips S] [--sort] [--cpu]
//     one particle system of capacity N (64) on the Vulkan device, headless, over the engine kernels and the
//     test kernels of the content folder (Assets/Engine, Assets/Effects/Test) or of a content package cooked
//     from one (a file), spawning K (16) in the first
//     frame; F frames (4) of 1/60 s. Prints "frame F alive A spawned S" per frame, "-" for A and S while the
//     counts haven't come back (GPU counts arrive two frames after their copy). --cpu: a CPU-simulated system
//     fed the first K indices each frame (its counts are known at once). --sort: the output is sorted by the
//     particles' ordinals once a frame, and finally "sortCapacity C keys B passes P sorted yes|no" tells
//     whether the read-back order is. A refused system prints its WARN line and exits 1.
// qfeffect simulate [--package PKG] EFFECT [--frames N] [--seed S]
//     one effect instance over the package's kernels, frame by frame (EffectSimulate.cpp).
// qfeffect preview [--package PKG] EFFECT OUT.png [--frames N] [--size WxH]
//     one effect played by a VisualEffect in a scene, drawn from a fixed camera into a PNG (EffectPreview.cpp).
// Results and program messages go to standard output. Exit 0 on success, 1 on a refused program, effect
// or unreadable file, 2 on bad arguments.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/RenderSystem.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/PackagedAsset.h>
#include <Quillfern/Tools/ToolHeadlessDevice.h>
#include <Quillfern/Tools/ToolSupport.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/EffectStage.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>
#include <Quillfern/VisualEffects/ParticleSimulation.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include "EffectToolErrors.h"
#include "EffectToolServices.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: qfeffect program check FILE\n"
                         "       qfeffect program eval FILE [x,y,z,w ...]\n"
                         "       qfeffect compile SRC [--out FILE]\n"
                         "       qfeffect load FILE\n"
                         "       qfeffect spawner SRC --dt D --steps N [--index I]\n"
                         "       qfeffect cpu-sim SRC [--system I] [--spawn K] [--frames F] [--dt D]\n"
                         "       qfeffect gpu-sim CONTENT [--capacity N] [--spawn K] [--frames F] [--strips S] [--sort] [--cpu]\n"
                         "       qfeffect simulate [--package PKG] EFFECT [--frames N] [--seed S]\n"
                         "       qfeffect agree [--package PKG] EFFECT [--frames N]\n"
                         "       qfeffect preview [--package PKG] EFFECT OUT.png [--frames N] [--size WxH]\n"
                         "       qfeffect clock --dt D --frames N [--fixed F] [--max M]\n");
    return 2;
}

// Reads and parses the file; prints the reason and returns false when either fails.
bool LoadProgramFile(const char* path, ParticleProgram& program)
{
    std::string text;
    if (!Tools::ReadWholeFile(path, text))
    {
        std::fprintf(stderr, "qfeffect: cannot read '%s'\n", path);
        return false;
    }
    std::string error;
    if (!ParticleProgram::Parse(text.data(), text.size(), program, error) || !program.Validate(error))
    {
        std::fprintf(stdout, "%s\n", error.c_str());
        return false;
    }
    return true;
}

bool ReadInputValue(std::string_view text, Vec4& value)
{
    float components[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    while (true)
    {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        if (count == 4 || part.empty())
            return false;
        const auto result = std::from_chars(part.data(), part.data() + part.size(), components[count]);
        if (result.ec != std::errc() || result.ptr != part.data() + part.size())
            return false;
        ++count;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    value = {components[0], components[1], components[2], components[3]};
    return true;
}

int ProgramCheck(const char* path)
{
    ParticleProgram program;
    if (!LoadProgramFile(path, program))
        return 1;
    std::printf("ok %zu instructions %zu roots\n", program.instructions.size(), program.roots.size());
    return 0;
}

int ProgramEval(const char* path, int argc, char** argv)
{
    std::vector<Vec4> inputs;
    for (int i = 0; i < argc; ++i)
    {
        Vec4 value;
        if (!ReadInputValue(argv[i], value))
        {
            std::fprintf(stderr, "qfeffect: '%s' is no input value (1 to 4 comma-separated numbers)\n", argv[i]);
            return 2;
        }
        inputs.push_back(value);
    }
    ParticleProgram program;
    if (!LoadProgramFile(path, program))
        return 1;
    if (inputs.size() < program.inputs.size())
        inputs.resize(program.inputs.size(), Vec4{});
    for (uint32_t i = 0; i < program.inputs.size(); ++i)
        program.inputs[i].slot = i;
    std::pmr::vector<Vec4> registers(Memory::GetResource(MemoryTag::Graphics));
    if (!ParticleProgram::Evaluate(registers, program, inputs, {}))
    {
        std::fprintf(stdout, "program eval: the program samples meshes, and eval binds none\n");
        return 1;
    }
    for (size_t r = 0; r < program.roots.size(); ++r)
    {
        const uint32_t index = program.roots[r];
        const Vec4& value = registers[index];
        const float components[4] = {value.x, value.y, value.z, value.w};
        std::string line = fmt::format("root {}:", r);
        for (uint32_t k = 0; k < program.instructions[index].width; ++k)
            line += fmt::format(" {:.7g}", components[k]);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

struct EffectToolLog
{
    std::shared_ptr<EffectToolErrors> Errors = std::make_shared<EffectToolErrors>();
    EffectToolLog()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        Log::AddSink(Errors);
    }
    ~EffectToolLog()
    {
        Log::Flush();
        Log::RemoveSink(Errors.get());
        Log::Terminate();
    }
};

// Compiles and adopts the source; prints the ERROR line and returns false when either refuses it.
bool CompileEffect(const char* path, VisualEffectAsset& asset, EffectToolLog& log)
{
    std::string text;
    if (!Tools::ReadWholeFile(path, text))
    {
        std::fprintf(stdout, "ERROR: '%s' can't be read\n", path);
        return false;
    }
    Glsl::InstallShaderAssetCompiler();
    CompiledEffect compiled;
    std::vector<ShaderAsset*> shaders;
    std::string error;
    const std::string source = path;
    const EffectSource::ResolveFunction resolve = [&](std::string_view reference) {
        return EffectSource::ResolveContentReference(source, reference);
    };
    if (!EffectSource::Compile(path, text, resolve, compiled, shaders, error))
    {
        std::fprintf(stdout, "ERROR: '%s': %s\n", path, error.c_str());
        return false;
    }
    if (!asset.Adopt(compiled, shaders))
    {
        std::fprintf(stdout, "ERROR: %s\n", log.Errors->Take().c_str());
        return false;
    }
    return true;
}

void PrintSummary(size_t record, size_t payload, const CompiledEffect& effect, size_t dependencies)
{
    std::printf("record %zu bytes, payload %zu bytes, %zu shaders, %zu systems, %zu dependencies\n", record, payload,
                effect.shaders.size(), effect.systems.size(), dependencies);
}

// The asset cooked as the package cooks it: record and payload share one string table.
struct CookedEffect
{
    CookedStringTable strings;
    std::vector<uint8_t> record;
    std::vector<uint8_t> payload;
    std::vector<Guid> dependencies;

    bool Cook(VisualEffectAsset& asset)
    {
        CookedWriter recordWriter(record, strings, &dependencies);
        CookedWriter payloadWriter(payload, strings, &dependencies);
        return asset.Cook(recordWriter, payloadWriter);
    }
};

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + 4);
}

int EffectCompile(const char* path, const char* outPath)
{
    EffectToolLog log;
    VisualEffectAsset asset;
    if (!CompileEffect(path, asset, log))
        return 1;
    CookedEffect cooked;
    if (!cooked.Cook(asset))
    {
        std::fprintf(stdout, "ERROR: '%s' couldn't be cooked\n", path);
        return 1;
    }
    PrintSummary(cooked.record.size(), cooked.payload.size(), asset.GetEffect(), cooked.dependencies.size());
    if (outPath == nullptr)
        return 0;
    std::vector<uint8_t> file;
    AppendU32(file, uint32_t(cooked.strings.Strings.size()));
    for (const std::string& s : cooked.strings.Strings)
    {
        AppendU32(file, uint32_t(s.size()));
        file.insert(file.end(), s.begin(), s.end());
    }
    AppendU32(file, uint32_t(cooked.record.size()));
    file.insert(file.end(), cooked.record.begin(), cooked.record.end());
    AppendU32(file, uint32_t(cooked.payload.size()));
    file.insert(file.end(), cooked.payload.begin(), cooked.payload.end());
    if (!Tools::WriteWholeFile(outPath, file.data(), file.size()))
    {
        std::fprintf(stderr, "qfeffect: cannot write '%s'\n", outPath);
        return 1;
    }
    return 0;
}

int EffectLoad(const char* path)
{
    std::vector<uint8_t> file;
    if (!Tools::ReadWholeFile(path, file))
    {
        std::fprintf(stdout, "ERROR: '%s' can't be read\n", path);
        return 1;
    }
    EffectToolLog log;
    CookedReader whole(file.data(), file.size());
    CookedPieces pieces;
    if (!pieces.Read(whole))
    {
        std::printf("refused\n");
        return 1;
    }
    CookedReader record = pieces.RecordReader();
    CookedReader payload = pieces.PayloadReader();
    VisualEffectAsset asset;
    if (!asset.LoadCooked(record, payload))
    {
        const std::string error = log.Errors->Take();
        if (error.empty())
            std::printf("refused\n");
        else
            std::printf("ERROR: %s\n", error.c_str());
        return 1;
    }
    // The summary counts the cooked dependencies again, as a cook of the loaded effect names them.
    CookedEffect recooked;
    recooked.Cook(asset);
    PrintSummary(pieces.recordSize, pieces.payloadSize, asset.GetEffect(), recooked.dependencies.size());
    return 0;
}

bool ParseNumberArgument(const char* text, double& out)
{
    const std::string_view view(text);
    const auto result = std::from_chars(view.data(), view.data() + view.size(), out);
    return result.ec == std::errc() && result.ptr == view.data() + view.size();
}

int SpawnerCommand(int argc, char** argv)
{
    const char* path = argv[0];
    double dt = -1.0;
    double steps = -1.0;
    double index = 0.0;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string_view option = argv[i];
        double* target = option == "--dt" ? &dt : option == "--steps" ? &steps : option == "--index" ? &index : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseNumberArgument(argv[i + 1], *target))
            return Usage();
    }
    if (dt < 0.0 || steps < 0.0 || steps > 1e7 || index < 0.0 || steps != double(uint64_t(steps))
        || index != double(uint64_t(index)))
        return Usage();
    EffectToolLog log;
    VisualEffectAsset asset;
    if (!CompileEffect(path, asset, log))
        return 1;
    const CompiledEffect& effect = asset.GetEffect();
    if (index >= double(effect.spawners.size()))
    {
        std::fprintf(stdout, "ERROR: the effect has %zu spawner(s)\n", effect.spawners.size());
        return 1;
    }
    // The common input slots: time, delta time, two random keys, the properties, two counts per mesh.
    std::vector<Vec4> inputs(EffectInputSlot::FirstProperty + effect.properties.size() + 2 * effect.meshes.size());
    inputs[EffectInputSlot::SmoothDeltaTime] = {float(dt), 0, 0, 0};
    for (size_t i = 0; i < effect.properties.size(); ++i)
        inputs[EffectInputSlot::FirstProperty + i] = effect.properties[i].defaultValue;
    const EffectSpawner& spawner = effect.spawners[size_t(index)];
    SpawnerState state;
    std::pmr::vector<Vec4> registers(Memory::GetResource(MemoryTag::Graphics));
    Spawner::Start(spawner, state, inputs, registers, {});
    std::string line;
    for (uint64_t step = 0; step < uint64_t(steps); ++step)
    {
        inputs[EffectInputSlot::TimeParameters] = {float(double(step) * dt), float(dt), 0, 0};
        const uint32_t count = Spawner::Update(spawner, state, float(dt), inputs, registers, {});
        line += (step == 0 ? "" : " ") + std::to_string(count);
    }
    std::printf("%s\n", line.c_str());
    return 0;
}
// The effect clock over N frames of a steady delta: per frame the fixed steps run and the time they
// cover, or with no fixed step (F <= 0) the clamped delta.
int ClockCommand(int argc, char** argv)
{
    VisualEffectsSettings settings;
    double dt = std::nan(""); // required; a negative delta is allowed and counts as 0
    double frames = -1.0;
    double fixed = settings.fixedTimeStep;
    double limit = settings.maxDeltaTime;
    for (int i = 0; i < argc; i += 2)
    {
        const std::string_view option = argv[i];
        double* target = option == "--dt" ? &dt : option == "--frames" ? &frames : option == "--fixed" ? &fixed
                       : option == "--max" ? &limit : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseNumberArgument(argv[i + 1], *target))
            return Usage();
    }
    if (frames < 0.0 || frames > 1e7 || frames != double(uint64_t(frames)) || !std::isfinite(dt))
        return Usage();
    settings.fixedTimeStep = float(fixed);
    settings.maxDeltaTime = float(limit);
    EffectClock clock;
    for (uint64_t frame = 0; frame < uint64_t(frames); ++frame)
    {
        const EffectStep step = clock.Advance(float(dt), float(dt), settings);
        std::printf("steps %d time %g\n", step.fixedSteps, double(step.fixedTime));
    }
    return 0;
}

int CpuSimCommand(int argc, char** argv)
{
    const char* path = argv[0];
    double systemIndex = -1.0;
    double spawn = 16.0;
    double frames = 3.0;
    double dt = 1.0 / 60.0;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string_view option = argv[i];
        double* target = option == "--system" ? &systemIndex
                         : option == "--spawn"  ? &spawn
                         : option == "--frames" ? &frames
                         : option == "--dt"     ? &dt
                                                : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseNumberArgument(argv[i + 1], *target))
            return Usage();
    }
    const auto whole = [](double v, double limit) { return v >= 0.0 && v <= limit && v == double(uint64_t(v)); };
    if (!whole(spawn, 4294967295.0) || !whole(frames, 1e6) || !(dt >= 0.0) || (systemIndex != -1.0 && !whole(systemIndex, 1e9)))
        return Usage();
    EffectToolLog log;
    VisualEffectAsset asset;
    if (!CompileEffect(path, asset, log))
        return 1;
    const CompiledEffect& effect = asset.GetEffect();
    uint32_t index = EffectNoIndex;
    if (systemIndex >= 0.0)
        index = systemIndex < double(effect.systems.size()) ? uint32_t(systemIndex) : EffectNoIndex;
    else
        for (uint32_t i = 0; i < effect.systems.size() && index == EffectNoIndex; ++i)
            if (effect.systems[i].simulatedOnCpu)
                index = i;
    if (index == EffectNoIndex || !effect.systems[index].simulatedOnCpu)
    {
        std::fprintf(stdout, "ERROR: the effect has no such CPU-simulated system\n");
        return 1;
    }
    CpuParticleSystem system;
    if (!system.Init(effect, index))
    {
        std::fprintf(stdout, "ERROR: the system's %u particles don't fit in memory\n", effect.systems[index].capacity);
        return 1;
    }
    std::vector<Vec4> inputs(system.GetInputBase());
    for (size_t i = 0; i < effect.properties.size(); ++i)
        inputs[EffectInputSlot::FirstProperty + i] = effect.properties[i].defaultValue;
    // The frame header with an identity transform and no source records.
    std::vector<uint8_t> constants(std::max<size_t>(effect.frameBlockBytes, EffectFrameHeaderBytes), 0);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(constants.data() + 32, identity, sizeof identity);
    uint32_t ordinal = 0;
    for (uint64_t frame = 0; frame < uint64_t(frames); ++frame)
    {
        inputs[EffectInputSlot::TimeParameters] = {float(double(frame) * dt), float(dt), 0, 0};
        inputs[EffectInputSlot::SmoothDeltaTime] = {float(dt), 0, 0, 0};
        std::memcpy(constants.data() + 24, &ordinal, 4);
        const uint32_t request = frame == 0 ? uint32_t(spawn) : 0u;
        const uint32_t droppedBefore = system.GetDroppedSpawns();
        system.Step(effect, constants, inputs, request, {});
        const uint32_t spawned = request - (system.GetDroppedSpawns() - droppedBefore);
        ordinal += spawned;
        std::printf("frame %llu alive %zu spawned %u dropped %u\n", static_cast<unsigned long long>(frame),
                    system.GetLiveList().size(), spawned, system.GetDroppedSpawns());
    }
    return 0;
}

// Keeps the effects' warnings, printed as the tool's own "WARN: " lines.
class GpuSimWarnings final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        if (event.Level == int32_t(LogLevel::Warn) && event.Category == "VisualEffects")
            Lines.push_back(event.Message);
    }
    void Flush() override {}
    void Print()
    {
        Log::Flush();
        std::lock_guard lock(Mutex);
        for (const std::string& line : Lines)
            std::printf("WARN: %s\n", line.c_str());
        Lines.clear();
    }

private:
    std::mutex Mutex;
    std::vector<std::string> Lines;
};

// Loads a test kernel from the content folder's source; false (printed) when it doesn't compile.
bool LoadTestKernel(const std::filesystem::path& folder, const char* name, const std::vector<std::string>& includes, ShaderAsset& shader)
{
    std::ifstream file(folder / name);
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    shader.virtualPath = std::string("project://Assets/") + name;
    if (!file || !shader.ImportSource(name, text.str(), includes, error))
    {
        std::fprintf(stdout, "ERROR: the test kernel %s didn't compile: %s\n", name, error.c_str());
        return false;
    }
    return true;
}

// The read-back order of output 0: its first alive entries name distinct particles in ascending ordinal.
bool GpuSimOrderSorted(const ParticleSystemState& state)
{
    RHI::Device& device = *RenderSystem::GetDevice();
    RHI::WaitIdle(device);
    const ParticleBatch& batch = *state.batch;
    const uint32_t capacity = state.desc.capacity;
    uint32_t header[4] = {};
    RHI::ReadbackBuffer(device, batch.lists, std::span(reinterpret_cast<uint8_t*>(header), sizeof header), state.slot * batch.layout.listsStride);
    std::vector<uint32_t> order(state.sortCapacity);
    RHI::ReadbackBuffer(device, state.orderBuffer, std::span(reinterpret_cast<uint8_t*>(order.data()), order.size() * 4), 0);
    std::vector<float> ordinals(capacity);
    RHI::ReadbackBuffer(device, batch.attributes, std::span(reinterpret_cast<uint8_t*>(ordinals.data()), ordinals.size() * 4),
                        (uint64_t(state.slot) * state.desc.attributeWords + 2) * capacity * 4);
    const uint32_t alive = std::min(header[state.parity & 1u], capacity);
    std::vector<uint8_t> seen(capacity, 0);
    for (uint32_t i = 0; i < alive; ++i)
    {
        if (order[i] >= capacity || seen[order[i]] != 0 || (i > 0 && !(ordinals[order[i - 1]] < ordinals[order[i]])))
            return false;
        seen[order[i]] = 1;
    }
    return alive > 0;
}

// The test kernels as cooked into the mounted package, held until released; false (printed) when one is missing.
bool LoadPackagedKernels(const std::string& package, const char* const (&names)[3], bool sort, ShaderAsset* (&kernels)[3],
                         std::vector<Asset*>& held)
{
    PackageReader reader;
    std::string error;
    if (!reader.Open(package, error))
    {
        std::fprintf(stdout, "ERROR: '%s' can't be read: %s\n", package.c_str(), error.c_str());
        return false;
    }
    for (int i = 0; i < (sort ? 3 : 2); ++i)
    {
        const uint32_t found = Tools::FindPackagedAsset(reader, std::string("Effects/Test/") + names[i]);
        Asset* product =
            found != PackageReader::NotFound ? AssetDatabase::LoadProduct(reader.GetAssetGuid(found)) : nullptr;
        kernels[i] = dynamic_cast<ShaderAsset*>(product);
        if (product != nullptr)
            held.push_back(product);
        if (kernels[i] == nullptr)
        {
            std::fprintf(stdout, "ERROR: the test kernel %s isn't in the package\n", names[i]);
            return false;
        }
    }
    return true;
}

int GpuSimRun(const std::filesystem::path& content, bool packaged, uint32_t capacity, uint32_t spawn, uint32_t frames,
              uint32_t strips, bool cpu, bool sort)
{
    const char* const names[3] = {"ParticleTestInitialize.glsl", "ParticleTestUpdate.glsl", "ParticleTestSortKey.glsl"};
    ShaderAsset initialize, update, sortKey;
    ShaderAsset* kernels[3] = {&initialize, &update, &sortKey};
    std::vector<Asset*> held;
    const auto releaseHeld = [&held] {
        for (Asset* asset : held)
            AssetDatabase::ReleaseRef(asset);
        held.clear();
    };
    if (packaged)
    {
        if (!LoadPackagedKernels(content.string(), names, sort, kernels, held))
        {
            releaseHeld();
            return 1;
        }
    }
    else
    {
        const std::vector<std::string> includes{(content / "Assets" / "Engine" / "Shaders" / "Include").string()};
        const std::filesystem::path tests = content / "Assets" / "Effects" / "Test";
        if (!LoadTestKernel(tests, names[0], includes, initialize) || !LoadTestKernel(tests, names[1], includes, update) ||
            (sort && !LoadTestKernel(tests, names[2], includes, sortKey)))
            return 1;
    }
    const uint32_t view = RenderSystem::CreateView(uint64_t{16} | uint64_t{16} << 32);
    ParticleSimulation::Register(0x9F5E);
    ParticleSystemDesc desc;
    desc.capacity = capacity;
    desc.stripCount = strips;
    desc.attributeWords = 3;
    desc.initializeKernel = kernels[0];
    desc.updateKernel = kernels[1];
    desc.outputs.resize(1);
    if (sort)
    {
        desc.outputs[0].sortMode = ParticleSortMode::FramePass;
        desc.outputs[0].keyKernel = kernels[2];
    }
    desc.cpuSimulated = cpu ? 1 : 0;
    ParticleSystemState state;
    int status = 1;
    const auto warnings = std::make_shared<GpuSimWarnings>();
    Log::AddSink(warnings);
    const bool created = ParticleSimulation::Create(state, desc);
    warnings->Print();
    if (created)
    {
        ParticleSimulation::SetCountsReadback(state, true);
        const float lifetime = 1000.0f;
        ParticleSimulation::SetConstants(state, std::span(reinterpret_cast<const uint8_t*>(&lifetime), sizeof lifetime));
        // The CPU program: the first K indices alive, their age 0, lifetime and ordinal set.
        std::vector<uint32_t> alive(cpu ? std::min(spawn, capacity) : 0);
        std::vector<uint32_t> words(cpu ? size_t(capacity) * 3 : 0, 0);
        for (uint32_t i = 0; i < alive.size(); ++i)
        {
            alive[i] = i;
            std::memcpy(&words[3 * i + 1], &lifetime, 4);
            const float ordinal = float(i);
            std::memcpy(&words[3 * i + 2], &ordinal, 4);
        }
        for (uint32_t frame = 0; frame < frames && EffectToolStopSignal() == 0; ++frame)
        {
            if (cpu)
                ParticleSimulation::WriteFeed(state, alive, words, uint32_t(alive.size()));
            else
                ParticleSimulation::QueueTick(state, 1.0f / 60.0f, frame == 0 ? spawn : 0);
            RenderSystem::SubmitView(view, ViewSubmission{});
            RenderSystem::RenderAll(nullptr, nullptr);
            if (state.countsValid != 0)
                std::printf("frame %u alive %u spawned %u\n", frame, state.aliveCount, state.spawnCounter);
            else
                std::printf("frame %u alive - spawned -\n", frame);
            warnings->Print();
        }
        if (sort)
            std::printf("sortCapacity %u keys %llu passes %u sorted %s\n", state.sortCapacity,
                        static_cast<unsigned long long>(ParticleBufferLayout::SortKeysBytes(state.sortCapacity)),
                        ParticleBufferLayout::SortPassCount(state.sortCapacity), GpuSimOrderSorted(state) ? "yes" : "no");
        status = 0;
    }
    ParticleSimulation::Destroy(state);
    ParticleSimulation::Teardown();
    warnings->Print();
    Log::RemoveSink(warnings.get());
    RenderSystem::DestroyView(view);
    RenderSystem::RenderAll(nullptr, nullptr);
    releaseHeld();
    return status;
}

int GpuSimCommand(int argc, char** argv)
{
    const char* content = argv[0];
    double capacity = 64.0, spawn = 16.0, frames = 4.0, strips = 0.0;
    bool cpu = false, sort = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view option = argv[i];
        if (option == "--cpu" || option == "--sort")
        {
            (option == "--cpu" ? cpu : sort) = true;
            continue;
        }
        double* target = option == "--capacity" ? &capacity
                         : option == "--spawn"  ? &spawn
                         : option == "--frames" ? &frames
                         : option == "--strips" ? &strips
                                                : nullptr;
        if (target == nullptr || i + 1 >= argc || !ParseNumberArgument(argv[++i], *target))
            return Usage();
    }
    const auto whole = [](double v, double limit) { return v >= 0.0 && v <= limit && v == double(uint64_t(v)); };
    if (!whole(capacity, 4294967295.0) || !whole(spawn, 4294967295.0) || !whole(frames, 1e6) || !whole(strips, 4294967295.0))
        return Usage();

    // A content package holds the engine and test kernels as cooked; a content folder has them as source.
    std::error_code error;
    const bool packaged = std::filesystem::is_regular_file(content, error);
    Tools::HeadlessDevice device;
    int status = 1;
    if (packaged ? device.StartOnPackage("qfeffect", content, false) : device.Start("qfeffect", content, false))
        status = GpuSimRun(content, packaged, uint32_t(capacity), uint32_t(spawn), uint32_t(frames), uint32_t(strips),
                           cpu, sort);
    device.Stop();
    Log::Terminate();
    return EffectToolStopSignal() != 0 ? 128 + EffectToolStopSignal() : status;
}
} // namespace

int EffectSimulateCommand(int argc, char** argv); // EffectSimulate.cpp: -1 on bad arguments
int EffectAgreeCommand(int argc, char** argv);    // EffectAgree.cpp: -1 on bad arguments
int EffectPreviewCommand(int argc, char** argv);  // EffectPreview.cpp: -1 on bad arguments

int main(int argc, char** argv)
{
    // The commands that run frames on the device poll for a stop; installed before the platform starts,
    // which then leaves them in place. The others keep the default action: a signal ends them at once.
    const std::string_view command = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    if (command == "simulate" || command == "agree" || command == "preview" || command == "gpu-sim")
        EffectToolInstallStopSignals();
    if (argc >= 3 && std::string_view(argv[1]) == "simulate")
    {
        const int status = EffectSimulateCommand(argc - 2, argv + 2);
        return status < 0 ? Usage() : status;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "agree")
    {
        const int status = EffectAgreeCommand(argc - 2, argv + 2);
        return status < 0 ? Usage() : status;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "preview")
    {
        const int status = EffectPreviewCommand(argc - 2, argv + 2);
        return status < 0 ? Usage() : status;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "compile")
    {
        if (argc == 3)
            return EffectCompile(argv[2], nullptr);
        if (argc == 5 && std::string_view(argv[3]) == "--out")
            return EffectCompile(argv[2], argv[4]);
        return Usage();
    }
    if (argc == 3 && std::string_view(argv[1]) == "load")
        return EffectLoad(argv[2]);
    if (argc >= 3 && std::string_view(argv[1]) == "cpu-sim")
        return CpuSimCommand(argc - 2, argv + 2);
    if (argc >= 3 && std::string_view(argv[1]) == "gpu-sim")
        return GpuSimCommand(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == "clock")
        return ClockCommand(argc - 2, argv + 2);
    if (argc >= 3 && std::string_view(argv[1]) == "spawner")
        return SpawnerCommand(argc - 2, argv + 2);
    if (argc < 4 || std::string_view(argv[1]) != "program")
        return Usage();
    const std::string_view programCommand = argv[2];
    if (programCommand == "check" && argc == 4)
        return ProgramCheck(argv[3]);
    if (programCommand == "eval")
        return ProgramEval(argv[3], argc - 4, argv + 4);
    return Usage();
}
