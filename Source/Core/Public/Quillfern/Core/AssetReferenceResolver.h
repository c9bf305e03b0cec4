#pragma once
// Maps object handles to persistent asset ids (Guid and pointee type hash) and back, so that saved data
// never holds a handle. The asset database installs the global pair; a loader pushes a scope around one
// load or save so handles resolve to its own objects first. Scopes and the observer are per thread.
//
//   AssetReferenceResolver::ResolverScope scope{ToGuidInMyScene, FromGuidInMyScene, &myScene};
//   AssetReferenceResolver::PushScope(scope);
//   ...read the scene's objects...
//   AssetReferenceResolver::PopScope();

#include <Quillfern/Core/Guid.h>

#include <cstdint>

namespace Quillfern
{
struct ModuleApi;
}

namespace Quillfern::AssetReferenceResolver
{
using GlobalToGuid = bool (*)(uint64_t handle, Guid* guid, uint64_t* typeHash);
using GlobalFromGuid = uint64_t (*)(const Guid& guid, uint64_t typeHash);
using ScopeToGuid = bool (*)(void* userData, uint64_t handle, Guid* guid, uint64_t* typeHash);
using ScopeFromGuid = bool (*)(void* userData, const Guid& guid, uint64_t typeHash, uint64_t* handle);
using Observer = void (*)(void* userData, const Guid& guid, uint64_t typeHash);

struct ResolverScope
{
    ScopeToGuid ToGuid = nullptr;     // may be null
    ScopeFromGuid FromGuid = nullptr; // may be null
    void* UserData = nullptr;
};

// A thread holds at most this many nested scopes; further pushes are ignored.
inline constexpr uint32_t MaxScopes = 8;

void Install(GlobalToGuid toGuid, GlobalFromGuid fromGuid);
void Uninstall();

// Guid and pointee type hash of a handle: the innermost scope's answer when it has one, else the global
// callback's. Both outputs are zeroed first; false when nothing resolves the handle.
bool ToGuid(uint64_t handle, Guid* guid, uint64_t* typeHash);
// The handle of an asset id: tells the observer first, then asks the innermost scope, then the global
// callback; 0 when nothing resolves it.
uint64_t FromGuid(const Guid& guid, uint64_t typeHash);

void PushScope(const ResolverScope& scope);
void PopScope();
uint32_t ScopeDepth();
// For the calling thread; a null observer removes it.
void SetObserver(Observer observer, void* userData);

// The resolver slot (6) of the module service table: a separately loaded module adopts the host's
// global pair.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace Quillfern::AssetReferenceResolver
