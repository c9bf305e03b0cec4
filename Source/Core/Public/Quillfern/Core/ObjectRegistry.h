#pragma once
// The process-wide table from object handles to live objects. A handle is the slot index in its low
// 32 bits (page << 16 | slot; index 0 is never issued) and the slot's generation in its high 32 bits.
// Releasing a slot bumps its generation, so every older handle resolves to null afterwards.

#include <cstdint>

namespace Quillfern
{
class Object;
struct ModuleApi;

namespace ObjectRegistry
{
inline constexpr uint32_t SlotsPerPage = 65536;
inline constexpr uint32_t PageCount = 1024;

uint64_t Allocate(Object* object);
void Release(uint64_t handle);
// Lock-free; null for 0, never-issued indexes and stale generations.
Object* Resolve(uint64_t handle);

using ForEachCallback = void (*)(Object* object, uint64_t handle, uint64_t userData);
void ForEach(ForEachCallback callback, uint64_t userData);

// The registry halves of Object::DetachHandle and Object::BindHandle; the object keeps its own handle.
bool Detach(Object* object, uint64_t handle);
// Binds onto an empty slot (detached, or freed with a matching generation); releases currentHandle.
bool Bind(Object* object, uint64_t currentHandle, uint64_t newHandle);

// The object-registry slot of the module service table: a separately loaded module adopts the host's
// registry, so handles mean the same objects on both sides.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);

inline uint32_t IndexOf(uint64_t handle) { return static_cast<uint32_t>(handle); }
inline uint32_t GenerationOf(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }
} // namespace ObjectRegistry
} // namespace Quillfern
