#include "SceneModelTestSupport.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quillfern::SceneModelTests
{
QF_REFLECT(SmTraceComponent) { type.Creatable(); }
QF_REFLECT(SmTraceBehavior) { type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 2 | 4)); }
QF_REFLECT(SmLateTicker) { type.Creatable().TypeAttribute(Attr::BehaviorTicks(1 | 4)); }
QF_REFLECT(SmSilentBehavior) { type.Creatable(); }

std::vector<std::string>& Journal()
{
    static std::vector<std::string> journal;
    return journal;
}

TraceHook& Hook()
{
    static TraceHook hook;
    return hook;
}

std::string& PendingTag()
{
    static std::string tag = "x";
    return tag;
}

void Trace(Component& self, const std::string& tag, const char* callback)
{
    Journal().push_back(tag + "." + callback);
    if (Hook())
        Hook()(self, callback);
}

void SceneModelTest::SetUp()
{
    EnsureLog();
    Journal().clear();
    Hook() = nullptr;
    ASSERT_TRUE(SceneSystem::Initialize());
    EventBus::Get().Subscribe<SceneLoadedEvent>(&recorder, &SmEventRecorder::OnLoaded);
    EventBus::Get().Subscribe<SceneUnloadingEvent>(&recorder, &SmEventRecorder::OnUnloading);
    EventBus::Get().Subscribe<SceneUnloadedEvent>(&recorder, &SmEventRecorder::OnUnloaded);
    world = SceneSystem::CreateScene("World");
    recorder.events.clear();
}

void SceneModelTest::TearDown()
{
    Hook() = nullptr;
    // Every freed object and component must have left the handle map.
    SceneSystem::UnloadAllScenes();
    while (!SceneSystem::Get().destroyQueue.empty())
        SceneSystem::FlushDestroyQueue();
    EXPECT_TRUE(SceneSystem::Get().handleScenes.empty());
    SceneSystem::Terminate();
    EventBus::Get().UnsubscribeAll(recorder.GetHandle());
    EXPECT_EQ(SceneSystem::Get().callbackDepth, 0);
}

SceneObject& SceneModelTest::MakeObject(const char* objectName, uint64_t sceneHandle, uint64_t parentHandle)
{
    SceneObject* object = SceneObject::Resolve(SceneSystem::CreateObject(objectName, sceneHandle, parentHandle));
    EXPECT_NE(object, nullptr) << objectName;
    return *object;
}

std::vector<std::string> SceneModelTest::TakeJournal() { return std::exchange(Journal(), {}); }

namespace
{
using Strings = std::vector<std::string>;

// The WARN and ERROR lines of category "Scene", as "LEVEL text".
Strings SceneProblems(Testing::ScopedLogCapture& capture)
{
    Strings lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
    {
        if (record.Category != "Scene" || (record.Level != LogLevel::Warn && record.Level != LogLevel::Error))
            continue;
        lines.push_back(std::string(record.Level == LogLevel::Warn ? "WARN " : "ERROR ") + record.Message);
    }
    return lines;
}

std::string H(uint64_t handle) { return std::to_string(handle); }
} // namespace

TEST(SceneSystemLifetime, OddOrdersAreHarmless)
{
    struct Case
    {
        const char* Name;
        std::vector<int> Steps; // 1 Initialize, 0 Terminate
    };
    const Case cases[] = {{"terminate without initialize", {0}},
                          {"terminate twice", {1, 0, 0}},
                          {"initialize twice", {1, 1, 0}},
                          {"initialize again after terminate", {1, 0, 1, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (int step : c.Steps)
        {
            if (step == 1)
                EXPECT_TRUE(SceneSystem::Initialize());
            else
                SceneSystem::Terminate();
        }
        EXPECT_FALSE(SceneSystem::IsInitialized());
        EXPECT_TRUE(SceneSystem::IsMainThread());
    }
}

TEST(SceneSystemLifetime, CallsBeforeInitializeWarnOrReturnQuietly)
{
    EnsureLog();
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(SceneSystem::CreateScene("A"), 0u);
    EXPECT_EQ(SceneSystem::CreateIsolatedScene("B"), 0u);
    EXPECT_EQ(SceneSystem::CreateObject("C", 0, 0), 0u);
    SceneSystem::UnloadScene(0);
    SceneSystem::RunUpdate();
    SceneSystem::RunEndFrame();
    EXPECT_EQ(SceneProblems(capture), (Strings{"WARN CreateScene before SceneSystem::Initialize",
                                               "WARN CreateIsolatedScene before SceneSystem::Initialize"}));
}

TEST(SceneSystemLifetime, IsolatedSceneFirstIsNeverPrimary)
{
    EnsureLog();
    ASSERT_TRUE(SceneSystem::Initialize());
    SmEventRecorder recorder;
    EventBus::Get().Subscribe<SceneLoadedEvent>(&recorder, &SmEventRecorder::OnLoaded);
    const uint64_t isolated = SceneSystem::CreateIsolatedScene("Preview");
    EXPECT_NE(isolated, 0u);
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), 0u);
    EXPECT_EQ(SceneSystem::GetIsolatedSceneCount(), 1u);
    EXPECT_TRUE(SceneSystem::GetWorldScenes().empty());
    EXPECT_TRUE(recorder.events.empty());
    // With no primary and no scene named, creation has no target.
    Testing::ScopedLogCapture capture;
    EXPECT_EQ(SceneSystem::CreateObject("Lost", 0, 0), 0u);
    EXPECT_EQ(SceneProblems(capture), Strings{"WARN CreateObject: no loaded target scene"});
    SceneSystem::Terminate();
    EventBus::Get().UnsubscribeAll(recorder.GetHandle());
    EXPECT_EQ(Scene::Resolve(isolated), nullptr);
}

TEST_F(SceneModelTest, WorldScenesPrimaryAndEvents)
{
    const uint64_t second = SceneSystem::CreateScene("Second");
    const uint64_t isolated = SceneSystem::CreateIsolatedScene("Preview");
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), world);
    const std::span<const uint64_t> worlds = SceneSystem::GetWorldScenes();
    ASSERT_EQ(worlds.size(), 2u);
    EXPECT_EQ(worlds[0], world);
    EXPECT_EQ(worlds[1], second);

    Testing::ScopedLogCapture capture;
    SceneSystem::SetPrimaryScene(isolated);
    EXPECT_EQ(SceneProblems(capture),
              Strings{"WARN SetPrimaryScene ignored 'Preview' (an isolated scene isn't part of the world)"});
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), world);

    // Unloading the primary moves the primary only when the scene is torn down, at the end of the frame.
    SceneSystem::UnloadScene(world);
    SceneSystem::UnloadScene(world);
    SceneSystem::UnloadScene(isolated);
    EXPECT_EQ(SceneSystem::Get().destroyQueue.size(), 2u); // each scene queued once
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), world);
    EndFrame();
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), second);
    EXPECT_EQ(Scene::Resolve(world), nullptr);
    EXPECT_EQ(Scene::Resolve(isolated), nullptr);
    EXPECT_EQ(SceneSystem::GetIsolatedSceneCount(), 0u);
    // The isolated scene publishes nothing.
    EXPECT_EQ(recorder.events, (Strings{"Loaded " + H(second), "Unloading " + H(world), "Unloaded " + H(world)}));
    EXPECT_TRUE(SceneProblems(capture).empty());
}

TEST_F(SceneModelTest, CreateObjectTargetsAndRefusals)
{
    const uint64_t other = SceneSystem::CreateScene("Other");
    SceneObject& root = MakeObject("Root", world);
    SceneObject& inOther = MakeObject("InOther", other);
    EXPECT_EQ(inOther.scene, Scene::Resolve(other));
    EXPECT_EQ(MakeObject("Primary", 0).scene, Scene::Resolve(world));
    SceneObject& child = MakeObject("Child", 0, root.GetHandle());
    EXPECT_EQ(child.scene, root.scene);
    EXPECT_EQ(child.parent, &root);

    // A detached object (never attached to a scene) as a would-be parent.
    auto* detached = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    detached->name = "Detached";

    SceneObject& doomed = MakeObject("Doomed", world);
    doomed.Destroy();
    const uint64_t unloading = SceneSystem::CreateScene("Unloading");
    SceneSystem::UnloadScene(unloading);

    struct Case
    {
        const char* Name;
        uint64_t Scene;
        uint64_t Parent;
        Strings Expected;
    };
    const Case cases[] = {
        {"destroyed parent", 0, doomed.GetHandle(), {}},
        {"unloading scene", unloading, 0, {"WARN CreateObject: no loaded target scene"}},
        {"parent in another scene than the named one", other, root.GetHandle(),
         {"ERROR CreateObject: parent 'Root' belongs to scene 'World', not 'Other'. Object 'X' not created"}},
        {"parent in no scene", world, detached->GetHandle(),
         {"ERROR CreateObject: parent 'Detached' belongs to no scene. Object 'X' not created"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Testing::ScopedLogCapture capture;
        EXPECT_EQ(SceneSystem::CreateObject("X", c.Scene, c.Parent), 0u);
        EXPECT_EQ(SceneProblems(capture), c.Expected);
    }
    EXPECT_TRUE(detached->children.empty());
    TypeRegistry::DestroyInstance(detached);

    // Refused silently while a lifecycle callback runs.
    uint64_t madeInside = 1;
    Hook() = [&](Component&, const std::string& callback) {
        if (callback == "OnCreate")
            madeInside = SceneSystem::CreateObject("Inside", world, 0);
    };
    Add<SmTraceComponent>(root, "c");
    EXPECT_EQ(madeInside, 0u);
}

TEST_F(SceneModelTest, BehaviorGateAndUpdateLists)
{
    const uint64_t isolated = SceneSystem::CreateIsolatedScene("Preview");
    SceneObject& a = MakeObject("A", world);
    SceneObject& p = MakeObject("P", isolated);

    SmTraceBehavior& all = Add<SmTraceBehavior>(a, "all");
    SmLateTicker& late = Add<SmLateTicker>(a, "late");
    SmSilentBehavior& silent = Add<SmSilentBehavior>(a, "silent");
    SmTraceBehavior& preview = Add<SmTraceBehavior>(p, "preview");
    EXPECT_EQ(TakeJournal(), (Strings{"all.OnCreate", "all.OnEnable", "late.OnCreate", "late.OnEnable",
                                      "silent.OnCreate", "silent.OnEnable"}));

    // Membership follows the mask; the isolated scene's behaviour is listed but never called.
    const Scene& w = *Scene::Resolve(world);
    EXPECT_EQ(w.updateList, (std::pmr::vector<Behavior*>{&all, &late}));
    EXPECT_EQ(w.fixedUpdateList, (std::pmr::vector<Behavior*>{&all}));
    EXPECT_EQ(w.lateUpdateList, (std::pmr::vector<Behavior*>{&all, &late}));
    EXPECT_EQ(silent.updateIndex, -1);
    EXPECT_EQ(Scene::Resolve(isolated)->updateList.size(), 1u);
    EXPECT_EQ(preview.updateIndex, 0);

    SceneSystem::RunFixedUpdate();
    SceneSystem::RunUpdate();
    SceneSystem::RunLateUpdate();
    EXPECT_EQ(TakeJournal(), (Strings{"all.OnFixedUpdate", "all.OnUpdate", "late.OnUpdate", "all.OnLateUpdate",
                                      "late.OnLateUpdate"}));

    // With the play flag off, behaviours lose their lifecycle callbacks; components and stages keep theirs.
    SceneSystem::SetPlaying(false);
    SmTraceBehavior& quiet = Add<SmTraceBehavior>(a, "quiet");
    Add<SmTraceComponent>(a, "comp");
    SceneSystem::RunUpdate();
    EXPECT_EQ(TakeJournal(), (Strings{"comp.OnCreate", "comp.OnEnable", "all.OnUpdate", "late.OnUpdate", "quiet.OnUpdate"}));
    EXPECT_EQ(quiet.updateIndex, 2);
    SceneSystem::SetPlaying(true);
}

TEST_F(SceneModelTest, EnableAndDisableDuringAStage)
{
    SceneObject& a = MakeObject("A", world);
    SmTraceBehavior& first = Add<SmTraceBehavior>(a, "first");
    SmTraceBehavior& second = Add<SmTraceBehavior>(a, "second");
    SmTraceBehavior& third = Add<SmTraceBehavior>(a, "third");
    third.SetEnabled(false);
    Scene& scene = *Scene::Resolve(world);
    EndFrame();
    TakeJournal();

    // first re-enables third (appended, runs next frame) and disables second, which the stage then skips.
    Hook() = [&](Component& self, const std::string& callback) {
        if (&self == &first && callback == "OnUpdate")
        {
            third.SetEnabled(true);
            second.SetEnabled(false);
            second.SetEnabled(true); // appended again: its old slot stays null until compaction
        }
    };
    SceneSystem::RunUpdate();
    Hook() = nullptr;
    EXPECT_EQ(TakeJournal(), (Strings{"first.OnUpdate", "third.OnEnable", "second.OnDisable", "second.OnEnable"}));
    EXPECT_EQ(scene.updateList, (std::pmr::vector<Behavior*>{&first, nullptr, &third, &second}));
    EXPECT_EQ(second.updateIndex, 3);

    EndFrame();
    EXPECT_EQ(scene.updateList, (std::pmr::vector<Behavior*>{&first, &third, &second}));
    EXPECT_EQ((std::vector<int32_t>{first.updateIndex, third.updateIndex, second.updateIndex}),
              (std::vector<int32_t>{0, 1, 2}));
    SceneSystem::RunUpdate();
    EXPECT_EQ(TakeJournal(), (Strings{"first.OnUpdate", "third.OnUpdate", "second.OnUpdate"}));

    // Enabling what is enabled, or disabling what is disabled, calls nothing.
    first.SetEnabled(true);
    third.SetEnabled(false);
    third.SetEnabled(false);
    EXPECT_EQ(TakeJournal(), Strings{"third.OnDisable"});
}

TEST_F(SceneModelTest, LifecycleCallbacksRefuseHierarchyChanges)
{
    SceneObject& a = MakeObject("A", world);
    SceneObject& b = MakeObject("B", world);
    SmTraceComponent& other = Add<SmTraceComponent>(a, "other");
    uint64_t added = 1;
    Hook() = [&](Component&, const std::string& callback) {
        if (callback != "OnEnable")
            return;
        other.SetEnabled(false);
        b.SetActive(false);
        b.SetParent(a.GetHandle(), false);
        a.SetSiblingIndex(5);
        added = b.AddComponent(SmTraceComponent::StaticType());
    };
    Add<SmTraceComponent>(a, "probe");
    Hook() = nullptr;
    EXPECT_TRUE(other._enabledSelf);
    EXPECT_TRUE(b._activeSelf);
    EXPECT_EQ(b.parent, nullptr);
    EXPECT_EQ(a.GetSiblingIndex(), 0u);
    EXPECT_EQ(added, 0u);

    // The same call from a stage callback takes effect: stages do not raise the depth.
    SmTraceBehavior& ticker = Add<SmTraceBehavior>(b, "ticker");
    Hook() = [&](Component& self, const std::string& callback) {
        if (&self == &ticker && callback == "OnUpdate")
            other.SetEnabled(false);
    };
    SceneSystem::RunUpdate();
    EXPECT_FALSE(other._enabledSelf);

    // A callback that throws still lowers the depth on its way out.
    Hook() = [](Component&, const std::string& callback) {
        if (callback == "OnCreate")
            throw std::runtime_error("from OnCreate");
    };
    EXPECT_THROW(b.AddComponent(SmTraceComponent::StaticType()), std::runtime_error);
    EXPECT_EQ(SceneSystem::Get().callbackDepth, 0);
    Hook() = nullptr;
    EXPECT_NE(b.AddComponent(SmTraceComponent::StaticType()), 0u);
}

TEST_F(SceneModelTest, DestroyQueueOrder)
{
    struct Case
    {
        const char* Name;
        std::function<void(SceneObject& parent, SceneObject& child, Component& parentComp, Component& childComp)> Act;
        Strings AtRequest;
        Strings AtEndFrame;
        bool ChildFreed = true;
    };
    const Case cases[] = {
        {"child and parent destroyed in one frame",
         [](SceneObject& parent, SceneObject& child, Component&, Component&) {
             child.Destroy();
             parent.Destroy();
         },
         {"child.OnDisable", "parent.OnDisable"},
         {"child.OnDestroy", "child.OnRelease", "parent.OnDestroy", "parent.OnRelease"}},
        {"component and its object destroyed in one frame",
         [](SceneObject&, SceneObject& child, Component&, Component& childComp) {
             childComp.Destroy();
             SceneSystem::DestroyObject(child.GetHandle());
         },
         {"child.OnDisable"},
         {"child.OnDestroy", "child.OnRelease"}},
        {"disabled component destroyed",
         [](SceneObject&, SceneObject&, Component& parentComp, Component&) {
             parentComp.SetEnabled(false);
             SceneSystem::DestroyComponent(parentComp.GetHandle());
         },
         {"parent.OnDisable"},
         {"parent.OnDestroy", "parent.OnRelease"},
         false},
        {"OnDestroy destroys another object",
         [](SceneObject& parent, SceneObject& child, Component&, Component&) {
             Hook() = [&parent, childHandle = child.GetHandle()](Component& self, const std::string& callback) {
                 if (callback == "OnDestroy" && self.GetObject() == childHandle)
                     parent.Destroy();
             };
             child.Destroy();
         },
         {"child.OnDisable"},
         {"child.OnDestroy", "parent.OnDisable", "child.OnRelease", "parent.OnDestroy", "parent.OnRelease"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SceneObject& parent = MakeObject("Parent", world);
        SceneObject& child = MakeObject("Child", world, parent.GetHandle());
        const uint64_t parentHandle = parent.GetHandle();
        const uint64_t childHandle = child.GetHandle();
        Component& parentComp = Add<SmTraceComponent>(parent, "parent");
        Component& childComp = Add<SmTraceComponent>(child, "child");
        TakeJournal();
        c.Act(parent, child, parentComp, childComp);
        EXPECT_EQ(TakeJournal(), c.AtRequest);
        EndFrame();
        Hook() = nullptr;
        EXPECT_EQ(TakeJournal(), c.AtEndFrame);
        EXPECT_EQ(SceneObject::Resolve(childHandle) == nullptr, c.ChildFreed);
        // Clean up whatever the case left, so the next case starts from an empty scene.
        SceneSystem::DestroyObject(parentHandle);
        EndFrame();
        TakeJournal();
        EXPECT_EQ(Scene::Resolve(world)->objects.size(), 0u);
    }
}

TEST_F(SceneModelTest, ComponentsAreFreedInReverseOrderChildrenFirst)
{
    SceneObject& root = MakeObject("Root", world);
    SceneObject& child = MakeObject("Child", world, root.GetHandle());
    Add<SmTraceComponent>(root, "r1");
    Add<SmTraceBehavior>(root, "r2");
    Add<SmTraceComponent>(child, "c1");
    TakeJournal();
    SceneSystem::UnloadScene(world);
    EXPECT_EQ(TakeJournal(), (Strings{"r1.OnDisable", "r2.OnDisable", "c1.OnDisable"}));
    EndFrame();
    EXPECT_EQ(TakeJournal(), (Strings{"c1.OnDestroy", "c1.OnRelease", "r2.OnDestroy", "r2.OnRelease", "r1.OnDestroy",
                                      "r1.OnRelease"}));
    EXPECT_EQ(Scene::Resolve(world), nullptr);
}

// Each object's OnDestroy destroys the next one: one generation per pass.
class DestroyChainTest : public SceneModelTest
{
protected:
    void BuildChain(uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i)
        {
            SceneObject& link = MakeObject("Link", world);
            Add<SmTraceComponent>(link, "link");
            chain.push_back(link.GetHandle());
        }
        Hook() = [this](Component& self, const std::string& callback) {
            if (callback != "OnDestroy")
                return;
            for (size_t i = 0; i + 1 < chain.size(); ++i)
                if (chain[i] == self.GetObject())
                    SceneSystem::DestroyObject(chain[i + 1]);
        };
    }
    uint32_t CountAlive() const
    {
        uint32_t alive = 0;
        for (uint64_t handle : chain)
            alive += SceneObject::Resolve(handle) != nullptr ? 1 : 0;
        return alive;
    }
    std::vector<uint64_t> chain;
};

TEST_F(DestroyChainTest, RequestsPastThePassLimitWaitForTheNextFrame)
{
    BuildChain(70);
    Testing::ScopedLogCapture capture;
    SceneSystem::DestroyObject(chain[0]);
    EndFrame();
    EXPECT_EQ(CountAlive(), 6u);
    SceneObject* waiting = SceneObject::Resolve(chain[64]);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->destroyed, 1);
    EXPECT_EQ(SceneProblems(capture),
              Strings{"WARN FlushDestroyQueue: 1 destruction request(s) left after 64 passes, carried to the next frame"});
    EndFrame();
    EXPECT_EQ(CountAlive(), 0u);
    EXPECT_EQ(Scene::Resolve(world)->objects.size(), 0u);
    EXPECT_TRUE(SceneProblems(capture).empty());
}

TEST_F(DestroyChainTest, UnloadAfterThePassLimitFreesEverything)
{
    BuildChain(140);
    SceneSystem::DestroyObject(chain[0]);
    EndFrame();
    EXPECT_EQ(CountAlive(), 140u - 64u);
    SceneSystem::UnloadScene(world);
    EndFrame();
    EXPECT_EQ(CountAlive(), 0u);
    EXPECT_EQ(Scene::Resolve(world), nullptr);
    const Strings journal = TakeJournal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "link.OnDestroy"), 140);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "link.OnRelease"), 140);
}

// An unload frees objects without erasing each from the scene's list; callbacks that read the list
// meanwhile must skip the freed ones (a sanitizer build catches a read of one).
TEST_F(SceneModelTest, UnloadCallbacksReadTheObjectListSafely)
{
    SceneObject& first = MakeObject("First", world);
    SceneObject& child = MakeObject("Child", world, first.GetHandle());
    SceneObject& second = MakeObject("Second", world);
    Add<SmTraceComponent>(first, "first");
    Add<SmTraceComponent>(child, "child");
    Add<SmTraceComponent>(second, "second");
    Strings seen;
    Hook() = [this, &seen](Component&, const std::string& callback) {
        if (callback != "OnDestroy")
            return;
        const Scene* scene = Scene::Resolve(world);
        seen.push_back(std::to_string(scene->CountLiveObjects()) + ":" +
                       std::to_string(scene->FindObject("Second")) + ":" + std::to_string(scene->FindObject("First")));
    };
    SceneSystem::UnloadScene(world);
    EndFrame();
    Hook() = nullptr;
    // Everything the unload marked reads as destroyed, however far the teardown has got.
    EXPECT_EQ(seen, (Strings{"0:0:0", "0:0:0", "0:0:0"}));
    EXPECT_EQ(Scene::Resolve(world), nullptr);
}

TEST_F(SceneModelTest, TeardownFreesObjectsStillInTheScene)
{
    // A scene that never registered (an abandoned load) still holding a built tree, plus a marked
    // object whose queued request is gone.
    Scene* pending = SceneSystem::CreateSceneRecord("Pending", false, false);
    EXPECT_EQ(pending->state, 0);
    const uint64_t pendingHandle = pending->GetHandle();
    auto* root = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    auto* child = static_cast<SceneObject*>(TypeRegistry::CreateInstance(SceneObject::StaticType(), MemoryTag::Scene));
    root->AttachToScene(pending, nullptr, -1);
    child->AttachToScene(pending, root, -1);
    PendingTag() = "unbuilt";
    root->AttachComponent(SmTraceComponent::StaticType(),
                          SceneObject::CreateComponentInstance(SmTraceComponent::StaticType()));
    const uint64_t rootHandle = root->GetHandle();
    const uint64_t childHandle = child->GetHandle();

    SceneObject& marked = MakeObject("Marked", world);
    Add<SmTraceComponent>(marked, "marked");
    const uint64_t markedHandle = marked.GetHandle();
    marked.Destroy();
    SceneSystem::Get().destroyQueue.clear();
    TakeJournal();

    SceneSystem::TeardownScene(pendingHandle);
    SceneSystem::TeardownScene(world);
    for (uint64_t handle : {pendingHandle, rootHandle, childHandle, world, markedHandle})
        EXPECT_EQ(ObjectRegistry::Resolve(handle), nullptr);
    // The never-created tree gets no callbacks; the marked object gets the ones it is owed.
    EXPECT_EQ(TakeJournal(), (Strings{"marked.OnDestroy", "marked.OnRelease"}));
    EXPECT_EQ(SceneSystem::GetPrimaryScene(), 0u);
}
} // namespace Quillfern::SceneModelTests
