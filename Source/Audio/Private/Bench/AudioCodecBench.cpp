// Clip decoding against its peers on the same audio in the same run: OpusClip::DecodeRange of 10 s of
// stereo against the same packets through opus_multistream_decode_float by hand; QOA's DecodeAll against
// libopus decoding the same 10 s; the render thread's per-frame QOA reads against DecodeAll.
#include <Quillfern/Audio/AudioCodecs.h>

#include <benchmark/benchmark.h>
#include <opus_multistream.h>

#include <cmath>
#include <vector>

namespace
{
using namespace Quillfern;

constexpr uint64_t CodecBenchFrames = 480000; // 10 s at 48 kHz

struct CodecBenchData
{
    std::vector<uint8_t> Opus;
    std::vector<uint32_t> Table;
    OpusStreamInfo OpusInfo;
    std::vector<uint8_t> QoaStream;
    QoaStreamInfo QoaInfo;
    std::vector<float> Out = std::vector<float>(CodecBenchFrames * 2);

    CodecBenchData()
    {
        std::vector<float> pcm(CodecBenchFrames * 2);
        std::vector<int16_t> pcm16(pcm.size());
        for (uint64_t i = 0; i < pcm.size(); ++i)
        {
            pcm[i] = float(0.4 * std::sin(double(i / 2) * 0.013 * double(1 + i % 2)) + 0.1 * std::sin(double(i) * 0.31));
            pcm16[i] = int16_t(std::lround(pcm[i] * 32767.0));
        }
        const uint8_t stereo[2] = {2, 3};
        OpusClip::Encode(pcm.data(), CodecBenchFrames, 2, stereo, Opus);
        Table.resize(OpusClip::TableEntriesFor(CodecBenchFrames));
        OpusClip::BuildPacketTable({Opus.data(), nullptr, 0, Opus.size()}, 2, CodecBenchFrames, Table.data(), OpusInfo);
        QoaStream.resize(Qoa::StreamSizeForSamples(2, CodecBenchFrames));
        Qoa::Encode(pcm16.data(), CodecBenchFrames, 2, 48000, QoaStream.data());
        Qoa::ParseStream(QoaStream.data(), QoaStream.size(), QoaInfo);
    }
};

CodecBenchData& CodecBench()
{
    static CodecBenchData data;
    return data;
}

void OpusByHand(CodecBenchData& d)
{
    int error = 0;
    OpusMSDecoder* decoder =
        opus_multistream_decoder_create(48000, 2, d.OpusInfo.Streams, d.OpusInfo.CoupledStreams, d.OpusInfo.Mapping, &error);
    std::vector<float> packet(960 * 2);
    for (uint64_t k = 0; k < d.OpusInfo.PacketCount; ++k)
    {
        float* target = k == 0 ? packet.data() : d.Out.data() + (k - 1) * 960 * 2;
        if (k * 960 > CodecBenchFrames)
            target = packet.data();
        const int got = opus_multistream_decode_float(decoder, d.Opus.data() + d.Table[k], opus_int32(d.Table[k + 1] - d.Table[k]),
                                      target, 960, 0);
        benchmark::DoNotOptimize(got);
    }
    opus_multistream_decoder_destroy(decoder);
}

void OpusDecode_Ours(benchmark::State& state)
{
    CodecBenchData& d = CodecBench();
    const AudioClipSource source{d.Opus.data(), nullptr, 0, d.Opus.size()};
    for (auto _ : state)
    {
        OpusClip::DecodeRange(source, d.OpusInfo, 2, CodecBenchFrames, d.Out.data());
        benchmark::DoNotOptimize(d.Out.data());
    }
}

void OpusDecode_Peer(benchmark::State& state)
{
    CodecBenchData& d = CodecBench();
    for (auto _ : state)
    {
        OpusByHand(d);
        benchmark::DoNotOptimize(d.Out.data());
    }
}

// QOA's whole decode against libopus on the same 10 s.
void QoaVsOpus_Ours(benchmark::State& state)
{
    CodecBenchData& d = CodecBench();
    for (auto _ : state)
    {
        QoaClip::DecodeAll(d.QoaInfo, d.Out.data());
        benchmark::DoNotOptimize(d.Out.data());
    }
}

void QoaVsOpus_Peer(benchmark::State& state) { OpusDecode_Peer(state); }

// The render thread's reads, one frame at a time in order, against the whole decode.
void QoaSequential_Ours(benchmark::State& state)
{
    CodecBenchData& d = CodecBench();
    for (auto _ : state)
    {
        QoaSliceCache cache;
        for (uint64_t p = 0; p < CodecBenchFrames; ++p)
            QoaClip::ReadSampleFrame(d.QoaInfo, cache, p, d.Out.data() + p * 2);
        benchmark::DoNotOptimize(d.Out.data());
    }
}

void QoaSequential_Peer(benchmark::State& state) { QoaVsOpus_Ours(state); }
} // namespace

BENCHMARK(OpusDecode_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(OpusDecode_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(QoaVsOpus_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(QoaVsOpus_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(QoaSequential_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(QoaSequential_Peer)->Unit(benchmark::kMillisecond);
