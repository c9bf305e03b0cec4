#include "SceneDocumentTestSupport.h"

#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneAsset.h>
#include <Quillfern/Core/SceneLoadOperation.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Tools/PackageWriter.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Quillfern
{
// Records the lifecycle calls a loaded scene's components receive, in order, across the whole test.
class AsyncLoadProbe : public Component
{
    QF_REFLECTED(AsyncLoadProbe, Component)
public:
    void OnCreate() override { Calls.push_back("create " + owner->name); }
    void OnEnable() override
    {
        Calls.push_back("enable " + owner->name);
        // Game code driving loads from a callback: none of it may re-enter the activation under way.
        if (SceneLoadOperation* load = SceneLoadOperation::Resolve(Reenter))
        {
            SceneSystem::PumpSceneLoads();
            SceneSystem::AdvanceSceneLoads(-1.0);
            load->WaitForCompletion();
            SceneSystem::CancelSceneLoads();
        }
    }
    void OnDestroy() override { Calls.push_back("destroy " + owner->name); }
    static inline std::vector<std::string> Calls;
    static inline uint64_t Reenter = 0; // a load operation to drive from OnEnable
};
QF_REFLECT(AsyncLoadProbe) { type.Creatable(); }

namespace
{
std::string Hex(uint64_t value) { return fmt::format("{:016x}", value); }

// A root with a probe and `children` children under it, each with a probe too.
std::string SceneText(int children, bool prefab = false)
{
    const std::string so = Hex(SceneObject::StaticType()->Hash);
    const std::string probe = Hex(AsyncLoadProbe::StaticType()->Hash);
    auto row = [&](int id, int parent, const std::string& name) {
        return fmt::format("{{\"id\": {}, \"parent\": {}, \"type\": \"{}\", \"fields\": {{\"name\": \"{}\"}},"
                           " \"components\": [{{\"id\": {}, \"type\": \"{}\", \"fields\": {{}}}}]}}",
                           id, parent, so, name, id + 1000, probe);
    };
    std::string text = prefab ? "{\"prefab\": {}, \"objects\": [" : "{\"objects\": [";
    text += row(1, 0, "Root");
    for (int i = 0; i < children; ++i)
        text += "," + row(2 + i, 1, fmt::format("Child{}", i));
    return text + "]}";
}

// Collects the scene events in the order they are published.
class EventLog : public Object
{
public:
    EventLog()
    {
        Subscribe<SceneLoadedEvent>(&EventLog::OnLoaded);
        Subscribe<SceneUnloadedEvent>(&EventLog::OnUnloaded);
        Subscribe<SceneLoadOperationCompletedEvent>(&EventLog::OnCompleted);
    }
    ~EventLog() override { EventBus::Get().UnsubscribeAll(GetHandle()); }

    void OnLoaded(const SceneLoadedEvent& event) { Lines.push_back(fmt::format("loaded {}", event.scene)); }
    void OnUnloaded(const SceneUnloadedEvent& event) { Lines.push_back(fmt::format("unloaded {}", event.scene)); }
    void OnCompleted(const SceneLoadOperationCompletedEvent& event)
    {
        Lines.push_back(fmt::format("completed {} {}", event.operation, event.scene));
    }

    std::vector<std::string> Lines;

private:
    template <typename Event> void Subscribe(void (EventLog::*handler)(const Event&))
    {
        EventBus::Get().Subscribe(Event::Id, std::make_shared<MemberEventDelegate<EventLog, Event>>(GetHandle(), handler));
    }
};

bool Contains(std::span<const uint64_t> list, uint64_t handle)
{
    return std::find(list.begin(), list.end(), handle) != list.end();
}

class SceneLoadAsyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneSystem::Initialize());
        AsyncLoadProbe::Calls.clear();
        Directory = std::filesystem::temp_directory_path() / ("qf-async-load-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Directory);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        std::filesystem::remove_all(Directory);
    }

    std::string WriteFile(const std::string& name, std::string_view bytes)
    {
        const std::string path = (Directory / name).string();
        EXPECT_TRUE(FileSystem::WriteBytes(path, bytes.data(), bytes.size()));
        return path;
    }

    // Pumps with a zero budget (one unit of integration per frame) until the load leaves `stage`.
    static int PumpWhile(SceneLoadOperation* load, SceneLoadStage stage, int limit = 1000)
    {
        int frames = 0;
        while (load->GetStage() == stage && frames < limit)
        {
            SceneSystem::PumpSceneLoads();
            ++frames;
        }
        return frames;
    }

    Testing::LogRecorder Logs;
    std::filesystem::path Directory;
};

TEST_F(SceneLoadAsyncTest, IntegratesOverSeveralFramesAndActivatesOnceAllowed)
{
    EventLog events;
    SceneSystem::SetLoadBudget(0.0);
    const std::string path = WriteFile("Cave.scene", SceneText(4));
    const uint64_t handle = SceneSystem::LoadSceneAsync(path);
    SceneLoadOperation* load = SceneLoadOperation::Resolve(handle);
    ASSERT_NE(load, nullptr);
    load->SetAllowActivation(false);

    std::vector<float> progress;
    int frames = 0;
    while (load->GetStage() != SceneLoadStage::Integrated && !load->IsDone() && frames < 1000)
    {
        SceneSystem::PumpSceneLoads();
        progress.push_back(load->GetProgress());
        ++frames;
        if (load->GetStage() == SceneLoadStage::Integrating)
        {
            // Being built: in no scene list, no callbacks, no events.
            const Scene* scene = Scene::Resolve(load->GetScene());
            ASSERT_NE(scene, nullptr);
            EXPECT_EQ(scene->state, 0);
            EXPECT_LT(load->GetProgress(), 0.9f);
        }
    }
    ASSERT_EQ(load->GetStage(), SceneLoadStage::Integrated);
    EXPECT_GT(frames, 3) << "a zero budget spreads the rows over frames";
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.1f);
    EXPECT_EQ(load->GetProgress(), 0.9f);

    // Held back: further frames change nothing.
    for (int i = 0; i < 3; ++i)
        SceneSystem::PumpSceneLoads();
    const uint64_t sceneHandle = load->GetScene();
    EXPECT_EQ(load->GetStage(), SceneLoadStage::Integrated);
    EXPECT_FALSE(Contains(SceneSystem::GetWorldScenes(), sceneHandle));
    EXPECT_TRUE(AsyncLoadProbe::Calls.empty());
    EXPECT_TRUE(events.Lines.empty());

    load->SetAllowActivation(true);
    SceneSystem::PumpSceneLoads();
    EXPECT_EQ(load->GetStage(), SceneLoadStage::Done);
    EXPECT_TRUE(load->IsDone());
    EXPECT_EQ(load->GetProgress(), 1.0f);
    EXPECT_TRUE(load->GetError().empty());
    EXPECT_TRUE(Contains(SceneSystem::GetWorldScenes(), sceneHandle));
    const Scene* scene = Scene::Resolve(sceneHandle);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, "Cave");
    EXPECT_EQ(scene->CountLiveObjects(), 5u);
    // Every OnCreate of the tree before any OnEnable, and the two events in order.
    ASSERT_EQ(AsyncLoadProbe::Calls.size(), 10u);
    EXPECT_EQ(AsyncLoadProbe::Calls[0], "create Root");
    EXPECT_EQ(AsyncLoadProbe::Calls[4], "create Child3");
    EXPECT_EQ(AsyncLoadProbe::Calls[5], "enable Root");
    EXPECT_EQ(events.Lines, (std::vector<std::string>{fmt::format("loaded {}", sceneHandle),
                                                       fmt::format("completed {} {}", handle, sceneHandle)}));

    // The finished operation keeps answering until the loads are cancelled.
    SceneSystem::PumpSceneLoads();
    EXPECT_EQ(SceneLoadOperation::Resolve(handle), load);
    SceneSystem::CancelSceneLoads();
    EXPECT_EQ(SceneLoadOperation::Resolve(handle), nullptr);
    EXPECT_NE(Scene::Resolve(sceneHandle), nullptr) << "cancelling leaves activated scenes alone";
}

TEST_F(SceneLoadAsyncTest, FailedLoadsTellTheirErrorAndBuildNoScene)
{
    AssetDatabase::Initialize();
    const Guid notAScene{0x51e1, 0x2};
    PackageWriterAsset skeleton;
    skeleton.Id = notAScene;
    skeleton.TypeHash = SkeletonAsset::StaticType()->Hash;
    skeleton.Descriptor = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // version 1, no bones
    PackageWriter writer;
    writer.AddAsset(skeleton);
    std::string error;
    const std::string package = (Directory / "failures.qfpak").string();
    ASSERT_TRUE(writer.WriteFile(package, error)) << error;
    ASSERT_TRUE(AssetDatabase::MountPackage(package, error)) << error;
    Logs.Take(LogLevel::Info);

    struct Case
    {
        const char* Name;
        uint64_t Handle;
        std::string Error;
    };
    const Case cases[] = {
        {"missing file", SceneSystem::LoadSceneAsync((Directory / "Missing.scene").string()), "can't read scene file"},
        {"prefab document", SceneSystem::LoadSceneAsync(WriteFile("Tower.prefab", SceneText(1, true))),
         "malformed scene document"},
        {"not a document", SceneSystem::LoadSceneAsync(WriteFile("Noise.scene", "{\"objects\": 7}")),
         "malformed scene document"},
        {"unknown guid", SceneSystem::LoadSceneAsync(Guid{0xabc, 0xdef}),
         "nothing resolves 0000000000000abc-0000000000000def"},
        {"zero guid", SceneSystem::LoadSceneAsync(Guid{}), "nothing resolves 0000000000000000-0000000000000000"},
        {"asset of another type", SceneSystem::LoadSceneAsync(notAScene),
         "00000000000051e1-0000000000000002 isn't a scene"},
    };
    SceneSystem::PumpSceneLoads();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SceneLoadOperation* load = SceneLoadOperation::Resolve(c.Handle);
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->GetStage(), SceneLoadStage::Failed);
        EXPECT_EQ(load->GetError(), c.Error);
        EXPECT_EQ(load->GetScene(), 0u);
        load->WaitForCompletion(); // returns at once for a finished load
    }
    EXPECT_TRUE(SceneSystem::GetWorldScenes().empty());
    EXPECT_TRUE(Logs.Take(LogLevel::Error).empty()) << "asynchronous failures are told, not logged";
    EXPECT_EQ(AssetDatabase::FindLoaded(notAScene)->referenceCount.load(), 0) << "the reference is given back";
    SceneSystem::CancelSceneLoads();
    AssetDatabase::Terminate();
}

TEST_F(SceneLoadAsyncTest, ReleasedOperationsAreFreedOnceFinishedAndAnnounced)
{
    const std::string good = WriteFile("Kept.scene", SceneText(2));
    const std::string missing = (Directory / "Missing.scene").string();
    struct Case { const char* Name; const std::string& Path; bool ReleaseWhileRunning; bool Succeeds; };
    const Case cases[] = {
        {"released after completion", good, false, true},
        {"released while running", good, true, true},
        {"failed, released after", missing, false, false},
        {"failed, released while running", missing, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EventLog events;
        const uint64_t handle = SceneSystem::LoadSceneAsync(c.Path);
        ASSERT_NE(SceneLoadOperation::Resolve(handle), nullptr);
        if (c.ReleaseWhileRunning)
        {
            // Without a job system the read runs at once: a missing file has already failed here.
            const bool running = !SceneLoadOperation::Resolve(handle)->IsDone();
            SceneSystem::ReleaseSceneLoad(handle);
            EXPECT_EQ(SceneLoadOperation::Resolve(handle) != nullptr, running) << "kept until it has finished";
            for (int frame = 0; frame < 1000 && SceneLoadOperation::Resolve(handle) != nullptr; ++frame)
                SceneSystem::PumpSceneLoads();
        }
        else
        {
            SceneLoadOperation::Resolve(handle)->WaitForCompletion();
            EXPECT_NE(SceneLoadOperation::Resolve(handle), nullptr) << "kept after completion until released";
            SceneSystem::ReleaseSceneLoad(handle);
        }
        EXPECT_EQ(SceneLoadOperation::Resolve(handle), nullptr);
        EXPECT_FALSE(Contains(SceneSystem::Get().pendingLoads, handle));
        EXPECT_FALSE(Contains(SceneSystem::Get().finishedLoads, handle));
        const bool announced = std::any_of(events.Lines.begin(), events.Lines.end(), [&](const std::string& line) {
            return line.rfind(fmt::format("completed {} ", handle), 0) == 0;
        });
        EXPECT_EQ(announced, c.Succeeds) << "a successful load announces its completion before it goes";
        SceneSystem::ReleaseSceneLoad(handle); // stale: ignored
    }

    // A long session of released loads keeps none of them.
    for (int i = 0; i < 20; ++i)
        SceneSystem::ReleaseSceneLoad(SceneSystem::LoadSceneAsync(missing));
    SceneSystem::PumpSceneLoads();
    EXPECT_TRUE(SceneSystem::Get().pendingLoads.empty());
    EXPECT_TRUE(SceneSystem::Get().finishedLoads.empty());
}

TEST_F(SceneLoadAsyncTest, SceneAssetsOfAMountedPackageLoadByGuid)
{
    AssetDatabase::Initialize();
    const std::string text = SceneText(2);
    std::unique_ptr<SceneDocument> document =
        SceneSerializer::ParseDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_NE(document, nullptr);
    const MemoryBlock cooked = SceneSerializer::WriteDocumentBinary(*document);
    ASSERT_GT(cooked.Size(), 0u);

    const Guid id{0x5ce4e, 0x1};
    PackageWriterAsset scene;
    scene.Id = id;
    scene.TypeHash = SceneAsset::StaticType()->Hash;
    scene.Name = "Levels/Harbour.scene";
    scene.HasRegion = true;
    scene.Payload.assign(cooked.Data(), cooked.Data() + cooked.Size());
    PackageWriter writer;
    writer.AddAsset(scene);
    std::string error;
    const std::string package = (Directory / "scenes.qfpak").string();
    ASSERT_TRUE(writer.WriteFile(package, error)) << error;
    ASSERT_TRUE(AssetDatabase::MountPackage(package, error)) << error;

    SceneLoadOperation* load = SceneLoadOperation::Resolve(SceneSystem::LoadSceneAsync(id));
    ASSERT_NE(load, nullptr);
    load->WaitForCompletion();
    ASSERT_EQ(load->GetStage(), SceneLoadStage::Done) << load->GetError();
    const Scene* loaded = Scene::Resolve(load->GetScene());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name, "Harbour");
    EXPECT_EQ(loaded->sourceGuid, id);
    EXPECT_EQ(loaded->CountLiveObjects(), 3u);
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), load->GetScene());
    // The scene asset is held only while its document is integrated.
    auto* asset = static_cast<SceneAsset*>(AssetDatabase::FindLoaded(id));
    EXPECT_EQ(asset->referenceCount.load(), 0);

    // A reimport swapping the asset's document mid-integration must not leave the load reading the old one.
    EventLog events;
    SceneSystem::SetLoadBudget(0.0);
    SceneLoadOperation* second = SceneLoadOperation::Resolve(SceneSystem::LoadSceneAsync(id));
    ASSERT_NE(second, nullptr);
    SceneSystem::PumpSceneLoads();
    ASSERT_EQ(second->GetStage(), SceneLoadStage::Integrating);
    const uint64_t halfBuilt = second->GetScene();
    asset->document = SceneSerializer::ParseDocument(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    SceneSystem::PumpSceneLoads();
    EXPECT_EQ(second->GetStage(), SceneLoadStage::Failed);
    EXPECT_EQ(second->GetError(), "scene asset changed during integration");
    EXPECT_EQ(Scene::Resolve(halfBuilt), nullptr);
    EXPECT_EQ(events.Lines, (std::vector<std::string>{fmt::format("unloaded {}", halfBuilt)}));
    EXPECT_EQ(asset->referenceCount.load(), 0);
    SceneSystem::Terminate();
    AssetDatabase::Terminate();
}

TEST_F(SceneLoadAsyncTest, CancellingFreesTheHalfBuiltSceneWithoutCallbacks)
{
    SceneSystem::SetLoadBudget(0.0);
    const std::string path = WriteFile("Big.scene", SceneText(6));
    struct Case
    {
        const char* Name;
        int Frames;     // pumps before cancelling, at most
        bool HoldBack;  // pump until integrated and held back
        bool Terminate; // cancel through SceneSystem::Terminate instead of CancelSceneLoads
    };
    const Case cases[] = {{"during integration", 1000, false, false},
                          {"held back from activation", 1000, true, false},
                          {"by terminating the scene system", 1000, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        if (!SceneSystem::IsInitialized())
        {
            ASSERT_TRUE(SceneSystem::Initialize());
        }
        SceneSystem::SetLoadBudget(0.0);
        EventLog events;
        const uint64_t handle = SceneSystem::LoadSceneAsync(path);
        SceneLoadOperation* load = SceneLoadOperation::Resolve(handle);
        ASSERT_NE(load, nullptr);
        load->SetAllowActivation(false);
        // Pump until part of the tree is linked into the scene, or (held back) until it is all built.
        for (int i = 0; i < c.Frames && load->GetStage() != SceneLoadStage::Integrated; ++i)
        {
            SceneSystem::PumpSceneLoads();
            const Scene* building = Scene::Resolve(load->GetScene());
            if (!c.HoldBack && building != nullptr && building->objects.size() >= 2)
                break;
        }
        const uint64_t sceneHandle = load->GetScene();
        ASSERT_NE(Scene::Resolve(sceneHandle), nullptr);
        EXPECT_GE(Scene::Resolve(sceneHandle)->objects.size(), 2u);
        EXPECT_EQ(load->GetStage(), c.HoldBack ? SceneLoadStage::Integrated : SceneLoadStage::Integrating);

        if (c.Terminate)
            SceneSystem::Terminate();
        else
            SceneSystem::CancelSceneLoads();
        EXPECT_EQ(SceneLoadOperation::Resolve(handle), nullptr);
        EXPECT_EQ(Scene::Resolve(sceneHandle), nullptr);
        EXPECT_EQ(events.Lines, (std::vector<std::string>{fmt::format("unloaded {}", sceneHandle)}));
        EXPECT_TRUE(AsyncLoadProbe::Calls.empty());
    }
}

TEST_F(SceneLoadAsyncTest, UnloadingTheSceneBeingBuiltFailsTheLoad)
{
    SceneSystem::SetLoadBudget(0.0);
    const std::string path = WriteFile("Fleeting.scene", SceneText(3));
    struct Case
    {
        const char* Name;
        bool WaitForIntegration;
        bool EndFrameFirst;
        const char* Error;
    };
    const Case cases[] = {
        {"awaiting activation, after the end of frame", true, true, "scene unloaded while awaiting activation"},
        {"awaiting activation, before the end of frame", true, false, "scene unloaded while awaiting activation"},
        {"during integration", false, false, "scene destroyed during integration"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const uint64_t handle = SceneSystem::LoadSceneAsync(path);
        SceneLoadOperation* load = SceneLoadOperation::Resolve(handle);
        ASSERT_NE(load, nullptr);
        load->SetAllowActivation(false);
        if (c.WaitForIntegration)
        {
            load->WaitForCompletion();
        }
        else
        {
            PumpWhile(load, SceneLoadStage::Reading);
            SceneSystem::PumpSceneLoads();
            SceneSystem::PumpSceneLoads();
        }
        ASSERT_EQ(load->GetStage(), c.WaitForIntegration ? SceneLoadStage::Integrated : SceneLoadStage::Integrating);
        const uint64_t sceneHandle = load->GetScene();

        SceneSystem::UnloadScene(sceneHandle);
        if (c.EndFrameFirst)
            SceneSystem::RunEndFrame();
        load->SetAllowActivation(true);
        SceneSystem::PumpSceneLoads();
        EXPECT_EQ(load->GetStage(), SceneLoadStage::Failed);
        EXPECT_EQ(load->GetError(), c.Error);
        SceneSystem::RunEndFrame();
        EXPECT_EQ(Scene::Resolve(sceneHandle), nullptr);
        EXPECT_FALSE(Contains(SceneSystem::GetWorldScenes(), sceneHandle));
        // Never activated: nothing of it was created or enabled.
        for (const std::string& call : AsyncLoadProbe::Calls)
            EXPECT_EQ(call.rfind("destroy ", 0), 0u) << call;
    }
}

TEST_F(SceneLoadAsyncTest, WorkerThreadLoadsWaitForCompletion)
{
    ASSERT_TRUE(JobSystem::Initialize(JobSystemConfig{2}));
    const std::string path = WriteFile("Worker.scene", SceneText(8));
    SceneLoadOperation* held = SceneLoadOperation::Resolve(SceneSystem::LoadSceneAsync(path));
    SceneLoadOperation* free = SceneLoadOperation::Resolve(SceneSystem::LoadSceneAsync(path));
    ASSERT_NE(held, nullptr);
    ASSERT_NE(free, nullptr);
    held->SetAllowActivation(false);

    held->WaitForCompletion();
    EXPECT_EQ(held->GetStage(), SceneLoadStage::Integrated);
    free->WaitForCompletion();
    EXPECT_EQ(free->GetStage(), SceneLoadStage::Done) << free->GetError();
    held->SetAllowActivation(true);
    held->WaitForCompletion();
    EXPECT_EQ(held->GetStage(), SceneLoadStage::Done) << held->GetError();
    EXPECT_NE(held->GetScene(), free->GetScene());
    EXPECT_EQ(SceneSystem::GetWorldScenes().size(), 2u);
    SceneSystem::Terminate();
    JobSystem::Terminate();
}

TEST_F(SceneLoadAsyncTest, LoadsDrivenFromInsideActivationCallbacksWaitForTheirTurn)
{
    SceneSystem::SetLoadBudget(60.0); // whole documents in one pump
    const std::string path = WriteFile("Reentrant.scene", SceneText(1));
    const uint64_t first = SceneSystem::LoadSceneAsync(path);
    const uint64_t second = SceneSystem::LoadSceneAsync(path);
    SceneLoadOperation::Resolve(second)->SetAllowActivation(false);
    AsyncLoadProbe::Reenter = first;
    SceneSystem::PumpSceneLoads();
    AsyncLoadProbe::Reenter = 0;

    // The first load activated exactly once, and the cancel tried from its callbacks did not happen.
    ASSERT_NE(SceneLoadOperation::Resolve(first), nullptr);
    EXPECT_EQ(SceneLoadOperation::Resolve(first)->GetStage(), SceneLoadStage::Done);
    EXPECT_EQ(std::count(AsyncLoadProbe::Calls.begin(), AsyncLoadProbe::Calls.end(), "create Root"), 1);
    ASSERT_NE(SceneLoadOperation::Resolve(second), nullptr);
    EXPECT_EQ(SceneLoadOperation::Resolve(second)->GetStage(), SceneLoadStage::Integrated);
    SceneLoadOperation::Resolve(second)->SetAllowActivation(true);
    SceneLoadOperation::Resolve(second)->WaitForCompletion();
    EXPECT_EQ(SceneLoadOperation::Resolve(second)->GetStage(), SceneLoadStage::Done);
    EXPECT_EQ(SceneSystem::GetWorldScenes().size(), 2u);
}

TEST_F(SceneLoadAsyncTest, LoadsAreRefusedBeforeStartUpAndInsideCallbacks)
{
    const std::string path = WriteFile("Refused.scene", SceneText(0));
    {
        SceneSystem::CallbackScope callback;
        EXPECT_EQ(SceneSystem::LoadSceneAsync(path), 0u);
        EXPECT_EQ(SceneSystem::LoadSceneAsync(Guid{1, 2}), 0u);
    }
    SceneSystem::Terminate();
    EXPECT_EQ(SceneSystem::LoadSceneAsync(path), 0u);
    SceneSystem::PumpSceneLoads();
    SceneSystem::CancelSceneLoads();
    EXPECT_TRUE(SceneSystem::Get().pendingLoads.empty());
}
} // namespace
} // namespace Quillfern
