// qfeffect program check FILE
//     reads a particle program's text form: "ok N instructions R roots", or the parser's or the validator's
//     message ("line 3: ...")
// qfeffect program eval FILE [x,y,z,w ...]
//     binds program input i to slot i, whose value is the i-th argument (1 to 4 comma-separated numbers,
//     missing components and missing arguments 0), evaluates once with no meshes and prints one line per
//     root: "root i: " and the root's components, space-separated
// Results and program messages go to standard output. Exit 0 on success, 1 on a refused program or
// unreadable file, 2 on bad arguments.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Tools/ToolSupport.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

using namespace Quillfern;

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: qfeffect program check FILE\n"
                         "       qfeffect program eval FILE [x,y,z,w ...]\n");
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
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::string_view(argv[1]) != "program")
        return Usage();
    const std::string_view command = argv[2];
    if (command == "check" && argc == 4)
        return ProgramCheck(argv[3]);
    if (command == "eval")
        return ProgramEval(argv[3], argc - 4, argv + 4);
    return Usage();
}
