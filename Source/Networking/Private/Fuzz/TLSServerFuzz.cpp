// A server engine fed arbitrary bytes in arbitrary splits: answers stay within 0-3, nothing crashes.
#include "../Tests/TLSTestSupport.h"
#include "TLSFuzzSupport.h"

using namespace Quillfern::Net;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Testing::TestKeyPair leaf = Testing::MakeTestCertificate({});
    static std::shared_ptr<TLSIdentity> identity = Testing::MakeTestIdentity(leaf);
    std::string error;
    auto engine = TLSEngine::CreateServer(*identity, error);
    if (engine == nullptr)
        std::abort();
    ByteQueue input, output;
    Fuzzing::FeedInPieces(*engine, input, output, {data, size});
    return 0;
}
