#pragma once
// The unattended benchmark, switched on by TARNHOLM_BENCH naming a job file (BenchJob.h).
//
// Active mode loads the job's scenes, places "Bench Camera" at each view in turn, waits for the scene to
// settle, then measures frame times for measureSeconds (a bench.csv row and zones.csv lines per view) or, with
// "capture", writes "<view>.tga" (and "<view>.rgba16f" with "radiance"), and at the end writes bench.csv and
// closes the main window. Passive mode loads nothing and appends a "live" row to live.csv every measureSeconds.
// Main thread only: everything runs in the frame stages (Update order 0, EndFrame order 2).

#include "Dev/BenchJob.h"

#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Profiler.h>
#include <Quillfern/Core/RenderSystem.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct BenchSample
{
    double frameMilliseconds = 0.0;
    Quillfern::RenderStatistics statistics;
};

struct ZoneTotal
{
    std::string name;
    const char* scopeName = nullptr; // the profiler's pointer, compared before the text
    int32_t depth = 0;
    double milliseconds = 0.0;
    double calls = 0.0;
};

// What the benchmark asks of game services that may be missing from a build (display settings, weather,
// terrain). An empty slot does nothing; the game fills what it has where it registers.
struct BenchHooks
{
    void (*setVsyncAndFrameRate)(int32_t vsync, int32_t frameRate) = nullptr;
    int32_t (*getTargetFrameRate)() = nullptr;
    int32_t (*getVsyncMode)() = nullptr;
    void (*setWeather)(int32_t hour, bool rain) = nullptr;
    void (*setTerrainOverrides)(float pixelError, float grassDistance, float grassDensity) = nullptr;
};

class Benchmark
{
public:
    enum State : uint8_t
    {
        Load = 0,
        Start = 1,
        Settle = 2,
        Measure = 3,
        Done = 4,
    };

    static inline const char* const CsvHeader = "view,frames,avg_ms,p50_ms,p95_ms,p99_ms,max_ms,fps,draws,triangles,"
                                                "shadow_maps,procedural,main_thread,cores";
    static inline constexpr size_t MaxZoneLines = 40;

    // Reads the job TARNHOLM_BENCH names and, when it is valid, registers the frame-stage callbacks under
    // the owner. Unset or empty: nothing happens.
    static void Register(Quillfern::OwnerToken owner);
    // The process-wide run the callbacks drive.
    static Benchmark& Instance();
    static BenchHooks& Hooks();

    // Register's work on an environment value; true when the job was valid and the callbacks registered.
    bool Configure(std::string_view jobPath, Quillfern::OwnerToken owner);

    void Tick();
    void TickPassive();
    void ApplyView();
    void WriteCapture();
    void Finish();

    void Sample();
    // One sample from given values (Sample reads them from the time, the render system and the profiler).
    void Sample(double frameMilliseconds, const Quillfern::RenderStatistics& statistics,
                std::span<const Quillfern::Profiler::ScopeResult> scopes);
    void Report(double elapsedSeconds, std::string_view name);
    void WriteZones(std::string_view name);
    void StartPeriod();

    // The capture files: an 18-byte header and BGRA pixels, and u32 width, u32 height and the HDR bytes.
    static bool WriteTga(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
    static bool WriteRgba16f(const std::string& path, std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

    BenchJob job;
    uint8_t state = Load;
    size_t viewIndex = 0;
    std::vector<uint64_t> scenes;
    std::vector<uint64_t> passes;
    uint64_t cameraObject = 0;
    uint32_t captureView = 0;
    std::chrono::steady_clock::time_point timer;
    std::vector<BenchSample> samples;
    std::vector<ZoneTotal> zones;
    double threadCpuAtStart = 0.0;
    double processCpuAtStart = 0.0;
    std::string report;

private:
    void LoadScenes();
    void NextView();
    void SubmitCaptureView();
    double SecondsSinceTimer() const;
};
