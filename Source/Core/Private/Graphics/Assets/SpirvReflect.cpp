#include <Quillfern/Core/SpirvReflect.h>

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace Quillfern::Spirv
{
namespace
{
constexpr uint32_t SpirvMagic = 0x07230203;
// Arrays and structs nest; deeper than this is no shader the engine draws with.
constexpr uint32_t SpirvMaxTypeDepth = 32;

enum SpirvOp : uint32_t
{
    OpName = 5,
    OpMemberName = 6,
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypeMatrix = 24,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeRuntimeArray = 29,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpConstant = 43,
    OpVariable = 59,
    OpDecorate = 71,
    OpMemberDecorate = 72,
};

enum SpirvDecoration : uint32_t
{
    DecorationBlock = 2,
    DecorationBufferBlock = 3,
    DecorationMatrixStride = 7,
    DecorationArrayStride = 6,
    DecorationBinding = 33,
    DecorationDescriptorSet = 34,
    DecorationOffset = 35,
};

enum SpirvStorage : uint32_t
{
    StorageUniformConstant = 0,
    StorageUniform = 2,
    StoragePushConstant = 9,
    StorageStorageBuffer = 12,
    StoragePhysicalBuffer = 5349,
};

struct SpirvType
{
    uint32_t op = 0;
    std::vector<uint32_t> operands; // the words after the result id
};

struct SpirvMemberInfo
{
    std::string name;
    uint32_t offset = 0;
    bool hasOffset = false;
    uint32_t matrixStride = 0;
};

struct SpirvModule
{
    std::unordered_map<uint32_t, SpirvType> types;
    std::unordered_map<uint32_t, std::string> names;
    std::unordered_map<uint32_t, std::vector<SpirvMemberInfo>> members;
    std::unordered_map<uint32_t, uint32_t> constants; // 32-bit constant values
    std::unordered_map<uint32_t, uint32_t> sets, bindings, arrayStrides;
    std::unordered_map<uint32_t, uint8_t> blockKind; // 1 Block, 2 BufferBlock
    struct Variable
    {
        uint32_t id, pointerType, storage;
    };
    std::vector<Variable> variables;
    // Sizes of aggregates already measured, by (id, matrix stride): nested structs and arrays are measured
    // once, so a module whose types fan out at every level can't make the walk exponential.
    std::unordered_map<uint64_t, uint64_t> sizeMemo;
};

std::string SpirvLiteralString(const uint32_t* words, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b)
        {
            const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
            if (c == '\0')
                return text;
            text.push_back(c);
        }
    return text; // unterminated: what there is
}

SpirvMemberInfo& SpirvMemberAt(SpirvModule& module, uint32_t type, uint32_t member)
{
    std::vector<SpirvMemberInfo>& list = module.members[type];
    if (member >= list.size())
        list.resize(member + 1);
    return list[member];
}

const SpirvType* SpirvFindType(const SpirvModule& module, uint32_t id)
{
    const auto found = module.types.find(id);
    return found == module.types.end() ? nullptr : &found->second;
}

// Bytes a value of the type takes; 0 for a runtime array or anything unknown. matrixStride comes from
// the member that holds the matrix.
uint64_t SpirvMeasure(SpirvModule& module, uint32_t id, uint32_t matrixStride, uint32_t depth);

// Sizes saturate far above any real block: a module may declare arrays whose product overflows.
constexpr uint64_t SpirvSizeCeiling = uint64_t(1) << 40;
uint64_t SpirvTimes(uint64_t a, uint64_t b)
{
    if (a != 0 && b > SpirvSizeCeiling / a)
        return SpirvSizeCeiling;
    return a * b;
}

uint64_t SpirvTypeSize(SpirvModule& module, uint32_t id, uint32_t matrixStride, uint32_t depth)
{
    const SpirvType* type = SpirvFindType(module, id);
    if (type == nullptr || depth > SpirvMaxTypeDepth)
        return 0;
    if (type->op != OpTypeStruct && type->op != OpTypeArray)
        return SpirvMeasure(module, id, matrixStride, depth);
    const uint64_t key = uint64_t(id) << 32 | matrixStride;
    if (const auto known = module.sizeMemo.find(key); known != module.sizeMemo.end())
        return known->second;
    const uint64_t size = SpirvMeasure(module, id, matrixStride, depth);
    module.sizeMemo[key] = size;
    return size;
}

uint64_t SpirvMeasure(SpirvModule& module, uint32_t id, uint32_t matrixStride, uint32_t depth)
{
    const SpirvType* type = SpirvFindType(module, id);
    if (type == nullptr)
        return 0;
    const std::vector<uint32_t> o = type->operands;
    switch (type->op)
    {
    case OpTypeBool:
        return 4;
    case OpTypeInt:
    case OpTypeFloat:
        return o.empty() ? 0 : o[0] / 8;
    case OpTypeVector:
        return o.size() < 2 ? 0 : SpirvTimes(SpirvTypeSize(module, o[0], 0, depth + 1), o[1]);
    case OpTypeMatrix:
        if (o.size() < 2)
            return 0;
        return SpirvTimes(matrixStride != 0 ? matrixStride : SpirvTypeSize(module, o[0], 0, depth + 1), o[1]);
    case OpTypeArray: {
        if (o.size() < 2)
            return 0;
        const auto length = module.constants.find(o[1]);
        if (length == module.constants.end())
            return 0;
        const auto stride = module.arrayStrides.find(id);
        const uint64_t element =
            stride != module.arrayStrides.end() ? stride->second : SpirvTypeSize(module, o[0], matrixStride, depth + 1);
        return SpirvTimes(element, length->second);
    }
    case OpTypePointer:
        return 8; // physical storage buffer pointers are device addresses
    case OpTypeStruct: {
        uint64_t end = 0;
        const auto info = module.members.find(id);
        for (size_t m = 0; m < o.size(); ++m)
        {
            const SpirvMemberInfo* member =
                info != module.members.end() && m < info->second.size() ? &info->second[m] : nullptr;
            const uint64_t offset = member != nullptr ? member->offset : end;
            const uint64_t size = SpirvTypeSize(module, o[m], member != nullptr ? member->matrixStride : 0, depth + 1);
            end = std::min(std::max(end, offset + size), SpirvSizeCeiling);
        }
        return end;
    }
    default:
        return 0;
    }
}

uint8_t SpirvPropertyKind(const SpirvModule& module, uint32_t id)
{
    const SpirvType* type = SpirvFindType(module, id);
    if (type == nullptr)
        return 0;
    if (type->op == OpTypeFloat && !type->operands.empty() && type->operands[0] == 32)
        return 1;
    if (type->op == OpTypeInt && !type->operands.empty() && type->operands[0] == 32)
        return 5;
    if (type->op == OpTypeBool)
        return 6;
    if (type->op == OpTypeVector && type->operands.size() >= 2 && type->operands[1] >= 2 && type->operands[1] <= 4)
    {
        const SpirvType* component = SpirvFindType(module, type->operands[0]);
        if (component != nullptr && component->op == OpTypeFloat)
            return static_cast<uint8_t>(type->operands[1]);
    }
    return 0;
}

std::vector<Member> SpirvStructMembers(SpirvModule& module, uint32_t id)
{
    std::vector<Member> out;
    const SpirvType* type = SpirvFindType(module, id);
    if (type == nullptr || type->op != OpTypeStruct)
        return out;
    const auto info = module.members.find(id);
    for (size_t m = 0; m < type->operands.size(); ++m)
    {
        const SpirvMemberInfo* member = info != module.members.end() && m < info->second.size() ? &info->second[m] : nullptr;
        Member entry;
        entry.name = member != nullptr ? member->name : std::string();
        entry.offset = member != nullptr ? member->offset : 0;
        entry.size = static_cast<uint32_t>(
            std::min<uint64_t>(SpirvTypeSize(module, type->operands[m], member != nullptr ? member->matrixStride : 0, 0), UINT32_MAX));
        entry.kind = SpirvPropertyKind(module, type->operands[m]);
        out.push_back(std::move(entry));
    }
    return out;
}

// Strips arrays around a resource type (a table of textures binds as textures).
const SpirvType* SpirvElementType(const SpirvModule& module, uint32_t id, uint32_t& elementId)
{
    elementId = id;
    for (uint32_t depth = 0; depth < SpirvMaxTypeDepth; ++depth)
    {
        const SpirvType* type = SpirvFindType(module, elementId);
        if (type == nullptr || (type->op != OpTypeArray && type->op != OpTypeRuntimeArray) || type->operands.empty())
            return type;
        elementId = type->operands[0];
    }
    return nullptr;
}

uint8_t SpirvImageDimension(const SpirvType& image)
{
    // operands: sampled type, Dim, depth, arrayed, ...
    if (image.operands.size() < 4)
        return 0;
    const uint32_t dim = image.operands[1];
    const bool arrayed = image.operands[3] == 1;
    if (dim == 2)
        return 2;
    if (dim == 3)
        return arrayed ? 4 : 3;
    return arrayed ? 1 : 0;
}

bool SpirvParse(std::span<const uint32_t> words, SpirvModule& module, Reflection& out, std::string& error)
{
    if (words.size() < 5 || words[0] != SpirvMagic)
    {
        error = "not a SPIR-V module";
        return false;
    }
    size_t at = 5;
    bool haveEntry = false;
    uint32_t entryId = 0;
    while (at < words.size())
    {
        const uint32_t count = words[at] >> 16;
        const uint32_t op = words[at] & 0xFFFF;
        if (count == 0 || count > words.size() - at)
        {
            error = fmt::format("instruction at word {} runs past the module", at);
            return false;
        }
        const uint32_t* w = &words[at]; // w[0] is the opcode word, w[1..count-1] the operands
        switch (op)
        {
        case OpName:
            if (count >= 2)
                module.names[w[1]] = SpirvLiteralString(w + 2, count - 2);
            break;
        case OpMemberName:
            if (count >= 3 && w[2] < 4096)
                SpirvMemberAt(module, w[1], w[2]).name = SpirvLiteralString(w + 3, count - 3);
            break;
        case OpEntryPoint:
            if (count >= 4 && !haveEntry)
            {
                haveEntry = true;
                entryId = w[2];
                out.stage = w[1] == 0 ? ExecutionStage::Vertex
                            : w[1] == 4 ? ExecutionStage::Pixel
                            : w[1] == 5 ? ExecutionStage::Compute
                                        : ExecutionStage::Other;
                out.entryPoint = SpirvLiteralString(w + 3, count - 3);
            }
            break;
        case OpExecutionMode:
            if (count >= 4 && w[1] == entryId && w[2] == 17) // LocalSize
                out.localSizeX = std::max<uint32_t>(w[3], 1);
            break;
        case OpTypeBool:
        case OpTypeInt:
        case OpTypeFloat:
        case OpTypeVector:
        case OpTypeMatrix:
        case OpTypeImage:
        case OpTypeSampler:
        case OpTypeSampledImage:
        case OpTypeArray:
        case OpTypeRuntimeArray:
        case OpTypeStruct:
        case OpTypePointer:
            if (count >= 2)
                module.types[w[1]] = SpirvType{op, std::vector<uint32_t>(w + 2, w + count)};
            break;
        case OpConstant:
            if (count >= 4)
                module.constants[w[2]] = w[3];
            break;
        case OpVariable:
            if (count >= 4)
                module.variables.push_back({w[2], w[1], w[3]});
            break;
        case OpDecorate:
            if (count >= 3)
            {
                if (w[2] == DecorationBlock)
                    module.blockKind[w[1]] = 1;
                else if (w[2] == DecorationBufferBlock)
                    module.blockKind[w[1]] = 2;
                else if (count >= 4 && w[2] == DecorationDescriptorSet)
                    module.sets[w[1]] = w[3];
                else if (count >= 4 && w[2] == DecorationBinding)
                    module.bindings[w[1]] = w[3];
                else if (count >= 4 && w[2] == DecorationArrayStride)
                    module.arrayStrides[w[1]] = w[3];
            }
            break;
        case OpMemberDecorate:
            if (count >= 5 && w[2] < 4096)
            {
                if (w[3] == DecorationOffset)
                {
                    SpirvMemberInfo& member = SpirvMemberAt(module, w[1], w[2]);
                    member.offset = w[4];
                    member.hasOffset = true;
                }
                else if (w[3] == DecorationMatrixStride)
                    SpirvMemberAt(module, w[1], w[2]).matrixStride = w[4];
            }
            break;
        default:
            break;
        }
        at += count;
    }
    if (!haveEntry)
    {
        error = "the module has no entry point";
        return false;
    }
    return true;
}
} // namespace

const StructLayout* Reflection::FindStruct(std::string_view name) const
{
    for (const StructLayout& layout : structs)
        if (layout.name == name)
            return &layout;
    return nullptr;
}

const Binding* Reflection::FindBinding(uint32_t set, uint32_t binding) const
{
    for (const Binding& entry : bindings)
        if (entry.set == set && entry.binding == binding)
            return &entry;
    return nullptr;
}

bool Reflect(std::span<const uint32_t> words, Reflection& out, std::string& error)
{
    out = Reflection();
    SpirvModule module;
    if (!SpirvParse(words, module, out, error))
    {
        out = Reflection();
        return false;
    }

    for (const SpirvModule::Variable& variable : module.variables)
    {
        const SpirvType* pointer = SpirvFindType(module, variable.pointerType);
        if (pointer == nullptr || pointer->op != OpTypePointer || pointer->operands.size() < 2)
            continue;
        const uint32_t pointee = pointer->operands[1];
        if (variable.storage == StoragePushConstant)
        {
            const uint64_t size = SpirvTypeSize(module, pointee, 0, 0);
            out.pushConstantSize = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(out.pushConstantSize, size), UINT32_MAX));
            continue;
        }
        if (variable.storage != StorageUniformConstant && variable.storage != StorageUniform &&
            variable.storage != StorageStorageBuffer)
            continue;
        const auto set = module.sets.find(variable.id);
        const auto number = module.bindings.find(variable.id);
        if (set == module.sets.end() || number == module.bindings.end())
            continue;

        Binding binding;
        binding.set = set->second;
        binding.binding = number->second;
        uint32_t elementId = 0;
        const SpirvType* element = SpirvElementType(module, pointee, elementId);
        if (element == nullptr)
            continue;
        const auto name = module.names.find(variable.id);
        binding.name = name != module.names.end() ? name->second : std::string();
        if (element->op == OpTypeImage || element->op == OpTypeSampledImage)
        {
            binding.kind = 2;
            const SpirvType* image = element;
            if (element->op == OpTypeSampledImage && !element->operands.empty())
                image = SpirvFindType(module, element->operands[0]);
            binding.dimension = image != nullptr && image->op == OpTypeImage ? SpirvImageDimension(*image) : 0;
        }
        else if (element->op == OpTypeSampler)
            binding.kind = 3;
        else if (element->op == OpTypeStruct)
        {
            const auto block = module.blockKind.find(elementId);
            const bool storage = variable.storage == StorageStorageBuffer ||
                                 (block != module.blockKind.end() && block->second == 2);
            binding.kind = storage ? 1 : 0;
            binding.blockSize = static_cast<uint32_t>(std::min<uint64_t>(SpirvTypeSize(module, elementId, 0, 0), UINT32_MAX));
            binding.members = SpirvStructMembers(module, elementId);
            if (binding.name.empty())
            {
                const auto typeName = module.names.find(elementId);
                if (typeName != module.names.end())
                    binding.name = typeName->second;
            }
        }
        else
            continue;
        out.bindings.push_back(std::move(binding));
    }
    std::sort(out.bindings.begin(), out.bindings.end(), [](const Binding& a, const Binding& b) {
        return a.set != b.set ? a.set < b.set : a.binding < b.binding;
    });

    // Every struct with an explicit layout, sorted by name so the list doesn't depend on id order.
    for (const auto& [id, type] : module.types)
    {
        if (type.op != OpTypeStruct)
            continue;
        const auto info = module.members.find(id);
        if (info == module.members.end() || info->second.empty() || !info->second[0].hasOffset)
            continue;
        StructLayout layout;
        const auto name = module.names.find(id);
        layout.name = name != module.names.end() ? name->second : std::string();
        layout.size = static_cast<uint32_t>(std::min<uint64_t>(SpirvTypeSize(module, id, 0, 0), UINT32_MAX));
        layout.members = SpirvStructMembers(module, id);
        out.structs.push_back(std::move(layout));
    }
    std::sort(out.structs.begin(), out.structs.end(),
              [](const StructLayout& a, const StructLayout& b) { return a.name < b.name; });
    return true;
}
} // namespace Quillfern::Spirv
