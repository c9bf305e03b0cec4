// Inflate::Decode against zlib's raw inflate (the peer) and libdeflate (reported beside them), on the same
// few MB of mixed data compressed at zlib's default level.
#include "Net/Inflate.h"

#include <benchmark/benchmark.h>

#include <zlib.h>
#if QF_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace
{
struct InflateBenchCorpus
{
    std::vector<uint8_t> Plain;
    std::vector<uint8_t> Packed;
    InflateBenchCorpus()
    {
        // Text-like words, repeated runs and incompressible stretches, about 4 MB.
        std::mt19937 random(42);
        const std::string words[] = {"tarnholm ", "mirl ", "lantern ", "the ", "quillfern ", "\n", "item:", "0123 ",
                                     "{\"name\": ", "\"position\": [", "0.25, ", "1.5]}"};
        while (Plain.size() < 4 * 1048576)
        {
            const uint32_t kind = random() % 8;
            const size_t run = 64 + random() % 2048;
            for (size_t i = 0; i < run; ++i)
            {
                if (kind == 0)
                    Plain.push_back(uint8_t(random()));
                else if (kind == 1)
                    Plain.push_back(uint8_t(i / 7));
                else
                    for (char c : words[random() % 12])
                        Plain.push_back(uint8_t(c));
            }
        }
        z_stream stream{};
        deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Packed.resize(deflateBound(&stream, uLong(Plain.size())));
        stream.next_in = Plain.data();
        stream.avail_in = uInt(Plain.size());
        stream.next_out = Packed.data();
        stream.avail_out = uInt(Packed.size());
        deflate(&stream, Z_FINISH);
        Packed.resize(stream.total_out);
        deflateEnd(&stream);
    }
};

const InflateBenchCorpus& InflateBenchData()
{
    static const InflateBenchCorpus corpus;
    return corpus;
}

void InflateDecode_Ours(benchmark::State& state)
{
    const InflateBenchCorpus& corpus = InflateBenchData();
    std::pmr::vector<uint8_t> out;
    for (auto _ : state)
    {
        out.clear();
        out.shrink_to_fit();
        if (!Inflate::Decode(corpus.Packed, out, corpus.Plain.size()) || out.size() != corpus.Plain.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.Plain.size()));
}

// zlib decodes into a buffer of the known size, as the updater's chunk sizes are known.
void InflateDecode_Peer(benchmark::State& state)
{
    const InflateBenchCorpus& corpus = InflateBenchData();
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        out.resize(corpus.Plain.size());
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = const_cast<Bytef*>(corpus.Packed.data());
        stream.avail_in = uInt(corpus.Packed.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("zlib failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
        out.clear();
        out.shrink_to_fit();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.Plain.size()));
}

#if QF_HAVE_LIBDEFLATE
void InflateLibdeflate(benchmark::State& state)
{
    const InflateBenchCorpus& corpus = InflateBenchData();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out;
    for (auto _ : state)
    {
        out.resize(corpus.Plain.size());
        size_t produced = 0;
        if (libdeflate_deflate_decompress(decompressor, corpus.Packed.data(), corpus.Packed.size(), out.data(),
                                          out.size(), &produced)
            != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate failed");
        benchmark::DoNotOptimize(out.data());
        out.clear();
        out.shrink_to_fit();
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.Plain.size()));
}
BENCHMARK(InflateLibdeflate);
#endif
} // namespace

BENCHMARK(InflateDecode_Ours);
BENCHMARK(InflateDecode_Peer);
