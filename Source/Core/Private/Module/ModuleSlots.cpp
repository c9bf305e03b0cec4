// Slot access of the module service record, shared by every service's publish and adopt pair.
#include <Quillfern/Core/ModuleApi.h>

namespace Quillfern
{
void* ModuleApi::ReadSlot(const ModuleApi& record, CoreService slot)
{
    const CoreServiceTable* table = record.services;
    const uint32_t index = static_cast<uint32_t>(slot);
    return table != nullptr && index < table->count && index < CoreServiceCount ? table->services[index] : nullptr;
}

void ModuleApi::WriteSlot(ModuleApi& record, CoreService slot, void* pointer)
{
    CoreServiceTable* table = record.services;
    const uint32_t index = static_cast<uint32_t>(slot);
    if (table != nullptr && index < table->count && index < CoreServiceCount)
        table->services[index] = pointer;
}
} // namespace Quillfern
