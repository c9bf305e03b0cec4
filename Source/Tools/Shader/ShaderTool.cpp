// qfshader reflect F.glsl: a shader imported as the cook imports it, and what the renderer would read of
// it: template, state, bindings, blocks, push size and variants. A compile error prints
// "file:line: message" and exits 1.
#include <Quillfern/Core/ShaderAsset.h>
#include <Quillfern/Tools/GlslCompiler.h>
#include <Quillfern/Tools/ToolSupport.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace Quillfern;

namespace
{
const char* TemplateName(uint8_t value)
{
    return value == uint8_t(ShaderTemplate::Surface) ? "surface" : value == uint8_t(ShaderTemplate::Sky) ? "sky" : "none";
}

const char* KindName(uint8_t kind)
{
    static const char* const names[] = {"uniform", "storage", "texture", "sampler"};
    return kind < 4 ? names[kind] : "?";
}

std::string StageNames(uint8_t stages)
{
    std::string text;
    const char* const names[] = {"vertex", "pixel", "compute"};
    for (int bit = 0; bit < 3; ++bit)
        if (stages & (1u << bit))
            text += text.empty() ? names[bit] : fmt::format("|{}", names[bit]);
    return text.empty() ? "all" : text;
}

void PrintReflection(const ShaderAsset& shader)
{
    static const char* const blendNames[] = {"opaque", "alpha", "additive", "premultiplied", "multiply"};
    static const char* const depthNames[] = {"on", "test", "off"};
    static const char* const cullNames[] = {"back", "front", "off"};
    static const char* const programNames[] = {"surface-vertex", "surface-pixel", "procedural-vertex", "procedural-color",
                                               "procedural-depth", "procedural-pick", "compute"};
    const PipelineState& state = shader.state;
    fmt::print("template: {}\n", TemplateName(shader.templateKind));
    fmt::print("state: blend {}, depth {}, cull {}, topology {}, wireframe {}, bias {} {}, compare {}, dynamic bias {}\n",
               state.blend < 5 ? blendNames[state.blend] : "?", state.depth < 3 ? depthNames[state.depth] : "?",
               state.cull < 3 ? cullNames[state.cull] : "?", +state.topology, +state.wireframe, +state.depthBiasConstant,
               +state.depthBiasSlope, +state.depthCompare, +state.dynamicDepthBias);
    fmt::print("push: {} bytes\n", shader.pushConstantSize);
    fmt::print("scene inputs: {}\n", shader.sceneInputs);
    for (size_t i = 0; i < shader.bindings.size(); ++i)
    {
        const ShaderBindingEntry& binding = shader.bindings[i];
        const ShaderNamedBinding* named = i < shader.namedBindings.size() ? &shader.namedBindings[i] : nullptr;
        fmt::print("binding: set {} binding {} {} {} '{}'", binding.set, binding.binding, KindName(binding.kind),
                   StageNames(binding.stages), named != nullptr ? named->name : "");
        if (binding.kind == 2 && named != nullptr)
            fmt::print(" dimension {} default {}", named->dimension, int(shader.GetParameterType(named->name)));
        fmt::print("\n");
    }
    for (const ShaderConstantBlock& block : shader.constantBlocks)
    {
        fmt::print("block: set {} binding {} '{}' {} bytes{}\n", block.set, block.binding, block.name, block.size,
                   block.set == 1 ? " (material)" : "");
        for (const ShaderBlockMember& member : block.members)
        {
            const ShaderParameter* parameter = block.set == 1 ? shader.FindParameter(member.name) : nullptr;
            fmt::print("  {} kind {} offset {} size {}", member.name, member.kind, member.offset, member.size);
            if (parameter != nullptr)
                fmt::print(" default {} {} {} {}", parameter->defaultValue[0], parameter->defaultValue[1],
                           parameter->defaultValue[2], parameter->defaultValue[3]);
            fmt::print("\n");
        }
    }
    for (size_t v = 0; v < shader.variants.size(); ++v)
    {
        const ShaderVariant& variant = shader.variants[v];
        std::string keywords;
        for (const std::string& keyword : variant.keywords)
            keywords += keywords.empty() ? keyword : " " + keyword;
        fmt::print("variant {}: key {:016x} keywords [{}]\n", v, variant.key, keywords);
        for (size_t p = 0; p < variant.programs.size(); ++p)
            if (!variant.programs[p].empty())
                fmt::print("  {}: {} words\n", programNames[p], variant.programs[p].size());
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != "reflect")
    {
        std::fputs("usage: qfshader reflect FILE.glsl\n", stderr);
        return 1;
    }
    const std::string path = argv[2];
    std::string text;
    std::error_code code;
    if (std::filesystem::is_directory(path, code) || !Tools::ReadWholeFile(path, text))
    {
        fmt::print(stderr, "qfshader: '{}' can't be read\n", path);
        return 1;
    }
    Glsl::InstallShaderAssetCompiler();
    const std::string absolute = std::filesystem::absolute(path, code).string();
    ShaderAsset shader;
    std::string error;
    std::vector<std::string> folders = ShaderAsset::DefaultIncludeFolders(absolute);
    folders.push_back(QF_ENGINE_SHADER_INCLUDE_DIR); // a shader outside the content tree still finds Quillfern.glslh
    if (!shader.ImportSource(path, text, folders, error))
    {
        fmt::print(stderr, "{}\n", error);
        return 1;
    }
    PrintReflection(shader);
    return 0;
}
