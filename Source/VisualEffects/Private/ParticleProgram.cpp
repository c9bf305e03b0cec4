// Particle programs: the op table, the text form, the validator and the cooked block.
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Memory.h>

#include <fmt/format.h>

#include <array>

namespace Quillfern
{
namespace
{
constexpr std::array<ParticleOpInfo, ParticleOpCount> ParticleOpTable = {{
    {"const", OpTyping::Value, 0}, {"input", OpTyping::Value, 0}, {"negate", OpTyping::ComponentWise, 1},
    {"abs", OpTyping::ComponentWise, 1}, {"sign", OpTyping::ComponentWise, 1}, {"floor", OpTyping::ComponentWise, 1},
    {"ceil", OpTyping::ComponentWise, 1}, {"round", OpTyping::ComponentWise, 1},
    {"trunc", OpTyping::ComponentWise, 1}, {"frac", OpTyping::ComponentWise, 1},
    {"saturate", OpTyping::ComponentWise, 1}, {"sqrt", OpTyping::ComponentWise, 1},
    {"rsqrt", OpTyping::ComponentWise, 1}, {"rcp", OpTyping::ComponentWise, 1}, {"exp", OpTyping::ComponentWise, 1},
    {"exp2", OpTyping::ComponentWise, 1}, {"log", OpTyping::ComponentWise, 1}, {"log2", OpTyping::ComponentWise, 1},
    {"log10", OpTyping::ComponentWise, 1}, {"sin", OpTyping::ComponentWise, 1}, {"cos", OpTyping::ComponentWise, 1},
    {"tan", OpTyping::ComponentWise, 1}, {"asin", OpTyping::ComponentWise, 1}, {"acos", OpTyping::ComponentWise, 1},
    {"atan", OpTyping::ComponentWise, 1}, {"sinh", OpTyping::ComponentWise, 1}, {"cosh", OpTyping::ComponentWise, 1},
    {"tanh", OpTyping::ComponentWise, 1}, {"add", OpTyping::ComponentWise, 2}, {"sub", OpTyping::ComponentWise, 2},
    {"mul", OpTyping::ComponentWise, 2}, {"div", OpTyping::ComponentWise, 2}, {"pow", OpTyping::ComponentWise, 2},
    {"min", OpTyping::ComponentWise, 2}, {"max", OpTyping::ComponentWise, 2}, {"fmod", OpTyping::ComponentWise, 2},
    {"atan2", OpTyping::ComponentWise, 2}, {"step", OpTyping::ComponentWise, 2}, {"lerp", OpTyping::ComponentWise, 3},
    {"clamp", OpTyping::ComponentWise, 3}, {"smoothstep", OpTyping::ComponentWise, 3}, {"dot", OpTyping::Dot, 2},
    {"cross", OpTyping::Cross, 2}, {"length", OpTyping::Length, 1}, {"distance", OpTyping::Distance, 2},
    {"normalize", OpTyping::Normalize, 1}, {"reflect", OpTyping::Reflect, 2}, {"swizzle", OpTyping::Swizzle, 1},
    {"construct", OpTyping::Construct, 0}, {"less", OpTyping::ScalarLogic, 2},
    {"lessequal", OpTyping::ScalarLogic, 2}, {"equal", OpTyping::ScalarLogic, 2}, {"select", OpTyping::Select, 3},
    {"and", OpTyping::ScalarLogic, 2}, {"or", OpTyping::ScalarLogic, 2}, {"not", OpTyping::ScalarLogic, 1},
    {"all", OpTyping::Reduce, 1}, {"any", OpTyping::Reduce, 1}, {"isnan", OpTyping::ScalarLogic, 1},
    {"isinf", OpTyping::ScalarLogic, 1}, {"random", OpTyping::Random, 2}, {"valuenoise", OpTyping::Noise2D, 1},
    {"gradientnoise", OpTyping::Noise2D, 1}, {"voronoi", OpTyping::Noise2D, 3},
    {"fractalnoise", OpTyping::NoiseField, 3}, {"curlnoise", OpTyping::NoiseField, 3},
    {"meshindex", OpTyping::Mesh, 1}, {"meshvertex", OpTyping::Mesh, 1},
}};

constexpr const char* ProgramOperandWords[] = {"0", "1", "2", "3", "4"};

// Splits a line at runs of space, tab and carriage return; nothing else separates tokens.
size_t SplitProgramLine(std::string_view line, std::array<std::string_view, 8>& tokens)
{
    size_t count = 0;
    size_t i = 0;
    auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (i < line.size())
    {
        while (i < line.size() && isSeparator(line[i]))
            ++i;
        if (i == line.size())
            break;
        const size_t start = i;
        while (i < line.size() && !isSeparator(line[i]))
            ++i;
        // More tokens than any line may hold: the count alone decides the message, so keep counting.
        if (count < tokens.size())
            tokens[count] = line.substr(start, i - start);
        ++count;
    }
    return count;
}

bool FindProgramOp(std::string_view name, uint8_t& op)
{
    for (uint32_t i = 0; i < ParticleOpCount; ++i)
    {
        if (name == ParticleOpTable[i].name)
        {
            op = uint8_t(i);
            return true;
        }
    }
    return false;
}

// Reads a cooked name: an index at or beyond the table fails the reader; a stored range that is missing or
// inconsistent reads as an empty name.
std::string ReadProgramName(CookedReader& reader)
{
    uint32_t index = 0;
    if (!reader.Read(index))
        return {};
    if (index >= reader.StringCount)
    {
        reader.Failed = true;
        return {};
    }
    if (reader.StringOffsets == nullptr || reader.StringBytes == nullptr)
        return {};
    const uint32_t begin = reader.StringOffsets[index];
    const uint32_t end = reader.StringOffsets[index + 1];
    if (begin > end || end > reader.StringBytesSize)
        return {};
    return std::string(reader.StringBytes + begin, end - begin);
}

} // namespace

std::string ParticleProgram::ReadCookedString(CookedReader& reader)
{
    return ReadProgramName(reader);
}

const ParticleOpInfo& GetParticleOpInfo(uint32_t op) { return ParticleOpTable[op < ParticleOpCount ? op : 0]; }

ParticleProgram::ParticleProgram()
    : instructions(Memory::GetResource(MemoryTag::Asset)), constants(Memory::GetResource(MemoryTag::Asset)),
      inputs(Memory::GetResource(MemoryTag::Asset)), roots(Memory::GetResource(MemoryTag::Asset)),
      meshes(Memory::GetResource(MemoryTag::Asset))
{
}

ParticleProgram::ParticleProgram(const ParticleProgram& other) : ParticleProgram() { *this = other; }

void ParticleProgram::Clear()
{
    instructions.clear();
    constants.clear();
    inputs.clear();
    roots.clear();
    meshes.clear();
}

bool ParticleProgram::ParseUnsigned(std::string_view token, uint32_t base, uint32_t& value)
{
    if (base == 16)
    {
        if (token.size() < 2 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X'))
            return false;
        token.remove_prefix(2);
    }
    else if (base != 10)
        return false;
    if (token.empty())
        return false;
    uint64_t result = 0;
    for (char c : token)
    {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return false;
        result = result * base + digit;
        if (result > 0xFFFFFFFFull) // leading zeros never get here, so any number of them is fine
            return false;
    }
    value = uint32_t(result);
    return true;
}

void ParticleProgram::SetLineError(std::string& error, uint32_t line, std::string_view message)
{
    error = fmt::format("line {}: {}", line, message);
}

bool ParticleProgram::Parse(const char* text, size_t length, ParticleProgram& program, std::string& error)
{
    program.Clear();
    ParticleProgram parsed;
    const std::string_view all(text, text == nullptr ? 0 : length);
    std::array<std::string_view, 8> tokens;
    uint32_t lineNumber = 0;
    size_t lineStart = 0;
    while (lineStart <= all.size())
    {
        size_t lineEnd = all.find('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        ++lineNumber;

        const size_t count = SplitProgramLine(line, tokens);
        if (count == 0 || tokens[0].front() == '#')
            continue;
        auto fail = [&](std::string_view message) {
            SetLineError(error, lineNumber, message);
            return false;
        };

        if (tokens[0] == "root")
        {
            uint32_t root = 0;
            if (count != 2 || !ParseUnsigned(tokens[1], 10, root) || root >= parsed.instructions.size())
                return fail("a root points at no instruction");
            parsed.roots.push_back(root);
            continue;
        }
        if (tokens[0] == "mesh")
        {
            if (count != 2)
                return fail("a mesh is a name");
            parsed.meshes.push_back({std::string(tokens[1]), 0});
            continue;
        }

        ParticleInstruction instruction;
        if (!FindProgramOp(tokens[0], instruction.op))
            return fail(fmt::format("'{}' is no op", tokens[0]));
        uint32_t width = 0;
        if (count < 2 || !ParseUnsigned(tokens[1], 10, width) || width < 1 || width > 4)
            return fail("a value is 1 to 4 wide");
        instruction.width = uint8_t(width);

        const ParticleOp op = ParticleOp(instruction.op);
        if (op == ParticleOp::Const)
        {
            if (count != width + 2)
                return fail("a constant has 1 component per width");
            instruction.payload = uint32_t(parsed.constants.size());
            for (uint32_t k = 0; k < width; ++k)
            {
                uint32_t bits = 0;
                if (!ParseUnsigned(tokens[2 + k], 16, bits))
                    return fail("a constant's component is no hex bits");
                parsed.constants.push_back(bits);
            }
        }
        else if (op == ParticleOp::Input)
        {
            if (count != 3)
                return fail("an input is a width and a name");
            instruction.payload = uint32_t(parsed.inputs.size());
            parsed.inputs.push_back({std::string(tokens[2]), width, 0});
        }
        else
        {
            if (count < 3 || count > 7 || !ParseUnsigned(tokens[2], 10, instruction.payload))
                return fail("an op is a width, a payload and its operands");
            instruction.operandCount = uint8_t(count - 3);
            for (size_t k = 0; k < count - 3; ++k)
            {
                if (!ParseUnsigned(tokens[3 + k], 10, instruction.operands[k]))
                    return fail("an operand is no instruction number");
            }
        }

        parsed.instructions.push_back(instruction);
        std::string message;
        if (!parsed.ValidateInstruction(uint32_t(parsed.instructions.size() - 1), message))
            return fail(message);
    }
    program = std::move(parsed);
    return true;
}

bool ParticleProgram::ValidateInstruction(uint32_t index, std::string& error) const
{
    if (index >= instructions.size())
    {
        error = fmt::format("has no instruction {}", index);
        return false;
    }
    const ParticleInstruction& in = instructions[index];
    if (in.op >= ParticleOpCount)
    {
        error = fmt::format("has no op {}", in.op);
        return false;
    }
    const ParticleOpInfo& info = ParticleOpTable[in.op];
    const ParticleOp op = ParticleOp(in.op);
    const uint32_t W = in.width;
    if (W < 1 || W > 4)
    {
        error = fmt::format("{} is {} wide, where a value is 1 to 4", info.name, W);
        return false;
    }
    if (op == ParticleOp::Construct)
    {
        if (in.operandCount < 1 || in.operandCount > 4)
        {
            error = fmt::format("{} takes {} operand(s)", info.name, "1 to 4");
            return false;
        }
    }
    else if (in.operandCount != info.operandCount)
    {
        error = fmt::format("{} takes {} operand(s)", info.name, ProgramOperandWords[info.operandCount]);
        return false;
    }
    uint32_t w[4] = {0, 0, 0, 0};
    for (uint32_t k = 0; k < in.operandCount; ++k)
    {
        if (in.operands[k] >= index)
        {
            error = fmt::format("{} reads instruction {} (not before it)", info.name, in.operands[k]);
            return false;
        }
        w[k] = instructions[in.operands[k]].width;
    }

    const uint32_t P = in.payload;
    bool fits = false;
    switch (info.typing)
    {
    case OpTyping::Value:
        if (op == ParticleOp::Const)
            fits = uint64_t(P) + W <= constants.size();
        else
            fits = P < inputs.size() && inputs[P].width == W;
        break;
    case OpTyping::ComponentWise:
        fits = true;
        for (uint32_t k = 0; k < in.operandCount; ++k)
            fits = fits && (w[k] == W || w[k] == 1);
        break;
    case OpTyping::Dot:
    case OpTyping::Distance: fits = W == 1 && w[0] == w[1]; break;
    case OpTyping::Cross: fits = W == 3 && w[0] == 3 && w[1] == 3; break;
    case OpTyping::Length:
    case OpTyping::Reduce: fits = W == 1; break;
    case OpTyping::Normalize: fits = w[0] == W; break;
    case OpTyping::Reflect: fits = w[0] == W && w[1] == W; break;
    case OpTyping::Swizzle:
        fits = (P & 7u) == W;
        for (uint32_t i = 0; i < W; ++i)
            fits = fits && ((P >> (4 + 2 * i)) & 3u) < w[0];
        break;
    case OpTyping::Construct: fits = w[0] + w[1] + w[2] + w[3] == W; break;
    case OpTyping::ScalarLogic:
        fits = W == 1;
        for (uint32_t k = 0; k < in.operandCount; ++k)
            fits = fits && w[k] == 1;
        break;
    case OpTyping::Select: fits = w[0] == 1 && (w[1] == W || w[1] == 1) && (w[2] == W || w[2] == 1); break;
    case OpTyping::Random: fits = W == 1 && w[0] == 1 && w[1] == 1; break;
    case OpTyping::Noise2D:
        if (op == ParticleOp::Voronoi)
            fits = W == 2 && w[0] == 2 && w[1] == 1 && w[2] == 1 && P < 2;
        else
            fits = W == 1 && w[0] == 2 && P < 3;
        break;
    case OpTyping::NoiseField:
        fits = w[1] == 3 && w[2] == 1 && P < 3;
        if (op == ParticleOp::FractalNoise)
            fits = fits && w[0] >= 1 && w[0] <= 3 && W == w[0] + 1;
        else
            fits = fits && w[0] >= 2 && w[0] <= 3 && W == w[0];
        break;
    case OpTyping::Mesh:
        if (op == ParticleOp::MeshIndex)
            fits = w[0] == 1 && P < meshes.size() && W == 1;
        else
        {
            const uint32_t attribute = P & 7u;
            fits = w[0] == 1 && (P >> 3) < meshes.size() && attribute <= 4 && W == (attribute <= 1 ? 3u : 4u);
        }
        break;
    }
    if (!fits)
    {
        error = fmt::format("{} doesn't fit its operands or its payload", info.name);
        return false;
    }
    return true;
}

bool ParticleProgram::Validate(std::string& error) const
{
    for (uint32_t i = 0; i < instructions.size(); ++i)
    {
        std::string message;
        if (!ValidateInstruction(i, message))
        {
            error = fmt::format("instruction {}: {}", i, message);
            return false;
        }
    }
    for (uint32_t root : roots)
    {
        if (root >= instructions.size())
        {
            error = "a root points at no instruction";
            return false;
        }
    }
    return true;
}

void ParticleProgram::Cook(CookedWriter& writer) const
{
    writer.Write<uint32_t>(uint32_t(instructions.size()));
    writer.WriteBytes(instructions.data(), instructions.size() * sizeof(ParticleInstruction));
    writer.Write<uint32_t>(uint32_t(constants.size()));
    writer.WriteBytes(constants.data(), constants.size() * sizeof(uint32_t));
    writer.Write<uint32_t>(uint32_t(inputs.size()));
    for (const ParticleProgramInput& input : inputs)
    {
        writer.Write<uint32_t>(writer.InternString(input.name));
        writer.Write<uint32_t>(input.width);
    }
    writer.Write<uint32_t>(uint32_t(roots.size()));
    writer.WriteBytes(roots.data(), roots.size() * sizeof(uint32_t));
    writer.Write<uint32_t>(uint32_t(meshes.size()));
    for (const ParticleProgramMesh& mesh : meshes)
        writer.Write<uint32_t>(writer.InternString(mesh.name));
}

bool ParticleProgram::LoadCooked(CookedReader& reader, ParticleProgram& program)
{
    program.Clear();
    ParticleProgram loaded;
    uint32_t count = 0;
    if (reader.ReadCount(count, sizeof(ParticleInstruction)))
    {
        loaded.instructions.resize(count);
        reader.ReadBytes(loaded.instructions.data(), uint64_t(count) * sizeof(ParticleInstruction));
    }
    if (reader.ReadCount(count, sizeof(uint32_t)))
    {
        loaded.constants.resize(count);
        reader.ReadBytes(loaded.constants.data(), uint64_t(count) * sizeof(uint32_t));
    }
    if (reader.ReadCount(count, 2 * sizeof(uint32_t)))
    {
        loaded.inputs.resize(count);
        for (ParticleProgramInput& input : loaded.inputs)
        {
            input.name = ReadProgramName(reader);
            reader.Read(input.width);
        }
    }
    if (reader.ReadCount(count, sizeof(uint32_t)))
    {
        loaded.roots.resize(count);
        reader.ReadBytes(loaded.roots.data(), uint64_t(count) * sizeof(uint32_t));
    }
    if (reader.ReadCount(count, sizeof(uint32_t)))
    {
        loaded.meshes.resize(count);
        for (ParticleProgramMesh& mesh : loaded.meshes)
            mesh.name = ReadProgramName(reader);
    }
    std::string message;
    if (reader.Failed || !loaded.Validate(message))
        return false;
    program = std::move(loaded);
    return true;
}
} // namespace Quillfern
