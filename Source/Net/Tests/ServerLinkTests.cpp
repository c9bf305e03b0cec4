#include <gtest/gtest.h>

#include "GameNetTestSupport.h"

#include "OS/OS.h"

#include <Quillfern/Net/Sockets.h>
#include <Quillfern/Net/Watch.h>

#include <chrono>
#include <thread>

namespace
{
using GameNetTesting::MemoryStream;
namespace Net = Quillfern::Net;

// A link over a memory stream to 127.0.0.1 (or another host) with the given datagram port.
struct LinkFixture
{
    explicit LinkFixture(uint16_t udpPort = 25568, std::string host = "127.0.0.1")
    {
        auto owned = std::make_unique<MemoryStream>();
        stream = owned.get();
        link.ConnectOver({host, 25567, udpPort, GameNetTesting::TestPin()}, std::move(owned));
    }
    void Open()
    {
        stream->status = LinkStream::Status::Open;
        link.Poll();
    }
    std::vector<std::vector<uint8_t>> Frames()
    {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> frame;
        while (link.NextFrame(frame))
            out.push_back(frame);
        return out;
    }
    ServerLink link;
    MemoryStream* stream = nullptr;
};

std::vector<uint8_t> Framed(std::initializer_list<uint8_t> payload)
{
    std::vector<uint8_t> out{uint8_t(payload.size()), 0, 0, 0};
    out.insert(out.end(), payload);
    return out;
}

TEST(ReplayWindow, RefusesRepeatsZeroAndTheFarPast)
{
    ReplayWindow window;
    EXPECT_FALSE(window.Accept(0));
    EXPECT_TRUE(window.Accept(5));
    EXPECT_TRUE(window.Accept(3));
    EXPECT_FALSE(window.Accept(3));
    EXPECT_TRUE(window.Accept(70));
    EXPECT_EQ(window.bits, 1u);
    EXPECT_FALSE(window.Accept(5));
    EXPECT_TRUE(window.Accept(7));
    EXPECT_FALSE(window.Accept(7));
}

TEST(DatagramTag, AppendThenVerifyAndTamper)
{
    std::array<uint8_t, 32> key{};
    key[0] = 1;
    std::vector<uint8_t> buffer{6, 1, 2, 3};
    buffer.resize(4 + 12);
    EXPECT_EQ(DatagramTag::Append(key, buffer, 4, 42), 16u);
    uint32_t counter = 0;
    EXPECT_TRUE(DatagramTag::Verify(key, buffer, counter));
    EXPECT_EQ(counter, 42u);
    for (size_t at : {size_t(0), size_t(5), size_t(15)})
    {
        std::vector<uint8_t> tampered = buffer;
        tampered[at] ^= 1;
        EXPECT_FALSE(DatagramTag::Verify(key, tampered, counter));
        EXPECT_EQ(counter, 0u);
    }
    EXPECT_FALSE(DatagramTag::Verify(key, std::span(buffer).first(12), counter));
}

TEST(ServerLink, PinsThatDontReadFailWithoutSockets)
{
    struct Case { const char* Pin; bool Reads; };
    const Case cases[] = {
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", true},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", true},
        {"AAECAwQFBgcICQoLDA0ODxAREhMU FRYXGBkaGxwdHh8=", false},
        {"AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8=", false},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", false}, // 31 bytes
        {"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Pin);
        ServerLink link;
        link.ConnectOver({"127.0.0.1", 1, 2, c.Pin}, std::make_unique<MemoryStream>());
        EXPECT_EQ(link.state, c.Reads ? ServerLink::State::Connecting : ServerLink::State::Failed);
        if (!c.Reads)
        {
            EXPECT_EQ(link.error, "the ticket's certificate pin doesn't read");
            EXPECT_EQ(link.DatagramPort(), 0);
        }
    }
}

TEST(ServerLink, FramesQueuedWhileConnectingGoOutInOrderOnceOpen)
{
    LinkFixture f;
    f.link.SendFrame(std::vector<uint8_t>{2, 'a'});
    f.link.SendFrame(std::vector<uint8_t>{0, 0});
    f.link.Poll();
    EXPECT_TRUE(f.stream->sent.empty());
    EXPECT_EQ(f.link.state, ServerLink::State::Connecting);
    f.Open();
    EXPECT_EQ(f.link.state, ServerLink::State::Open);
    EXPECT_EQ(f.stream->sent, (std::vector<uint8_t>{2, 0, 0, 0, 2, 'a', 2, 0, 0, 0, 0, 0}));

    // A stream that refuses keeps the whole buffer for the next try.
    f.stream->refuse = true;
    f.link.SendFrame(std::vector<uint8_t>{8});
    f.stream->refuse = false;
    f.stream->sent.clear();
    f.link.Poll();
    EXPECT_EQ(f.stream->sent, (std::vector<uint8_t>{1, 0, 0, 0, 8}));
}

TEST(ServerLink, FramesAreCutAcrossPolls)
{
    LinkFixture f;
    f.Open();
    const std::vector<uint8_t> bytes = Framed({8, 'x'});
    f.stream->incoming.assign(bytes.begin(), bytes.begin() + 3);
    f.link.Poll();
    EXPECT_TRUE(f.Frames().empty());
    f.stream->incoming.assign(bytes.begin() + 3, bytes.end());
    const std::vector<uint8_t> empty = Framed({});
    f.stream->incoming.insert(f.stream->incoming.end(), empty.begin(), empty.end());
    f.link.Poll();
    EXPECT_EQ(f.Frames(), (std::vector<std::vector<uint8_t>>{{8, 'x'}, {}}));
}

// A server that sends faster than the client reads: one poll takes at most one largest frame's worth,
// so the queue cannot grow with everything the server manages to push, and the rest follows in order.
TEST(ServerLink, OnePollTakesAtMostOneLargestFrameOfBytes)
{
    LinkFixture f;
    f.Open();
    const size_t flood = 3 * (size_t(ServerLink::MaxFrameLength) + 4);
    f.stream->incoming.assign(flood, 0); // empty frames, four bytes each
    f.link.Poll();
    const size_t first = f.Frames().size();
    EXPECT_LE(first, (size_t(ServerLink::MaxFrameLength) + 4 + 16384) / 4);
    size_t total = first;
    for (int poll = 0; poll < 8; ++poll)
    {
        f.link.Poll();
        total += f.Frames().size();
    }
    EXPECT_EQ(total, flood / 4);
}

TEST(ServerLink, TheFrameSizeLimit)
{
    {
        LinkFixture f;
        f.Open();
        f.stream->Frame(std::vector<uint8_t>(ServerLink::MaxFrameLength, 7));
        f.link.Poll();
        EXPECT_EQ(f.link.state, ServerLink::State::Open);
        ASSERT_EQ(f.Frames().size(), 1u);
    }
    {
        LinkFixture f;
        f.Open();
        f.stream->incoming = {0x01, 0x00, 0x40, 0x00, 9};
        f.link.Poll();
        EXPECT_EQ(f.link.state, ServerLink::State::Failed);
        EXPECT_EQ(f.link.error, "a frame past the size limit");
        EXPECT_TRUE(f.stream->closed);
    }
    {
        // The server closes right after an oversize length: the failure is what the owner must see.
        LinkFixture f;
        f.Open();
        f.stream->incoming = Framed({8, 'a'});
        f.stream->incoming.insert(f.stream->incoming.end(), {0x01, 0x00, 0x40, 0x00});
        f.stream->status = LinkStream::Status::Closed;
        f.link.Poll();
        EXPECT_EQ(f.link.state, ServerLink::State::Failed);
        EXPECT_EQ(f.link.error, "a frame past the size limit");
        EXPECT_EQ(f.Frames().size(), 1u);
    }
}

TEST(ServerLink, StreamEndsAndFailures)
{
    struct Case { const char* Name; LinkStream::Status Status; const char* Failure; ServerLink::State State; const char* Error; };
    const Case cases[] = {
        {"closed", LinkStream::Status::Closed, "", ServerLink::State::Ended, ""},
        {"failed with text", LinkStream::Status::Failed, "certificate doesn't match pinned hash", ServerLink::State::Failed,
         "certificate doesn't match pinned hash"},
        {"failed without text", LinkStream::Status::Failed, "", ServerLink::State::Failed, "the game server didn't answer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LinkFixture f;
        f.stream->status = c.Status;
        f.stream->failure = c.Failure;
        f.link.Poll();
        EXPECT_EQ(f.link.state, c.State);
        EXPECT_EQ(f.link.error, c.Error);
        f.link.Poll();
        EXPECT_EQ(f.link.state, c.State);
    }
    LinkFixture unresolved(25568, "no-such-host.invalid");
    unresolved.Open();
    EXPECT_EQ(unresolved.link.state, ServerLink::State::Failed);
    EXPECT_EQ(unresolved.link.error, "the game server's address doesn't resolve");

    LinkFixture closed;
    closed.link.Close();
    EXPECT_EQ(closed.link.state, ServerLink::State::Ended);
    closed.link.SendFrame(std::vector<uint8_t>{1});
    closed.link.Close();
    EXPECT_EQ(closed.link.state, ServerLink::State::Ended);
}

// A UDP peer standing in for the server's datagram port.
struct DatagramPeer
{
    explicit DatagramPeer(uint8_t family = 0)
    {
        socket = Net::OpenDatagram(Net::Endpoint::Loopback(0, family), &error);
    }
    std::vector<uint8_t> Receive(Net::Endpoint& sender)
    {
        uint8_t buffer[2048];
        for (int i = 0; i < 500; ++i)
        {
            const uint64_t n = socket->ReceiveFrom(buffer, sender);
            if (n > 0)
                return {buffer, buffer + n};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return {};
    }
    std::unique_ptr<Net::DatagramSocket> socket;
    std::string error;
};

std::vector<uint8_t> Tagged(const std::array<uint8_t, 32>& key, std::vector<uint8_t> payload, uint32_t counter)
{
    const size_t n = payload.size();
    payload.resize(n + 12);
    DatagramTag::Append(key, payload, n, counter);
    return payload;
}

std::vector<std::vector<uint8_t>> DrainDatagrams(ServerLink& link, size_t wanted)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> datagram;
    for (int i = 0; i < 200 && out.size() < wanted; ++i)
    {
        link.Poll();
        while (link.NextDatagram(datagram))
            out.push_back(datagram);
        if (out.size() < wanted)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more poll catches anything that should not have been delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    link.Poll();
    while (link.NextDatagram(datagram))
        out.push_back(datagram);
    return out;
}

TEST(ServerLink, DatagramsAreTaggedCountedAndChecked)
{
    DatagramPeer server;
    ASSERT_NE(server.socket, nullptr) << server.error;
    LinkFixture f(server.socket->GetPort());
    std::array<uint8_t, 32> sendKey{}, receiveKey{};
    sendKey.fill(0x11);
    receiveKey.fill(0x22);

    f.link.SendDatagram(std::vector<uint8_t>{0}); // no keys, no address yet: nothing
    f.Open();
    f.link.SendDatagram(std::vector<uint8_t>{0});
    f.link.SetDatagramKeys(sendKey, std::span(receiveKey).first(31));
    EXPECT_FALSE(f.link.DatagramKeysSet());
    f.link.SetDatagramKeys(sendKey, receiveKey);
    f.link.SendDatagram(std::vector<uint8_t>{2, 9});

    Net::Endpoint client;
    std::vector<uint8_t> got = server.Receive(client);
    ASSERT_EQ(got.size(), 14u);
    uint32_t counter = 0;
    EXPECT_TRUE(DatagramTag::Verify(sendKey, got, counter));
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(client.port, f.link.DatagramPort());

    // Fresh keys restart the counter and the window.
    f.link.SetDatagramKeys(sendKey, receiveKey);
    f.link.SendDatagram(std::vector<uint8_t>{0});
    got = server.Receive(client);
    EXPECT_TRUE(DatagramTag::Verify(sendKey, got, counter));
    EXPECT_EQ(counter, 1u);

    const Net::Endpoint linkAddress = Net::Endpoint::Loopback(f.link.DatagramPort(), 0);
    DatagramPeer otherPort;
    ASSERT_NE(otherPort.socket, nullptr);
    server.socket->SendTo(linkAddress, Tagged(receiveKey, {6, 1}, 5));
    otherPort.socket->SendTo(linkAddress, Tagged(receiveKey, {6, 2}, 6));     // wrong port
    server.socket->SendTo(linkAddress, Tagged(sendKey, {6, 3}, 7));           // wrong key
    server.socket->SendTo(linkAddress, Tagged(receiveKey, {6, 4}, 5));        // replay
    server.socket->SendTo(linkAddress, std::vector<uint8_t>(12, 0));          // too short
    server.socket->SendTo(linkAddress, Tagged(receiveKey, {7, 5}, 4));        // older, new
    EXPECT_EQ(DrainDatagrams(f.link, 2), (std::vector<std::vector<uint8_t>>{{6, 1}, {7, 5}}));
}

TEST(ServerLink, DatagramsReachAServerThatOnlyHasAnIPv6Address)
{
    DatagramPeer server(1);
    if (server.socket == nullptr)
        GTEST_SKIP() << "no IPv6 loopback here: " << server.error;
    LinkFixture f(server.socket->GetPort(), "::1");
    f.Open();
    ASSERT_EQ(f.link.state, ServerLink::State::Open);
    std::array<uint8_t, 32> key{};
    f.link.SetDatagramKeys(key, key);
    f.link.SendDatagram(std::vector<uint8_t>{0});
    Net::Endpoint client;
    const std::vector<uint8_t> got = server.Receive(client);
    EXPECT_EQ(got.size(), 13u);
    server.socket->SendTo(client, Tagged(key, {6, 1}, 1));
    EXPECT_EQ(DrainDatagrams(f.link, 1), (std::vector<std::vector<uint8_t>>{{6, 1}}));
}
} // namespace
