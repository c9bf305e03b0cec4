#pragma once
// Plain sockets: outgoing TCP connections (names resolved on a worker, every address tried 250 ms apart,
// 10 s each), accepted connections, listeners and UDP sockets. The owner holds a handle; the shared core
// behind it is advanced by the owner's calls and, once a callback is installed, by the frame poll, which
// delivers Opened, Readable, Closed and Failed on the main thread. No call ever waits.
//
//   auto connection = Net::Connect("example.org", 443);
//   connection->SetCallback([&](Net::SocketEvent event) { if (event == Net::SocketEvent::Readable) ...; });

#include <Quillfern/Net/Endpoint.h>
#include <Quillfern/Net/Watch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Net
{
enum class ConnectionState : uint8_t { Connecting = 0, Open = 1, Closed = 2, Failed = 3 };
enum class SocketEvent : uint8_t { Opened = 0, Readable = 1, Closed = 2, Failed = 3 };
enum class SocketKind : uint8_t { Stream = 0, Listener = 1, Datagram = 2 };

using SocketCallback = std::function<void(SocketEvent)>;

struct ConnectAttempt
{
    uint64_t socket = ~uint64_t(0);
    Endpoint endpoint;
    int64_t started = 0; // steady-clock nanoseconds when the connect was issued
};

// An attempt still pending after this long is abandoned with "connect timed out".
inline constexpr int64_t ConnectAttemptLimitNanoseconds = 10'000'000'000;
// The next address is tried once the newest attempt has been pending longer than this.
inline constexpr int64_t ConnectStaggerNanoseconds = 250'000'000;

// The shared state behind every plain socket. The operations below marked "mutex held" are for the TLS
// layer, which drives a socket core under its own lock.
class SocketCore final : public WatchedCore, public std::enable_shared_from_this<SocketCore>
{
public:
    explicit SocketCore(SocketKind kind);
    ~SocketCore() override;

    uint64_t PollDescriptor() override;
    void OnReady(bool readable, bool error) override;
    bool IsDraining() override { return false; }

    // Mutex held.
    void AdvanceConnect();
    void StartNextAttempt();
    void CloseSockets();
    void Fail(std::string error);
    void CloseAttempts();

    // Installs the owner's callback; the first non-empty one starts the core's frame polling.
    void SetCallback(SocketCallback callback);

    const SocketKind kind;
    std::mutex mutex;
    uint64_t socket = ~uint64_t(0);
    ConnectionState state = ConnectionState::Connecting;
    std::string error;
    Endpoint endpoint;
    uint16_t port = 0; // set before the core is shared; read without the lock
    bool resolving = false;
    std::pmr::vector<Endpoint> addresses;
    uint32_t nextAddress = 0;
    std::pmr::vector<ConnectAttempt> attempts;
    SocketCallback callback;
    // Counts every replacement or removal of the callback, so a pass delivering several events stops
    // as soon as one of them makes the owner drop, replace or close what the copy belongs to.
    uint32_t callbackVersion = 0;
    bool watched = false;
    bool openedSent = false;
    bool endSent = false;
};

class Connection
{
public:
    explicit Connection(std::shared_ptr<SocketCore> core) : Core(std::move(core)) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectionState GetState();
    // Bytes accepted (possibly fewer than given); 0 when the connection is not open or would block.
    uint64_t Send(std::span<const uint8_t> bytes);
    // Bytes read; 0 when nothing is waiting, the connection is not open, or the stream ended.
    uint64_t Receive(std::span<uint8_t> bytes);
    // No Closed event follows the owner's own close.
    void Close();
    std::string GetError();
    Endpoint GetPeer();
    void SetNoDelay(bool enabled);
    void SetCallback(SocketCallback callback);
    // Moves the core out for a layer that takes the connection over; the handle is left empty.
    std::shared_ptr<SocketCore> TakeCore();

private:
    std::shared_ptr<SocketCore> Core;
};

class Listener
{
public:
    explicit Listener(std::shared_ptr<SocketCore> core) : Core(std::move(core)) {}
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void Close();
    uint16_t GetPort() const { return Core->port; }
    // A pending connection, or null when none is waiting (errors are not reported).
    std::unique_ptr<Connection> Accept();
    // Readable means a connection is waiting.
    void SetCallback(SocketCallback callback);

private:
    std::shared_ptr<SocketCore> Core;
};

class DatagramSocket
{
public:
    explicit DatagramSocket(std::shared_ptr<SocketCore> core) : Core(std::move(core)) {}
    ~DatagramSocket();
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    void Close();
    uint16_t GetPort() const { return Core->port; }
    std::string GetError();
    // Readable means a datagram is waiting.
    void SetCallback(SocketCallback callback);
    // IPv4 destinations go out as mapped addresses from a socket bound to IPv6.
    bool SendTo(const Endpoint& destination, std::span<const uint8_t> bytes);
    // The datagram's length (cut to the span), 0 when none is waiting; the sender only set on success.
    uint64_t ReceiveFrom(std::span<uint8_t> bytes, Endpoint& sender);

private:
    std::shared_ptr<SocketCore> Core;
};

std::shared_ptr<SocketCore> MakeConnectingCore(std::string_view host, uint16_t port);
std::unique_ptr<Connection> Connect(std::string_view host, uint16_t port);
std::unique_ptr<Connection> ConnectTo(const Endpoint& endpoint);
// Null on failure, with the reason through error when given.
std::unique_ptr<Listener> Listen(const Endpoint& local, std::string* error, uint32_t backlog);
std::unique_ptr<DatagramSocket> OpenDatagram(const Endpoint& local, std::string* error);
} // namespace Quillfern::Net
