// TLS streams: the shared core over a socket core, its state machine, the pin, closing with a close
// notification and the watched linger; and the owner's handle.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/SocketBackend.h>
#include <Quillfern/Net/TLS.h>

#include <algorithm>
#include <cstring>

namespace Quillfern::Net
{
class TLSCore final : public WatchedCore, public std::enable_shared_from_this<TLSCore>
{
public:
    TLSCore(std::shared_ptr<SocketCore> socketCore, uint8_t coreRole)
        : socket(std::move(socketCore)), role(coreRole), input(Memory::GetResource(MemoryTag::Platform)),
          output(Memory::GetResource(MemoryTag::Platform)), plaintext(Memory::GetResource(MemoryTag::Platform))
    {
    }

    uint64_t PollDescriptor() override;
    void OnReady(bool readable, bool error) override;
    bool IsDraining() override
    {
        std::lock_guard lock(mutex);
        return draining;
    }

    // Mutex held.
    void Advance();
    void Fail(std::string text);
    void Flush();
    bool ReadSocket();
    bool CheckPeer();
    void DrainStep();
    void CloseByOwner();

    std::mutex mutex;
    std::shared_ptr<SocketCore> socket;
    std::unique_ptr<TLSEngine> engine;
    const uint8_t role; // 0 client, 1 server
    TLSOptions options;
    std::shared_ptr<TLSIdentity> identity;
    ConnectionState state = ConnectionState::Connecting;
    std::string error;
    ByteQueue input;
    ByteQueue output;
    ByteQueue plaintext;
    SocketCallback callback;
    bool openedNotified = false;
    bool endNotified = false;
    bool draining = false;
    // The peer's close notification arrived: the stream ends once the plaintext is read, even while
    // the peer keeps the TCP connection open.
    bool peerEnded = false;
    int64_t lingerDeadline = 0;
};

namespace
{
constexpr size_t TLSCoreReadChunk = 64 * 1024;
constexpr size_t TLSCoreReadBatch = 1024 * 1024;

bool TLSCoreSocketOpen(SocketCore& core)
{
    return core.state == ConnectionState::Open;
}

// A send or receive that ended the connection: its text stays on the socket core, whose sockets close
// (closed for the peer's end, failed for an error); the next Advance notices.
void TLSCoreSocketEnded(SocketCore& core, IOResult result, std::string failure)
{
    core.error = std::move(failure);
    core.CloseSockets();
    if (result == IOResult::Failed)
        core.state = ConnectionState::Failed;
}
} // namespace

void TLSCore::Fail(std::string text)
{
    if (state == ConnectionState::Closed || state == ConnectionState::Failed)
        return;
    error = std::move(text);
    state = ConnectionState::Failed;
    // Nothing decrypted before the failure reaches the owner: it may come from a refused peer.
    plaintext.Clear();
    std::lock_guard lock(socket->mutex);
    socket->CloseSockets();
}

void TLSCore::Flush()
{
    if (output.empty())
        return;
    std::lock_guard lock(socket->mutex);
    while (!output.empty() && TLSCoreSocketOpen(*socket))
    {
        uint64_t sent = 0;
        std::string failure;
        const IOResult result = SocketBackend::Send(socket->socket, output.Bytes(), sent, failure);
        if (result == IOResult::Ok)
        {
            if (sent == 0)
                return;
            output.Consume(size_t(sent));
            continue;
        }
        if (result != IOResult::WouldBlock)
            TLSCoreSocketEnded(*socket, result, std::move(failure));
        return;
    }
}

bool TLSCore::ReadSocket()
{
    bool any = false;
    std::lock_guard lock(socket->mutex);
    while (TLSCoreSocketOpen(*socket))
    {
        uint8_t* into = input.PrepareAppend(TLSCoreReadChunk);
        uint64_t count = 0;
        std::string failure;
        const IOResult result = SocketBackend::Receive(socket->socket, {into, TLSCoreReadChunk}, count, failure);
        if (result == IOResult::Ok && count > 0)
        {
            input.CommitAppend(size_t(count));
            any = true;
            // The socket is drained for now, or enough waits for the engine: the next pass reads on.
            if (count < TLSCoreReadChunk || input.size() >= TLSCoreReadBatch)
                break;
            continue;
        }
        if (result != IOResult::WouldBlock)
            TLSCoreSocketEnded(*socket, result, std::move(failure));
        break;
    }
    return any;
}

bool TLSCore::CheckPeer()
{
    if (role == 1)
        return true;
    if (options.pinned)
    {
        CertificateHash hash{};
        if (!engine->PeerCertificateHash(hash))
        {
            Fail("server sent no certificate");
            return false;
        }
        if (hash != options.pinnedHash)
        {
            Fail("certificate doesn't match pinned hash");
            return false;
        }
        return true;
    }
    std::string failure;
    if (!engine->VerifyChain(options, failure))
    {
        Fail(std::move(failure));
        return false;
    }
    return true;
}

void TLSCore::Advance()
{
    if (state == ConnectionState::Closed || state == ConnectionState::Failed)
        return;
    ConnectionState socketState;
    {
        std::lock_guard lock(socket->mutex);
        socket->AdvanceConnect();
        socketState = socket->state;
        if (socketState == ConnectionState::Failed)
        {
            error = socket->error;
            if (engine == nullptr)
            {
                state = ConnectionState::Failed;
                return;
            }
        }
    }
    if (socketState == ConnectionState::Connecting)
        return;
    if (engine == nullptr)
    {
        if (socketState == ConnectionState::Open)
        {
            std::string failure;
            engine = role == 1 ? TLSEngine::CreateServer(*identity, failure) : TLSEngine::CreateClient(options, failure);
            if (engine == nullptr)
            {
                Fail(std::move(failure));
                return;
            }
            // Records leave whole and in batches, so holding small ones back for an acknowledgement
            // (Nagle) only delays handshake replies and short messages.
            std::lock_guard lock(socket->mutex);
            if (socket->socket != InvalidSocket)
                SocketBackend::SetNoDelay(socket->socket, true);
        }
        else
        {
            state = ConnectionState::Closed;
            return;
        }
    }
    Flush();
    if (plaintext.size() <= SecurePlaintextReadLimit)
        ReadSocket();
    std::string failure;
    const TLSEngine::Answer answer = engine->Process(input, output, plaintext, failure);
    Flush();
    if (answer == TLSEngine::Failure)
    {
        Fail(std::move(failure));
        return;
    }
    if (answer == TLSEngine::Ready && state == ConnectionState::Connecting)
    {
        if (!CheckPeer())
            return;
        state = ConnectionState::Open;
    }
    if (answer == TLSEngine::PeerClosed)
        peerEnded = true;
    bool socketOpen;
    {
        std::lock_guard lock(socket->mutex);
        socketOpen = TLSCoreSocketOpen(*socket);
        if (!socketOpen && error.empty() && !socket->error.empty())
            error = socket->error;
    }
    if (peerEnded || !socketOpen)
    {
        if (state == ConnectionState::Connecting)
        {
            Fail(error.empty() ? std::string("connection closed during TLS handshake") : error);
            return;
        }
        if (plaintext.empty())
        {
            state = ConnectionState::Closed;
            std::lock_guard lock(socket->mutex);
            socket->CloseSockets();
        }
    }
}

void TLSCore::DrainStep()
{
    Flush();
    std::lock_guard lock(socket->mutex);
    if (!output.empty() && TLSCoreSocketOpen(*socket) && NowNanoseconds() <= lingerDeadline)
        return;
    socket->CloseSockets();
    draining = false;
}

uint64_t TLSCore::PollDescriptor()
{
    std::lock_guard lock(mutex);
    std::lock_guard socketLock(socket->mutex);
    return TLSCoreSocketOpen(*socket) ? socket->socket : InvalidSocket;
}

void TLSCore::OnReady(bool, bool)
{
    SocketEvent events[2];
    size_t count = 0;
    SocketCallback callbackCopy;
    {
        std::lock_guard lock(mutex);
        if (draining)
        {
            DrainStep();
            return;
        }
        Advance();
        callbackCopy = callback;
        if (!callbackCopy)
            return;
        if (state == ConnectionState::Open)
        {
            if (!openedNotified)
            {
                openedNotified = true;
                events[count++] = SocketEvent::Opened;
            }
            if (!plaintext.empty())
                events[count++] = SocketEvent::Readable;
        }
        else if ((state == ConnectionState::Closed || state == ConnectionState::Failed) && !endNotified)
        {
            endNotified = true;
            events[count++] = state == ConnectionState::Closed ? SocketEvent::Closed : SocketEvent::Failed;
        }
    }
    for (size_t i = 0; i < count; ++i)
        callbackCopy(events[i]);
}

void TLSCore::CloseByOwner()
{
    if (draining)
        return;
    const bool wasOpen = state == ConnectionState::Open;
    if (wasOpen && engine != nullptr)
    {
        engine->Shutdown(output);
        Flush();
    }
    endNotified = true;
    if (state != ConnectionState::Failed)
        state = ConnectionState::Closed;
    bool linger = false;
    {
        std::lock_guard lock(socket->mutex);
        linger = wasOpen && !output.empty() && TLSCoreSocketOpen(*socket);
        if (!linger)
            socket->CloseSockets();
    }
    if (linger)
    {
        draining = true;
        lingerDeadline = NowNanoseconds() + SecureLingerNanoseconds;
    }
}

// The handle ----------------------------------------------------------------------------------------------

SecureConnection::~SecureConnection()
{
    Close();
    SocketCallback dropped;
    std::lock_guard lock(Core->mutex);
    dropped = std::move(Core->callback);
    Core->callback = nullptr;
}

uint8_t SecureConnection::GetState()
{
    std::lock_guard lock(Core->mutex);
    Core->Advance();
    return uint8_t(Core->state);
}

uint64_t SecureConnection::Send(std::span<const uint8_t> bytes)
{
    std::lock_guard lock(Core->mutex);
    Core->Advance();
    if (Core->state != ConnectionState::Open || Core->output.size() > SecureOutputLimit ||
        !Core->engine->CanEncrypt())
        return 0;
    std::string failure;
    if (!Core->engine->Encrypt(bytes, Core->output, failure))
    {
        Core->Fail(std::move(failure));
        return 0;
    }
    Core->Flush();
    return bytes.size();
}

uint64_t SecureConnection::Receive(std::span<uint8_t> bytes)
{
    std::lock_guard lock(Core->mutex);
    Core->Advance();
    if (Core->state != ConnectionState::Open)
        return 0;
    const size_t count = std::min(bytes.size(), Core->plaintext.size());
    if (count == 0)
        return 0;
    std::memcpy(bytes.data(), Core->plaintext.data(), count);
    Core->plaintext.Consume(count);
    if (Core->plaintext.empty())
        Core->Advance();
    return count;
}

std::string SecureConnection::GetError()
{
    std::lock_guard lock(Core->mutex);
    return Core->error;
}

void SecureConnection::Close()
{
    bool keep = false;
    {
        std::lock_guard lock(Core->mutex);
        const bool wasDraining = Core->draining;
        Core->CloseByOwner();
        keep = !wasDraining && Core->draining;
    }
    // The registry lock is never taken with a core lock held.
    if (keep)
        KeepUntilDrained(Core);
}

bool SecureConnection::GetPeerCertificateHash(CertificateHash& out)
{
    std::lock_guard lock(Core->mutex);
    return Core->engine != nullptr && Core->engine->PeerCertificateHash(out);
}

uint64_t SecureConnection::GetQueuedOutput()
{
    std::lock_guard lock(Core->mutex);
    return Core->output.size();
}

void SecureConnection::SetCallback(SocketCallback callback)
{
    SocketCallback dropped;
    std::lock_guard lock(Core->mutex);
    dropped = std::move(Core->callback);
    Core->callback = std::move(callback);
}

std::unique_ptr<SecureConnection> MakeSecureClient(std::string_view host, uint16_t port, TLSOptions options)
{
    auto core = std::make_shared<TLSCore>(MakeConnectingCore(host, port), uint8_t(0));
    if (options.serverName.empty())
        options.serverName = std::string(host);
    core->options = std::move(options);
    Watch(core->weak_from_this());
    return std::make_unique<SecureConnection>(std::move(core));
}

std::unique_ptr<SecureConnection> MakeSecureServer(std::unique_ptr<Connection> connection,
                                                   std::shared_ptr<TLSIdentity> identity)
{
    std::shared_ptr<SocketCore> socketCore = connection != nullptr ? connection->TakeCore() : nullptr;
    const bool hasConnection = socketCore != nullptr;
    if (!hasConnection)
        socketCore = std::make_shared<SocketCore>(SocketKind::Stream);
    auto core = std::make_shared<TLSCore>(std::move(socketCore), uint8_t(1));
    core->identity = std::move(identity);
    if (core->identity == nullptr)
    {
        core->state = ConnectionState::Failed;
        core->error = "no TLS identity";
    }
    else if (!hasConnection)
    {
        core->state = ConnectionState::Failed;
        core->error = "no connection to secure";
    }
    Watch(core->weak_from_this());
    return std::make_unique<SecureConnection>(std::move(core));
}
} // namespace Quillfern::Net
