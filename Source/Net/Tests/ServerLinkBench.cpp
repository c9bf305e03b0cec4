// ServerLink::Poll cutting 10,000 small frames that arrived in one frame's worth of stream bytes, against
// a bare loop that cuts the same bytes into the same owned payloads.
#include "GameNetTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr size_t BenchFrames = 10000;

const std::vector<uint8_t>& BenchStreamBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < BenchFrames; ++i)
        {
            const uint32_t n = 8 + uint32_t(i % 24);
            out.insert(out.end(), {uint8_t(n), 0, 0, 0, 8});
            out.insert(out.end(), n - 1, uint8_t('a' + i % 26));
        }
        return out;
    }();
    return bytes;
}

// Serves the same bytes again each time the benchmark rewinds it, so no copy is timed before the link's.
class BenchStream final : public LinkStream
{
public:
    Status GetStatus() override { return Status::Open; }
    bool Send(std::span<const uint8_t>) override { return true; }
    uint64_t Receive(std::span<uint8_t> bytes) override
    {
        const std::vector<uint8_t>& source = BenchStreamBytes();
        const size_t count = std::min(bytes.size(), source.size() - ReadAt);
        std::memcpy(bytes.data(), source.data() + ReadAt, count);
        ReadAt += count;
        return count;
    }
    std::string GetError() override { return {}; }
    void Close() override {}
    size_t ReadAt = 0;
};

void ServerLinkPoll_Ours(benchmark::State& state)
{
    ServerLink link;
    auto owned = std::make_unique<BenchStream>();
    BenchStream* stream = owned.get();
    stream->ReadAt = BenchStreamBytes().size();
    link.ConnectOver({"127.0.0.1", 1, 2, GameNetTesting::TestPin()}, std::move(owned));
    link.Poll();
    std::vector<uint8_t> frame;
    for (auto _ : state)
    {
        stream->ReadAt = 0;
        link.Poll();
        size_t count = 0;
        while (link.NextFrame(frame))
            ++count;
        if (count != BenchFrames)
            state.SkipWithError("frames lost");
        benchmark::DoNotOptimize(frame.data());
    }
}

void ServerLinkPoll_Peer(benchmark::State& state)
{
    const std::vector<uint8_t>& incoming = BenchStreamBytes();
    std::vector<uint8_t> frame;
    for (auto _ : state)
    {
        std::vector<std::vector<uint8_t>> frames;
        const uint8_t* p = incoming.data();
        size_t at = 0;
        while (incoming.size() - at >= 4)
        {
            const uint32_t n = uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
                               uint32_t(p[at + 3]) << 24;
            if (incoming.size() - at - 4 < n)
                break;
            frames.emplace_back(p + at + 4, p + at + 4 + n);
            at += 4 + n;
        }
        for (auto& each : frames)
            frame = std::move(each);
        if (frames.size() != BenchFrames)
            state.SkipWithError("frames lost");
        benchmark::DoNotOptimize(frame.data());
    }
}
} // namespace

BENCHMARK(ServerLinkPoll_Ours);
BENCHMARK(ServerLinkPoll_Peer);
