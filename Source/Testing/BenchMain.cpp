// Benchmark main: runs every benchmark, then pairs each X_Ours with X_Peer (any suffix after the name,
// such as "/1024", must match) and prints "ratio X ours/peer R (time, lower is better)". With
// repetitions the ratio is of the two medians, else of the last runs.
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
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            if (median && name.size() > 7 && name.compare(name.size() - 7, 7, "_median") == 0)
                name.resize(name.size() - 7);
            for (const char* side : {"_Ours", "_Peer"})
            {
                const size_t at = name.find(side);
                if (at == std::string::npos)
                    continue;
                const std::string key = name.substr(0, at) + name.substr(at + 5);
                auto& times = side[1] == 'O' ? (median ? OursMedian : Ours) : (median ? PeersMedian : Peers);
                times[key] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Keys of either kind: with aggregates-only output there are medians and no single runs.
        std::map<std::string, double> keys = Ours;
        keys.insert(OursMedian.begin(), OursMedian.end());
        for (const auto& entry : keys)
        {
            const std::string& key = entry.first;
            const bool medians = OursMedian.count(key) != 0 && PeersMedian.count(key) != 0;
            const auto& ours = medians ? OursMedian : Ours;
            const auto& peers = medians ? PeersMedian : Peers;
            const auto our = ours.find(key);
            const auto peer = peers.find(key);
            if (our != ours.end() && peer != peers.end() && peer->second > 0)
                fmt::print("ratio {} ours/peer {:.2f} (time, lower is better)\n", key, our->second / peer->second);
        }
    }

private:
    std::map<std::string, double> Ours;
    std::map<std::string, double> Peers;
    std::map<std::string, double> OursMedian;
    std::map<std::string, double> PeersMedian;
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
