#pragma once
// ShaderAsset: a GLSL shader compiled when cooking into variants of up to seven SPIR-V programs, with the
// reflection the renderer binds by. The player never compiles: it loads the cooked record; importing a
// .glsl needs a compiler installed with SetCompiler (the cook and the tools install libshaderc's).
//
// Source form (.glsl, no #version: the importer adds "#version 460" with buffer_reference, scalar block
// layout, int64, nonuniformEXT and demote, then includes Quillfern.glslh):
//   #pragma quillfern_template surface|sky   a template writes the main functions (below)
//   #pragma quillfern_blend opaque|alpha|additive|premultiplied|multiply
//   #pragma quillfern_depth on|test|off      test and write, test only, neither
//   #pragma quillfern_cull back|front|off
//   #pragma quillfern_default NAME VALUE...  a texture's fallback (white, black, normal, transparent,
//                                            grey) or up to four numbers for a material block member
//   #pragma quillfern_keywords NAME...       each keyword doubles the variants (QUILLFERN_ALPHA_CLIP, ...)
//   #pragma quillfern_depth_program          a shader without a template has a QUILLFERN_DEPTH section
// A "surface" shader defines void QuillfernSurface(inout qfnSurface surface); the template adds the
// surface vertex and pixel programs and the procedural vertex, depth and pick programs, every vertex
// program reading its vertex through the draw's instance record. A "sky" shader defines
// vec4 QuillfernSky(vec3 direction) and gets a full-screen surface vertex and pixel program. A shader
// without a template holds #ifdef QUILLFERN_VERTEX / QUILLFERN_PIXEL / QUILLFERN_DEPTH / QUILLFERN_COMPUTE
// sections with their own main(); each section the text names becomes that program.
//
// Cooked record (version ShaderRecordVersion), strings through the record's string table:
//   u32 version, u8 template, 18 B PipelineState, u32 push size, u32 scene-input bits, u32 kernel group x,
//   u32 n + n strings (dependencies), u32 n + n x {u32 set, u32 binding, u8 kind, u8 stages} (bindings),
//   u32 n + n x {u32 set, u32 binding, u8 kind, u8 dimension, string name} (named bindings),
//   u32 n + n x block {u32 set, u32 binding, u32 size, string name, u32 m + m x {string, u8 kind, u32 offset, u32 size}},
//   u32 n + n x {string name, u8 kind, u32 offset, u32 size, 4 x f32 default} (parameters),
//   u32 n + n x {string name, u8 fallback} (texture defaults),
//   u32 n + n x variant {u64 key, u32 k + k strings, 7 x (u32 words + words)}.

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/GraphicsContract.h>
#include <Quillfern/Core/Reflect.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
enum class FallbackTexel : uint8_t
{
    White = 0,
    Black = 1,
    FlatNormal = 2,
    Transparent = 3,
    Grey = 4,
};

enum class ShaderTemplate : uint8_t
{
    None = 0,
    Surface = 1,
    Sky = 3,
};

enum class ShaderProgram : uint8_t
{
    SurfaceVertex = 0,
    SurfacePixel = 1,
    ProceduralVertex = 2,
    ProceduralColor = 3,
    ProceduralDepth = 4,
    ProceduralPick = 5,
    Compute = 6,
    Count = 7,
};

// Scene-input bits: the shader reads the view's colour, depth or normals (qfnSceneColor, ...).
namespace SceneInput
{
enum : uint32_t
{
    Color = 1,
    Depth = 2,
    Normals = 4,
};
}

struct ShaderBindingEntry
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint8_t kind = 0;   // RHI::BindingKind
    uint8_t stages = 0; // bit 0 vertex, 1 pixel, 2 compute
};

struct ShaderNamedBinding
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint8_t kind = 0;
    uint8_t dimension = 0; // SampleDimension of a texture
    std::string name;
};

struct ShaderBlockMember
{
    std::string name;
    uint8_t kind = 0; // material property kind: 1 float, 2 vec2, 3 vec3, 4 vec4, 5 int, 6 bool; 0 other
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A uniform block the renderer fills: the material block (set 1) or a global block (set 0 binding 10+).
struct ShaderConstantBlock
{
    uint32_t set = 0;
    uint32_t binding = 0;
    uint32_t size = 0;
    std::string name;
    std::vector<ShaderBlockMember> members;
};

// A material-block member with its declared default.
struct ShaderParameter
{
    std::string name;
    uint8_t kind = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    float defaultValue[4] = {0, 0, 0, 0};
};

struct ShaderTextureDefault
{
    std::string name;
    FallbackTexel fallback = FallbackTexel::White;
};

struct ShaderVariant
{
    uint64_t key = 0; // ShaderAsset::KeywordKey of the keyword list; 0 for the base variant
    std::vector<std::string> keywords;
    std::array<std::vector<uint32_t>, size_t(ShaderProgram::Count)> programs;

    std::span<const uint32_t> Program(ShaderProgram program) const { return programs[size_t(program)]; }
};

// GLSL text to SPIR-V words for one program; false with "file:line: message" in error.
struct ShaderCompileRequest
{
    std::string_view source;   // a complete translation unit
    std::string_view fileName; // for messages
    uint8_t stage = 0;         // 0 vertex, 1 pixel, 2 compute
    std::span<const std::string> includeDirectories;
};
using ShaderCompileFunction = bool (*)(const ShaderCompileRequest& request, std::vector<uint32_t>& words,
                                       std::vector<std::string>& includedFiles, std::string& error);

// Reflected "ShaderAsset": base Asset, creatable, no fields of its own.
class ShaderAsset : public Asset
{
    QF_REFLECTED(ShaderAsset, Asset)
public:
    static constexpr uint32_t ShaderRecordVersion = 1;
    static constexpr uint32_t MaxKeywords = 6; // 64 variants

    ShaderAsset() = default;
    ~ShaderAsset() override;

    static void SetCompiler(ShaderCompileFunction compiler);
    static ShaderCompileFunction GetCompiler();
    // Loaded shaders that read a scene input; when not 0 the frame gathers scene-input consumers.
    static uint32_t GetSceneInputShaderCount();
    // Order-independent key of a keyword set: the sum of each distinct name's FNV-1a 64; empty is 0.
    static uint64_t KeywordKey(std::span<const std::string> keywords);

    // Where #include looks after the including file's folder: every ancestor's Include,
    // Engine/Shaders/Include and Assets/Engine/Shaders/Include folder that exists, up to the project's root
    // for a file below it.
    static std::vector<std::string> DefaultIncludeFolders(std::string_view absolutePath);

    bool Import(std::string_view sourcePath) override;
    // Import from text: pragmas, template expansion, every program of every variant compiled, validated
    // and reflected. False with error "file:line: message" (or a message naming the file).
    bool ImportSource(std::string_view fileName, std::string_view text, std::span<const std::string> includeDirectories,
                      std::string& error);
    bool Cook(CookedWriter& record, CookedWriter& payload) override;
    // False, the shader left empty, for a short record, another version or limits broken.
    bool LoadCooked(CookedReader& record, CookedReader& payload) override;

    // 0 (the base variant) when the key is not cooked.
    int32_t FindVariantIndex(uint64_t key) const;
    const ShaderVariant* GetVariant(int32_t index) const;
    // The cooked variant of the keyword set, only the keywords the shader declares counting; the base
    // variant when none matches. Nothing compiles at run time.
    int32_t GetOrCompileVariant(std::span<const std::string> keywords) const;
    void ApplyHotReload(ShaderAsset& fresh);
    const ShaderConstantBlock* FindMaterialBuffer() const;
    FallbackTexel GetParameterType(std::string_view name) const;
    void GetTextureParameters(std::vector<std::string>& out) const;
    const ShaderParameter* FindParameter(std::string_view name) const;
    // A kernel: at least one variant whose first variant holds a compute program.
    bool IsKernel() const;
    // Every non-sampler set-2 binding is a scene input (qfnSceneColor, qfnSceneDepth, qfnSceneNormals);
    // true without set-2 bindings.
    bool ReadsOnlySceneInputs() const;
    // The scene inputs its bindings name: SceneInput::Color, Depth and Normals.
    uint8_t GetSceneInputs() const { return uint8_t(sceneInputs & 7u); }

    uint8_t templateKind = 0; // ShaderTemplate
    PipelineState state;
    uint32_t pushConstantSize = 0;
    uint32_t sceneInputs = 0;
    uint32_t kernelGroupSizeX = 1;
    uint32_t version = 0; // raised by every applied hot reload
    std::vector<std::string> dependencies;
    std::vector<ShaderBindingEntry> bindings; // sorted by set, then binding
    std::vector<ShaderNamedBinding> namedBindings;
    std::vector<ShaderConstantBlock> constantBlocks; // set-0 global blocks (binding >= 10), then the material block
    std::vector<ShaderParameter> parameters;
    std::vector<ShaderTextureDefault> textureDefaults;
    std::vector<ShaderVariant> variants;
    std::vector<std::string> keywordNames; // the declared keywords

private:
    void Clear();
    void CountSceneInput(bool counted);
    bool countedSceneInput = false;
};
} // namespace Quillfern
