#pragma once
// The thin layer between the Net module's cores and the system's sockets. Every call maps the system's
// outcome onto one of four results, and every error onto one text ("{message} ({code})"); no call waits.

#include <Quillfern/Net/Endpoint.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern::Net
{
enum class IOResult : uint8_t
{
    Ok = 0,
    WouldBlock = 1, // nothing could be done now; try again later
    Closed = 2,     // the peer ended or reset the connection
    Failed = 3,     // an error; the error text is filled in
};

inline constexpr uint64_t InvalidSocket = ~uint64_t(0);

// One socket of the frame poll.
struct PollEntry
{
    uint64_t socket = InvalidSocket;
    bool readable = false;
    bool error = false;
};

// The steady clock every connect attempt and HTTP deadline is measured with, in nanoseconds. Tests
// install their own to step through time limits without sleeping; null restores the system clock.
int64_t NowNanoseconds();
void SetClockForTesting(int64_t (*clock)());

namespace SocketBackend
{
// Name resolution as a replaceable function, so tests can hand out loopback address lists.
using ResolverFunction =
    std::function<bool(std::string_view host, uint16_t port, std::vector<Endpoint>& out, std::string& error)>;
// Null restores the system resolver.
void SetResolverForTesting(ResolverFunction resolver);

bool EnsureStarted(std::string& error);
// "Connection refused (111)": the system's message without trailing full stops or line ends, then the code.
std::string ErrorText(int code);
// The resolver's message and its code: "Name or service not known (-2)".
std::string ResolverErrorText(int code);

// Non-blocking, close-on-exec; an IPv6 socket also carries IPv4 as mapped addresses.
uint64_t Create(bool stream, bool ipv6, std::string& error);
void Close(uint64_t socket);
IOResult Connect(uint64_t socket, const Endpoint& endpoint, std::string& error);
// Whether a pending connect finished: Ok connected, WouldBlock still pending, Failed with the reason.
IOResult CheckConnect(uint64_t socket, std::string& error);
IOResult Send(uint64_t socket, std::span<const uint8_t> bytes, uint64_t& count, std::string& error);
IOResult Receive(uint64_t socket, std::span<uint8_t> bytes, uint64_t& count, std::string& error);
bool Bind(uint64_t socket, const Endpoint& endpoint, std::string& error);
// A backlog of 2147483647 or more asks for the system maximum.
bool Listen(uint64_t socket, uint32_t backlog, std::string& error);
IOResult Accept(uint64_t listener, uint64_t& socket, Endpoint& peer, std::string& error);
IOResult SendTo(uint64_t socket, const Endpoint& destination, std::span<const uint8_t> bytes, std::string& error);
// A datagram longer than the span is cut to it and reported with the span's size.
IOResult ReceiveFrom(uint64_t socket, std::span<uint8_t> bytes, uint64_t& length, Endpoint& sender, std::string& error);
bool GetLocalEndpoint(uint64_t socket, Endpoint& out);
bool GetPeerEndpoint(uint64_t socket, Endpoint& out);
void SetNoDelay(uint64_t socket, bool enabled);
// One zero-time poll for normal data over every entry; a failed poll leaves every flag false.
void Poll(std::span<PollEntry> entries);
// The system's address order, both families; false with "no address for '{host}'" when none is usable.
bool Resolve(std::string_view host, uint16_t port, std::vector<Endpoint>& out, std::string& error);
// A numeric address, IPv4 first, then IPv6; the endpoint's port is kept.
bool ParseAddress(std::string_view text, Endpoint& inOut);
std::string FormatAddress(const Endpoint& endpoint);
} // namespace SocketBackend
} // namespace Quillfern::Net
