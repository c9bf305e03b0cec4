#include "../../Frame/Tests/FakeModuleApi.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/Object.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Quillfern
{
namespace
{
constexpr uint64_t Ping = 0x1111;
constexpr uint64_t Pong = 0x2222;

struct PingEvent
{
    static constexpr uint64_t Id = Ping;
    int Value = 0;
};

// A subscriber whose handler records its name and then runs an optional action, so a test can make a
// handler unsubscribe, subscribe or publish in the middle of a delivery.
class Listener final : public Object
{
public:
    Listener(std::string name, std::vector<std::string>& calls) : Name(std::move(name)), Calls(calls) {}

    void OnPing(const PingEvent& event)
    {
        Calls.push_back(Name + ":" + std::to_string(event.Value));
        if (Action)
            Action();
    }
    std::shared_ptr<IEventDelegate> Delegate() { return std::make_shared<MemberEventDelegate<Listener, PingEvent>>(GetHandle(), &Listener::OnPing); }

    std::string Name;
    std::vector<std::string>& Calls;
    std::function<void()> Action;
};

// Each test uses its own bus, so nothing leaks between tests through the process-wide one.
class EventBusTest : public ::testing::Test
{
public: // the re-entrancy cases act on the fixture from their handlers
    void Publish(uint64_t id, int value)
    {
        const PingEvent event{value};
        Bus.Publish(id, &event);
    }

    EventBus Bus;
    std::vector<std::string> Calls;
};

TEST_F(EventBusTest, PublishingAnUnknownIdDoesNothingAndCreatesNoEntry)
{
    Publish(Ping, 1);
    EXPECT_FALSE(Bus.HasEntry(Ping));
    EXPECT_EQ(Bus.GetSubscriberCount(Ping), 0u);
}

TEST_F(EventBusTest, DeliversInSubscriptionOrderAndTwiceToADelegateSubscribedTwice)
{
    Listener a("a", Calls), b("b", Calls);
    const std::shared_ptr<IEventDelegate> twice = b.Delegate();
    Bus.Subscribe(Ping, twice);
    Bus.Subscribe(Ping, a.Delegate());
    Bus.Subscribe(Ping, twice);
    Bus.Subscribe(Pong, a.Delegate());

    Publish(Ping, 7);
    EXPECT_EQ(Calls, (std::vector<std::string>{"b:7", "a:7", "b:7"}));
}

TEST_F(EventBusTest, ReentrantChangesDuringADelivery)
{
    struct Case
    {
        const char* Name;
        // What the first listener's handler does during each delivery.
        std::function<void(EventBusTest&, Listener& first, Listener& second, Listener& added)> Action;
        std::vector<std::string> FirstDelivery;
        std::vector<std::string> SecondDelivery;
    };
    const Case cases[] = {
        {"unsubscribing the next delegate skips it at once",
         [](EventBusTest& test, Listener&, Listener& second, Listener&) {
             test.Bus.Unsubscribe(Ping, second.GetHandle());
         },
         {"first:1", "third:1"},
         {"first:2", "third:2"}},
        {"a delegate subscribed during a delivery is called from the next one",
         [](EventBusTest& test, Listener&, Listener&, Listener& added) { test.Bus.Subscribe(Ping, added.Delegate()); },
         {"first:1", "second:1", "third:1"},
         {"first:2", "second:2", "third:2", "added:2"}},
        {"a handler unsubscribing itself finishes its own call",
         [](EventBusTest& test, Listener& first, Listener&, Listener&) {
             test.Bus.UnsubscribeAll(first.GetHandle());
         },
         {"first:1", "second:1", "third:1"},
         {"second:2", "third:2"}},
        {"publishing from a handler delivers a nested event",
         [](EventBusTest& test, Listener&, Listener&, Listener&) { test.Publish(Pong, 5); },
         {"first:1", "pong:5", "second:1", "third:1"},
         {"first:2", "pong:5", "second:2", "third:2"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EventBusTest& test = *this;
        Calls.clear();
        Listener first("first", Calls), second("second", Calls), third("third", Calls), added("added", Calls);
        Listener pong("pong", Calls);
        // Every action is safe to repeat, so it runs in both deliveries.
        first.Action = [&] { c.Action(test, first, second, added); };
        Bus.Subscribe(Ping, first.Delegate());
        Bus.Subscribe(Ping, second.Delegate());
        Bus.Subscribe(Ping, third.Delegate());
        Bus.Subscribe(Pong, pong.Delegate());

        Publish(Ping, 1);
        EXPECT_EQ(Calls, c.FirstDelivery);
        Calls.clear();
        Publish(Ping, 2);
        EXPECT_EQ(Calls, c.SecondDelivery);

        for (Listener* listener : {&first, &second, &third, &added, &pong})
            Bus.UnsubscribeAll(listener->GetHandle());
    }
}

TEST_F(EventBusTest, DestroyedOwnersAreSkippedAndErasedByTheNextDelivery)
{
    Listener first("first", Calls), last("last", Calls);
    auto doomed = std::make_unique<Listener>("doomed", Calls);
    Bus.Subscribe(Ping, first.Delegate());
    Bus.Subscribe(Ping, doomed->Delegate());
    Bus.Subscribe(Ping, last.Delegate());
    doomed.reset(); // without unsubscribing
    ASSERT_EQ(Bus.GetSubscriberCount(Ping), 3u);

    Publish(Ping, 1);
    EXPECT_EQ(Calls, (std::vector<std::string>{"first:1", "last:1"}));
    EXPECT_EQ(Bus.GetSubscriberCount(Ping), 2u);
    Calls.clear();
    Publish(Ping, 2);
    EXPECT_EQ(Calls, (std::vector<std::string>{"first:2", "last:2"})) << "the others keep their order";
}

TEST_F(EventBusTest, UnsubscribeAllRemovesAnOwnerFromEveryEvent)
{
    Listener a("a", Calls), b("b", Calls), c("c", Calls);
    for (uint64_t id : {Ping, Pong})
    {
        Bus.Subscribe(id, a.Delegate());
        Bus.Subscribe(id, b.Delegate());
        Bus.Subscribe(id, c.Delegate());
        Bus.Subscribe(id, b.Delegate());
    }
    Bus.UnsubscribeAll(b.GetHandle());
    Publish(Ping, 1);
    Publish(Pong, 2);
    EXPECT_EQ(Calls, (std::vector<std::string>{"a:1", "c:1", "a:2", "c:2"}));

    Calls.clear();
    Bus.Unsubscribe(Ping, a.GetHandle()); // one event only
    Publish(Ping, 3);
    Publish(Pong, 4);
    EXPECT_EQ(Calls, (std::vector<std::string>{"c:3", "a:4", "c:4"}));
}

TEST_F(EventBusTest, AThrowingHandlerLeavesTheBusUsable)
{
    Listener thrower("thrower", Calls), after("after", Calls);
    thrower.Action = [] { throw std::runtime_error("handler failed"); };
    Bus.Subscribe(Ping, thrower.Delegate());
    Bus.Subscribe(Ping, after.Delegate());

    EXPECT_THROW(Publish(Ping, 1), std::runtime_error);
    EXPECT_EQ(Calls, (std::vector<std::string>{"thrower:1"}));

    // The lock was not held across the handler: every operation still works.
    thrower.Action = nullptr;
    Bus.Unsubscribe(Ping, thrower.GetHandle());
    Calls.clear();
    Publish(Ping, 2);
    EXPECT_EQ(Calls, (std::vector<std::string>{"after:2"}));
}

TEST_F(EventBusTest, NullDelegatesAndOwnersAreIgnored)
{
    Bus.Subscribe(Ping, nullptr);
    Bus.Subscribe<PingEvent, Listener>(nullptr, &Listener::OnPing);
    Publish(Ping, 1);
    EXPECT_EQ(Bus.GetSubscriberCount(Ping), 0u);
}

TEST_F(EventBusTest, PublishersOnSeveralThreadsReachEverySubscriber)
{
    class Counter final : public Object
    {
    public:
        void OnPing(const PingEvent& event) { Total.fetch_add(event.Value); }
        std::atomic<int64_t> Total{0};
    };
    Counter counter;
    Bus.Subscribe<PingEvent>(&counter, &Counter::OnPing);

    constexpr int Threads = 4;
    constexpr int PublishesPerThread = 2000;
    std::vector<std::thread> publishers;
    for (int thread = 0; thread < Threads; ++thread)
        publishers.emplace_back([this] {
            for (int i = 0; i < PublishesPerThread; ++i)
                Bus.Publish(PingEvent{1});
        });
    // Subscription changes from another thread while deliveries run.
    std::vector<std::string> churnCalls;
    for (int i = 0; i < 200; ++i)
    {
        Listener churn("churn", churnCalls);
        Bus.Subscribe(Pong, churn.Delegate());
        Bus.UnsubscribeAll(churn.GetHandle());
    }
    for (std::thread& publisher : publishers)
        publisher.join();
    EXPECT_EQ(counter.Total.load(), int64_t{Threads} * PublishesPerThread);
}

TEST(EventBusTyped, CoreEventRecordsTravelByTheirIds)
{
    class Watcher final : public Object
    {
    public:
        void OnSetting(const SettingChangedEvent& event) { Seen = std::string(event.categoryPath) + "." + std::string(event.fieldName); }
        void OnScene(const SceneLoadCompletedEvent& event) { Scene = event.scene; }
        std::string Seen;
        uint64_t Scene = 0;
    };
    EventBus& bus = EventBus::Get();
    EXPECT_EQ(&bus, &EventBus::Get());
    Watcher watcher;
    bus.Subscribe<SettingChangedEvent>(&watcher, &Watcher::OnSetting);
    bus.Subscribe<SceneLoadCompletedEvent>(&watcher, &Watcher::OnScene);

    bus.Publish(SettingChangedEvent{"Audio", "globalVolume"});
    bus.Publish(SceneLoadCompletedEvent{7, 42});
    EXPECT_EQ(watcher.Seen, "Audio.globalVolume");
    EXPECT_EQ(watcher.Scene, 42u);

    bus.UnsubscribeAll(watcher.GetHandle());
    EXPECT_EQ(bus.GetSubscriberCount(SettingChangedEvent::Id), 0u);
}

TEST(EventBusModuleTable, PublishesIntoItsSlotAndAdoptsTheHostsBus)
{
    Testing::FakeModuleApi own;
    own.Bind();
    EventBus::PublishToModuleApi(own.Api());
    EXPECT_EQ(own.Services.Services[9], &EventBus::Get());
    EXPECT_EQ(own.CountFilled(), 1);

    Testing::FakeModuleApi shortTable(9); // too short to hold the bus's slot
    shortTable.Bind();
    EventBus::PublishToModuleApi(shortTable.Api());
    EXPECT_EQ(shortTable.CountFilled(), 0);

    EventBus host;
    Testing::FakeModuleApi hosts;
    hosts.Bind();
    hosts.Services.Services[9] = &host;
    EventBus::AdoptFromModuleApi(hosts.Api());
    EXPECT_EQ(&EventBus::Get(), &host);
    EventBus::AdoptFromModuleApi(own.Api()); // back to this module's own bus
    EXPECT_EQ(&EventBus::Get(), own.Services.Services[9]);
}

// A subscriber kept by a static that was constructed before the bus's first use is destroyed after any
// function-local bus would be; its unsubscribe at exit must still find a live bus.
struct LateSubscriber
{
    std::unique_ptr<Object> Owner;
    ~LateSubscriber()
    {
        if (Owner != nullptr)
            EventBus::Get().UnsubscribeAll(Owner->GetHandle());
    }
};
LateSubscriber LateAtExit;

class ExitListener final : public Object
{
public:
    void OnPing(const PingEvent&) {}
};

TEST(EventBusDeathTest, UnsubscribingDuringExitIsSafe)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto listener = std::make_unique<ExitListener>();
            EventBus::Get().Subscribe<PingEvent>(listener.get(), &ExitListener::OnPing);
            LateAtExit.Owner = std::move(listener);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
} // namespace Quillfern
