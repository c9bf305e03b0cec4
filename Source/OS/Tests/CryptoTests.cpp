#include "OS/OS.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> CryptoTestFromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string CryptoTestToHex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes)
    {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

std::span<const uint8_t> CryptoTestBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Sha256Hex(const std::vector<std::span<const uint8_t>>& pieces)
{
    OS::Sha256::Holder* holder = nullptr;
    EXPECT_EQ(OS::Sha256::Begin(holder), 0);
    for (auto piece : pieces)
        OS::Sha256::Update(holder, piece);
    uint8_t digest[32];
    EXPECT_EQ(OS::Sha256::Finish(holder, digest), 0);
    OS::Sha256::Destroy(holder);
    return CryptoTestToHex(digest);
}
} // namespace

TEST(OSCrypto, Sha256StandardVectorsWholeAndInPieces)
{
    const std::string million(1000000, 'a');
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case { const char* Name; std::string Message; const char* Digest; };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const auto all = CryptoTestBytes(c.Message);
        EXPECT_EQ(Sha256Hex({all}), c.Digest);
        // Uneven pieces, including empty ones, give the same digest.
        std::vector<std::span<const uint8_t>> pieces;
        size_t at = 0;
        for (size_t step = 0; at < all.size(); step = (step * 7 + 3) % 131)
        {
            const size_t n = std::min(step, all.size() - at);
            pieces.push_back(all.subspan(at, n));
            at += n;
        }
        EXPECT_EQ(Sha256Hex(pieces), c.Digest);
    }
}

TEST(OSCrypto, Sha256HolderRestartsAfterFinishAndNullHolderFails)
{
    OS::Sha256::Holder* holder = nullptr;
    ASSERT_EQ(OS::Sha256::Begin(holder), 0);
    uint8_t digest[32];
    OS::Sha256::Update(holder, CryptoTestBytes("first message"));
    ASSERT_EQ(OS::Sha256::Finish(holder, digest), 0);
    OS::Sha256::Update(holder, CryptoTestBytes("abc"));
    ASSERT_EQ(OS::Sha256::Finish(holder, digest), 0);
    EXPECT_EQ(CryptoTestToHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    OS::Sha256::Destroy(holder);

    std::fill(std::begin(digest), std::end(digest), uint8_t(0xAA));
    EXPECT_LT(OS::Sha256::Finish(nullptr, digest), 0);
    EXPECT_EQ(CryptoTestToHex(digest), std::string(64, '0'));
    OS::Sha256::Update(nullptr, CryptoTestBytes("x"));
    OS::Sha256::Destroy(nullptr);
}

TEST(OSCrypto, HmacSha256Rfc4231)
{
    struct Case { const char* Name; std::vector<uint8_t> Key; std::vector<uint8_t> Data; const char* Mac; };
    const std::string test6 = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string test7 = "This is a test using a larger than block-size key and a larger than block-size data. "
                              "The key needs to be hashed before being used by the HMAC algorithm.";
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const Case cases[] = {
        {"1", std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", CryptoTestFromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6 (key longer than a block)", std::vector<uint8_t>(131, 0xaa), bytes(test6),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", std::vector<uint8_t>(131, 0xaa), bytes(test7),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"empty key and message", {}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        uint8_t mac[32];
        ASSERT_TRUE(OS::HmacSha256(c.Key, c.Data, mac));
        EXPECT_EQ(CryptoTestToHex(mac), c.Mac);
    }
}

namespace
{
// A key made by the test itself: the private half exists only for the length of the test.
struct CryptoTestKey
{
    std::vector<uint8_t> Modulus;
    EVP_PKEY* Key = nullptr;

    explicit CryptoTestKey(unsigned bits)
    {
        Key = EVP_RSA_gen(bits);
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(Key, OSSL_PKEY_PARAM_RSA_N, &n);
        Modulus.resize(size_t(BN_num_bytes(n)));
        BN_bn2bin(n, Modulus.data());
        BN_free(n);
    }
    ~CryptoTestKey() { EVP_PKEY_free(Key); }

    std::vector<uint8_t> Sign(std::span<const uint8_t> message, const char* digest = "SHA256") const
    {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_PKEY_CTX* padding = nullptr;
        EVP_DigestSignInit_ex(context, &padding, digest, nullptr, nullptr, Key, nullptr);
        EVP_PKEY_CTX_set_rsa_padding(padding, RSA_PKCS1_PADDING);
        size_t length = 0;
        EVP_DigestSign(context, nullptr, &length, message.data(), message.size());
        std::vector<uint8_t> signature(length);
        EVP_DigestSign(context, signature.data(), &length, message.data(), message.size());
        EVP_MD_CTX_free(context);
        return signature;
    }
};
} // namespace

TEST(OSCrypto, VerifyRsaSha256AcceptsOnlyTheSignedMessage)
{
    const CryptoTestKey key(3072);
    ASSERT_EQ(key.Modulus.size(), 384u);
    const std::string text = "manifest body";
    const auto message = CryptoTestBytes(text);
    const std::vector<uint8_t> signature = key.Sign(message);
    EXPECT_TRUE(OS::VerifyRsaSha256(message, signature, key.Modulus));

    // A modulus given with a leading zero byte is the same key.
    std::vector<uint8_t> padded = key.Modulus;
    padded.insert(padded.begin(), 0);
    EXPECT_TRUE(OS::VerifyRsaSha256(message, signature, padded));

    std::string changedText = text;
    changedText[3] ^= 1;
    std::vector<uint8_t> flipped = signature;
    flipped[100] ^= 0x10;
    std::vector<uint8_t> shortSignature(signature.begin() + 1, signature.end());
    std::vector<uint8_t> longSignature = signature;
    longSignature.insert(longSignature.begin(), 0);
    const std::vector<uint8_t> zeroModulus(384, 0);
    std::vector<uint8_t> evenModulus = key.Modulus;
    evenModulus.back() &= 0xFE;
    const CryptoTestKey otherKey(2048);
    const std::vector<uint8_t> sha1Signature = key.Sign(message, "SHA1");

    struct Case { const char* Name; std::span<const uint8_t> Message, Signature, Modulus; };
    const Case refused[] = {
        {"message differs in one byte", CryptoTestBytes(changedText), signature, key.Modulus},
        {"signature differs in one bit", message, flipped, key.Modulus},
        {"signature one byte short", message, shortSignature, key.Modulus},
        {"signature one byte long", message, longSignature, key.Modulus},
        {"empty signature", message, {}, key.Modulus},
        {"empty modulus", message, signature, {}},
        {"zero modulus", message, signature, zeroModulus},
        {"even modulus", message, signature, evenModulus},
        {"another key", message, signature, otherKey.Modulus},
        {"SHA-1 signature", message, sha1Signature, key.Modulus},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(OS::VerifyRsaSha256(c.Message, c.Signature, c.Modulus));
        // Refusals leave nothing on the thread's OpenSSL error queue for TLS code to misread.
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

TEST(OSCrypto, RandomBytesFillsAndDiffers)
{
    std::vector<uint8_t> a(64, 0);
    std::vector<uint8_t> b(64, 0);
    ASSERT_TRUE(OS::RandomBytes(a));
    ASSERT_TRUE(OS::RandomBytes(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(OS::RandomBytes({}));
}
