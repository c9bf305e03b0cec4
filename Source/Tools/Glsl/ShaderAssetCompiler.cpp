// The compiler the shader assets import with, over libshaderc. It lives with the tools so the player,
// which only loads cooked shaders, never links a compiler.
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>

#include <fmt/format.h>

namespace Quillfern::Glsl
{
namespace
{
// glslang writes "file:line: error: message" lines and a count; the first error becomes "file:line: message".
std::string FirstCompileError(std::string_view messages, std::string_view fileName)
{
    size_t at = 0;
    while (at < messages.size())
    {
        const size_t end = std::min(messages.find('\n', at), messages.size());
        const std::string_view line = messages.substr(at, end - at);
        const size_t marker = line.find(": error: ");
        if (marker != std::string_view::npos)
            return fmt::format("{}: {}", line.substr(0, marker), line.substr(marker + 9));
        at = end + 1;
    }
    const size_t end = messages.find('\n');
    return fmt::format("{}: {}", fileName, messages.substr(0, end));
}

bool CompileShaderAssetProgram(const ShaderCompileRequest& request, std::vector<uint32_t>& words,
                               std::vector<std::string>& includedFiles, std::string& error)
{
    CompileOptions options;
    options.includeDirectories.assign(request.includeDirectories.begin(), request.includeDirectories.end());
    options.includedFiles = &includedFiles;
    options.optimize = false; // the renderer binds by the names reflection reads; the driver optimizes
    const Stage stage = request.stage == 0 ? Stage::Vertex : request.stage == 1 ? Stage::Pixel : Stage::Compute;
    CompileResult result = Compile(request.source, stage, request.fileName, options);
    if (result.words.empty())
    {
        error = FirstCompileError(result.error, request.fileName);
        return false;
    }
    words = std::move(result.words);
    return true;
}
} // namespace

void InstallShaderAssetCompiler() { ShaderAsset::SetCompiler(&CompileShaderAssetProgram); }
} // namespace Quillfern::Glsl
