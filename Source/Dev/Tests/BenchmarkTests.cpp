#include "Dev/Benchmark.h"

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace Quillfern;

namespace
{
// Log records reach the capturing sinks only while the log runs.
class BenchLogEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { Quillfern::Log::Initialize(Quillfern::LogConfig{false, false, "", false}); }
    void TearDown() override { Quillfern::Log::Terminate(); }
};
[[maybe_unused]] ::testing::Environment* const BenchLogEnvironmentInstance = ::testing::AddGlobalTestEnvironment(new BenchLogEnvironment);

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The first 12 fields of a report row: the CPU shares after them depend on the machine.
std::string WithoutCpu(const std::string& row)
{
    size_t cut = row.size();
    for (int i = 0; i < 2; ++i)
        cut = row.rfind(',', cut - 1);
    return row.substr(0, cut);
}

std::vector<std::string> Messages(Testing::ScopedLogCapture& capture, LogLevel level)
{
    std::vector<std::string> messages;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == level && record.Category == "Bench")
            messages.push_back(record.Message);
    return messages;
}

struct TempFolder
{
    std::filesystem::path path;
    explicit TempFolder(const char* name) : path(std::filesystem::path(testing::TempDir()) / name)
    {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};
} // namespace

TEST(Benchmark, ReportRowStatistics)
{
    Benchmark bench;
    RenderStatistics statistics;
    statistics.draws = 10;
    statistics.triangles = 1001;
    statistics.shadowMaps = 3;
    statistics.visibleProceduralItems = 7;
    for (int i = 0; i < 10; ++i)
        bench.Sample(10.0, statistics, {});
    bench.Report(0.1, "ten");
    EXPECT_EQ(WithoutCpu(Lines(bench.report).at(0)), "ten,10,10.000,10.000,10.000,10.000,10.000,100.0,10,1001,3.0,7");

    // Samples 1..100 ms, shuffled: p50 is the 51st value, p95 the 96th, p99 the 100th.
    bench.samples.clear();
    for (int i = 0; i < 100; ++i)
        bench.Sample(static_cast<double>((i * 37) % 100 + 1), {}, {});
    bench.Report(5.05, "ramp");
    EXPECT_EQ(WithoutCpu(Lines(bench.report).at(1)), "ramp,100,50.500,51.000,96.000,100.000,100.000,19.8,0,0,0.0,0");

    // No samples: frames 0, zero percentiles and fps 1000.
    bench.samples.clear();
    bench.Report(0.0, "empty");
    const std::string empty = Lines(bench.report).at(2);
    EXPECT_EQ(WithoutCpu(empty), "empty,0,0.000,0.000,0.000,0.000,0.000,1000.0,0,0,0.0,0");
    EXPECT_EQ(std::count(empty.begin(), empty.end(), ','), 13);
}

TEST(Benchmark, ZoneLinesPerNameAndDepthBusiestFirst)
{
    TempFolder out("bench-zones");
    Benchmark bench;
    bench.job.out = out.path.string();
    const Profiler::ScopeResult frame[] = {{"Update", 2.0, 1, 0}, {"Physics", 1.0, 2, 1}, {"Update", 4.0, 3, 1}};
    bench.Sample(16.0, {}, frame);
    // The same scopes in another order still add to their own totals.
    const Profiler::ScopeResult reordered[] = {{"Update", 4.0, 3, 1}, {"Update", 2.0, 1, 0}, {"Physics", 1.0, 2, 1}};
    bench.Sample(16.0, {}, reordered);
    bench.WriteZones("v");
    EXPECT_TRUE(bench.zones.empty());
    bench.WriteZones("v"); // nothing to add
    EXPECT_EQ(ReadText(out.path / "zones.csv"), "v,Update,1,4.000,3.0\nv,Update,0,2.000,1.0\nv,Physics,1,1.000,2.0\n");
}

TEST(Benchmark, ZoneLinesStopAtForty)
{
    TempFolder out("bench-zones-40");
    Benchmark bench;
    bench.job.out = out.path.string();
    static std::string names[45];
    std::vector<Profiler::ScopeResult> scopes;
    for (int i = 0; i < 45; ++i)
    {
        names[i] = "s" + std::to_string(i);
        scopes.push_back({names[i].c_str(), static_cast<double>(i), 1, 0});
    }
    bench.Sample(1.0, {}, scopes);
    bench.WriteZones("w");
    const std::vector<std::string> lines = Lines(ReadText(out.path / "zones.csv"));
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines.front(), "w,s44,0,44.000,1.0");
}

TEST(Benchmark, FinishWritesTheReportOrSaysItCouldNot)
{
    TempFolder out("bench-finish");
    Testing::ScopedLogCapture capture;
    Benchmark bench;
    bench.job.out = out.path.string();
    bench.report = "a,1\n";
    bench.Finish();
    EXPECT_EQ(bench.state, Benchmark::Done);
    const std::string path = (out.path / "bench.csv").string();
    EXPECT_EQ(ReadText(path), "view,frames,avg_ms,p50_ms,p95_ms,p99_ms,max_ms,fps,draws,triangles,shadow_maps,"
                              "procedural,main_thread,cores\na,1\n");
    EXPECT_EQ(Messages(capture, LogLevel::Info), std::vector<std::string>{"wrote " + path});

    // An output folder that doesn't exist: no "wrote" line, an ERROR instead.
    Benchmark missing;
    missing.job.out = (out.path / "no-such-folder").string();
    missing.Finish();
    const std::string missingPath = missing.job.out + "/bench.csv";
    std::vector<std::string> infos, errors;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        (record.Level == LogLevel::Error ? errors : infos).push_back(record.Message);
    EXPECT_TRUE(infos.empty());
    EXPECT_EQ(errors, std::vector<std::string>{"couldn't write '" + missingPath + "'"});

    // A capture run writes no report.
    Benchmark captureRun;
    captureRun.job.out = out.path.string();
    captureRun.job.capture = true;
    std::filesystem::remove(path);
    captureRun.Finish();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Benchmark, CaptureFiles)
{
    TempFolder out("bench-capture");
    const uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const std::string tga = (out.path / "v.tga").string();
    ASSERT_TRUE(Benchmark::WriteTga(tga, rgba, 3, 2));
    const std::string bytes = ReadText(tga);
    ASSERT_EQ(bytes.size(), 18u + 24u);
    const std::string header = bytes.substr(0, 18);
    EXPECT_EQ(header, std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x03\0\x02\0\x20\x28", 18));
    EXPECT_EQ(bytes.substr(18, 8), std::string("\x03\x02\x01\x04\x07\x06\x05\x08", 8)); // RGBA to BGRA
    EXPECT_FALSE(Benchmark::WriteTga(tga, std::span(rgba, 20), 3, 2)); // fewer pixels than the size
    EXPECT_FALSE(Benchmark::WriteTga((out.path / "none" / "v.tga").string(), rgba, 3, 2));

    const uint8_t hdr[16] = {0, 0x3C, 0, 0, 0, 0, 0, 0x3C, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::string raw = (out.path / "v.rgba16f").string();
    ASSERT_TRUE(Benchmark::WriteRgba16f(raw, hdr, 2, 1));
    EXPECT_EQ(ReadText(raw), std::string("\x02\0\0\0\x01\0\0\0", 8) + std::string(reinterpret_cast<const char*>(hdr), 16));
}

TEST(Benchmark, CaptureThatCannotReadBackIsReported)
{
    Testing::ScopedLogCapture capture;
    Benchmark bench;
    bench.job.out = testing::TempDir();
    bench.job.views.push_back(BenchView{.name = "north"});
    bench.WriteCapture(); // no render system: nothing to read back
    EXPECT_EQ(Messages(capture, LogLevel::Error), std::vector<std::string>{"couldn't capture 'north'"});
}

TEST(Benchmark, RegisterNeedsAValidJob)
{
    TempFolder folder("bench-register");
    const uint8_t ownerByte = 0;
    struct Case { const char* name; const char* text; bool valid; };
    const Case cases[] = {
        {"no out", R"({"scenes": ["0000000000000001-0000000000000002"], "views": [{}]})", false},
        {"passive without out", R"({"passive": true})", false},
        {"passive", R"({"passive": true, "out": "x"})", true},
        {"active", R"({"out": "x", "scenes": ["0000000000000001-0000000000000002"], "views": [{"name": "a"}, {"name": "b"}]})", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path / "job.json").string();
        std::ofstream(path) << c.text;
        Testing::ScopedLogCapture capture;
        Benchmark bench;
        EXPECT_EQ(bench.Configure(path, &ownerByte), c.valid);
        EXPECT_EQ(FrameStages::Unregister(&ownerByte), c.valid ? 2u : 0u);
        std::vector<std::string> messages;
        for (const Testing::CapturedLogRecord& record : capture.Take())
            if (record.Category == "Bench")
                messages.push_back(record.Message);
        if (c.valid)
            EXPECT_EQ(messages, std::vector<std::string>{std::to_string(bench.job.views.size()) + " view(s) -> x"});
        else
            EXPECT_EQ(messages, std::vector<std::string>{"job '" + path + "' needs scenes, views and out"});
        Profiler::SetEnabled(false);
    }
    // A job file that isn't there is a bad job too.
    Testing::ScopedLogCapture capture;
    Benchmark bench;
    EXPECT_FALSE(bench.Configure("/no/such/job.json", &ownerByte));
    EXPECT_EQ(Messages(capture, LogLevel::Error), std::vector<std::string>{"job '/no/such/job.json' needs scenes, views and out"});
}

TEST(Benchmark, RunWithoutLoadableScenesFinishesAtOnce)
{
    TempFolder out("bench-noscene");
    Testing::ScopedLogCapture capture;
    Benchmark bench;
    bench.job.out = out.path.string();
    bench.job.scenes = {Guid::Parse("00000000000000ab-00000000000000cd")};
    bench.job.views.push_back(BenchView{});
    bench.Tick();
    EXPECT_EQ(bench.state, Benchmark::Done);
    EXPECT_EQ(Messages(capture, LogLevel::Error), std::vector<std::string>{"scene 00000000000000ab-00000000000000cd didn't load"});
    EXPECT_EQ(Lines(ReadText(out.path / "bench.csv")).size(), 1u); // the header, no rows
}

TEST(Benchmark, PassiveModeAppendsLiveRows)
{
    TempFolder out("bench-passive");
    Benchmark bench;
    bench.job.out = out.path.string();
    bench.job.passive = true;
    bench.job.measureSeconds = 0.0;
    bench.TickPassive(); // the first frame starts a period and takes no sample
    EXPECT_EQ(bench.state, Benchmark::Measure);
    EXPECT_FALSE(std::filesystem::exists(out.path / "live.csv"));
    bench.TickPassive();
    bench.TickPassive();
    const std::vector<std::string> rows = Lines(ReadText(out.path / "live.csv"));
    ASSERT_EQ(rows.size(), 2u);
    for (const std::string& row : rows)
    {
        EXPECT_EQ(row.rfind("live,1,", 0), 0u) << row;
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 13);
    }
    EXPECT_EQ(Lines(bench.report), rows);
}
