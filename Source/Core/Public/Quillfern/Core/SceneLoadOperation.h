#pragma once
// Asynchronous scene loading. A job reads and parses the scene file on a worker thread; the main thread
// then integrates the rows into a new, unregistered scene in small time slices (SceneSystem::PumpSceneLoads,
// once per frame) and activates the scene (registration, OnCreate/OnEnable, SceneLoadedEvent, then
// SceneLoadOperationCompletedEvent) once integration is complete and activation is allowed.
//
//   uint64_t handle = SceneSystem::LoadSceneAsync("project://Levels/Cave.scene");
//   auto* load = SceneLoadOperation::Resolve(handle);
//   load->SetAllowActivation(false);           // e.g. until a transition has faded out
//   ...frames: load->GetProgress() climbs to 0.9 and holds at stage Integrated...
//   load->SetAllowActivation(true);            // the next pump activates
//   if (load->GetStage() == SceneLoadStage::Failed) ...load->GetError()...
//
//   SceneSystem::ReleaseSceneLoad(handle);     // done with it: freed once finished
//
// Failures are told only through stage Failed and the error text, never logged. An operation lives until
// its handle is released and it has finished (its completion event, if any, published), or until
// SceneSystem::CancelSceneLoads (at the latest SceneSystem::Terminate) destroys it; until then its handle
// keeps answering after completion.

#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/Object.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillfern
{
enum class SceneLoadStage : uint8_t
{
    None = 0,
    Reading = 1,     // the read-and-parse job is queued or running
    Read = 2,        // the file was read; parsed once the document is set
    Integrating = 3, // the scene exists (unregistered) and rows are being built into it
    Integrated = 4,  // waiting for activation to be allowed
    Done = 5,        // activated
    Failed = 6,      // see GetError
};

// The state shared by the job and the main thread (Source/Core/Private/Scene/SceneLoadOperation.cpp).
struct SceneLoadState;

// Allocated under the Scene memory tag. Its GetType is Object's: it has no reflected type of its own.
class SceneLoadOperation : public Object
{
public:
    SceneLoadOperation();
    // Waits for a job still running, then frees the document and the integration it still holds. The
    // scene it built is left alone.
    ~SceneLoadOperation() override;

    // The operation a handle names, or null when the handle is stale or names something else.
    static SceneLoadOperation* Resolve(uint64_t handle);

    // The job body: reads and parses the file named by the state's path.
    static void ReadAndParse(SceneLoadState* state);

    SceneLoadStage GetStage() const;
    // 0..1: 0.1 once parsed, up to 0.9 while integrating, 1 once activated; never decreases.
    float GetProgress() const;
    // True once Done or Failed.
    bool IsDone() const;
    // The scene being built or built; 0 before integration starts.
    uint64_t GetScene() const;
    std::string GetError() const;
    // While false the load stops at stage Integrated; true (the default) activates it in the pump that
    // finishes its integration.
    void SetAllowActivation(bool allow);
    // Drives every pending load until this one is done, or integrated and held back from activation.
    // Main thread only.
    void WaitForCompletion();

    SceneLoadState* State = nullptr;
};

namespace SceneSystem
{
// Starts loading the scene file at path (a path scheme may be used). The handle of a new
// SceneLoadOperation, or 0 (no message) before SceneSystem::Initialize and while a lifecycle callback runs.
uint64_t LoadSceneAsync(std::string_view path);
// The same for a scene asset of the asset database (a mounted package or a source tree): its document is
// loaded on the calling thread and only the integration is spread over frames. A guid that does not name
// a scene asset holding a scene document ends the operation as Failed with "nothing resolves {guid}",
// "{guid} isn't a scene", "{guid} holds no document" or "{guid} holds a prefab document".
uint64_t LoadSceneAsync(const Guid& sceneAsset);
// The caller gives the operation's handle up: a finished operation is destroyed at once, a running one
// by the pump that finishes it, right after its completion events. Stale handles are ignored. Main thread
// only.
void ReleaseSceneLoad(uint64_t handle);
// Advances every pending load; budgetSeconds bounds the integration work of this call (negative: no
// limit). Each integrating load gets at least one unit of work per call, even once the budget is spent.
void AdvanceSceneLoads(double budgetSeconds);
} // namespace SceneSystem
} // namespace Quillfern
