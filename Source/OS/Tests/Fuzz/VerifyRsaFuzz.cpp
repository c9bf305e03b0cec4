// OS::VerifyRsaSha256 on arbitrary modulus, signature and message bytes: never crashes, leaks or leaves
// OpenSSL errors behind.
#include "OS/OS.h"

#include <openssl/err.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    // Two length bytes split the rest into modulus, signature and message.
    const size_t modulusLength = std::min<size_t>(data[0] * 2u, size - 2);
    const size_t rest = size - 2 - modulusLength;
    const size_t signatureLength = std::min<size_t>(data[1] * 2u, rest);
    const std::span<const uint8_t> modulus(data + 2, modulusLength);
    const std::span<const uint8_t> signature(data + 2 + modulusLength, signatureLength);
    const std::span<const uint8_t> message(data + 2 + modulusLength + signatureLength, rest - signatureLength);
    (void)OS::VerifyRsaSha256(message, signature, modulus);
    if (ERR_peek_error() != 0)
        std::abort();
    return 0;
}
