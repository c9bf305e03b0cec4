// OS::Sha256 against OpenSSL's EVP digest called straight, per message: 64 bytes and 1 MiB.
#include "OS/OS.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <vector>

namespace
{
const std::vector<uint8_t>& Sha256BenchMessage(size_t size)
{
    static std::vector<uint8_t> small(64, 0x5a);
    static std::vector<uint8_t> large = [] {
        std::vector<uint8_t> bytes(1048576);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 131 + 7);
        return bytes;
    }();
    return size == 64 ? small : large;
}

void Sha256Ours(benchmark::State& state, size_t size)
{
    const std::vector<uint8_t>& message = Sha256BenchMessage(size);
    OS::Sha256::Holder* holder = nullptr;
    OS::Sha256::Begin(holder);
    uint8_t digest[32];
    for (auto _ : state)
    {
        OS::Sha256::Update(holder, message);
        OS::Sha256::Finish(holder, digest);
        benchmark::DoNotOptimize(digest);
    }
    OS::Sha256::Destroy(holder);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void Sha256Peer(benchmark::State& state, size_t size)
{
    const std::vector<uint8_t>& message = Sha256BenchMessage(size);
    EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t digest[32];
    unsigned int length = 0;
    for (auto _ : state)
    {
        EVP_DigestInit_ex2(context, sha256, nullptr);
        EVP_DigestUpdate(context, message.data(), message.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha256);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void Sha256_64B_Ours(benchmark::State& state) { Sha256Ours(state, 64); }
void Sha256_64B_Peer(benchmark::State& state) { Sha256Peer(state, 64); }
void Sha256_1MiB_Ours(benchmark::State& state) { Sha256Ours(state, 1048576); }
void Sha256_1MiB_Peer(benchmark::State& state) { Sha256Peer(state, 1048576); }
} // namespace

BENCHMARK(Sha256_64B_Ours);
BENCHMARK(Sha256_64B_Peer);
BENCHMARK(Sha256_1MiB_Ours);
BENCHMARK(Sha256_1MiB_Peer);
