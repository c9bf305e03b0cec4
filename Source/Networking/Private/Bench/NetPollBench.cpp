// One frame poll over 1024 loopback connections, 1 in 8 readable and read by its callback, against a
// bare poll + recv loop over the same sockets; and the same pass with nothing to read (idle).
#include <Quillfern/Net/Sockets.h>
#include <Quillfern/Net/Watch.h>

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr size_t NetBenchConnections = 1024;
constexpr size_t NetBenchReadableEvery = 8;

struct NetBenchFixture
{
    NetBenchFixture()
    {
        // Two descriptors per connection plus the listener: more than the usual soft limit of 1024.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 2 * NetBenchConnections + 64)
            return;
        listener = Net::Listen(Net::Endpoint::Loopback(0, 0), nullptr, 2147483647u);
        if (listener == nullptr)
            return;
        for (size_t i = 0; i < NetBenchConnections; ++i)
        {
            std::shared_ptr<Net::SocketCore> core = Net::MakeConnectingCore("127.0.0.1", listener->GetPort());
            auto connection = std::make_unique<Net::Connection>(core);
            while (connection->GetState() == Net::ConnectionState::Connecting)
            {
            }
            std::unique_ptr<Net::Connection> accepted;
            while ((accepted = listener->Accept()) == nullptr)
            {
            }
            if (connection->GetState() != Net::ConnectionState::Open)
                return;
            Net::Connection* raw = connection.get();
            connection->SetCallback([raw, this](Net::SocketEvent event) {
                if (event == Net::SocketEvent::Readable)
                    bytesRead += raw->Receive(buffer);
            });
            fds.push_back(int(core->socket));
            clients.push_back(std::move(connection));
            servers.push_back(std::move(accepted));
        }
        // The first pass delivers every Opened event.
        Net::PollWatchedCores();
        ready = true;
    }

    // Makes every eighth client readable with one byte from its peer.
    void Feed()
    {
        const uint8_t byte = 1;
        for (size_t i = 0; i < servers.size(); i += NetBenchReadableEvery)
            servers[i]->Send({&byte, 1});
    }

    std::unique_ptr<Net::Listener> listener;
    std::vector<std::unique_ptr<Net::Connection>> clients;
    std::vector<std::unique_ptr<Net::Connection>> servers;
    std::vector<int> fds;
    uint8_t buffer[256];
    uint64_t bytesRead = 0;
    bool ready = false;
};

NetBenchFixture& GetNetBenchFixture()
{
    static NetBenchFixture fixture;
    return fixture;
}

// Feeding happens outside the timed region; a short wait lets loopback deliver before the pass.
void NetBenchFeed(benchmark::State& state, NetBenchFixture& fixture)
{
    state.PauseTiming();
    fixture.Feed();
    pollfd probe{fixture.fds[0], POLLIN, 0};
    ::poll(&probe, 1, 100);
    state.ResumeTiming();
}

void NetPoll_Ours(benchmark::State& state)
{
    NetBenchFixture& fixture = GetNetBenchFixture();
    if (!fixture.ready)
    {
        state.SkipWithError("no 1024 loopback connections here (descriptor limit)");
        return;
    }
    for (auto _ : state)
    {
        NetBenchFeed(state, fixture);
        Net::PollWatchedCores();
    }
    benchmark::DoNotOptimize(fixture.bytesRead);
}

void NetPoll_Peer(benchmark::State& state)
{
    NetBenchFixture& fixture = GetNetBenchFixture();
    if (!fixture.ready)
    {
        state.SkipWithError("no 1024 loopback connections here (descriptor limit)");
        return;
    }
    std::vector<pollfd> set(fixture.fds.size());
    for (auto _ : state)
    {
        NetBenchFeed(state, fixture);
        for (size_t i = 0; i < set.size(); ++i)
            set[i] = pollfd{fixture.fds[i], POLLIN, 0};
        ::poll(set.data(), nfds_t(set.size()), 0);
        for (const pollfd& entry : set)
            if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            {
                const ssize_t got = ::recv(entry.fd, fixture.buffer, sizeof(fixture.buffer), 0);
                if (got > 0)
                    fixture.bytesRead += uint64_t(got);
            }
    }
    benchmark::DoNotOptimize(fixture.bytesRead);
}

void NetPollIdle_Ours(benchmark::State& state)
{
    NetBenchFixture& fixture = GetNetBenchFixture();
    if (!fixture.ready)
    {
        state.SkipWithError("no 1024 loopback connections here (descriptor limit)");
        return;
    }
    for (auto _ : state)
        Net::PollWatchedCores();
}

void NetPollIdle_Peer(benchmark::State& state)
{
    NetBenchFixture& fixture = GetNetBenchFixture();
    if (!fixture.ready)
    {
        state.SkipWithError("no 1024 loopback connections here (descriptor limit)");
        return;
    }
    std::vector<pollfd> set(fixture.fds.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < set.size(); ++i)
            set[i] = pollfd{fixture.fds[i], POLLIN, 0};
        ::poll(set.data(), nfds_t(set.size()), 0);
        for (const pollfd& entry : set)
            if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0)
                benchmark::DoNotOptimize(::recv(entry.fd, fixture.buffer, sizeof(fixture.buffer), 0));
    }
}

BENCHMARK(NetPoll_Ours);
BENCHMARK(NetPoll_Peer);
BENCHMARK(NetPollIdle_Ours);
BENCHMARK(NetPollIdle_Peer);
} // namespace
