// Benchmark main: runs every benchmark, then pairs each X_Ours with X_Peer (any suffix after the name,
// such as "/1024", must match) and prints "ratio X ours/peer R (time, lower is better)".
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace
{
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            for (const char* side : {"_Ours", "_Peer"})
            {
                const size_t at = name.find(side);
                if (at == std::string::npos)
                    continue;
                const std::string key = name.substr(0, at) + name.substr(at + 5);
                (side[1] == 'O' ? Ours : Peers)[key] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [key, ours] : Ours)
        {
            auto peer = Peers.find(key);
            if (peer != Peers.end() && peer->second > 0)
                fmt::print("ratio {} ours/peer {:.2f} (time, lower is better)\n", key, ours / peer->second);
        }
    }

private:
    std::map<std::string, double> Ours;
    std::map<std::string, double> Peers;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
