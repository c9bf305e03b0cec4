// The frame poll's contract with cores, deferred functions and the draining list; module registration;
// the worker pools.
#include "NetTestSupport.h"

#include <Quillfern/Core/CoreEvents.h>
#include <Quillfern/Core/EventBus.h>
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/HTTP.h>
#include <Quillfern/Net/Sockets.h>
#include <Quillfern/Net/Watch.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace Quillfern::Net
{
namespace
{
class ScriptedCore final : public WatchedCore
{
public:
    uint64_t PollDescriptor() override { return Descriptor; }
    void OnReady(bool readable, bool error) override { Calls.push_back({readable, error}); }
    bool IsDraining() override { return Draining; }

    uint64_t Descriptor = InvalidSocket;
    bool Draining = false;
    std::vector<std::pair<bool, bool>> Calls;
};

// Runs passes until every list left over by earlier tests is empty.
void WatchTestSettle()
{
    for (int i = 0; i < 4; ++i)
        PollWatchedCores();
}

TEST(WatchRegistry, DeferredFunctionsRunBeforeCoresAndPostsFromThemWait)
{
    WatchTestSettle();
    auto core = std::make_shared<ScriptedCore>();
    Watch(core);
    std::vector<std::string> order;
    PostToMainThread([&] {
        order.push_back("first");
        EXPECT_TRUE(core->Calls.empty()) << "deferred functions run before any core";
        PostToMainThread([&] { order.push_back("posted inside"); });
    });
    PostToMainThread([&] { order.push_back("second"); });
    PollWatchedCores();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(core->Calls.size(), 1u);
    EXPECT_EQ(core->Calls[0], std::make_pair(false, false)) << "no descriptor: both flags false";
    PollWatchedCores();
    EXPECT_EQ(order.back(), "posted inside");
}

TEST(WatchRegistry, DeadCoresLeaveAndDrainingCoresAreServicedUntilFinished)
{
    WatchTestSettle();
    const WatchCounts base = GetWatchCounts();
    {
        auto gone = std::make_shared<ScriptedCore>();
        Watch(gone);
    }
    EXPECT_EQ(GetWatchCounts().watched, base.watched + 1);
    PollWatchedCores();
    EXPECT_EQ(GetWatchCounts().watched, base.watched);

    auto both = std::make_shared<ScriptedCore>();
    std::weak_ptr<ScriptedCore> weak = both;
    both->Draining = true;
    Watch(both);
    KeepUntilDrained(both);
    PollWatchedCores();
    EXPECT_EQ(both->Calls.size(), 2u) << "watched and draining: serviced twice";
    both->Draining = false;
    ScriptedCore* raw = both.get();
    both.reset();
    PollWatchedCores();
    EXPECT_TRUE(weak.expired()) << "a finished draining core with no owner dies at the end of its last pass";
    (void)raw;
    EXPECT_EQ(GetWatchCounts().draining, base.draining);
}

TEST(WatchRegistry, PollReportsReadableSocketsEveryPassUntilRead)
{
    auto a = OpenDatagram(Endpoint::Loopback(0, 0), nullptr);
    auto b = OpenDatagram(Endpoint::Loopback(0, 0), nullptr);
    int readable = 0;
    a->SetCallback([&](SocketEvent event) { readable += event == SocketEvent::Readable; });
    const uint8_t byte = 1;
    ASSERT_TRUE(b->SendTo(Endpoint::Loopback(a->GetPort(), 0), {&byte, 1}));
    ASSERT_TRUE(Testing::PumpUntil([&] { return readable > 0; }));
    PollWatchedCores();
    PollWatchedCores();
    EXPECT_EQ(readable, 3);
    uint8_t buffer[4];
    Endpoint sender;
    a->ReceiveFrom(buffer, sender);
    PollWatchedCores();
    EXPECT_EQ(readable, 3);
}

TEST(NetModule, RegistersTheEndFramePassOnceAndOneUnloadWatcher)
{
    static int ownerTag = 0;
    const OwnerToken owner = &ownerTag;
    const size_t before = EventBus::Get().GetSubscriberCount(ImageUnloadingEvent::Id);
    const uint64_t platformBlocks = Memory::GetAllocationCount(uint8_t(MemoryTag::Platform));
    NetworkImpl::Register(owner);
    NetworkImpl::Register(owner);
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(ImageUnloadingEvent::Id), before + 1);
    EXPECT_EQ(Memory::GetAllocationCount(uint8_t(MemoryTag::Platform)), platformBlocks + 1)
        << "the watcher is charged to the Platform tag";

    bool ran = false;
    PostToMainThread([&] { ran = true; });
    FrameStages::Run(FrameStage::EndFrame, nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(FrameStages::Unregister(owner), 2u) << "a second Register adds a second pass";
    const uint64_t platformBlocksRegistered = Memory::GetAllocationCount(uint8_t(MemoryTag::Platform));
    NetworkImpl::Unregister();
    EXPECT_EQ(EventBus::Get().GetSubscriberCount(ImageUnloadingEvent::Id), before);
    EXPECT_EQ(Memory::GetAllocationCount(uint8_t(MemoryTag::Platform)), platformBlocksRegistered - 1);
}

TEST(WorkerPools, GrowOnDemandSurviveThrowingTasksAndRestartAfterShutdown)
{
    ShutdownWorkers();
    std::mutex mutex;
    std::condition_variable wake;
    int started = 0;
    bool release = false;
    std::atomic<int> finished{0};
    auto blocking = [&] {
        {
            std::unique_lock lock(mutex);
            ++started;
            wake.notify_all();
            wake.wait(lock, [&] { return release; });
        }
        ++finished;
    };
    for (int i = 0; i < 3; ++i)
        SubmitWork(0, blocking);
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return started == 2; });
    }
    EXPECT_EQ(GetWorkerThreadCount(0), 2u) << "pool 0 stops at two threads; the third task waits";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    wake.notify_all();
    SubmitWork(0, [] { throw std::runtime_error("task broke"); });
    SubmitWork(0, [&] { ++finished; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (finished < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(finished.load(), 4) << "a throwing task does not take its worker down";
    EXPECT_EQ(GetWorkerThreadCount(0), 2u);

    // Stop drops queued work; a later submit starts a fresh thread.
    ShutdownWorkers();
    EXPECT_EQ(GetWorkerThreadCount(0), 0u);
    std::atomic<bool> ran{false};
    SubmitWork(0, [&] { ran = true; });
    EXPECT_EQ(GetWorkerThreadCount(0), 1u);
    while (!ran)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ShutdownWorkers();
}

// Two transfers sent in one frame while the pool's one worker waits: the second gets a thread of its own
// rather than queueing behind the first, which may take its whole time limit.
TEST(WorkerPools, TasksQueuedAtOnceDoNotShareOneIdleWorker)
{
    ShutdownWorkers();
    std::atomic<bool> warmed{false};
    SubmitWork(1, [&] { warmed = true; });
    // Until the worker is back waiting: one held up after its task still counts as busy, and the pool
    // rightly starts threads for both transfers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!warmed || GetIdleWorkerCount(1) != 1) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(GetIdleWorkerCount(1), 1u);
    ASSERT_EQ(GetWorkerThreadCount(1), 1u);

    std::mutex mutex;
    std::condition_variable wake;
    bool secondRan = false;
    std::atomic<int> finished{0};
    std::atomic<bool> firstSawSecond{false};
    SubmitWork(1, [&] {
        std::unique_lock lock(mutex);
        firstSawSecond = wake.wait_for(lock, std::chrono::seconds(5), [&] { return secondRan; });
        ++finished;
    });
    SubmitWork(1, [&] {
        {
            std::lock_guard lock(mutex);
            secondRan = true;
        }
        wake.notify_all();
        ++finished;
    });
    while (finished < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(firstSawSecond) << "the second task waited for the first one's worker";
    EXPECT_EQ(GetWorkerThreadCount(1), 2u);
    ShutdownWorkers();
}
} // namespace
} // namespace Quillfern::Net
