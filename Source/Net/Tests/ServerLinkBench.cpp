// ServerLink::Poll cutting 10,000 small frames that arrived in one frame's worth of stream bytes, against
// a bare loop that cuts the same bytes into the same owned payloads.
#include "GameNetTestSupport.h"

#include <benchmark/benchmark.h>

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

void ServerLinkPoll_Ours(benchmark::State& state)
{
    ServerLink link;
    auto owned = std::make_unique<GameNetTesting::MemoryStream>();
    GameNetTesting::MemoryStream* stream = owned.get();
    link.ConnectOver({"127.0.0.1", 1, 2, GameNetTesting::TestPin()}, std::move(owned));
    stream->status = LinkStream::Status::Open;
    link.Poll();
    std::vector<uint8_t> frame;
    for (auto _ : state)
    {
        state.PauseTiming();
        stream->incoming = BenchStreamBytes();
        state.ResumeTiming();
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
    std::vector<uint8_t> incoming;
    std::vector<uint8_t> frame;
    for (auto _ : state)
    {
        state.PauseTiming();
        incoming = BenchStreamBytes();
        state.ResumeTiming();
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
