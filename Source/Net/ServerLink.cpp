#include "Net/ServerLink.h"

#include "Net/Endpoints.h"
#include "OS/OS.h"

#include <Quillfern/Net/Sockets.h>
#include <Quillfern/Net/TLS.h>

#include <algorithm>
#include <cstring>

namespace Net = Quillfern::Net;

namespace
{
constexpr size_t LinkReceiveStep = 16384;
constexpr size_t LinkDatagramLimit = 2048;
// What one poll takes from an open stream: enough for the largest frame at once, while a server that sends
// faster than the client reads is held back by the stream instead of filling the frame queue without end.
constexpr size_t LinkPollReceiveLimit = size_t(ServerLink::MaxFrameLength) + 4;

// The pinned TLS connection of a real link.
class TlsLinkStream final : public LinkStream
{
public:
    explicit TlsLinkStream(std::unique_ptr<Net::SecureConnection> connection) : Connection(std::move(connection))
    {
        // The frame poll advances only cores that have a callback; the link reads in its own Poll.
        Connection->SetCallback([](Net::SocketEvent) {});
    }
    Status GetStatus() override { return Status(Connection->GetState()); }
    bool Send(std::span<const uint8_t> bytes) override { return Connection->Send(bytes) == bytes.size(); }
    uint64_t Receive(std::span<uint8_t> bytes) override { return Connection->Receive(bytes); }
    std::string GetError() override { return Connection->GetError(); }
    void Close() override { Connection->Close(); }

private:
    std::unique_ptr<Net::SecureConnection> Connection;
};

uint32_t LinkReadU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}
} // namespace

bool ReplayWindow::Accept(uint32_t counter)
{
    if (counter == 0)
        return false;
    if (counter > newest)
    {
        const uint32_t shift = counter - newest;
        bits = shift < 64 ? (bits << shift) | 1 : 1;
        newest = counter;
        return true;
    }
    const uint32_t behind = newest - counter;
    if (behind >= 64 || (bits >> behind & 1) != 0)
        return false;
    bits |= uint64_t(1) << behind;
    return true;
}

namespace DatagramTag
{
size_t Append(std::span<const uint8_t, 32> key, std::span<uint8_t> buffer, size_t n, uint32_t counter)
{
    for (int i = 0; i < 4; ++i)
        buffer[n + i] = uint8_t(counter >> (8 * i));
    uint8_t mac[32];
    OS::HmacSha256(key, buffer.first(n + 4), mac);
    std::memcpy(buffer.data() + n + 4, mac, 8);
    return n + Overhead;
}

bool Verify(std::span<const uint8_t, 32> key, std::span<const uint8_t> datagram, uint32_t& counter)
{
    counter = 0;
    if (datagram.size() <= Overhead)
        return false;
    uint8_t mac[32];
    if (!OS::HmacSha256(key, datagram.first(datagram.size() - 8), mac))
        return false;
    const uint8_t* tag = datagram.data() + datagram.size() - 8;
    uint8_t difference = 0;
    for (size_t i = 0; i < 8; ++i)
        difference |= uint8_t(mac[i] ^ tag[i]);
    if (difference != 0)
        return false;
    counter = LinkReadU32(datagram.data() + datagram.size() - Overhead);
    return true;
}
} // namespace DatagramTag

bool DecodeBase64Pin(std::string_view text, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    uint32_t gathered = 0;
    uint32_t bitCount = 0;
    for (char c : text)
    {
        uint32_t value;
        if (c >= 'A' && c <= 'Z')
            value = uint32_t(c - 'A');
        else if (c >= 'a' && c <= 'z')
            value = uint32_t(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            value = uint32_t(c - '0' + 52);
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=')
            break;
        else
            return false;
        gathered = (gathered << 6 | value) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            bytes.push_back(uint8_t(gathered >> bitCount));
        }
    }
    return true;
}

ServerLink::ServerLink() = default;

ServerLink::~ServerLink() { Close(); }

void ServerLink::Connect(const Target& target) { Start(target, nullptr, true); }

void ServerLink::ConnectOver(const Target& target, std::unique_ptr<LinkStream> stream)
{
    Start(target, std::move(stream), false);
}

bool ServerLink::OpenDatagramSocket(bool ipv6)
{
    std::string socketError;
    udp = Net::OpenDatagram(Net::Endpoint(0, ipv6 ? 1 : 0), &socketError);
    udpDualStack = udp != nullptr && ipv6;
    if (udp == nullptr)
    {
        error = socketError;
        return false;
    }
    udp->SetCallback([](Net::SocketEvent) {});
    return true;
}

void ServerLink::Start(const Target& target, std::unique_ptr<LinkStream> stream, bool makeStream)
{
    Close();
    host = target.host;
    tcpPort = target.tcpPort;
    udpPort = target.udpPort;
    pinText = target.pin;
    state = State::Connecting;
    error.clear();
    receiveBuffer.clear();
    outputBuffer.clear();
    frames.clear();
    datagrams.clear();
    keysSet = false;
    sendCounter = 0;
    replay = {};
    endpointResolved = false;

    std::vector<uint8_t> pin;
    if (!DecodeBase64Pin(pinText, pin) || pin.size() != 32)
    {
        error = "the ticket's certificate pin doesn't read";
        state = State::Failed;
        return;
    }
    if (makeStream)
    {
        Net::TLSOptions options;
        // The certificate is judged by its pin alone; the name is the game's own whatever host is used.
        options.serverName = std::string(Endpoints::BuiltInGameHost());
        std::memcpy(options.pinnedHash.data(), pin.data(), 32);
        options.pinned = true;
        auto connection = Net::MakeSecureClient(host, tcpPort, std::move(options));
        if (connection != nullptr)
            tls = std::make_unique<TlsLinkStream>(std::move(connection));
    }
    else
        tls = std::move(stream);
    // A dual-stack socket reaches the server whichever family its name resolves to; where the system
    // has no IPv6 the IPv4 socket stands in, and Poll reopens it should the server be IPv6 only.
    error.clear();
    if (!OpenDatagramSocket(true))
        OpenDatagramSocket(false);
    if (tls == nullptr || udp == nullptr)
    {
        if (error.empty())
            error = "no socket";
        state = State::Failed;
        if (tls != nullptr)
            tls->Close();
        return;
    }
    error.clear();
}

void ServerLink::Close()
{
    if (tls != nullptr)
        tls->Close();
    tls.reset();
    if (udp != nullptr)
        udp->Close();
    udp.reset();
    endpointResolved = false;
    if (state == State::Connecting || state == State::Open)
        state = State::Ended;
}

void ServerLink::Fail(std::string text)
{
    error = std::move(text);
    state = State::Failed;
    if (tls != nullptr)
        tls->Close();
}

void ServerLink::Poll()
{
    if (tls == nullptr || (state != State::Connecting && state != State::Open))
        return;
    switch (tls->GetStatus())
    {
    case LinkStream::Status::Connecting:
        return;
    case LinkStream::Status::Closed:
        ReadFrames(true);
        // The last bytes may have failed the link (a frame past the limit); that failure stands.
        if (state != State::Failed)
            state = State::Ended;
        return;
    case LinkStream::Status::Failed:
        error = tls->GetError();
        if (error.empty())
            error = "the game server didn't answer";
        state = State::Failed;
        tls->Close();
        return;
    case LinkStream::Status::Open:
        break;
    }
    if (state == State::Connecting)
    {
        uint8_t address[16];
        bool isIPv6 = false;
        if (!OS::ResolveHost(host.c_str(), address, isIPv6))
        {
            Fail("the game server's address doesn't resolve");
            return;
        }
        if (isIPv6 && !udpDualStack && !OpenDatagramSocket(true))
        {
            Fail(error.empty() ? "no socket" : error);
            return;
        }
        serverEndpoint = Net::Endpoint(udpPort, isIPv6 ? 1 : 0);
        std::memcpy(serverEndpoint.address.data(), address, isIPv6 ? 16 : 4);
        endpointResolved = true;
        state = State::Open;
    }
    Flush();
    ReadFrames(false);
    ReadDatagrams();
}

void ServerLink::ReadFrames(bool remaining)
{
    if (tls == nullptr)
        return;
    uint8_t step[LinkReceiveStep];
    for (size_t received = 0; remaining || received < LinkPollReceiveLimit;)
    {
        const uint64_t count = tls->Receive(step);
        if (count == 0)
            break;
        receiveBuffer.insert(receiveBuffer.end(), step, step + count);
        received += size_t(count);
    }
    size_t at = 0;
    const size_t size = receiveBuffer.size();
    const uint8_t* bytes = receiveBuffer.data();
    while (size - at >= 4)
    {
        const uint32_t length = LinkReadU32(bytes + at);
        if (length > MaxFrameLength)
        {
            Fail("a frame past the size limit");
            break;
        }
        if (size - at - 4 < length)
            break;
        frames.emplace_back(bytes + at + 4, bytes + at + 4 + length);
        at += 4 + size_t(length);
    }
    receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + std::ptrdiff_t(at));
}

void ServerLink::Flush()
{
    if (tls == nullptr || outputBuffer.empty())
        return;
    if (tls->Send(outputBuffer))
        outputBuffer.clear();
}

void ServerLink::SendFrame(std::span<const uint8_t> payload)
{
    const uint32_t length = uint32_t(payload.size());
    const uint8_t prefix[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    outputBuffer.insert(outputBuffer.end(), prefix, prefix + 4);
    outputBuffer.insert(outputBuffer.end(), payload.begin(), payload.end());
    if (state == State::Open && tls != nullptr)
        Flush();
}

bool ServerLink::NextFrame(std::vector<uint8_t>& out)
{
    if (frames.empty())
        return false;
    out = std::move(frames.front());
    frames.pop_front();
    return true;
}

void ServerLink::SetDatagramKeys(std::span<const uint8_t> send, std::span<const uint8_t> receive)
{
    if (send.size() != 32 || receive.size() != 32)
        return;
    std::memcpy(sendKey.data(), send.data(), 32);
    std::memcpy(receiveKey.data(), receive.data(), 32);
    keysSet = true;
    sendCounter = 0;
    replay = {};
}

void ServerLink::SendDatagram(std::span<const uint8_t> payload)
{
    if (!keysSet || udp == nullptr || !endpointResolved)
        return;
    std::vector<uint8_t> buffer(payload.size() + DatagramTag::Overhead, 0);
    std::memcpy(buffer.data(), payload.data(), payload.size());
    ++sendCounter;
    DatagramTag::Append(sendKey, buffer, payload.size(), sendCounter);
    udp->SendTo(serverEndpoint, buffer);
}

void ServerLink::ReadDatagrams()
{
    if (udp == nullptr || !endpointResolved)
        return;
    uint8_t buffer[LinkDatagramLimit];
    for (;;)
    {
        Net::Endpoint sender;
        const uint64_t length = udp->ReceiveFrom(buffer, sender);
        if (length == 0)
            break;
        const std::span<const uint8_t> datagram(buffer, size_t(length));
        uint32_t counter = 0;
        if (!(sender == serverEndpoint) || !keysSet || !DatagramTag::Verify(receiveKey, datagram, counter) ||
            !replay.Accept(counter))
            continue;
        datagrams.emplace_back(buffer, buffer + length - DatagramTag::Overhead);
    }
}

bool ServerLink::NextDatagram(std::vector<uint8_t>& out)
{
    if (datagrams.empty())
        return false;
    out = std::move(datagrams.front());
    datagrams.pop_front();
    return true;
}

uint16_t ServerLink::DatagramPort() const { return udp != nullptr ? udp->GetPort() : 0; }
