// SHA-256, HMAC-SHA256, RSA PKCS#1 v1.5 verification and random bytes over OpenSSL 3's EVP interface.
// Algorithms are fetched once per process (fetching costs a provider lookup and a lock per call);
// the fetched objects are shared by all threads and never freed.
#include "OS/OS.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace OS
{
namespace
{
constexpr int32_t CryptoNoDigest = -1;
constexpr int32_t CryptoNoMemory = -2;
constexpr int32_t CryptoFailed = -3;
// OpenSSL refuses larger RSA public keys itself; checking first keeps a hostile modulus from costing a
// big-number conversion.
constexpr size_t CryptoMaxModulusBytes = 16384 / 8;

const EVP_MD* CryptoSha256Digest()
{
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

EVP_MAC* CryptoHmac()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}
} // namespace

struct Sha256::Holder
{
    EVP_MD_CTX* Context = nullptr;
};

int32_t Sha256::Begin(Holder*& holder)
{
    holder = nullptr;
    const EVP_MD* digest = CryptoSha256Digest();
    if (digest == nullptr)
        return CryptoNoDigest;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        return CryptoNoMemory;
    if (EVP_DigestInit_ex2(context, digest, nullptr) != 1)
    {
        EVP_MD_CTX_free(context);
        return CryptoFailed;
    }
    holder = new Holder{context};
    return 0;
}

void Sha256::Update(Holder* holder, std::span<const uint8_t> bytes)
{
    if (holder == nullptr || bytes.empty())
        return;
    EVP_DigestUpdate(holder->Context, bytes.data(), bytes.size());
}

int32_t Sha256::Finish(Holder* holder, std::span<uint8_t, 32> digest)
{
    std::memset(digest.data(), 0, digest.size());
    if (holder == nullptr)
        return CryptoNoDigest;
    unsigned int written = 0;
    const bool finished = EVP_DigestFinal_ex(holder->Context, digest.data(), &written) == 1 && written == 32;
    // The holder is reusable: it starts the next message whether or not this one finished.
    const bool restarted = EVP_DigestInit_ex2(holder->Context, CryptoSha256Digest(), nullptr) == 1;
    if (!finished)
    {
        std::memset(digest.data(), 0, digest.size());
        return CryptoFailed;
    }
    return restarted ? 0 : CryptoFailed;
}

void Sha256::Destroy(Holder* holder)
{
    if (holder == nullptr)
        return;
    EVP_MD_CTX_free(holder->Context);
    delete holder;
}

bool HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message, std::span<uint8_t, 32> mac)
{
    std::memset(mac.data(), 0, mac.size());
    EVP_MAC* algorithm = CryptoHmac();
    if (algorithm == nullptr)
        return false;
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(algorithm);
    if (context == nullptr)
        return false;
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    // A null key pointer means "keep the previous key" to OpenSSL; an empty key must still be a key.
    static const uint8_t emptyKey = 0;
    const uint8_t* keyBytes = key.empty() ? &emptyKey : key.data();
    size_t written = 0;
    const bool ok = EVP_MAC_init(context, keyBytes, key.size(), params) == 1
        && (message.empty() || EVP_MAC_update(context, message.data(), message.size()) == 1)
        && EVP_MAC_final(context, mac.data(), &written, mac.size()) == 1 && written == 32;
    EVP_MAC_CTX_free(context);
    if (!ok)
    {
        std::memset(mac.data(), 0, mac.size());
        ERR_clear_error();
    }
    return ok;
}

bool VerifyRsaSha256(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                     std::span<const uint8_t> modulus)
{
    // Leading zero bytes carry no value; the key's size is that of the significant bytes.
    size_t first = 0;
    while (first < modulus.size() && modulus[first] == 0)
        ++first;
    const std::span<const uint8_t> significant = modulus.subspan(first);
    if (significant.empty() || significant.size() > CryptoMaxModulusBytes || (significant.back() & 1u) == 0)
        return false;
    if (signature.size() != significant.size() || CryptoSha256Digest() == nullptr)
        return false;

    bool verified = false;
    BIGNUM* n = BN_bin2bn(significant.data(), int(significant.size()), nullptr);
    BIGNUM* e = BN_new();
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* keyContext = nullptr;
    EVP_PKEY* key = nullptr;
    EVP_MD_CTX* verifyContext = nullptr;
    if (n != nullptr && e != nullptr && builder != nullptr && BN_set_word(e, 65537) == 1
        && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1
        && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1
        && (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr
        && (keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr
        && EVP_PKEY_fromdata_init(keyContext) == 1
        && EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) == 1
        && (verifyContext = EVP_MD_CTX_new()) != nullptr)
    {
        EVP_PKEY_CTX* padding = nullptr;
        if (EVP_DigestVerifyInit_ex(verifyContext, &padding, "SHA256", nullptr, nullptr, key, nullptr) == 1
            && EVP_PKEY_CTX_set_rsa_padding(padding, RSA_PKCS1_PADDING) == 1)
        {
            verified = EVP_DigestVerify(verifyContext, signature.data(), signature.size(), message.data(),
                                        message.size())
                == 1;
        }
    }
    EVP_MD_CTX_free(verifyContext);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(keyContext);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(e);
    BN_free(n);
    // A refused key or signature leaves entries on this thread's OpenSSL error queue; TLS code on the same
    // thread reads that queue to classify its own failures, so nothing may be left behind.
    ERR_clear_error();
    return verified;
}

bool RandomBytes(std::span<uint8_t> bytes)
{
    while (!bytes.empty())
    {
        const size_t piece = std::min<size_t>(bytes.size(), INT_MAX);
        if (RAND_bytes(bytes.data(), int(piece)) != 1)
            return false;
        bytes = bytes.subspan(piece);
    }
    return true;
}
} // namespace OS
