// Set layouts, the bindless texture table, pipelines and transient descriptor sets.

#include "VulkanDevice.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::RHI
{
namespace
{
VkDescriptorType ToDescriptorType(uint8_t kind)
{
    switch (static_cast<BindingKind>(kind))
    {
    case BindingKind::StorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    default: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }
}

VkShaderStageFlags ToStageFlags(uint8_t mask)
{
    if (mask == 0)
        return VK_SHADER_STAGE_ALL_GRAPHICS;
    VkShaderStageFlags flags = 0;
    if ((mask & 1) != 0)
        flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if ((mask & 2) != 0)
        flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if ((mask & 4) != 0)
        flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    return flags;
}

int32_t TableBindingOfShape(uint8_t shape)
{
    switch (static_cast<TextureShape>(shape))
    {
    case TextureShape::Texture2D: return 1;
    case TextureShape::Cube: return 2;
    case TextureShape::Texture3D: return 3;
    default: return -1;
    }
}

const char* NameOr(const char* name) { return name != nullptr ? name : "<unnamed>"; }
} // namespace

TransientPools::TransientPools()
    : pools(GraphicsResource()), fullPools(GraphicsResource()), entries(GraphicsResource()), records(GraphicsResource())
{
    std::fill(std::begin(buckets), std::end(buckets), 0xFFFFFFFFu);
}

KeptSets::KeptSets() : pools(GraphicsResource()), entries(GraphicsResource()) {}

uint64_t ComputeSetLayoutKey(const ShaderBinding* bindings, size_t count)
{
    uint64_t key = LayoutKeyStart;
    for (size_t i = 0; i < count; ++i)
    {
        key = (key ^ bindings[i].binding) * LayoutKeyPrime;
        key = (key ^ (static_cast<uint64_t>(bindings[i].kind) << 8)) * LayoutKeyPrime;
        key = (key ^ (static_cast<uint64_t>(bindings[i].stages) << 16)) * LayoutKeyPrime;
    }
    return key;
}

VkDescriptorSetLayout GetOrCreateSetLayout(DeviceImpl& impl, const ShaderBinding* bindings, size_t count)
{
    const uint64_t key = ComputeSetLayoutKey(bindings, count);
    if (auto found = impl.setLayouts.find(key); found != impl.setLayouts.end())
        return found->second;
    GraphicsVector<VkDescriptorSetLayoutBinding> entries{GraphicsResource()};
    for (size_t i = 0; i < count; ++i)
    {
        VkDescriptorSetLayoutBinding entry{};
        entry.binding = bindings[i].binding;
        entry.descriptorType = ToDescriptorType(bindings[i].kind);
        entry.descriptorCount = 1;
        entry.stageFlags = ToStageFlags(bindings[i].stages);
        entries.push_back(entry);
    }
    auto info = VkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = static_cast<uint32_t>(entries.size());
    info.pBindings = entries.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    const VkDevice device = impl.device;
    const auto& fd = impl.fd;
    if (!CheckResult(impl, fd.vkCreateDescriptorSetLayout(device, &info, nullptr, &layout),
                     "fd.vkCreateDescriptorSetLayout(device, &info, nullptr, &layout)"))
        layout = VK_NULL_HANDLE;
    // A failed creation stays cached as null until the device objects go, like any other result.
    impl.setLayouts.emplace(key, layout);
    return layout;
}

bool ComputeTableSizes(uint32_t samplerLimit, uint32_t imageLimit, uint32_t out[4])
{
    const uint32_t samplers = std::min<uint32_t>(samplerLimit < 16 ? 0 : samplerLimit - 16, 256);
    const uint32_t rest = imageLimit < 64 ? 0 : imageLimit - 64;
    const uint32_t cubes = std::min<uint32_t>(rest / 8, 256);
    const uint32_t flat = std::min<uint32_t>(rest - 2 * cubes, 4096);
    out[0] = samplers;
    out[1] = flat;
    out[2] = cubes;
    out[3] = cubes;
    if (samplerLimit >= 17 && rest / 8 >= 1 && flat != 0)
        return true;
    QF_LOG_WARN(LogCategory, "Device limits too low for texture table ({} sampler(s), {} image(s))", samplerLimit,
                imageLimit);
    return false;
}

bool CreateTable(DeviceImpl& impl)
{
    TextureTable& table = impl.table;
    auto properties12 = VkStruct<VkPhysicalDeviceVulkan12Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES);
    auto properties = VkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    properties.pNext = &properties12;
    impl.fi.vkGetPhysicalDeviceProperties2(impl.physicalDevice, &properties);
    const uint32_t samplerLimit = std::min(properties12.maxDescriptorSetUpdateAfterBindSamplers,
                                           properties12.maxPerStageDescriptorUpdateAfterBindSamplers);
    const uint32_t imageLimit = std::min({properties12.maxPerStageDescriptorUpdateAfterBindSampledImages,
                                          properties12.maxDescriptorSetUpdateAfterBindSampledImages,
                                          properties12.maxPerStageUpdateAfterBindResources});
    if (!ComputeTableSizes(samplerLimit, imageLimit, table.capacity))
        return false;

    VkDescriptorSetLayoutBinding bindings[4]{};
    VkDescriptorBindingFlags flags[4]{};
    for (uint32_t b = 0; b < 4; ++b)
    {
        bindings[b].binding = b;
        bindings[b].descriptorType = b == 0 ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        bindings[b].descriptorCount = table.capacity[b];
        bindings[b].stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
        flags[b] = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT |
                   VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
    }
    auto flagsInfo = VkStruct<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
    flagsInfo.bindingCount = 4;
    flagsInfo.pBindingFlags = flags;
    auto layoutInfo = VkStruct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.pNext = &flagsInfo;
    layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    layoutInfo.bindingCount = 4;
    layoutInfo.pBindings = bindings;
    const VkDevice device = impl.device;
    const auto& fd = impl.fd;
    if (!CheckResult(impl, fd.vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &table.layout),
                     "fd.vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &table.layout)"))
    {
        table.layout = VK_NULL_HANDLE;
        return true;
    }
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLER, table.capacity[0]},
                                     {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                      table.capacity[1] + table.capacity[2] + table.capacity[3]}};
    auto poolInfo = VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 2;
    poolInfo.pPoolSizes = sizes;
    if (!CheckResult(impl, fd.vkCreateDescriptorPool(device, &poolInfo, nullptr, &table.pool),
                     "fd.vkCreateDescriptorPool(device, &poolInfo, nullptr, &table.pool)"))
    {
        table.pool = VK_NULL_HANDLE;
        return true;
    }
    auto allocateInfo = VkStruct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    allocateInfo.descriptorPool = table.pool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &table.layout;
    if (!CheckResult(impl, fd.vkAllocateDescriptorSets(device, &allocateInfo, &table.set),
                     "fd.vkAllocateDescriptorSets(device, &allocateInfo, &table.set)"))
        table.set = VK_NULL_HANDLE;
    return true;
}

void DestroyTable(DeviceImpl& impl)
{
    TextureTable& table = impl.table;
    if (impl.device != VK_NULL_HANDLE)
    {
        if (table.pool != VK_NULL_HANDLE)
            impl.fd.vkDestroyDescriptorPool(impl.device, table.pool, nullptr);
        if (table.layout != VK_NULL_HANDLE)
            impl.fd.vkDestroyDescriptorSetLayout(impl.device, table.layout, nullptr);
    }
    table.pool = VK_NULL_HANDLE;
    table.layout = VK_NULL_HANDLE;
    table.set = VK_NULL_HANDLE;
}

void WriteTableEntry(DeviceImpl& impl, uint32_t binding, uint32_t index, VkImageView view, VkSampler sampler)
{
    if (impl.lost || impl.table.set == VK_NULL_HANDLE)
        return;
    VkDescriptorImageInfo image{sampler, view,
                                view != VK_NULL_HANDLE ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED};
    auto write = VkStruct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = impl.table.set;
    write.dstBinding = binding;
    write.dstArrayElement = index;
    write.descriptorCount = 1;
    write.descriptorType = binding == 0 ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    write.pImageInfo = &image;
    impl.fd.vkUpdateDescriptorSets(impl.device, 1, &write, 0, nullptr);
}

int32_t AllocateTableIndex(DeviceImpl& impl, uint32_t binding)
{
    TextureTable& table = impl.table;
    if (!table.freeList[binding].empty())
    {
        const uint32_t index = table.freeList[binding].back();
        table.freeList[binding].pop_back();
        return static_cast<int32_t>(index);
    }
    if (impl.textureTableInUse && table.next[binding] < table.capacity[binding])
        return static_cast<int32_t>(table.next[binding]++);
    return -1;
}

void ReleaseTableIndex(DeviceImpl& impl, uint32_t binding, uint32_t index)
{
    if (binding < 4)
        impl.table.freeList[binding].push_back(index);
}

int32_t GetTextureTableIndex(Device& device, TextureHandle handle)
{
    DeviceImpl& impl = *device.impl;
    TextureRecord* record = impl.textures.Resolve(handle.Value);
    if (record == nullptr || !impl.textureTableInUse)
        return -1;
    if (record->tableIndex != -1)
        return record->tableIndex;
    const int32_t binding = TableBindingOfShape(record->shape);
    if (binding < 0 || (record->usage & TextureUsage::Sampled) == 0 || record->samples > 1 ||
        record->format == static_cast<uint8_t>(PixelFormat::D32Float))
        return -1;
    const int32_t index = AllocateTableIndex(impl, static_cast<uint32_t>(binding));
    if (index < 0)
        return -1;
    WriteTableEntry(impl, static_cast<uint32_t>(binding), static_cast<uint32_t>(index), record->view, VK_NULL_HANDLE);
    record->tableIndex = index;
    return index;
}

int32_t GetSamplerTableIndex(Device& device, SamplerHandle handle)
{
    DeviceImpl& impl = *device.impl;
    SamplerRecord* record = impl.samplers.Resolve(handle.Value);
    if (record == nullptr || !impl.textureTableInUse)
        return -1;
    if (record->tableIndex != -1)
        return record->tableIndex;
    const int32_t index = AllocateTableIndex(impl, 0);
    if (index < 0)
        return -1;
    WriteTableEntry(impl, 0, static_cast<uint32_t>(index), VK_NULL_HANDLE, record->sampler);
    record->tableIndex = index;
    return index;
}

bool BuildPipelineLayout(DeviceImpl& impl, const ShaderBinding* bindings, size_t count, uint32_t pushSize,
                         uint32_t pushStages, VkDescriptorSetLayout outLayouts[4], uint32_t* outSetCount,
                         VkPipelineLayout* outLayout)
{
    uint32_t setCount = 0;
    for (size_t i = 0; i < count; ++i)
        setCount = std::max(setCount, bindings[i].set + 1);
    if (setCount > 4)
        return false;
    for (uint32_t set = 0; set < setCount; ++set)
    {
        if (set == 3)
        {
            if (impl.table.layout == VK_NULL_HANDLE || !impl.textureTableInUse)
                return false;
            outLayouts[3] = impl.table.layout;
            continue;
        }
        GraphicsVector<ShaderBinding> ofSet{GraphicsResource()};
        for (size_t i = 0; i < count; ++i)
            if (bindings[i].set == set)
                ofSet.push_back(bindings[i]);
        std::stable_sort(ofSet.begin(), ofSet.end(),
                         [](const ShaderBinding& a, const ShaderBinding& b) { return a.binding < b.binding; });
        outLayouts[set] = GetOrCreateSetLayout(impl, ofSet.data(), ofSet.size());
    }
    VkPushConstantRange range{pushStages, 0, pushSize};
    auto layoutInfo = VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = setCount;
    layoutInfo.pSetLayouts = outLayouts;
    layoutInfo.pushConstantRangeCount = pushSize != 0 ? 1 : 0;
    layoutInfo.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (!CheckResult(impl, impl.fd.vkCreatePipelineLayout(impl.device, &layoutInfo, nullptr, &layout),
                     "impl.fd.vkCreatePipelineLayout(impl.device, &layoutInfo, nullptr, &layout)"))
        return false;
    *outSetCount = setCount;
    *outLayout = layout;
    return true;
}

namespace
{
VkShaderModule CreateModule(DeviceImpl& impl, const void* code, uint64_t size)
{
    if (size == 0 || size % 4 != 0 || code == nullptr)
        return VK_NULL_HANDLE;
    auto info = VkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(code);
    VkShaderModule module = VK_NULL_HANDLE;
    if (impl.fd.vkCreateShaderModule(impl.device, &info, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return module;
}

VkCompareOp ToCompare(uint8_t value)
{
    static constexpr VkCompareOp table[] = {VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_LESS,
                                            VK_COMPARE_OP_LESS_OR_EQUAL,    VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_NOT_EQUAL,
                                            VK_COMPARE_OP_ALWAYS,           VK_COMPARE_OP_GREATER_OR_EQUAL};
    return value < 8 ? table[value] : VK_COMPARE_OP_NEVER;
}

VkPipelineColorBlendAttachmentState ToBlend(uint8_t mode)
{
    VkPipelineColorBlendAttachmentState state{};
    state.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                           VK_COLOR_COMPONENT_A_BIT;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    auto set = [&](VkBlendFactor cs, VkBlendFactor cd, VkBlendFactor as, VkBlendFactor ad) {
        state.blendEnable = VK_TRUE;
        state.srcColorBlendFactor = cs;
        state.dstColorBlendFactor = cd;
        state.srcAlphaBlendFactor = as;
        state.dstAlphaBlendFactor = ad;
    };
    switch (mode)
    {
    case 1: set(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA); break;
    case 2: set(VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE); break;
    case 3: set(VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA); break;
    case 4: set(VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ZERO); break;
    default: break;
    }
    return state;
}

PipelineHandle StorePipeline(DeviceImpl& impl, PipelineRecord&& record, const char* name)
{
    const VkPipeline pipeline = record.pipeline;
    const uint64_t handle = impl.pipelines.Allocate(std::move(record));
    SetObjectName(impl, reinterpret_cast<uint64_t>(pipeline), VK_OBJECT_TYPE_PIPELINE, name);
    return PipelineHandle(handle);
}
} // namespace

PipelineHandle CreateGraphicsPipeline(Device& device, const GraphicsPipelineDesc& desc)
{
    DeviceImpl& impl = *device.impl;
    const char* name = NameOr(desc.name);
    if (desc.vertexCodeSize == 0)
    {
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: missing the vertex stage ('{}')", name);
        return {};
    }
    if (desc.pixelCodeSize == 0 && desc.colorCount != 0)
    {
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: a pipeline with color attachments needs a px stage ('{}')", name);
        return {};
    }
    if (desc.pushConstantSize > 128)
    {
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: push constants {} B exceed the 128 B budget", desc.pushConstantSize);
        return {};
    }
    if (desc.specializationCount > 8)
    {
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: {} specialization constants exceed {} allowed",
                     desc.specializationCount, 8);
        return {};
    }
    if (desc.colorCount > 4)
    {
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: {} color attachments exceed 4 ('{}')", desc.colorCount, name);
        return {};
    }
    if (impl.lost)
        return {};
    VkShaderModule vertex = CreateModule(impl, desc.vertexCode, desc.vertexCodeSize);
    VkShaderModule pixel = desc.pixelCodeSize != 0 ? CreateModule(impl, desc.pixelCode, desc.pixelCodeSize) : VK_NULL_HANDLE;
    auto destroyModules = [&] {
        if (vertex != VK_NULL_HANDLE)
            impl.fd.vkDestroyShaderModule(impl.device, vertex, nullptr);
        if (pixel != VK_NULL_HANDLE)
            impl.fd.vkDestroyShaderModule(impl.device, pixel, nullptr);
    };
    if (vertex == VK_NULL_HANDLE || (desc.pixelCodeSize != 0 && pixel == VK_NULL_HANDLE))
    {
        destroyModules();
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: shader module creation failed ('{}')", name);
        return {};
    }
    PipelineRecord record;
    if (!BuildPipelineLayout(impl, desc.bindings, desc.bindingCount, desc.pushConstantSize,
                             VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, record.setLayouts,
                             &record.setCount, &record.layout))
    {
        destroyModules();
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline: set idx exceeds the set-{} convention", 3);
        return {};
    }

    VkSpecializationMapEntry mapEntries[8]{};
    uint32_t values[8]{};
    for (uint32_t i = 0; i < desc.specializationCount; ++i)
    {
        mapEntries[i] = {desc.specialization[i].id, 4 * i, 4};
        values[i] = desc.specialization[i].value;
    }
    VkSpecializationInfo specialization{static_cast<uint32_t>(desc.specializationCount), mapEntries,
                                        4 * desc.specializationCount, values};
    VkPipelineShaderStageCreateInfo stages[2] = {
        VkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
        VkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex;
    stages[0].pName = "VSMain";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = pixel;
    stages[1].pName = "PSMain";
    stages[1].pSpecializationInfo = desc.specializationCount != 0 ? &specialization : nullptr;

    auto vertexInput = VkStruct<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = VkStruct<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = desc.topology == 1   ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                        : desc.topology == 2 ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                             : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = VkStruct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkDynamicState dynamicStates[4] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_FRONT_FACE,
                                       VK_DYNAMIC_STATE_DEPTH_BIAS};
    auto dynamic = VkStruct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = desc.dynamicDepthBias != 0 ? 4 : 3;
    dynamic.pDynamicStates = dynamicStates;

    auto raster = VkStruct<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    if (desc.wireframe != 0)
    {
        if (impl.fillModeNonSolid)
            raster.polygonMode = VK_POLYGON_MODE_LINE;
        else if (!impl.wireframeWarned)
        {
            impl.wireframeWarned = true;
            QF_LOG_WARN(LogCategory, "the selected adapter has no fillModeNonSolid (wireframe pipelines draw solid)");
        }
    }
    raster.cullMode = desc.cull == 0 || desc.cull == 3 ? VK_CULL_MODE_BACK_BIT
                      : desc.cull == 1                 ? VK_CULL_MODE_FRONT_BIT
                                                       : VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    if (desc.dynamicDepthBias != 0)
        raster.depthBiasEnable = VK_TRUE;
    else if (desc.depthBiasConstant != 0.0f || desc.depthBiasSlope != 0.0f)
    {
        raster.depthBiasEnable = VK_TRUE;
        raster.depthBiasConstantFactor = desc.depthBiasConstant;
        raster.depthBiasSlopeFactor = desc.depthBiasSlope;
    }
    const uint32_t samples = desc.samples == 2 || desc.samples == 4 || desc.samples == 8 || desc.samples == 16 ? desc.samples : 1;
    auto multisample = VkStruct<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
    auto depth = VkStruct<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = desc.depth < 2 ? VK_TRUE : VK_FALSE;
    depth.depthWriteEnable = desc.depth == 0 ? VK_TRUE : VK_FALSE;
    depth.depthCompareOp = ToCompare(desc.depthCompare);
    VkPipelineColorBlendAttachmentState attachments[4];
    VkFormat colorFormats[4]{};
    for (uint32_t i = 0; i < desc.colorCount; ++i)
    {
        attachments[i] = ToBlend(desc.blend);
        colorFormats[i] = ToVkFormat(desc.colorFormats[i]);
    }
    auto blend = VkStruct<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = desc.colorCount;
    blend.pAttachments = attachments;
    auto rendering = VkStruct<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = desc.colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat = desc.depthFormat != 0 ? ToVkFormat(desc.depthFormat) : VK_FORMAT_UNDEFINED;

    auto info = VkStruct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.pNext = &rendering;
    info.stageCount = pixel != VK_NULL_HANDLE ? 2 : 1;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = record.layout;
    const VkResult result =
        impl.fd.vkCreateGraphicsPipelines(impl.device, impl.pipelineCache, 1, &info, nullptr, &record.pipeline);
    destroyModules();
    if (result != VK_SUCCESS)
    {
        impl.fd.vkDestroyPipelineLayout(impl.device, record.layout, nullptr);
        QF_LOG_ERROR(LogCategory, "CreateGraphicsPipeline failed ({}): {}", name, ResultName(result));
        return {};
    }
    record.bindPoint = 0;
    record.bindsTable = record.setCount == 4 ? 1 : 0;
    record.bindings.assign(desc.bindings, desc.bindings + desc.bindingCount);
    record.pushSize = desc.pushConstantSize;
    std::memcpy(record.colorFormats, desc.colorFormats, sizeof(record.colorFormats));
    record.colorCount = desc.colorCount;
    record.depthFormat = desc.depthFormat;
    record.samples = desc.samples == 0 ? 1 : desc.samples;
    record.dynamicDepthBias = desc.dynamicDepthBias;
    return StorePipeline(impl, std::move(record), desc.name);
}

PipelineHandle CreateComputePipeline(Device& device, const ComputePipelineDesc& desc)
{
    DeviceImpl& impl = *device.impl;
    const char* name = NameOr(desc.name);
    if (desc.kernelCodeSize == 0 || desc.kernelCodeSize % 4 != 0)
    {
        QF_LOG_ERROR(LogCategory, "CreateComputePipeline: no kernel stage ('{}')", name);
        return {};
    }
    if (desc.pushConstantSize > 128)
    {
        QF_LOG_ERROR(LogCategory, "CreateComputePipeline: push constants {} B exceed the 128 B budget", desc.pushConstantSize);
        return {};
    }
    if (impl.lost)
        return {};
    VkShaderModule kernel = CreateModule(impl, desc.kernelCode, desc.kernelCodeSize);
    if (kernel == VK_NULL_HANDLE)
    {
        QF_LOG_ERROR(LogCategory, "CreateComputePipeline: shader module creation failed ('{}')", name);
        return {};
    }
    PipelineRecord record;
    if (!BuildPipelineLayout(impl, desc.bindings, desc.bindingCount, desc.pushConstantSize, VK_SHADER_STAGE_COMPUTE_BIT,
                             record.setLayouts, &record.setCount, &record.layout))
    {
        impl.fd.vkDestroyShaderModule(impl.device, kernel, nullptr);
        QF_LOG_ERROR(LogCategory, "CreateComputePipeline: set idx exceeds the set-{} convention ('{}')", 3, name);
        return {};
    }
    auto info = VkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    info.stage = VkStruct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = kernel;
    info.stage.pName = "CSMain";
    info.layout = record.layout;
    const VkResult result =
        impl.fd.vkCreateComputePipelines(impl.device, impl.pipelineCache, 1, &info, nullptr, &record.pipeline);
    impl.fd.vkDestroyShaderModule(impl.device, kernel, nullptr);
    if (result != VK_SUCCESS)
    {
        impl.fd.vkDestroyPipelineLayout(impl.device, record.layout, nullptr);
        QF_LOG_ERROR(LogCategory, "CreateComputePipeline failed ({}): {}", name, ResultName(result));
        return {};
    }
    record.bindPoint = 1;
    record.pushStages = VK_SHADER_STAGE_COMPUTE_BIT;
    record.bindsTable = record.setCount == 4 ? 1 : 0;
    record.bindings.assign(desc.bindings, desc.bindings + desc.bindingCount);
    record.pushSize = desc.pushConstantSize;
    return StorePipeline(impl, std::move(record), desc.name);
}
} // namespace Quillfern::RHI
