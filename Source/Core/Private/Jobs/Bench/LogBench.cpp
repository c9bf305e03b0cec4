// Log throughput from 8 threads into a file: the queued log against a plain writer that formats the same
// line on the calling thread and appends it under one mutex.
#include <Quillfern/Core/JobSystem.h>
#include <Quillfern/Core/Log.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int Threads = 8;
constexpr int RecordsPerThread = 4000;

std::string BenchDirectory()
{
    static const std::string directory = [] {
        std::filesystem::path path = std::filesystem::temp_directory_path() / "quillfern-logbench";
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return directory;
}

template <typename Body> void RunThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(body, t);
    for (std::thread& thread : threads)
        thread.join();
}

void LogRecords_Ours(benchmark::State& state)
{
    JobSystem::Initialize();
    Log::Initialize(LogConfig{false, true, BenchDirectory() + "/Ours.log", false});
    for (auto _ : state)
    {
        RunThreads([](int thread) {
            for (int i = 0; i < RecordsPerThread; ++i)
                QF_LOG_INFO("Bench", "record {} from thread {} with value {:.3f}", i, thread, i * 0.25);
        });
        Log::Flush();
    }
    Log::Terminate();
    JobSystem::Terminate();
    state.SetItemsProcessed(state.iterations() * Threads * RecordsPerThread);
}

// The usual simple logger: format the whole line where the record is made, then one locked write.
class LockedWriter
{
public:
    explicit LockedWriter(const std::string& path) : File(std::fopen(path.c_str(), "ab")) {}
    ~LockedWriter()
    {
        if (File != nullptr)
            std::fclose(File);
    }
    void Write(int32_t level, const char* category, const char* path, int32_t line, const char* function,
               std::string message)
    {
        LogEvent event;
        event.Level = level;
        event.Category = category;
        event.Message = std::move(message);
        event.Time = std::chrono::system_clock::now();
        event.SourcePath = path;
        event.Line = line;
        event.Function = function;
        const std::string text = Log::FormatFileLine(event);
        std::lock_guard lock(Mutex);
        std::fwrite(text.data(), 1, text.size(), File);
    }
    void Flush()
    {
        std::lock_guard lock(Mutex);
        std::fflush(File);
    }

private:
    std::mutex Mutex;
    std::FILE* File;
};

void LogRecords_Peer(benchmark::State& state)
{
    LockedWriter writer(BenchDirectory() + "/Peer.log");
    for (auto _ : state)
    {
        RunThreads([&writer](int thread) {
            for (int i = 0; i < RecordsPerThread; ++i)
                writer.Write(2, "Bench", __FILE__, __LINE__, __func__,
                             fmt::format("record {} from thread {} with value {:.3f}", i, thread, i * 0.25));
        });
        writer.Flush();
    }
    state.SetItemsProcessed(state.iterations() * Threads * RecordsPerThread);
}
} // namespace

BENCHMARK(LogRecords_Ours)->UseRealTime();
BENCHMARK(LogRecords_Peer)->UseRealTime();
