// The effect stage over VisualEffect components in a small scene on the lavapipe device: the clock, rebuilds,
// listener delivery, property overrides, particle queries and the property binders.
#include "EffectDeviceTest.h"
#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>
#include <Quillfern/VisualEffects/EffectInstance.h>
#include <Quillfern/VisualEffects/EffectSource.h>
#include <Quillfern/VisualEffects/EffectStage.h>
#include <Quillfern/VisualEffects/VisualEffect.h>
#include <Quillfern/VisualEffects/VisualEffectAsset.h>
#include <Quillfern/VisualEffects/VisualEffectBinder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Quillfern
{
// Records the events it hears; onHear runs inside the callback.
class EffectTestListener : public Component, public VisualEffectListener
{
    QF_REFLECTED(EffectTestListener, Component)
public:
    void OnVisualEffectEvent(VisualEffect&, std::string_view name, std::span<const EffectEventAttribute> attributes) override
    {
        heard.push_back({std::string(name), {attributes.begin(), attributes.end()}});
        if (onHear)
            onHear();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const EffectOutgoingEvent& event : heard)
            names.push_back(event.name);
        return names;
    }

    std::vector<EffectOutgoingEvent> heard;
    std::function<void()> onHear;
};
QF_REFLECT(EffectTestListener) { type.Creatable(); }

namespace
{
TEST(EffectClock, AdvanceStepsCarriesAndCaps)
{
    struct Case
    {
        const char* name;
        float fixed, max, dt;
        int frames;
        std::vector<int> steps;
        std::vector<double> carried; // the scaled accumulator after each frame
        float lastTime;
    };
    const float step = 1.0f / 60.0f;
    const Case cases[] = {
        {"steady 0.03 s", step, 0.05f, 0.03f, 4, {1, 2, 2, 2}, {0.01333, 0.01000, 0.00667, 0.00333}, 2 * step},
        // 1 / (1/60 in f32) is 59.99999: 59 whole steps, 56 of them dropped, and just under a step carried.
        {"a 1 s hitch runs 3 steps, carries a fraction", step, 0.05f, 1.0f, 1, {3}, {1.0 - 59 * double(step)}, 0.05f},
        {"no fixed step: the clamped delta", 0.0f, 0.05f, 1.0f, 2, {0, 0}, {0, 0}, 0.05f},
        {"no bound", step, 0.0f, 1.0f, 1, {59}, {1.0 - 59 * double(step)}, 59 * step},
        {"a negative delta counts as 0", step, 0.05f, -1.0f, 2, {0, 0}, {0, 0}, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VisualEffectsSettings settings;
        settings.fixedTimeStep = c.fixed;
        settings.maxDeltaTime = c.max;
        EffectClock clock;
        EffectStep result;
        for (int frame = 0; frame < c.frames; ++frame)
        {
            result = clock.Advance(c.dt, c.dt, settings);
            EXPECT_EQ(result.fixedSteps, c.steps[frame]) << frame;
            EXPECT_EQ(result.unscaledFixedSteps, c.steps[frame]) << frame;
            EXPECT_NEAR(clock.scaled, c.carried[frame], 1e-4) << frame;
        }
        EXPECT_NEAR(result.fixedTime, c.lastTime, 1e-6f);
        EXPECT_GE(result.deltaTime, 0.0f);
    }
}

// A delta that is infinite or not a number (a broken clock, a debugger hitch) must not leave the
// accumulator unusable: the frames after it step as usual.
TEST(EffectClock, NonFiniteDeltasLeaveLaterFramesIntact)
{
    struct Case
    {
        const char* name;
        float fixed, max, dt;
        int steps; // fixed steps of the odd frame
        float time;
    };
    const float step = 1.0f / 60.0f;
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"an infinite delta runs the capped steps", step, 0.05f, inf, 3, 0.05f},
        {"an infinite delta with no bound runs the step cap", step, 0.0f, inf, 1000000, float(1000000 * double(step))},
        {"not a number counts as 0", step, 0.05f, std::nanf(""), 0, 0.0f},
        {"not a number with no bound counts as 0", step, 0.0f, std::nanf(""), 0, 0.0f},
        {"an infinite fixed step runs none", inf, 0.05f, 0.03f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VisualEffectsSettings settings;
        settings.fixedTimeStep = c.fixed;
        settings.maxDeltaTime = c.max;
        EffectClock clock;
        const EffectStep odd = clock.Advance(c.dt, c.dt, settings);
        EXPECT_EQ(odd.fixedSteps, c.steps);
        EXPECT_EQ(odd.unscaledFixedSteps, c.steps);
        EXPECT_FLOAT_EQ(odd.fixedTime, c.time);
        EXPECT_FALSE(std::isnan(odd.deltaTime));
        EXPECT_TRUE(std::isfinite(clock.scaled) && std::isfinite(clock.unscaled));
        const EffectStep next = clock.Advance(0.03f, 0.03f, settings);
        EXPECT_TRUE(std::isfinite(next.fixedTime) && std::isfinite(next.unscaledFixedTime));
        EXPECT_LE(next.fixedSteps, 2);
        EXPECT_GE(next.fixedSteps, c.fixed == step ? 1 : 0);
    }
}

// A CPU system started by "OnPlay" (a burst of 2 and a sent "Burst" carrying "color"), the relay "Hit" ->
// "Struck", and exposed properties of each kind and width.
constexpr const char* EventEffect = R"({
  "frameBlockBytes": 160,
  "properties": [{"name": "Speed", "width": 1, "offset": 96}, {"name": "Count", "kind": "Int", "width": 1, "offset": 100},
                 {"name": "On", "kind": "Bool", "width": 1, "offset": 104}, {"name": "Dir2", "width": 2, "offset": 112},
                 {"name": "Dir3", "width": 3, "offset": 128}],
  "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40000000", "const 1 0x0", "root 0", "root 1"]},
                           {"kind": "SetAttribute", "attribute": "color", "width": 3,
                            "program": ["const 3 0x3f800000 0x40000000 0x40400000", "root 0"]}],
                "startEvents": ["OnPlay"], "stopEvents": ["OnStop"], "sentEvents": ["Burst"]}],
  "systems": [{"name": "Motes", "capacity": 16, "particleFloats": 1, "simulatedOnCpu": true,
    "attributes": [{"name": "life", "offset": 0, "width": 1}],
    "sourceAttributes": [{"name": "color", "byteOffset": 4, "width": 3}], "sourceRecordBytes": 16,
    "spawnerIndices": [0],
    "initializeProgram": ["input 1 RandomKey/Particle", "root 0", "root 0"],
    "updateProgram": ["input 1 Attribute/life", "const 1 0x3f800000", "root 1", "root 0"],
    "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"]}],
  "relays": [{"event": "Hit", "sentEvent": "Struck"}]
})";

// Three CPU rockets that each send "Trail" with their "from" (0, 1, 2) and a count of 2 every update.
constexpr const char* RocketEffect = R"({
  "spawners": [{"blocks": [{"kind": "Burst", "program": ["const 1 0x40400000", "const 1 0x0", "root 0", "root 1"]}],
                "startEvents": ["OnPlay"]}],
  "systems": [{"name": "Rockets", "capacity": 8, "particleFloats": 1, "simulatedOnCpu": true, "spawnerIndices": [0],
    "attributes": [{"name": "x"}], "boundsProgram": ["const 3 0x0 0x0 0x0", "root 0", "root 0", "root 0"],
    "initializeProgram": ["input 1 Attribute/spawnIndex", "const 1 0x3f800000", "root 1", "root 0"],
    "updateProgram": ["input 1 Attribute/x", "const 1 0x3f800000", "const 1 0x40000000", "root 1", "root 0", "root 2"],
    "updateSentEvents": [{"event": "Trail", "root": 2}], "updateSentAttributes": [{"attribute": "from", "root": 1}]}]})";

class EffectStageTest : public EffectTest::EffectDeviceTest
{
protected:
    static void SetUpTestSuite() { StartDevice("EffectStageTest"); }
    void SetUp() override
    {
        EffectDeviceTest::SetUp();
        if (IsSkipped())
            return;
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("Effects");
    }
    void TearDown() override
    {
        if (!Available)
            return;
        SceneSystem::Terminate();
        EffectStage::Unregister();
        assets.clear();
    }

    VisualEffectAsset& Compile(const char* text)
    {
        auto asset = std::make_unique<VisualEffectAsset>();
        CompiledEffect compiled;
        std::vector<ShaderAsset*> shaders;
        std::string error;
        const auto resolve = [](std::string_view) { return Guid{}; };
        EXPECT_TRUE(EffectSource::Compile("Test.qfvfx", text, resolve, {}, compiled, shaders, error)) << error;
        EXPECT_TRUE(asset->Adopt(compiled, shaders));
        assets.push_back(std::move(asset));
        return *assets.back();
    }
    SceneObject& NewObject(const char* name, uint64_t parent = 0)
    {
        return *SceneObject::Resolve(SceneSystem::CreateObject(name, scene, parent));
    }
    template <typename T> T& Add(SceneObject& object)
    {
        return *static_cast<T*>(Component::Resolve(object.AddComponent(T::StaticType())));
    }
    // An effect with a fixed seed playing the asset, and a listener beside it.
    VisualEffect& NewEffect(SceneObject& object, VisualEffectAsset* asset, const char* initialEvent)
    {
        VisualEffect& effect = Add<VisualEffect>(object);
        effect.asset = Handle<VisualEffectAsset>(asset);
        effect.initialEventName = initialEvent;
        effect.resetSeedOnPlay = false;
        effect.startSeed = 5;
        return effect;
    }
    // One frame of the stage with one 1/60 s step.
    static void Frame()
    {
        EffectStep step;
        step.deltaTime = step.fixedTime = step.unscaledDeltaTime = step.unscaledFixedTime = step.fixedTimeStep = 1.0f / 60.0f;
        step.fixedSteps = step.unscaledFixedSteps = 1;
        EffectStage::UpdateEffects(step);
        EffectStage::DispatchEvents();
    }

    uint64_t scene = 0;
    std::vector<std::unique_ptr<VisualEffectAsset>> assets;
};

TEST_F(EffectStageTest, RegistrationGoesOnWithTheDefaultsWhenTheCategoryIsRefused)
{
    // "Effects" taken by another type: the settings service refuses the stage's declaration.
    ASSERT_NE(Settings::DeclareCategory<GraphicsSettings>("Effects", SettingsScope::Project), nullptr);
    const size_t watchers = EventBus::Get().GetSubscriberCount(GraphicsDeviceRestoredEvent::Id);
    static const int owner = 0;
    Testing::ScopedLogCapture log;
    EffectStage::Register(&owner);
    bool reported = false;
    for (const Testing::CapturedLogRecord& record : log.Take())
        reported |= record.Level == LogLevel::Error && record.Category == "VisualEffects"
                    && record.Message == "couldn't register the Effects settings category";
    EXPECT_TRUE(reported);
    EXPECT_EQ(&EffectStage::CurrentSettings() == Settings::FindCategory("Effects"), false);
    EXPECT_FLOAT_EQ(EffectStage::CurrentSettings().maxDeltaTime, 0.05f);
    EXPECT_EQ(EffectStage::CurrentSettings().batchEmptyLifetime, 300u);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(GraphicsDeviceRestoredEvent::Id), watchers + 1);

    EffectStage::Unregister();
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(GraphicsDeviceRestoredEvent::Id), watchers);
    EXPECT_EQ(FrameStages::Unregister(&owner), 1u); // the LateUpdate callback
    EffectStage::Unregister();                     // a second time does nothing
}

TEST(EffectSettings, FieldsInOrderEachWithMutabilityZero)
{
    const TypeInfo* type = VisualEffectsSettings::StaticType();
    ASSERT_NE(type, nullptr);
    const char* names[] = {"fixedTimeStep", "maxDeltaTime", "batchEmptyLifetime"};
    ASSERT_EQ(type->FieldCount, std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(type->Fields[i].Name, std::string_view(names[i]));
        uint8_t mutability = 99;
        EXPECT_TRUE(Settings::GetMutability(&type->Fields[i], mutability));
        EXPECT_EQ(int(mutability), 0);
    }
}

TEST_F(EffectStageTest, RebuildsOnANewGenerationOrAnInstancingSwitchAndQueuesTheInitialEventAgain)
{
    VisualEffectAsset& asset = Compile(EventEffect);
    SceneObject& object = NewObject("Sparks");
    VisualEffect& effect = NewEffect(object, &asset, "Hit");
    EffectTestListener& listener = Add<EffectTestListener>(object);
    ASSERT_EQ(EffectStage::EffectCount(), 1u);

    Frame();
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"Struck"}));
    Frame();
    EXPECT_EQ(listener.Names().size(), 1u); // built once: nothing new

    // A new compiled effect: the swap resets the instance at once, the next frame builds and plays again.
    VisualEffectAsset& replacement = Compile(EventEffect);
    const uint32_t generation = asset.GetEffect().generation;
    asset.Swap(replacement);
    EXPECT_FALSE(effect.GetInstance()->IsBuilt());
    Frame();
    EXPECT_EQ(effect.GetInstance()->GetGeneration(), generation + 1);
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"Struck", "Struck"}));

    effect.allowInstancing = false;
    Frame();
    EXPECT_FALSE(effect.GetInstance()->GetAllowInstancing());
    EXPECT_EQ(listener.Names().size(), 3u);
    Frame();
    EXPECT_EQ(listener.Names().size(), 3u);
}

TEST_F(EffectStageTest, ListenersHearEventsWithTheirAttributes)
{
    SceneObject& sparks = NewObject("Sparks");
    NewEffect(sparks, &Compile(EventEffect), "OnPlay");
    EffectTestListener& heard = Add<EffectTestListener>(sparks);
    Frame();
    ASSERT_EQ(heard.Names(), (std::vector<std::string>{"Burst"}));
    const EffectEventAttribute* color = FindEffectEventAttribute(heard.heard[0].attributes, "color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->value, (Vec4{1, 2, 3, 0}));

    // CPU events: each named by the program's sent event, its attributes from the payload, then "spawnCount".
    SceneObject& rockets = NewObject("Rockets");
    NewEffect(rockets, &Compile(RocketEffect), "OnPlay");
    EffectTestListener& trail = Add<EffectTestListener>(rockets);
    Frame();
    Frame();
    ASSERT_EQ(trail.heard.size(), 3u);
    std::multiset<float> from;
    for (const EffectOutgoingEvent& event : trail.heard)
    {
        EXPECT_EQ(event.name, "Trail");
        ASSERT_EQ(event.attributes.size(), 2u);
        EXPECT_EQ(event.attributes[0].name, "from");
        EXPECT_EQ(event.attributes[0].value.y, 0.0f);
        from.insert(event.attributes[0].value.x);
        EXPECT_EQ(event.attributes[1].name, "spawnCount");
        EXPECT_EQ(event.attributes[1].value, (Vec4{2, 0, 0, 0}));
    }
    EXPECT_EQ(from, (std::multiset<float>{0, 1, 2}));
}

TEST_F(EffectStageTest, EventsGoOutAgainstTheAssetThatRaisedThem)
{
    // A listener of the first effect points the second at another asset before the second's events go out:
    // they were raised by the rockets the instance was built from and are delivered as such.
    VisualEffectAsset& sparks = Compile(EventEffect);
    SceneObject& first = NewObject("First");
    VisualEffect& trigger = NewEffect(first, &sparks, "OnStop");
    EffectTestListener& switcher = Add<EffectTestListener>(first);
    SceneObject& second = NewObject("Rockets");
    VisualEffect& rockets = NewEffect(second, &Compile(RocketEffect), "OnPlay");
    EffectTestListener& trail = Add<EffectTestListener>(second);
    Frame();
    Frame();
    ASSERT_EQ(trail.heard.size(), 3u);
    trail.heard.clear();

    switcher.onHear = [&] { rockets.asset = Handle<VisualEffectAsset>(&sparks); };
    trigger.SendEvent("Hit");
    Frame();
    EXPECT_EQ(switcher.Names(), (std::vector<std::string>{"Struck"}));
    EXPECT_EQ(trail.Names(), (std::vector<std::string>{"Trail", "Trail", "Trail"}));
}

TEST_F(EffectStageTest, DeliveryStopsWhenTheAssetChangesOrGoesMidway)
{
    struct Case
    {
        const char* name;
        std::function<void(VisualEffectAsset&)> change;
    };
    const Case cases[] = {
        {"a new compiled effect", [this](VisualEffectAsset& asset) { asset.Swap(Compile(EventEffect)); }},
        {"the asset destroyed", [this](VisualEffectAsset& asset) {
             for (std::unique_ptr<VisualEffectAsset>& owned : assets)
                 if (owned.get() == &asset)
                     owned.reset();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VisualEffectAsset& asset = Compile(EventEffect);
        SceneObject& object = NewObject("Sparks");
        VisualEffect& effect = NewEffect(object, &asset, "OnStop");
        EffectTestListener& listener = Add<EffectTestListener>(object);
        Frame();
        effect.SendEvent("Hit");
        effect.SendEvent("Hit");
        bool changed = false;
        listener.onHear = [&] {
            if (!std::exchange(changed, true))
                c.change(asset);
        };
        Frame();
        EXPECT_EQ(listener.Names(), (std::vector<std::string>{"Struck"})); // the second one is dropped
        effect.SetEnabled(false);
    }
}

TEST_F(EffectStageTest, AnEffectEnabledByAListenerStepsFromTheNextFrame)
{
    VisualEffectAsset& asset = Compile(EventEffect);
    SceneObject& first = NewObject("First");
    NewEffect(first, &asset, "Hit");
    EffectTestListener& listener = Add<EffectTestListener>(first);
    SceneObject& second = NewObject("Second");
    VisualEffect& late = NewEffect(second, &asset, "Hit");
    late.SetEnabled(false);
    ASSERT_EQ(late.GetInstance(), nullptr);
    listener.onHear = [&late] { late.SetEnabled(true); };

    Frame();
    ASSERT_NE(late.GetInstance(), nullptr);
    EXPECT_FALSE(late.GetInstance()->IsBuilt());
    Frame();
    EXPECT_TRUE(late.GetInstance()->IsBuilt());
    EXPECT_EQ(late.GetInstance()->GetStepCount(), 1u);
}

TEST_F(EffectStageTest, AnEffectGatheredButDrawnByNoViewIsOnlyPrepared)
{
    SceneObject& object = NewObject("Sparks");
    VisualEffect& effect = NewEffect(object, &Compile(EventEffect), "OnPlay");
    // Flags left from a frame before the build don't cull the first frame after it.
    effect.seenThisFrame = 1;
    Frame();
    EffectStageStatistics statistics = EffectStage::GetStatistics().stage;
    EXPECT_EQ(statistics.simulatedEffects, 1u);
    EXPECT_EQ(statistics.steps, 1u);
    EXPECT_EQ(statistics.systemSteps, 1u);
    EXPECT_EQ(statistics.culledEffects, 0u);

    Frame();
    statistics = EffectStage::GetStatistics().stage;
    EXPECT_EQ(statistics.simulatedEffects, 0u);
    EXPECT_EQ(statistics.culledEffects, 1u);
    EXPECT_EQ(effect.GetInstance()->GetStepCount(), 1u);

    effect.visible = 1;
    Frame();
    EXPECT_EQ(EffectStage::GetStatistics().stage.simulatedEffects, 1u);
    EXPECT_EQ(effect.GetInstance()->GetStepCount(), 2u);
}

TEST_F(EffectStageTest, PlayWhileDisabledDoesNothing)
{
    SceneObject& object = NewObject("Sparks");
    VisualEffect& effect = NewEffect(object, &Compile(EventEffect), "Hit");
    EffectTestListener& listener = Add<EffectTestListener>(object);
    effect.SetEnabled(false);
    effect.Play();
    effect.SetEnabled(true);
    Frame();
    Frame();
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"Struck"})); // no "Burst": the OnPlay was never queued
    EXPECT_EQ(effect.GetParticleCount("Motes"), 0u);
}

TEST_F(EffectStageTest, PropertySettersCheckTheCompiledShape)
{
    SceneObject& object = NewObject("Sparks");
    VisualEffect& effect = NewEffect(object, nullptr, "OnPlay");
    EXPECT_FALSE(effect.SetFloat("Speed", 1.0f)); // refused, not stored, before the asset resolves
    EXPECT_TRUE(effect.properties.empty());
    effect.asset = Handle<VisualEffectAsset>(&Compile(EventEffect));

    struct Case
    {
        const char* name;
        std::function<bool()> set;
        bool stored;
        const char* property;
        Vec4 value;
    };
    // Refusals first, so each row's property has no entry yet unless the row stores one.
    const Case cases[] = {
        {"float on integer", [&] { return effect.SetFloat("Count", 1); }, false, "Count", {}},
        {"float on boolean", [&] { return effect.SetFloat("On", 1); }, false, "On", {}},
        {"int on float", [&] { return effect.SetInt("Speed", 1); }, false, "Speed", {}},
        {"bool on float", [&] { return effect.SetBool("Speed", true); }, false, "Speed", {}},
        {"vector3 on two components", [&] { return effect.SetVector3("Dir2", {1, 2, 3}); }, false, "Dir2", {}},
        {"unknown name", [&] { return effect.SetFloat("Nope", 1); }, false, "Nope", {}},
        {"int on integer", [&] { return effect.SetInt("Count", 7); }, true, "Count", {7, 0, 0, 0}},
        {"bool on boolean", [&] { return effect.SetBool("On", true); }, true, "On", {1, 0, 0, 0}},
        {"vector2 on two components", [&] { return effect.SetVector2("Dir2", {1, 2}); }, true, "Dir2", {1, 2, 0, 0}},
        {"vector3", [&] { return effect.SetVector3("Dir3", {1, 2, 3}); }, true, "Dir3", {1, 2, 3, 0}},
        {"vector3 again replaces", [&] { return effect.SetVector3("Dir3", {4, 5, 6}); }, true, "Dir3", {4, 5, 6, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), c.stored);
        size_t entries = 0;
        for (const VisualEffectPropertyOverride& entry : effect.properties)
            if (entry.name == c.property)
            {
                ++entries;
                EXPECT_EQ(entry.value, c.value);
                EXPECT_TRUE(entry.overridden);
            }
        EXPECT_EQ(entries, c.stored ? 1u : 0u);
    }
}

TEST_F(EffectStageTest, ParticleQueriesReadLiveCpuParticles)
{
    SceneObject& object = NewObject("Sparks");
    VisualEffect& effect = NewEffect(object, &Compile(EventEffect), "OnPlay");
    Frame();
    ASSERT_EQ(effect.GetParticleCount("Motes"), 2u);
    EXPECT_EQ(effect.GetParticleCount("Nope"), 0u);

    std::vector<float> values(4, -1.0f);
    EXPECT_EQ(effect.ReadParticleValues("Motes", "life", values, 0), 2u);
    EXPECT_EQ(effect.ReadParticleValues("Motes", "life", values, 1), 1u);
    values.assign(4, -1.0f);
    EXPECT_EQ(effect.ReadParticleValues("Motes", "life", values, 2), 0u); // first == live count
    EXPECT_EQ(values, std::vector<float>(4, -1.0f));
    std::vector<Vec3> vectors(4);
    EXPECT_EQ(effect.ReadParticleVectors("Motes", "life", vectors, 0), 0u); // one component, not three
    EXPECT_EQ(effect.ReadParticleValues("Motes", "life", std::span<float>(), 0), 0u);
}

// Binders over an effect whose exposed properties take what each binder sends.
constexpr const char* BoundEffect = R"({
  "frameBlockBytes": 256,
  "properties": [{"name": "Position", "width": 3, "offset": 96}, {"name": "Velocity", "width": 3, "offset": 112},
                 {"name": "Hand_position", "width": 3, "offset": 128}, {"name": "Hand_angles", "width": 3, "offset": 144},
                 {"name": "Hand_scale", "width": 3, "offset": 160}, {"name": "Enabled", "kind": "Bool", "width": 1, "offset": 176},
                 {"name": "PreviousPosition", "width": 3, "offset": 192}]})";

class EffectBinderTest : public EffectStageTest
{
protected:
    void SetUp() override
    {
        EffectStageTest::SetUp();
        if (IsSkipped())
            return;
        holder = &NewObject("Holder");
        effect = &NewEffect(*holder, &Compile(BoundEffect), "OnPlay");
        target = &NewObject("Target");
    }
    Vec4 Value(const char* name) const
    {
        for (const VisualEffectPropertyOverride& entry : effect->properties)
            if (entry.name == name)
                return entry.value;
        return {-99, -99, -99, -99};
    }

    SceneObject* holder = nullptr;
    VisualEffect* effect = nullptr;
    SceneObject* target = nullptr;
};

TEST_F(EffectBinderTest, VelocityDividesByTheTimeSinceItLastApplied)
{
    auto& binder = Add<VisualEffectVelocityBinder>(*holder);
    binder.target = Handle<SceneObject>(target);
    EffectStage::UpdateBinders(0.5f);
    EXPECT_EQ(Value("Velocity"), (Vec4{0, 0, 0, 0})); // the first application after OnEnable
    target->SetLocalPosition({1, 0, 0});
    EffectStage::UpdateBinders(0.5f);
    EXPECT_EQ(Value("Velocity"), (Vec4{2, 0, 0, 0}));
    EffectStage::UpdateBinders(0.5f);
    EXPECT_EQ(Value("Velocity"), (Vec4{0, 0, 0, 0}));

    // Unbound for three frames: the time keeps adding up, and the next application divides by all four.
    binder.target = {};
    for (int frame = 0; frame < 3; ++frame)
        EffectStage::UpdateBinders(0.25f);
    EXPECT_FLOAT_EQ(binder.accumulatedTime, 0.75f);
    binder.target = Handle<SceneObject>(target);
    target->SetLocalPosition({3, 0, 0});
    EffectStage::UpdateBinders(0.25f);
    EXPECT_EQ(Value("Velocity"), (Vec4{2, 0, 0, 0}));
    EXPECT_EQ(binder.accumulatedTime, 0.0f);
}

TEST_F(EffectBinderTest, PositionsInLocalSpaceAndPreviousPositions)
{
    holder->SetLocalScale({2, 2, 2});
    target->SetLocalPosition({4, 0, 0});
    auto& local = Add<VisualEffectPositionBinder>(*holder);
    local.target = Handle<SceneObject>(target);
    local.space = VisualEffectBinderSpace::Local;
    auto& previous = Add<VisualEffectPreviousPositionBinder>(*holder);
    previous.target = Handle<SceneObject>(target);
    EffectStage::UpdateBinders(0.1f);
    EXPECT_EQ(Value("Position"), (Vec4{2, 0, 0, 0}));
    EXPECT_EQ(Value("PreviousPosition"), (Vec4{4, 0, 0, 0})); // the current one the first time
    target->SetLocalPosition({5, 0, 0});
    EffectStage::UpdateBinders(0.1f);
    EXPECT_EQ(Value("PreviousPosition"), (Vec4{4, 0, 0, 0}));
    local.space = VisualEffectBinderSpace::World;
    EffectStage::UpdateBinders(0.1f);
    EXPECT_EQ(Value("Position"), (Vec4{5, 0, 0, 0}));
}

TEST_F(EffectBinderTest, TransformSetsThreeSuffixedProperties)
{
    auto& binder = Add<VisualEffectTransformBinder>(*holder);
    binder.property = "Hand";
    binder.target = Handle<SceneObject>(target);
    struct Case
    {
        const char* name;
        Vec3 axis;
        Vec3 angles;
    };
    const Case cases[] = {{"90 about y", {0, 1, 0}, {0, 90, 0}}, {"90 about x", {1, 0, 0}, {90, 0, 0}},
                          {"90 about z", {0, 0, 1}, {0, 0, 90}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        target->SetLocalPosition({1, 2, 3});
        target->SetLocalScale({2, 3, 4});
        target->SetLocalRotation(Quat::AngleAxis(90.0f, c.axis));
        EffectStage::UpdateBinders(0.1f);
        const Vec4 angles = Value("Hand_angles");
        EXPECT_NEAR(angles.x, c.angles.x, 1e-3f);
        EXPECT_NEAR(angles.y, c.angles.y, 1e-3f);
        EXPECT_NEAR(angles.z, c.angles.z, 1e-3f);
        const Vec4 position = Value("Hand_position");
        const Vec4 scale = Value("Hand_scale");
        EXPECT_NEAR(position.x, 1, 1e-5f);
        EXPECT_NEAR(position.z, 3, 1e-5f);
        EXPECT_NEAR(scale.x, 2, 1e-5f);
        EXPECT_NEAR(scale.z, 4, 1e-5f);
    }
}

TEST_F(EffectBinderTest, EnabledReadsTheChosenActiveFlag)
{
    SceneObject& parent = NewObject("Parent");
    SceneObject& child = NewObject("Child", parent.GetHandle());
    parent.SetActive(false);
    auto& binder = Add<VisualEffectEnabledBinder>(*holder);
    binder.target = Handle<SceneObject>(&child);
    binder.check = VisualEffectEnabledCheck::ActiveSelf;
    EffectStage::UpdateBinders(0.1f);
    EXPECT_EQ(Value("Enabled").x, 1.0f);
    binder.check = VisualEffectEnabledCheck::ActiveInHierarchy;
    EffectStage::UpdateBinders(0.1f);
    EXPECT_EQ(Value("Enabled").x, 0.0f);
}

TEST_F(EffectBinderTest, ABinderWithoutAnEffectOnItsObjectOnlyAccumulates)
{
    SceneObject& bare = NewObject("Bare");
    auto& binder = Add<VisualEffectPositionBinder>(bare);
    binder.target = Handle<SceneObject>(target);
    EffectStage::UpdateBinders(0.25f);
    EffectStage::UpdateBinders(0.25f);
    EXPECT_FLOAT_EQ(binder.accumulatedTime, 0.5f);
    EXPECT_EQ(EffectStage::BinderCount(), 1u);
    binder.SetEnabled(false);
    EXPECT_EQ(EffectStage::BinderCount(), 0u);
}
} // namespace
} // namespace Quillfern
