// The particle program interpreter: one pass over the instructions into a register file of one Vec4 each.
// It trusts a validated program (operands name earlier instructions, widths are 1 to 4, constants, inputs,
// meshes and swizzle selectors are in range) and checks only the slots the caller bound.
#include <Quillfern/VisualEffects/ParticleNoise.h>
#include <Quillfern/VisualEffects/ParticleProgram.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
// Operands are loaded into plain arrays; a 1-wide operand is spread over all four lanes so every
// component-wise op reads lane k without asking whether it broadcasts.
struct InterpreterOperand
{
    float v[4];
    uint32_t width;
};

inline InterpreterOperand LoadInterpreterOperand(const Vec4* registers, const ParticleProgram& program, uint32_t index)
{
    InterpreterOperand operand;
    std::memcpy(operand.v, &registers[index], sizeof(operand.v));
    operand.width = program.instructions[index].width;
    if (operand.width == 1)
        operand.v[1] = operand.v[2] = operand.v[3] = operand.v[0];
    return operand;
}

inline bool InterpreterTruth(float v) { return v != 0.0f; } // NaN is true, -0 is false

inline float InterpreterBool(bool b) { return b ? 1.0f : 0.0f; }

inline uint32_t InterpreterRandomMix(uint32_t x)
{
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

// A float index into an unsigned one: saturating above, 0 for NaN and anything not above 0.
inline uint32_t InterpreterMeshIndex(float v)
{
    if (v >= 4294967296.0f)
        return 0xFFFFFFFFu;
    if (!(v > 0.0f))
        return 0;
    return uint32_t(v);
}

inline void ReadMeshVertexFloats(const ParticleMeshView& view, uint32_t vertex, uint32_t offset, uint32_t count,
    float* out)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(view.vertices) + size_t(vertex) * ParticleMeshVertexStride;
    std::memcpy(out, bytes + offset, count * sizeof(float));
}

inline __attribute__((always_inline)) void EvaluateComponentWise(ParticleOp op, uint32_t W, const InterpreterOperand& A, const InterpreterOperand& B,
    const InterpreterOperand& C, float* r)
{
    const float* a = A.v;
    const float* b = B.v;
    const float* c = C.v;
#define QF_PARTICLE_LANES(expression)                                                                                  \
    for (uint32_t k = 0; k < W; ++k)                                                                                   \
    {                                                                                                                  \
        const float x = a[k];                                                                                          \
        const float y = b[k];                                                                                          \
        const float z = c[k];                                                                                          \
        (void)y;                                                                                                       \
        (void)z;                                                                                                       \
        r[k] = (expression);                                                                                           \
    }                                                                                                                  \
    break
    switch (op)
    {
    case ParticleOp::Negate: QF_PARTICLE_LANES(std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ 0x80000000u));
    case ParticleOp::Abs: QF_PARTICLE_LANES(std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu));
    case ParticleOp::Sign: QF_PARTICLE_LANES(0.0f < x ? 1.0f : (x < 0.0f ? -1.0f : 0.0f));
    case ParticleOp::Floor: QF_PARTICLE_LANES(floorf(x));
    case ParticleOp::Ceil: QF_PARTICLE_LANES(ceilf(x));
    case ParticleOp::Round: QF_PARTICLE_LANES(nearbyintf(x));
    case ParticleOp::Trunc: QF_PARTICLE_LANES(truncf(x));
    case ParticleOp::Frac: QF_PARTICLE_LANES(x - floorf(x));
    case ParticleOp::Saturate:
        for (uint32_t k = 0; k < W; ++k)
        {
            const float t = (0.0f > a[k]) ? 0.0f : a[k];
            r[k] = (1.0f < t) ? 1.0f : t;
        }
        break;
    case ParticleOp::Sqrt: QF_PARTICLE_LANES(sqrtf(x));
    case ParticleOp::Rsqrt: QF_PARTICLE_LANES(1.0f / sqrtf(x));
    case ParticleOp::Rcp: QF_PARTICLE_LANES(1.0f / x);
    case ParticleOp::Exp: QF_PARTICLE_LANES(expf(x));
    case ParticleOp::Exp2: QF_PARTICLE_LANES(exp2f(x));
    case ParticleOp::Log: QF_PARTICLE_LANES(logf(x));
    case ParticleOp::Log2: QF_PARTICLE_LANES(log2f(x));
    case ParticleOp::Log10: QF_PARTICLE_LANES(log10f(x));
    case ParticleOp::Sin: QF_PARTICLE_LANES(sinf(x));
    case ParticleOp::Cos: QF_PARTICLE_LANES(cosf(x));
    case ParticleOp::Tan: QF_PARTICLE_LANES(tanf(x));
    case ParticleOp::Asin: QF_PARTICLE_LANES(asinf(x));
    case ParticleOp::Acos: QF_PARTICLE_LANES(acosf(x));
    case ParticleOp::Atan: QF_PARTICLE_LANES(atanf(x));
    case ParticleOp::Sinh: QF_PARTICLE_LANES(sinhf(x));
    case ParticleOp::Cosh: QF_PARTICLE_LANES(coshf(x));
    case ParticleOp::Tanh: QF_PARTICLE_LANES(tanhf(x));
    case ParticleOp::Add: QF_PARTICLE_LANES(x + y);
    case ParticleOp::Sub: QF_PARTICLE_LANES(x - y);
    case ParticleOp::Mul: QF_PARTICLE_LANES(x * y);
    case ParticleOp::Div: QF_PARTICLE_LANES(x / y);
    case ParticleOp::Pow: QF_PARTICLE_LANES(powf(x, y));
    case ParticleOp::Min: QF_PARTICLE_LANES((y < x) ? y : x);
    case ParticleOp::Max: QF_PARTICLE_LANES((y > x) ? y : x);
    case ParticleOp::Fmod: QF_PARTICLE_LANES(fmodf(x, y));
    case ParticleOp::Atan2: QF_PARTICLE_LANES(atan2f(x, y));
    case ParticleOp::Step: QF_PARTICLE_LANES(x <= y ? 1.0f : 0.0f);
    case ParticleOp::Lerp: QF_PARTICLE_LANES(x + z * (y - x));
    case ParticleOp::Clamp:
        for (uint32_t k = 0; k < W; ++k)
        {
            const float t = (b[k] > a[k]) ? b[k] : a[k];
            r[k] = (c[k] < t) ? c[k] : t;
        }
        break;
    case ParticleOp::Smoothstep:
        for (uint32_t k = 0; k < W; ++k)
        {
            float t = (c[k] - a[k]) / (b[k] - a[k]);
            t = (0.0f > t) ? 0.0f : t;
            t = (1.0f < t) ? 1.0f : t;
            r[k] = (3.0f - 2.0f * t) * t * t;
        }
        break;
    default: break;
    }
#undef QF_PARTICLE_LANES
}
} // namespace

bool ParticleProgram::Evaluate(std::pmr::vector<Vec4>& registers, const ParticleProgram& program,
    std::span<const Vec4> inputs, std::span<const ParticleMeshView> meshes)
{
    for (const ParticleProgramInput& input : program.inputs)
    {
        if (input.slot >= inputs.size())
            return false;
    }
    for (const ParticleProgramMesh& mesh : program.meshes)
    {
        if (mesh.slot >= meshes.size())
            return false;
    }
    const size_t count = program.instructions.size();
    if (count == 0)
        return true;
    if (registers.size() < count)
        registers.resize(count, Vec4{});

    Vec4* out = registers.data();
    const ParticleInstruction* instructions = program.instructions.data();
    const InterpreterOperand none = {{0, 0, 0, 0}, 1};
    for (size_t i = 0; i < count; ++i)
    {
        const ParticleInstruction& in = instructions[i];
        const uint32_t W = in.width;
        const uint32_t P = in.payload;
        const ParticleOp op = ParticleOp(in.op);
        const InterpreterOperand a = in.operandCount > 0 ? LoadInterpreterOperand(out, program, in.operands[0]) : none;
        const InterpreterOperand b = in.operandCount > 1 ? LoadInterpreterOperand(out, program, in.operands[1]) : none;
        const InterpreterOperand c = in.operandCount > 2 ? LoadInterpreterOperand(out, program, in.operands[2]) : none;
        float r[4] = {0, 0, 0, 0};

        switch (GetParticleOpInfo(in.op).typing)
        {
        case OpTyping::Value:
            if (op == ParticleOp::Const)
            {
                const uint32_t* bits = program.constants.data() + P;
                for (uint32_t k = 0; k < W; ++k)
                    r[k] = std::bit_cast<float>(bits[k]);
            }
            else
            {
                float source[4];
                std::memcpy(source, &inputs[program.inputs[P].slot], sizeof(source));
                for (uint32_t k = 0; k < W; ++k)
                    r[k] = source[k];
            }
            break;
        case OpTyping::ComponentWise: EvaluateComponentWise(op, W, a, b, c, r); break;
        case OpTyping::Dot:
        {
            // The sum starts from the first product, not from +0, so a lone -0 product stays -0.
            float sum = a.v[0] * b.v[0];
            for (uint32_t k = 1; k < a.width; ++k)
                sum = sum + a.v[k] * b.v[k];
            r[0] = sum;
            break;
        }
        case OpTyping::Cross:
            r[0] = a.v[1] * b.v[2] - a.v[2] * b.v[1];
            r[1] = a.v[2] * b.v[0] - b.v[2] * a.v[0];
            r[2] = a.v[0] * b.v[1] - b.v[0] * a.v[1];
            break;
        case OpTyping::Length:
        case OpTyping::Normalize:
        {
            float sum = 0.0f;
            for (uint32_t k = 0; k < a.width; ++k)
                sum = sum + a.v[k] * a.v[k];
            const float length = sqrtf(sum);
            if (op == ParticleOp::Length)
                r[0] = length;
            else
                for (uint32_t k = 0; k < W; ++k)
                    r[k] = a.v[k] / length;
            break;
        }
        case OpTyping::Distance:
        {
            float sum = 0.0f;
            for (uint32_t k = 0; k < a.width; ++k)
            {
                const float d = a.v[k] - b.v[k];
                sum = sum + d * d;
            }
            r[0] = sqrtf(sum);
            break;
        }
        case OpTyping::Reflect:
        {
            float d = b.v[0] * a.v[0];
            for (uint32_t k = 1; k < b.width; ++k)
                d = d + b.v[k] * a.v[k];
            const float scale = -2.0f * d;
            for (uint32_t k = 0; k < W; ++k)
                r[k] = b.v[k] * scale + a.v[k];
            break;
        }
        case OpTyping::Swizzle:
            for (uint32_t k = 0; k < W; ++k)
                r[k] = a.v[(P >> (4 + 2 * k)) & 3u];
            break;
        case OpTyping::Construct:
        {
            uint32_t filled = 0;
            for (uint32_t o = 0; o < in.operandCount && filled < 4; ++o)
            {
                const Vec4& source = out[in.operands[o]];
                const uint32_t width = program.instructions[in.operands[o]].width;
                std::memcpy(r + filled, &source, (width <= 4 - filled ? width : 4 - filled) * sizeof(float));
                filled += width;
            }
            break;
        }
        case OpTyping::ScalarLogic:
        {
            const float v = a.v[0];
            const float u = b.v[0];
            switch (op)
            {
            case ParticleOp::Less: r[0] = InterpreterBool(v < u); break;
            case ParticleOp::LessEqual: r[0] = InterpreterBool(v <= u); break;
            case ParticleOp::Equal: r[0] = InterpreterBool(v == u); break;
            case ParticleOp::And: r[0] = InterpreterBool(InterpreterTruth(v) && InterpreterTruth(u)); break;
            case ParticleOp::Or: r[0] = InterpreterBool(InterpreterTruth(v) || InterpreterTruth(u)); break;
            case ParticleOp::Not: r[0] = InterpreterBool(v == 0.0f); break;
            case ParticleOp::IsNan: r[0] = InterpreterBool(std::isnan(v)); break;
            case ParticleOp::IsInf: r[0] = InterpreterBool(std::isinf(v)); break;
            default: break;
            }
            break;
        }
        case OpTyping::Select:
        {
            const InterpreterOperand& chosen = a.v[0] == 0.0f ? c : b;
            for (uint32_t k = 0; k < W; ++k)
                r[k] = chosen.v[k];
            break;
        }
        case OpTyping::Reduce:
        {
            bool all = true;
            bool any = false;
            for (uint32_t k = 0; k < a.width; ++k)
            {
                all = all && InterpreterTruth(a.v[k]);
                any = any || InterpreterTruth(a.v[k]);
            }
            r[0] = InterpreterBool(op == ParticleOp::All ? all : any);
            break;
        }
        case OpTyping::Random:
        {
            uint32_t h = std::bit_cast<uint32_t>(b.v[0]) + P * 2654435769u;
            h = InterpreterRandomMix(InterpreterRandomMix(h) ^ std::bit_cast<uint32_t>(a.v[0]));
            r[0] = std::bit_cast<float>(0x3F800000u | (h >> 9)) - 1.0f;
            break;
        }
        case OpTyping::Noise2D:
            if (op == ParticleOp::ValueNoise)
                r[0] = ValueNoise2D(P, a.v[0], a.v[1]);
            else if (op == ParticleOp::GradientNoise)
                r[0] = GradientNoise2D(P, a.v[0], a.v[1]);
            else
                Voronoi2D(P, a.v[0], a.v[1], b.v[0], c.v[0], r);
            break;
        case OpTyping::NoiseField:
        {
            // The position is the operand's own components, never the broadcast copies.
            float position[3] = {a.v[0], a.width > 1 ? a.v[1] : 0.0f, a.width > 2 ? a.v[2] : 0.0f};
            if (op == ParticleOp::FractalNoise)
                FractalNoise(P, a.width, position, b.v, c.v[0], r);
            else
                CurlNoise(P, a.width, position, b.v, c.v[0], r);
            break;
        }
        case OpTyping::Mesh:
        {
            const uint32_t n = InterpreterMeshIndex(a.v[0]);
            if (op == ParticleOp::MeshIndex)
            {
                const ParticleMeshView& view = meshes[program.meshes[P].slot];
                if (n < view.indexCount)
                    r[0] = float(view.indices[n]);
                break;
            }
            const ParticleMeshView& view = meshes[program.meshes[P >> 3].slot];
            if (n >= view.vertexCount)
                break;
            switch (P & 7u)
            {
            case 0: ReadMeshVertexFloats(view, n, ParticleMeshVertexPositionOffset, 3, r); break;
            case 1: ReadMeshVertexFloats(view, n, ParticleMeshVertexNormalOffset, 3, r); break;
            case 2: ReadMeshVertexFloats(view, n, ParticleMeshVertexTangentOffset, 4, r); break;
            case 3:
            {
                uint8_t color[4];
                const auto* bytes = reinterpret_cast<const uint8_t*>(view.vertices) + size_t(n) * ParticleMeshVertexStride;
                std::memcpy(color, bytes + ParticleMeshVertexColorOffset, 4);
                for (uint32_t k = 0; k < 4; ++k)
                    r[k] = float(color[k]) / 255.0f;
                break;
            }
            default:
                ReadMeshVertexFloats(view, n, ParticleMeshVertexUOffset, 1, r);
                ReadMeshVertexFloats(view, n, ParticleMeshVertexVOffset, 1, r + 1);
                break;
            }
            break;
        }
        }
        std::memcpy(&out[i], r, sizeof(r));
    }
    return true;
}
} // namespace Quillfern
