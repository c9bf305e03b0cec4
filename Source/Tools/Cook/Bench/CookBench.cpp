// Cooking the repository's sample content warm (import artifacts reused) against cold (the artifact
// store emptied before every cook). The content is copied to a scratch directory first, so the
// repository's own sidecars and artifacts are never touched.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Tools/ContentCook.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

// The game module's registration, linked in whole as in qfcook: game documents need its element kinds.
extern "C" void QuillfernRegisterCoreExtensions(void* module);

namespace
{
namespace fs = std::filesystem;

struct ScratchContent
{
    ScratchContent()
    {
        QuillfernRegisterCoreExtensions(nullptr);
        Root = fs::temp_directory_path() / ("qf-cook-bench-" + std::to_string(::getpid()));
        fs::remove_all(Root);
        fs::create_directories(Root);
        fs::copy(QF_SAMPLE_CONTENT_DIR, Root / "Content", fs::copy_options::recursive);
        fs::remove_all(Root / "Content" / "Library");
        Output = (Root / "Content.qfpak").string();
    }
    ~ScratchContent() { fs::remove_all(Root); }
    fs::path Root;
    std::string Output;
};

ScratchContent& Scratch()
{
    static ScratchContent scratch;
    return scratch;
}

void Cook(benchmark::State& state, bool cold)
{
    ScratchContent& scratch = Scratch();
    Quillfern::Log::SetLevel(static_cast<int32_t>(Quillfern::LogLevel::Error));
    const std::string content = (scratch.Root / "Content").string();
    Quillfern::ContentCookResult result;
    std::string error;
    if (!Quillfern::CookContent({content, scratch.Output}, result, error)) // fills the artifact store
    {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
    {
        if (cold)
        {
            state.PauseTiming();
            fs::remove_all(scratch.Root / "Content" / "Library");
            state.ResumeTiming();
        }
        if (!Quillfern::CookContent({content, scratch.Output}, result, error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["assets"] = result.assetCount;
}

void CookSample_Ours(benchmark::State& state) { Cook(state, false); }
void CookSample_Peer(benchmark::State& state) { Cook(state, true); }
BENCHMARK(CookSample_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(CookSample_Peer)->Unit(benchmark::kMillisecond);
} // namespace
