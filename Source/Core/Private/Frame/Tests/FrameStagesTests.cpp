#include "FakeModuleApi.h"
#include "LogCapture.h"

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Time.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
// Each test registers under its own tokens and removes them in TearDown, so the process-wide registry
// holds nothing from one test to the next.
class FrameStagesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (const char& token : Owners)
            FrameStages::Unregister(&token);
        Calls().clear();
    }

    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }

    // The user data of every recording callback is its name.
    static void Record(void*, void* userData) { Calls().push_back(static_cast<const char*>(userData)); }

    static std::vector<std::string> RunAndCollect(FrameStage stage)
    {
        Calls().clear();
        FrameStages::Run(stage, nullptr);
        return Calls();
    }

    OwnerToken Owner(int index) const { return &Owners[index]; }

    const char Owners[4] = {};
};

TEST_F(FrameStagesTest, RunsByOrderThenRegistrationOrder)
{
    struct Registration
    {
        uint8_t Order;
        const char* Name;
    };
    // 255 is the largest order and must sort last, not wrap below 0.
    const Registration registrations[] = {{1, "a1"}, {1, "b1"}, {0, "c0"}, {255, "d255"}, {1, "e1"}, {0, "f0"}};
    for (const Registration& registration : registrations)
        ASSERT_TRUE(FrameStages::Register(FrameStage::Update, registration.Order, &Record,
                                          const_cast<char*>(registration.Name), Owner(0)));

    const std::vector<std::string> expected = {"c0", "f0", "a1", "b1", "e1", "d255"};
    EXPECT_EQ(RunAndCollect(FrameStage::Update), expected);
    EXPECT_TRUE(RunAndCollect(FrameStage::LateUpdate).empty()) << "other stages hold nothing";
}

TEST_F(FrameStagesTest, CallbackRegisteredDuringItsStageRunsLaterInThatRunThenAtItsSortedPlace)
{
    static OwnerToken owner = nullptr;
    static bool registered = false;
    owner = Owner(1);
    registered = false;
    auto registering = [](void*, void*) {
        Calls().push_back("registrar");
        if (!registered)
        {
            registered = true;
            FrameStages::Register(FrameStage::Update, 0, &Record, const_cast<char*>("late0"), owner);
        }
    };
    ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 5, registering, nullptr, Owner(1)));

    EXPECT_EQ(RunAndCollect(FrameStage::Update), (std::vector<std::string>{"registrar", "late0"}));
    EXPECT_EQ(RunAndCollect(FrameStage::Update), (std::vector<std::string>{"late0", "registrar"}));
}

TEST_F(FrameStagesTest, CallbackUnregisteringItsOwnerSkipsThatOwnersLaterEntries)
{
    static OwnerToken owner = nullptr;
    static uint32_t removed = 0;
    owner = Owner(0);
    auto unregistering = [](void*, void*) {
        Calls().push_back("unregister");
        removed = FrameStages::Unregister(owner);
    };
    ASSERT_TRUE(FrameStages::Register(FrameStage::EndFrame, 0, unregistering, nullptr, Owner(0)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::EndFrame, 1, &Record, const_cast<char*>("mine"), Owner(0)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::EndFrame, 2, &Record, const_cast<char*>("other"), Owner(1)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::Render, 0, &Record, const_cast<char*>("mine-render"), Owner(0)));

    EXPECT_EQ(RunAndCollect(FrameStage::EndFrame), (std::vector<std::string>{"unregister", "other"}));
    EXPECT_EQ(removed, 3u) << "every stage's entries of the owner, the running one included";
    EXPECT_EQ(RunAndCollect(FrameStage::EndFrame), (std::vector<std::string>{"other"}));
    EXPECT_TRUE(RunAndCollect(FrameStage::Render).empty());
}

TEST_F(FrameStagesTest, RefusedRegistrationsWarnAndChangeNothing)
{
    struct Case
    {
        const char* Name;
        uint8_t Stage;
        FrameStageFunction Function;
        OwnerToken Owner;
        const char* Message;
    };
    const char owner = 0;
    const Case cases[] = {
        {"stage past Render", 6, &Record, &owner,
         "FrameStages::Register: ignoring a registration with no function or an unknown stage"},
        {"stage 255", 255, &Record, &owner,
         "FrameStages::Register: ignoring a registration with no function or an unknown stage"},
        {"null function", 1, nullptr, &owner,
         "FrameStages::Register: ignoring a registration with no function or an unknown stage"},
        {"null owner", 2, &Record, nullptr, "FrameStages::Register: ignoring a registration into 'UIUpdate' with no owner"},
        {"null owner names its stage", 5, &Record, nullptr,
         "FrameStages::Register: ignoring a registration into 'Render' with no owner"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Testing::LogCapture log;
        EXPECT_FALSE(FrameStages::Register(c.Stage, 0, c.Function, const_cast<char*>("refused"), c.Owner));
        EXPECT_EQ(log.Count(LogLevel::Warn, "Frame", c.Message), 1u);
        for (uint8_t stage = 0; stage < FrameStageCount; ++stage)
        {
            Calls().clear();
            FrameStages::Run(stage, nullptr);
            EXPECT_TRUE(Calls().empty());
        }
    }
    EXPECT_EQ(FrameStages::Unregister(&owner), 0u);
}

TEST_F(FrameStagesTest, UnregisterCountsOnlyThatOwnersEntries)
{
    ASSERT_TRUE(FrameStages::Register(FrameStage::FixedUpdate, 0, &Record, const_cast<char*>("x"), Owner(0)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 0, &Record, const_cast<char*>("y"), Owner(0)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 0, &Record, const_cast<char*>("z"), Owner(1)));

    EXPECT_EQ(FrameStages::Unregister(Owner(2)), 0u) << "an owner with no entries";
    EXPECT_EQ(FrameStages::Unregister(nullptr), 0u);
    EXPECT_EQ(FrameStages::Unregister(Owner(0)), 2u);
    EXPECT_EQ(FrameStages::Unregister(Owner(0)), 0u) << "already removed";
    EXPECT_EQ(RunAndCollect(FrameStage::Update), (std::vector<std::string>{"z"}));
}

TEST_F(FrameStagesTest, StagePastRenderRunsNothingAndOpensNoTimeScope)
{
    ASSERT_TRUE(FrameStages::Register(FrameStage::Render, 0, &Record, const_cast<char*>("render"), Owner(0)));
    Time::Reset();
    Time::BeginFrame(0.05);
    const double timeBefore = Time::GetState()->time;

    FrameStages::Run(6, nullptr);
    FrameStages::Run(255, nullptr);

    EXPECT_TRUE(Calls().empty());
    // A FixedUpdate-like scope would have applied the frame's scaled delta.
    EXPECT_EQ(Time::GetState()->time, timeBefore);
    EXPECT_FALSE(Time::GetState()->inFixedStep);
}

TEST_F(FrameStagesTest, ThrowingCallbackLeavesTheRegistryAndTimeUsable)
{
    auto throwing = [](void*, void*) { throw std::runtime_error("callback failed"); };
    ASSERT_TRUE(FrameStages::Register(FrameStage::FixedUpdate, 1, throwing, nullptr, Owner(0)));
    Time::Reset();
    Time::BeginFrame(1.0 / 60.0);

    EXPECT_THROW(FrameStages::Run(FrameStage::FixedUpdate, nullptr), std::runtime_error);

    EXPECT_FALSE(Time::GetState()->inFixedStep) << "the fixed-step scope was closed";
    // The run was closed too: a registration made now is sorted at once, not held for a run's end.
    ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 9, &Record, const_cast<char*>("b9"), Owner(1)));
    ASSERT_TRUE(FrameStages::Register(FrameStage::Update, 3, &Record, const_cast<char*>("a3"), Owner(1)));
    EXPECT_EQ(RunAndCollect(FrameStage::Update), (std::vector<std::string>{"a3", "b9"}));
}

TEST_F(FrameStagesTest, CallbacksReceiveTheRunsContextAndTheirUserData)
{
    static void* seenContext = nullptr;
    static void* seenUserData = nullptr;
    auto capture = [](void* context, void* userData) {
        seenContext = context;
        seenUserData = userData;
    };
    int context = 0;
    int userData = 0;
    ASSERT_TRUE(FrameStages::Register(FrameStage::UIUpdate, 0, capture, &userData, Owner(0)));
    FrameStages::Run(FrameStage::UIUpdate, &context);
    EXPECT_EQ(seenContext, &context);
    EXPECT_EQ(seenUserData, &userData);
}
TEST(FrameModuleTable, TimeAndFrameStagesUseTheirOwnSlots)
{
    Testing::FakeModuleApi table;
    table.Bind();
    Time::PublishToModuleApi(table.Api());
    FrameStages::PublishToModuleApi(table.Api());
    EXPECT_NE(table.Services.Services[10], nullptr);
    EXPECT_NE(table.Services.Services[20], nullptr);
    EXPECT_EQ(table.CountFilled(), 2);

    // Adopting what this module published leaves every call on the same state.
    TimeState* state = Time::GetState();
    Time::AdoptFromModuleApi(table.Api());
    FrameStages::AdoptFromModuleApi(table.Api());
    EXPECT_EQ(Time::GetState(), state);
    const char owner = 0;
    EXPECT_TRUE(FrameStages::Register(FrameStage::Render, 0, [](void*, void*) {}, nullptr, &owner));
    EXPECT_EQ(FrameStages::Unregister(&owner), 1u);

    Testing::FakeModuleApi unbound; // no table: nothing to write or read
    Time::PublishToModuleApi(unbound.Api());
    Time::AdoptFromModuleApi(unbound.Api());
    EXPECT_EQ(Time::GetState(), state);
}
} // namespace
} // namespace Quillfern
