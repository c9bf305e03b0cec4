// Parse throughput of a generated few-megabyte document against RapidJSON's and simdjson's DOMs.
#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <cstdint>
#include <string>

using namespace Quillfern;

namespace
{
// A mix shaped like scene and asset documents: objects of named fields, number arrays (vectors and
// colours), strings of which some carry escapes, nesting a few levels deep. Fixed seed: every run
// parses the same bytes.
std::string MakeCorpus()
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::string text = "{\"formatVersion\":2,\"objects\":[";
    for (int i = 0; i < 12000; ++i)
    {
        if (i != 0)
            text += ',';
        const uint64_t r = next();
        text += fmt::format("{{\"name\":\"Object_{}\",\"guid\":\"{:016x}-{:016x}\",\"enabled\":{},\"layer\":{},", i,
                            next(), next(), (r & 1) ? "true" : "false", r % 32);
        text += fmt::format("\"position\":[{},{},{}],\"rotation\":[{},{},{},{}],",
                            static_cast<double>(next() % 100000) / 7.0, -static_cast<double>(next() % 1000) / 3.0,
                            static_cast<double>(next() % 10) * 0.125, 0.0, 0.7071067811865476, 0.0,
                            0.7071067811865476);
        text += "\"components\":[";
        const int components = 1 + static_cast<int>(next() % 4);
        for (int c = 0; c < components; ++c)
        {
            if (c != 0)
                text += ',';
            text += fmt::format("{{\"_type\":\"Component{}\",\"_enabledSelf\":true,\"speed\":{},\"tint\":[{},{},{},1],"
                                "\"label\":\"{}\",\"target\":null}}",
                                c, static_cast<double>(next() % 1000000) / 1000.0, (next() % 256) / 255.0,
                                (next() % 256) / 255.0, (next() % 256) / 255.0,
                                (next() % 3 == 0) ? "line\\none \\\"quoted\\\" caf\\u00e9 \\ud83d\\ude00"
                                                  : "a plain label without any escapes");
        }
        text += "],\"tags\":[\"static\",\"visible\",\"gameplay\"],\"count\":";
        text += fmt::format("{}}}", next() % 1000000);
    }
    text += "]}";
    return text;
}

const std::string& Corpus()
{
    static const std::string corpus = MakeCorpus();
    return corpus;
}

// One arena across documents, reset between them: the way a loader reading many files uses it, and
// the counterpart of RapidJSON's pool chunks, which the C library's heap hands back warm. The arena
// lives across benchmark runs and is warmed before timing, so no run pays for first-touch page faults.
Arena& WarmArena()
{
    static Arena arena(Corpus().size(), MemoryTag::Core);
    static const bool warmed = [] {
        for (int i = 0; i < 2; ++i)
        {
            JSON::Value document;
            JSON::Parse(document, Corpus(), arena);
            document.Destroy();
            arena.Reset();
        }
        return true;
    }();
    (void)warmed;
    return arena;
}

void JsonParse_Ours(benchmark::State& state)
{
    const std::string& text = Corpus();
    Arena& arena = WarmArena();
    for (auto _ : state)
    {
        {
            JSON::Value document;
            const bool ok = JSON::Parse(document, text, arena);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(document);
        }
        arena.Reset();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A fresh arena per document: every tree byte lands on a page the process touches for the first time.
void JsonParseColdArena_Ours(benchmark::State& state)
{
    const std::string& text = Corpus();
    for (auto _ : state)
    {
        Arena arena(text.size(), MemoryTag::Core);
        JSON::Value document;
        const bool ok = JSON::Parse(document, text, arena);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonParse_Peer(benchmark::State& state)
{
    const std::string& text = Corpus();
    {
        // Warms the heap the same way.
        rapidjson::Document warm;
        warm.Parse(text.c_str(), text.size());
    }
    for (auto _ : state)
    {
        rapidjson::Document document;
        document.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonParseSimd_Ours(benchmark::State& state)
{
    JsonParse_Ours(state);
}

// simdjson keeps its parser (and its buffers) across documents, which is how it is meant to be used.
void JsonParseSimd_Peer(benchmark::State& state)
{
    const simdjson::padded_string text(Corpus());
    simdjson::dom::parser parser;
    {
        simdjson::dom::element warm;
        const auto error = parser.parse(text).get(warm);
        benchmark::DoNotOptimize(error);
    }
    for (auto _ : state)
    {
        simdjson::dom::element document;
        const auto error = parser.parse(text).get(document);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonSerialize_Ours(benchmark::State& state)
{
    const std::string& text = Corpus();
    Arena arena(text.size() / 8, MemoryTag::Core);
    JSON::Value document;
    JSON::Parse(document, text, arena);
    for (auto _ : state)
    {
        std::string written = JSON::Serialize(document);
        benchmark::DoNotOptimize(written);
    }
}

void JsonSerialize_Peer(benchmark::State& state)
{
    rapidjson::Document document;
    document.Parse(Corpus().c_str(), Corpus().size());
    for (auto _ : state)
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
}
} // namespace

BENCHMARK(JsonParse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParse_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseColdArena_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseSimd_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonParseSimd_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonSerialize_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonSerialize_Peer)->Unit(benchmark::kMillisecond);
