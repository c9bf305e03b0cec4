// The socket layer over POSIX sockets: non-blocking, close-on-exec sockets; sends never raise SIGPIPE.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Net/SocketBackend.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quillfern::Net
{
namespace
{
std::atomic<int64_t (*)()> NetTestClock{nullptr};

std::mutex& NetResolverMutex()
{
    static std::mutex mutex;
    return mutex;
}
SocketBackend::ResolverFunction& NetResolverOverride()
{
    static SocketBackend::ResolverFunction resolver;
    return resolver;
}

int NetFd(uint64_t socket) { return static_cast<int>(socket); }

// The largest single send or receive, as the other platforms allow.
constexpr size_t NetMaxTransfer = 2147483647;

socklen_t NetToSockaddr(const Endpoint& endpoint, sockaddr_storage& storage)
{
    std::memset(&storage, 0, sizeof(storage));
    if (endpoint.family == 0)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(endpoint.port);
        std::memcpy(&v4->sin_addr, endpoint.address.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(endpoint.port);
    std::memcpy(&v6->sin6_addr, endpoint.address.data(), 16);
    return sizeof(sockaddr_in6);
}

Endpoint NetFromSockaddr(const sockaddr* address)
{
    Endpoint endpoint;
    if (address->sa_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(endpoint.address.data(), &v4->sin_addr, 4);
        endpoint.port = ntohs(v4->sin_port);
        endpoint.family = 0;
    }
    else if (address->sa_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(endpoint.address.data(), &v6->sin6_addr, 16);
        endpoint.port = ntohs(v6->sin6_port);
        endpoint.family = 1;
    }
    return endpoint;
}

bool NetIsWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

// A reset-type error ends the connection (Closed) rather than failing it.
bool NetIsReset(int code)
{
    return code == ECONNRESET || code == ECONNABORTED || code == ENETRESET || code == ESHUTDOWN || code == EPIPE;
}

std::string NetStripMessage(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}
} // namespace

int64_t NowNanoseconds()
{
    if (int64_t (*clock)() = NetTestClock.load())
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetClockForTesting(int64_t (*clock)()) { NetTestClock.store(clock); }

namespace SocketBackend
{
void SetResolverForTesting(ResolverFunction resolver)
{
    std::lock_guard lock(NetResolverMutex());
    NetResolverOverride() = std::move(resolver);
}

// POSIX sockets need no start-up; the check stays so callers read the same on every platform.
bool EnsureStarted(std::string&) { return true; }

std::string ErrorText(int code)
{
    char buffer[256] = {};
    // The GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* message = strerror_r(code, buffer, sizeof(buffer));
    std::string text = NetStripMessage(message != nullptr ? message : "");
    if (text.empty())
        text = "socket error";
    return fmt::format("{} ({})", text, code);
}

std::string ResolverErrorText(int code)
{
    std::string text = NetStripMessage(gai_strerror(code));
    if (text.empty())
        text = "resolver error";
    return fmt::format("{} ({})", text, code);
}

uint64_t Create(bool stream, bool ipv6, std::string& error)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = ErrorText(errno);
        return InvalidSocket;
    }
    if (ipv6)
    {
        int off = 0;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    return uint64_t(fd);
}

void Close(uint64_t socket)
{
    if (socket != InvalidSocket)
        ::close(NetFd(socket));
}

IOResult Connect(uint64_t socket, const Endpoint& endpoint, std::string& error)
{
    sockaddr_storage storage;
    const socklen_t length = NetToSockaddr(endpoint, storage);
    if (::connect(NetFd(socket), reinterpret_cast<sockaddr*>(&storage), length) == 0)
        return IOResult::Ok;
    const int code = errno;
    // An interrupted connect goes on in the background, exactly like one in progress.
    if (code == EINPROGRESS || code == EINTR || code == EAGAIN)
        return IOResult::WouldBlock;
    error = ErrorText(code);
    return IOResult::Failed;
}

IOResult CheckConnect(uint64_t socket, std::string& error)
{
    pollfd entry{NetFd(socket), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, 0);
    if (ready < 0)
    {
        error = ErrorText(errno);
        return IOResult::Failed;
    }
    if (ready == 0)
        return IOResult::WouldBlock;
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(NetFd(socket), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        pending = errno;
    if (pending != 0)
    {
        error = ErrorText(pending);
        return IOResult::Failed;
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
    {
        error = ErrorText(ECONNREFUSED);
        return IOResult::Failed;
    }
    return IOResult::Ok;
}

IOResult Send(uint64_t socket, std::span<const uint8_t> bytes, uint64_t& count, std::string& error)
{
    count = 0;
    if (bytes.empty())
        return IOResult::Ok;
    const ssize_t sent = ::send(NetFd(socket), bytes.data(), std::min(bytes.size(), NetMaxTransfer), MSG_NOSIGNAL);
    if (sent >= 0)
    {
        count = uint64_t(sent);
        return IOResult::Ok;
    }
    const int code = errno;
    if (NetIsWouldBlock(code))
        return IOResult::WouldBlock;
    error = ErrorText(code);
    return NetIsReset(code) ? IOResult::Closed : IOResult::Failed;
}

IOResult Receive(uint64_t socket, std::span<uint8_t> bytes, uint64_t& count, std::string& error)
{
    count = 0;
    const ssize_t received = ::recv(NetFd(socket), bytes.data(), std::min(bytes.size(), NetMaxTransfer), 0);
    if (received > 0)
    {
        count = uint64_t(received);
        return IOResult::Ok;
    }
    if (received == 0)
        return bytes.empty() ? IOResult::Ok : IOResult::Closed;
    const int code = errno;
    if (NetIsWouldBlock(code))
        return IOResult::WouldBlock;
    error = ErrorText(code);
    return NetIsReset(code) ? IOResult::Closed : IOResult::Failed;
}

bool Bind(uint64_t socket, const Endpoint& endpoint, std::string& error)
{
    sockaddr_storage storage;
    const socklen_t length = NetToSockaddr(endpoint, storage);
    if (::bind(NetFd(socket), reinterpret_cast<sockaddr*>(&storage), length) == 0)
        return true;
    error = ErrorText(errno);
    return false;
}

bool Listen(uint64_t socket, uint32_t backlog, std::string& error)
{
    const int depth = backlog >= 2147483647u ? SOMAXCONN : int(backlog);
    if (::listen(NetFd(socket), depth) == 0)
        return true;
    error = ErrorText(errno);
    return false;
}

IOResult Accept(uint64_t listener, uint64_t& socket, Endpoint& peer, std::string& error)
{
    socket = InvalidSocket;
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    const int fd = ::accept4(NetFd(listener), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
    {
        const int code = errno;
        // A peer that gave up before being accepted is the same as nothing pending.
        if (NetIsWouldBlock(code) || code == ECONNABORTED)
            return IOResult::WouldBlock;
        error = ErrorText(code);
        return IOResult::Failed;
    }
    socket = uint64_t(fd);
    peer = NetFromSockaddr(reinterpret_cast<sockaddr*>(&storage));
    return IOResult::Ok;
}

IOResult SendTo(uint64_t socket, const Endpoint& destination, std::span<const uint8_t> bytes, std::string& error)
{
    sockaddr_storage storage;
    const socklen_t length = NetToSockaddr(destination, storage);
    const ssize_t sent = ::sendto(NetFd(socket), bytes.data(), std::min(bytes.size(), NetMaxTransfer), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr*>(&storage), length);
    if (sent >= 0)
        return IOResult::Ok;
    const int code = errno;
    // An earlier datagram's port-unreachable report must not fail this send.
    if (NetIsWouldBlock(code) || code == ECONNREFUSED)
        return IOResult::WouldBlock;
    error = ErrorText(code);
    return IOResult::Failed;
}

IOResult ReceiveFrom(uint64_t socket, std::span<uint8_t> bytes, uint64_t& length, Endpoint& sender, std::string& error)
{
    length = 0;
    sockaddr_storage storage{};
    socklen_t addressLength = sizeof(storage);
    const ssize_t received = ::recvfrom(NetFd(socket), bytes.data(), std::min(bytes.size(), NetMaxTransfer), 0,
                                        reinterpret_cast<sockaddr*>(&storage), &addressLength);
    if (received >= 0)
    {
        // Without MSG_TRUNC a longer datagram comes back cut to the buffer, with the buffer's size.
        length = uint64_t(received);
        sender = NetFromSockaddr(reinterpret_cast<sockaddr*>(&storage));
        return IOResult::Ok;
    }
    const int code = errno;
    if (NetIsWouldBlock(code) || code == ECONNREFUSED)
        return IOResult::WouldBlock;
    error = ErrorText(code);
    return IOResult::Failed;
}

namespace
{
// getsockname or getpeername into an endpoint; false for a failed call or another family.
bool NetReadSocketName(int (*read)(int, sockaddr*, socklen_t*), uint64_t socket, Endpoint& out)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (read(NetFd(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return false;
    if (storage.ss_family != AF_INET && storage.ss_family != AF_INET6)
        return false;
    out = NetFromSockaddr(reinterpret_cast<sockaddr*>(&storage));
    return true;
}
} // namespace

bool GetLocalEndpoint(uint64_t socket, Endpoint& out) { return NetReadSocketName(&::getsockname, socket, out); }

bool GetPeerEndpoint(uint64_t socket, Endpoint& out) { return NetReadSocketName(&::getpeername, socket, out); }

void SetNoDelay(uint64_t socket, bool enabled)
{
    int value = enabled ? 1 : 0;
    (void)::setsockopt(NetFd(socket), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

void Poll(std::span<PollEntry> entries)
{
    if (entries.empty())
        return;
    std::pmr::vector<pollfd> set(Memory::GetResource(MemoryTag::Platform));
    set.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        set[i] = pollfd{NetFd(entries[i].socket), POLLIN, 0};
    if (::poll(set.data(), nfds_t(set.size()), 0) < 0)
        return;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const short events = set[i].revents;
        entries[i].readable = (events & (POLLIN | POLLERR | POLLHUP)) != 0;
        entries[i].error = (events & (POLLERR | POLLNVAL)) != 0;
    }
}

bool Resolve(std::string_view host, uint16_t port, std::vector<Endpoint>& out, std::string& error)
{
    out.clear();
    {
        ResolverFunction resolver;
        {
            std::lock_guard lock(NetResolverMutex());
            resolver = NetResolverOverride();
        }
        if (resolver)
            return resolver(host, port, out, error);
    }
    if (!EnsureStarted(error))
        return false;
    const std::string hostText(host);
    const std::string portText = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &list);
    if (code != 0)
    {
        error = code == EAI_SYSTEM ? ErrorText(errno) : ResolverErrorText(code);
        return false;
    }
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next)
    {
        if (entry->ai_addr == nullptr || (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
            continue;
        out.push_back(NetFromSockaddr(entry->ai_addr));
    }
    ::freeaddrinfo(list);
    if (out.empty())
    {
        error = fmt::format("no address for '{}'", host);
        return false;
    }
    return true;
}

bool ParseAddress(std::string_view text, Endpoint& inOut)
{
    // inet_pton wants a terminated string; anything longer than an address text is not one.
    if (text.size() >= 64 || text.find('\0') != std::string_view::npos)
        return false;
    char buffer[64] = {};
    std::memcpy(buffer, text.data(), text.size());
    std::array<uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, buffer, bytes.data()) == 1)
    {
        inOut.address = bytes;
        inOut.family = 0;
        return true;
    }
    bytes = {};
    if (::inet_pton(AF_INET6, buffer, bytes.data()) == 1)
    {
        inOut.address = bytes;
        inOut.family = 1;
        return true;
    }
    return false;
}

std::string FormatAddress(const Endpoint& endpoint)
{
    char buffer[65] = {};
    if (::inet_ntop(endpoint.family == 0 ? AF_INET : AF_INET6, endpoint.address.data(), buffer, sizeof(buffer)) == nullptr)
        return {};
    return buffer;
}
} // namespace SocketBackend
} // namespace Quillfern::Net
