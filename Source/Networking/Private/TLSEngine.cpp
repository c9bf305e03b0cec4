// The TLS engine on OpenSSL 3: one SSL per engine whose two BIOs read from the core's received bytes and
// append to its outgoing bytes directly, so records are never copied through an intermediate buffer.
// PKCS #12 identities are parsed into memory; no key is ever written to a store.
#include <Quillfern/Net/TLS.h>

#include <fmt/format.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Quillfern::Net
{
// Byte queues ----------------------------------------------------------------------------------------------

ByteQueue::~ByteQueue()
{
    if (Data != nullptr)
        Resource->deallocate(Data, Capacity, 16);
}

void ByteQueue::Consume(size_t count)
{
    Begin += std::min(count, size());
    if (Begin == End)
        Begin = End = 0;
}

uint8_t* ByteQueue::PrepareAppend(size_t count)
{
    if (Capacity - End >= count)
        return Data + End;
    const size_t live = size();
    // The live bytes move to the front only when no more of them remain than were consumed before
    // them, so each byte is moved at most once per byte consumed; otherwise the buffer doubles.
    if (Begin >= live && live + count <= Capacity)
    {
        std::memmove(Data, Data + Begin, live);
    }
    else
    {
        const size_t capacity = std::max({Capacity * 2, live + count, size_t(4096)});
        auto* grown = static_cast<uint8_t*>(Resource->allocate(capacity, 16));
        if (live > 0)
            std::memcpy(grown, Data + Begin, live);
        if (Data != nullptr)
            Resource->deallocate(Data, Capacity, 16);
        Data = grown;
        Capacity = capacity;
    }
    Begin = 0;
    End = live;
    return Data + End;
}

void ByteQueue::Append(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return;
    std::memcpy(PrepareAppend(bytes.size()), bytes.data(), bytes.size());
    CommitAppend(bytes.size());
}

// Error texts ---------------------------------------------------------------------------------------------

std::string FormatSecurityStatus(uint32_t status)
{
    const char* reason = status != 0 ? ERR_reason_error_string(status) : nullptr;
    std::string text = reason != nullptr ? reason : "";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "TLS error";
    return fmt::format("{} (0x{:08X})", text, status);
}

namespace
{
// The newest error of this call's queue, then the queue is emptied for the next call.
std::string TLSEngineTakeErrorText()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    return FormatSecurityStatus(uint32_t(code));
}

std::string TLSEngineVerifyText(long code)
{
    const char* text = X509_verify_cert_error_string(code);
    std::string out = text != nullptr ? text : "";
    if (out.empty())
        out = "TLS error";
    return fmt::format("{} (0x{:08X})", out, uint32_t(code));
}

// The system trust (the default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR), loaded once and
// shared by every verifying client until those variables change. The caller owns one reference.
X509_STORE* TLSEngineSystemTrust()
{
    static std::mutex mutex;
    static X509_STORE* cached = nullptr;
    static std::string cachedKey;
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* directory = std::getenv(X509_get_default_cert_dir_env());
    const std::string key = std::string(file != nullptr ? file : "") + '\n' + (directory != nullptr ? directory : "");
    std::lock_guard lock(mutex);
    if (cached == nullptr || key != cachedKey)
    {
        X509_STORE* store = X509_STORE_new();
        if (store == nullptr)
            return nullptr;
        X509_STORE_set_default_paths(store);
        X509_STORE_free(cached);
        cached = store;
        cachedKey = key;
    }
    X509_STORE_up_ref(cached);
    return cached;
}

bool TLSEngineIsIPLiteral(const std::string& name)
{
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (ip == nullptr)
        return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}
} // namespace

// Identities ----------------------------------------------------------------------------------------------

struct TLSIdentity::Handle
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX* context = nullptr; // the server context every engine of this identity shares
};

TLSIdentity::~TLSIdentity()
{
    if (handle != nullptr && release != nullptr)
        release(handle);
}

void TLSIdentity::Release(Handle* handle)
{
    if (handle == nullptr)
        return;
    SSL_CTX_free(handle->context);
    EVP_PKEY_free(handle->key);
    X509_free(handle->certificate);
    sk_X509_pop_free(handle->chain, X509_free);
    delete handle;
}

namespace
{
// Held for the life of the process, like the default provider.
OSSL_PROVIDER* TLSEngineLegacyProvider = nullptr;

// Files protected with the old RC2/3DES algorithms need the legacy provider, loaded once if it exists.
void TLSEngineLoadLegacyProvider()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TLSEngineLegacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
        ERR_clear_error();
    });
}

bool TLSEngineParsePKCS12(std::span<const uint8_t> data, const std::string& password, EVP_PKEY*& key, X509*& certificate,
                          STACK_OF(X509)*& others, unsigned long& failure)
{
    const unsigned char* cursor = data.data();
    PKCS12* p12 = data.size() > 0 && data.size() < 0x7fffffff ? d2i_PKCS12(nullptr, &cursor, long(data.size())) : nullptr;
    if (p12 == nullptr)
    {
        failure = ERR_peek_last_error();
        return false;
    }
    const bool ok = PKCS12_parse(p12, password.c_str(), &key, &certificate, &others) == 1;
    PKCS12_free(p12);
    if (!ok)
        failure = ERR_peek_last_error();
    return ok;
}
} // namespace

bool TLSIdentity::ImportPKCS12(std::span<const uint8_t> data, std::string_view password, TLSIdentity& identity,
                               std::string& error)
{
    ERR_clear_error();
    // The password's terminated copy is wiped when the import ends, whichever way it ends.
    struct WipedPassword
    {
        std::string text;
        ~WipedPassword() { OPENSSL_cleanse(text.data(), text.size()); }
    } wiped{std::string(password)};
    const std::string& passwordText = wiped.text;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    unsigned long failure = 0;
    if (!TLSEngineParsePKCS12(data, passwordText, key, certificate, others, failure))
    {
        // An unsupported algorithm may only need the legacy provider; any other failure stays.
        TLSEngineLoadLegacyProvider();
        ERR_clear_error();
        unsigned long retryFailure = 0;
        if (!TLSEngineParsePKCS12(data, passwordText, key, certificate, others, retryFailure))
        {
            ERR_clear_error();
            error = "can't read PKCS #12 data: " + FormatSecurityStatus(uint32_t(failure));
            return false;
        }
    }
    ERR_clear_error();
    // Without a local key id the key's certificate comes back among the others: pick it by its key.
    if (key != nullptr && certificate == nullptr && others != nullptr)
    {
        for (int i = 0; i < sk_X509_num(others); ++i)
        {
            X509* candidate = sk_X509_value(others, i);
            if (X509_check_private_key(candidate, key) == 1)
            {
                certificate = candidate;
                sk_X509_delete(others, i);
                break;
            }
        }
        ERR_clear_error();
    }
    if (key == nullptr || certificate == nullptr)
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(others, X509_free);
        error = "PKCS #12 data has no certificate with private key";
        return false;
    }
    auto* handle = new Handle{key, certificate, others, nullptr};
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), identity.certificateHash.data(), &length) != 1 || length != 32)
    {
        Release(handle);
        ERR_clear_error();
        error = "can't hash certificate";
        return false;
    }
    // The shared server context: TLS 1.2 or later, the certificate, its key and the chain it came with.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1 ||
        (others != nullptr && sk_X509_num(others) > 0 && SSL_CTX_set1_chain(context, others) != 1))
    {
        SSL_CTX_free(context);
        Release(handle);
        error = "can't acquire TLS credentials: " + TLSEngineTakeErrorText();
        return false;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    handle->context = context;
    if (identity.handle != nullptr && identity.release != nullptr)
        identity.release(identity.handle);
    identity.handle = handle;
    identity.release = &TLSIdentity::Release;
    return true;
}

std::shared_ptr<TLSIdentity> TLSIdentity::FromPKCS12(std::span<const uint8_t> data, std::string_view password,
                                                     std::string* error)
{
    auto identity = std::make_shared<TLSIdentity>();
    std::string failure;
    if (!ImportPKCS12(data, password, *identity, failure))
    {
        if (error != nullptr)
            *error = std::move(failure);
        return nullptr;
    }
    return identity;
}

// The engine ----------------------------------------------------------------------------------------------

struct TLSEngine::State
{
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* bio = nullptr;
    bool server = false;
    bool started = false;
    bool handshakeComplete = false;
    bool renegotiationAsked = false;
    // A verifying client whose name could not be set for the check (none given, or one OpenSSL refuses,
    // such as a name with a NUL byte): no certificate can match it.
    bool nameUnchecked = false;
    // The queues of the call in progress, which the BIO reads from and appends to.
    ByteQueue* input = nullptr;
    ByteQueue* output = nullptr;

    ~State()
    {
        SSL_free(ssl); // frees the BIO too
        SSL_CTX_free(context);
    }
};

namespace
{
int TLSEngineBioWrite(BIO* bio, const char* data, int length)
{
    auto* state = static_cast<TLSEngine::State*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (state == nullptr || state->output == nullptr || length < 0)
        return -1;
    state->output->Append({reinterpret_cast<const uint8_t*>(data), size_t(length)});
    return length;
}

int TLSEngineBioRead(BIO* bio, char* data, int length)
{
    auto* state = static_cast<TLSEngine::State*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (state == nullptr || length <= 0)
        return 0;
    // Outside Process there is nothing to read yet, which is not the end of the stream.
    if (state->input == nullptr || state->input->empty())
    {
        BIO_set_retry_read(bio);
        return -1;
    }
    const size_t count = std::min(size_t(length), state->input->size());
    std::memcpy(data, state->input->data(), count);
    state->input->Consume(count);
    return int(count);
}

long TLSEngineBioControl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int TLSEngineBioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* TLSEngineBioMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillfern queue");
        BIO_meth_set_write(made, TLSEngineBioWrite);
        BIO_meth_set_read(made, TLSEngineBioRead);
        BIO_meth_set_ctrl(made, TLSEngineBioControl);
        BIO_meth_set_create(made, TLSEngineBioCreate);
        return made;
    }();
    return method;
}

// A renegotiation a client starts on TLS 1.2 shows as a new handshake after the first one completed.
// TLS 1.3 post-handshake messages (tickets, key updates) are not renegotiations and pass.
void TLSEngineInfoCallback(const SSL* ssl, int where, int)
{
    if ((where & SSL_CB_HANDSHAKE_START) == 0)
        return;
    auto* state = static_cast<TLSEngine::State*>(SSL_get_app_data(ssl));
    if (state != nullptr && state->server && state->handshakeComplete && SSL_version(ssl) < TLS1_3_VERSION)
        state->renegotiationAsked = true;
}

// The bindings of one call: the BIO sees the call's queues only while the call runs.
struct TLSEngineBinding
{
    TLSEngineBinding(TLSEngine::State& state, ByteQueue* input, ByteQueue* output) : Bound(state)
    {
        Bound.input = input;
        Bound.output = output;
        ERR_clear_error();
    }
    ~TLSEngineBinding()
    {
        Bound.input = nullptr;
        Bound.output = nullptr;
    }
    TLSEngine::State& Bound;
};

std::unique_ptr<TLSEngine::State> TLSEngineMakeState(SSL_CTX* context, bool server, std::string& error)
{
    auto state = std::make_unique<TLSEngine::State>();
    state->context = context;
    state->server = server;
    state->ssl = SSL_new(context);
    state->bio = state->ssl != nullptr ? BIO_new(TLSEngineBioMethod()) : nullptr;
    if (state->bio == nullptr)
    {
        error = "can't acquire TLS credentials: " + TLSEngineTakeErrorText();
        return nullptr;
    }
    BIO_set_data(state->bio, state.get());
    SSL_set_bio(state->ssl, state->bio, state->bio);
    // The same BIO on both sides: the session owns its one reference.
    SSL_set_app_data(state->ssl, state.get());
    SSL_set_info_callback(state->ssl, TLSEngineInfoCallback);
    SSL_set_read_ahead(state->ssl, 1);
    if (server)
        SSL_set_accept_state(state->ssl);
    else
        SSL_set_connect_state(state->ssl);
    return state;
}
} // namespace

namespace
{
// Why a handshake step or a read stopped: it needs more input (waiting), the peer's close notification
// ended the session, or a failure whose text starts with the prefix.
TLSEngine::Answer TLSEngineStopAnswer(SSL* ssl, int result, TLSEngine::Answer waiting, const char* prefix,
                                      ByteQueue& input, std::string& error)
{
    const int reason = SSL_get_error(ssl, result);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
    {
        ERR_clear_error();
        return waiting;
    }
    if (reason == SSL_ERROR_ZERO_RETURN)
    {
        input.Clear();
        ERR_clear_error();
        return TLSEngine::PeerClosed;
    }
    error = prefix + TLSEngineTakeErrorText();
    return TLSEngine::Failure;
}
} // namespace

TLSEngine::TLSEngine(std::unique_ptr<State> state) : S(std::move(state)) {}
TLSEngine::~TLSEngine() = default;

std::unique_ptr<TLSEngine> TLSEngine::CreateClient(const TLSOptions& options, std::string& error)
{
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1)
    {
        SSL_CTX_free(context);
        error = "can't acquire TLS credentials: " + TLSEngineTakeErrorText();
        return nullptr;
    }
    // The handshake never stops on the certificate: a pin decides by hash, otherwise the verdict is
    // read once the handshake is complete (VerifyChain).
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    if (!options.pinned)
    {
        X509_STORE* store = TLSEngineSystemTrust();
        if (store != nullptr)
            SSL_CTX_set1_cert_store(context, store);
        X509_STORE_free(store);
        ERR_clear_error();
    }
    std::unique_ptr<State> state = TLSEngineMakeState(context, false, error);
    if (state == nullptr)
    {
        if (context != nullptr && error.empty())
            error = "can't acquire TLS credentials: TLS error (0x00000000)";
        return nullptr;
    }
    const std::string& name = options.serverName;
    const bool ipLiteral = !name.empty() && TLSEngineIsIPLiteral(name);
    if (!name.empty() && !ipLiteral)
        SSL_set_tlsext_host_name(state->ssl, name.c_str());
    if (!options.pinned)
    {
        X509_VERIFY_PARAM* parameters = SSL_get0_param(state->ssl);
        X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (ipLiteral)
            state->nameUnchecked = X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) != 1;
        else if (!name.empty())
            state->nameUnchecked = X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) != 1;
        else
            state->nameUnchecked = true;
    }
    ERR_clear_error();
    return std::unique_ptr<TLSEngine>(new TLSEngine(std::move(state)));
}

std::unique_ptr<TLSEngine> TLSEngine::CreateServer(const TLSIdentity& identity, std::string& error)
{
    ERR_clear_error();
    if (identity.handle == nullptr || identity.handle->certificate == nullptr || identity.handle->context == nullptr)
    {
        error = "TLS identity has no certificate";
        return nullptr;
    }
    SSL_CTX_up_ref(identity.handle->context);
    std::unique_ptr<State> state = TLSEngineMakeState(identity.handle->context, true, error);
    if (state == nullptr)
        return nullptr;
    return std::unique_ptr<TLSEngine>(new TLSEngine(std::move(state)));
}

TLSEngine::Answer TLSEngine::Process(ByteQueue& input, ByteQueue& output, ByteQueue& plaintext, std::string& error)
{
    State& state = *S;
    TLSEngineBinding binding(state, &input, &output);
    if (!state.handshakeComplete)
    {
        if ((state.started || state.server) && input.empty())
            return Handshaking;
        state.started = true;
        const int result = SSL_do_handshake(state.ssl);
        if (result != 1)
            return TLSEngineStopAnswer(state.ssl, result, Handshaking, "TLS handshake failed: ", input, error);
        state.handshakeComplete = true;
    }
    for (;;)
    {
        constexpr size_t chunk = 16 * 1024; // one record's plaintext at most
        uint8_t* into = plaintext.PrepareAppend(chunk);
        const int result = SSL_read(state.ssl, into, int(chunk));
        if (state.renegotiationAsked)
        {
            error = "TLS renegotiation isn't supported";
            ERR_clear_error();
            return Failure;
        }
        if (result > 0)
        {
            plaintext.CommitAppend(size_t(result));
            continue;
        }
        return TLSEngineStopAnswer(state.ssl, result, Ready, "TLS decrypt failed: ", input, error);
    }
}

bool TLSEngine::CanEncrypt() const
{
    return SSL_is_init_finished(S->ssl) == 1;
}

bool TLSEngine::Encrypt(std::span<const uint8_t> plaintext, ByteQueue& output, std::string& error)
{
    if (plaintext.empty())
        return true;
    State& state = *S;
    TLSEngineBinding binding(state, nullptr, &output);
    size_t done = 0;
    while (done < plaintext.size())
    {
        const size_t piece = std::min(plaintext.size() - done, size_t(1) << 30);
        const int result = SSL_write(state.ssl, plaintext.data() + done, int(piece));
        if (result <= 0)
        {
            error = "TLS encrypt failed: " + TLSEngineTakeErrorText();
            return false;
        }
        done += size_t(result);
    }
    return true;
}

void TLSEngine::Shutdown(ByteQueue& output)
{
    State& state = *S;
    if (!state.started && !state.server)
        return;
    TLSEngineBinding binding(state, nullptr, &output);
    if (SSL_is_init_finished(state.ssl))
        SSL_shutdown(state.ssl);
    ERR_clear_error();
}

bool TLSEngine::PeerCertificateHash(CertificateHash& out)
{
    X509* peer = SSL_get0_peer_certificate(S->ssl);
    if (peer == nullptr)
        return false;
    unsigned int length = 0;
    CertificateHash hash{};
    const bool ok = X509_digest(peer, EVP_sha256(), hash.data(), &length) == 1 && length == 32;
    ERR_clear_error();
    if (ok)
        out = hash;
    return ok;
}

bool TLSEngine::VerifyChain(const TLSOptions&, std::string& error)
{
    // The name and purpose were set on the session when it was made; the chain was checked against the
    // system trust (no revocation, nothing fetched) during the handshake.
    if (SSL_get0_peer_certificate(S->ssl) == nullptr)
    {
        error = "server sent no certificate";
        return false;
    }
    const long verdict = SSL_get_verify_result(S->ssl);
    if (verdict != X509_V_OK)
    {
        error = "certificate rejected: " + TLSEngineVerifyText(verdict);
        return false;
    }
    if (S->nameUnchecked)
    {
        error = "certificate rejected: " + TLSEngineVerifyText(X509_V_ERR_HOSTNAME_MISMATCH);
        return false;
    }
    return true;
}
} // namespace Quillfern::Net
