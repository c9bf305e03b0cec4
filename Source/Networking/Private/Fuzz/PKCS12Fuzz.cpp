// PKCS #12 import of arbitrary bytes, with and without a password: an identity or a clear error.
#include <Quillfern/Net/TLS.h>

#include <cstdlib>
#include <string>

using namespace Quillfern::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* password : {"", "pw"})
    {
        std::string error;
        auto identity = TLSIdentity::FromPKCS12({data, size}, password, &error);
        if (identity == nullptr && error.empty())
            std::abort();
        if (identity != nullptr)
        {
            auto engine = TLSEngine::CreateServer(*identity, error);
            if (engine == nullptr)
                std::abort();
        }
    }
    return 0;
}
