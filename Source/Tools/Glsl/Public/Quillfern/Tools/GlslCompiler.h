#pragma once
// GLSL source to SPIR-V words, for tools and tests that build pipelines from source text. The entry point
// is the stage's engine name (VSMain, PSMain, CSMain): the source declares it and this maps it to main.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Glsl
{
enum class Stage : uint8_t
{
    Vertex,
    Pixel,
    Compute,
};

struct CompileResult
{
    std::vector<uint32_t> words; // empty on failure
    std::string error;           // the compiler's messages on failure
    uint64_t SizeBytes() const { return words.size() * sizeof(uint32_t); }
};

// Where #include "name" looks after the including file's folder, and what it found. Names that are
// absolute or climb out with ".." are refused: a shader reads only below its folders.
struct CompileOptions
{
    std::vector<std::string> includeDirectories;
    std::vector<std::string>* includedFiles = nullptr; // resolved paths of every file included, when wanted
    // The optimizer drops the names of blocks, members and resources; reflection reads by those names.
    bool optimize = true;
};

CompileResult Compile(std::string_view source, Stage stage, std::string_view name = "shader");
CompileResult Compile(std::string_view source, Stage stage, std::string_view name, const CompileOptions& options);

// The shader assets' compiler (ShaderAsset::SetCompiler) over Compile; the cook and the shader tools
// install it, the player never does. Messages read "file:line: message".
void InstallShaderAssetCompiler();
} // namespace Quillfern::Glsl
