#pragma once
// TLS streams over the socket cores, advanced by their owner's calls and by the frame poll like every
// other core. A client either pins the server by the SHA-256 of its DER leaf certificate (the pin alone
// decides) or verifies the chain against the system trust and the server name. A server presents an
// identity imported from PKCS #12 data. The engine underneath (OpenSSL) never touches a socket: it turns
// received bytes into handshake replies and plaintext, and plaintext into records.
//
//   Net::TLSOptions options;
//   options.pinned = true;
//   options.pinnedHash = hash;
//   auto stream = Net::MakeSecureClient("game.example", 7000, std::move(options));
//   stream->SetCallback([&](Net::SocketEvent event) { ... stream->Receive(buffer) ... });

#include <Quillfern/Net/Sockets.h>

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

namespace Quillfern::Net
{
using CertificateHash = std::array<uint8_t, 32>;

struct TLSOptions
{
    std::string serverName; // empty: the host given to MakeSecureClient
    CertificateHash pinnedHash{};
    bool pinned = false;
};

// A byte queue consumed from the front and appended at the back; consuming only moves an offset, and
// the live bytes move to the front only when the tail runs out of room.
class ByteQueue
{
public:
    explicit ByteQueue(std::pmr::memory_resource* resource = std::pmr::get_default_resource()) : Resource(resource) {}
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    size_t size() const { return End - Begin; }
    bool empty() const { return End == Begin; }
    const uint8_t* data() const { return Data + Begin; }
    std::span<const uint8_t> Bytes() const { return {Data + Begin, End - Begin}; }
    void Consume(size_t count);
    void Clear() { Begin = End = 0; }
    // Room for at least count bytes at the back; CommitAppend makes the written ones part of the queue.
    uint8_t* PrepareAppend(size_t count);
    void CommitAppend(size_t count) { End += count; }
    void Append(std::span<const uint8_t> bytes);

private:
    std::pmr::memory_resource* Resource;
    uint8_t* Data = nullptr;
    size_t Capacity = 0;
    size_t Begin = 0;
    size_t End = 0;
};

// A certificate with its private key, as a TLS server presents it. Shared and read-only once imported;
// the key lives in memory only and goes with the identity.
struct TLSIdentity
{
    struct Handle;

    TLSIdentity() = default;
    ~TLSIdentity();
    TLSIdentity(const TLSIdentity&) = delete;
    TLSIdentity& operator=(const TLSIdentity&) = delete;

    CertificateHash certificateHash{};
    Handle* handle = nullptr;
    void (*release)(Handle*) = nullptr;

    // The first certificate that has a private key; the other certificates are sent as its chain.
    static bool ImportPKCS12(std::span<const uint8_t> data, std::string_view password, TLSIdentity& identity,
                             std::string& error);
    static std::shared_ptr<TLSIdentity> FromPKCS12(std::span<const uint8_t> data, std::string_view password,
                                                   std::string* error = nullptr);
    static void Release(Handle* handle);
};

// One TLS session on OpenSSL, fed and drained through byte queues; used under its core's lock.
class TLSEngine
{
public:
    enum Answer : uint8_t
    {
        Handshaking = 0, // more input needed
        Ready = 1,       // handshake complete, every complete record decrypted
        PeerClosed = 2,  // the peer sent its close notification
        Failure = 3,     // error text set
    };

    static std::unique_ptr<TLSEngine> CreateClient(const TLSOptions& options, std::string& error);
    static std::unique_ptr<TLSEngine> CreateServer(const TLSIdentity& identity, std::string& error);
    static bool IsAvailable() { return true; }
    ~TLSEngine();

    // Consumes input from the front (partial records stay inside the engine), appends records to send to
    // output and decrypted data to plaintext.
    Answer Process(ByteQueue& input, ByteQueue& output, ByteQueue& plaintext, std::string& error);
    // False while a handshake is under way (a server's renegotiation the client follows): records wait.
    bool CanEncrypt() const;
    bool Encrypt(std::span<const uint8_t> plaintext, ByteQueue& output, std::string& error);
    void Shutdown(ByteQueue& output);
    bool PeerCertificateHash(CertificateHash& out);
    bool VerifyChain(const TLSOptions& options, std::string& error);

    struct State;

private:
    explicit TLSEngine(std::unique_ptr<State> state);
    std::unique_ptr<State> S;
};

// "{reason} (0x{:08X})" for an engine error code; "TLS error" when the code has no text.
std::string FormatSecurityStatus(uint32_t status);

inline constexpr uint64_t SecureOutputLimit = 0x100000;       // Send refuses while more is queued
inline constexpr uint64_t SecurePlaintextReadLimit = 0x3FFFFF; // the socket is read up to this much waiting
inline constexpr int64_t SecureLingerNanoseconds = 5'000'000'000;

class TLSCore;

class SecureConnection
{
public:
    explicit SecureConnection(std::shared_ptr<TLSCore> core) : Core(std::move(core)) {}
    ~SecureConnection();
    SecureConnection(const SecureConnection&) = delete;
    SecureConnection& operator=(const SecureConnection&) = delete;

    uint8_t GetState();
    // The whole span, or 0 when not open or more than 1 MiB of records waits to go out.
    uint64_t Send(std::span<const uint8_t> bytes);
    uint64_t Receive(std::span<uint8_t> bytes);
    std::string GetError();
    // Sends a close notification when open; queued records get up to 5 s to leave. No Closed event follows.
    void Close();
    bool GetPeerCertificateHash(CertificateHash& out);
    // Bytes of records waiting to go out (the back-pressure Send applies).
    uint64_t GetQueuedOutput();
    void SetCallback(SocketCallback callback);

private:
    std::shared_ptr<TLSCore> Core;
};

std::unique_ptr<SecureConnection> MakeSecureClient(std::string_view host, uint16_t port, TLSOptions options);
std::unique_ptr<SecureConnection> MakeSecureServer(std::unique_ptr<Connection> connection,
                                                   std::shared_ptr<TLSIdentity> identity);
inline bool IsTLSAvailable() { return TLSEngine::IsAvailable(); }
} // namespace Quillfern::Net
