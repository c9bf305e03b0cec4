#pragma once
// A zeroed Vulkan structure with its type set: `auto info = VkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_...)`.

#include <vulkan/vulkan.h>

namespace Quillfern::RHI
{
template <typename T>
T VkStruct(VkStructureType type)
{
    T value{};
    value.sType = type;
    return value;
}
} // namespace Quillfern::RHI
