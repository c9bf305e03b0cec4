#pragma once
// ServerLink: one connection to a game server. A TLS stream pinned to the certificate hash of the game
// ticket carries [u32 length][payload] frames both ways; a UDP socket carries datagrams that end in a
// u32 counter and the first 8 bytes of HMAC-SHA256 over the rest, checked against a 64-entry replay
// window. The link buffers what it sends until the stream takes it, queues what it receives for its
// owner, and keeps a failure text. It logs nothing; its owner polls it once per update, on the main
// thread, and reads State and Error directly.
//
//   link.Connect({host, 25567, 25568, pinBase64});
//   link.SendFrame(hello);               // queued until the stream opens
//   each update: link.Poll(); while (link.NextFrame(frame)) ...; while (link.NextDatagram(d)) ...
#include <Quillfern/Net/Endpoint.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Quillfern::Net
{
class DatagramSocket;
}

// The counters of received datagrams: newest accepted, and bit d set when newest - d was accepted.
struct ReplayWindow
{
    uint32_t newest = 0;
    uint64_t bits = 0;
    // Refuses 0, a counter seen before, and one 64 or more behind the newest.
    bool Accept(uint32_t counter);
};

namespace DatagramTag
{
inline constexpr size_t Overhead = 12; // u32 counter + 8-byte tag
// buffer holds the payload in its first n bytes and has room for 12 more: writes the counter and the
// tag after it and returns n + 12.
size_t Append(std::span<const uint8_t, 32> key, std::span<uint8_t> buffer, size_t n, uint32_t counter);
// True when the datagram (longer than 12 bytes) carries a valid tag; counter is then its counter, else 0.
// The tag is compared in constant time, so its timing tells a forger nothing about a partial match.
bool Verify(std::span<const uint8_t, 32> key, std::span<const uint8_t> datagram, uint32_t& counter);
} // namespace DatagramTag

// The byte stream under a link: the pinned TLS connection, or a stand-in in tests and benchmarks.
class LinkStream
{
public:
    enum class Status : uint8_t { Connecting = 0, Open = 1, Closed = 2, Failed = 3 };
    virtual ~LinkStream() = default;
    virtual Status GetStatus() = 0;
    // The whole span or nothing.
    virtual bool Send(std::span<const uint8_t> bytes) = 0;
    virtual uint64_t Receive(std::span<uint8_t> bytes) = 0;
    virtual std::string GetError() = 0;
    virtual void Close() = 0;
};

class ServerLink
{
public:
    enum class State : uint8_t { Idle = 0, Connecting = 1, Open = 2, Failed = 3, Ended = 4 };

    struct Target
    {
        std::string host;
        uint16_t tcpPort = 25567;
        uint16_t udpPort = 25568;
        std::string pin; // base64 of the certificate's SHA-256
    };

    static constexpr uint32_t MaxFrameLength = 4194304;

    ServerLink();
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    void Connect(const Target& target);
    // As Connect, over a stream the caller made (tests and benchmarks); the pin is still checked.
    void ConnectOver(const Target& target, std::unique_ptr<LinkStream> stream);
    // Connecting or Open becomes Ended; Failed, Ended and Idle stay.
    void Close();
    void Fail(std::string text);
    void Poll();
    void SendFrame(std::span<const uint8_t> payload);
    bool NextFrame(std::vector<uint8_t>& out);
    void SetDatagramKeys(std::span<const uint8_t> sendKey, std::span<const uint8_t> receiveKey);
    void SendDatagram(std::span<const uint8_t> payload);
    bool NextDatagram(std::vector<uint8_t>& out);

    // The local port of the datagram socket (0 without one).
    uint16_t DatagramPort() const;
    const Quillfern::Net::Endpoint& ServerEndpoint() const { return serverEndpoint; }
    bool DatagramKeysSet() const { return keysSet; }

    State state = State::Idle;
    std::string error;

private:
    void Start(const Target& target, std::unique_ptr<LinkStream> stream, bool makeStream);
    bool OpenDatagramSocket(bool ipv6);
    // Cuts received bytes into frames; an open stream gives at most about one largest frame a poll, a
    // closed one everything it still holds (remaining).
    void ReadFrames(bool remaining);
    void Flush();
    void ReadDatagrams();

    std::unique_ptr<LinkStream> tls;
    std::unique_ptr<Quillfern::Net::DatagramSocket> udp;
    bool udpDualStack = false;
    Quillfern::Net::Endpoint serverEndpoint;
    bool endpointResolved = false;
    std::string host;
    uint16_t tcpPort = 25567;
    uint16_t udpPort = 25568;
    std::string pinText;
    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> outputBuffer;
    std::deque<std::vector<uint8_t>> frames;
    std::deque<std::vector<uint8_t>> datagrams;
    std::array<uint8_t, 32> sendKey{};
    std::array<uint8_t, 32> receiveKey{};
    bool keysSet = false;
    uint32_t sendCounter = 0;
    ReplayWindow replay;
};

// Standard base64 (A-Z a-z 0-9 + /), stopping at the first '='; false on any other character.
bool DecodeBase64Pin(std::string_view text, std::vector<uint8_t>& bytes);
