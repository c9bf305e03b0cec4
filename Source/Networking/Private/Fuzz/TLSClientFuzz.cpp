// A client engine, once its hello is out, fed arbitrary bytes in arbitrary splits as the server's
// answer, pinned and verifying: answers stay within 0-3, nothing crashes.
#include "TLSFuzzSupport.h"

using namespace Quillfern::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TLSOptions options;
    options.serverName = "localhost";
    options.pinned = size > 0 && (data[0] & 1) != 0;
    std::string error;
    auto engine = TLSEngine::CreateClient(options, error);
    if (engine == nullptr)
        std::abort();
    ByteQueue input, output, plaintext;
    if (engine->Process(input, output, plaintext, error) != TLSEngine::Handshaking || output.empty())
        std::abort();
    output.Clear();
    Fuzzing::FeedInPieces(*engine, input, output, {data, size});
    CertificateHash hash{};
    engine->PeerCertificateHash(hash);
    engine->VerifyChain(options, error);
    return 0;
}
