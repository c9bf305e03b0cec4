#pragma once
// Particle programs: straight-line lists of typed vector instructions over 32-bit floats that CPU particle
// systems and spawners run once per particle or loop. A program has a line-oriented text form, a cooked
// block inside the cooked effect record, a validator and an interpreter.
//
//   ParticleProgram program;
//   std::string error;
//   if (!ParticleProgram::Parse(text.data(), text.size(), program, error)) ...;   // "line 3: ..."
//   program.inputs[0].slot = 0;                       // the effect binds inputs by name
//   std::pmr::vector<Vec4> registers(resource);
//   ParticleProgram::Evaluate(registers, program, inputs, {});
//   Vec4 result = registers[program.roots[0]];
//
// Evaluate trusts a program that passed Validate (Parse and LoadCooked validate what they return).
#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Math.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class CookedWriter;
class CookedReader;

enum class ParticleOp : uint8_t
{
    Const = 0, Input, Negate, Abs, Sign, Floor, Ceil, Round, Trunc, Frac, Saturate, Sqrt, Rsqrt, Rcp, Exp, Exp2, Log,
    Log2, Log10, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh, Add, Sub, Mul, Div, Pow, Min, Max, Fmod, Atan2,
    Step, Lerp, Clamp, Smoothstep, Dot, Cross, Length, Distance, Normalize, Reflect, Swizzle, Construct, Less,
    LessEqual, Equal, Select, And, Or, Not, All, Any, IsNan, IsInf, Random, ValueNoise, GradientNoise, Voronoi,
    FractalNoise, CurlNoise, MeshIndex, MeshVertex,
};
inline constexpr uint32_t ParticleOpCount = 68;

enum class OpTyping : uint8_t
{
    Value = 0, ComponentWise, Dot, Cross, Length, Distance, Normalize, Reflect, Swizzle, Construct, ScalarLogic,
    Select, Reduce, Random, Noise2D, NoiseField, Mesh,
};

struct ParticleOpInfo
{
    const char* name;
    OpTyping typing;
    uint8_t operandCount; // construct's row says 0; it takes 1 to 4
};

// The op table: row n describes op n. Op names are exact and case-sensitive.
const ParticleOpInfo& GetParticleOpInfo(uint32_t op);

// 24 bytes, the same in memory and in the cooked block (little-endian). An instruction's index names its value.
struct ParticleInstruction
{
    uint8_t op = 0;
    uint8_t width = 1;
    uint8_t operandCount = 0;
    uint8_t reserved = 0;
    uint32_t payload = 0;
    uint32_t operands[4] = {0, 0, 0, 0}; // indexes of earlier instructions; entries past the count are 0
};
static_assert(sizeof(ParticleInstruction) == 24 && offsetof(ParticleInstruction, payload) == 4
              && offsetof(ParticleInstruction, operands) == 8);

struct ParticleProgramInput
{
    std::string name;
    uint32_t width = 1;
    uint32_t slot = 0; // index of the Vec4 Evaluate reads; bound by name by the effect
};

struct ParticleProgramMesh
{
    std::string name;
    uint32_t slot = 0; // index of the ParticleMeshView Evaluate reads; bound by name by the effect
};

// Mesh reads see the graphics assets' 52-byte CPU vertex. The interpreter reads each attribute through the
// stride and byte offsets below, which the assertion after them ties to that record's layout:
//   bytes 0-11 position (3 f32), 12-15 u, 16-27 normal (3 f32), 28-31 v, 32-47 tangent (4 f32),
//   48-51 colour (red, green, blue, alpha bytes).
inline constexpr uint32_t ParticleMeshVertexStride = 52;
inline constexpr uint32_t ParticleMeshVertexPositionOffset = 0;
inline constexpr uint32_t ParticleMeshVertexUOffset = 12;
inline constexpr uint32_t ParticleMeshVertexNormalOffset = 16;
inline constexpr uint32_t ParticleMeshVertexVOffset = 28;
inline constexpr uint32_t ParticleMeshVertexTangentOffset = 32;
inline constexpr uint32_t ParticleMeshVertexColorOffset = 48;

using ParticleMeshVertex = MeshVertex;
static_assert(sizeof(ParticleMeshVertex) == ParticleMeshVertexStride
              && offsetof(ParticleMeshVertex, u) == ParticleMeshVertexUOffset
              && offsetof(ParticleMeshVertex, normal) == ParticleMeshVertexNormalOffset
              && offsetof(ParticleMeshVertex, v) == ParticleMeshVertexVOffset
              && offsetof(ParticleMeshVertex, tangent) == ParticleMeshVertexTangentOffset
              && offsetof(ParticleMeshVertex, color) == ParticleMeshVertexColorOffset);

// A mesh the effect holds, as mesh ops read it; the interpreter never writes through it.
struct ParticleMeshView
{
    const ParticleMeshVertex* vertices = nullptr;
    uint32_t vertexCount = 0;
    const uint32_t* indices = nullptr;
    uint32_t indexCount = 0;
};
static_assert(sizeof(ParticleMeshView) == 32);

class ParticleProgram
{
public:
    ParticleProgram();
    // A copy allocates from the Asset tag too (a pmr container's copy would take the default resource).
    ParticleProgram(const ParticleProgram& other);
    ParticleProgram(ParticleProgram&&) = default;
    ParticleProgram& operator=(const ParticleProgram&) = default;
    ParticleProgram& operator=(ParticleProgram&&) = default;

    // Each list is allocated from the Asset memory tag.
    std::pmr::vector<ParticleInstruction> instructions;
    std::pmr::vector<uint32_t> constants; // f32 bit patterns
    std::pmr::vector<ParticleProgramInput> inputs;
    std::pmr::vector<uint32_t> roots;
    std::pmr::vector<ParticleProgramMesh> meshes;

    void Clear();

    // Reads the text form; every instruction is checked on its own line. On failure the program is left empty
    // and error holds "line {}: {}"; on success error is untouched.
    static bool Parse(const char* text, size_t length, ParticleProgram& program, std::string& error);
    static bool Parse(std::string_view text, ParticleProgram& program, std::string& error)
    {
        return Parse(text.data(), text.size(), program, error);
    }

    // Checks one instruction against the program's lists; error gets the bare message.
    bool ValidateInstruction(uint32_t index, std::string& error) const;
    // Every instruction in order ("instruction {}: {}"), then the roots.
    bool Validate(std::string& error) const;

    // Appends the cooked block, entering names into the writer's string table.
    void Cook(CookedWriter& writer) const;
    // Reads one cooked block; false (the output left empty) when it is truncated, inconsistent or invalid.
    static bool LoadCooked(CookedReader& reader, ParticleProgram& program);

    // Runs the program once into registers (grown to the instruction count, never shrunk). False, before
    // anything is written, when an input's or mesh's slot lies outside the spans.
    static bool Evaluate(std::pmr::vector<Vec4>& registers, const ParticleProgram& program,
        std::span<const Vec4> inputs, std::span<const ParticleMeshView> meshes);

    // Reads a cooked string index as effect records store names: an index at or beyond the table fails the
    // reader; a stored range that is missing or inconsistent reads as the empty string.
    static std::string ReadCookedString(CookedReader& reader);

    // True when the whole token is an unsigned 32-bit number: base 10 digits, or base 16 after "0x"/"0X".
    static bool ParseUnsigned(std::string_view token, uint32_t base, uint32_t& value);
    static void SetLineError(std::string& error, uint32_t line, std::string_view message);
};
} // namespace Quillfern
