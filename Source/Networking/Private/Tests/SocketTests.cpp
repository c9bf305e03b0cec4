// Socket cores against loopback peers the tests open themselves: connects (numeric, resolved, staggered,
// timed out, refused), listeners, datagram sockets and the backend's result mapping.
#include "NetTestSupport.h"

#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/Sockets.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace Quillfern::Net
{
namespace
{
using Testing::PumpUntil;

std::span<const uint8_t> SocketTestBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool SocketTestHasIPv6Loopback()
{
    std::string error;
    return Listen(Endpoint::Loopback(0, 1), &error, 4) != nullptr;
}

struct ScopedResolver
{
    explicit ScopedResolver(SocketBackend::ResolverFunction resolver) { SocketBackend::SetResolverForTesting(std::move(resolver)); }
    ~ScopedResolver() { SocketBackend::SetResolverForTesting(nullptr); }
};

// A port nothing listens on: bound and closed again at once.
uint16_t SocketTestClosedPort()
{
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 1);
    return listener->GetPort();
}

TEST(SocketCore, ConnectsExchangesAndReportsEventsInOrder)
{
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    ASSERT_NE(listener, nullptr);
    ASSERT_NE(listener->GetPort(), 0);
    EXPECT_EQ(listener->Accept(), nullptr) << "nothing pending yet";

    bool listenerReadable = false;
    listener->SetCallback([&](SocketEvent event) { listenerReadable |= event == SocketEvent::Readable; });

    // The port inside the host text gives way to the port argument.
    auto client = Connect("127.0.0.1:1", listener->GetPort());
    std::vector<SocketEvent> events;
    client->SetCallback([&](SocketEvent event) { events.push_back(event); });
    ASSERT_TRUE(PumpUntil([&] { return listenerReadable; }));
    auto accepted = listener->Accept();
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->GetState(), ConnectionState::Open);
    EXPECT_EQ(accepted->GetPeer().family, 0);

    ASSERT_EQ(accepted->Send(SocketTestBytes("hello")), 5u);
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0], SocketEvent::Opened);
    EXPECT_EQ(events[1], SocketEvent::Readable);
    EXPECT_TRUE(client->GetPeer() == Endpoint::Loopback(listener->GetPort(), 0));

    // Level-triggered: unread data is reported again on the next pass.
    PollWatchedCores();
    ASSERT_EQ(events.back(), SocketEvent::Readable);
    uint8_t buffer[16];
    ASSERT_EQ(client->Receive(buffer), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");

    const size_t before = events.size();
    accepted.reset();
    ASSERT_TRUE(PumpUntil([&] {
        client->Receive(buffer);
        return client->GetState() == ConnectionState::Closed;
    }));
    PumpUntil([&] { return events.back() == SocketEvent::Closed; }, 500);
    EXPECT_EQ(events.back(), SocketEvent::Closed);
    EXPECT_GT(events.size(), before);
    EXPECT_EQ(client->GetError(), "") << "the end of the stream is no error";
    EXPECT_EQ(client->Send(SocketTestBytes("x")), 0u);
    EXPECT_EQ(std::count(events.begin(), events.end(), SocketEvent::Closed), 1);
}

TEST(SocketCore, OwnerCloseSendsNoEventAndCallsReturnZero)
{
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    auto client = ConnectTo(Endpoint::Loopback(listener->GetPort(), 0));
    int calls = 0;
    client->SetCallback([&](SocketEvent) { ++calls; });
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    client->Close();
    const int before = calls;
    for (int i = 0; i < 3; ++i)
        PollWatchedCores();
    EXPECT_EQ(calls, before);
    uint8_t buffer[4];
    EXPECT_EQ(client->Receive(buffer), 0u);
    EXPECT_EQ(client->GetState(), ConnectionState::Closed);
    EXPECT_EQ(client->GetError(), "");
}

// Opened and Readable come in one pass for an accepted connection that already holds data; an owner
// that lets the connection go (or closes it, or installs another callback) on Opened hears no Readable.
TEST(SocketCore, EventsPendingInAPassStopWhenTheOwnerLetsGo)
{
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    std::vector<std::unique_ptr<Connection>> clients;
    std::vector<std::unique_ptr<Connection>> accepted;
    for (int i = 0; i < 4; ++i)
    {
        clients.push_back(ConnectTo(Endpoint::Loopback(listener->GetPort(), 0)));
        std::unique_ptr<Connection> server;
        ASSERT_TRUE(PumpUntil([&] { return (server = listener->Accept()) != nullptr; }));
        ASSERT_TRUE(PumpUntil([&] { return clients.back()->GetState() == ConnectionState::Open; }));
        ASSERT_EQ(clients.back()->Send(SocketTestBytes("data")), 4u);
        accepted.push_back(std::move(server));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<Connection>&)> onOpened;
    };
    const Case cases[] = {
        {"destroyed", [](std::unique_ptr<Connection>& handle) { handle.reset(); }},
        {"closed", [](std::unique_ptr<Connection>& handle) { handle->Close(); }},
        {"callback replaced", [](std::unique_ptr<Connection>& handle) { handle->SetCallback([](SocketEvent) {}); }},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        std::vector<SocketEvent> events;
        std::unique_ptr<Connection>& handle = accepted[i];
        handle->SetCallback([&, i](SocketEvent event) {
            events.push_back(event);
            if (event == SocketEvent::Opened)
                cases[i].onOpened(handle);
        });
        PollWatchedCores();
        PollWatchedCores();
        EXPECT_EQ(events, std::vector<SocketEvent>{SocketEvent::Opened}) << cases[i].name;
    }
    // Left alone, the same situation delivers both in order.
    std::vector<SocketEvent> events;
    accepted[3]->SetCallback([&](SocketEvent event) { events.push_back(event); });
    PollWatchedCores();
    EXPECT_EQ(events, (std::vector<SocketEvent>{SocketEvent::Opened, SocketEvent::Readable}));
}

TEST(SocketCore, RefusedAndUnresolvableConnectsFailWithTheirTexts)
{
    auto refused = ConnectTo(Endpoint::Loopback(SocketTestClosedPort(), 0));
    ASSERT_TRUE(PumpUntil([&] { return refused->GetState() == ConnectionState::Failed; }));
    EXPECT_EQ(refused->GetError(), "Connection refused (111)");

    {
        ScopedResolver resolver([](std::string_view, uint16_t, std::vector<Endpoint>&, std::string& error) {
            error = "Name or service not known (-2)";
            return false;
        });
        auto unknown = Connect("nowhere.invalid", 80);
        ASSERT_TRUE(PumpUntil([&] { return unknown->GetState() == ConnectionState::Failed; }));
        EXPECT_EQ(unknown->GetError(), "can't resolve 'nowhere.invalid': Name or service not known (-2)");
    }
    {
        // A resolver that throws fails its own connection; the worker thread and the process live on.
        ScopedResolver resolver([](std::string_view, uint16_t, std::vector<Endpoint>&, std::string&) -> bool {
            throw std::runtime_error("resolver broke");
        });
        auto broken = Connect("thrower.invalid", 80);
        ASSERT_TRUE(PumpUntil([&] { return broken->GetState() == ConnectionState::Failed; }));
        EXPECT_EQ(broken->GetError(), "can't resolve 'thrower.invalid': resolver broke");
    }
    // Every address refused: the last refusal's text.
    const uint16_t closed = SocketTestClosedPort();
    ScopedResolver resolver([&](std::string_view, uint16_t port, std::vector<Endpoint>& out, std::string&) {
        out = {Endpoint::Loopback(port, 0), Endpoint::Loopback(port, 0)};
        return true;
    });
    auto all = Connect("twice.invalid", closed);
    ASSERT_TRUE(PumpUntil([&] { return all->GetState() == ConnectionState::Failed; }));
    EXPECT_EQ(all->GetError(), "Connection refused (111)");
}

TEST(SocketCore, ClosingWhileResolvingDropsTheResults)
{
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    ScopedResolver resolver([&](std::string_view, uint16_t port, std::vector<Endpoint>& out, std::string&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out = {Endpoint::Loopback(port, 0)};
        done = true;
        return true;
    });
    auto client = Connect("slow.invalid", listener->GetPort());
    client->Close();
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(client->GetState(), ConnectionState::Closed);
    EXPECT_EQ(listener->Accept(), nullptr);
}

// A listener whose accept queue is full: a further connect to it stays pending.
struct FullBacklog
{
    FullBacklog()
    {
        listener = Listen(Endpoint::Loopback(0, 0), nullptr, 0);
        for (int i = 0; i < 4; ++i)
            fillers.push_back(ConnectTo(Endpoint::Loopback(listener->GetPort(), 0)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::unique_ptr<Listener> listener;
    std::vector<std::unique_ptr<Connection>> fillers;
};

TEST(SocketCore, StaggersAttemptsAndAbandonsOnesPendingTooLong)
{
    Testing::ScopedTestClock clock;
    FullBacklog stuck;
    auto good = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    const Endpoint first = Endpoint::Loopback(stuck.listener->GetPort(), 0);
    const Endpoint second = Endpoint::Loopback(good->GetPort(), 0);
    {
        std::atomic<bool> resolved{false};
        ScopedResolver resolver([&](std::string_view, uint16_t, std::vector<Endpoint>& out, std::string&) {
            out = {first, second};
            resolved = true;
            return true;
        });
        auto client = Connect("two.invalid", 1);
        ASSERT_TRUE(PumpUntil([&] { return resolved.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // 250 ms have not passed: the second address waits, however long real time takes.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(client->GetState(), ConnectionState::Connecting);
        clock.Advance(ConnectStaggerNanoseconds + 1);
        ASSERT_TRUE(PumpUntil([&] { return client->GetState() == ConnectionState::Open; }));
        EXPECT_TRUE(client->GetPeer() == second);
    }

    // One address that never answers: abandoned after 10 s with "connect timed out".
    auto lone = ConnectTo(first);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lone->GetState(), ConnectionState::Connecting);
    clock.Advance(ConnectAttemptLimitNanoseconds);
    EXPECT_EQ(lone->GetState(), ConnectionState::Connecting) << "exactly 10 s is still inside the limit";
    clock.Advance(1);
    EXPECT_EQ(lone->GetState(), ConnectionState::Failed);
    EXPECT_EQ(lone->GetError(), "connect timed out");
}

TEST(SocketCore, DatagramsCarryLengthsAndSenders)
{
    auto a = OpenDatagram(Endpoint::Loopback(0, 0), nullptr);
    auto b = OpenDatagram(Endpoint::Loopback(0, 0), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int readable = 0;
    a->SetCallback([&](SocketEvent event) { readable += event == SocketEvent::Readable; });
    ASSERT_TRUE(b->SendTo(Endpoint::Loopback(a->GetPort(), 0), SocketTestBytes("0123456789")));
    ASSERT_TRUE(PumpUntil([&] { return readable > 0; }));
    uint8_t small[4];
    Endpoint sender;
    EXPECT_EQ(a->ReceiveFrom(small, sender), 4u) << "a longer datagram is cut to the span";
    EXPECT_TRUE(sender == Endpoint::Loopback(b->GetPort(), 0));
    Endpoint untouched = Endpoint::Loopback(1, 1);
    EXPECT_EQ(a->ReceiveFrom(small, untouched), 0u);
    EXPECT_TRUE(untouched == Endpoint::Loopback(1, 1));

    // A datagram to a closed port does not fail the next calls.
    EXPECT_TRUE(b->SendTo(Endpoint::Loopback(SocketTestClosedPort(), 0), SocketTestBytes("x")));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(b->ReceiveFrom(small, sender), 0u);
    EXPECT_EQ(b->GetError(), "");
    EXPECT_TRUE(b->SendTo(Endpoint::Loopback(a->GetPort(), 0), SocketTestBytes("y")));
}

TEST(SocketCore, DualStackDatagramSocketSpeaksIPv4)
{
    if (!SocketTestHasIPv6Loopback())
        GTEST_SKIP() << "no ::1 on this machine";
    auto v6 = OpenDatagram(Endpoint(0, 1), nullptr);
    auto v4 = OpenDatagram(Endpoint::Loopback(0, 0), nullptr);
    ASSERT_NE(v6, nullptr);
    ASSERT_TRUE(v6->SendTo(Endpoint::Loopback(v4->GetPort(), 0), SocketTestBytes("ping")));
    uint8_t buffer[8];
    Endpoint sender;
    ASSERT_TRUE(PumpUntil([&] { return v4->ReceiveFrom(buffer, sender) == 4; }));
    ASSERT_TRUE(v4->SendTo(Endpoint::Loopback(v6->GetPort(), 0), SocketTestBytes("pong")));
    ASSERT_TRUE(PumpUntil([&] { return v6->ReceiveFrom(buffer, sender) == 4; }));
    EXPECT_TRUE(sender == Endpoint::Loopback(v4->GetPort(), 0)) << sender.ToString();
}

TEST(SocketBackend, ResultMappingAndErrorTexts)
{
    uint64_t count = 99;
    std::string error;
    EXPECT_EQ(SocketBackend::Send(InvalidSocket, {}, count, error), IOResult::Ok) << "no system call for nothing";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(SocketBackend::ErrorText(111), "Connection refused (111)");

    // A reset connection is Closed with the system's text; a clean end is Closed without one.
    auto listener = Listen(Endpoint::Loopback(0, 0), nullptr, 8);
    auto client = ConnectTo(Endpoint::Loopback(listener->GetPort(), 0));
    std::unique_ptr<Connection> server;
    ASSERT_TRUE(PumpUntil([&] { return (server = listener->Accept()) != nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return client->GetState() == ConnectionState::Open; }));
    auto core = server->TakeCore();
    linger hard{1, 0};
    ::setsockopt(int(core->socket), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    core.reset();
    server.reset();
    uint8_t buffer[4];
    ASSERT_TRUE(PumpUntil([&] {
        client->Receive(buffer);
        return client->GetState() != ConnectionState::Open;
    }));
    EXPECT_EQ(client->GetState(), ConnectionState::Closed);
    EXPECT_EQ(client->GetError(), "Connection reset by peer (104)");
}
} // namespace
} // namespace Quillfern::Net
