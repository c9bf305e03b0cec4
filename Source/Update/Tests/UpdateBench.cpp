// Sha256Hex of 1 MiB against one OpenSSL EVP_Digest (target: ratio <= 1.05), and a chunk check (inflate
// into a fresh buffer + Sha256Hex) against zlib inflate + EVP_Digest (reported).
#include "UpdateTestRelease.h"

#include "Net/Inflate.h"
#include "Update/UpdateManifest.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory_resource>
#include <random>
#include <vector>

namespace
{
std::vector<uint8_t> BenchBytes()
{
    std::vector<uint8_t> bytes(1048576);
    std::mt19937 random(7);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i % 97 < 60 ? 'a' + i % 7 : random() & 0xff); // about half compressible
    return bytes;
}

void Sha256_1MiB_Ours(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = BenchBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256Hex(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Sha256_1MiB_Peer(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = BenchBytes();
    unsigned char digest[32];
    unsigned int length = 0;
    for (auto _ : state)
    {
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void ChunkCheck_Ours(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = BenchBytes();
    const std::vector<uint8_t> packed = UpdateTest::Deflate(std::string(bytes.begin(), bytes.end()));
    const std::string digest = Sha256Hex(bytes);
    for (auto _ : state)
    {
        std::pmr::vector<uint8_t> output;
        const bool good = Inflate::Decode(packed, output, bytes.size()) && Sha256Hex(output) == digest;
        benchmark::DoNotOptimize(good);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void ChunkCheck_Peer(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = BenchBytes();
    const std::vector<uint8_t> packed = UpdateTest::Deflate(std::string(bytes.begin(), bytes.end()));
    unsigned char digest[32];
    unsigned int length = 0;
    for (auto _ : state)
    {
        std::vector<uint8_t> output(bytes.size());
        z_stream stream{};
        inflateInit2(&stream, -15);
        stream.next_in = const_cast<Bytef*>(packed.data());
        stream.avail_in = static_cast<uInt>(packed.size());
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        EVP_Digest(output.data(), output.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
} // namespace

BENCHMARK(Sha256_1MiB_Ours);
BENCHMARK(Sha256_1MiB_Peer);
BENCHMARK(ChunkCheck_Ours);
BENCHMARK(ChunkCheck_Peer);
