#include <Quillfern/Tools/GlslCompiler.h>

#include <shaderc/shaderc.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Quillfern::Glsl
{
namespace
{
// glslang names every GLSL entry point "main" in the module; the engine's pipelines look for the stage's
// own name, so the OpEntryPoint's name literal is rewritten.
void RenameEntryPoint(std::vector<uint32_t>& words, const char* entry)
{
    constexpr uint32_t OpEntryPoint = 15;
    size_t at = 5; // after the header
    while (at < words.size())
    {
        const uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size())
            return;
        if ((words[at] & 0xFFFF) == OpEntryPoint)
        {
            size_t nameEnd = at + 3; // opcode, execution model, function id, then the name
            while (nameEnd < at + count && (words[nameEnd] >> 24) != 0)
                ++nameEnd;
            ++nameEnd;
            std::vector<uint32_t> name((std::strlen(entry) + 4) / 4, 0);
            std::memcpy(name.data(), entry, std::strlen(entry));
            std::vector<uint32_t> instruction(words.begin() + static_cast<std::ptrdiff_t>(at), words.begin() + static_cast<std::ptrdiff_t>(at + 3));
            instruction.insert(instruction.end(), name.begin(), name.end());
            instruction.insert(instruction.end(), words.begin() + static_cast<std::ptrdiff_t>(nameEnd),
                               words.begin() + static_cast<std::ptrdiff_t>(at + count));
            instruction[0] = static_cast<uint32_t>(instruction.size()) << 16 | OpEntryPoint;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(at), words.begin() + static_cast<std::ptrdiff_t>(at + count));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), instruction.begin(), instruction.end());
            at += instruction.size();
            continue;
        }
        at += count;
    }
}
struct IncludeState
{
    const CompileOptions* options = nullptr;
};

struct IncludeResult
{
    shaderc_include_result result{};
    std::string name;
    std::string content;
};

bool SafeIncludeName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos || name.find(':') != std::string_view::npos)
        return false;
    for (const auto& part : std::filesystem::path(name))
        if (part == "..")
            return false;
    return true;
}

bool ReadIncludeFile(const std::filesystem::path& path, std::string& content)
{
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code))
        return false;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof())
        return false;
    content = text.str();
    return true;
}

shaderc_include_result* ResolveInclude(void* userData, const char* requested, int, const char* requester, size_t)
{
    auto* state = static_cast<IncludeState*>(userData);
    auto* out = new IncludeResult();
    std::vector<std::filesystem::path> folders;
    const std::filesystem::path requesterFolder = std::filesystem::path(requester).parent_path();
    std::error_code code;
    if (!requesterFolder.empty() && std::filesystem::is_directory(requesterFolder, code))
        folders.push_back(requesterFolder);
    for (const std::string& folder : state->options->includeDirectories)
        folders.emplace_back(folder);
    if (SafeIncludeName(requested))
        for (const std::filesystem::path& folder : folders)
            if (ReadIncludeFile(folder / requested, out->content))
            {
                out->name = (folder / requested).lexically_normal().string();
                if (state->options->includedFiles != nullptr)
                    state->options->includedFiles->push_back(out->name);
                break;
            }
    if (out->name.empty())
        out->content = SafeIncludeName(requested) ? std::string("file not found") : std::string("include names stay below the shader's folders");
    out->result.source_name = out->name.c_str();
    out->result.source_name_length = out->name.size();
    out->result.content = out->content.c_str();
    out->result.content_length = out->content.size();
    out->result.user_data = out;
    return &out->result;
}

void ReleaseInclude(void*, shaderc_include_result* result)
{
    delete static_cast<IncludeResult*>(result->user_data);
}

// One compiler for the process. A compiler's first use builds glslang's built-in symbol tables, and releasing
// the last compiler frees them, so a compiler per call would build them again for every shader (most of a
// small shader's compile). Compiling through one compiler from several threads at once is allowed. It is
// never released: releasing it at exit would free the tables under a thread still compiling then.
shaderc_compiler_t ProcessCompiler()
{
    static const shaderc_compiler_t compiler = shaderc_compiler_initialize();
    return compiler;
}
} // namespace

CompileResult Compile(std::string_view source, Stage stage, std::string_view name)
{
    return Compile(source, stage, name, CompileOptions());
}

CompileResult Compile(std::string_view source, Stage stage, std::string_view name, const CompileOptions& compileOptions)
{
    CompileResult result;
    shaderc_compiler_t compiler = ProcessCompiler();
    shaderc_compile_options_t options = shaderc_compile_options_initialize();
    if (compiler == nullptr || options == nullptr)
    {
        result.error = "shader compiler unavailable";
        shaderc_compile_options_release(options);
        return result;
    }
    // SPIR-V 1.5: 1.6 expresses workgroup sizes as LocalSizeId, which needs maintenance4 on the device.
    shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_2);
    shaderc_compile_options_set_optimization_level(
        options, compileOptions.optimize ? shaderc_optimization_level_performance : shaderc_optimization_level_zero);
    IncludeState includeState{&compileOptions};
    shaderc_compile_options_set_include_callbacks(options, &ResolveInclude, &ReleaseInclude, &includeState);
    const shaderc_shader_kind kind = stage == Stage::Vertex  ? shaderc_vertex_shader
                                     : stage == Stage::Pixel ? shaderc_fragment_shader
                                                             : shaderc_compute_shader;
    const char* entry = stage == Stage::Vertex ? "VSMain" : stage == Stage::Pixel ? "PSMain" : "CSMain";
    const std::string text(source);
    const std::string fileName(name);
    shaderc_compilation_result_t compiled =
        shaderc_compile_into_spv(compiler, text.data(), text.size(), kind, fileName.c_str(), "main", options);
    if (shaderc_result_get_compilation_status(compiled) != shaderc_compilation_status_success)
        result.error = shaderc_result_get_error_message(compiled);
    else
    {
        const auto* words = reinterpret_cast<const uint32_t*>(shaderc_result_get_bytes(compiled));
        result.words.assign(words, words + shaderc_result_get_length(compiled) / sizeof(uint32_t));
        RenameEntryPoint(result.words, entry);
    }
    shaderc_result_release(compiled);
    shaderc_compile_options_release(options);
    return result;
}
} // namespace Quillfern::Glsl
