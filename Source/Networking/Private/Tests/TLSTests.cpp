// TLS engine and streams: the engine against an OpenSSL session in the test, streams against our own
// server core and against an OpenSSL peer on a blocking socket, pins, chain and name checks, PKCS #12.
#include "NetTestSupport.h"
#include "TLSTestSupport.h"

#include <Quillfern/Net/Endpoint.h>
#include <Quillfern/Net/TLS.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace Quillfern;
using namespace Quillfern::Net;
using namespace Quillfern::Net::Testing;

namespace
{
// An OpenSSL session on two memory BIOs: the other side of an engine, fed by hand.
struct PeerSession
{
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;
    PeerSession(bool server, const TestKeyPair* identity, int maxVersion = 0)
    {
        context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        if (maxVersion != 0)
            SSL_CTX_set_max_proto_version(context, maxVersion);
        if (identity != nullptr)
        {
            SSL_CTX_use_certificate(context, identity->certificate);
            SSL_CTX_use_PrivateKey(context, identity->key);
        }
        ssl = SSL_new(context);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        server ? SSL_set_accept_state(ssl) : SSL_set_connect_state(ssl);
    }
    ~PeerSession()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
    void Feed(std::span<const uint8_t> bytes) { BIO_write(in, bytes.data(), int(bytes.size())); }
    std::vector<uint8_t> Drain()
    {
        std::vector<uint8_t> bytes(size_t(BIO_ctrl_pending(out)));
        if (!bytes.empty())
            BIO_read(out, bytes.data(), int(bytes.size()));
        return bytes;
    }
};

std::vector<uint8_t> QueueBytes(ByteQueue& queue)
{
    std::vector<uint8_t> bytes(queue.data(), queue.data() + queue.size());
    queue.Clear();
    return bytes;
}

std::span<const uint8_t> AsBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

std::string AsText(const ByteQueue& queue) { return std::string(reinterpret_cast<const char*>(queue.data()), queue.size()); }

// A listener of our own socket cores that serves each accepted connection with the identity.
struct LoopbackTLSServer
{
    std::unique_ptr<Listener> listener;
    std::vector<std::unique_ptr<SecureConnection>> accepted;
    std::shared_ptr<TLSIdentity> identity;

    explicit LoopbackTLSServer(std::shared_ptr<TLSIdentity> serverIdentity) : identity(std::move(serverIdentity))
    {
        Endpoint local;
        Endpoint::Parse("127.0.0.1", local);
        std::string error;
        listener = Listen(local, &error, 16);
        listener->SetCallback([this](SocketEvent event) {
            if (event != SocketEvent::Readable)
                return;
            while (auto connection = listener->Accept())
                accepted.push_back(MakeSecureServer(std::move(connection), identity));
        });
    }
    uint16_t Port() const { return listener->GetPort(); }
};

TLSOptions PinnedTo(const CertificateHash& hash)
{
    TLSOptions options;
    options.pinned = true;
    options.pinnedHash = hash;
    return options;
}

// Runs a client engine's handshake against the peer session until both are done; the last answer.
TLSEngine::Answer HandshakeClientEngine(TLSEngine& engine, PeerSession& peer, ByteQueue& input, ByteQueue& output,
                                        ByteQueue& plaintext, std::string& error)
{
    TLSEngine::Answer answer = engine.Process(input, output, plaintext, error);
    for (int round = 0; round < 10 && answer != TLSEngine::Failure &&
                        (SSL_is_init_finished(peer.ssl) == 0 || answer != TLSEngine::Ready);
         ++round)
    {
        peer.Feed(QueueBytes(output));
        SSL_do_handshake(peer.ssl);
        input.Append(peer.Drain());
        answer = engine.Process(input, output, plaintext, error);
    }
    peer.Feed(QueueBytes(output));
    return answer;
}

// A blocking listening socket on 127.0.0.1 for a peer thread of the test; -1 on failure.
int ListenOnLoopback(uint16_t& port)
{
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listenFd, 1) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(listenFd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listenFd;
}

bool Settled(SecureConnection& connection)
{
    const uint8_t state = connection.GetState();
    return state != uint8_t(ConnectionState::Connecting);
}
} // namespace

// The engine ---------------------------------------------------------------------------------------------

TEST(TLSEngineTests, ClientHelloSplitRecordsAndDataInLastHandshakeRead)
{
    TestKeyPair leaf = MakeTestCertificate({});
    PeerSession peer(true, &leaf);
    std::string error;
    auto engine = TLSEngine::CreateClient(PinnedTo({}), error);
    ASSERT_NE(engine, nullptr) << error;
    ByteQueue input, output, plaintext;
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Handshaking);
    ASSERT_GT(output.size(), 0u) << "the first step writes the client hello";
    peer.Feed(QueueBytes(output));
    SSL_do_handshake(peer.ssl);
    // The server's flight, split into single bytes: every partial step answers 0 and keeps nothing back.
    const std::vector<uint8_t> flight = peer.Drain();
    for (size_t i = 0; i + 1 < flight.size(); ++i)
    {
        input.Append({&flight[i], 1});
        ASSERT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Handshaking) << i << error;
        EXPECT_TRUE(input.empty());
    }
    input.Append({&flight.back(), 1});
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
    peer.Feed(QueueBytes(output));
    ASSERT_EQ(SSL_do_handshake(peer.ssl), 1);

    // A record split in two answers 1 with nothing decrypted, then the rest completes it.
    ASSERT_GT(SSL_write(peer.ssl, "split record", 12), 0);
    const std::vector<uint8_t> record = peer.Drain();
    input.Append({record.data(), 7});
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready);
    EXPECT_TRUE(plaintext.empty());
    input.Append({record.data() + 7, record.size() - 7});
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready);
    EXPECT_EQ(AsText(plaintext), "split record");

    // The close notification answers 2 and leaves no input.
    SSL_shutdown(peer.ssl);
    input.Append(peer.Drain());
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::PeerClosed);
    EXPECT_TRUE(input.empty());
}

TEST(TLSEngineTests, ServerDataArrivingWithTheLastHandshakeMessageIsDecryptedAtOnce)
{
    TestKeyPair leaf = MakeTestCertificate({});
    std::string error;
    auto identity = MakeTestIdentity(leaf);
    ASSERT_NE(identity, nullptr);
    auto engine = TLSEngine::CreateServer(*identity, error);
    ASSERT_NE(engine, nullptr) << error;
    PeerSession peer(false, nullptr);
    ByteQueue input, output, plaintext;
    SSL_do_handshake(peer.ssl);
    input.Append(peer.Drain());
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Handshaking);
    peer.Feed(QueueBytes(output));
    ASSERT_EQ(SSL_do_handshake(peer.ssl), 1);
    ASSERT_GT(SSL_write(peer.ssl, "early", 5), 0);
    input.Append(peer.Drain()); // the client's Finished and its first record in one read
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
    EXPECT_EQ(AsText(plaintext), "early");

    // A long span becomes several records, in order.
    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    ASSERT_TRUE(engine->Encrypt(big, output, error));
    peer.Feed(QueueBytes(output));
    std::vector<uint8_t> received(big.size() + 10);
    size_t got = 0;
    int records = 0;
    for (int n; (n = SSL_read(peer.ssl, received.data() + got, int(received.size() - got))) > 0; ++records)
        got += size_t(n);
    received.resize(got);
    EXPECT_EQ(received, big);
    EXPECT_GE(records, 7);
}

TEST(TLSEngineTests, ServerRefusesTls12RenegotiationButPassesTls13KeyUpdates)
{
    TestKeyPair leaf = MakeTestCertificate({});
    std::string error;
    auto identity = MakeTestIdentity(leaf);
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION})
    {
        SCOPED_TRACE(version);
        auto engine = TLSEngine::CreateServer(*identity, error);
        PeerSession peer(false, nullptr, version);
        ByteQueue input, output, plaintext;
        TLSEngine::Answer answer = TLSEngine::Handshaking;
        for (int round = 0; round < 10 && (SSL_is_init_finished(peer.ssl) == 0 || answer != TLSEngine::Ready); ++round)
        {
            SSL_do_handshake(peer.ssl);
            input.Append(peer.Drain());
            answer = engine->Process(input, output, plaintext, error);
            peer.Feed(QueueBytes(output));
        }
        ASSERT_EQ(answer, TLSEngine::Ready) << error;
        if (version == TLS1_2_VERSION)
        {
            ASSERT_EQ(SSL_renegotiate(peer.ssl), 1);
            SSL_do_handshake(peer.ssl);
            input.Append(peer.Drain());
            EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Failure);
            EXPECT_EQ(error, "TLS renegotiation isn't supported");
            continue;
        }
        ASSERT_EQ(SSL_key_update(peer.ssl, SSL_KEY_UPDATE_REQUESTED), 1);
        ASSERT_GT(SSL_write(peer.ssl, "after update", 12), 0);
        input.Append(peer.Drain());
        EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
        EXPECT_EQ(AsText(plaintext), "after update");
        // The engine's own records now use its updated keys and the peer still reads them.
        ASSERT_TRUE(engine->Encrypt(AsBytes("reply"), output, error));
        peer.Feed(QueueBytes(output));
        char buffer[16] = {};
        EXPECT_EQ(SSL_read(peer.ssl, buffer, sizeof(buffer)), 5);
        EXPECT_EQ(std::string(buffer, 5), "reply");
    }
}

TEST(TLSEngineTests, VerifyChainWithoutPeerAndBrokenHandshakeTexts)
{
    std::string error;
    auto engine = TLSEngine::CreateClient(TLSOptions{}, error);
    ASSERT_NE(engine, nullptr);
    CertificateHash hash{};
    EXPECT_FALSE(engine->PeerCertificateHash(hash));
    EXPECT_FALSE(engine->VerifyChain(TLSOptions{}, error));
    EXPECT_EQ(error, "server sent no certificate");

    ByteQueue input, output, plaintext;
    engine->Process(input, output, plaintext, error);
    const std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n";
    input.Append(AsBytes(garbage));
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Failure);
    EXPECT_TRUE(error.starts_with("TLS handshake failed: ")) << error;
    EXPECT_TRUE(error.ends_with(")")) << error;

    TLSIdentity empty;
    EXPECT_EQ(TLSEngine::CreateServer(empty, error), nullptr);
    EXPECT_EQ(error, "TLS identity has no certificate");
    EXPECT_EQ(FormatSecurityStatus(0), "TLS error (0x00000000)");
}

TEST(TLSIdentityTests, PKCS12ImportPicksTheCertificateWithTheKey)
{
    TestKeyPair ca = MakeTestCertificate({.commonName = "Test CA", .ca = true});
    TestKeyPair leaf = MakeTestCertificate({}, &ca);
    // The CA's certificate comes first in the bag, without its key.
    const std::vector<uint8_t> data = MakeTestPKCS12({&ca, &leaf}, 1, "secret");
    std::string error;
    auto identity = TLSIdentity::FromPKCS12(data, "secret", &error);
    ASSERT_NE(identity, nullptr) << error;
    EXPECT_EQ(identity->certificateHash, TestCertificateHash(leaf.certificate));

    struct Case
    {
        std::vector<uint8_t> data;
        std::string password;
        std::string prefix;
    };
    std::vector<uint8_t> truncated(data.begin(), data.begin() + std::ptrdiff_t(data.size() / 2));
    // A bundle of certificates only.
    PKCS12* certificatesOnly = PKCS12_create("pw", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0);
    STACK_OF(X509)* list = sk_X509_new_null();
    sk_X509_push(list, leaf.certificate);
    PKCS12_free(certificatesOnly);
    certificatesOnly = PKCS12_create("pw", nullptr, nullptr, nullptr, list, 0, 0, 0, 0, 0);
    sk_X509_free(list);
    std::vector<uint8_t> noKey;
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(certificatesOnly, &der);
    noKey.assign(der, der + length);
    OPENSSL_free(der);
    PKCS12_free(certificatesOnly);
    const Case cases[] = {
        {data, "wrong", "can't read PKCS #12 data: "},
        {truncated, "secret", "can't read PKCS #12 data: "},
        {{}, "", "can't read PKCS #12 data: "},
        {noKey, "pw", "PKCS #12 data has no certificate with private key"},
    };
    for (const Case& item : cases)
    {
        std::string failure;
        EXPECT_EQ(TLSIdentity::FromPKCS12(item.data, item.password, &failure), nullptr);
        EXPECT_TRUE(failure.starts_with(item.prefix)) << failure;
    }
}

// Streams ------------------------------------------------------------------------------------------------

class TLSStreamTests : public ::testing::Test
{
protected:
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i)
            PollWatchedCores();
        unsetenv("SSL_CERT_FILE");
    }
};

TEST_F(TLSStreamTests, PinnedClientTalksToOurServerWithEventsInOrder)
{
    TestKeyPair leaf = MakeTestCertificate({});
    LoopbackTLSServer server(MakeTestIdentity(leaf));
    auto client = MakeSecureClient("127.0.0.1", server.Port(), PinnedTo(TestCertificateHash(leaf.certificate)));
    CertificateHash early{};
    EXPECT_FALSE(client->GetPeerCertificateHash(early));
    EXPECT_EQ(client->Send(AsBytes("too soon")), 0u);
    EXPECT_EQ(client->GetQueuedOutput(), 0u);

    // Without a callback nothing is marked: the stream opens and the server's data arrives first, so
    // the first pass with a callback delivers Opened and Readable together, in that order.
    bool serverSent = false;
    ASSERT_TRUE(PumpUntil([&] {
        if (!serverSent && !server.accepted.empty() && server.accepted[0]->GetState() == 1)
            serverSent = server.accepted[0]->Send(AsBytes("hello client")) > 0;
        return serverSent && client->GetState() == 1 && server.accepted[0]->GetQueuedOutput() == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<SocketEvent> current;
    client->SetCallback([&](SocketEvent event) { current.push_back(event); });
    PollWatchedCores();
    EXPECT_EQ(current, (std::vector<SocketEvent>{SocketEvent::Opened, SocketEvent::Readable}));
    CertificateHash hash{};
    ASSERT_TRUE(client->GetPeerCertificateHash(hash));
    EXPECT_EQ(hash, TestCertificateHash(leaf.certificate));
    char buffer[64] = {};
    const uint64_t got = client->Receive({reinterpret_cast<uint8_t*>(buffer), sizeof(buffer)});
    EXPECT_EQ(std::string(buffer, got), "hello client");

    // The client's Close sends a close notification: the server sees Closed once, the client nothing.
    std::vector<SocketEvent> serverEvents;
    server.accepted[0]->SetCallback([&](SocketEvent event) { serverEvents.push_back(event); });
    current.clear();
    client->Close();
    ASSERT_TRUE(PumpUntil([&] { return server.accepted[0]->GetState() == 2; }));
    for (int i = 0; i < 3; ++i)
        PollWatchedCores();
    EXPECT_EQ(std::count(serverEvents.begin(), serverEvents.end(), SocketEvent::Closed), 1);
    EXPECT_TRUE(current.empty());
}

TEST_F(TLSStreamTests, PinDecidesAloneAndVerificationChecksChainAndName)
{
    TestKeyPair ca = MakeTestCertificate({.commonName = "Quillfern Test CA", .ca = true});
    const std::string caPath = (std::filesystem::temp_directory_path() /
                                ("qf-tls-ca-" + std::to_string(::getpid()) + ".pem")).string();
    ASSERT_TRUE(WriteTestPem(caPath, ca.certificate));
    TestKeyPair good = MakeTestCertificate({}, &ca);
    TestKeyPair expired = MakeTestCertificate({.notBeforeSeconds = -7200, .notAfterSeconds = -3600}, &ca);
    TestKeyPair otherName = MakeTestCertificate({.commonName = "elsewhere", .subjectAltName = "DNS:elsewhere.test"}, &ca);
    TestKeyPair selfSigned = MakeTestCertificate({});
    TestKeyPair clientOnly = MakeTestCertificate({.extendedUsage = "clientAuth"}, &ca);
    TestKeyPair dnsNamedIP = MakeTestCertificate({.subjectAltName = "DNS:127.0.0.1"}, &ca);
    setenv("SSL_CERT_FILE", caPath.c_str(), 1);

    struct Case
    {
        const char* what;
        const TestKeyPair* served;
        bool pinned;
        const TestKeyPair* pin;
        std::string host;
        std::string serverName;
        std::string expected; // empty: opens; otherwise the start of the error
    };
    const Case cases[] = {
        {"pinned self-signed", &selfSigned, true, &selfSigned, "127.0.0.1", "", ""},
        {"pinned expired", &expired, true, &expired, "127.0.0.1", "", ""},
        {"pinned other name", &otherName, true, &otherName, "127.0.0.1", "", ""},
        {"valid but other pin", &good, true, &selfSigned, "127.0.0.1", "", "certificate doesn't match pinned hash"},
        {"verified by IP", &good, false, nullptr, "127.0.0.1", "", ""},
        {"verified by name", &good, false, nullptr, "127.0.0.1", "localhost", ""},
        {"empty name: the host is sent and checked", &good, false, nullptr, "localhost", "", ""},
        {"empty name: the host mismatches", &otherName, false, nullptr, "localhost", "", "certificate rejected: "},
        {"expired", &expired, false, nullptr, "127.0.0.1", "", "certificate rejected: certificate has expired"},
        {"other name", &otherName, false, nullptr, "127.0.0.1", "localhost", "certificate rejected: "},
        {"untrusted", &selfSigned, false, nullptr, "127.0.0.1", "", "certificate rejected: "},
        {"wrong usage", &clientOnly, false, nullptr, "127.0.0.1", "", "certificate rejected: "},
        // A name that can't be checked never matches, even when the part before the NUL byte would.
        {"name with a NUL byte", &good, false, nullptr, "127.0.0.1", std::string("localhost\0x", 11),
         "certificate rejected: "},
        {"IP literal name against a DNS entry", &dnsNamedIP, false, nullptr, "127.0.0.1", "", "certificate rejected: "},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.what);
        LoopbackTLSServer server(MakeTestIdentity(*item.served));
        TLSOptions options = item.pinned ? PinnedTo(TestCertificateHash(item.pin->certificate)) : TLSOptions{};
        options.serverName = item.serverName;
        auto client = MakeSecureClient(item.host, server.Port(), std::move(options));
        ASSERT_TRUE(PumpUntil([&] { return Settled(*client); }));
        if (item.expected.empty())
        {
            EXPECT_EQ(client->GetState(), 1) << client->GetError();
        }
        else
        {
            EXPECT_EQ(client->GetState(), 3);
            EXPECT_TRUE(client->GetError().starts_with(item.expected)) << client->GetError();
        }
    }

    // Without a name to check, a verifying client refuses even a trusted certificate.
    std::string error;
    auto nameless = TLSEngine::CreateClient(TLSOptions{}, error);
    ASSERT_NE(nameless, nullptr) << error;
    PeerSession peer(true, &good);
    ByteQueue input, output, plaintext;
    ASSERT_EQ(HandshakeClientEngine(*nameless, peer, input, output, plaintext, error), TLSEngine::Ready) << error;
    EXPECT_FALSE(nameless->VerifyChain(TLSOptions{}, error));
    EXPECT_TRUE(error.starts_with("certificate rejected: ")) << error;
    std::filesystem::remove(caPath);
}

TEST_F(TLSStreamTests, ServerWithoutIdentityOrConnectionAndTcpEndDuringHandshake)
{
    auto noIdentity = MakeSecureServer(nullptr, nullptr);
    EXPECT_EQ(noIdentity->GetState(), 3);
    EXPECT_EQ(noIdentity->GetError(), "no TLS identity");
    TestKeyPair leaf = MakeTestCertificate({});
    auto noConnection = MakeSecureServer(nullptr, MakeTestIdentity(leaf));
    EXPECT_EQ(noConnection->GetState(), 3);
    EXPECT_EQ(noConnection->GetError(), "no connection to secure");
    EXPECT_EQ(noConnection->Send(AsBytes("x")), 0u);

    // A plain listener that accepts and closes without a word.
    Endpoint local;
    Endpoint::Parse("127.0.0.1", local);
    std::string error;
    auto listener = Listen(local, &error, 4);
    listener->SetCallback([&](SocketEvent) {
        while (auto connection = listener->Accept())
            connection->Close();
    });
    std::vector<SocketEvent> events;
    auto client = MakeSecureClient("127.0.0.1", listener->GetPort(), PinnedTo({}));
    client->SetCallback([&](SocketEvent event) { events.push_back(event); });
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    for (int i = 0; i < 3; ++i)
        PollWatchedCores();
    EXPECT_EQ(events, std::vector<SocketEvent>{SocketEvent::Failed});
    EXPECT_EQ(client->GetError(), "connection closed during TLS handshake");
}

// The peer's last record followed by its close notification with TCP kept open, or by a bare TCP close:
// either way the stream stays open while plaintext waits and is closed by the Receive that empties it.
TEST_F(TLSStreamTests, TheEndIsSeenOnlyOnceThePlaintextIsRead)
{
    TestKeyPair leaf = MakeTestCertificate({});
    for (const bool notify : {true, false})
    {
        SCOPED_TRACE(notify ? "close notification, TCP kept open" : "TCP closed without notification");
        uint16_t port = 0;
        const int listenFd = ListenOnLoopback(port);
        ASSERT_GE(listenFd, 0);
        std::atomic<bool> release{false};
        std::thread peer([&] {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(context, leaf.certificate);
            SSL_CTX_use_PrivateKey(context, leaf.key);
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
            {
                SSL_write(ssl, "last words", 10);
                if (notify)
                    SSL_shutdown(ssl);
            }
            if (!notify)
                ::close(fd);
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            SSL_free(ssl);
            SSL_CTX_free(context);
            if (notify)
                ::close(fd);
        });
        auto client = MakeSecureClient("127.0.0.1", port, PinnedTo(TestCertificateHash(leaf.certificate)));
        bool readable = false;
        client->SetCallback([&](SocketEvent event) { readable |= event == SocketEvent::Readable; });
        EXPECT_TRUE(PumpUntil([&] { return readable; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the end has arrived by now
        EXPECT_EQ(client->GetState(), 1) << client->GetError();
        char buffer[16] = {};
        EXPECT_EQ(client->Receive({reinterpret_cast<uint8_t*>(buffer), 4}), 4u);
        EXPECT_EQ(client->GetState(), 1);
        EXPECT_EQ(client->Receive({reinterpret_cast<uint8_t*>(buffer) + 4, 12}), 6u);
        EXPECT_EQ(std::string(buffer, 10), "last words");
        EXPECT_EQ(client->GetState(), 2) << client->GetError();
        release = true;
        peer.join();
        ::close(listenFd);
    }
}

TEST_F(TLSStreamTests, BackPressureAtOneMebibyteAndTheLingerAfterClose)
{
    ScopedTestClock clock;
    TestKeyPair leaf = MakeTestCertificate({});
    LoopbackTLSServer server(MakeTestIdentity(leaf));
    auto client = MakeSecureClient("127.0.0.1", server.Port(), PinnedTo(TestCertificateHash(leaf.certificate)));
    ASSERT_TRUE(PumpUntil([&] { return client->GetState() == 1 && !server.accepted.empty(); }));
    // Nobody takes the server's plaintext, but its core still reads the socket on every poll until it holds
    // more than SecurePlaintextReadLimit bytes. Past that limit nothing reads any more, so once the socket
    // buffers are full every record stays queued, polls or not.
    std::vector<uint8_t> chunk(256 * 1024, 0x5a);
    uint64_t sent = 0;
    for (int i = 0; i < 2000 && sent <= SecurePlaintextReadLimit + 4 * chunk.size(); ++i)
    {
        sent += client->Send(chunk);
        for (int poll = 0; poll < 4; ++poll)
            PollWatchedCores();
    }
    ASSERT_GT(sent, SecurePlaintextReadLimit + 4 * chunk.size());
    // Loopback delivery runs in the kernel's soft interrupts, which a busy machine defers: bytes can still be
    // on their way to the server's socket, and its core reading on, long after the sends. The server's core is
    // the only reader, so a queue that is not empty and has stopped changing means it has stopped reading:
    // send until something stays queued, then wait until the queue has not changed for 300 ms.
    {
        using Steady = std::chrono::steady_clock;
        uint64_t last = client->GetQueuedOutput();
        Steady::time_point since = Steady::now();
        const Steady::time_point giveUp = since + std::chrono::seconds(20);
        while (Steady::now() < giveUp)
        {
            if (client->GetQueuedOutput() == 0)
            {
                ASSERT_EQ(client->Send(chunk), chunk.size());
            }
            PollWatchedCores();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint64_t queued = client->GetQueuedOutput();
            if (queued == 0 || queued != last)
            {
                last = queued;
                since = Steady::now();
            }
            else if (Steady::now() - since >= std::chrono::milliseconds(300))
                break;
        }
        ASSERT_LT(Steady::now(), giveUp) << "the server's core never stopped reading";
    }
    // One byte's record tells the per-record overhead. Send's flush may let a late acknowledgement drain part
    // or all of the queue meanwhile, which can only make a measurement smaller, so the largest of three
    // measurements taken over a non-empty queue is the overhead.
    uint64_t overhead = 0;
    for (int measured = 0, attempt = 0; measured < 3 && attempt < 50; ++attempt)
    {
        for (int i = 0; i < 400 && client->GetQueuedOutput() == 0; ++i)
            ASSERT_EQ(client->Send(chunk), chunk.size());
        ASSERT_GT(client->GetQueuedOutput(), 0u);
        ASSERT_LE(client->GetQueuedOutput(), SecureOutputLimit);
        const uint64_t before = client->GetQueuedOutput();
        ASSERT_EQ(client->Send(std::span<const uint8_t>(chunk.data(), 1)), 1u);
        const uint64_t after = client->GetQueuedOutput();
        if (after <= before)
            continue;
        overhead = std::max(overhead, after - before - 1);
        ++measured;
    }
    ASSERT_GT(overhead, 0u);
    ASSERT_LT(overhead, 256u);
    auto sendRecord = [&](uint64_t wireBytes) {
        return client->Send(std::span<const uint8_t>(chunk.data(), size_t(wireBytes - overhead)));
    };
    // Then fill to exactly the limit.
    // Every Send also flushes, and on a busy machine late acknowledgements can still let the socket take a
    // few bytes while filling: each record is sized from what is queued at that moment.
    const uint64_t fullRecord = 16384 + overhead;
    for (int i = 0; i < 1000 && client->GetQueuedOutput() < SecureOutputLimit; ++i)
    {
        const uint64_t remaining = SecureOutputLimit - client->GetQueuedOutput();
        if (remaining > 2 * fullRecord)
            ASSERT_GT(sendRecord(fullRecord), 0u);
        else if (remaining > fullRecord)
            ASSERT_GT(sendRecord(remaining / 2), 0u);
        else if (remaining > overhead)
            ASSERT_GT(sendRecord(remaining), 0u);
        else
            break; // a drain only ever widens the room, so this is not reached
    }
    ASSERT_EQ(client->GetQueuedOutput(), SecureOutputLimit) << "the socket took bytes while filling";
    EXPECT_EQ(client->Send(std::span<const uint8_t>(chunk.data(), 1)), 1u) << "exactly 1 MiB queued is accepted";
    // Past the limit a byte is refused. A late acknowledgement can still drain the socket inside Send's flush,
    // and then the byte is rightly taken: each accepted byte must have found at most the limit queued.
    bool refused = false;
    for (int i = 0; i < 64 && !refused; ++i)
    {
        if (client->Send(std::span<const uint8_t>(chunk.data(), 1)) == 0)
            refused = true;
        else
            EXPECT_LE(client->GetQueuedOutput() - 1 - overhead, SecureOutputLimit) << "a byte taken past the limit";
    }
    EXPECT_TRUE(refused) << "one byte more is refused";

    // Close keeps the socket open for the queued records, on the poll's draining list, for 5 seconds.
    client->Close();
    client.reset();
    EXPECT_EQ(GetWatchCounts().draining, 1u);
    PollWatchedCores();
    EXPECT_EQ(GetWatchCounts().draining, 1u);
    clock.Advance(SecureLingerNanoseconds);
    PollWatchedCores();
    EXPECT_EQ(GetWatchCounts().draining, 1u) << "the deadline itself still lingers";
    clock.Advance(1);
    PollWatchedCores();
    EXPECT_EQ(GetWatchCounts().draining, 0u);
}

TEST_F(TLSStreamTests, CloseWhileHandshakingClosesAtOnceWithoutEvents)
{
    TestKeyPair leaf = MakeTestCertificate({});
    LoopbackTLSServer server(MakeTestIdentity(leaf));
    auto client = MakeSecureClient("127.0.0.1", server.Port(), PinnedTo(TestCertificateHash(leaf.certificate)));
    std::vector<SocketEvent> events;
    client->SetCallback([&](SocketEvent event) { events.push_back(event); });
    client->Close();
    EXPECT_EQ(client->GetState(), 2);
    EXPECT_EQ(GetWatchCounts().draining, 0u);
    for (int i = 0; i < 5; ++i)
        PollWatchedCores();
    EXPECT_TRUE(events.empty());
}

// A client following a server's TLS 1.2 renegotiation may be asked to send while the new handshake is
// still under way: the records wait for it (Send answers 0 and the owner retries) instead of failing.
TEST(TLSEngineTests, ClientFollowsRenegotiationAndHoldsRecordsUntilItCompletes)
{
    TestKeyPair leaf = MakeTestCertificate({});
    std::string error;
    auto engine = TLSEngine::CreateClient(PinnedTo({}), error);
    ASSERT_NE(engine, nullptr) << error;
    PeerSession peer(true, &leaf, TLS1_2_VERSION);
    ByteQueue input, output, plaintext;
    ASSERT_EQ(HandshakeClientEngine(*engine, peer, input, output, plaintext, error), TLSEngine::Ready) << error;

    ASSERT_EQ(SSL_renegotiate(peer.ssl), 1);
    SSL_do_handshake(peer.ssl); // the hello request
    input.Append(peer.Drain());
    ASSERT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
    ASSERT_GT(output.size(), 0u) << "the client answered with a new hello";
    EXPECT_FALSE(engine->CanEncrypt()) << "records wait for the new handshake";

    // The renegotiation completes; then data flows both ways.
    for (int round = 0; round < 10 && SSL_renegotiate_pending(peer.ssl) == 1; ++round)
    {
        peer.Feed(QueueBytes(output));
        SSL_do_handshake(peer.ssl);
        char scratch[64];
        SSL_read(peer.ssl, scratch, sizeof(scratch));
        input.Append(peer.Drain());
        ASSERT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
    }
    EXPECT_EQ(SSL_renegotiate_pending(peer.ssl), 0);
    ASSERT_TRUE(engine->CanEncrypt());
    ASSERT_TRUE(engine->Encrypt(AsBytes("meanwhile"), output, error)) << error;
    peer.Feed(QueueBytes(output));
    char buffer[32] = {};
    EXPECT_EQ(SSL_read(peer.ssl, buffer, sizeof(buffer)), 9);
    EXPECT_EQ(std::string(buffer, 9), "meanwhile");
    ASSERT_GT(SSL_write(peer.ssl, "back", 4), 0);
    input.Append(peer.Drain());
    EXPECT_EQ(engine->Process(input, output, plaintext, error), TLSEngine::Ready) << error;
    EXPECT_EQ(AsText(plaintext), "back");
}

// A server whose records follow its last handshake message in one read: when the peer check refuses
// the server, none of what it sent reaches the owner.
TEST_F(TLSStreamTests, NothingFromARefusedServerIsDelivered)
{
    TestKeyPair leaf = MakeTestCertificate({});
    TestKeyPair other = MakeTestCertificate({});
    uint16_t port = 0;
    const int listenFd = ListenOnLoopback(port);
    ASSERT_GE(listenFd, 0);
    std::thread peerThread([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        PeerSession peer(true, &leaf, TLS1_2_VERSION);
        char buffer[16384];
        for (int round = 0; round < 10 && SSL_is_init_finished(peer.ssl) == 0; ++round)
        {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            peer.Feed({reinterpret_cast<uint8_t*>(buffer), size_t(got)});
            SSL_do_handshake(peer.ssl);
            if (SSL_is_init_finished(peer.ssl) == 1)
                SSL_write(peer.ssl, "secret for the pinned client only", 33);
            const std::vector<uint8_t> reply = peer.Drain();
            if (!reply.empty())
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL); // the last flight and the record at once
        }
        while (::recv(fd, buffer, sizeof(buffer), 0) > 0)
        {
        }
        ::close(fd);
    });
    auto client = MakeSecureClient("127.0.0.1", port, PinnedTo(TestCertificateHash(other.certificate)));
    std::vector<SocketEvent> events;
    client->SetCallback([&](SocketEvent event) { events.push_back(event); });
    EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<SocketEvent>{SocketEvent::Failed});
    EXPECT_EQ(client->GetError(), "certificate doesn't match pinned hash");
    char buffer[64] = {};
    EXPECT_EQ(client->Receive({reinterpret_cast<uint8_t*>(buffer), sizeof(buffer)}), 0u) << std::string(buffer);
    client.reset();
    peerThread.join();
    ::close(listenFd);
}
