// The text form, the validator and the cooked block of particle programs.
#include <Quillfern/Core/CookedStream.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Quillfern;

namespace
{
bool ParseProgramText(const std::string& text, ParticleProgram& program, std::string& error)
{
    return ParticleProgram::Parse(text.data(), text.size(), program, error);
}

// A cooked block with its string table laid out as a cooked record stores it.
struct CookedProgramBlock
{
    std::vector<uint8_t> Bytes;
    CookedFlatStrings Strings;

    explicit CookedProgramBlock(const ParticleProgram& program)
    {
        CookedStringTable strings;
        CookedWriter writer(Bytes, strings);
        program.Cook(writer);
        Strings.Assign(strings);
    }
    CookedReader Reader(uint64_t size) const
    {
        CookedReader reader(Bytes.data(), size);
        Strings.Attach(reader);
        return reader;
    }
};

const char* const SampleProgramText = "# integrate\n"
                                      "input 3 position\n"
                                      "input 3 velocity\n"
                                      "input 1 dt\n"
                                      "mesh emitter\n"
                                      "mul 3 0 1 2\n"
                                      "add 3 0 0 3\n"
                                      "const 2 0x3f800000 0X40000000\n"
                                      "meshvertex 3 0 2\n"
                                      "root 4\n"
                                      "root 5\n";
} // namespace

TEST(ParticleProgramFormat, ReadsTheSampleProgram)
{
    ParticleProgram program;
    std::string error = "untouched";
    ASSERT_TRUE(ParseProgramText(SampleProgramText, program, error)) << error;
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(program.instructions.size(), 7u);
    EXPECT_EQ(program.inputs.size(), 3u);
    EXPECT_EQ(program.inputs[2].name, "dt");
    EXPECT_EQ(program.inputs[2].width, 1u);
    EXPECT_EQ(program.meshes.size(), 1u);
    EXPECT_EQ(program.meshes[0].name, "emitter");
    EXPECT_EQ(program.roots, (std::pmr::vector<uint32_t>{4, 5}));
    EXPECT_EQ(program.constants, (std::pmr::vector<uint32_t>{0x3f800000u, 0x40000000u}));
    const ParticleInstruction& mul = program.instructions[3];
    EXPECT_EQ(mul.op, uint8_t(ParticleOp::Mul));
    EXPECT_EQ(mul.width, 3);
    EXPECT_EQ(mul.operandCount, 2);
    EXPECT_EQ(mul.operands[0], 1u);
    EXPECT_EQ(mul.operands[1], 2u);
    EXPECT_EQ(mul.operands[2], 0u);
    EXPECT_EQ(program.instructions[5].payload, 0u);

    // CR LF line ends read the same as LF; so do tabs and runs of blanks.
    std::string crlf;
    for (const char* p = SampleProgramText; *p != 0; ++p)
        crlf += *p == '\n' ? std::string("\r\n") : (*p == ' ' ? std::string(" \t ") : std::string(1, *p));
    ParticleProgram again;
    ASSERT_TRUE(ParseProgramText(crlf, again, error)) << error;
    ASSERT_EQ(again.instructions.size(), program.instructions.size());
    EXPECT_EQ(std::memcmp(again.instructions.data(), program.instructions.data(),
                  program.instructions.size() * sizeof(ParticleInstruction)), 0);
    EXPECT_EQ(again.inputs[0].name, "position");
    EXPECT_EQ(again.meshes[0].name, "emitter");
}

TEST(ParticleProgramFormat, EmptyAndCommentOnlyTextsAreEmptyPrograms)
{
    for (const char* text : {"", "\n\n", "# only\n  # indented\r\n\t\n#x"})
    {
        ParticleProgram program;
        std::string error;
        EXPECT_TRUE(ParseProgramText(text, program, error)) << text;
        EXPECT_TRUE(program.instructions.empty());
        EXPECT_TRUE(program.roots.empty());
    }
}

TEST(ParticleProgramFormat, EveryLineMessage)
{
    struct Case { const char* Text; const char* Error; };
    const std::string two = "input 1 a\ninput 1 b\n"; // instructions 0 and 1
    const Case cases[] = {
        {"input 1 a\ninput 1 b\nroot 2", "line 3: a root points at no instruction"},
        {"input 1 a\nroot", "line 2: a root points at no instruction"},
        {"input 1 a\nroot 0 0", "line 2: a root points at no instruction"},
        {"input 1 a\nroot x", "line 2: a root points at no instruction"},
        {"input 1 a\nroot -0", "line 2: a root points at no instruction"},
        {"mesh", "line 1: a mesh is a name"},
        {"mesh a b", "line 1: a mesh is a name"},
        {"Add 1 0 0 1", "line 1: 'Add' is no op"},
        {"\n# c\n  foo 1", "line 3: 'foo' is no op"},
        {"#ok\nadd", "line 2: a value is 1 to 4 wide"},
        {"add 5 0 0 1", "line 1: a value is 1 to 4 wide"},
        {"add 0 0 0 1", "line 1: a value is 1 to 4 wide"},
        {"add x 0 0 1", "line 1: a value is 1 to 4 wide"},
        {"const 2 0x3f800000", "line 1: a constant has 1 component per width"},
        {"const 1 0x3f800000 0x0", "line 1: a constant has 1 component per width"},
        {"const 1 0x", "line 1: a constant's component is no hex bits"},
        {"const 1 0x100000000", "line 1: a constant's component is no hex bits"},
        {"const 1 3f800000", "line 1: a constant's component is no hex bits"},
        {"const 1 0xg", "line 1: a constant's component is no hex bits"},
        {"input 1", "line 1: an input is a width and a name"},
        {"input 1 a b", "line 1: an input is a width and a name"},
        {"input 1 a\nadd 4 0 1 2 3 4 5", "line 2: an op is a width, a payload and its operands"},
        {"input 1 a\nadd 1", "line 2: an op is a width, a payload and its operands"},
        {"input 1 a\nadd 1 p 0 0", "line 2: an op is a width, a payload and its operands"},
        {"input 1 a\nadd 1 0 0 1 # sum", "line 2: an operand is no instruction number"},
        {"input 1 a\nadd 1 0 0 -1", "line 2: an operand is no instruction number"},
        {"input 1 a\ninput 1 b\nadd 1 0 0 5", "line 3: add reads instruction 5 (not before it)"},
        {"input 1 a\nadd 1 0 0 1", "line 2: add reads instruction 1 (not before it)"},
        {"input 1 a\nconstruct 2 0", "line 2: construct takes 1 to 4 operand(s)"},
        {"input 2 a\nadd 2 0 1", "line 2: add takes 2 operand(s)"},
        {"input 2 a\nnegate 2 0", "line 2: negate takes 1 operand(s)"},
        {"input 2 a\nadd 3 0 0 0", "line 2: add doesn't fit its operands or its payload"},
        {"input 3 a\nswizzle 3 100 0", "line 2: swizzle doesn't fit its operands or its payload"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        ParticleProgram program;
        std::string ignored;
        ASSERT_TRUE(ParseProgramText(two, program, ignored)); // a non-empty output gets emptied
        std::string error;
        EXPECT_FALSE(ParseProgramText(c.Text, program, error));
        EXPECT_EQ(error, c.Error);
        EXPECT_TRUE(program.instructions.empty() && program.inputs.empty() && program.roots.empty());
    }
}

TEST(ParticleProgramFormat, NumbersAndPayloads)
{
    struct Case { const char* Token; uint32_t Base; bool Ok; uint32_t Value; };
    const Case cases[] = {
        {"0", 10, true, 0}, {"007", 10, true, 7}, {"4294967295", 10, true, 0xFFFFFFFFu}, {"4294967296", 10, false, 0},
        {"+1", 10, false, 0}, {"", 10, false, 0}, {"1a", 10, false, 0}, {"0x1", 10, false, 0},
        {"0x00000000ffffffff", 16, true, 0xFFFFFFFFu}, {"0XaBc", 16, true, 0xABC}, {"ff", 16, false, 0},
        {"0x", 16, false, 0}, {"0x100000000", 16, false, 0}, {"1", 8, false, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t value = 0;
        EXPECT_EQ(ParticleProgram::ParseUnsigned(c.Token, c.Base, value), c.Ok) << c.Token;
        if (c.Ok)
        {
            EXPECT_EQ(value, c.Value) << c.Token;
        }
    }

    // A swizzle giving z, y, x of a 3-wide source: 3 + 2 * 16 + 1 * 64 + 0 * 256.
    ParticleProgram program;
    std::string error;
    EXPECT_TRUE(ParseProgramText("input 3 p\nswizzle 3 99 0\nroot 1", program, error)) << error;
    // Bit 3, the unused fourth selector and bits 12 and up are ignored; a selector of w reads past a 3-wide source.
    EXPECT_TRUE(ParseProgramText("input 3 p\nswizzle 3 4294966379 0", program, error)) << error;
    EXPECT_FALSE(ParseProgramText("input 3 p\nswizzle 1 49 0", program, error));
    // Two inputs may share a name; a "#" after the first token is an ordinary character.
    EXPECT_TRUE(ParseProgramText("input 1 a#b\ninput 1 a#b\nadd 1 7 0 1", program, error)) << error;
    EXPECT_EQ(program.inputs[1].name, "a#b");
    EXPECT_EQ(program.instructions[2].payload, 7u);
}

TEST(ParticleProgramValidator, TypingRules)
{
    // Each program's last line is the instruction under test.
    struct Case { const char* Text; bool Fits; };
    const Case cases[] = {
        {"input 1 a\ninput 3 b\nadd 3 0 1 0", true},       // broadcast
        {"input 2 a\ninput 3 b\nadd 3 0 1 0", false},
        {"input 3 a\nlerp 3 0 0 0 0", true},
        {"input 3 a\ndot 1 0 0 0", true},
        {"input 3 a\ninput 2 b\ndot 1 0 0 1", false},
        {"input 3 a\ndot 3 0 0 0", false},
        {"input 3 a\ncross 3 0 0 0", true},
        {"input 2 a\ncross 3 0 0 0", false},
        {"input 4 a\nlength 1 0 0", true},
        {"input 4 a\nlength 4 0 0", false},
        {"input 2 a\ndistance 1 0 0 0", true},
        {"input 2 a\nnormalize 2 0 0", true},
        {"input 2 a\nnormalize 3 0 0", false},
        {"input 3 a\ninput 3 b\nreflect 3 0 0 1", true},
        {"input 3 a\ninput 1 b\nreflect 3 0 0 1", false},
        {"input 2 a\ninput 1 b\nconstruct 3 0 0 1", true},
        {"input 2 a\ninput 1 b\nconstruct 4 0 0 1", false},
        {"input 1 a\nless 1 0 0 0", true},
        {"input 2 a\nless 1 0 0 0", false},
        {"input 1 a\ninput 3 b\nselect 3 0 0 1 0", true},
        {"input 2 a\ninput 3 b\nselect 3 0 0 1 1", false},
        {"input 3 a\nall 1 0 0", true},
        {"input 1 a\nrandom 1 9 0 0", true},
        {"input 2 a\nrandom 1 9 0 0", false},
        {"input 2 a\nvaluenoise 1 2 0", true},
        {"input 2 a\nvaluenoise 1 3 0", false},
        {"input 2 a\ninput 1 b\nvoronoi 2 1 0 1 1", true},
        {"input 2 a\ninput 1 b\nvoronoi 2 2 0 1 1", false},
        {"input 2 a\ninput 3 b\ninput 1 c\nfractalnoise 3 2 0 1 2", true},
        {"input 3 a\ninput 3 b\ninput 1 c\nfractalnoise 4 0 0 1 2", true},
        {"input 4 a\ninput 3 b\ninput 1 c\nfractalnoise 4 0 0 1 2", false},
        {"input 2 a\ninput 3 b\ninput 1 c\nfractalnoise 3 3 0 1 2", false},
        {"input 3 a\ninput 3 b\ninput 1 c\ncurlnoise 3 1 0 1 2", true},
        {"input 1 a\ninput 3 b\ninput 1 c\ncurlnoise 1 1 0 1 2", false},
        {"mesh m\ninput 1 a\nmeshindex 1 0 0", true},
        {"mesh m\ninput 1 a\nmeshindex 1 1 0", false},
        {"mesh m\ninput 1 a\nmeshvertex 3 1 0", true},
        {"mesh m\ninput 1 a\nmeshvertex 4 3 0", true},
        {"mesh m\ninput 1 a\nmeshvertex 4 4 0", true},
        {"mesh m\ninput 1 a\nmeshvertex 4 5 0", false},
        {"mesh m\ninput 1 a\nmeshvertex 3 8 0", false},
        {"input 1 a\nconst 1 0x1\ninput 2 b", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        ParticleProgram program;
        std::string error;
        EXPECT_EQ(ParseProgramText(c.Text, program, error), c.Fits) << error;
        if (!c.Fits)
        {
            EXPECT_NE(error.find("doesn't fit its operands or its payload"), std::string::npos) << error;
        }
    }
}

TEST(ParticleProgramValidator, WholeProgramMessages)
{
    ParticleProgram program;
    std::string error;
    ASSERT_TRUE(ParseProgramText("input 1 a\nconst 1 0x1\nadd 1 0 0 1\nroot 2", program, error));
    EXPECT_TRUE(program.Validate(error));

    struct Case { const char* Name; void (*Break)(ParticleProgram&); const char* Error; };
    const Case cases[] = {
        {"op 70", [](ParticleProgram& p) { p.instructions[1].op = 70; }, "instruction 1: has no op 70"},
        {"width 0", [](ParticleProgram& p) { p.instructions[2].width = 0; }, "instruction 2: add is 0 wide, where a value is 1 to 4"},
        {"width 9", [](ParticleProgram& p) { p.instructions[0].width = 9; }, "instruction 0: input is 9 wide, where a value is 1 to 4"},
        {"count", [](ParticleProgram& p) { p.instructions[2].operandCount = 3; }, "instruction 2: add takes 2 operand(s)"},
        {"forward", [](ParticleProgram& p) { p.instructions[2].operands[1] = 2; }, "instruction 2: add reads instruction 2 (not before it)"},
        {"const past the end", [](ParticleProgram& p) { p.instructions[1].payload = 1; }, "instruction 1: const doesn't fit its operands or its payload"},
        {"const wraps", [](ParticleProgram& p) { p.instructions[1].payload = 0xFFFFFFFFu; p.instructions[1].width = 2; }, "instruction 1: const doesn't fit its operands or its payload"},
        {"input width", [](ParticleProgram& p) { p.inputs[0].width = 2; }, "instruction 0: input doesn't fit its operands or its payload"},
        {"root", [](ParticleProgram& p) { p.roots.push_back(3); }, "a root points at no instruction"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ParticleProgram broken = program;
        c.Break(broken);
        std::string message;
        EXPECT_FALSE(broken.Validate(message));
        EXPECT_EQ(message, c.Error);
    }
}

TEST(ParticleProgramCooked, RoundTripsThroughTheStringTable)
{
    ParticleProgram program;
    std::string error;
    ASSERT_TRUE(ParseProgramText(SampleProgramText, program, error)) << error;
    program.inputs[1].slot = 4; // slots are not stored
    program.instructions[0].reserved = 5; // copied byte for byte, like operand entries past the count
    program.instructions[3].operands[3] = 9;
    CookedProgramBlock block(program);
    EXPECT_EQ(block.Bytes.size(), 4 + 7 * 24 + 4 + 8 + 4 + 3 * 8 + 4 + 8 + 4 + 4);

    CookedReader reader = block.Reader(block.Bytes.size());
    ParticleProgram loaded;
    ASSERT_TRUE(ParticleProgram::LoadCooked(reader, loaded));
    EXPECT_EQ(reader.Remaining(), 0u);
    ASSERT_EQ(loaded.instructions.size(), 7u);
    EXPECT_EQ(std::memcmp(loaded.instructions.data(), program.instructions.data(), 7 * 24), 0);
    EXPECT_EQ(loaded.constants, program.constants);
    EXPECT_EQ(loaded.roots, program.roots);
    ASSERT_EQ(loaded.inputs.size(), 3u);
    EXPECT_EQ(loaded.inputs[1].name, "velocity");
    EXPECT_EQ(loaded.inputs[1].slot, 0u);
    EXPECT_EQ(loaded.inputs[2].width, 1u);
    EXPECT_EQ(loaded.meshes[0].name, "emitter");

    // Cooking what was loaded gives the same block and string table again.
    const CookedProgramBlock again(loaded);
    EXPECT_EQ(again.Bytes, block.Bytes);
    EXPECT_EQ(again.Strings.Offsets, block.Strings.Offsets);
    EXPECT_EQ(again.Strings.Bytes, block.Strings.Bytes);
}

TEST(ParticleProgramCooked, RefusesBrokenBlocks)
{
    ParticleProgram program;
    std::string error;
    ASSERT_TRUE(ParseProgramText(SampleProgramText, program, error)) << error;
    CookedProgramBlock block(program);

    // Every truncation fails and leaves the output empty.
    for (uint64_t size = 0; size < block.Bytes.size(); ++size)
    {
        CookedReader reader = block.Reader(size);
        ParticleProgram loaded;
        ASSERT_TRUE(ParseProgramText("input 1 x", loaded, error));
        EXPECT_FALSE(ParticleProgram::LoadCooked(reader, loaded)) << size;
        EXPECT_TRUE(loaded.instructions.empty() && loaded.inputs.empty());
    }

    struct Case { const char* Name; size_t Offset; uint32_t Value; bool Loads; };
    const size_t constantsAt = 4 + 7 * 24;
    const size_t inputsAt = constantsAt + 4 + 8;
    const size_t meshesAt = inputsAt + 4 + 3 * 8 + 4 + 8;
    const Case cases[] = {
        {"instruction count past the bytes", 0, 0x10000000u, false},
        {"constant count past the bytes", constantsAt, 0xFFFFFFFFu, false},
        {"string index past the table", inputsAt + 4, 99, false},
        {"mesh string index past the table", meshesAt + 4, 4, false},
        {"op past the table", 4 + 24 * 3, 0x00020370u, false},   // op byte 0x70, width 3, 2 operands
        {"root out of range", meshesAt - 4, 7, false},
        {"a reserved byte is kept", 4 + 24 * 3, 0x0102031Eu, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CookedProgramBlock changed = block;
        std::memcpy(changed.Bytes.data() + c.Offset, &c.Value, 4);
        CookedReader reader = changed.Reader(changed.Bytes.size());
        ParticleProgram loaded;
        EXPECT_EQ(ParticleProgram::LoadCooked(reader, loaded), c.Loads);
        EXPECT_EQ(loaded.instructions.empty(), !c.Loads);
    }

    // A name whose stored range runs past the string data, or backwards, reads as an empty name; the block
    // still loads.
    CookedProgramBlock inconsistent = block;
    inconsistent.Strings.Offsets[1] = uint32_t(inconsistent.Strings.Bytes.size() + 5);
    CookedReader reader = inconsistent.Reader(inconsistent.Bytes.size());
    ParticleProgram loaded;
    ASSERT_TRUE(ParticleProgram::LoadCooked(reader, loaded));
    EXPECT_EQ(loaded.inputs[0].name, "");
    EXPECT_EQ(loaded.inputs[1].name, "");
    EXPECT_EQ(loaded.inputs[2].name, "dt");
}

TEST(ParticleProgramFormat, OpTableRowsMatchTheOpNumbers)
{
    struct Case { ParticleOp Op; const char* Name; OpTyping Typing; uint8_t Operands; };
    const Case cases[] = {
        {ParticleOp::Const, "const", OpTyping::Value, 0}, {ParticleOp::Tanh, "tanh", OpTyping::ComponentWise, 1},
        {ParticleOp::Add, "add", OpTyping::ComponentWise, 2}, {ParticleOp::Step, "step", OpTyping::ComponentWise, 2},
        {ParticleOp::Smoothstep, "smoothstep", OpTyping::ComponentWise, 3}, {ParticleOp::Dot, "dot", OpTyping::Dot, 2},
        {ParticleOp::Swizzle, "swizzle", OpTyping::Swizzle, 1}, {ParticleOp::Construct, "construct", OpTyping::Construct, 0},
        {ParticleOp::Select, "select", OpTyping::Select, 3}, {ParticleOp::Not, "not", OpTyping::ScalarLogic, 1},
        {ParticleOp::IsInf, "isinf", OpTyping::ScalarLogic, 1}, {ParticleOp::Random, "random", OpTyping::Random, 2},
        {ParticleOp::Voronoi, "voronoi", OpTyping::Noise2D, 3}, {ParticleOp::CurlNoise, "curlnoise", OpTyping::NoiseField, 3},
        {ParticleOp::MeshVertex, "meshvertex", OpTyping::Mesh, 1},
    };
    for (const Case& c : cases)
    {
        const ParticleOpInfo& info = GetParticleOpInfo(uint32_t(c.Op));
        EXPECT_STREQ(info.name, c.Name);
        EXPECT_EQ(info.typing, c.Typing) << c.Name;
        EXPECT_EQ(info.operandCount, c.Operands) << c.Name;
    }
    EXPECT_EQ(uint32_t(ParticleOp::MeshVertex) + 1, ParticleOpCount);
    EXPECT_EQ(uint32_t(ParticleOp::Random), 60u);
    EXPECT_EQ(uint32_t(ParticleOp::Swizzle), 47u);
}

TEST(ParticleProgramFormat, ListsStayOnTheAssetTag)
{
    ParticleProgram parsed;
    std::string error;
    ASSERT_TRUE(ParseProgramText(SampleProgramText, parsed, error)) << error;
    const ParticleProgram copied = parsed;
    ParticleProgram assigned;
    assigned = parsed;
    const ParticleProgram moved = std::move(assigned);
    const ParticleProgram* programs[] = {&parsed, &copied, &moved};
    for (const ParticleProgram* program : programs)
    {
        std::pmr::memory_resource* asset = Memory::GetResource(MemoryTag::Asset);
        EXPECT_EQ(program->instructions.get_allocator().resource(), asset);
        EXPECT_EQ(program->constants.get_allocator().resource(), asset);
        EXPECT_EQ(program->inputs.get_allocator().resource(), asset);
        EXPECT_EQ(program->roots.get_allocator().resource(), asset);
        EXPECT_EQ(program->meshes.get_allocator().resource(), asset);
        EXPECT_EQ(program->instructions.size(), 7u);
    }
}
