#pragma once
// HudSettings: the in-world settings screen on the object carrying its panel. It keeps seventeen values
// (quality, terrain and grass detail, frame pacing, five sound levels) in Prefs, applies them once when
// the world starts, opened or not, and again on every change made on the screen; the screen mode and the
// resolution go through DisplaySettings, which keeps them itself. The enabled instance is process-wide
// (HudSettings::Instance, may be null). Main thread only.
//
// Values read from Prefs.ini are bounded before use: each into its control's range (a non-finite one to
// its default), so a hand-edited file cannot push the engine far outside what the screen itself offers.
// The file keeps what it holds until the next change on the screen rewrites it.
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Screen.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quillfern
{
class RenderPass;
class GraphicsProfile;
} // namespace Quillfern

using ScreenResolution = Quillfern::Resolution;

// What the settings screen asks of the engine and the game; the live services by default, stand-ins in
// tests and tools. An empty slot does nothing (or answers "none").
struct HudSettingsServices
{
    std::function<int32_t()> qualityLevel;
    std::function<void(int32_t level)> setQualityLevel;
    // The profile list's entry for the level: listed = the level has an entry; the loaded profile or null.
    std::function<Quillfern::GraphicsProfile*(int32_t level, bool& listed)> qualityProfile;
    // The ambient occlusion pass's intensity, when the handle names one (else null).
    std::function<float*(uint64_t pass)> aoIntensity;
    // The global terrain overrides: detail distance and density, then pixel error.
    std::function<void(float distance, float density, float pixelError)> terrainOverrides;
    std::function<void(std::string_view name, float value)> mixerParameter;
    std::function<void(float value)> fadeMaster;
    std::function<void(std::vector<ScreenResolution>& modes)> screenModes;
    std::function<ScreenResolution()> monitorResolution;

    static HudSettingsServices& Get();
    // Back to the live services.
    static void ResetForTesting();
};

// Reflected "HudSettings": base Behavior, creatable, ticks OnUpdate; element-name fields and the ambient
// occlusion pass handle.
class HudSettings : public Quillfern::Behavior
{
    QF_REFLECTED(HudSettings, Quillfern::Behavior)
public:
    struct Values
    {
        float lodDistance = 2;
        int32_t grassDistance = 60;
        float grassDensity = 1;
        float renderScale = 100;
        int32_t antiAliasing = 2;
        bool lowQuality = false;
        bool shadows = true;
        bool ambientOcclusion = true;
        bool vsync = true;
        int32_t fps = 120;
        int32_t shadowDistance = 6;
        float terrainQuality = 6;
        int32_t soundPlayer = 20;
        int32_t soundUI = 0;
        int32_t soundWeather = 0;
        int32_t soundMusic = 0;
        int32_t soundMaster = 0;
    };

    HudSettings() = default;
    ~HudSettings() override = default;

    static HudSettings* Instance();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    void Open();
    void Close();
    Quillfern::UINode FindElement(std::string_view name) const;
    void Bind();
    void LoadValues();
    void SaveValues() const;
    void ResetToDefaults();
    void RefreshControls();
    void ApplyGraphics();
    void ApplyTerrain();
    void ApplyVsync();
    void ApplyVolumes();
    void ApplyAll();

    // Display modes and resolutions.
    void RefreshScreenControls();
    void SyncResolutionSlider(int32_t mode, std::pair<int32_t, int32_t> size);
    std::optional<ScreenResolution> ShowResolution(int32_t index);
    void ApplyResolution(int32_t mode, int32_t index);

    // The frame-rate limit a slider position stands for.
    static int32_t SnapFps(float value);
    // A slider position rounded to the nearest whole number, halves away from zero (saturating).
    static int32_t RoundSlider(float value);
    // The profile's render scale for a stored percentage: value / 100 within 0.25..2.
    static float RenderScaleFactor(float percent);
    // a before b: by pixel count, then by width; compared in 64 bits so no real or hostile size wraps.
    static bool ResolutionOrder(const ScreenResolution& a, const ScreenResolution& b);
    // The deduplicated, positive, ordered list, or the monitor's own mode when none remains.
    static void BuildResolutionList(const std::vector<ScreenResolution>& modes, const ScreenResolution& monitor,
                                    std::pmr::vector<ScreenResolution>& list);
    // The index of the first entry nearest to the size (0 for an empty list).
    static size_t NearestResolution(const std::pmr::vector<ScreenResolution>& list, std::pair<int32_t, int32_t> size);
    // The labels.
    static std::string RenderScaleText(float scale);
    static std::string AntiAliasingText(int32_t antiAliasing);
    static std::string FpsText(int32_t fps);

    std::string _root;
    std::string _reset;
    std::string _lodDistance;
    std::string _grassDistance;
    std::string _grassDensity;
    std::string _terrainQuality;
    std::string _renderScale;
    std::string _renderScaleText;
    std::string _antiAliasing = "AntiAliasing/Slider";
    std::string _antiAliasingText = "AntiAliasing/Text";
    std::string _lowQuality;
    std::string _shadows;
    std::string _screenFullscreen = "Screen Fullscreen";
    std::string _screenMaximized = "Screen Maximized";
    std::string _screenWindowed = "Screen Windowed";
    std::string _resolution = "Resolution/Slider";
    std::string _resolutionText = "Resolution/Text";
    std::string _ambientOcclusion;
    std::string _shadowDistance;
    std::string _vsync;
    std::string _fps;
    std::string _fpsText;
    std::string _soundPlayer;
    std::string _soundUI;
    std::string _soundWeather;
    std::string _soundMusic;
    std::string _soundMaster;
    Quillfern::Handle<Quillfern::RenderPass> _ambientOcclusionPass;

    Values values;
    float aoIntensity = -1;
    std::pmr::vector<ScreenResolution> resolutions{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    bool initialized = false;
    bool open = false;
    bool bound = false;
    bool profilePending = false;
    // How the document is searched (the panel's, unless a tool or test sets its own).
    std::function<Quillfern::UINode(std::string_view name)> finder;

private:
    void OnFps(float value);
    void OnModeToggle(int32_t mode, bool on);
};
