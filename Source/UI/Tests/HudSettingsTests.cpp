// The settings screen over a headless UI: sliders and toggles built from game widgets and found by name,
// Prefs in a private folder, stand-ins for the graphics, audio, terrain and display services.
#include "Settings/DisplaySettings.h"
#include "Settings/Tests/StillDisplayPlatform.h"
#include "Settings/Prefs.h"
#include "UI/HudSettings.h"
#include "UI/Lang.h"
#include "UI/WidgetControls.h"

#include "GameUITestSupport.h"

#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::GameUITesting;
using WidgetInternal::GraphicKind;

namespace
{
namespace fs = std::filesystem;

class HudSettingsTest : public GameUIFixture
{
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        root = fs::temp_directory_path() / ("hud-settings-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("LOCALAPPDATA", root.c_str(), 1);
        Prefs::Unload();
        DisplaySettings::ResetForTesting();
        DisplaySettings::SetPlatformForTesting(&display);
        std::string error;
        ASSERT_TRUE(table.Parse("key,en,ru,zh\nsettings_off,Off,,\nsettings_anti_aliasing,AA,,\n"
                                "settings_resolution,Res,,\n",
                                error));
        Lang::SetStringTable(&table);

        HudSettingsServices& services = HudSettingsServices::Get();
        services = {};
        services.qualityLevel = [this] { return level; };
        services.setQualityLevel = [this](int32_t value) { level = value; };
        services.qualityProfile = [this](int32_t, bool& listed) {
            listed = true;
            return profileLoaded ? &profile : nullptr;
        };
        services.aoIntensity = [this](uint64_t) { return &passIntensity; };
        services.terrainOverrides = [this](float distance, float density, float error) {
            terrain = {distance, density, error};
        };
        services.mixerParameter = [this](std::string_view name, float value) { mixer[std::string(name)] = value; };
        services.fadeMaster = [this](float value) { master = value; };
        services.screenModes = [this](std::vector<ScreenResolution>& out) { out = modes; };
        services.monitorResolution = [] { return ScreenResolution{2560, 1440, 60}; };

        Name(Plain(), "Root");
        Name(Plain(), "Reset");
        const auto slider = [this](const char* name, const char* min, const char* max) {
            Name(Widget(GraphicKind::Rect, {{"slider-value", "0"}, {"slider-min", min}, {"slider-max", max}}), name);
        };
        slider("Lod", "0.5", "4");
        slider("GrassDistance", "0", "120");
        slider("GrassDensity", "0", "2");
        slider("TerrainQuality", "1", "7");
        slider("RenderScale", "25", "200");
        slider("AntiAliasing/Slider", "0", "3");
        slider("ShadowDistance", "0", "10");
        slider("Fps", "0", "300");
        slider("Resolution/Slider", "0", "1");
        for (const char* sound : {"SoundPlayer", "SoundUI", "SoundWeather", "SoundMusic", "SoundMaster"})
            slider(sound, "-80", "20");
        for (const char* name : {"LowQuality", "Shadows", "AO", "Vsync", "Screen Fullscreen", "Screen Maximized",
                                 "Screen Windowed"})
            Name(Widget(GraphicKind::Rect, {{"toggle-on", "false"}}), name);
        for (const char* name : {"RenderScaleText", "AntiAliasing/Text", "FpsText", "Resolution/Text"})
            Name(Widget(GraphicKind::Text), name);

        settings._root = "Root";
        settings._reset = "Reset";
        settings._lodDistance = "Lod";
        settings._grassDistance = "GrassDistance";
        settings._grassDensity = "GrassDensity";
        settings._terrainQuality = "TerrainQuality";
        settings._renderScale = "RenderScale";
        settings._renderScaleText = "RenderScaleText";
        settings._lowQuality = "LowQuality";
        settings._shadows = "Shadows";
        settings._ambientOcclusion = "AO";
        settings._shadowDistance = "ShadowDistance";
        settings._vsync = "Vsync";
        settings._fps = "Fps";
        settings._fpsText = "FpsText";
        settings._soundPlayer = "SoundPlayer";
        settings._soundUI = "SoundUI";
        settings._soundWeather = "SoundWeather";
        settings._soundMusic = "SoundMusic";
        settings._soundMaster = "SoundMaster";
        settings.finder = [this](std::string_view name) {
            const auto found = nodes.find(std::string(name));
            return found != nodes.end() ? found->second : UINode{};
        };
    }
    void TearDown() override
    {
        HudSettingsServices::ResetForTesting();
        Lang::SetStringTable(nullptr);
        DisplaySettings::SetPlatformForTesting(nullptr);
        DisplaySettings::ResetForTesting();
        Prefs::Unload();
        fs::remove_all(root);
        GameUIFixture::TearDown();
    }
    void Name(const UINode& node, const std::string& name) { nodes[name] = node; }
    const UINode& Node(const std::string& name) { return nodes.at(name); }
    std::string Text(const std::string& name) { return std::string(Node(name).GetText()); }
    // The preferences file as stored.
    std::string File()
    {
        std::string text;
        if (FILE* file = std::fopen(Prefs::Path().c_str(), "rb"))
        {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    }

    fs::path root;
    StillDisplay display;
    StringTableAsset table;
    std::map<std::string, UINode> nodes;
    HudSettings settings;
    GraphicsProfile profile;
    bool profileLoaded = true;
    int32_t level = 0;
    float passIntensity = 0.7f;
    std::vector<float> terrain;
    std::map<std::string, float> mixer;
    float master = 1234;
    std::vector<ScreenResolution> modes{{1920, 1080, 60}, {1280, 720, 60}};
};

TEST_F(HudSettingsTest, WithoutStoredPrefsTheDefaultsAreAppliedOnTheFirstUpdate)
{
    settings.OnUpdate();
    ASSERT_TRUE(settings.initialized);
    EXPECT_EQ(level, 0);
    EXPECT_FLOAT_EQ(profile.lodBias, 2);
    EXPECT_FLOAT_EQ(profile.renderScale, 1);
    EXPECT_EQ(profile.msaa, 4);
    EXPECT_FLOAT_EQ(profile.shadowDistance, 135);
    EXPECT_FLOAT_EQ(passIntensity, 0.7f);
    EXPECT_EQ(terrain, (std::vector<float>{60, 1, 4}));
    EXPECT_EQ(display.vsync, 1);
    EXPECT_FALSE(Node("Fps").IsEnabled());
    EXPECT_EQ(mixer, (std::map<std::string, float>{{"Player", 20}, {"UISounds", 0}, {"Weather", 0}, {"Music", 0}}));
    EXPECT_EQ(master, 0);
    EXPECT_EQ(Text("RenderScaleText"), "Render scale: 1.00 (default 1.00, 4K: 0.50)");
    EXPECT_EQ(Text("AntiAliasing/Text"), "AA: 4x MSAA");
    // Applying wrote nothing; only a change on the screen stores.
    EXPECT_FALSE(fs::exists(Prefs::Path()));
}

TEST_F(HudSettingsTest, StoredValuesAreBoundedIntoTheirControlsAndTheFileKeepsThem)
{
    // A hand-edited file: a grass density a millionfold, values that aren't numbers a float can hold.
    const struct
    {
        const char* key;
        const char* stored;
    } stored[] = {{"grassDensityValue", "1e6"},   {"antiAliasingValue", "7"},  {"lowQualityValue", "2"},
                  {"renderScaleValue", "nan"},     {"lodDistanceValue", "inf"}, {"shadowValue", "-99999999999"},
                  {"fpsValue", "37"},              {"soundMasterValue", "1e300"}, {"terrainQualityValue", "-1e39"}};
    for (const auto& entry : stored)
        ASSERT_TRUE(Prefs::SetString(entry.key, entry.stored));
    const std::string before = File();
    settings.OnUpdate();
    const HudSettings::Values& v = settings.values;
    EXPECT_FLOAT_EQ(v.grassDensity, 2);  // the slider's maximum
    EXPECT_EQ(v.antiAliasing, 3);
    EXPECT_FALSE(v.lowQuality);
    EXPECT_FLOAT_EQ(v.renderScale, 100); // non-finite: the default
    EXPECT_FLOAT_EQ(v.lodDistance, 2);
    EXPECT_EQ(v.shadowDistance, 0);
    EXPECT_EQ(v.fps, 37);                // snapping happens only when the slider moves
    EXPECT_EQ(v.terrainQuality, 1);
    EXPECT_EQ(terrain, (std::vector<float>{60, 2, 49}));
    EXPECT_EQ(profile.msaa, 8);
    EXPECT_EQ(Text("AntiAliasing/Text"), "AA: 8x MSAA");
    EXPECT_EQ(File(), before);
}

TEST_F(HudSettingsTest, RenderScaleAndAntiAliasingLabelsFollowTheirClamps)
{
    const struct
    {
        float renderScale;
        int32_t antiAliasing;
        float profileScale;
        const char* scaleText;
        const char* aaText;
    } cases[] = {{10, -2, 0.25f, "Render scale: 0.25 (default 1.00, 4K: 0.50)", "AA: Off"},
                 {300, 0, 2.0f, "Render scale: 2.00 (default 1.00, 4K: 0.50)", "AA: Off"},
                 {87.5f, 1, 0.875f, "Render scale: 0.88 (default 1.00, 4K: 0.50)", "AA: 2x MSAA"}};
    for (const auto& c : cases)
    {
        settings.values.renderScale = c.renderScale;
        settings.values.antiAliasing = c.antiAliasing;
        settings.ApplyGraphics();
        EXPECT_FLOAT_EQ(profile.renderScale, c.profileScale);
        EXPECT_EQ(Text("RenderScaleText"), c.scaleText);
        EXPECT_EQ(Text("AntiAliasing/Text"), c.aaText);
    }
}

TEST_F(HudSettingsTest, FpsSnapsOnTheSliderAndAntiAliasingRounds)
{
    const std::pair<float, int32_t> snaps[] = {{0.5f, 24},  {25.9f, 24}, {26, 30},   {36.9f, 30}, {51, 45},
                                               {74, 60},    {94, 90},    {109, 100}, {129.9f, 120}, {224, 200},
                                               {274, 250},  {275, 300},  {0, 0},     {-3, 0}};
    for (const auto& [value, fps] : snaps)
        EXPECT_EQ(HudSettings::SnapFps(value), fps) << value;
    EXPECT_EQ(HudSettings::SnapFps(NAN), 0);

    settings.OnUpdate();
    settings.Open();
    Node("Vsync").SetToggle(false, true);
    Node("Fps").SetSliderValue(129.9f, true);
    EXPECT_EQ(settings.values.fps, 120);
    EXPECT_EQ(Node("Fps").GetSliderValue(), 120);
    EXPECT_EQ(Text("FpsText"), "FPS Limit (120)");
    EXPECT_EQ(display.frameRate, 120);
    EXPECT_EQ(Prefs::GetInt("fpsValue", -1), 120);

    Node("AntiAliasing/Slider").SetSliderValue(2.5f, true);
    EXPECT_EQ(settings.values.antiAliasing, 3);
    Node("AntiAliasing/Slider").SetSliderValue(0.4f, true);
    EXPECT_EQ(settings.values.antiAliasing, 0);
}

TEST_F(HudSettingsTest, ShadowsAndAmbientOcclusionToggleBackToTheirValues)
{
    settings.OnUpdate();
    settings.Open();
    Node("Shadows").SetToggle(false, true);
    EXPECT_FLOAT_EQ(profile.shadowDistance, 0);
    Node("Shadows").SetToggle(true, true);
    EXPECT_FLOAT_EQ(profile.shadowDistance, 135);
    Node("ShadowDistance").SetSliderValue(3.9f, true);
    EXPECT_FLOAT_EQ(profile.shadowDistance, 67.5f);

    Node("AO").SetToggle(false, true);
    EXPECT_FLOAT_EQ(passIntensity, 0);
    Node("AO").SetToggle(true, true);
    EXPECT_FLOAT_EQ(passIntensity, 0.7f);
}

TEST_F(HudSettingsTest, ClosedControlsAreInertButResetStillResets)
{
    settings.OnUpdate();
    settings.Open();
    settings.Close();
    Node("GrassDistance").SetSliderValue(100, true);
    Node("LowQuality").SetToggle(true, true);
    Node("Fps").SetSliderValue(30, true);
    EXPECT_EQ(settings.values.grassDistance, 60);
    EXPECT_FALSE(settings.values.lowQuality);
    EXPECT_EQ(settings.values.fps, 120);
    EXPECT_FALSE(fs::exists(Prefs::Path()));

    settings.Open();
    Node("SoundMusic").SetSliderValue(-12.7f, true);
    EXPECT_EQ(settings.values.soundMusic, -12);
    EXPECT_EQ(mixer["Music"], -12);
    // One change rewrites every key.
    for (const char* key : {"lodDistanceValue", "grassDistanceValue", "grassDensityValue", "renderScaleValue",
                            "antiAliasingValue", "lowQualityValue", "shadowToggleValue", "aoToggleValue", "vsync",
                            "fpsValue", "shadowValue", "terrainQualityValue", "soundPlayerValue", "soundUIValue",
                            "soundWeatherValue", "soundMusicValue", "soundMasterValue"})
        EXPECT_TRUE(Prefs::Has(key)) << key;

    const size_t requests = display.requests.size();
    settings.Close();
    context->GetHandlers(Node("Reset").element).onClick();
    EXPECT_EQ(settings.values.soundMusic, 0);
    EXPECT_EQ(Node("SoundMusic").GetSliderValue(), 0);
    EXPECT_EQ(Prefs::GetInt("soundMusicValue", -1), 0);
    EXPECT_EQ(display.requests.size(), requests); // the screen mode and size stay
}

TEST_F(HudSettingsTest, APendingProfileIsRetriedEachFrame)
{
    profileLoaded = false;
    settings.values.lodDistance = 3;
    settings.OnUpdate();
    EXPECT_TRUE(settings.profilePending);
    settings.OnUpdate();
    EXPECT_TRUE(settings.profilePending);
    profileLoaded = true;
    settings.OnUpdate();
    EXPECT_FALSE(settings.profilePending);
    EXPECT_FLOAT_EQ(profile.lodBias, 2);
}
TEST_F(HudSettingsTest, ModeListIsDistinctPositiveAndOrderedByPixelsThenWidth)
{
    std::pmr::vector<ScreenResolution> list;
    const ScreenResolution monitor{2560, 1440, 75};
    HudSettings::BuildResolutionList({{1920, 1080, 60}, {800, 600, 60}, {1920, 1080, 144}, {1280, 1024, 60},
                                      {1440, 900, 60}, {0, 768, 60}, {1600, 900, 60}, {1200, 1200, 60}, {-5, -5, 0}},
                                     monitor, list);
    const std::vector<ScreenResolution> expected{{800, 600, 60},   {1440, 900, 60},  {1280, 1024, 60},
                                                 {1200, 1200, 60}, {1600, 900, 60},  {1920, 1080, 60}};
    EXPECT_EQ(std::vector<ScreenResolution>(list.begin(), list.end()), expected);

    // Sizes whose pixel count leaves 32 bits still order by their real count.
    EXPECT_TRUE(HudSettings::ResolutionOrder({1920, 1080, 0}, {50000, 50000, 0}));
    EXPECT_FALSE(HudSettings::ResolutionOrder({50000, 50000, 0}, {1920, 1080, 0}));
    EXPECT_TRUE(HudSettings::ResolutionOrder({46341, 46341, 0}, {65536, 65536, 0}));

    HudSettings::BuildResolutionList({{0, 0, 0}}, monitor, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], monitor);
}

TEST_F(HudSettingsTest, SliderStandsOnTheNearestModeAndAppliesOnRelease)
{
    modes = {{800, 600, 60}, {1280, 720, 60}, {1920, 1080, 60}, {1024, 768, 60}};
    settings.OnUpdate();
    settings.Open();
    const UINode& slider = Node("Resolution/Slider");
    // Saved window 1366x768, not a listed mode: the nearest entry, the label keeps the saved size.
    EXPECT_EQ(slider.GetSliderRange().y, 3);
    EXPECT_EQ(slider.GetSliderValue(), 2); // 1280x720 of 800x600, 1024x768, 1280x720, 1920x1080
    EXPECT_EQ(Text("Resolution/Text"), "Res: 1366x768");
    EXPECT_TRUE(Node("Screen Windowed").GetToggle());
    EXPECT_FALSE(Node("Screen Fullscreen").GetToggle());
    EXPECT_TRUE(slider.IsEnabled());

    // Ties go to the earlier entry.
    EXPECT_EQ(HudSettings::NearestResolution(settings.resolutions, {912, 684}), 0u);

    // Dragging only labels; releasing applies in the current mode.
    slider.SetSliderValue(0.6f, true);
    EXPECT_EQ(Text("Resolution/Text"), "Res: 1024x768");
    EXPECT_TRUE(display.requests.empty());
    State(slider)->slider->onReleased(slider.GetSliderValue());
    ASSERT_EQ(display.requests.size(), 1u);
    EXPECT_EQ(display.requests.back(), (std::pair<int32_t, int32_t>{1024, 768}));

    // Turning a toggle off does nothing; maximized takes the monitor's size and disables the slider.
    Node("Screen Windowed").SetToggle(false, true);
    EXPECT_EQ(display.requests.size(), 1u);
    Node("Screen Maximized").SetToggle(true, true);
    ASSERT_EQ(display.requests.size(), 2u);
    EXPECT_EQ(display.requests.back(), (std::pair<int32_t, int32_t>{2560, 1440}));
    EXPECT_FALSE(slider.IsEnabled());

    // Closed: nothing moves the screen.
    settings.Close();
    Node("Screen Windowed").SetToggle(true, true);
    slider.SetSliderValue(3, true);
    EXPECT_EQ(display.requests.size(), 2u);
}
} // namespace
