// Asynchronous scene loading: the read-and-parse job, the per-frame pump that integrates and activates,
// and cancellation.
#include <Quillfern/Core/SceneLoadOperation.h>

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/PathSchemes.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneDocument.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <thread>
#include <vector>

namespace Quillfern
{
// The job writes stage (2, or 6 after error), progress and, last, document; the main thread starts on an
// operation only once it sees document set or a final stage, so the two never write a field at once.
// Everything past that point is main-thread work.
struct SceneLoadState
{
    std::atomic<uint8_t> stage{0};
    std::atomic<uint32_t> progress{0}; // per mille; only ever raised
    uint8_t allowActivation = 1;
    uint8_t released = 0; // the caller gave its handle up: destroyed once finished and announced
    std::atomic<SceneDocument*> document{nullptr}; // owned; published by the job as its last write
    JobHandle job = 0;
    DocumentIntegration* integration = nullptr;
    uint64_t scene = 0;
    std::string error;
    std::string path;

    // Loads started from a scene asset integrate the asset's own document, holding one reference on it.
    Guid assetGuid;
    uint64_t asset = 0;
    const SceneDocument* assetDocument = nullptr;
};

namespace
{
constexpr uint8_t StageReading = static_cast<uint8_t>(SceneLoadStage::Reading);
constexpr uint8_t StageRead = static_cast<uint8_t>(SceneLoadStage::Read);
constexpr uint8_t StageIntegrating = static_cast<uint8_t>(SceneLoadStage::Integrating);
constexpr uint8_t StageIntegrated = static_cast<uint8_t>(SceneLoadStage::Integrated);
constexpr uint8_t StageDone = static_cast<uint8_t>(SceneLoadStage::Done);
constexpr uint8_t StageFailed = static_cast<uint8_t>(SceneLoadStage::Failed);

bool IsFinal(uint8_t stage) { return stage == StageDone || stage == StageFailed; }

void RaiseProgress(SceneLoadState& state, uint32_t value)
{
    uint32_t current = state.progress.load(std::memory_order_relaxed);
    while (value > current && !state.progress.compare_exchange_weak(current, value, std::memory_order_relaxed))
    {
    }
}

void DestroyDocument(SceneLoadState& state) { delete state.document.exchange(nullptr, std::memory_order_acq_rel); }

void ReleaseSourceAsset(SceneLoadState& state)
{
    state.assetDocument = nullptr;
    const uint64_t handle = std::exchange(state.asset, 0);
    if (auto* asset = static_cast<Asset*>(ObjectRegistry::Resolve(handle)))
        AssetDatabase::ReleaseRef(asset);
}

// The integration borrows its document, so it ends before the document goes.
void ReleaseWork(SceneLoadState& state)
{
    SceneSerializer::EndIntegration(std::exchange(state.integration, nullptr));
    DestroyDocument(state);
    ReleaseSourceAsset(state);
}

// A scene that was never registered has had no lifecycle callback, so it goes without any: roots first,
// then the scene itself (which publishes SceneUnloadedEvent). A scene already unloading is left to the
// destroy queue that holds it.
void DiscardUnregisteredScene(SceneLoadState& state)
{
    Scene* scene = Scene::Resolve(state.scene);
    if (scene == nullptr || scene->state != 0)
        return;
    while (!scene->roots.empty())
    {
        SceneObject* root = scene->roots.front();
        root->DetachAndDestroyNow(false);
        if (!scene->roots.empty() && scene->roots.front() == root)
            scene->roots.erase(scene->roots.begin()); // never loop on a root that would not go
    }
    SceneSystem::TeardownScene(state.scene);
}

void Fail(SceneLoadState& state, std::string_view message)
{
    ReleaseWork(state);
    DiscardUnregisteredScene(state);
    state.error.assign(message);
    state.stage.store(StageFailed, std::memory_order_release);
}

SceneLoadOperation* CreateOperation()
{
    void* memory = Memory::Allocate(sizeof(SceneLoadOperation), MemoryTag::Scene, alignof(SceneLoadOperation));
    auto* operation = ::new (memory) SceneLoadOperation();
    void* stateMemory = Memory::Allocate(sizeof(SceneLoadState), MemoryTag::Scene, alignof(SceneLoadState));
    operation->State = ::new (stateMemory) SceneLoadState();
    return operation;
}

void DestroyOperation(SceneLoadOperation* operation)
{
    operation->~SceneLoadOperation();
    Memory::Free(operation);
}

int64_t DeadlineFor(double budgetSeconds)
{
    if (budgetSeconds < 0.0)
        return SceneSerializer::NoDeadline;
    const int64_t now = SceneSerializer::SteadyNow();
    if (std::isnan(budgetSeconds))
        return now; // one unit per integrating load
    const double nanoseconds = budgetSeconds * 1e9;
    if (nanoseconds >= static_cast<double>(SceneSerializer::NoDeadline - now))
        return SceneSerializer::NoDeadline;
    return now + static_cast<int64_t>(nanoseconds);
}

// The scene a load builds counts as gone once it stops resolving, and also once it is being unloaded:
// rows integrated after UnloadScene queued the roots would never be destroyed, and activating it would
// register a scene whose teardown is already queued.
Scene* ResolveLiveScene(uint64_t handle)
{
    Scene* scene = Scene::Resolve(handle);
    return scene != nullptr && scene->state != 2 ? scene : nullptr;
}

void BeginSceneIntegration(SceneLoadState& state, const SceneDocument& document)
{
    const std::string normalized = Path::Normalize(state.path);
    Scene* scene = SceneSystem::CreateSceneRecord(SceneSerializer::SceneNameFromPath(normalized), false, false);
    scene->sourceGuid = state.asset != 0 ? state.assetGuid : AssetDatabase::FindGuidByPath(normalized);
    state.scene = scene->GetHandle();
    state.integration = SceneSerializer::BeginIntegration(document, *scene);
    state.stage.store(StageIntegrating, std::memory_order_release);
}

void Activate(Scene& scene)
{
    SceneSystem::RegisterScene(&scene);
    // The roots are kept as handles: a callback may destroy an object at once (immediate destruction is
    // allowed while callbacks run), so a pointer taken before the callbacks is not trusted after them.
    std::vector<uint64_t> roots;
    roots.reserve(scene.roots.size());
    for (SceneObject* root : scene.roots)
        roots.push_back(root->GetHandle());
    for (uint64_t handle : roots)
    {
        if (SceneObject* root = SceneObject::Resolve(handle))
            root->RefreshActiveInHierarchy();
    }
    for (uint64_t handle : roots)
    {
        if (SceneObject* root = SceneObject::Resolve(handle))
            root->RunCreateCallbacks();
    }
}

enum class StepResult
{
    Pending,
    Finished,
    Activated,
};

StepResult Step(SceneLoadState& state, int64_t deadline)
{
    uint8_t stage = state.stage.load(std::memory_order_acquire);
    if (IsFinal(stage))
        return StepResult::Finished;
    if (stage == StageReading)
        return StepResult::Pending;

    if (stage == StageRead)
    {
        const SceneDocument* document = state.document.load(std::memory_order_acquire);
        if (document == nullptr)
            document = state.assetDocument;
        if (document == nullptr)
            return StepResult::Pending;
        BeginSceneIntegration(state, *document);
        stage = StageIntegrating;
    }

    if (stage == StageIntegrating)
    {
        if (ResolveLiveScene(state.scene) == nullptr)
        {
            Fail(state, "scene destroyed during integration");
            return StepResult::Finished;
        }
        // An asset's document is swapped by a reimport; the integration must not read the old one.
        if (state.asset != 0)
        {
            const auto* asset = static_cast<const SceneAsset*>(ObjectRegistry::Resolve(state.asset));
            if (asset == nullptr || asset->document.get() != state.assetDocument)
            {
                Fail(state, "scene asset changed during integration");
                return StepResult::Finished;
            }
        }
        const bool finished = SceneSerializer::IntegrateStep(state.integration, deadline);
        const float fraction = std::clamp(SceneSerializer::IntegrationProgress(state.integration), 0.0f, 1.0f);
        RaiseProgress(state, 100 + static_cast<uint32_t>(800.0f * fraction));
        if (!finished)
            return StepResult::Pending;
        ReleaseWork(state);
        RaiseProgress(state, 900);
        state.stage.store(StageIntegrated, std::memory_order_release);
        stage = StageIntegrated;
    }

    // Integrated: waiting for activation.
    Scene* scene = ResolveLiveScene(state.scene);
    if (scene == nullptr)
    {
        Fail(state, "scene unloaded while awaiting activation");
        return StepResult::Finished;
    }
    if (state.allowActivation != 1)
        return StepResult::Pending;
    Activate(*scene);
    RaiseProgress(state, 1000);
    state.stage.store(StageDone, std::memory_order_release);
    return StepResult::Activated;
}

void RemovePending(SceneSystemState& system, size_t index, uint64_t handle)
{
    // Callbacks run while an operation is stepped, so the entry is looked up again rather than trusted.
    auto& pending = system.pendingLoads;
    if (index < pending.size() && pending[index] == handle)
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
    else if (auto found = std::find(pending.begin(), pending.end(), handle); found != pending.end())
        pending.erase(found);
}

void JobBody(void* data) { SceneLoadOperation::ReadAndParse(*static_cast<SceneLoadState**>(data)); }
void JobCopy(void* destination, void* source) { *static_cast<SceneLoadState**>(destination) = static_cast<SceneLoadState*>(source); }
// A job dropped unrun at job-system shutdown must still end its operation, or waiting on it never returns.
void JobDiscard(void* data)
{
    SceneLoadState& state = **static_cast<SceneLoadState**>(data);
    state.error = "load cancelled";
    state.stage.store(StageFailed, std::memory_order_release);
}

// Frees a finished operation whose handle its caller gave up, so a long session does not keep every load
// it ever made.
void DestroyFinished(SceneSystemState& system, uint64_t handle, SceneLoadOperation& operation)
{
    auto found = std::find(system.finishedLoads.begin(), system.finishedLoads.end(), handle);
    if (found != system.finishedLoads.end())
        system.finishedLoads.erase(found);
    DestroyOperation(&operation);
}

uint64_t StartOperation(SceneLoadOperation* operation)
{
    const uint64_t handle = operation->GetHandle();
    SceneSystem::Get().pendingLoads.push_back(handle);
    return handle;
}
} // namespace

SceneLoadOperation::SceneLoadOperation() = default;

SceneLoadOperation::~SceneLoadOperation()
{
    if (State == nullptr)
        return;
    // The job writes into the state until it returns.
    if (State->job != 0)
        JobSystem::Wait(State->job);
    ReleaseWork(*State);
    State->~SceneLoadState();
    Memory::Free(State);
    State = nullptr;
}

SceneLoadOperation* SceneLoadOperation::Resolve(uint64_t handle)
{
    Object* object = ObjectRegistry::Resolve(handle);
    // Operations have no reflected type of their own, so the class is told by its virtual table.
    return dynamic_cast<SceneLoadOperation*>(object);
}

void SceneLoadOperation::ReadAndParse(SceneLoadState* state)
{
    try
    {
        MemoryBlock bytes = FileSystem::ReadBytes(PathSchemes::Resolve(Path::Normalize(state->path)), MemoryTag::Scene);
        if (bytes.Size() == 0)
        {
            state->error = "can't read scene file";
            state->stage.store(StageFailed, std::memory_order_release);
            return;
        }
        state->stage.store(StageRead, std::memory_order_release);
        std::unique_ptr<SceneDocument> document = SceneSerializer::ParseDocument(std::span(bytes.Data(), bytes.Size()));
        if (document != nullptr && document->kind != DocumentKind::Prefab)
        {
            RaiseProgress(*state, 100);
            state->document.store(document.release(), std::memory_order_release);
            return;
        }
    }
    catch (const std::exception&)
    {
        // Out of memory while parsing: the load fails like a malformed file instead of hanging at stage 2.
    }
    state->error = "malformed scene document";
    state->stage.store(StageFailed, std::memory_order_release);
}

SceneLoadStage SceneLoadOperation::GetStage() const
{
    return static_cast<SceneLoadStage>(State->stage.load(std::memory_order_acquire));
}

float SceneLoadOperation::GetProgress() const
{
    return static_cast<float>(State->progress.load(std::memory_order_relaxed)) / 1000.0f;
}

bool SceneLoadOperation::IsDone() const { return IsFinal(State->stage.load(std::memory_order_acquire)); }

uint64_t SceneLoadOperation::GetScene() const { return State->scene; }

std::string SceneLoadOperation::GetError() const
{
    // The job writes the text before it publishes the failed stage; read it only after seeing that stage.
    return IsDone() ? State->error : std::string();
}

void SceneLoadOperation::SetAllowActivation(bool allow) { State->allowActivation = allow ? 1 : 0; }

void SceneLoadOperation::WaitForCompletion()
{
    const uint64_t self = GetHandle();
    // Integrated counts as the end of the wait only while activation is held back; once it is allowed,
    // the wait goes on through the activation.
    auto settled = [this](uint8_t stage) {
        return IsFinal(stage) || (stage == StageIntegrated && State->allowActivation != 1);
    };
    // Loads do not advance inside a lifecycle callback, so waiting there could never end.
    if (SceneSystem::IsInCallback())
        return;
    for (;;)
    {
        // Callbacks of the loads driven here may cancel every load and so destroy this operation.
        if (Resolve(self) != this)
            return;
        const uint8_t stage = State->stage.load(std::memory_order_acquire);
        if (settled(stage))
            return;
        // Helping the job along beats spinning on it: Wait runs queued jobs, ours among them.
        if (State->job != 0 && (stage == StageReading || State->document.load(std::memory_order_acquire) == nullptr))
            JobSystem::Wait(State->job);
        SceneSystem::AdvanceSceneLoads(-1.0);
        if (Resolve(self) != this)
            return;
        if (settled(State->stage.load(std::memory_order_acquire)))
            return;
        std::this_thread::yield();
    }
}

uint64_t SceneSystem::LoadSceneAsync(std::string_view path)
{
    if (!IsInitialized() || IsInCallback())
        return 0;
    SceneLoadOperation* operation = CreateOperation();
    SceneLoadState* state = operation->State;
    state->path.assign(path);
    state->stage.store(StageReading, std::memory_order_release);
    const uint64_t handle = StartOperation(operation);
    // Without a running job system the job runs here, at once, and the handle is 0.
    state->job = JobSystem::Schedule(&JobBody, &JobCopy, state, {}, false, &JobDiscard);
    return handle;
}

uint64_t SceneSystem::LoadSceneAsync(const Guid& sceneAsset)
{
    if (!IsInitialized() || IsInCallback())
        return 0;
    SceneLoadOperation* operation = CreateOperation();
    SceneLoadState& state = *operation->State;
    state.assetGuid = sceneAsset;
    const uint64_t handle = StartOperation(operation);

    const std::string guidText = fmt::format("{:016x}-{:016x}", sceneAsset.A, sceneAsset.B);
    Asset* asset = sceneAsset.IsZero() ? nullptr : AssetDatabase::LoadProduct(sceneAsset);
    if (asset == nullptr)
    {
        Fail(state, fmt::format("nothing resolves {}", guidText));
        return handle;
    }
    if (!TypeRegistry::IsA(asset->GetType(), SceneAsset::StaticType()))
    {
        AssetDatabase::ReleaseRef(asset);
        Fail(state, fmt::format("{} isn't a scene", guidText));
        return handle;
    }
    const SceneDocument* document = static_cast<SceneAsset*>(asset)->document.get();
    if (document == nullptr || document->kind == DocumentKind::Prefab)
    {
        AssetDatabase::ReleaseRef(asset);
        Fail(state, fmt::format("{} holds {}", guidText, document == nullptr ? "no document" : "a prefab document"));
        return handle;
    }
    state.asset = asset->GetHandle();
    state.assetDocument = document;
    state.path = asset->virtualPath;
    RaiseProgress(state, 100);
    state.stage.store(StageRead, std::memory_order_release);
    return handle;
}

void SceneSystem::AdvanceSceneLoads(double budgetSeconds)
{
    SceneSystemState& system = Get();
    // Activation runs lifecycle callbacks; a load driven from inside one would activate its scene a second
    // time, or destroy the operation being stepped. Loading is refused there like every other load.
    if (system.pendingLoads.empty() || IsInCallback())
        return;
    // One deadline for every load of this call; each integrating load still gets one unit past it.
    const int64_t deadline = DeadlineFor(budgetSeconds);
    size_t index = 0;
    while (index < system.pendingLoads.size())
    {
        const uint64_t handle = system.pendingLoads[index];
        SceneLoadOperation* operation = SceneLoadOperation::Resolve(handle);
        if (operation == nullptr)
        {
            system.pendingLoads.erase(system.pendingLoads.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        const StepResult result = Step(*operation->State, deadline);
        if (result == StepResult::Pending)
        {
            ++index;
            continue;
        }
        // The lists are settled before the events go out: their handlers may start or cancel loads.
        RemovePending(system, index, handle);
        system.finishedLoads.push_back(handle);
        if (result == StepResult::Activated)
        {
            const SceneLoadedEvent loaded{operation->State->scene};
            const SceneLoadOperationCompletedEvent completed{handle, loaded.scene};
            EventBus::Get().Publish(SceneLoadedEvent::Id, &loaded);
            EventBus::Get().Publish(SceneLoadOperationCompletedEvent::Id, &completed);
        }
        // Released while it ran: nobody reads it any more now that its completion went out. A handler
        // may have cancelled or released it already, hence the second look.
        if (SceneLoadOperation* finished = SceneLoadOperation::Resolve(handle);
            finished != nullptr && finished->State->released != 0)
            DestroyFinished(system, handle, *finished);
    }
}

void SceneSystem::ReleaseSceneLoad(uint64_t handle)
{
    SceneLoadOperation* operation = SceneLoadOperation::Resolve(handle);
    if (operation == nullptr)
        return;
    SceneSystemState& system = Get();
    // Finished: a load that succeeded was activated by a pump, which published its completion before anyone
    // could see it done; a failure has nothing to announce, also when no pump has looked at it yet.
    if (IsFinal(operation->State->stage.load(std::memory_order_acquire)))
    {
        if (auto pending = std::find(system.pendingLoads.begin(), system.pendingLoads.end(), handle);
            pending != system.pendingLoads.end())
            system.pendingLoads.erase(pending);
        DestroyFinished(system, handle, *operation);
        return;
    }
    // Still running: the pump destroys it once it ends and its completion event has gone out.
    operation->State->released = 1;
}

void SceneSystem::PumpSceneLoads()
{
    if (!IsInitialized())
        return;
    AdvanceSceneLoads(Get().loadBudget);
}

void SceneSystem::CancelSceneLoads()
{
    if (!IsInitialized() || IsInCallback())
        return;
    SceneSystemState& system = Get();
    system.replaceRequested = 0;
    system.replaceGuid = Guid{};
    system.replaceKeepScene = 0;

    while (!system.pendingLoads.empty())
    {
        const uint64_t handle = system.pendingLoads.front();
        system.pendingLoads.erase(system.pendingLoads.begin());
        SceneLoadOperation* operation = SceneLoadOperation::Resolve(handle);
        if (operation == nullptr)
            continue;
        SceneLoadState& state = *operation->State;
        // The job writes into the state until it returns.
        if (state.job != 0)
            JobSystem::Wait(std::exchange(state.job, 0));
        ReleaseWork(state);
        DiscardUnregisteredScene(state);
        if (!IsFinal(state.stage.load(std::memory_order_acquire)))
        {
            state.error = "load cancelled";
            state.stage.store(StageFailed, std::memory_order_release);
        }
        system.finishedLoads.push_back(handle);
    }

    // Taken out first: destroying an operation must not find the list it is walked from half-emptied.
    std::pmr::vector<uint64_t> finished(std::move(system.finishedLoads));
    system.finishedLoads.clear();
    for (uint64_t handle : finished)
    {
        if (SceneLoadOperation* operation = SceneLoadOperation::Resolve(handle))
            DestroyOperation(operation);
    }
}
} // namespace Quillfern
