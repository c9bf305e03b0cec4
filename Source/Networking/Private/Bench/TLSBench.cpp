// 64 MiB through a TLS stream pair over loopback: our client stream sending from one thread and our
// server stream receiving on another, against two plain OpenSSL sessions on blocking sockets doing the
// same. Handshakes happen outside the timed region.
#include "../Tests/TLSTestSupport.h"

#include <Quillfern/Net/TLS.h>

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace
{
using namespace Quillfern;

constexpr uint64_t TLSBenchTotal = 64ull << 20;
constexpr size_t TLSBenchSendChunk = 64 * 1024;
constexpr size_t TLSBenchReadChunk = 256 * 1024;

struct TLSBenchFixture
{
    Net::Testing::TestKeyPair leaf = Net::Testing::MakeTestCertificate({});
    std::shared_ptr<Net::TLSIdentity> identity = Net::Testing::MakeTestIdentity(leaf);
    std::vector<uint8_t> payload = std::vector<uint8_t>(TLSBenchSendChunk, 0x42);
    std::vector<uint8_t> sink = std::vector<uint8_t>(TLSBenchReadChunk);
};

TLSBenchFixture& GetTLSBenchFixture()
{
    static TLSBenchFixture fixture;
    return fixture;
}

void TLSStream_Ours(benchmark::State& state)
{
    TLSBenchFixture& fixture = GetTLSBenchFixture();
    auto listener = Net::Listen(Net::Endpoint::Loopback(0, 0), nullptr, 4);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto client = Net::MakeSecureClient("127.0.0.1", listener->GetPort(),
                                            Net::TLSOptions{{}, Net::Testing::TestCertificateHash(fixture.leaf.certificate), true});
        std::unique_ptr<Net::Connection> accepted;
        while (accepted == nullptr)
        {
            client->GetState();
            accepted = listener->Accept();
        }
        auto server = Net::MakeSecureServer(std::move(accepted), fixture.identity);
        for (bool settled = false; !settled;)
        {
            const uint8_t clientState = client->GetState();
            const uint8_t serverState = server->GetState();
            settled = clientState != 0 && serverState != 0;
        }
        if (client->GetState() != 1 || server->GetState() != 1)
        {
            state.SkipWithError(client->GetError().c_str());
            return;
        }
        state.ResumeTiming();
        std::thread sender([&] {
            uint64_t sent = 0;
            while (sent < TLSBenchTotal)
            {
                const uint64_t taken = client->Send(fixture.payload);
                if (taken == 0)
                {
                    // More than 1 MiB waits to go out: let the socket drain a while.
                    if (client->GetState() != 1)
                        return;
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                sent += taken;
            }
            // The frame poll would keep flushing; here the sending thread does.
            while (client->GetQueuedOutput() > 0 && client->GetState() == 1)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        uint64_t received = 0;
        while (received < TLSBenchTotal)
        {
            const uint64_t got = server->Receive(fixture.sink);
            if (got == 0)
            {
                if (server->GetState() != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
            received += got;
        }
        sender.join();
        state.PauseTiming();
        client.reset();
        server.reset();
        Net::PollWatchedCores();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TLSBenchTotal));
}

void TLSStream_Peer(benchmark::State& state)
{
    TLSBenchFixture& fixture = GetTLSBenchFixture();
    SSL_CTX* serverContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(serverContext, fixture.leaf.certificate);
    SSL_CTX_use_PrivateKey(serverContext, fixture.leaf.key);
    SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listenFd, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    for (auto _ : state)
    {
        state.PauseTiming();
        const int clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(clientFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        const int serverFd = ::accept(listenFd, nullptr, nullptr);
        SSL* client = SSL_new(clientContext);
        SSL* server = SSL_new(serverContext);
        SSL_set_fd(client, clientFd);
        SSL_set_fd(server, serverFd);
        std::thread handshake([&] { SSL_accept(server); });
        SSL_connect(client);
        handshake.join();
        state.ResumeTiming();
        std::thread sender([&] {
            uint64_t sent = 0;
            while (sent < TLSBenchTotal)
            {
                const int wrote = SSL_write(client, fixture.payload.data(), int(fixture.payload.size()));
                if (wrote <= 0)
                    return;
                sent += uint64_t(wrote);
            }
        });
        uint64_t received = 0;
        while (received < TLSBenchTotal)
        {
            const int got = SSL_read(server, fixture.sink.data(), int(fixture.sink.size()));
            if (got <= 0)
                break;
            received += uint64_t(got);
        }
        sender.join();
        state.PauseTiming();
        SSL_free(client);
        SSL_free(server);
        ::close(clientFd);
        ::close(serverFd);
        state.ResumeTiming();
    }
    ::close(listenFd);
    SSL_CTX_free(serverContext);
    SSL_CTX_free(clientContext);
    state.SetBytesProcessed(int64_t(state.iterations() * TLSBenchTotal));
}

BENCHMARK(TLSStream_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TLSStream_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
