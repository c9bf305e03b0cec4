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

CompileResult Compile(std::string_view source, Stage stage, std::string_view name = "shader");
} // namespace Quillfern::Glsl
