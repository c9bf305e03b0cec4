// Writing a GPU system's kernels from its particle programs. Each instruction becomes one precise vec4
// register (components past its width 0, as in the interpreter's register file); each program input
// becomes an expression over the tick's constants, the tick record and the particle's own words.
#include <Quillfern/VisualEffects/ParticleKernelSource.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>

namespace Quillfern::ParticleKernelSource
{
namespace
{
constexpr uint32_t KernelGroupSize = 64;

std::string KernelRegister(uint32_t index) { return fmt::format("r{}", index); }

// Operand o of an instruction, spread over four lanes when it is one wide.
std::string KernelBroadcast(const ParticleProgram& program, uint32_t operand)
{
    const std::string r = KernelRegister(operand);
    return program.instructions[operand].width == 1 ? r + ".xxxx" : r;
}

// Components past width become 0.
std::string KernelMasked(const std::string& expression, uint32_t width)
{
    switch (width)
    {
    case 1: return fmt::format("vec4(({}).x, 0.0, 0.0, 0.0)", expression);
    case 2: return fmt::format("vec4(({}).xy, 0.0, 0.0)", expression);
    case 3: return fmt::format("vec4(({}).xyz, 0.0)", expression);
    default: return expression;
    }
}

std::string KernelLane(const std::string& r, uint32_t k)
{
    static const char* const lanes[] = {".x", ".y", ".z", ".w"};
    return r + lanes[k & 3u];
}

// A value of width floats read from the constants at a byte offset, as a vec4.
std::string KernelConstantFloats(const std::string& offset, uint32_t width)
{
    std::string out = "vec4(";
    for (uint32_t k = 0; k < 4; ++k)
    {
        if (k > 0)
            out += ", ";
        out += k < width ? fmt::format("qfgF({} + {}u)", offset, 4 * k) : "0.0";
    }
    return out + ")";
}

std::string KernelScalar(const std::string& value) { return fmt::format("vec4({}, 0.0, 0.0, 0.0)", value); }

struct KernelWriter
{
    const CompiledEffect& effect;
    const EffectSystem& system;
    bool initialize = true;
    std::string error;
    bool usesMeshes = false;
    std::string events;          // the body's GPU-event sends, run once the particle's words are stored
    const EffectSystem* parent = nullptr;                   // the system whose GPU events feed this one
    const AssetList<ProgramSentAttribute>* parentSent = nullptr; // what those events carry

    bool Fail(std::string message)
    {
        if (error.empty())
            error = std::move(message);
        return false;
    }

    // A source attribute of a spawn from a GPU event: the parent's stored attribute of that name when its
    // events carry it (read at the sending particle's index), else the attribute's default, as the CPU side
    // fills an event spawn's record.
    std::string EventAttribute(const SourceAttribute& attribute)
    {
        const uint32_t width = std::min<uint32_t>(attribute.width, 4);
        if (parentSent != nullptr)
            for (const ProgramSentAttribute& sent : *parentSent)
                if (sent.attribute == attribute.name && sent.root >= 1 && sent.root - 1 < parent->attributes.size())
                {
                    const SystemAttribute& stored = parent->attributes[sent.root - 1];
                    std::string value = "vec4(";
                    for (uint32_t k = 0; k < 4; ++k)
                        value += (k > 0 ? ", " : "")
                                 + (k < std::min<uint32_t>(width, stored.width) ? fmt::format("qfgParentWord({}u)", stored.offset + k)
                                                                                 : std::string("0.0"));
                    return value + ")";
                }
        std::string value = "vec4(";
        const float defaults[4] = {attribute.defaultValue.x, attribute.defaultValue.y, attribute.defaultValue.z, attribute.defaultValue.w};
        for (uint32_t k = 0; k < 4; ++k)
            value += (k > 0 ? ", " : "")
                     + (k < width ? fmt::format("uintBitsToFloat(0x{:08X}u)", std::bit_cast<uint32_t>(defaults[k])) : std::string("0.0"));
        return value + ")";
    }

    // The expression of a program input, resolved by name in the order the CPU binding resolves it.
    bool InputExpression(const ParticleProgramInput& input, std::string& out)
    {
        uint32_t slot = 0;
        uint32_t width = 0;
        const std::string_view name = input.name;
        const auto sized = [&](uint32_t expected, std::string expression) {
            if (input.width != expected)
                return Fail(fmt::format("input '{}' is {} wide, where the value is {} wide", input.name, input.width, expected));
            out = std::move(expression);
            return true;
        };
        if (effect.FindInput(name, slot, width))
        {
            if (slot == EffectInputSlot::TimeParameters)
                return sized(width, KernelConstantFloats("0u", 4));
            if (slot == EffectInputSlot::SmoothDeltaTime)
                return sized(width, KernelConstantFloats("16u", 1));
            const uint32_t property = slot - EffectInputSlot::FirstProperty;
            if (property < effect.properties.size())
                return sized(width, KernelConstantFloats(fmt::format("{}u", effect.properties[property].offset),
                                                   std::min<uint32_t>(effect.properties[property].width, 4)));
            const uint32_t meshSlot = property - uint32_t(effect.properties.size());
            const EffectMeshPort& port = effect.meshes[meshSlot / 2];
            // The mesh record: vertex and index addresses, then the vertex count and the index count.
            return sized(width, KernelScalar(fmt::format("float(qfgU({}u))", uint64_t(port.recordOffset) + 16 + 4 * (meshSlot & 1u))));
        }
        static constexpr std::string_view keys[] = {"RandomKey/Particle", "RandomKey/ParticleConstant", "RandomKey/Effect",
                                                    "RandomKey/EffectConstant"};
        static constexpr const char* keyValues[] = {"qfpHash(qfgId ^ qfgFrameSeed)", "qfpHash(qfgId ^ qfgConstantSeed)",
                                                    "(qfgFrameSeed ^ 0x9E3779B9u)", "(qfgConstantSeed ^ 0x9E3779B9u)"};
        for (uint32_t k = 0; k < 4; ++k)
            if (name == keys[k])
                return sized(1, KernelScalar(fmt::format("uintBitsToFloat({})", keyValues[k])));
        static constexpr std::string_view space[] = {"Space/Foreign/X", "Space/Foreign/Y", "Space/Foreign/Z"};
        for (uint32_t k = 0; k < 3; ++k)
            if (name == space[k])
                return sized(4, fmt::format("qfgForeign[{}]", k));
        if (name == "Attribute/particleId")
            return sized(1, KernelScalar("float(qfgId)"));
        if (initialize && parent != nullptr && (name == "Attribute/spawnIndex" || name == "SourceAttribute/spawnCount"))
            return Fail(fmt::format("input '{}': a GPU event spawns one particle and carries no count", input.name));
        if (initialize && parent != nullptr && name.starts_with("SourceAttribute/"))
            for (const SourceAttribute& attribute : system.sourceAttributes)
                if (name.substr(16) == attribute.name)
                    return sized(attribute.width, EventAttribute(attribute));
        if (initialize && name == "Attribute/spawnIndex")
            return sized(1, KernelScalar("float(qfgSpawnIndex)"));
        if (initialize && name == "SourceAttribute/spawnCount")
            return sized(1, KernelScalar("float(qfgU(qfgSource))"));
        if (!initialize && name.starts_with("Attribute/"))
            for (const SystemAttribute& attribute : system.attributes)
                if (name.substr(10) == attribute.name)
                {
                    std::string value = "vec4(";
                    for (uint32_t k = 0; k < 4; ++k)
                        value += (k > 0 ? ", " : "")
                                 + (k < std::min<uint32_t>(attribute.width, 4) ? fmt::format("qfgWord({}u)", attribute.offset + k)
                                                                                 : std::string("0.0"));
                    return sized(attribute.width, value + ")");
                }
        if (initialize && name.starts_with("SourceAttribute/"))
            for (const SourceAttribute& attribute : system.sourceAttributes)
                if (name.substr(16) == attribute.name)
                    return sized(attribute.width, KernelConstantFloats(fmt::format("qfgSource + {}u", attribute.byteOffset),
                                                                 std::min<uint32_t>(attribute.width, 4)));
        return Fail(fmt::format("input '{}' names nothing a kernel reads", input.name));
    }

    bool MeshRecord(const ParticleProgram& program, uint32_t mesh, std::string& offset)
    {
        if (mesh >= program.meshes.size())
            return Fail("a mesh op names no mesh of its program");
        for (const EffectMeshPort& port : effect.meshes)
            if (port.name == program.meshes[mesh].name)
            {
                offset = fmt::format("{}u", port.recordOffset);
                usesMeshes = true;
                return true;
            }
        return Fail(fmt::format("mesh '{}' isn't a mesh port of the effect", program.meshes[mesh].name));
    }

    bool Instruction(const ParticleProgram& program, uint32_t i, std::string& out)
    {
        const ParticleInstruction& in = program.instructions[i];
        const uint32_t W = in.width;
        const uint32_t P = in.payload;
        const ParticleOp op = ParticleOp(in.op);
        const auto operand = [&](uint32_t k) { return KernelBroadcast(program, in.operands[k]); };
        const auto own = [&](uint32_t k) { return KernelRegister(in.operands[k]); };
        const auto width = [&](uint32_t k) { return uint32_t(program.instructions[in.operands[k]].width); };
        std::string e;
        switch (op)
        {
        case ParticleOp::Const:
        {
            e = "vec4(";
            for (uint32_t k = 0; k < 4; ++k)
                e += (k > 0 ? ", " : "")
                     + (k < W ? fmt::format("uintBitsToFloat(0x{:08X}u)", program.constants[P + k]) : std::string("0.0"));
            e += ")";
            break;
        }
        case ParticleOp::Input:
            if (P >= program.inputs.size())
                return Fail("an input op names no input of its program");
            if (!InputExpression(program.inputs[P], e))
                return false;
            break;
        case ParticleOp::Negate: e = "-" + operand(0); break;
        case ParticleOp::Abs: e = fmt::format("abs({})", operand(0)); break;
        case ParticleOp::Sign: e = fmt::format("qfpSign({})", operand(0)); break;
        case ParticleOp::Floor: e = fmt::format("floor({})", operand(0)); break;
        case ParticleOp::Ceil: e = fmt::format("ceil({})", operand(0)); break;
        case ParticleOp::Round: e = fmt::format("roundEven({})", operand(0)); break;
        case ParticleOp::Trunc: e = fmt::format("trunc({})", operand(0)); break;
        case ParticleOp::Frac: e = fmt::format("qfpFrac({})", operand(0)); break;
        case ParticleOp::Saturate: e = fmt::format("qfpSaturate({})", operand(0)); break;
        case ParticleOp::Sqrt: e = fmt::format("sqrt({})", operand(0)); break;
        case ParticleOp::Rsqrt: e = fmt::format("(vec4(1.0) / sqrt({}))", operand(0)); break;
        case ParticleOp::Rcp: e = fmt::format("(vec4(1.0) / {})", operand(0)); break;
        case ParticleOp::Exp: e = fmt::format("exp({})", operand(0)); break;
        case ParticleOp::Exp2: e = fmt::format("exp2({})", operand(0)); break;
        case ParticleOp::Log: e = fmt::format("log({})", operand(0)); break;
        case ParticleOp::Log2: e = fmt::format("log2({})", operand(0)); break;
        case ParticleOp::Log10: e = fmt::format("(log2({}) * 0.30102999566)", operand(0)); break;
        case ParticleOp::Sin: e = fmt::format("sin({})", operand(0)); break;
        case ParticleOp::Cos: e = fmt::format("cos({})", operand(0)); break;
        case ParticleOp::Tan: e = fmt::format("tan({})", operand(0)); break;
        case ParticleOp::Asin: e = fmt::format("asin({})", operand(0)); break;
        case ParticleOp::Acos: e = fmt::format("acos({})", operand(0)); break;
        case ParticleOp::Atan: e = fmt::format("atan({})", operand(0)); break;
        case ParticleOp::Sinh: e = fmt::format("qfpSinh({})", operand(0)); break;
        case ParticleOp::Cosh: e = fmt::format("qfpCosh({})", operand(0)); break;
        case ParticleOp::Tanh: e = fmt::format("tanh({})", operand(0)); break;
        case ParticleOp::Add: e = fmt::format("({} + {})", operand(0), operand(1)); break;
        case ParticleOp::Sub: e = fmt::format("({} - {})", operand(0), operand(1)); break;
        case ParticleOp::Mul: e = fmt::format("({} * {})", operand(0), operand(1)); break;
        case ParticleOp::Div: e = fmt::format("({} / {})", operand(0), operand(1)); break;
        case ParticleOp::Pow: e = fmt::format("qfpPow({}, {})", operand(0), operand(1)); break;
        case ParticleOp::Min: e = fmt::format("qfpMin({}, {})", operand(0), operand(1)); break;
        case ParticleOp::Max: e = fmt::format("qfpMax({}, {})", operand(0), operand(1)); break;
        case ParticleOp::Fmod: e = fmt::format("qfpFmod({}, {})", operand(0), operand(1)); break;
        case ParticleOp::Atan2: e = fmt::format("qfpAtan2({}, {})", operand(0), operand(1)); break;
        case ParticleOp::Step: e = fmt::format("vec4(lessThanEqual({}, {}))", operand(0), operand(1)); break;
        case ParticleOp::Lerp:
            e = fmt::format("({0} + {2} * ({1} - {0}))", operand(0), operand(1), operand(2));
            break;
        case ParticleOp::Clamp: e = fmt::format("qfpClamp({}, {}, {})", operand(0), operand(1), operand(2)); break;
        case ParticleOp::Smoothstep: e = fmt::format("qfpSmoothstep({}, {}, {})", operand(0), operand(1), operand(2)); break;
        case ParticleOp::Dot:
        {
            // The sum starts from the first product, as the interpreter's does.
            std::string sum = fmt::format("{} * {}", KernelLane(own(0), 0), KernelLane(own(1), 0));
            for (uint32_t k = 1; k < width(0); ++k)
                sum = fmt::format("({}) + {} * {}", sum, KernelLane(own(0), k), KernelLane(own(1), k));
            e = KernelScalar(sum);
            break;
        }
        case ParticleOp::Cross:
        {
            const std::string a = own(0), b = own(1);
            e = fmt::format("vec4({0}.y * {1}.z - {0}.z * {1}.y, {0}.z * {1}.x - {1}.z * {0}.x, {0}.x * {1}.y - {1}.x * {0}.y, 0.0)", a, b);
            break;
        }
        case ParticleOp::Length:
        case ParticleOp::Normalize:
        {
            std::string sum = "0.0";
            for (uint32_t k = 0; k < width(0); ++k)
                sum = fmt::format("({}) + {} * {}", sum, KernelLane(own(0), k), KernelLane(own(0), k));
            e = op == ParticleOp::Length ? KernelScalar(fmt::format("sqrt({})", sum)) : fmt::format("({} / sqrt({}))", own(0), sum);
            break;
        }
        case ParticleOp::Distance:
        {
            std::string sum = "0.0";
            for (uint32_t k = 0; k < width(0); ++k)
                sum = fmt::format("({0}) + ({1} - {2}) * ({1} - {2})", sum, KernelLane(own(0), k), KernelLane(own(1), k));
            e = KernelScalar(fmt::format("sqrt({})", sum));
            break;
        }
        case ParticleOp::Reflect:
        {
            std::string d = fmt::format("{} * {}", KernelLane(own(1), 0), KernelLane(own(0), 0));
            for (uint32_t k = 1; k < W; ++k)
                d = fmt::format("({}) + {} * {}", d, KernelLane(own(1), k), KernelLane(own(0), k));
            e = fmt::format("({} * (-2.0 * ({})) + {})", own(1), d, own(0));
            break;
        }
        case ParticleOp::Swizzle:
        {
            e = "vec4(";
            for (uint32_t k = 0; k < 4; ++k)
                e += (k > 0 ? ", " : "") + (k < W ? KernelLane(own(0), (P >> (4 + 2 * k)) & 3u) : std::string("0.0"));
            e += ")";
            break;
        }
        case ParticleOp::Construct:
        {
            std::vector<std::string> parts;
            for (uint32_t o = 0; o < in.operandCount; ++o)
                for (uint32_t k = 0; k < width(o) && parts.size() < 4; ++k)
                    parts.push_back(KernelLane(own(o), k));
            while (parts.size() < 4)
                parts.emplace_back("0.0");
            e = fmt::format("vec4({}, {}, {}, {})", parts[0], parts[1], parts[2], parts[3]);
            break;
        }
        case ParticleOp::Less: e = KernelScalar(fmt::format("float({}.x < {}.x)", own(0), own(1))); break;
        case ParticleOp::LessEqual: e = KernelScalar(fmt::format("float({}.x <= {}.x)", own(0), own(1))); break;
        case ParticleOp::Equal: e = KernelScalar(fmt::format("float({}.x == {}.x)", own(0), own(1))); break;
        case ParticleOp::And: e = KernelScalar(fmt::format("float(qfpTruth({}.x) && qfpTruth({}.x))", own(0), own(1))); break;
        case ParticleOp::Or: e = KernelScalar(fmt::format("float(qfpTruth({}.x) || qfpTruth({}.x))", own(0), own(1))); break;
        case ParticleOp::Not: e = KernelScalar(fmt::format("float({}.x == 0.0)", own(0))); break;
        case ParticleOp::IsNan: e = KernelScalar(fmt::format("float(isnan({}.x))", own(0))); break;
        case ParticleOp::IsInf: e = KernelScalar(fmt::format("float(isinf({}.x))", own(0))); break;
        case ParticleOp::Select: e = fmt::format("(({}.x == 0.0) ? {} : {})", own(0), operand(2), operand(1)); break;
        case ParticleOp::All:
        case ParticleOp::Any:
        {
            std::string truth;
            for (uint32_t k = 0; k < width(0); ++k)
                truth += (k > 0 ? (op == ParticleOp::All ? " && " : " || ") : "") + fmt::format("qfpTruth({})", KernelLane(own(0), k));
            e = KernelScalar(fmt::format("float({})", truth));
            break;
        }
        case ParticleOp::Random: e = KernelScalar(fmt::format("qfpRandom({}.x, {}.x, {}u)", own(0), own(1), P)); break;
        case ParticleOp::ValueNoise: e = KernelScalar(fmt::format("qfpValueNoise2D({0}u, {1}.x, {1}.y)", P, own(0))); break;
        case ParticleOp::GradientNoise: e = KernelScalar(fmt::format("qfpGradientNoise2D({0}u, {1}.x, {1}.y)", P, own(0))); break;
        case ParticleOp::Voronoi:
            e = fmt::format("vec4(qfpVoronoi2D({0}u, {1}.x, {1}.y, {2}.x, {3}.x), 0.0, 0.0)", P, own(0), own(1), own(2));
            break;
        case ParticleOp::FractalNoise:
            e = fmt::format("qfpFractalNoise({}u, {}u, {}.xyz, {}.xyz, {}.x)", P, width(0), own(0), own(1), own(2));
            break;
        case ParticleOp::CurlNoise:
            e = fmt::format("qfpCurlNoise({}u, {}u, {}.xyz, {}.xyz, {}.x)", P, width(0), own(0), own(1), own(2));
            break;
        case ParticleOp::MeshIndex:
        {
            std::string record;
            if (!MeshRecord(program, P, record))
                return false;
            e = KernelScalar(fmt::format("qfgMeshIndex({}, {}.x)", record, own(0)));
            break;
        }
        case ParticleOp::MeshVertex:
        {
            std::string record;
            if (!MeshRecord(program, P >> 3, record))
                return false;
            e = fmt::format("qfgMeshVertex({}, {}u, {}.x)", record, P & 7u, own(0));
            break;
        }
        default: return Fail(fmt::format("op {} has no kernel form", uint32_t(in.op)));
        }
        out = fmt::format("    precise vec4 {} = {};\n", KernelRegister(i), KernelMasked(e, W));
        return true;
    }

    // The program body, then the particle's fate: alive, its words and its bounds.
    bool Body(const ParticleProgram& program, uint32_t sphereRoot, std::string& out)
    {
        if (program.instructions.empty() || program.roots.empty())
            return Fail(fmt::format("it has no {} program to run", initialize ? "initialize" : "update"));
        if (program.roots.size() < system.attributes.size() + 1)
            return Fail(fmt::format("its {} program doesn't answer whether its particle lives and each attribute it stores",
                                    initialize ? "initialize" : "update"));
        // The CPU side's rule for its roots: root 0 says whether the particle lives, root 1 + j is attribute j.
        bool answers = program.instructions[program.roots[0]].width == 1;
        for (size_t a = 0; a < system.attributes.size(); ++a)
            answers = answers && program.roots[a + 1] < program.instructions.size()
                      && program.instructions[program.roots[a + 1]].width == system.attributes[a].width;
        if (!answers)
            return Fail(fmt::format("its {} program doesn't answer whether its particle lives and each attribute it stores",
                                    initialize ? "initialize" : "update"));
        for (uint32_t i = 0; i < program.instructions.size(); ++i)
        {
            std::string line;
            if (!Instruction(program, i, line))
                return false;
            out += line;
        }
        for (uint32_t root : program.roots)
            if (root >= program.instructions.size())
                return Fail("a root points at no instruction");
        std::string stores;
        for (size_t a = 0; a < system.attributes.size(); ++a)
        {
            const SystemAttribute& attribute = system.attributes[a];
            bool idColumn = false;
            for (const SystemAttribute& other : system.attributes)
                if (other.name == "particleId")
                    idColumn = other.offset == attribute.offset;
            if (idColumn)
            {
                stores += fmt::format("    qfgStore({}u, qfgId);\n", attribute.offset);
                continue;
            }
            const std::string root = KernelRegister(program.roots[a + 1]);
            for (uint32_t k = 0; k < std::min<uint32_t>(attribute.width, 4); ++k)
                stores += fmt::format("    qfgStore({}u, floatBitsToUint({}));\n", attribute.offset + k, KernelLane(root, k));
        }
        // The CPU side sends a dying particle's events with the values it computed. An update that sends
        // events stores those values before the particle dies, so the children read them at its index (which
        // no spawn takes before the next tick). A spawn has no index before it takes one: one that dies at
        // birth, or finds every index taken, sends nothing on the device.
        const bool early = !initialize && !events.empty();
        if (early)
            out += stores + events;
        out += fmt::format("    if ({}.x == 0.0)\n    {{\n        qfgDie(slot);\n        return;\n    }}\n", KernelRegister(program.roots[0]));
        out += "    const uint index = qfgTake(slot);\n    if (index == 0xFFFFFFFFu)\n        return;\n";
        out += "    qfgIndex = index;\n";
        if (!early)
            out += stores + events;
        if (sphereRoot != EffectNoIndex && system.measuresBounds)
        {
            if (uint64_t(sphereRoot) + 1 >= program.roots.size())
                return Fail("its sphere root is past its program's roots");
            out += fmt::format("    qfgGrowBounds(slot, {}.xyz, {}.x);\n", KernelRegister(program.roots[sphereRoot]),
                               KernelRegister(program.roots[sphereRoot + 1]));
        }
        return true;
    }
};

// The helpers every generated kernel shares: the tick's constants read as words (0 past their end), the
// foreign-space rows, the particle's words, mesh views, and the list and bounds updates.
constexpr std::string_view KernelPrelude = R"(layout(set = 0, binding = 0) buffer QfgLists { uint words[]; } qfgLists;
layout(set = 0, binding = 1) buffer QfgAttributes { uint words[]; } qfgAttributes;
#include "Particles.glslh"
#include "ParticlePrograms.glslh"

#ifdef QUILLFERN_COMPUTE
layout(local_size_x = 64) in;

qfnParticleTick qfgTick;
uint qfgId = 0u;
uint qfgSpawnIndex = 0u;
uint qfgSource = 0u;
uint qfgSlot = 0u;
uint qfgIndex = 0u;
uint qfgFrameSeed = 0u;
uint qfgConstantSeed = 0u;
vec4 qfgForeign[3];

uint qfgU(uint offset)
{
    if (qfgTick.constantsAddress == uint64_t(0) || uint64_t(offset) + uint64_t(4) > uint64_t(qfgTick.constantsSize) || (offset & 3u) != 0u)
        return 0u;
    return qfnParticleWordBuffer(qfgTick.constantsAddress).words[offset >> 2];
}
float qfgF(uint offset) { return uintBitsToFloat(qfgU(offset)); }
float qfgWord(uint column) { return uintBitsToFloat(qfgAttributes.words[qfnParticleAttributeWord(qfgSlot, qfgIndex, column)]); }
void qfgStore(uint column, uint bits) { qfgAttributes.words[qfnParticleAttributeWord(qfgSlot, qfgIndex, column)] = bits; }

// The seeds of the tick and the rows that turn a position of the other space into the system's.
void qfgBegin(uint slot, bool worldSpace)
{
    qfgSlot = slot;
    const uint seed = qfgU(28u);
    qfgFrameSeed = qfpHash(qfpHash(qfgTick.tickCounter + 1u) ^ seed);
    qfgConstantSeed = qfpHash(seed);
    vec4 rows[3] = vec4[3](vec4(qfgF(32u), qfgF(36u), qfgF(40u), qfgF(44u)), vec4(qfgF(48u), qfgF(52u), qfgF(56u), qfgF(60u)),
                           vec4(qfgF(64u), qfgF(68u), qfgF(72u), qfgF(76u)));
    if (worldSpace)
    {
        qfgForeign = rows;
        return;
    }
    const float a = rows[0].x, b = rows[0].y, c = rows[0].z;
    const float d = rows[1].x, e = rows[1].y, f = rows[1].z;
    const float g = rows[2].x, h = rows[2].y, i = rows[2].z;
    precise float c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    precise float det = a * c00 + b * c01 + c * c02;
    precise float inv = 1.0 / det;
    precise vec3 m0 = vec3(c00 * inv, -(b * i - c * h) * inv, (b * f - c * e) * inv);
    precise vec3 m1 = vec3(c01 * inv, (a * i - c * g) * inv, -(a * f - c * d) * inv);
    precise vec3 m2 = vec3(c02 * inv, -(a * h - b * g) * inv, (a * e - b * d) * inv);
    const vec3 t = vec3(rows[0].w, rows[1].w, rows[2].w);
    precise float w0 = -(m0.x * t.x + m0.y * t.y + m0.z * t.z);
    precise float w1 = -(m1.x * t.x + m1.y * t.y + m1.z * t.z);
    precise float w2 = -(m2.x * t.x + m2.y * t.y + m2.z * t.z);
    qfgForeign[0] = vec4(m0, w0);
    qfgForeign[1] = vec4(m1, w1);
    qfgForeign[2] = vec4(m2, w2);
}

// A float index into an unsigned one: saturating above, 0 for NaN and anything not above 0.
uint qfgMeshIndexOf(float v)
{
    if (v >= 4294967296.0)
        return 0xFFFFFFFFu;
    if (!(v > 0.0))
        return 0u;
    return uint(v);
}
uint64_t qfgMeshAddress(uint record, uint at) { return uint64_t(qfgU(record + at)) | (uint64_t(qfgU(record + at + 4u)) << 32); }
float qfgMeshIndex(uint record, float at)
{
    const uint n = qfgMeshIndexOf(at);
    const uint64_t indices = qfgMeshAddress(record, 8u);
    if (indices == uint64_t(0) || n >= qfgU(record + 20u))
        return 0.0;
    return float(qfnParticleWordBuffer(indices).words[n]);
}
// Vertex words (52-byte vertices): 0-2 position, 3 u, 4-6 normal, 7 v, 8-11 tangent, 12 colour bytes.
vec4 qfgMeshVertex(uint record, uint part, float at)
{
    const uint n = qfgMeshIndexOf(at);
    const uint64_t vertices = qfgMeshAddress(record, 0u);
    if (vertices == uint64_t(0) || n >= qfgU(record + 16u))
        return vec4(0.0);
    qfnParticleWordBuffer words = qfnParticleWordBuffer(vertices + uint64_t(n) * uint64_t(52));
    if (part == 0u)
        return vec4(uintBitsToFloat(words.words[0]), uintBitsToFloat(words.words[1]), uintBitsToFloat(words.words[2]), 0.0);
    if (part == 1u)
        return vec4(uintBitsToFloat(words.words[4]), uintBitsToFloat(words.words[5]), uintBitsToFloat(words.words[6]), 0.0);
    if (part == 2u)
        return vec4(uintBitsToFloat(words.words[8]), uintBitsToFloat(words.words[9]), uintBitsToFloat(words.words[10]),
                    uintBitsToFloat(words.words[11]));
    if (part == 3u)
    {
        const uint colour = words.words[12];
        return vec4(float(colour & 255u), float((colour >> 8) & 255u), float((colour >> 16) & 255u), float(colour >> 24)) / 255.0;
    }
    return vec4(uintBitsToFloat(words.words[3]), uintBitsToFloat(words.words[7]), 0.0, 0.0);
}

// The bounds grow by a sphere whose six extremes are finite and whose radius isn't below 0 (nor NaN).
void qfgGrowBounds(uint slot, vec3 centre, float radius)
{
    precise vec3 low = centre - vec3(radius);
    precise vec3 high = centre + vec3(radius);
    if (!(radius >= 0.0) || any(isinf(low)) || any(isnan(low)) || any(isinf(high)) || any(isnan(high)))
        return;
    const uint bounds = qfnParticleTickBoundsWord(slot);
    for (uint k = 0u; k < 3u; ++k)
    {
        atomicMin(qfgLists.words[bounds + k], qfnParticleEncode(low[k]));
        atomicMax(qfgLists.words[bounds + 3u + k], qfnParticleEncode(high[k]));
    }
}

// Appends a living particle to the list the arguments step makes current.
void qfgKeep(uint slot, uint index)
{
    const uint list = 1u - (qfgTick.parity & 1u);
    const uint place = atomicAdd(qfgLists.words[qfnParticleListsBase(slot) + list], 1u);
    qfgLists.words[qfnParticleListWord(slot, list) + place] = index;
}
)";

// What both initialize kernels spawn with.
constexpr std::string_view SpawnHelpers = R"(
// A spawn that dies at birth takes no index.
void qfgDie(uint slot) {}

// An index from the dead stack, or none when every index is taken (the spawn is dropped).
uint qfgTake(uint slot)
{
    const uint base = qfnParticleListsBase(slot);
    const uint free = atomicAdd(qfgLists.words[base + 2u], 0xFFFFFFFFu);
    if (free == 0u || free > qfnParticle.capacity)
    {
        atomicAdd(qfgLists.words[base + 2u], 1u);
        return 0xFFFFFFFFu;
    }
    atomicAdd(qfgLists.words[base + 3u], 1u);
    return qfgLists.words[qfnParticleDeadWord(slot) + free - 1u];
}
)";

constexpr std::string_view InitializeHelpers = R"(
void main()
{
    uint slot;
    if (!qfnParticleRunningSlot(slot, qfgTick) || gl_GlobalInvocationID.x >= qfgTick.spawnCount)
        return;
    qfgBegin(slot, WORLD_SPACE);
    // Spawn j belongs to the first source record whose counts reach past it; spawns beyond them all stay
    // with the last record.
    const uint j = gl_GlobalInvocationID.x;
    const uint records = qfgU(20u);
    uint record = 0u;
    uint64_t start = uint64_t(0);
    uint64_t end = uint64_t(qfgU(FRAME_BLOCK));
    while (uint64_t(j) >= end && record + 1u < records)
    {
        ++record;
        start = end;
        end += uint64_t(qfgU(FRAME_BLOCK + record * RECORD_BYTES));
    }
    qfgId = qfgU(24u) + j;
    qfgSpawnIndex = uint(uint64_t(j) - start);
    qfgSource = FRAME_BLOCK + record * RECORD_BYTES;
)";

constexpr std::string_view UpdateHelpers = R"(
// A particle whose update answers 0 goes back on the dead stack.
void qfgDie(uint slot)
{
    const uint dead = atomicAdd(qfgLists.words[qfnParticleListsBase(slot) + 2u], 1u);
    qfgLists.words[qfnParticleDeadWord(slot) + dead] = qfgIndex;
}

uint qfgTake(uint slot) { return qfgIndex; }

void main()
{
    uint slot;
    if (!qfnParticleRunningSlot(slot, qfgTick))
        return;
    const uint base = qfnParticleListsBase(slot);
    const uint parity = qfgTick.parity & 1u;
    if (gl_GlobalInvocationID.x >= min(qfgLists.words[base + parity], qfnParticle.capacity))
        return;
    qfgBegin(slot, WORLD_SPACE);
    qfgIndex = qfgLists.words[qfnParticleListWord(slot, parity) + gl_GlobalInvocationID.x];
    qfgId = ID_COLUMN == 0xFFFFFFFFu ? 0u : qfgAttributes.words[qfnParticleAttributeWord(slot, qfgIndex, ID_COLUMN)];
)";

// The initialize kernel of a system its parent's GPU events feed: one spawn per incoming event, dispatched
// over the events by the arguments the parent's kernels raised. Its particle ids continue from the events
// of earlier ticks (the event list's second word, which the arguments kernel advances).
constexpr std::string_view EventInitializeHelpers = R"(
layout(set = 0, binding = PARENT_SLOT) buffer QfgParentAttributes { uint words[]; } qfgParentAttributes;
// A system with a parent is never instanced, so the parent's particles are in slot 0 of its batch.
uint qfgParentIndex = 0u;
float qfgParentWord(uint column)
{
    return uintBitsToFloat(qfgParentAttributes.words[column * qfnParticle.parentCapacity + qfgParentIndex]);
}

void main()
{
    uint slot;
    if (!qfnParticleRunningSlot(slot, qfgTick) || qfnParticle.hasParent == 0u)
        return;
    const uint events = qfnParticleEventWord(slot);
    const uint j = gl_GlobalInvocationID.x;
    if (j >= min(qfgLists.words[events], qfnParticle.capacity))
        return;
    qfgBegin(slot, WORLD_SPACE);
    qfgParentIndex = qfgLists.words[events + 2u + j];
    qfgId = qfgLists.words[events + 1u] + j;
    qfgSpawnIndex = 0u;
    qfgSource = 0u;
)";

// The sends of one program to the children its phase targets: the buffers of each child, a function that
// appends events to its incoming list and raises its spawn dispatch, and the body's calls.
bool KernelEvents(const CompiledEffect& effect, uint32_t systemIndex, bool initialize, std::string& helpers, std::string& calls,
                  std::string& error)
{
    const EffectSystem& system = effect.systems[systemIndex];
    const ParticleProgram& program = initialize ? system.initializeProgram : system.updateProgram;
    const AssetList<ProgramSentEvent>& sent = initialize ? system.initializeSentEvents : system.updateSentEvents;
    const AssetList<ProgramSentAttribute>& carried = initialize ? system.initializeSentAttributes : system.updateSentAttributes;
    const AssetList<EffectEventTarget>& targets = initialize ? system.initializeEventTargets : system.updateEventTargets;
    if (targets.empty())
    {
        if (!sent.empty() || !carried.empty())
        {
            error = "it sends events to listeners, which only the CPU side delivers";
            return false;
        }
        return true;
    }
    // A child's incoming list holds particle indices and nothing else: it can't tell two events apart.
    if (sent.size() > 1)
    {
        error = "it sends more than one event to its children, which GPU events can't tell apart";
        return false;
    }
    // A GPU event carries the sending particle's index; its children read the particle's stored words.
    for (const ProgramSentAttribute& attribute : carried)
        if (attribute.root == 0 || attribute.root > system.attributes.size()
            || system.attributes[attribute.root - 1].width != attribute.width)
        {
            error = fmt::format("its events carry '{}', which isn't an attribute its particle stores", attribute.attribute);
            return false;
        }
    if (sent.empty())
        return true;
    if (sent[0].root >= program.roots.size() || program.roots[sent[0].root] >= program.instructions.size()
        || program.instructions[program.roots[sent[0].root]].width != 1)
    {
        error = "the count of an event it sends isn't a scalar root of its program";
        return false;
    }
    const std::string count = KernelRegister(program.roots[sent[0].root]);
    for (size_t t = 0; t < targets.size(); ++t)
    {
        const EffectEventTarget& target = targets[t];
        if (target.system <= systemIndex || target.system >= effect.systems.size() || effect.systems[target.system].parent != systemIndex)
        {
            error = "a system appends GPU events to one that isn't its child";
            return false;
        }
        const EffectSystem& child = effect.systems[target.system];
        // Words of the child's slot 0 (a system with a parent or children is never instanced): its incoming
        // events after the header, both lists, the dead stack and the strips, and the event spawn's dispatch
        // after its own dispatch and the draw blocks (one even without outputs).
        const uint64_t eventWord = 4 + 3ull * child.capacity + 6ull * child.stripCount;
        const uint64_t argumentsWord = 3 + 4ull * std::max<size_t>(child.outputs.size(), 1);
        helpers += fmt::format(R"(
layout(set = 0, binding = {1}) buffer QfgEventLists{0} {{ uint words[]; }} qfgEventLists{0};
layout(set = 0, binding = {2}) buffer QfgEventArguments{0} {{ uint words[]; }} qfgEventArguments{0};
// Appends count events from the current particle to child '{3}'; events past its capacity are dropped.
void qfgSend{0}(uint count)
{{
    const uint first = atomicAdd(qfgEventLists{0}.words[{4}u], count);
    if (first >= {5}u)
        return;
    const uint end = min(first + min(count, {5}u), {5}u);
    for (uint e = first; e < end; ++e)
        qfgEventLists{0}.words[{4}u + 2u + e] = qfgIndex;
    atomicMax(qfgEventArguments{0}.words[{6}u], (end + 63u) / 64u);
}}
)",
                               t, target.listsSlot, target.argumentsSlot, child.name, eventWord, child.capacity, argumentsWord);
        // As on the CPU side: a count below 1 (or NaN) sends nothing, above it its whole part.
        calls += fmt::format("    if ({0}.x >= 1.0)\n        qfgSend{1}({0}.x >= 4294967040.0 ? 4294967040u : uint({0}.x));\n", count, t);
    }
    return true;
}

// The parent of a system its GPU events feed, and what the parent's events carry.
bool KernelParent(const CompiledEffect& effect, uint32_t systemIndex, const EffectSystem*& parent,
                  const AssetList<ProgramSentAttribute>*& sent, std::string& error)
{
    const EffectSystem& system = effect.systems[systemIndex];
    if (system.parent >= systemIndex || system.parentAttributesSlot == EffectNoIndex)
    {
        error = "a system a GPU event feeds has no parent before it simulated on the GPU, or is fed by spawners or events too";
        return false;
    }
    parent = &effect.systems[system.parent];
    for (const bool initialize : {true, false})
        for (const EffectEventTarget& target : initialize ? parent->initializeEventTargets : parent->updateEventTargets)
            if (target.system == systemIndex)
            {
                const AssetList<ProgramSentAttribute>& carried =
                    initialize ? parent->initializeSentAttributes : parent->updateSentAttributes;
                // Both of the parent's kernels may feed the child, but the child reads one set of names.
                const auto sameName = [](const ProgramSentAttribute& a, const ProgramSentAttribute& b) {
                    return a.attribute == b.attribute && a.root == b.root;
                };
                if (sent != nullptr && !std::equal(sent->begin(), sent->end(), carried.begin(), carried.end(), sameName))
                {
                    error = "both of its parent's programs send it events that carry different attributes";
                    return false;
                }
                sent = &carried;
            }
    return true;
}

void KernelReplaceAll(std::string& text, std::string_view what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

AgreementClass KernelMax(AgreementClass a, AgreementClass b) { return a > b ? a : b; }

// The classes of one program's registers, given the classes of the system's attributes.
std::vector<AgreementClass> KernelClassifyProgram(const CompiledEffect& effect, const EffectSystem& system, const ParticleProgram& program,
                                            bool initialize, const std::vector<AgreementClass>& attributes)
{
    std::vector<AgreementClass> classes(program.instructions.size(), AgreementClass::Exact);
    for (size_t i = 0; i < program.instructions.size(); ++i)
    {
        const ParticleInstruction& in = program.instructions[i];
        const ParticleOp op = ParticleOp(in.op);
        AgreementClass c = AgreementClass::Exact;
        for (uint32_t k = 0; k < in.operandCount && k < 4; ++k)
            if (in.operands[k] < i)
                c = KernelMax(c, classes[in.operands[k]]);
        if (op == ParticleOp::Input && in.payload < program.inputs.size())
        {
            const std::string_view name = program.inputs[in.payload].name;
            const bool whole = name.starts_with("RandomKey/") || name == "Attribute/particleId"
                               || (initialize && (name == "Attribute/spawnIndex" || name == "SourceAttribute/spawnCount"))
                               || name.ends_with("/VertexCount") || name.ends_with("/IndexCount");
            c = whole ? AgreementClass::Exact : AgreementClass::Arithmetic;
            uint32_t slot = 0, width = 0;
            if (!whole && !initialize && !effect.FindInput(name, slot, width) && name.starts_with("Attribute/"))
                for (size_t a = 0; a < system.attributes.size(); ++a)
                    if (name.substr(10) == system.attributes[a].name)
                    {
                        c = KernelMax(AgreementClass::Arithmetic, attributes[a]);
                        break;
                    }
        }
        switch (op)
        {
        case ParticleOp::Div: case ParticleOp::Rcp: case ParticleOp::Sqrt: case ParticleOp::Rsqrt: case ParticleOp::Length:
        case ParticleOp::Distance: case ParticleOp::Normalize: case ParticleOp::Reflect: case ParticleOp::Smoothstep:
            c = KernelMax(c, AgreementClass::Arithmetic);
            break;
        case ParticleOp::Exp: case ParticleOp::Exp2: case ParticleOp::Log: case ParticleOp::Log2: case ParticleOp::Log10:
        case ParticleOp::Sin: case ParticleOp::Cos: case ParticleOp::Tan: case ParticleOp::Asin: case ParticleOp::Acos:
        case ParticleOp::Atan: case ParticleOp::Sinh: case ParticleOp::Cosh: case ParticleOp::Tanh: case ParticleOp::Pow:
        case ParticleOp::Fmod: case ParticleOp::Atan2: case ParticleOp::ValueNoise: case ParticleOp::GradientNoise:
        case ParticleOp::Voronoi: case ParticleOp::FractalNoise: case ParticleOp::CurlNoise:
            c = AgreementClass::Transcendental;
            break;
        default: break;
        }
        classes[i] = c;
    }
    return classes;
}
} // namespace

bool Write(const CompiledEffect& effect, uint32_t systemIndex, bool initialize, std::string& glsl, std::string& error)
{
    if (systemIndex >= effect.systems.size())
    {
        error = "no such system";
        return false;
    }
    const EffectSystem& system = effect.systems[systemIndex];
    KernelWriter writer{effect, system, initialize, {}, false, {}, nullptr, nullptr};
    const ParticleProgram& program = initialize ? system.initializeProgram : system.updateProgram;
    std::string eventHelpers;
    if (!KernelEvents(effect, systemIndex, initialize, eventHelpers, writer.events, error))
        return false;
    if (initialize && system.parent != EffectNoIndex
        && !KernelParent(effect, systemIndex, writer.parent, writer.parentSent, error))
        return false;
    std::string body;
    if (!writer.Body(program, initialize ? system.initializeSphereRoot : system.updateSphereRoot, body))
    {
        error = writer.error;
        return false;
    }
    uint32_t idColumn = EffectNoIndex;
    for (const SystemAttribute& attribute : system.attributes)
        if (attribute.name == "particleId")
            idColumn = attribute.offset;
    glsl = fmt::format("// The {} kernel of particle system '{}', written by the effect compiler from its program.\n",
                       initialize ? "initialize" : "update", system.name);
    glsl += KernelPrelude;
    glsl += eventHelpers;
    const bool fed = initialize && system.parent != EffectNoIndex;
    std::string entry(fed || initialize ? SpawnHelpers : std::string_view{});
    entry += fed ? EventInitializeHelpers : initialize ? InitializeHelpers : UpdateHelpers;
    KernelReplaceAll(entry, "PARENT_SLOT", fmt::format("{}", system.parentAttributesSlot));
    KernelReplaceAll(entry, "WORLD_SPACE", system.worldSpace ? "true" : "false");
    KernelReplaceAll(entry, "FRAME_BLOCK", fmt::format("{}u", effect.frameBlockBytes));
    KernelReplaceAll(entry, "RECORD_BYTES", fmt::format("{}u", system.sourceRecordBytes));
    KernelReplaceAll(entry, "ID_COLUMN", fmt::format("{}u", idColumn));
    glsl += entry;
    glsl += body;
    if (!initialize)
        glsl += "    qfgKeep(slot, qfgIndex);\n}\n#endif\n";
    else
        glsl += "    qfgKeep(slot, index);\n}\n#endif\n";
    static_assert(KernelGroupSize == 64, "the kernels' local size is written as 64");
    return true;
}

double AgreementDifference(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) == std::isnan(b) ? 0.0 : INFINITY;
    if (a == b)
        return 0.0;
    // Relative to an infinite magnitude any difference would read as NaN, which no tolerance catches.
    if (std::isinf(a) || std::isinf(b))
        return INFINITY;
    return std::fabs(double(a) - double(b)) / std::max({1.0, std::fabs(double(a)), std::fabs(double(b))});
}

std::vector<AgreementClass> ClassifyAttributes(const CompiledEffect& effect, const EffectSystem& system)
{
    std::vector<AgreementClass> attributes(system.attributes.size(), AgreementClass::Exact);
    // Classes only rise and there are three, so this settles within a few rounds.
    for (int round = 0; round < 8; ++round)
    {
        std::vector<AgreementClass> next = attributes;
        for (const bool initialize : {true, false})
        {
            const ParticleProgram& program = initialize ? system.initializeProgram : system.updateProgram;
            const std::vector<AgreementClass> classes = KernelClassifyProgram(effect, system, program, initialize, attributes);
            for (size_t a = 0; a < system.attributes.size(); ++a)
                if (a + 1 < program.roots.size() && program.roots[a + 1] < classes.size())
                    next[a] = KernelMax(next[a], classes[program.roots[a + 1]]);
        }
        if (next == attributes)
            break;
        attributes = std::move(next);
    }
    return attributes;
}
} // namespace Quillfern::ParticleKernelSource
