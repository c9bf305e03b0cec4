#pragma once
// The type registry: every reflected type by hash, with a 16-bit index per type and a square bit matrix
// that answers "is A a B" with one bit test. Reflected classes add their type getter to the static
// registration list from a static constructor (Reflect.h does it); TypeRegistry::Start registers the
// built-in value types and then runs every getter of that list.
//
// A type's hash is the FNV-1a 64 of its unqualified name. Registering the same name twice returns the
// first descriptor; a different name with a hash already taken is refused (null, one ERROR line naming
// both), because cooked data would otherwise silently load into the wrong class.

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeInfo.h>

#include <cstdint>

namespace Quillfern
{
class Object;
struct ModuleApi;

using TypeGetter = const TypeInfo* (*)();

// One node per reflected class, owned by the class's translation unit (static storage, zero-initialised).
struct StaticRegistrarNode
{
    TypeGetter Getter = nullptr;
    StaticRegistrarNode* Next = nullptr;
};

namespace TypeRegistry
{
// The registry holds at most this many types at once.
inline constexpr uint32_t MaxTypes = 32768;

// Registers the descriptor (which must stay alive) and returns the registered one for its hash: the
// given descriptor, the one registered earlier under the same name, or null when the hash belongs to
// another name or the registry is full. moduleAddress names the module that registers (null: the caller).
const TypeInfo* Register(TypeInfo* type, const void* moduleAddress = nullptr);
const TypeInfo* Find(uint64_t hash);
// True when a is b or derives from it; false for null.
bool IsA(const TypeInfo* a, const TypeInfo* b);
// A new instance from the type's create callback; null for a null, abstract or non-creatable type.
Object* CreateInstance(const TypeInfo* type, uint8_t memoryTag);
inline Object* CreateInstance(const TypeInfo* type, MemoryTag tag) { return CreateInstance(type, static_cast<uint8_t>(tag)); }
// Virtual destructor, then the tagged free. Null is ignored.
void DestroyInstance(Object* object);
uint32_t Count();
void ForEach(void (*callback)(const TypeInfo* type, uint64_t userData), uint64_t userData);
void Unregister(uint64_t hash);
// Removes every type the module registered and frees the built ones; returns how many were removed.
uint32_t UnregisterModule(void* module);
// Incremented whenever types of a module are removed; FieldRef caches compare it.
uint32_t GetEpoch();
// Moves on with every write to the registry (a type registered or removed): what was derived from the
// registered types under one value still holds while the value stands.
uint64_t GetVersion();

// Appends the node to the static registration list unless it is already there.
void AddStaticRegistrar(StaticRegistrarNode* node, TypeGetter getter);
void AddStaticRegistrarNode(StaticRegistrarNode* node);
// Calls every getter of the list in list order.
void RunStaticRegistrars();
// Unlinks the nodes that live in the module's image; returns how many.
uint32_t PurgeStaticRegistrars(void* module);
// Registers the built-in value types once, then runs the static registrars (every call).
void Start();

// The type-registry slot (4) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace TypeRegistry

// A static registrar: constructing it appends the getter to the static registration list.
class StaticRegistrar
{
public:
    explicit StaticRegistrar(TypeGetter getter) { TypeRegistry::AddStaticRegistrar(&Node, getter); }
    StaticRegistrar(const StaticRegistrar&) = delete;
    StaticRegistrar& operator=(const StaticRegistrar&) = delete;

private:
    StaticRegistrarNode Node;
};
} // namespace Quillfern
