#include "Dev/Benchmark.h"

#include "OS/OS.h"

#include <Quillfern/Core/Asset.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/Camera.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Path.h>
#include <Quillfern/Core/RenderPass.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/SceneSerializer.h>
#include <Quillfern/Core/SceneSystem.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/WindowSystem.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <iterator>

using namespace Quillfern;

namespace
{
constexpr const char* BenchSourcePath = "Source/Dev/Benchmark";

#define BENCH_LOG(level, function, ...) QF_LOG_AT(level, "Bench", BenchSourcePath, __LINE__, function, __VA_ARGS__)

uint64_t PackSize(int32_t width, int32_t height)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(width)) | (static_cast<uint64_t>(static_cast<uint32_t>(height)) << 32);
}

// Writes every byte or reports false; a partial file is left for the caller's message to explain.
bool WriteFile(const std::string& path, const char* mode, std::span<const std::span<const uint8_t>> parts)
{
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr)
        return false;
    bool ok = true;
    for (std::span<const uint8_t> part : parts)
        ok = ok && (part.empty() || std::fwrite(part.data(), 1, part.size(), file) == part.size());
    return std::fclose(file) == 0 && ok;
}

std::span<const uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void CaptureProfilerFrame(void*, void*) { Profiler::CaptureFrame(); }
void TickActive(void*, void* userData) { static_cast<Benchmark*>(userData)->Tick(); }
void TickPassiveCallback(void*, void* userData) { static_cast<Benchmark*>(userData)->TickPassive(); }

// Every quality profile the settings list that is loaded now; profiles not loaded are left alone.
void ApplyLodBias(float lodBias)
{
    const GraphicsSettings* settings = GraphicsSettings::Declare();
    if (settings == nullptr)
        return;
    std::string_view list = settings->qualityProfiles;
    while (!list.empty())
    {
        const size_t end = std::min(list.find(';'), list.size());
        if (auto* profile = dynamic_cast<GraphicsProfile*>(AssetDatabase::FindLoaded(Guid::Parse(list.substr(0, end)))))
            profile->lodBias = lodBias;
        list.remove_prefix(std::min(end + 1, list.size()));
    }
}

void CloseMainWindow()
{
    if (const uint64_t window = WindowSystem::GetMainWindow())
        WindowSystem::Close(window);
}
} // namespace

Benchmark& Benchmark::Instance()
{
    static Benchmark benchmark;
    return benchmark;
}

BenchHooks& Benchmark::Hooks()
{
    static BenchHooks hooks;
    return hooks;
}

void Benchmark::Register(OwnerToken owner)
{
    const char* jobPath = std::getenv("TARNHOLM_BENCH");
    if (jobPath == nullptr || *jobPath == '\0')
        return;
    Instance().Configure(jobPath, owner);
}

bool Benchmark::Configure(std::string_view jobPath, OwnerToken owner)
{
    std::ifstream file(Path::Normalize(std::string(jobPath)), std::ios::binary);
    std::string text;
    if (file)
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    job = BenchJob{};
    BenchJobFile::Parse(text, job);
    if (!job.IsValid())
    {
        BENCH_LOG(LogLevel::Error, "Register", "job '{}' needs scenes, views and out", jobPath);
        return false;
    }
    Profiler::SetEnabled(true);
    FrameStages::Register(FrameStage::Update, 0, &CaptureProfilerFrame, this, owner);
    FrameStages::Register(FrameStage::EndFrame, 2, job.passive ? &TickPassiveCallback : &TickActive, this, owner);
    BENCH_LOG(LogLevel::Info, "Register", "{} view(s) -> {}", job.views.size(), job.out);
    return true;
}

double Benchmark::SecondsSinceTimer() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timer).count();
}

void Benchmark::Tick()
{
    switch (state)
    {
    case Load:
        LoadScenes();
        break;
    case Start:
        if (SecondsSinceTimer() >= job.startSeconds)
        {
            state = Settle;
            timer = std::chrono::steady_clock::now();
        }
        break;
    case Settle:
        if (SecondsSinceTimer() >= job.settleSeconds)
        {
            if (job.capture)
            {
                WriteCapture();
                NextView();
            }
            else
            {
                StartPeriod();
                state = Measure;
            }
        }
        break;
    case Measure: {
        Sample();
        const double elapsed = SecondsSinceTimer();
        if (elapsed >= job.measureSeconds)
        {
            const std::string name = job.views[viewIndex].name;
            Report(elapsed, name);
            WriteZones(name);
            NextView();
        }
        break;
    }
    default:
        break;
    }
    if (captureView != 0 && state != Done)
        SubmitCaptureView();
}

void Benchmark::LoadScenes()
{
    SceneSystem::UnloadAllScenes();
    scenes.clear();
    for (const Guid& guid : job.scenes)
    {
        if (const uint64_t scene = SceneSerializer::LoadSceneByGuid(guid))
            scenes.push_back(scene);
        else
            BENCH_LOG(LogLevel::Error, "Load", "scene {} didn't load", guid.ToString());
    }
    if (!scenes.empty())
    {
        SceneSystem::SetPrimaryScene(scenes.front());
        passes.clear();
        for (const Guid& guid : job.passes)
        {
            const Asset* pass = AssetDatabase::LoadProduct(guid);
            passes.push_back(pass != nullptr ? pass->GetHandle() : 0);
        }
        const BenchHooks& hooks = Hooks();
        if (hooks.setWeather != nullptr)
            hooks.setWeather(job.hour, job.rain);
        Time::SetTimeScale(job.timeScale);
        if (hooks.setVsyncAndFrameRate != nullptr)
            hooks.setVsyncAndFrameRate(0, 0);
        if (hooks.setTerrainOverrides != nullptr)
            hooks.setTerrainOverrides(job.terrainPixelError, job.grassDistance, job.grassDensity);
        if (job.lodBias > 0.0f)
            ApplyLodBias(job.lodBias);

        cameraObject = SceneSystem::CreateObject("Bench Camera", scenes.front(), 0);
        if (SceneObject* object = SceneObject::Resolve(cameraObject))
        {
            if (Camera* camera = Handle<Camera>(object->AddComponent(TypeOf<Camera>())).Resolve())
            {
                camera->_nearPlane = job.nearPlane;
                camera->_priority = 100;
                camera->_passes.clear();
                for (uint64_t pass : passes)
                    camera->_passes.push_back(Handle<RenderPass>(pass));
            }
        }
    }
    if (job.capture && !job.views.empty())
        captureView = RenderSystem::CreateView(PackSize(job.views.front().width, job.views.front().height));
    if (scenes.empty())
    {
        Finish();
        return;
    }
    state = Start;
    timer = std::chrono::steady_clock::now();
    viewIndex = 0;
    ApplyView();
}

void Benchmark::NextView()
{
    ++viewIndex;
    if (viewIndex < job.views.size())
    {
        ApplyView();
        state = Settle;
        timer = std::chrono::steady_clock::now();
    }
    else
    {
        Finish();
    }
}

void Benchmark::ApplyView()
{
    if (viewIndex >= job.views.size())
        return;
    const BenchView& view = job.views[viewIndex];
    if (SceneObject* object = SceneObject::Resolve(cameraObject))
    {
        object->SetWorldPosition(view.position);
        object->SetWorldRotation(view.rotation);
        if (Camera* camera = Handle<Camera>(object->GetComponent<Camera>()).Resolve())
        {
            camera->_fieldOfViewDeg = view.fieldOfView;
            camera->_farPlane = view.farPlane;
        }
    }
    if (captureView != 0)
        RenderSystem::ResizeView(captureView, PackSize(view.width, view.height));
}

void Benchmark::SubmitCaptureView()
{
    if (viewIndex >= job.views.size())
        return;
    const BenchView& view = job.views[viewIndex];
    ViewSubmission description;
    Mat4 world = Mat4::TRS(view.position, view.rotation, Vec3{1.0f, 1.0f, 1.0f});
    if (!Mat4::Inverse(world, description.view))
        description.view = Mat4::Identity();
    description.position = view.position;
    description.projection = BenchJobFile::Projection(view.fieldOfView, static_cast<float>(view.width) / static_cast<float>(view.height),
                                                      view.farPlane);
    description.scenes = scenes;
    description.rows = passes;
    description.nativeResolution = job.radiance ? 1 : 0;
    RenderSystem::SubmitView(captureView, description);
}

bool Benchmark::WriteTga(const std::string& path, std::span<const uint8_t> rgba, uint32_t width, uint32_t height)
{
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || rgba.size() < bytes)
        return false;
    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true colour
    header[12] = static_cast<uint8_t>(width);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 32;
    header[17] = 0x28; // eight alpha bits, rows from the top
    std::vector<uint8_t> bgra(rgba.begin(), rgba.begin() + static_cast<ptrdiff_t>(bytes));
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    const std::span<const uint8_t> parts[] = {header, bgra};
    return WriteFile(path, "wb", parts);
}

bool Benchmark::WriteRgba16f(const std::string& path, std::span<const uint8_t> pixels, uint32_t width, uint32_t height)
{
    uint8_t header[8];
    for (int i = 0; i < 4; ++i)
    {
        header[i] = static_cast<uint8_t>(width >> (8 * i));
        header[4 + i] = static_cast<uint8_t>(height >> (8 * i));
    }
    const std::span<const uint8_t> parts[] = {header, pixels};
    return WriteFile(path, "wb", parts);
}

void Benchmark::WriteCapture()
{
    const BenchView& view = job.views[viewIndex];
    const std::string path = fmt::format("{}/{}.tga", job.out, view.name);
    std::vector<uint8_t> pixels;
    uint64_t size = 0;
    bool written = RenderSystem::ReadViewColor(captureView, pixels, size) &&
                   WriteTga(path, pixels, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
    if (written)
    {
        BENCH_LOG(LogLevel::Info, "WriteCapture", "wrote {} at game time {:.4f}", path, Time::GetState()->time);
        if (job.radiance && RenderSystem::ReadViewHDR(captureView, pixels, size))
            written = WriteRgba16f(fmt::format("{}/{}.rgba16f", job.out, view.name), pixels,
                                   static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
    }
    if (!written)
        BENCH_LOG(LogLevel::Error, "WriteCapture", "couldn't capture '{}'", view.name);
}

void Benchmark::Finish()
{
    state = Done;
    if (!job.capture)
    {
        const std::string path = job.out + "/bench.csv";
        const std::string header = std::string(CsvHeader) + "\n";
        const std::span<const uint8_t> parts[] = {Bytes(header), Bytes(report)};
        // The line that names the report is its proof of existence for whoever runs the job.
        if (WriteFile(path, "wb", parts))
            BENCH_LOG(LogLevel::Info, "Finish", "wrote {}", path);
        else
            BENCH_LOG(LogLevel::Error, "Finish", "couldn't write '{}'", path);
    }
    if (captureView != 0)
    {
        RenderSystem::DestroyView(captureView);
        captureView = 0;
    }
    CloseMainWindow();
}

void Benchmark::StartPeriod()
{
    samples.clear();
    zones.clear();
    threadCpuAtStart = OS::ThreadCpuSeconds();
    processCpuAtStart = OS::ProcessCpuSeconds();
    timer = std::chrono::steady_clock::now();
}

void Benchmark::Sample()
{
    Sample(static_cast<double>(Time::GetState()->unscaledDeltaTime) * 1000.0, RenderSystem::GetStatistics(),
           Profiler::GetResults());
}

void Benchmark::Sample(double frameMilliseconds, const RenderStatistics& statistics,
                       std::span<const Profiler::ScopeResult> scopes)
{
    samples.push_back({frameMilliseconds, statistics});
    for (size_t i = 0; i < scopes.size(); ++i)
    {
        const Profiler::ScopeResult& scope = scopes[i];
        auto matches = [&scope](const ZoneTotal& zone) {
            return zone.depth == scope.depth && (zone.scopeName == scope.name || zone.name == scope.name);
        };
        // Frames run the same scopes in the same order, so scope i usually finds its total at index i.
        ZoneTotal* zone = i < zones.size() && matches(zones[i]) ? &zones[i] : nullptr;
        if (zone == nullptr)
        {
            auto found = std::find_if(zones.begin(), zones.end(), matches);
            if (found != zones.end())
                zone = &*found;
            else
                zone = &zones.emplace_back(ZoneTotal{scope.name, scope.name, scope.depth, 0.0, 0.0});
        }
        zone->milliseconds += scope.milliseconds;
        zone->calls += scope.calls;
    }
}

void Benchmark::Report(double elapsedSeconds, std::string_view name)
{
    const size_t n = samples.size();
    const double k = static_cast<double>(std::max<size_t>(n, 1));
    const double t = std::max(elapsedSeconds, 1e-9);
    std::vector<double> times;
    times.reserve(n);
    double sum = 0.0, draws = 0.0, triangles = 0.0, shadowMaps = 0.0, procedural = 0.0;
    for (const BenchSample& sample : samples)
    {
        times.push_back(sample.frameMilliseconds);
        sum += sample.frameMilliseconds;
        draws += sample.statistics.draws;
        triangles += sample.statistics.triangles;
        shadowMaps += sample.statistics.shadowMaps;
        procedural += sample.statistics.visibleProceduralItems;
    }
    std::sort(times.begin(), times.end());
    auto percentile = [&times, n](double q) {
        return n == 0 ? 0.0 : times[std::min(n - 1, static_cast<size_t>(std::floor(q * static_cast<double>(n))))];
    };
    const std::string row = fmt::format(
        "{},{},{:.3f},{:.3f},{:.3f},{:.3f},{:.3f},{:.1f},{:.0f},{:.0f},{:.1f},{:.0f},{:.2f},{:.2f}", name, n, sum / k,
        percentile(0.5), percentile(0.95), percentile(0.99), n == 0 ? 0.0 : times.back(), 1000.0 * k / std::max(sum, 1.0),
        draws / k, triangles / k, shadowMaps / k, procedural / k, (OS::ThreadCpuSeconds() - threadCpuAtStart) / t,
        (OS::ProcessCpuSeconds() - processCpuAtStart) / t);
    BENCH_LOG(LogLevel::Info, "Report", "{}", row);
    report += row;
    report += '\n';
}

void Benchmark::WriteZones(std::string_view name)
{
    if (zones.empty())
        return;
    std::stable_sort(zones.begin(), zones.end(),
                     [](const ZoneTotal& a, const ZoneTotal& b) { return a.milliseconds > b.milliseconds; });
    const double k = static_cast<double>(std::max<size_t>(samples.size(), 1));
    std::string lines;
    for (size_t i = 0; i < std::min(zones.size(), MaxZoneLines); ++i)
        lines += fmt::format("{},{},{},{:.3f},{:.1f}\n", name, zones[i].name, zones[i].depth, zones[i].milliseconds / k,
                             zones[i].calls / k);
    const std::span<const uint8_t> parts[] = {Bytes(lines)};
    WriteFile(job.out + "/zones.csv", "ab", parts);
    zones.clear();
}

void Benchmark::TickPassive()
{
    const BenchHooks& hooks = Hooks();
    if (job.uncapped && hooks.setVsyncAndFrameRate != nullptr &&
        ((hooks.getTargetFrameRate != nullptr && hooks.getTargetFrameRate() != 0) ||
         (hooks.getVsyncMode != nullptr && hooks.getVsyncMode() != 0)))
        hooks.setVsyncAndFrameRate(0, 0);
    if (state != Measure)
    {
        state = Measure;
        StartPeriod();
        return;
    }
    Sample();
    const double elapsed = SecondsSinceTimer();
    if (elapsed < job.measureSeconds)
        return;
    const size_t before = report.size();
    Report(elapsed, "live");
    WriteZones("live");
    const std::span<const uint8_t> parts[] = {Bytes(std::string_view(report).substr(before))};
    WriteFile(job.out + "/live.csv", "ab", parts);
    StartPeriod();
}
