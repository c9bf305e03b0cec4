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
// Results and program messages go to standard output. Exit 0 on success, 1 on a refused program, effect
// or unreadable file, 2 on bad arguments.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/ToolSupport.h>
#include <Quillfern/VisualEffects/CpuParticleSystem.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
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
                         "       qfeffect cpu-sim SRC [--system I] [--spawn K] [--frames F] [--dt D]\n");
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
// Keeps the first ERROR the engine logs, to print as the tool's own line.
class EffectToolErrors final : public ILogSink
{
public:
    void Write(const LogEvent& event) override
    {
        std::lock_guard lock(Mutex);
        if (event.Level >= int32_t(LogLevel::Error) && First.empty())
            First = event.Message;
    }
    void Flush() override {}
    std::string Take()
    {
        Log::Flush();
        std::lock_guard lock(Mutex);
        return std::exchange(First, {});
    }

private:
    std::mutex Mutex;
    std::string First;
};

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
} // namespace

int main(int argc, char** argv)
{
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
    if (argc >= 3 && std::string_view(argv[1]) == "spawner")
        return SpawnerCommand(argc - 2, argv + 2);
    if (argc < 4 || std::string_view(argv[1]) != "program")
        return Usage();
    const std::string_view command = argv[2];
    if (command == "check" && argc == 4)
        return ProgramCheck(argv[3]);
    if (command == "eval")
        return ProgramEval(argv[3], argc - 4, argv + 4);
    return Usage();
}
