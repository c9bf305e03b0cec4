// The interpreter's op semantics: broadcast, NaN and -0 rules, logic truthiness, select, random and mesh reads.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr float InterpNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float InterpInf = std::numeric_limits<float>::infinity();

std::string InterpreterFloatBits(float v) { return std::to_string(std::bit_cast<uint32_t>(v)); }

// Parses a program whose inputs bind to slots 0, 1, 2... in order, runs it once and returns the last
// instruction's register.
struct InterpreterRun
{
    ParticleProgram Program;
    std::pmr::vector<Vec4> Registers{Memory::GetResource(MemoryTag::Graphics)};

    Vec4 Run(const std::string& text, std::vector<Vec4> inputs, std::span<const ParticleMeshView> meshes = {})
    {
        std::string error;
        EXPECT_TRUE(ParticleProgram::Parse(text, Program, error)) << error;
        for (uint32_t i = 0; i < Program.inputs.size(); ++i)
            Program.inputs[i].slot = i;
        EXPECT_TRUE(ParticleProgram::Evaluate(Registers, Program, inputs, meshes));
        return Program.instructions.empty() ? Vec4{} : Registers[Program.instructions.size() - 1];
    }
};

void ExpectSameRegisterBits(Vec4 actual, Vec4 expected)
{
    const float a[4] = {actual.x, actual.y, actual.z, actual.w};
    const float e[4] = {expected.x, expected.y, expected.z, expected.w};
    for (int k = 0; k < 4; ++k)
    {
        if (std::isnan(e[k]))
            EXPECT_TRUE(std::isnan(a[k])) << "component " << k << " is " << a[k];
        else
            EXPECT_EQ(InterpreterFloatBits(a[k]), InterpreterFloatBits(e[k])) << "component " << k << ": " << a[k] << " vs " << e[k];
    }
}
} // namespace

TEST(ParticleInterpreter, OpEdges)
{
    // Programs over two 1-wide inputs a (slot 0) and b (slot 1), plus c (slot 2) where a third is read.
    const std::string abc = "input 1 a\ninput 1 b\ninput 1 c\n";
    struct Case { const char* Name; const char* Op; float A, B, C; float Expected; };
    const Case cases[] = {
        {"div by +0", "div 1 0 0 1", 1, 0, 0, InterpInf},
        {"div by -0", "div 1 0 0 1", 1, -0.0f, 0, -InterpInf},
        {"0 / 0", "div 1 0 0 1", 0, 0, 0, InterpNaN},
        {"sqrt of -1", "sqrt 1 0 0", -1, 0, 0, InterpNaN},
        {"rsqrt of 0", "rsqrt 1 0 0", 0, 0, 0, InterpInf},
        {"min, NaN second", "min 1 0 0 1", 2, InterpNaN, 0, 2},
        {"min, NaN first", "min 1 0 0 1", InterpNaN, 2, 0, InterpNaN},
        {"max, NaN second", "max 1 0 0 1", 2, InterpNaN, 0, 2},
        {"max, NaN first", "max 1 0 0 1", InterpNaN, 2, 0, InterpNaN},
        {"sign of -0", "sign 1 0 0", -0.0f, 0, 0, 0},
        {"sign of NaN", "sign 1 0 0", InterpNaN, 0, 0, 0},
        {"sign of -3", "sign 1 0 0", -3, 0, 0, -1},
        {"negate 0", "negate 1 0 0", 0, 0, 0, -0.0f},
        {"abs -0", "abs 1 0 0", -0.0f, 0, 0, 0},
        {"saturate NaN", "saturate 1 0 0", InterpNaN, 0, 0, InterpNaN},
        {"saturate 2", "saturate 1 0 0", 2, 0, 0, 1},
        {"saturate -0", "saturate 1 0 0", -0.0f, 0, 0, -0.0f},
        {"step(1, 1)", "step 1 0 0 1", 1, 1, 0, 1},
        {"step NaN", "step 1 0 0 1", InterpNaN, 1, 0, 0},
        {"round 2.5 to even", "round 1 0 0", 2.5f, 0, 0, 2},
        {"round -0.5 to -0", "round 1 0 0", -0.5f, 0, 0, -0.0f},
        {"round 3.5", "round 1 0 0", 3.5f, 0, 0, 4},
        {"frac -0.25", "frac 1 0 0", -0.25f, 0, 0, 0.75f},
        {"fmod keeps the sign", "fmod 1 0 0 1", -7, 3, 0, -1},
        {"atan2 x first", "atan2 1 0 0 1", 1, 0, 0, atan2f(1, 0)},
        {"lerp", "lerp 1 0 0 1 2", 2, 6, 0.25f, 3},
        {"clamp", "clamp 1 0 0 1 2", 5, 0, 1, 1},
        {"clamp NaN value", "clamp 1 0 0 1 2", InterpNaN, 0, 1, InterpNaN},
        {"smoothstep", "smoothstep 1 0 0 1 2", 0, 2, 1, 0.5f},
        {"smoothstep equal edges", "smoothstep 1 0 0 1 2", 1, 1, 1, InterpNaN},
        {"less", "less 1 0 0 1", 1, 2, 0, 1},
        {"lessequal NaN", "lessequal 1 0 0 1", InterpNaN, 2, 0, 0},
        {"equal NaN", "equal 1 0 0 1", InterpNaN, InterpNaN, 0, 0},
        {"equal -0 +0", "equal 1 0 0 1", -0.0f, 0, 0, 1},
        {"and(NaN, 1)", "and 1 0 0 1", InterpNaN, 1, 0, 1},
        {"and(-0, 1)", "and 1 0 0 1", -0.0f, 1, 0, 0},
        {"or(-0, NaN)", "or 1 0 0 1", -0.0f, InterpNaN, 0, 1},
        {"not NaN", "not 1 0 0", InterpNaN, 0, 0, 0},
        {"not -0", "not 1 0 0", -0.0f, 0, 0, 1},
        {"isnan", "isnan 1 0 0", InterpNaN, 0, 0, 1},
        {"isinf", "isinf 1 0 0", -InterpInf, 0, 0, 1},
        {"select -0", "select 1 0 0 1 2", -0.0f, 7, 9, 9},
        {"select NaN", "select 1 0 0 1 2", InterpNaN, 7, 9, 7},
        {"random 0 0", "random 1 0 0 1", 0, 0, 0, 0},
        {"exp2", "exp2 1 0 0", 3, 0, 0, 8},
        {"sin", "sin 1 0 0", 1, 0, 0, sinf(1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        InterpreterRun run;
        ExpectSameRegisterBits(run.Run(abc + c.Op, {{c.A, 0, 0, 0}, {c.B, 0, 0, 0}, {c.C, 0, 0, 0}}), {c.Expected, 0, 0, 0});
    }
}

TEST(ParticleInterpreter, RandomKnownValues)
{
    struct Case { float A, B; uint32_t Salt; float Expected; };
    const Case cases[] = {{1.0f, 0, 0, 0.5655812f}, {0, 1.0f, 0, 0.4159878f}, {0, 0, 1, 0.9881195f}};
    for (const Case& c : cases)
    {
        InterpreterRun run;
        const Vec4 r = run.Run("input 1 a\ninput 1 b\nrandom 1 " + std::to_string(c.Salt) + " 0 1",
            {{c.A, 0, 0, 0}, {c.B, 0, 0, 0}});
        EXPECT_NEAR(r.x, c.Expected, 1e-7f) << c.Salt;
        EXPECT_GE(r.x, 0.0f);
        EXPECT_LT(r.x, 1.0f);
    }
}

TEST(ParticleInterpreter, VectorOps)
{
    const Vec4 p = {1, 2, 3, 0};
    const Vec4 q = {4, -5, 6, 0};
    const Vec4 s = {2, 0, 0, 0};
    const std::string pq = "input 3 p\ninput 3 q\ninput 1 s\n";
    struct Case { const char* Name; const char* Op; Vec4 Expected; };
    const Case cases[] = {
        {"add broadcasts a 1-wide operand", "add 3 0 0 2", {3, 4, 5, 0}},
        {"mul broadcasts the first operand", "mul 3 0 2 1", {8, -10, 12, 0}},
        {"dot", "dot 1 0 0 1", {12, 0, 0, 0}},
        {"cross", "cross 3 0 0 1", {27, 6, -13, 0}},
        {"length", "length 1 0 0", {sqrtf(14), 0, 0, 0}},
        {"distance", "distance 1 0 0 1", {sqrtf(9 + 49 + 9), 0, 0, 0}},
        {"normalize", "normalize 3 0 0", {1 / sqrtf(14), 2 / sqrtf(14), 3 / sqrtf(14), 0}},
        {"reflect", "reflect 3 0 0 1", {1 - 4 * 24.0f, 2 + 5 * 24.0f, 3 - 6 * 24.0f, 0}},
        {"swizzle z y x", "swizzle 3 99 0", {3, 2, 1, 0}},
        {"swizzle of a 1-wide source", "swizzle 2 2 2", {2, 2, 0, 0}},
        {"construct", "construct 4 0 2 0", {2, 1, 2, 3}},
        {"select broadcasts", "select 3 0 2 2 1", {2, 2, 2, 0}},
        {"any", "any 1 0 1", {1, 0, 0, 0}},
        {"all", "all 1 0 1", {1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        InterpreterRun run;
        ExpectSameRegisterBits(run.Run(pq + c.Op, {p, q, s}), c.Expected);
    }
    InterpreterRun run;
    ExpectSameRegisterBits(run.Run("input 3 p\nnormalize 3 0 0", {{0, 0, 0, 9}}), {InterpNaN, InterpNaN, InterpNaN, 0});
    ExpectSameRegisterBits(run.Run("input 3 p\nall 1 0 0", {{1, -0.0f, 1, 0}}), {0, 0, 0, 0});
    // A sum of one product keeps its sign: the sum starts from the first product.
    ExpectSameRegisterBits(run.Run("input 1 p\ninput 1 q\ndot 1 0 0 1", {{-0.0f, 0, 0, 0}, {1, 0, 0, 0}}), {-0.0f, 0, 0, 0});
    ExpectSameRegisterBits(run.Run("input 3 p\nany 1 0 0", {{-0.0f, 0, InterpNaN, 0}}), {1, 0, 0, 0});
    // Components past an input's width are 0 in the register even when the input Vec4 holds more.
    ExpectSameRegisterBits(run.Run("input 2 p", {{5, 6, 7, 8}}), {5, 6, 0, 0});
    ExpectSameRegisterBits(run.Run("const 3 0x3f800000 0x80000000 0x7f800000", {}), {1, -0.0f, InterpInf, 0});
}

TEST(ParticleInterpreter, MeshReads)
{
    ParticleMeshVertex vertices[2] = {};
    vertices[1] = {{1, 2, 3}, 0.25f, {0, 1, 0}, 0.75f, {1, 0, 0, -1}, {255, 0, 128, 255}};
    vertices[0].position[0] = 9;
    const uint32_t indices[3] = {7, 16777217u, 1};
    const ParticleMeshView views[2] = {{}, {vertices, 2, indices, 3}};
    struct Case { const char* Name; const char* Op; float Index; Vec4 Expected; };
    const Case cases[] = {
        {"index 0", "meshindex 1 0 0", 0, {7, 0, 0, 0}},
        {"negative index reads 0", "meshindex 1 0 0", -5, {7, 0, 0, 0}},
        {"NaN index reads 0", "meshindex 1 0 0", InterpNaN, {7, 0, 0, 0}},
        {"index truncates", "meshindex 1 0 0", 2.9f, {1, 0, 0, 0}},
        {"index above 2^24 rounds", "meshindex 1 0 0", 1, {16777216.0f, 0, 0, 0}},
        {"index past the end", "meshindex 1 0 0", 3, {0, 0, 0, 0}},
        {"huge index", "meshindex 1 0 0", 1e20f, {0, 0, 0, 0}},
        {"position", "meshvertex 3 0 0", 1, {1, 2, 3, 0}},
        {"normal", "meshvertex 3 1 0", 1, {0, 1, 0, 0}},
        {"tangent", "meshvertex 4 2 0", 1, {1, 0, 0, -1}},
        {"colour", "meshvertex 4 3 0", 1, {1, 0, 128.0f / 255.0f, 1}},
        {"uv", "meshvertex 4 4 0", 1, {0.25f, 0.75f, 0, 0}},
        {"vertex past the end", "meshvertex 3 0 0", 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        InterpreterRun run;
        std::string error;
        ASSERT_TRUE(ParticleProgram::Parse(std::string("mesh m\ninput 1 n\n") + c.Op, run.Program, error)) << error;
        run.Program.meshes[0].slot = 1;
        const Vec4 input = {c.Index, 0, 0, 0};
        ASSERT_TRUE(ParticleProgram::Evaluate(run.Registers, run.Program, {&input, 1}, views));
        ExpectSameRegisterBits(run.Registers[1], c.Expected);
    }
    EXPECT_NEAR(128.0f / 255.0f, 0.5019608f, 1e-7f);
}

TEST(ParticleInterpreter, SlotsAndTheRegisterFile)
{
    ParticleProgram program;
    std::string error;
    ASSERT_TRUE(ParticleProgram::Parse("input 1 a\nmesh m\nadd 1 0 0 0", program, error)) << error;
    std::pmr::vector<Vec4> registers(5, Vec4{7, 7, 7, 7}, Memory::GetResource(MemoryTag::Graphics));
    const Vec4 inputs[2] = {{1, 0, 0, 0}, {2, 0, 0, 0}};
    const ParticleMeshView view;

    // An input or mesh slot outside the spans: false, nothing written.
    program.inputs[0].slot = 2;
    EXPECT_FALSE(ParticleProgram::Evaluate(registers, program, inputs, {&view, 1}));
    program.inputs[0].slot = 1;
    EXPECT_FALSE(ParticleProgram::Evaluate(registers, program, inputs, {}));
    for (const Vec4& r : registers)
        ExpectSameRegisterBits(r, {7, 7, 7, 7});

    // A longer register file keeps its size; registers past the program keep what they held.
    ASSERT_TRUE(ParticleProgram::Evaluate(registers, program, inputs, {&view, 1}));
    EXPECT_EQ(registers.size(), 5u);
    ExpectSameRegisterBits(registers[1], {4, 0, 0, 0});
    ExpectSameRegisterBits(registers[4], {7, 7, 7, 7});

    // A shorter one grows to the instruction count.
    std::pmr::vector<Vec4> small(Memory::GetResource(MemoryTag::Graphics));
    ASSERT_TRUE(ParticleProgram::Evaluate(small, program, inputs, {&view, 1}));
    EXPECT_EQ(small.size(), 2u);

    // An empty program evaluates without touching the registers.
    ParticleProgram empty;
    std::pmr::vector<Vec4> untouched(Memory::GetResource(MemoryTag::Graphics));
    EXPECT_TRUE(ParticleProgram::Evaluate(untouched, empty, {}, {}));
    EXPECT_TRUE(untouched.empty());
}

TEST(ParticleInterpreter, NoiseOps)
{
    InterpreterRun run;
    run.Run("input 2 p\nvaluenoise 1 0 0", {{0.5f, 0.5f, 0, 0}});
    EXPECT_NEAR(run.Registers[1].x, 0.4182574f, 1e-6f);
    run.Run("input 2 p\ngradientnoise 1 0 0", {{0.5f, 0.5f, 0, 0}});
    EXPECT_NEAR(run.Registers[1].x, 0.6222694f, 1e-6f);
    ExpectSameRegisterBits(run.Run("input 2 p\ninput 1 a\nvoronoi 2 0 0 1 1", {{InterpNaN, 0, 0, 0}, {1, 0, 0, 0}}),
        {8, 0, 0, 0});
    // 2D curl of the value basis at the origin: (0, -0).
    ExpectSameRegisterBits(run.Run("input 2 p\ninput 3 f\ninput 1 n\ncurlnoise 2 0 0 1 2",
                       {{0, 0, 0, 0}, {1, 0.5f, 2, 0}, {3, 0, 0, 0}}),
        {0, -0.0f, 0, 0});
    ExpectSameRegisterBits(run.Run("input 1 p\ninput 3 f\ninput 1 n\nfractalnoise 2 1 0 1 2",
                       {{0.3f, 0, 0, 0}, {1, 0.5f, 2, 0}, {0.5f, 0, 0, 0}}),
        {InterpNaN, InterpNaN, 0, 0});
}
