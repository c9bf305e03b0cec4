// Prefs.ini on arbitrary bytes, read by the settings screen: the file is written to a private app-data
// folder, Prefs loads it anew, HudSettings loads the seventeen values bounded into its sliders' ranges and
// applies them to stand-in services. Every applied number stays finite and inside what the screen offers,
// the anti-aliasing level within 0..3, and loading leaves the file as it was.
#include "Settings/DisplaySettings.h"
#include "Settings/Prefs.h"
#include "Settings/Tests/StillDisplayPlatform.h"
#include "UI/HudSettings.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

using namespace Quillfern;

namespace
{
namespace fs = std::filesystem;

struct Fixture
{
    fs::path folder;
    UI::Context* context = nullptr;
    std::map<std::string, UINode> sliders;
    GraphicsProfile profile;
    float intensity = 1;
    float terrain[3] = {};
    float volumes = 0;
    StillDisplay display;

    Fixture()
    {
        folder = fs::temp_directory_path() / ("settings-prefs-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(folder / "Tarnholm");
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        DisplaySettings::SetPlatformForTesting(&display);
        WindowSystem::Initialize(WindowSystemConfig{true});
        Settings::Initialize({});
        UISystem::Initialize();
        context = UISystem::GetSurfaceContext(UISystem::CreateSurface({320, 240}, 1.0f));
        static const std::pair<const char*, std::pair<const char*, const char*>> ranges[] = {
            {"Lod", {"0.5", "4"}},        {"GrassDistance", {"0", "120"}}, {"GrassDensity", {"0", "2"}},
            {"TerrainQuality", {"1", "7"}}, {"RenderScale", {"25", "200"}}, {"ShadowDistance", {"1", "10"}},
            {"Fps", {"0", "300"}},        {"Sound", {"-80", "20"}}};
        for (const auto& [name, range] : ranges)
        {
            const WidgetInternal::AttributePairs pairs{{"slider-value", "0"}, {"slider-min", range.first},
                                                       {"slider-max", range.second}};
            sliders[name] = {context, WidgetInternal::Build(*context, context->GetRoot(), pairs,
                                                            WidgetInternal::GraphicKind::Rect, false)
                                          .root};
        }
        HudSettingsServices& services = HudSettingsServices::Get();
        services = {};
        services.qualityProfile = [this](int32_t, bool& listed) {
            listed = true;
            return &profile;
        };
        services.aoIntensity = [this](uint64_t) { return &intensity; };
        services.terrainOverrides = [this](float distance, float density, float error) {
            terrain[0] = distance;
            terrain[1] = density;
            terrain[2] = error;
        };
        services.mixerParameter = [this](std::string_view, float value) { volumes += value; };
        services.fadeMaster = [this](float value) { volumes += value; };
    }
    // At exit, before the leak check: the systems give back what they hold.
    ~Fixture()
    {
        HudSettingsServices::ResetForTesting();
        DisplaySettings::SetPlatformForTesting(nullptr);
        sliders.clear();
        UISystem::Terminate();
        Settings::Terminate();
        WindowSystem::Terminate();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    const fs::path file = fixture.folder / "Tarnholm" / "Prefs.ini";
    const std::string stored(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(stored.data(), std::streamsize(stored.size()));
    Prefs::Unload();

    HudSettings settings;
    settings._root = "Root";
    settings._lodDistance = "Lod";
    settings._grassDistance = "GrassDistance";
    settings._grassDensity = "GrassDensity";
    settings._terrainQuality = "TerrainQuality";
    settings._renderScale = "RenderScale";
    settings._shadowDistance = "ShadowDistance";
    settings._fps = "Fps";
    settings._soundPlayer = settings._soundUI = settings._soundWeather = settings._soundMusic = settings._soundMaster = "Sound";
    settings.finder = [](std::string_view name) {
        const auto found = fixture.sliders.find(std::string(name));
        return found != fixture.sliders.end() ? found->second : UINode{fixture.context, fixture.context->GetRoot()};
    };
    settings.OnUpdate();
    Check(settings.initialized);

    const HudSettings::Values& v = settings.values;
    Check(v.antiAliasing >= 0 && v.antiAliasing <= 3);
    Check(v.lodDistance >= 0.5f && v.lodDistance <= 4 && v.grassDensity >= 0 && v.grassDensity <= 2);
    Check(v.terrainQuality >= 1 && v.terrainQuality <= 7 && v.renderScale >= 25 && v.renderScale <= 200);
    Check(v.grassDistance >= 0 && v.grassDistance <= 120 && v.fps >= 0 && v.fps <= 300);
    Check(v.shadowDistance >= 1 && v.shadowDistance <= 10);
    for (const int32_t sound : {v.soundPlayer, v.soundUI, v.soundWeather, v.soundMusic, v.soundMaster})
        Check(sound >= -80 && sound <= 20);
    Check(fixture.profile.msaa >= 1 && fixture.profile.msaa <= 8 && std::isfinite(fixture.profile.lodBias));
    Check(fixture.profile.renderScale >= 0.25f && fixture.profile.renderScale <= 2);
    Check(std::isfinite(fixture.terrain[1]) && std::isfinite(fixture.terrain[2]) && std::isfinite(fixture.volumes));

    // Loading and applying never rewrites the file.
    std::ifstream in(file, std::ios::binary);
    Check(std::string(std::istreambuf_iterator<char>(in), {}) == stored);
    return 0;
}
