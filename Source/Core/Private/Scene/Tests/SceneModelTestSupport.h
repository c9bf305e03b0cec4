#pragma once
// Small reflected component and behaviour classes that write every callback into one journal, and a
// fixture that runs each test inside a started scene system.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Component.h>
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Quillfern::SceneModelTests
{
// "tag.Callback" lines in call order.
std::vector<std::string>& Journal();
// Runs after each journal line of a traced class; tests use it to act from inside a callback.
using TraceHook = std::function<void(Component& self, const std::string& callback)>;
TraceHook& Hook();
void Trace(Component& self, const std::string& tag, const char* callback);
// Starts the log (quiet) once, so captures see the records.
inline void EnsureLog()
{
    if (!Log::IsRunning())
        Log::Initialize(LogConfig{false, false, "", false});
}
// The tag the next traced instance takes at construction.
std::string& PendingTag();

// A plain component: always passes the behaviour gate.
class SmTraceComponent : public Component
{
    QF_REFLECTED(SmTraceComponent, Component)
public:
    std::string tag = PendingTag();
    void OnCreate() override { Trace(*this, tag, "OnCreate"); }
    void OnEnable() override { Trace(*this, tag, "OnEnable"); }
    void OnDisable() override { Trace(*this, tag, "OnDisable"); }
    void OnDestroy() override { Trace(*this, tag, "OnDestroy"); }
    void OnRelease() override { Trace(*this, tag, "OnRelease"); }
};

// Ticks in all three stages (mask 7).
class SmTraceBehavior : public Behavior
{
    QF_REFLECTED(SmTraceBehavior, Behavior)
public:
    std::string tag = PendingTag();
    void OnCreate() override { Trace(*this, tag, "OnCreate"); }
    void OnEnable() override { Trace(*this, tag, "OnEnable"); }
    void OnDisable() override { Trace(*this, tag, "OnDisable"); }
    void OnDestroy() override { Trace(*this, tag, "OnDestroy"); }
    void OnRelease() override { Trace(*this, tag, "OnRelease"); }
    void OnUpdate() override { Trace(*this, tag, "OnUpdate"); }
    void OnFixedUpdate() override { Trace(*this, tag, "OnFixedUpdate"); }
    void OnLateUpdate() override { Trace(*this, tag, "OnLateUpdate"); }
};

// Mask 5: Update and LateUpdate only.
class SmLateTicker : public SmTraceBehavior
{
    QF_REFLECTED(SmLateTicker, SmTraceBehavior)
};

// Declares no mask: never in a list.
class SmSilentBehavior : public SmTraceBehavior
{
    QF_REFLECTED(SmSilentBehavior, SmTraceBehavior)
};

class SmEventRecorder : public Object
{
public:
    void OnLoaded(const SceneLoadedEvent& event) { events.push_back("Loaded " + std::to_string(event.scene)); }
    void OnUnloading(const SceneUnloadingEvent& event) { events.push_back("Unloading " + std::to_string(event.scene)); }
    void OnUnloaded(const SceneUnloadedEvent& event) { events.push_back("Unloaded " + std::to_string(event.scene)); }
    std::vector<std::string> events;
};

class SceneModelTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object (root when parent is 0) in the scene.
    SceneObject& MakeObject(const char* objectName, uint64_t sceneHandle, uint64_t parentHandle = 0);
    template <typename T> T& Add(SceneObject& object, const char* tag)
    {
        PendingTag() = tag;
        const uint64_t handle = object.AddComponent(T::StaticType());
        T* component = static_cast<T*>(Component::Resolve(handle));
        EXPECT_NE(component, nullptr);
        return *component;
    }
    // The journal so far, emptied.
    std::vector<std::string> TakeJournal();
    static void EndFrame() { SceneSystem::RunEndFrame(); }

    uint64_t world = 0;
    SmEventRecorder recorder;
};
} // namespace Quillfern::SceneModelTests
