#pragma once
// Helpers of the TLS tests and tools: EC keys and certificates made on the spot (a CA, leaves signed by
// it or by themselves, with chosen names, validity and usage), PKCS #12 bundles of them, and an OpenSSL
// session on memory BIOs that plays the other side of an engine.

#include <Quillfern/Net/TLS.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Quillfern::Net::Testing
{
struct TestKeyPair
{
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    TestKeyPair() = default;
    TestKeyPair(const TestKeyPair&) = delete;
    TestKeyPair& operator=(const TestKeyPair&) = delete;
    TestKeyPair(TestKeyPair&& other) noexcept : key(other.key), certificate(other.certificate)
    {
        other.key = nullptr;
        other.certificate = nullptr;
    }
    ~TestKeyPair()
    {
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
};

struct TestCertificateSpec
{
    std::string commonName = "localhost";
    std::string subjectAltName = "DNS:localhost,IP:127.0.0.1"; // empty: none
    long notBeforeSeconds = -3600;
    long notAfterSeconds = 86400;
    bool ca = false;
    std::string extendedUsage = "serverAuth"; // empty: none
};

inline void TlsTestAddExtension(X509* certificate, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension != nullptr)
    {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// Signed by the issuer, or by itself when none is given.
inline TestKeyPair MakeTestCertificate(const TestCertificateSpec& spec, const TestKeyPair* issuer = nullptr)
{
    TestKeyPair pair;
    pair.key = EVP_EC_gen("P-256");
    pair.certificate = X509_new();
    X509* certificate = pair.certificate;
    X509_set_version(certificate, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    X509_gmtime_adj(X509_getm_notBefore(certificate), spec.notBeforeSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), spec.notAfterSeconds);
    X509_set_pubkey(certificate, pair.key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                               -1, -1, 0);
    X509* issuerCertificate = issuer != nullptr ? issuer->certificate : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    if (spec.ca)
    {
        TlsTestAddExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
        TlsTestAddExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        TlsTestAddExtension(certificate, issuerCertificate, NID_basic_constraints, "CA:FALSE");
        if (!spec.subjectAltName.empty())
            TlsTestAddExtension(certificate, issuerCertificate, NID_subject_alt_name, spec.subjectAltName);
        if (!spec.extendedUsage.empty())
            TlsTestAddExtension(certificate, issuerCertificate, NID_ext_key_usage, spec.extendedUsage);
    }
    X509_sign(certificate, issuer != nullptr ? issuer->key : pair.key, EVP_sha256());
    return pair;
}

inline CertificateHash TestCertificateHash(X509* certificate)
{
    CertificateHash hash{};
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), hash.data(), &length);
    return hash;
}

// The certificates in the given order; the key goes with the one at keyIndex.
inline std::vector<uint8_t> MakeTestPKCS12(const std::vector<const TestKeyPair*>& pairs, size_t keyIndex,
                                           const std::string& password)
{
    STACK_OF(X509)* others = sk_X509_new_null();
    for (size_t i = 0; i < pairs.size(); ++i)
        if (i != keyIndex)
            sk_X509_push(others, pairs[i]->certificate);
    PKCS12* p12 = PKCS12_create(password.c_str(), "test", pairs[keyIndex]->key, pairs[keyIndex]->certificate, others,
                                0, 0, 0, 0, 0);
    sk_X509_free(others);
    std::vector<uint8_t> out;
    if (p12 == nullptr)
        return out;
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

inline std::shared_ptr<TLSIdentity> MakeTestIdentity(const TestKeyPair& leaf)
{
    const std::vector<uint8_t> data = MakeTestPKCS12({&leaf}, 0, "pw");
    return TLSIdentity::FromPKCS12(data, "pw");
}

inline bool WriteTestPem(const std::string& path, X509* certificate)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    const bool ok = PEM_write_X509(file, certificate) == 1;
    std::fclose(file);
    return ok;
}
} // namespace Quillfern::Net::Testing
