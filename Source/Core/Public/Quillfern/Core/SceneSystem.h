#pragma once
// Scene system: the main-thread owner of every Scene. It creates, registers and unloads scenes, keeps
// the world scenes and the primary scene, creates objects, calls the behaviours' stage callbacks from the
// FixedUpdate, Update and LateUpdate frame stages, and carries out every destruction at the end of the
// frame from one queue.
//
//   SceneSystem::Initialize();
//   uint64_t level = SceneSystem::CreateScene("Level");
//   uint64_t player = SceneSystem::CreateObject("Player", level, 0);
//   SceneObject::Resolve(player)->AddComponent(TypeOf<PlayerController>());
//   ...                                   // frames: the stages call RunUpdate ... RunEndFrame
//   SceneSystem::Terminate();
//
// Lifecycle callbacks run under `callbackDepth` (CallbackScope); while it is above 0, hierarchy changes,
// object creation, loading and instantiation are refused without a message. Destruction, unloading and
// transform changes stay allowed. Stage callbacks do not raise it.
//
// Log category "Scene". Main thread only; nothing is locked.

#include <Quillfern/Core/FlatMap.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/SceneSerializer.h>

#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Quillfern
{
struct ModuleApi;
class Scene;

// One entry of the end-of-frame destroy queue.
struct DestroyRequest
{
    static constexpr uint8_t KindObject = 0;
    static constexpr uint8_t KindComponent = 1;
    static constexpr uint8_t KindScene = 2;

    uint8_t kind = 0;
    uint64_t handle = 0;
};

// The scene system's one process-wide record (SceneSystem::Get).
struct SceneSystemState
{
    uint8_t initialized = 0;
    std::thread::id mainThread;
    int32_t callbackDepth = 0; // lifecycle callbacks currently running
    uint8_t playing = 1;       // play flag of the behaviour gate
    std::pmr::vector<uint64_t> scenes{Memory::GetResource(MemoryTag::Scene)};      // registration order
    std::pmr::vector<uint64_t> worldScenes{Memory::GetResource(MemoryTag::Scene)}; // scenes minus isolated
    uint64_t primaryScene = 0;
    std::pmr::vector<DestroyRequest> destroyQueue{Memory::GetResource(MemoryTag::Scene)};
    // The scene of every object and component that belongs to one.
    FlatU64Map<Scene*> handleScenes{Memory::GetResource(MemoryTag::Scene)};
    std::pmr::vector<uint64_t> pendingLoads{Memory::GetResource(MemoryTag::Scene)};  // running load operations
    std::pmr::vector<uint64_t> finishedLoads{Memory::GetResource(MemoryTag::Scene)}; // kept until released or CancelSceneLoads
    double loadBudget = 0.002; // seconds of asynchronous integration per frame
    uint8_t replaceRequested = 0;
    Guid replaceGuid;
    uint64_t replaceKeepScene = 0;
    uint32_t remergeCount = 0;
};

namespace SceneSystem
{
// At most this many passes of the destroy queue run per flush; what is left waits for the next flush.
inline constexpr uint32_t MaxDestroyPasses = 64;

// The adopted host state when a module adopted one, else this image's own.
SceneSystemState& Get();

bool Initialize();
void Terminate();
bool IsInitialized();
// True before initialisation; afterwards true on the thread that initialised.
bool IsMainThread();

// Integrates finished asynchronous scene loads.
void PumpSceneLoads();
// Cancels every pending asynchronous load.
void CancelSceneLoads();

// Raises the callback depth for its lifetime (also when the callback throws).
class CallbackScope
{
public:
    CallbackScope() { ++Get().callbackDepth; }
    ~CallbackScope() { --Get().callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};
inline bool IsInCallback() { return Get().callbackDepth > 0; }

// Scenes.
uint64_t CreateScene(std::string_view name);
uint64_t CreateIsolatedScene(std::string_view name);
// A new scene (memory tag Scene); registered when registerScene, else left at state 0. No event.
Scene* CreateSceneRecord(std::string_view name, bool registerScene, bool isolated);
void RegisterScene(Scene* scene);
void SetPrimaryScene(uint64_t sceneHandle);
uint64_t GetPrimaryScene();
std::span<const uint64_t> GetWorldScenes();
uint32_t GetIsolatedSceneCount();
void UnloadScene(uint64_t sceneHandle);
void UnloadAllScenes();
// Applied at the next end of frame by SceneSerializer::ReplaceScenes.
void RequestReplaceScenes(const Guid& sceneAsset, uint64_t keepSceneHandle);
void SetPlaying(bool playing);
bool IsPlaying();
void SetLoadBudget(double seconds);
double GetLoadBudget();

// Objects and destruction.
// Creates an object under parentHandle (its scene must be the named one when a scene is named), else
// as a root of sceneHandle's scene, else of the primary scene. 0 when refused.
uint64_t CreateObject(std::string_view name, uint64_t sceneHandle, uint64_t parentHandle);
void DestroyObject(uint64_t objectHandle);
void DestroyComponent(uint64_t componentHandle);
void FlushDestroyQueue();
// Removes the scene from the lists, releases its held assets, frees what it still holds and the scene.
void TeardownScene(uint64_t sceneHandle);

// The handle map: the scene an object or component handle belongs to, or null.
Scene* FindSceneOfHandle(uint64_t handle);
void MapHandle(uint64_t handle, Scene* scene);
void UnmapHandle(uint64_t handle);

// Frame-stage callbacks (registered by Initialize; tests call them directly).
void RunFixedUpdate(void* context = nullptr, void* userData = nullptr);
void RunUpdate(void* context = nullptr, void* userData = nullptr);
void RunLateUpdate(void* context = nullptr, void* userData = nullptr);
void RunEndFrame(void* context = nullptr, void* userData = nullptr);

// The scene-system slot (15) of the module service table: a separately loaded module adopts the host's.
void PublishToModuleApi(ModuleApi& api);
void AdoptFromModuleApi(const ModuleApi& api);
} // namespace SceneSystem
} // namespace Quillfern
