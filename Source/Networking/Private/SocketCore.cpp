// Socket cores: the shared state behind connections, listeners and datagram sockets, advanced by their
// owners' calls and by the frame poll.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/Sockets.h>

#include <fmt/format.h>

#include <exception>

namespace Quillfern::Net
{
SocketCore::SocketCore(SocketKind socketKind)
    : kind(socketKind), addresses(Memory::GetResource(MemoryTag::Platform)),
      attempts(Memory::GetResource(MemoryTag::Platform))
{
}

SocketCore::~SocketCore()
{
    for (const ConnectAttempt& attempt : attempts)
        SocketBackend::Close(attempt.socket);
    SocketBackend::Close(socket);
}

uint64_t SocketCore::PollDescriptor()
{
    std::lock_guard lock(mutex);
    return state == ConnectionState::Open ? socket : InvalidSocket;
}

void SocketCore::CloseAttempts()
{
    for (const ConnectAttempt& attempt : attempts)
        SocketBackend::Close(attempt.socket);
    attempts.clear();
}

void SocketCore::CloseSockets()
{
    CloseAttempts();
    SocketBackend::Close(socket);
    socket = InvalidSocket;
    if (state != ConnectionState::Failed)
        state = ConnectionState::Closed;
}

void SocketCore::Fail(std::string text)
{
    CloseAttempts();
    SocketBackend::Close(socket);
    socket = InvalidSocket;
    error = std::move(text);
    state = ConnectionState::Failed;
}

void SocketCore::StartNextAttempt()
{
    for (;;)
    {
        if (nextAddress >= addresses.size())
        {
            if (attempts.empty())
                Fail(error.empty() ? std::string("no address to connect to") : std::move(error));
            return;
        }
        const Endpoint target = addresses[nextAddress++];
        std::string failure;
        const uint64_t attemptSocket = SocketBackend::Create(true, target.family == 1, failure);
        if (attemptSocket == InvalidSocket)
        {
            error = std::move(failure);
            continue;
        }
        const IOResult result = SocketBackend::Connect(attemptSocket, target, failure);
        if (result == IOResult::WouldBlock)
        {
            attempts.push_back(ConnectAttempt{attemptSocket, target, NowNanoseconds()});
            return;
        }
        if (result == IOResult::Ok)
        {
            CloseAttempts();
            socket = attemptSocket;
            endpoint = target;
            error.clear();
            state = ConnectionState::Open;
            return;
        }
        SocketBackend::Close(attemptSocket);
        error = std::move(failure);
    }
}

void SocketCore::AdvanceConnect()
{
    if (state != ConnectionState::Connecting || resolving)
        return;
    const int64_t now = NowNanoseconds();
    if (attempts.empty())
    {
        StartNextAttempt();
        return;
    }
    for (size_t i = 0; i < attempts.size();)
    {
        std::string failure;
        const IOResult result = SocketBackend::CheckConnect(attempts[i].socket, failure);
        if (result == IOResult::Ok)
        {
            const ConnectAttempt winner = attempts[i];
            attempts.erase(attempts.begin() + std::ptrdiff_t(i));
            CloseAttempts();
            socket = winner.socket;
            endpoint = winner.endpoint;
            error.clear();
            state = ConnectionState::Open;
            return;
        }
        if (result == IOResult::WouldBlock)
        {
            if (now - attempts[i].started <= ConnectAttemptLimitNanoseconds)
            {
                ++i;
                continue;
            }
            failure = "connect timed out";
        }
        SocketBackend::Close(attempts[i].socket);
        error = std::move(failure);
        attempts.erase(attempts.begin() + std::ptrdiff_t(i));
    }
    if (attempts.empty() ||
        (nextAddress < addresses.size() && now - attempts.back().started > ConnectStaggerNanoseconds))
        StartNextAttempt();
}

void SocketCore::OnReady(bool readable, bool pollError)
{
    SocketEvent events[2];
    size_t eventCount = 0;
    SocketCallback callbackCopy;
    uint32_t version = 0;
    {
        std::lock_guard lock(mutex);
        AdvanceConnect();
        if (pollError && state == ConnectionState::Open && kind != SocketKind::Stream)
            Fail("socket failed");
        if (state == ConnectionState::Open)
        {
            if (kind == SocketKind::Stream && !openedSent)
            {
                openedSent = true;
                events[eventCount++] = SocketEvent::Opened;
            }
            if (readable)
                events[eventCount++] = SocketEvent::Readable;
        }
        else if (state == ConnectionState::Closed || state == ConnectionState::Failed)
        {
            if (!endSent)
            {
                endSent = true;
                events[eventCount++] = state == ConnectionState::Closed ? SocketEvent::Closed : SocketEvent::Failed;
            }
        }
        if (eventCount == 0)
            return;
        callbackCopy = callback;
        version = callbackVersion;
    }
    if (!callbackCopy)
        return;
    callbackCopy(events[0]);
    for (size_t i = 1; i < eventCount; ++i)
    {
        // The first event may have closed or dropped the handle (and what the callback refers to):
        // a Readable that follows Opened then goes nowhere.
        {
            std::lock_guard lock(mutex);
            if (callbackVersion != version || state != ConnectionState::Open)
                return;
        }
        callbackCopy(events[i]);
    }
}

void SocketCore::SetCallback(SocketCallback newCallback)
{
    bool startWatching = false;
    {
        std::lock_guard lock(mutex);
        callback = std::move(newCallback);
        ++callbackVersion;
        if (callback && !watched)
        {
            watched = true;
            startWatching = true;
        }
    }
    // The registry lock is never taken with a core lock held.
    if (startWatching)
        Watch(weak_from_this());
}

// Connections ------------------------------------------------------------------------------------------

namespace
{
// The stream-side outcome shared by Send and Receive: Closed and Failed both end the connection.
uint64_t SocketCoreFinishTransfer(SocketCore& core, IOResult result, uint64_t count, std::string& failure)
{
    switch (result)
    {
    case IOResult::Ok:
        return count;
    case IOResult::WouldBlock:
        return 0;
    case IOResult::Closed:
        core.error = std::move(failure);
        core.CloseSockets();
        return 0;
    case IOResult::Failed:
        core.Fail(std::move(failure));
        return 0;
    }
    return 0;
}
} // namespace

Connection::~Connection()
{
    if (Core == nullptr)
        return;
    SocketCallback dropped;
    {
        std::lock_guard lock(Core->mutex);
        dropped = std::move(Core->callback);
        Core->callback = nullptr;
        ++Core->callbackVersion;
        Core->endSent = true;
        Core->CloseSockets();
    }
}

ConnectionState Connection::GetState()
{
    if (Core == nullptr)
        return ConnectionState::Closed;
    std::lock_guard lock(Core->mutex);
    Core->AdvanceConnect();
    return Core->state;
}

uint64_t Connection::Send(std::span<const uint8_t> bytes)
{
    if (Core == nullptr)
        return 0;
    std::lock_guard lock(Core->mutex);
    Core->AdvanceConnect();
    if (Core->state != ConnectionState::Open)
        return 0;
    uint64_t count = 0;
    std::string failure;
    const IOResult result = SocketBackend::Send(Core->socket, bytes, count, failure);
    return SocketCoreFinishTransfer(*Core, result, count, failure);
}

uint64_t Connection::Receive(std::span<uint8_t> bytes)
{
    if (Core == nullptr)
        return 0;
    std::lock_guard lock(Core->mutex);
    Core->AdvanceConnect();
    if (Core->state != ConnectionState::Open)
        return 0;
    uint64_t count = 0;
    std::string failure;
    const IOResult result = SocketBackend::Receive(Core->socket, bytes, count, failure);
    return SocketCoreFinishTransfer(*Core, result, count, failure);
}

void Connection::Close()
{
    if (Core == nullptr)
        return;
    std::lock_guard lock(Core->mutex);
    Core->endSent = true;
    Core->CloseSockets();
}

std::string Connection::GetError()
{
    if (Core == nullptr)
        return {};
    std::lock_guard lock(Core->mutex);
    return Core->error;
}

Endpoint Connection::GetPeer()
{
    if (Core == nullptr)
        return {};
    std::lock_guard lock(Core->mutex);
    return Core->endpoint.Unmap();
}

void Connection::SetNoDelay(bool enabled)
{
    if (Core == nullptr)
        return;
    std::lock_guard lock(Core->mutex);
    if (Core->socket != InvalidSocket)
        SocketBackend::SetNoDelay(Core->socket, enabled);
}

void Connection::SetCallback(SocketCallback callback)
{
    if (Core != nullptr)
        Core->SetCallback(std::move(callback));
}

std::shared_ptr<SocketCore> Connection::TakeCore()
{
    if (Core != nullptr)
    {
        std::lock_guard lock(Core->mutex);
        Core->callback = nullptr;
        ++Core->callbackVersion;
    }
    return std::move(Core);
}

// Listeners and datagram sockets -------------------------------------------------------------------------

namespace
{
void SocketCoreCloseByOwner(SocketCore& core)
{
    SocketCallback dropped;
    std::lock_guard lock(core.mutex);
    dropped = std::move(core.callback);
    core.callback = nullptr;
    ++core.callbackVersion;
    core.endSent = true;
    core.CloseSockets();
}
} // namespace

Listener::~Listener() { Close(); }

void Listener::Close() { SocketCoreCloseByOwner(*Core); }

void Listener::SetCallback(SocketCallback callback) { Core->SetCallback(std::move(callback)); }

std::unique_ptr<Connection> Listener::Accept()
{
    uint64_t accepted = InvalidSocket;
    Endpoint peer;
    {
        std::lock_guard lock(Core->mutex);
        if (Core->state != ConnectionState::Open)
            return nullptr;
        std::string failure;
        if (SocketBackend::Accept(Core->socket, accepted, peer, failure) != IOResult::Ok)
            return nullptr;
    }
    auto core = std::make_shared<SocketCore>(SocketKind::Stream);
    core->socket = accepted;
    core->endpoint = peer.Unmap();
    core->state = ConnectionState::Open;
    return std::make_unique<Connection>(std::move(core));
}

DatagramSocket::~DatagramSocket() { Close(); }

void DatagramSocket::Close() { SocketCoreCloseByOwner(*Core); }

std::string DatagramSocket::GetError()
{
    std::lock_guard lock(Core->mutex);
    return Core->error;
}

void DatagramSocket::SetCallback(SocketCallback callback) { Core->SetCallback(std::move(callback)); }

bool DatagramSocket::SendTo(const Endpoint& destination, std::span<const uint8_t> bytes)
{
    std::lock_guard lock(Core->mutex);
    if (Core->state != ConnectionState::Open)
        return false;
    const Endpoint target = Core->endpoint.family == 1 ? destination.ToIPv6() : destination;
    std::string failure;
    const IOResult result = SocketBackend::SendTo(Core->socket, target, bytes, failure);
    if (result == IOResult::Failed)
        Core->error = std::move(failure);
    return result == IOResult::Ok;
}

uint64_t DatagramSocket::ReceiveFrom(std::span<uint8_t> bytes, Endpoint& sender)
{
    std::lock_guard lock(Core->mutex);
    if (Core->state != ConnectionState::Open)
        return 0;
    uint64_t length = 0;
    Endpoint source;
    std::string failure;
    const IOResult result = SocketBackend::ReceiveFrom(Core->socket, bytes, length, source, failure);
    if (result == IOResult::Failed)
        Core->error = std::move(failure);
    if (result != IOResult::Ok)
        return 0;
    sender = source.Unmap();
    return length;
}

// Factories ----------------------------------------------------------------------------------------------

namespace
{
void SocketCoreResolveJob(const std::weak_ptr<SocketCore>& weak, const std::string& host, uint16_t port)
{
    std::vector<Endpoint> resolved;
    std::string failure;
    bool ok = false;
    // A resolver that throws fails its connection instead of the worker thread.
    try
    {
        ok = SocketBackend::Resolve(host, port, resolved, failure);
    }
    catch (const std::exception& exception)
    {
        failure = exception.what();
        ok = false;
    }
    catch (...)
    {
        failure = "unknown error";
        ok = false;
    }
    std::shared_ptr<SocketCore> core = weak.lock();
    if (core == nullptr)
        return;
    std::lock_guard lock(core->mutex);
    core->resolving = false;
    if (core->state != ConnectionState::Connecting)
        return;
    if (!ok)
    {
        core->Fail(fmt::format("can't resolve '{}': {}", host, failure));
        return;
    }
    core->addresses.assign(resolved.begin(), resolved.end());
    core->nextAddress = 0;
    core->StartNextAttempt();
}
} // namespace

std::shared_ptr<SocketCore> MakeConnectingCore(std::string_view host, uint16_t port)
{
    auto core = std::make_shared<SocketCore>(SocketKind::Stream);
    Endpoint numeric;
    if (Endpoint::Parse(host, numeric))
    {
        numeric.port = port;
        std::lock_guard lock(core->mutex);
        core->addresses.push_back(numeric);
        core->StartNextAttempt();
        return core;
    }
    core->resolving = true;
    std::weak_ptr<SocketCore> weak = core;
    try
    {
        SubmitWork(0, [weak, hostText = std::string(host), port] { SocketCoreResolveJob(weak, hostText, port); });
    }
    catch (const std::exception& exception)
    {
        // No worker could start and none exists to take the job later.
        std::lock_guard lock(core->mutex);
        if (core->resolving && GetWorkerThreadCount(0) == 0)
        {
            core->resolving = false;
            core->Fail(fmt::format("can't resolve '{}': {}", host, exception.what()));
        }
    }
    return core;
}

std::unique_ptr<Connection> Connect(std::string_view host, uint16_t port)
{
    return std::make_unique<Connection>(MakeConnectingCore(host, port));
}

std::unique_ptr<Connection> ConnectTo(const Endpoint& endpoint)
{
    auto core = std::make_shared<SocketCore>(SocketKind::Stream);
    {
        std::lock_guard lock(core->mutex);
        core->addresses.push_back(endpoint);
        core->StartNextAttempt();
    }
    return std::make_unique<Connection>(std::move(core));
}

namespace
{
// A bound socket of the endpoint's family, and the address the system actually bound; error is left
// empty when only reading the address back failed.
uint64_t SocketCoreOpenBound(const Endpoint& local, bool stream, uint32_t backlog, Endpoint& bound, std::string& error)
{
    const uint64_t socket = SocketBackend::Create(stream, local.family == 1, error);
    if (socket == InvalidSocket)
        return InvalidSocket;
    if (!SocketBackend::Bind(socket, local, error) || (stream && !SocketBackend::Listen(socket, backlog, error)))
    {
        SocketBackend::Close(socket);
        return InvalidSocket;
    }
    if (!SocketBackend::GetLocalEndpoint(socket, bound))
    {
        error.clear();
        SocketBackend::Close(socket);
        return InvalidSocket;
    }
    return socket;
}
} // namespace

std::unique_ptr<Listener> Listen(const Endpoint& local, std::string* error, uint32_t backlog)
{
    Endpoint bound;
    std::string failure;
    const uint64_t socket = SocketCoreOpenBound(local, true, backlog, bound, failure);
    if (socket == InvalidSocket)
    {
        if (error != nullptr)
            *error = std::move(failure);
        return nullptr;
    }
    auto core = std::make_shared<SocketCore>(SocketKind::Listener);
    core->socket = socket;
    core->port = bound.port;
    core->state = ConnectionState::Open;
    return std::make_unique<Listener>(std::move(core));
}

std::unique_ptr<DatagramSocket> OpenDatagram(const Endpoint& local, std::string* error)
{
    Endpoint bound;
    std::string failure;
    const uint64_t socket = SocketCoreOpenBound(local, false, 0, bound, failure);
    if (socket == InvalidSocket)
    {
        if (error != nullptr)
            *error = std::move(failure);
        return nullptr;
    }
    auto core = std::make_shared<SocketCore>(SocketKind::Datagram);
    core->socket = socket;
    core->port = bound.port;
    core->endpoint = bound;
    core->state = ConnectionState::Open;
    return std::make_unique<DatagramSocket>(std::move(core));
}
} // namespace Quillfern::Net
