#include "UI/HudSettings.h"

#include "Net/GameClient.h"
#include "Settings/DisplaySettings.h"
#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "World/WorldLoader.h"

#include <Quillfern/Audio/AudioAssets.h>
#include <Quillfern/Core/AssetDatabase.h>
#include <Quillfern/Core/GraphicsSettings.h>
#include <Quillfern/Core/Guid.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/PostProcessing/AmbientOcclusionPass.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

using namespace Quillfern;

QF_REFLECT(HudSettings)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_root);
    QF_FIELD(_reset);
    QF_FIELD(_lodDistance);
    QF_FIELD(_grassDistance);
    QF_FIELD(_grassDensity);
    QF_FIELD(_terrainQuality);
    QF_FIELD(_renderScale);
    QF_FIELD(_renderScaleText);
    QF_FIELD(_antiAliasing);
    QF_FIELD(_antiAliasingText);
    QF_FIELD(_lowQuality);
    QF_FIELD(_shadows);
    QF_FIELD(_screenFullscreen);
    QF_FIELD(_screenMaximized);
    QF_FIELD(_screenWindowed);
    QF_FIELD(_resolution);
    QF_FIELD(_resolutionText);
    QF_FIELD(_ambientOcclusion);
    QF_FIELD(_shadowDistance);
    QF_FIELD(_vsync);
    QF_FIELD(_fps);
    QF_FIELD(_fpsText);
    QF_FIELD(_soundPlayer);
    QF_FIELD(_soundUI);
    QF_FIELD(_soundWeather);
    QF_FIELD(_soundMusic);
    QF_FIELD(_soundMaster);
    QF_FIELD(_ambientOcclusionPass);
}

namespace
{
HudSettings* SettingsInstance = nullptr;

std::string_view ProfileEntry(std::string_view list, int32_t level)
{
    for (int32_t index = 0;; ++index)
    {
        const size_t end = list.find(';');
        if (index == level)
            return list.substr(0, end);
        if (end == std::string_view::npos)
            return {};
        list.remove_prefix(end + 1);
    }
}

WorldLoader* ClientLoader()
{
    GameClient* client = GameClient::Instance();
    return client != nullptr ? dynamic_cast<WorldLoader*>(Component::Resolve(client->_loader.Value)) : nullptr;
}

HudSettingsServices LiveServices()
{
    HudSettingsServices live;
    live.qualityLevel = [] {
        const GraphicsSettings* graphics = GraphicsSettings::Declare();
        return graphics != nullptr ? graphics->qualityLevel : 0;
    };
    live.setQualityLevel = [](int32_t level) {
        if (GraphicsSettings* graphics = GraphicsSettings::Declare())
        {
            // A player's change belongs to its own settings file (the packaged project text has none): stored
            // there when the engine saves, e.g. as the window closes.
            Settings::SetFieldScope("Graphics", "qualityLevel", SettingsScope::UserProject);
            graphics->qualityLevel = level;
            Settings::NotifyChanged("Graphics", "qualityLevel");
        }
    };
    live.qualityProfile = [](int32_t level, bool& listed) -> GraphicsProfile* {
        const GraphicsSettings* graphics = GraphicsSettings::Declare();
        const std::string_view entry =
            graphics != nullptr && level >= 0 ? ProfileEntry(graphics->qualityProfiles, level) : std::string_view{};
        listed = !entry.empty();
        return listed ? dynamic_cast<GraphicsProfile*>(AssetDatabase::FindLoaded(Guid::Parse(entry))) : nullptr;
    };
    live.aoIntensity = [](uint64_t pass) -> float* {
        auto* ao = dynamic_cast<AmbientOcclusionPass*>(ObjectRegistry::Resolve(pass));
        return ao != nullptr ? &ao->intensity : nullptr;
    };
    live.mixerParameter = [](std::string_view name, float value) {
        WorldLoader* loader = ClientLoader();
        if (AudioMixer* mixer = loader != nullptr ? loader->_mixer.Resolve() : nullptr)
            mixer->SetExposedParameter(name, value);
    };
    live.fadeMaster = [](float value) {
        if (WorldLoader* loader = ClientLoader())
            loader->FadeMasterTo(value);
    };
    live.screenModes = [](std::vector<ScreenResolution>& modes) { Screen::GetResolutions(modes); };
    live.monitorResolution = [] { return Screen::GetMonitorResolution(); };
    return live;
}

template <typename Fn, typename... Args> void CallService(const Fn& fn, Args&&... args)
{
    if (fn)
        fn(std::forward<Args>(args)...);
}

// A stored number bounded into [low, high] (either order), a non-finite one to the fallback.
double Bounded(double stored, double fallback, Vec2 range)
{
    if (!std::isfinite(stored))
        return fallback;
    return std::clamp(stored, double(std::min(range.x, range.y)), double(std::max(range.x, range.y)));
}

constexpr Vec2 AnyFloat{-std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
constexpr Vec2 AnyInt{float(std::numeric_limits<int32_t>::min()), 2147483520.0f};
} // namespace

HudSettingsServices& HudSettingsServices::Get()
{
    static HudSettingsServices services = LiveServices();
    return services;
}

void HudSettingsServices::ResetForTesting() { Get() = LiveServices(); }

HudSettings* HudSettings::Instance() { return SettingsInstance; }

void HudSettings::OnEnable() { SettingsInstance = this; }

void HudSettings::OnDisable()
{
    if (SettingsInstance == this)
        SettingsInstance = nullptr;
}

void HudSettings::OnUpdate()
{
    if (profilePending)
        ApplyGraphics();
    if (initialized || !FindElement(_root).IsValid())
        return;
    initialized = true;
    LoadValues();
    ApplyAll();
}

UINode HudSettings::FindElement(std::string_view name) const
{
    if (finder)
        return finder(name);
    const UIPanelRenderer* panel = UINode::PanelOf(GetOwner());
    if (panel == nullptr)
        return {};
    return UINode::Find(panel, name);
}

void HudSettings::Open()
{
    FindElement(_root).SetVisible(true);
    if (!bound)
        Bind();
    LoadValues();
    RefreshControls();
    open = true;
}

void HudSettings::Close()
{
    open = false;
    FindElement(_root).SetVisible(false);
}

void HudSettings::LoadValues()
{
    const Values defaults;
    // The range of a value's control; any value of the type when the control is missing.
    const auto range = [this](const std::string& name, Vec2 any) {
        const UINode slider = FindElement(name);
        return slider.IsValid() ? slider.GetSliderRange() : any;
    };
    const auto loadFloat = [&](const char* key, float fallback, const std::string& name) {
        return float(Bounded(Prefs::GetFloat(key, fallback), fallback, range(name, AnyFloat)));
    };
    const auto loadInt = [&](const char* key, int32_t fallback, const std::string& name) {
        const Vec2 bounds = range(name, AnyInt);
        const int64_t stored = Prefs::GetInt(key, fallback);
        return int32_t(std::trunc(Bounded(double(stored), fallback, bounds)));
    };
    const auto loadBool = [](const char* key, bool fallback) { return Prefs::GetInt(key, fallback ? 1 : 0) == 1; };

    values.lodDistance = loadFloat("lodDistanceValue", defaults.lodDistance, _lodDistance);
    values.grassDistance = loadInt("grassDistanceValue", defaults.grassDistance, _grassDistance);
    values.grassDensity = loadFloat("grassDensityValue", defaults.grassDensity, _grassDensity);
    values.renderScale = loadFloat("renderScaleValue", defaults.renderScale, _renderScale);
    values.antiAliasing = int32_t(std::clamp<int64_t>(Prefs::GetInt("antiAliasingValue", defaults.antiAliasing), 0, 3));
    values.lowQuality = loadBool("lowQualityValue", defaults.lowQuality);
    values.shadows = loadBool("shadowToggleValue", defaults.shadows);
    values.ambientOcclusion = loadBool("aoToggleValue", defaults.ambientOcclusion);
    values.vsync = loadBool("vsync", defaults.vsync);
    values.fps = loadInt("fpsValue", defaults.fps, _fps);
    values.shadowDistance = loadInt("shadowValue", defaults.shadowDistance, _shadowDistance);
    values.terrainQuality = loadFloat("terrainQualityValue", defaults.terrainQuality, _terrainQuality);
    values.soundPlayer = loadInt("soundPlayerValue", defaults.soundPlayer, _soundPlayer);
    values.soundUI = loadInt("soundUIValue", defaults.soundUI, _soundUI);
    values.soundWeather = loadInt("soundWeatherValue", defaults.soundWeather, _soundWeather);
    values.soundMusic = loadInt("soundMusicValue", defaults.soundMusic, _soundMusic);
    values.soundMaster = loadInt("soundMasterValue", defaults.soundMaster, _soundMaster);
}

void HudSettings::SaveValues() const
{
    Prefs::SetFloat("lodDistanceValue", values.lodDistance);
    Prefs::SetInt("grassDistanceValue", values.grassDistance);
    Prefs::SetFloat("grassDensityValue", values.grassDensity);
    Prefs::SetFloat("renderScaleValue", values.renderScale);
    Prefs::SetInt("antiAliasingValue", values.antiAliasing);
    Prefs::SetInt("lowQualityValue", values.lowQuality ? 1 : 0);
    Prefs::SetInt("shadowToggleValue", values.shadows ? 1 : 0);
    Prefs::SetInt("aoToggleValue", values.ambientOcclusion ? 1 : 0);
    Prefs::SetInt("vsync", values.vsync ? 1 : 0);
    Prefs::SetInt("fpsValue", values.fps);
    Prefs::SetInt("shadowValue", values.shadowDistance);
    Prefs::SetFloat("terrainQualityValue", values.terrainQuality);
    Prefs::SetInt("soundPlayerValue", values.soundPlayer);
    Prefs::SetInt("soundUIValue", values.soundUI);
    Prefs::SetInt("soundWeatherValue", values.soundWeather);
    Prefs::SetInt("soundMusicValue", values.soundMusic);
    Prefs::SetInt("soundMasterValue", values.soundMaster);
}

void HudSettings::ResetToDefaults()
{
    values = Values{};
    SaveValues();
    ApplyAll();
    RefreshControls();
}

int32_t HudSettings::SnapFps(float value)
{
    if (!(value > 0))
        return 0;
    static constexpr std::pair<float, int32_t> Steps[] = {{26, 24},  {37, 30},   {52, 45},   {75, 60},   {95, 90},
                                                          {110, 100}, {130, 120}, {225, 200}, {275, 250}};
    for (const auto& [bound, fps] : Steps)
        if (value < bound)
            return fps;
    return 300;
}

int32_t HudSettings::RoundSlider(float value)
{
    if (!std::isfinite(value))
        return 0;
    return int32_t(std::clamp<double>(std::round(double(value)), std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
}

float HudSettings::RenderScaleFactor(float percent) { return std::min(std::max(percent / 100.0f, 0.25f), 2.0f); }

std::string HudSettings::RenderScaleText(float scale)
{
    return fmt::format("Render scale: {:.2f} (default 1.00, 4K: 0.50)", scale);
}

std::string HudSettings::AntiAliasingText(int32_t antiAliasing)
{
    const std::string word = antiAliasing <= 0 ? std::string(Lang::Get("settings_off"))
                                               : fmt::format("{}x MSAA", 1 << std::min(antiAliasing, 30));
    return fmt::format("{}: {}", Lang::Get("settings_anti_aliasing"), word);
}

std::string HudSettings::FpsText(int32_t fps) { return fmt::format("FPS Limit ({})", fps); }

void HudSettings::ApplyGraphics()
{
    HudSettingsServices& services = HudSettingsServices::Get();
    const int32_t level = values.lowQuality ? 1 : 0;
    if (services.qualityLevel && services.setQualityLevel && services.qualityLevel() != level)
        services.setQualityLevel(level);
    const float scale = RenderScaleFactor(values.renderScale);
    bool listed = false;
    GraphicsProfile* profile = services.qualityProfile ? services.qualityProfile(level, listed) : nullptr;
    if (listed)
        profilePending = profile == nullptr;
    if (profile != nullptr)
    {
        profile->shadowDistance = values.shadows ? float(values.shadowDistance) * 22.5f : 0.0f;
        profile->renderScale = scale;
        profile->msaa = 1 << std::clamp(values.antiAliasing, 0, 3);
        profile->lodBias = values.lodDistance;
    }
    if (float* intensity = services.aoIntensity ? services.aoIntensity(_ambientOcclusionPass.Value) : nullptr)
    {
        if (aoIntensity < 0)
            aoIntensity = *intensity;
        *intensity = values.ambientOcclusion ? aoIntensity : 0.0f;
    }
    FindElement(_renderScaleText).SetText(RenderScaleText(scale));
    FindElement(_antiAliasingText).SetText(AntiAliasingText(values.antiAliasing));
}

void HudSettings::ApplyTerrain()
{
    const float error = 8.0f - values.terrainQuality;
    CallService(HudSettingsServices::Get().terrainOverrides, float(values.grassDistance), values.grassDensity, error * error);
}

void HudSettings::ApplyVsync()
{
    FindElement(_fps).SetEnabled(!values.vsync);
    DisplaySettings::SetVsyncAndFrameRate(values.vsync ? 1 : 0, values.fps);
}

void HudSettings::ApplyVolumes()
{
    HudSettingsServices& services = HudSettingsServices::Get();
    CallService(services.mixerParameter, "Player", float(values.soundPlayer));
    CallService(services.mixerParameter, "UISounds", float(values.soundUI));
    CallService(services.mixerParameter, "Weather", float(values.soundWeather));
    CallService(services.mixerParameter, "Music", float(values.soundMusic));
    CallService(services.fadeMaster, float(values.soundMaster));
}

void HudSettings::ApplyAll()
{
    ApplyTerrain();
    ApplyVsync();
    ApplyGraphics();
    ApplyVolumes();
}

void HudSettings::RefreshControls()
{
    const auto slider = [this](const std::string& name, float value) { FindElement(name).SetSliderValue(value, false); };
    const auto toggle = [this](const std::string& name, bool on) { FindElement(name).SetToggle(on, false); };
    slider(_lodDistance, values.lodDistance);
    slider(_grassDistance, float(values.grassDistance));
    slider(_grassDensity, values.grassDensity);
    slider(_fps, float(values.fps));
    toggle(_vsync, values.vsync);
    slider(_renderScale, values.renderScale);
    slider(_antiAliasing, float(values.antiAliasing));
    toggle(_shadows, values.shadows);
    toggle(_ambientOcclusion, values.ambientOcclusion);
    FindElement(_fpsText).SetText(FpsText(values.fps));
    toggle(_lowQuality, values.lowQuality);
    slider(_shadowDistance, float(values.shadowDistance));
    slider(_terrainQuality, values.terrainQuality);
    slider(_soundPlayer, float(values.soundPlayer));
    slider(_soundUI, float(values.soundUI));
    slider(_soundWeather, float(values.soundWeather));
    slider(_soundMusic, float(values.soundMusic));
    slider(_soundMaster, float(values.soundMaster));
    RefreshScreenControls();
}

void HudSettings::Bind()
{
    bound = true;
    FindElement(_reset).OnClick([this] { ResetToDefaults(); });
    // A change made on the screen: store, apply, then rewrite every key.
    const auto change = [this](auto store, void (HudSettings::*apply)()) {
        return [this, store, apply](auto value) {
            if (!open)
                return;
            store(value);
            (this->*apply)();
            SaveValues();
        };
    };
    const auto truncated = [](float value) { return int32_t(std::trunc(std::clamp(value, AnyInt.x, AnyInt.y))); };
    const auto onToggle = [this](const std::string& name, auto fn) { FindElement(name).OnToggleChanged(fn); };
    const auto onSlider = [this](const std::string& name, auto fn) { FindElement(name).OnSliderChanged(fn); };
    onToggle(_lowQuality, change([this](bool on) { values.lowQuality = on; }, &HudSettings::ApplyGraphics));
    onSlider(_renderScale, change([this](float v) { values.renderScale = v; }, &HudSettings::ApplyGraphics));
    onSlider(_antiAliasing, change([this](float v) { values.antiAliasing = std::clamp(RoundSlider(v), 0, 3); },
                                   &HudSettings::ApplyGraphics));
    onSlider(_lodDistance, change([this](float v) { values.lodDistance = v; }, &HudSettings::ApplyAll));
    onSlider(_grassDistance, change([this, truncated](float v) { values.grassDistance = truncated(v); }, &HudSettings::ApplyAll));
    onSlider(_grassDensity, change([this](float v) { values.grassDensity = v; }, &HudSettings::ApplyAll));
    onToggle(_shadows, change([this](bool on) { values.shadows = on; }, &HudSettings::ApplyGraphics));
    onToggle(_ambientOcclusion, change([this](bool on) { values.ambientOcclusion = on; }, &HudSettings::ApplyGraphics));
    onSlider(_fps, [this](float v) { OnFps(v); });
    onToggle(_vsync, change([this](bool on) { values.vsync = on; }, &HudSettings::ApplyVsync));
    onToggle(_screenFullscreen, [this](bool on) { OnModeToggle(ScreenMode::Fullscreen, on); });
    onToggle(_screenMaximized, [this](bool on) { OnModeToggle(ScreenMode::Borderless, on); });
    onToggle(_screenWindowed, [this](bool on) { OnModeToggle(ScreenMode::Windowed, on); });
    const UINode resolution = FindElement(_resolution);
    resolution.OnSliderChanged([this](float v) {
        if (open)
            ShowResolution(RoundSlider(v));
    });
    resolution.OnSliderReleased([this](float v) {
        if (open)
            ApplyResolution(DisplaySettings::CurrentMode(), RoundSlider(v));
    });
    onSlider(_shadowDistance, change([this, truncated](float v) { values.shadowDistance = truncated(v); },
                                     &HudSettings::ApplyGraphics));
    onSlider(_terrainQuality, change([this](float v) { values.terrainQuality = v; }, &HudSettings::ApplyAll));
    onSlider(_soundPlayer, change([this, truncated](float v) { values.soundPlayer = truncated(v); }, &HudSettings::ApplyVolumes));
    onSlider(_soundUI, change([this, truncated](float v) { values.soundUI = truncated(v); }, &HudSettings::ApplyVolumes));
    onSlider(_soundWeather, change([this, truncated](float v) { values.soundWeather = truncated(v); }, &HudSettings::ApplyVolumes));
    onSlider(_soundMusic, change([this, truncated](float v) { values.soundMusic = truncated(v); }, &HudSettings::ApplyVolumes));
    onSlider(_soundMaster, change([this, truncated](float v) { values.soundMaster = truncated(v); }, &HudSettings::ApplyVolumes));
}

void HudSettings::OnFps(float value)
{
    if (!open)
        return;
    values.fps = SnapFps(value);
    FindElement(_fps).SetSliderValue(float(values.fps), false);
    FindElement(_fpsText).SetText(FpsText(values.fps));
    ApplyVsync();
    SaveValues();
}

void HudSettings::OnModeToggle(int32_t mode, bool on)
{
    if (!open || !on)
        return;
    ApplyResolution(mode, RoundSlider(FindElement(_resolution).GetSliderValue()));
}

bool HudSettings::ResolutionOrder(const ScreenResolution& a, const ScreenResolution& b)
{
    const int64_t areaA = int64_t(a.width) * a.height;
    const int64_t areaB = int64_t(b.width) * b.height;
    return areaA == areaB ? a.width < b.width : areaA < areaB;
}

void HudSettings::BuildResolutionList(const std::vector<ScreenResolution>& modes, const ScreenResolution& monitor,
                                      std::pmr::vector<ScreenResolution>& list)
{
    list.clear();
    for (const ScreenResolution& mode : modes)
    {
        const bool known = std::any_of(list.begin(), list.end(), [&mode](const ScreenResolution& entry) {
            return entry.width == mode.width && entry.height == mode.height;
        });
        if (!known && mode.width > 0 && mode.height > 0)
            list.push_back(mode);
    }
    if (list.empty())
        list.push_back(monitor);
    else
        std::sort(list.begin(), list.end(), &HudSettings::ResolutionOrder);
}

size_t HudSettings::NearestResolution(const std::pmr::vector<ScreenResolution>& list, std::pair<int32_t, int32_t> size)
{
    size_t best = 0;
    uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < list.size(); ++i)
    {
        const int64_t dx = int64_t(list[i].width) - size.first;
        const int64_t dy = int64_t(list[i].height) - size.second;
        const uint64_t distance = uint64_t(dx * dx) + uint64_t(dy * dy);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void HudSettings::RefreshScreenControls()
{
    HudSettingsServices& services = HudSettingsServices::Get();
    std::vector<ScreenResolution> modes;
    CallService(services.screenModes, modes);
    BuildResolutionList(modes, services.monitorResolution ? services.monitorResolution() : ScreenResolution{}, resolutions);
    const ScreenMode::Mode mode = DisplaySettings::CurrentMode();
    FindElement(_screenFullscreen).SetToggle(mode == ScreenMode::Fullscreen, false);
    FindElement(_screenMaximized).SetToggle(mode == ScreenMode::Borderless, false);
    FindElement(_screenWindowed).SetToggle(mode == ScreenMode::Windowed, false);
    SyncResolutionSlider(mode, DisplaySettings::SavedResolution(mode));
}

void HudSettings::SyncResolutionSlider(int32_t mode, std::pair<int32_t, int32_t> size)
{
    const UINode slider = FindElement(_resolution);
    slider.SetSliderRange(0, float(resolutions.empty() ? 0 : resolutions.size() - 1));
    slider.SetSliderValue(float(NearestResolution(resolutions, size)), false);
    slider.SetEnabled(mode != ScreenMode::Borderless);
    FindElement(_resolutionText).SetText(fmt::format("{}: {}x{}", Lang::Get("settings_resolution"), size.first, size.second));
}

std::optional<ScreenResolution> HudSettings::ShowResolution(int32_t index)
{
    if (resolutions.empty())
        return std::nullopt;
    const ScreenResolution& entry = resolutions[size_t(std::clamp<int64_t>(index, 0, int64_t(resolutions.size()) - 1))];
    FindElement(_resolutionText).SetText(fmt::format("{}: {}x{}", Lang::Get("settings_resolution"), entry.width, entry.height));
    return entry;
}

void HudSettings::ApplyResolution(int32_t mode, int32_t index)
{
    std::pair<int32_t, int32_t> size;
    if (mode == ScreenMode::Borderless)
        size = DisplaySettings::MonitorResolution();
    else
    {
        const std::optional<ScreenResolution> entry = ShowResolution(index);
        if (!entry)
            return;
        size = {entry->width, entry->height};
    }
    DisplaySettings::SetScreenMode(ScreenMode::Mode(mode), size);
    SyncResolutionSlider(mode, size);
}
