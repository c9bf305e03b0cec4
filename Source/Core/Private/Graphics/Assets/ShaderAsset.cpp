#include <Quillfern/Core/ShaderAsset.h>

#include "GraphicsAssetLabel.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/RHIRecording.h>
#include <Quillfern/Core/TypeInfo.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Quillfern
{
QF_REFLECT(ShaderAsset) { type.Creatable(); }

namespace
{
std::atomic<ShaderCompileFunction> ShaderCompiler{nullptr};
std::atomic<uint32_t> ShaderSceneInputCount{0};

// Limits of a cooked record: beyond them the record is damaged or hostile, not a shader.
constexpr uint32_t ShaderMaxVariants = 1u << ShaderAsset::MaxKeywords;
constexpr uint32_t ShaderMaxListEntries = 4096;
constexpr uint32_t SpirvModuleMagic = 0x07230203;

std::string ShaderDescribe(const Asset& asset) { return GraphicsAssetLabel(asset, "shader"); }

void ShaderWriteWords(CookedWriter& writer, const std::vector<uint32_t>& words)
{
    writer.Write<uint32_t>(static_cast<uint32_t>(words.size()));
    writer.WriteBytes(words.data(), words.size() * sizeof(uint32_t));
}

// A list count, refused when the entries couldn't fit in what remains (each at least minimumBytes).
bool ShaderReadCount(CookedReader& reader, uint32_t& count, uint64_t minimumBytes)
{
    if (!reader.Read(count))
        return false;
    if (count > ShaderMaxListEntries || uint64_t(count) * minimumBytes > reader.Remaining())
    {
        reader.Failed = true;
        return false;
    }
    return true;
}

std::string ShaderReadText(CookedReader& reader) { return std::string(reader.ReadString()); }
} // namespace

ShaderAsset::~ShaderAsset() { CountSceneInput(false); }

void ShaderAsset::SetCompiler(ShaderCompileFunction compiler) { ShaderCompiler.store(compiler); }
ShaderCompileFunction ShaderAsset::GetCompiler() { return ShaderCompiler.load(); }
uint32_t ShaderAsset::GetSceneInputShaderCount() { return ShaderSceneInputCount.load(); }

void ShaderAsset::CountSceneInput(bool counted)
{
    if (counted == countedSceneInput)
        return;
    countedSceneInput = counted;
    if (counted)
        ShaderSceneInputCount.fetch_add(1);
    else
        ShaderSceneInputCount.fetch_sub(1);
}

uint64_t ShaderAsset::KeywordKey(std::span<const std::string> keywords)
{
    std::vector<std::string_view> distinct(keywords.begin(), keywords.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    uint64_t key = 0;
    for (std::string_view keyword : distinct)
        if (!keyword.empty())
            key += HashName(keyword);
    return key;
}

void ShaderAsset::Clear()
{
    templateKind = 0;
    state = PipelineState();
    pushConstantSize = 0;
    sceneInputs = 0;
    kernelGroupSizeX = 1;
    dependencies.clear();
    bindings.clear();
    namedBindings.clear();
    constantBlocks.clear();
    parameters.clear();
    textureDefaults.clear();
    variants.clear();
    keywordNames.clear();
    CountSceneInput(false);
}

bool ShaderAsset::Cook(CookedWriter& record, CookedWriter&)
{
    if (variants.empty() || variants.size() > ShaderMaxVariants || pushConstantSize > MaxPushConstantBytes)
        return false;
    if (const ShaderConstantBlock* material = FindMaterialBuffer(); material != nullptr && material->size > MaxMaterialBlockBytes)
        return false;
    record.Write<uint32_t>(ShaderRecordVersion);
    record.Write<uint8_t>(templateKind);
    record.Write(state);
    record.Write<uint32_t>(pushConstantSize);
    record.Write<uint32_t>(sceneInputs);
    record.Write<uint32_t>(kernelGroupSizeX);
    record.Write<uint32_t>(static_cast<uint32_t>(dependencies.size()));
    // Stored in the project's form, so the package doesn't change with where the content sits; loading
    // resolves them back to the files a hot reload compares changed paths with.
    for (const std::string& dependency : dependencies)
        record.WriteString(PathSchemes::ToSchemePath(dependency));
    record.Write<uint32_t>(static_cast<uint32_t>(bindings.size()));
    for (const ShaderBindingEntry& binding : bindings)
    {
        record.Write<uint32_t>(binding.set);
        record.Write<uint32_t>(binding.binding);
        record.Write<uint8_t>(binding.kind);
        record.Write<uint8_t>(binding.stages);
    }
    record.Write<uint32_t>(static_cast<uint32_t>(namedBindings.size()));
    for (const ShaderNamedBinding& binding : namedBindings)
    {
        record.Write<uint32_t>(binding.set);
        record.Write<uint32_t>(binding.binding);
        record.Write<uint8_t>(binding.kind);
        record.Write<uint8_t>(binding.dimension);
        record.WriteString(binding.name);
    }
    record.Write<uint32_t>(static_cast<uint32_t>(constantBlocks.size()));
    for (const ShaderConstantBlock& block : constantBlocks)
    {
        record.Write<uint32_t>(block.set);
        record.Write<uint32_t>(block.binding);
        record.Write<uint32_t>(block.size);
        record.WriteString(block.name);
        record.Write<uint32_t>(static_cast<uint32_t>(block.members.size()));
        for (const ShaderBlockMember& member : block.members)
        {
            record.WriteString(member.name);
            record.Write<uint8_t>(member.kind);
            record.Write<uint32_t>(member.offset);
            record.Write<uint32_t>(member.size);
        }
    }
    record.Write<uint32_t>(static_cast<uint32_t>(parameters.size()));
    for (const ShaderParameter& parameter : parameters)
    {
        record.WriteString(parameter.name);
        record.Write<uint8_t>(parameter.kind);
        record.Write<uint32_t>(parameter.offset);
        record.Write<uint32_t>(parameter.size);
        record.WriteBytes(parameter.defaultValue, sizeof(parameter.defaultValue));
    }
    record.Write<uint32_t>(static_cast<uint32_t>(textureDefaults.size()));
    for (const ShaderTextureDefault& entry : textureDefaults)
    {
        record.WriteString(entry.name);
        record.Write<uint8_t>(static_cast<uint8_t>(entry.fallback));
    }
    record.Write<uint32_t>(static_cast<uint32_t>(variants.size()));
    for (const ShaderVariant& variant : variants)
    {
        record.Write<uint64_t>(variant.key);
        record.Write<uint32_t>(static_cast<uint32_t>(variant.keywords.size()));
        for (const std::string& keyword : variant.keywords)
            record.WriteString(keyword);
        for (const std::vector<uint32_t>& program : variant.programs)
            ShaderWriteWords(record, program);
    }
    return true;
}

bool ShaderAsset::LoadCooked(CookedReader& record, CookedReader&)
{
    Clear();
    uint32_t recordVersion = 0;
    if (!record.Read(recordVersion) || recordVersion != ShaderRecordVersion)
    {
        QF_LOG_ERROR("Graphics", "ShaderAsset::LoadCooked: {} has no version {} shader record. Shader left empty",
                     ShaderDescribe(*this), ShaderRecordVersion);
        return false;
    }
    bool ok = record.Read(templateKind) && record.Read(state) && record.Read(pushConstantSize) &&
              record.Read(sceneInputs) && record.Read(kernelGroupSizeX);
    uint32_t count = 0;
    ok = ok && ShaderReadCount(record, count, 4);
    for (uint32_t i = 0; ok && i < count; ++i)
        dependencies.push_back(PathSchemes::Resolve(ShaderReadText(record)));
    ok = ok && ShaderReadCount(record, count, 10);
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderBindingEntry& binding = bindings.emplace_back();
        ok = record.Read(binding.set) && record.Read(binding.binding) && record.Read(binding.kind) && record.Read(binding.stages);
    }
    ok = ok && ShaderReadCount(record, count, 14);
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderNamedBinding& binding = namedBindings.emplace_back();
        ok = record.Read(binding.set) && record.Read(binding.binding) && record.Read(binding.kind) &&
             record.Read(binding.dimension);
        binding.name = ShaderReadText(record);
    }
    ok = ok && ShaderReadCount(record, count, 20);
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderConstantBlock& block = constantBlocks.emplace_back();
        ok = record.Read(block.set) && record.Read(block.binding) && record.Read(block.size);
        block.name = ShaderReadText(record);
        uint32_t members = 0;
        ok = ok && ShaderReadCount(record, members, 13);
        for (uint32_t m = 0; ok && m < members; ++m)
        {
            ShaderBlockMember& member = block.members.emplace_back();
            member.name = ShaderReadText(record);
            ok = record.Read(member.kind) && record.Read(member.offset) && record.Read(member.size);
            // A member outside its block would have the material packer write past the block.
            ok = ok && uint64_t(member.offset) + member.size <= block.size;
        }
    }
    ok = ok && ShaderReadCount(record, count, 29);
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderParameter& parameter = parameters.emplace_back();
        parameter.name = ShaderReadText(record);
        ok = record.Read(parameter.kind) && record.Read(parameter.offset) && record.Read(parameter.size) &&
             record.ReadBytes(parameter.defaultValue, sizeof(parameter.defaultValue));
    }
    ok = ok && ShaderReadCount(record, count, 5);
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderTextureDefault& entry = textureDefaults.emplace_back();
        entry.name = ShaderReadText(record);
        uint8_t fallback = 0;
        ok = record.Read(fallback) && fallback <= uint8_t(FallbackTexel::Grey);
        entry.fallback = static_cast<FallbackTexel>(fallback);
    }
    ok = ok && ShaderReadCount(record, count, 12 + 4 * size_t(ShaderProgram::Count)) && count >= 1 && count <= ShaderMaxVariants;
    for (uint32_t i = 0; ok && i < count; ++i)
    {
        ShaderVariant& variant = variants.emplace_back();
        uint32_t keywords = 0;
        ok = record.Read(variant.key) && ShaderReadCount(record, keywords, 4) && keywords <= MaxKeywords;
        for (uint32_t k = 0; ok && k < keywords; ++k)
            variant.keywords.push_back(ShaderReadText(record));
        for (std::vector<uint32_t>& program : variant.programs)
        {
            uint32_t words = 0;
            ok = ok && record.Read(words) && uint64_t(words) * 4 <= record.Remaining();
            if (!ok)
                break;
            program.resize(words);
            ok = record.ReadBytes(program.data(), uint64_t(words) * 4) && (words == 0 || (words >= 5 && program[0] == SpirvModuleMagic));
        }
    }
    ok = ok && !record.Failed;
    if (!ok)
    {
        QF_LOG_ERROR("Graphics", "ShaderAsset::LoadCooked: {} has a damaged shader record. Shader left empty",
                     ShaderDescribe(*this));
        Clear();
        return false;
    }
    // A shader reading past its buffers is refused whole, not clamped: pipelines would be built from it.
    const ShaderConstantBlock* material = FindMaterialBuffer();
    if (pushConstantSize > MaxPushConstantBytes || (material != nullptr && material->size > MaxMaterialBlockBytes))
    {
        QF_LOG_ERROR("Graphics",
                     "ShaderAsset::LoadCooked: {} declares a {}-byte push block (at most {}) or a {}-byte material block "
                     "(at most {}). Shader left empty",
                     ShaderDescribe(*this), pushConstantSize, MaxPushConstantBytes, material != nullptr ? material->size : 0,
                     MaxMaterialBlockBytes);
        Clear();
        return false;
    }
    for (const ShaderVariant& variant : variants)
        for (const std::string& keyword : variant.keywords)
            if (std::find(keywordNames.begin(), keywordNames.end(), keyword) == keywordNames.end())
                keywordNames.push_back(keyword);
    CountSceneInput(sceneInputs != 0);
    return true;
}

int32_t ShaderAsset::FindVariantIndex(uint64_t key) const
{
    for (size_t i = 0; i < variants.size(); ++i)
        if (variants[i].key == key)
            return static_cast<int32_t>(i);
    return 0;
}

const ShaderVariant* ShaderAsset::GetVariant(int32_t index) const
{
    return index >= 0 && size_t(index) < variants.size() ? &variants[size_t(index)] : nullptr;
}

int32_t ShaderAsset::GetOrCompileVariant(std::span<const std::string> keywords) const
{
    std::vector<std::string> declared;
    for (const std::string& keyword : keywords)
        if (std::find(keywordNames.begin(), keywordNames.end(), keyword) != keywordNames.end())
            declared.push_back(keyword);
    return FindVariantIndex(KeywordKey(declared));
}

void ShaderAsset::ApplyHotReload(ShaderAsset& fresh)
{
    const uint32_t keptVersion = version;
    templateKind = fresh.templateKind;
    state = fresh.state;
    pushConstantSize = fresh.pushConstantSize;
    sceneInputs = fresh.sceneInputs;
    kernelGroupSizeX = fresh.kernelGroupSizeX;
    dependencies = std::move(fresh.dependencies);
    bindings = std::move(fresh.bindings);
    namedBindings = std::move(fresh.namedBindings);
    constantBlocks = std::move(fresh.constantBlocks);
    parameters = std::move(fresh.parameters);
    textureDefaults = std::move(fresh.textureDefaults);
    variants = std::move(fresh.variants);
    keywordNames = std::move(fresh.keywordNames);
    version = keptVersion; // the caller raises it once the reload is applied
    CountSceneInput(sceneInputs != 0);
    fresh.Clear();
}

const ShaderConstantBlock* ShaderAsset::FindMaterialBuffer() const
{
    for (const ShaderConstantBlock& block : constantBlocks)
        if (block.set == 1)
            return &block;
    return nullptr;
}

FallbackTexel ShaderAsset::GetParameterType(std::string_view name) const
{
    for (const ShaderTextureDefault& entry : textureDefaults)
        if (entry.name == name)
            return entry.fallback;
    for (const ShaderNamedBinding& binding : namedBindings)
        if (binding.kind == 2 && binding.name == name)
            return binding.dimension == 0 ? FallbackTexel::White : FallbackTexel::Grey;
    return FallbackTexel::White;
}

void ShaderAsset::GetTextureParameters(std::vector<std::string>& out) const
{
    out.clear();
    for (const ShaderNamedBinding& binding : namedBindings)
        if (binding.set == 1 && binding.kind == 2)
            out.push_back(binding.name);
}

const ShaderParameter* ShaderAsset::FindParameter(std::string_view name) const
{
    for (const ShaderParameter& parameter : parameters)
        if (parameter.name == name)
            return &parameter;
    return nullptr;
}

bool ShaderAsset::IsKernel() const
{
    return !variants.empty() && !variants[0].programs[size_t(ShaderProgram::Compute)].empty();
}
bool ShaderAsset::ReadsOnlySceneInputs() const
{
    for (const ShaderBindingEntry& binding : bindings)
    {
        if (binding.set != 2 || binding.kind == uint8_t(RHI::BindingKind::Sampler))
            continue;
        const auto named = std::find_if(namedBindings.begin(), namedBindings.end(), [&](const ShaderNamedBinding& n) {
            return n.set == 2 && n.binding == binding.binding;
        });
        if (named == namedBindings.end() ||
            (named->name != "qfnSceneColor" && named->name != "qfnSceneDepth" && named->name != "qfnSceneNormals"))
            return false;
    }
    return true;
}
} // namespace Quillfern
