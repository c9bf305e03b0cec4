#pragma once
// An in-memory stream that stands in for the pinned TLS connection under a ServerLink (tests, the
// benchmark and the fuzzers), and a log environment for the tests that capture log lines.
#include "Net/ServerLink.h"

#include <Quillfern/Core/Log.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace GameNetTesting
{
#ifdef GTEST_API_
class LogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false}); }
    void TearDown() override { Quillfern::Log::Terminate(); }
};
#endif

// Bytes the test puts in `incoming` are handed out by Receive (at most `chunk` per call); what the link
// sends lands in `sent`. The test sets `status` to open, close or fail the stream.
class MemoryStream final : public LinkStream
{
public:
    Status GetStatus() override { return status; }
    bool Send(std::span<const uint8_t> bytes) override
    {
        if (status != Status::Open || refuse)
            return false;
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        return true;
    }
    uint64_t Receive(std::span<uint8_t> bytes) override
    {
        const size_t count = std::min({bytes.size(), incoming.size() - readAt, chunk});
        if (count == 0)
            return 0;
        std::memcpy(bytes.data(), incoming.data() + readAt, count);
        readAt += count;
        if (readAt == incoming.size())
        {
            incoming.clear();
            readAt = 0;
        }
        return count;
    }
    std::string GetError() override { return failure; }
    void Close() override { closed = true; }

    void Frame(std::span<const uint8_t> payload)
    {
        const uint32_t n = uint32_t(payload.size());
        const uint8_t prefix[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        incoming.insert(incoming.end(), prefix, prefix + 4);
        incoming.insert(incoming.end(), payload.begin(), payload.end());
    }

    Status status = Status::Connecting;
    std::vector<uint8_t> incoming;
    size_t readAt = 0;
    size_t chunk = 16384;
    std::vector<uint8_t> sent;
    std::string failure;
    bool refuse = false;
    bool closed = false;
};

// A 44-character base64 pin of 32 bytes.
inline std::string TestPin() { return "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="; }
} // namespace GameNetTesting
