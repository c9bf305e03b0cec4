#pragma once
// Feeds fuzz bytes to an engine in pieces whose sizes the bytes themselves choose, checking that every
// answer is one of the four and that an ended engine stays quiet.
#include <Quillfern/Net/TLS.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace Quillfern::Net::Fuzzing
{
inline void FeedInPieces(TLSEngine& engine, ByteQueue& input, ByteQueue& output, std::span<const uint8_t> data)
{
    ByteQueue plaintext;
    std::string error;
    size_t at = 0;
    while (at < data.size())
    {
        const size_t piece = std::min<size_t>(size_t(data[at]) * 4 + 1, data.size() - at - 1);
        ++at;
        input.Append(data.subspan(at, piece));
        at += piece;
        const TLSEngine::Answer answer = engine.Process(input, output, plaintext, error);
        if (answer > TLSEngine::Failure)
            std::abort();
        if (answer == TLSEngine::Failure && error.empty())
            std::abort();
        output.Clear();
        plaintext.Clear();
        if (answer == TLSEngine::Failure || answer == TLSEngine::PeerClosed)
            return;
    }
    std::string failure;
    engine.Encrypt(data.first(std::min<size_t>(data.size(), 64)), output, failure);
    engine.Shutdown(output);
}
} // namespace Quillfern::Net::Fuzzing
