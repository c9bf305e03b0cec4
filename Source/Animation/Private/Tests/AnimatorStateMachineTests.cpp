// AnimatorStateMachine: blend weights, motion flattening, transitions, triggers, routes, speeds and the
// run-time copy's rebuilds, on an object with an Animator in a small scene.
#include <Quillfern/Animation/Animator.h>
#include <Quillfern/Animation/AnimatorController.h>
#include <Quillfern/Animation/AnimatorStateMachine.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/GraphicsAssets.h>
#include <Quillfern/Core/Skeleton.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
class StateMachineTestLog : public ::testing::Environment
{
public:
    void SetUp() override { Log::Initialize(LogConfig{false, false, "", false}); }
    void TearDown() override { Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const StateMachineTestLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new StateMachineTestLog);

struct StateMachineAssetDeleter
{
    void operator()(Asset* asset) const { TypeRegistry::DestroyInstance(asset); }
};
using StateMachineControllerPtr = std::unique_ptr<AnimatorController, StateMachineAssetDeleter>;

StateMachineControllerPtr StateMachineController(const std::string& text)
{
    TypeRegistry::Start();
    StateMachineControllerPtr controller(static_cast<AnimatorController*>(
        TypeRegistry::CreateInstance(AnimatorController::StaticType(), MemoryTag::Asset)));
    controller->virtualPath = "Test.controller";
    AnimatorControllerLists lists;
    EXPECT_TRUE(AnimatorController::Read(text, "Test.controller", lists));
    controller->Replace(std::move(lists));
    return controller;
}

std::vector<float> StateMachineWeights(const AnimatorController& controller, float x, float y, const float* raw = nullptr)
{
    float weights[64] = {};
    const uint32_t n = ComputeBlendWeights(controller, 0, x, y, raw, weights, 64);
    return std::vector<float>(weights, weights + n);
}

void StateMachineExpectWeights(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << "weight " << i;
}

class StateMachineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry::Start();
        ASSERT_TRUE(SceneSystem::Initialize());
        scene = SceneSystem::CreateScene("StateMachine");
        hero = SceneSystem::CreateObject("Hero", scene, 0);
        animator = AddAnimator();
        machine = static_cast<AnimatorStateMachine*>(
            Component::Resolve(SceneObject::Resolve(hero)->AddComponent(AnimatorStateMachine::StaticType())));
        ASSERT_NE(machine, nullptr);
    }
    void TearDown() override
    {
        SceneSystem::Terminate();
        controllers.clear();
    }
    Animator* AddAnimator()
    {
        return static_cast<Animator*>(Component::Resolve(SceneObject::Resolve(hero)->AddComponent(Animator::StaticType())));
    }
    AnimatorController* Use(const std::string& text)
    {
        controllers.push_back(StateMachineController(text));
        machine->_controller = Handle<AnimatorController>(controllers.back().get());
        return controllers.back().get();
    }
    void SetTime(int32_t layer, float t)
    {
        animator->GetLayer(machine->layerStates[size_t(layer)].animatorLayer)->normalizedTime = t;
    }

    uint64_t scene = 0;
    uint64_t hero = 0;
    Animator* animator = nullptr;
    AnimatorStateMachine* machine = nullptr;
    std::vector<StateMachineControllerPtr> controllers;
};

// Three states on one machine, A the default; the parent machine 1 holds its own any-state list.
const std::string StateMachineThree = R"({
  "parameters": [{"name": "F", "kind": 0}, {"name": "I", "kind": 1}, {"name": "T", "kind": 3, "default": 1},
                 {"name": "B", "kind": 2}],
  "machines": [{"name": "Inner", "parent": 1, "defaultState": 0,
                "anyState": [{"destination": 2, "conditions": [{"parameter": "B", "mode": 4}]},
                             {"destination": 0, "conditions": [{"parameter": "F", "mode": 0, "threshold": 5}]}]},
               {"name": "Outer", "parent": -1,
                "anyState": [{"destination": 1, "conditions": [{"parameter": "F", "mode": 0, "threshold": 9}]}]}],
  "states": [{"name": "A", "transitions": [
                {"destination": 1, "conditions": [{"parameter": "T", "mode": 4}, {"parameter": "F", "mode": 0, "threshold": 1}]},
                {"destination": 2, "conditions": [{"parameter": "F", "mode": 0, "threshold": 1}]}]},
             {"name": "B", "transitions": [{"destination": 2, "exitTime": 0.75}]},
             {"name": "C", "transitions": [{"destination": 0, "conditions": [{"parameter": "Missing", "mode": 9}]}]}],
  "layers": [{"name": "Base", "machine": 0}]
})";
} // namespace

TEST(AnimatorBlendWeights, KindsBandsAndFallbacks)
{
    StateMachineControllerPtr blend1D = StateMachineController(
        R"({"nodes": [{"kind": 1, "children": [{"x": 0}, {"x": 1}, {"x": 2}]}]})");
    struct Case
    {
        float x;
        std::vector<float> want;
    };
    for (const Case& c : {Case{1.5f, {0, 0.5f, 0.5f}}, Case{5, {0, 0, 1}}, Case{-1, {1, 0, 0}}, Case{1, {0, 1, 0}},
                          Case{std::numeric_limits<float>::quiet_NaN(), {1, 0, 0}}})
    {
        SCOPED_TRACE(c.x);
        StateMachineExpectWeights(StateMachineWeights(*blend1D, c.x, 0), c.want);
    }

    // One child of any kind but Direct (an unknown kind too) gets weight 1; two under an unknown kind none.
    StateMachineExpectWeights(StateMachineWeights(*StateMachineController(R"({"nodes": [{"kind": 7, "children": [{}]}]})"), 3, 3), {1});
    EXPECT_TRUE(StateMachineWeights(*StateMachineController(R"({"nodes": [{"kind": 7, "children": [{}, {}]}]})"), 3, 3).empty());

    // Direct: raw weights normalised; all zero or negative stays zero.
    StateMachineControllerPtr direct = StateMachineController(R"({"nodes": [{"kind": 4, "children": [{}, {}, {}]}]})");
    const float raw[] = {1, 3, -2};
    StateMachineExpectWeights(StateMachineWeights(*direct, 0, 0, raw), {0.25f, 0.75f, 0});
    const float none[] = {0, -1, 0};
    StateMachineExpectWeights(StateMachineWeights(*direct, 0, 0, none), {0, 0, 0});

    // Cartesian: a point between two children splits them; children at one spot share.
    StateMachineControllerPtr cartesian = StateMachineController(
        R"({"nodes": [{"kind": 2, "children": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]}]})");
    StateMachineExpectWeights(StateMachineWeights(*cartesian, 0.25f, 0), {0.75f, 0.25f});
    StateMachineControllerPtr stacked = StateMachineController(
        R"({"nodes": [{"kind": 2, "children": [{"x": 1, "y": 1}, {"x": 1, "y": 1}]}]})");
    StateMachineExpectWeights(StateMachineWeights(*stacked, 0, 0), {0.5f, 0.5f});

    // Band weights that are all zero or below give the fallback everything.
    float bands[] = {-1, 0, -2};
    NormalizeBlendWeights(bands, 3, 2);
    StateMachineExpectWeights(std::vector<float>(bands, bands + 3), {0, 0, 1});

    // Directional: P on a child's direction at its distance gives that child everything.
    StateMachineControllerPtr directional = StateMachineController(
        R"({"nodes": [{"kind": 3, "children": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 0, "y": 1}, {"x": -1, "y": 0}]}]})");
    StateMachineExpectWeights(StateMachineWeights(*directional, 0, 1), {0, 0, 1, 0});
    StateMachineExpectWeights(StateMachineWeights(*directional, 0, 0), {1, 0, 0, 0});
    const std::vector<float> between = StateMachineWeights(*directional, 0.5f, 0.5f);
    ASSERT_EQ(between.size(), 4u);
    EXPECT_NEAR(between[1], between[2], 1e-5f);
    EXPECT_GT(between[1], 0.0f);
    EXPECT_NEAR(between[3], 0.0f, 1e-5f);
}

TEST_F(StateMachineFixture, FlattenDropsNestingPastEightAndWarnsPastSixtyFourChildren)
{
    // A chain of single-child blend nodes: node i -> i + 1, node 10 a clip.
    std::string chain = R"({"nodes": [)";
    for (int i = 0; i < 10; ++i)
        chain += "{\"kind\": 1, \"children\": [{\"node\": " + std::to_string(i + 1) + ", \"speed\": 2}]},";
    chain += R"({"kind": 0}]})";
    AnimatorController* controller = Use(chain);
    ASSERT_NE(machine->Refresh(), nullptr);
    for (const auto& [root, count] : {std::pair{0, 0u}, std::pair{1, 0u}, std::pair{2, 1u}})
    {
        machine->motionList.clear();
        machine->Flatten(root, 1.0f, 1.0f);
        ASSERT_EQ(machine->motionList.size(), count) << "root " << root;
    }
    EXPECT_EQ(machine->motionList[0].speed, 256.0f); // eight levels of child speed 2

    std::string wide = R"({"nodes": [{"kind": 1, "parameterX": "X", "children": [)";
    for (int i = 0; i < 70; ++i)
        wide += std::string(i != 0 ? "," : "") + "{\"node\": 1, \"x\": " + std::to_string(i) + "}";
    wide += R"(]}, {"kind": 0}], "parameters": [{"name": "X", "default": 3}]})";
    controller = Use(wide);
    ASSERT_NE(machine->Refresh(), nullptr);
    Testing::ScopedLogCapture capture;
    machine->motionList.clear();
    machine->Flatten(0, 1.0f, 1.0f);
    ASSERT_EQ(machine->motionList.size(), 64u);
    EXPECT_EQ(machine->motionList[3].weight, 1.0f);
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Message, "AnimatorController 'Test.controller': blend node 0 has 70 motions (only 64 blended)");
    (void)controller;
}

TEST_F(StateMachineFixture, TransitionsFireInPriorityOrderAndAnyStateNeverReentersItsOwnState)
{
    Use(StateMachineThree);
    machine->Evaluate(); // enters A; nothing holds
    EXPECT_EQ(machine->GetCurrentState(0), 0);

    // Both of A's transitions hold once F > 1 (T starts at 0 whatever its default, so set it): the
    // earlier one wins and consumes T.
    ASSERT_TRUE(machine->SetTrigger("T"));
    ASSERT_TRUE(machine->SetFloat("F", 2));
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 1);
    EXPECT_EQ(machine->GetFloat("T"), 0.0f);

    // B's own transition (exit time 0.75) waits at 0.5 while Inner's any-state one to A (F > 5) holds.
    ASSERT_TRUE(machine->SetFloat("F", 10));
    SetTime(0, 0.5f);
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    // Back in B past its exit time, its own transition to C beats the any-state lists.
    ASSERT_TRUE(machine->CrossFade("B", 0.0f, 0));
    SetTime(0, 0.8f);
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 2);
    // In C (its own transition names a missing parameter and never fires), the state's own machine's
    // any-state list (F > 5 to A) beats its parent's (F > 9 to B).
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    ASSERT_TRUE(machine->SetFloat("F", 0));
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);

    // From A with F = 6: A's own transitions (F > 1 to C) win over any-state A (which it never re-enters).
    ASSERT_TRUE(machine->SetFloat("F", 6));
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 2);
    // In C, Inner's any-state to A (F > 5) fires; C's own transition names a missing parameter and never does.
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
}

TEST_F(StateMachineFixture, TriggersStayUntilATransitionNamingThemFires)
{
    Use(StateMachineThree);
    machine->Evaluate();
    ASSERT_TRUE(machine->SetTrigger("T"));
    // A's first transition names T but also needs F > 1: it doesn't fire and T stays set.
    machine->Evaluate();
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    EXPECT_EQ(machine->GetFloat("T"), 1.0f);
    ASSERT_TRUE(machine->ResetTrigger("T"));
    EXPECT_FALSE(machine->GetBool("T"));
}

TEST_F(StateMachineFixture, ConditionTestsRoundWholeKindsAndFailOnNaN)
{
    Use(R"({"parameters": [{"name": "I", "kind": 1}, {"name": "F", "kind": 0}],
            "machines": [{"defaultState": 0}],
            "states": [{"name": "S"}],
            "layers": [{"machine": 0}]})");
    ASSERT_NE(machine->Refresh(), nullptr);
    auto holds = [&](const char* parameter, uint8_t mode, float threshold) {
        AnimatorTransition transition;
        AnimatorCondition& condition = transition.conditions.emplace_back();
        condition.parameter = parameter;
        condition.mode = mode;
        condition.threshold = threshold;
        return machine->ConditionsMet(transition);
    };
    machine->parameterValues = {1.6f, 1.6f};
    EXPECT_TRUE(holds("I", 2, 2.0f));   // r(1.6) == r(2)
    EXPECT_FALSE(holds("F", 2, 2.0f));  // a Float compares exactly
    EXPECT_TRUE(holds("F", 3, 2.0f));
    EXPECT_TRUE(holds("F", 9, 0.0f));   // an unknown mode holds
    EXPECT_FALSE(holds("Nope", 9, 0.0f));
    machine->parameterValues = {std::numeric_limits<float>::quiet_NaN(), 3e9f};
    EXPECT_FALSE(holds("I", 2, 0.0f));
    EXPECT_FALSE(holds("I", 3, 0.0f));
    EXPECT_TRUE(holds("I", 4, 0.0f));   // If: NaN holds
    EXPECT_FALSE(holds("I", 5, 0.0f));
    EXPECT_EQ(machine->GetInteger("I"), 0);
    EXPECT_TRUE(machine->GetBool("I"));
    EXPECT_EQ(machine->GetInteger("F"), std::numeric_limits<int32_t>::max()); // saturated, not wrapped
    machine->parameterValues = {2.5f, -2.5f};
    EXPECT_EQ(machine->GetInteger("I"), 3);
    EXPECT_EQ(machine->GetInteger("F"), -3);
}

TEST_F(StateMachineFixture, RoutesWaitOnlyForExitTimeAndIgnoreConditions)
{
    Use(StateMachineThree);
    machine->Evaluate();
    EXPECT_TRUE(machine->TravelTo("A", 0));
    EXPECT_EQ(machine->GetRouteLength(0), 0u);
    // C is one hop from A (its second transition), B first in list order but not on the way.
    ASSERT_TRUE(machine->TravelTo("C", 0));
    EXPECT_EQ(machine->GetRouteLength(0), 1u);
    ASSERT_TRUE(machine->TravelTo("B", 0));
    EXPECT_EQ(machine->GetRouteLength(0), 1u);
    EXPECT_FALSE(machine->TravelTo("Nowhere", 0));
    EXPECT_EQ(machine->GetRouteLength(0), 1u);

    // The hop to B fires though its conditions (T, F > 1) fail.
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 1);
    // B -> C -> A: the B -> C hop waits for exit time 0.75; a condition that holds (F > 9, any-state) doesn't fire.
    ASSERT_TRUE(machine->TravelTo("A", 0));
    EXPECT_EQ(machine->GetRouteLength(0), 2u);
    ASSERT_TRUE(machine->SetFloat("F", 10));
    SetTime(0, 0.5f);
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 1);
    SetTime(0, 0.8f);
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 2);
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    EXPECT_EQ(machine->GetRouteLength(0), 0u);

    // CrossFade clears the route; to a missing state it changes nothing.
    ASSERT_TRUE(machine->TravelTo("B", 0));
    EXPECT_FALSE(machine->CrossFade("Missing", 0.1f, 0));
    EXPECT_EQ(machine->GetRouteLength(0), 1u);
    EXPECT_TRUE(machine->CrossFade("C", -1.0f, 0));
    EXPECT_EQ(machine->GetCurrentState(0), 2);
    EXPECT_EQ(machine->GetRouteLength(0), 0u);
}

TEST_F(StateMachineFixture, StateSpeedFollowsOnlyAFloatParameter)
{
    Use(R"({"parameters": [{"name": "F", "kind": 0, "default": 0.5}, {"name": "I", "kind": 1, "default": 0.5}],
            "machines": [{"defaultState": 0}],
            "states": [{"name": "Float", "speed": 2, "speedParameter": "F"},
                       {"name": "Int", "speed": 2, "speedParameter": "I"}],
            "layers": [{"machine": 0, "weight": 0.25, "blend": 1}]})");
    machine->Evaluate();
    EXPECT_EQ(animator->GetLayer(0)->speed, 1.0f);
    EXPECT_EQ(animator->GetLayer(0)->weight, 0.25f);
    EXPECT_EQ(animator->GetLayer(0)->blend, 1);
    ASSERT_TRUE(machine->CrossFade("Int", 0.0f, 0));
    EXPECT_EQ(animator->GetLayer(0)->speed, 2.0f);
}

TEST_F(StateMachineFixture, RebuildsResetParametersAndReuseTheAnimatorLayers)
{
    const std::string twoLayers = R"({"parameters": [{"name": "F", "default": 4}],
        "machines": [{"defaultState": 0}], "states": [{"name": "S"}],
        "layers": [{"machine": 0}, {"machine": 0}, {"machine": 0}]})";
    AnimatorController* first = Use(twoLayers);
    ASSERT_TRUE(machine->SetFloat("F", 1));
    machine->Evaluate();
    EXPECT_EQ(machine->GetFloat("F"), 1.0f);
    const int32_t layers = animator->GetLayerCount();
    EXPECT_EQ(layers, 3);
    for (int i = 0; i < 10; ++i)
    {
        ++first->revision;
        machine->Evaluate();
        ASSERT_EQ(animator->GetLayerCount(), layers) << "rebuild " << i;
    }
    EXPECT_EQ(machine->GetFloat("F"), 4.0f);

    // A new controller resets parameters and states; its single layer leaves no appended layer behind.
    ASSERT_TRUE(machine->SetFloat("F", 2));
    Use(R"({"parameters": [{"name": "F", "default": 7}], "machines": [{"defaultState": 0}], "states": [{"name": "S"}],
            "layers": [{"machine": 0}]})");
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    machine->Refresh();
    EXPECT_EQ(machine->GetFloat("F"), 7.0f);
    EXPECT_EQ(machine->GetCurrentState(0), -1);
    EXPECT_EQ(animator->GetLayerCount(), 1);

    // Without a controller the appended layers go too.
    AnimatorController* wide = Use(twoLayers);
    machine->Evaluate();
    EXPECT_EQ(animator->GetLayerCount(), 3);
    machine->_controller = Handle<AnimatorController>();
    EXPECT_EQ(machine->Refresh(), nullptr);
    EXPECT_EQ(animator->GetLayerCount(), 1);
    machine->_controller = Handle<AnimatorController>(wide);
    machine->Refresh();
    EXPECT_EQ(animator->GetLayerCount(), 3);
    Use(R"({"parameters": [{"name": "F", "default": 7}], "machines": [{"defaultState": 0}], "states": [{"name": "S"}],
            "layers": [{"machine": 0}]})");

    // Disabled and enabled again: back at the defaults.
    ASSERT_TRUE(machine->SetFloat("F", 3));
    machine->OnDisable();
    machine->Evaluate();
    EXPECT_EQ(machine->GetFloat("F"), 7.0f);
}

TEST_F(StateMachineFixture, AnAnimatorAddedAfterTheBuildGetsItsOwnLayers)
{
    // A second object that has only the state machine at first.
    hero = SceneSystem::CreateObject("Late", scene, 0);
    machine = static_cast<AnimatorStateMachine*>(
        Component::Resolve(SceneObject::Resolve(hero)->AddComponent(AnimatorStateMachine::StaticType())));
    ASSERT_NE(machine, nullptr);
    Use(R"({"parameters": [{"name": "F", "default": 4}], "machines": [{"defaultState": 0}], "states": [{"name": "S"}],
            "layers": [{"machine": 0}, {"machine": 0}]})");
    ASSERT_TRUE(machine->SetFloat("F", 1));
    EXPECT_EQ(machine->layerStates[1].animatorLayer, 0);
    // Without an Animator nothing can be entered.
    EXPECT_FALSE(machine->CrossFade("S", 0.0f, 0));

    animator = AddAnimator();
    ASSERT_NE(animator, nullptr);
    machine->Evaluate();
    EXPECT_EQ(machine->layerStates[1].animatorLayer, 1);
    EXPECT_EQ(animator->GetLayerCount(), 2);
    EXPECT_EQ(machine->GetCurrentState(1), 0);
    EXPECT_EQ(machine->GetFloat("F"), 1.0f);
}

TEST_F(StateMachineFixture, ALayerWithoutADefaultStateNeverTouchesItsAnimatorLayer)
{
    Use(R"({"machines": [{"defaultState": -1}, {"defaultState": 0}],
            "states": [{"name": "Self", "machine": 1, "transitions": [{"destination": 0, "offset": 0.3}]}],
            "layers": [{"machine": 0, "weight": 0.5}, {"machine": 1, "weight": 0.5}]})");
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), -1);
    EXPECT_EQ(animator->GetLayer(0)->weight, 1.0f);
    // The second layer enters Self, then its unconditional transition re-enters it at the offset.
    EXPECT_EQ(machine->GetCurrentState(1), 0);
    EXPECT_EQ(animator->GetLayer(1)->weight, 0.5f);
    EXPECT_FLOAT_EQ(machine->GetNormalizedTime(1), 0.3f);
}
TEST_F(StateMachineFixture, ADestroyedControllerTakesItsAppendedLayersAlongWhilePlaying)
{
    Use(R"({"parameters": [{"name": "F"}], "machines": [{"defaultState": 0}], "states": [{"name": "S"}],
            "layers": [{"machine": 0}, {"machine": 0}, {"machine": 0}]})");
    machine->Evaluate();
    ASSERT_EQ(animator->GetLayerCount(), 3);
    // A layer taken away behind the machine's back: the layer it drove is skipped, nothing else breaks.
    ASSERT_TRUE(animator->RemoveLayer(1));
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);

    // The controller goes while its revision is still the one built with: nothing may keep blending.
    controllers.clear();
    machine->Evaluate();
    EXPECT_EQ(animator->GetLayerCount(), 1);
    EXPECT_FALSE(machine->SetFloat("F", 1));
}
TEST_F(StateMachineFixture, AControllerSwappedMidPlayLeavesNoMaskOfTheOldOneOnTheBaseLayer)
{
    // Bones B0 (root), B1 and B2 under it.
    TypeRegistry::Start();
    std::unique_ptr<SkeletonAsset, StateMachineAssetDeleter> skeleton(
        static_cast<SkeletonAsset*>(TypeRegistry::CreateInstance(SkeletonAsset::StaticType(), MemoryTag::Asset)));
    skeleton->parents = {-1, 0, 0};
    skeleton->SetBoneNames({"B0", "B1", "B2"});
    auto* bones = static_cast<Skeleton*>(Component::Resolve(SceneObject::Resolve(hero)->AddComponent(Skeleton::StaticType())));
    ASSERT_NE(bones, nullptr);
    bones->_skeleton = Handle<SkeletonAsset>(skeleton.get());

    Use(R"({"machines": [{"defaultState": 0}], "states": [{"name": "S"}],
            "layers": [{"machine": 0, "mask": [{"bone": "B1"}]}]})");
    machine->Evaluate();
    const auto& mask = animator->GetLayer(0)->mask;
    EXPECT_EQ(std::vector<float>(mask.begin(), mask.end()), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    // The new controller's base layer has no mask: every bone plays again.
    Use(R"({"machines": [{"defaultState": 0}], "states": [{"name": "T"}], "layers": [{"machine": 0}]})");
    machine->Evaluate();
    EXPECT_EQ(machine->GetCurrentState(0), 0);
    EXPECT_TRUE(animator->GetLayer(0)->mask.empty());
}
} // namespace Quillfern
