// qfgameui's entries for the settings screen: a HudSettings bound to the loaded document by element ids
// (the names Settings.qfxml uses), with the display modes the tool's --modes option gives. With a scene
// loaded, its enabled HudSettings serves the entries instead.
#include "Tools/GameUI/GameUICalls.h"
#include "Tools/GameUI/GameUIScene.h"
#include "UI/HudSettings.h"
#include "UI/WidgetControls.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/UIContext.h>

#include <cctype>
#include <memory>
#include <utility>

using namespace Quillfern;

namespace
{
std::unique_ptr<HudSettings>& SettingsScreen()
{
    static std::unique_ptr<HudSettings> screen;
    return screen;
}

// Each reflected element field and the element name Settings.qfxml gives it.
constexpr std::pair<const char*, std::string HudSettings::*> SettingsFields[] = {
    {"_root", &HudSettings::_root},
    {"_reset", &HudSettings::_reset},
    {"_lodDistance", &HudSettings::_lodDistance},
    {"_grassDistance", &HudSettings::_grassDistance},
    {"_grassDensity", &HudSettings::_grassDensity},
    {"_terrainQuality", &HudSettings::_terrainQuality},
    {"_renderScale", &HudSettings::_renderScale},
    {"_renderScaleText", &HudSettings::_renderScaleText},
    {"_antiAliasing", &HudSettings::_antiAliasing},
    {"_antiAliasingText", &HudSettings::_antiAliasingText},
    {"_lowQuality", &HudSettings::_lowQuality},
    {"_shadows", &HudSettings::_shadows},
    {"_screenFullscreen", &HudSettings::_screenFullscreen},
    {"_screenMaximized", &HudSettings::_screenMaximized},
    {"_screenWindowed", &HudSettings::_screenWindowed},
    {"_resolution", &HudSettings::_resolution},
    {"_resolutionText", &HudSettings::_resolutionText},
    {"_ambientOcclusion", &HudSettings::_ambientOcclusion},
    {"_shadowDistance", &HudSettings::_shadowDistance},
    {"_vsync", &HudSettings::_vsync},
    {"_fps", &HudSettings::_fps},
    {"_fpsText", &HudSettings::_fpsText},
    {"_soundPlayer", &HudSettings::_soundPlayer},
    {"_soundUI", &HudSettings::_soundUI},
    {"_soundWeather", &HudSettings::_soundWeather},
    {"_soundMusic", &HudSettings::_soundMusic},
    {"_soundMaster", &HudSettings::_soundMaster},
};

// The names Settings.qfxml uses where the component's defaults are empty.
void NameElements(HudSettings& settings)
{
    for (const auto& [field, member] : SettingsFields)
        if ((settings.*member).empty())
        {
            std::string name = field + 1;
            name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
            settings.*member = "Settings" + name;
        }
}

HudSettings* OwnSettings(Tools::WidgetsRunnerSession& s)
{
    std::unique_ptr<HudSettings>& screen = SettingsScreen();
    if (!screen)
    {
        screen = std::make_unique<HudSettings>();
        NameElements(*screen);
        screen->finder = [&s](std::string_view name) {
            const UI::ElementHandle handle = s.find("#" + std::string(name));
            return s.context != nullptr && s.context->IsValid(handle) ? UINode{s.context, handle} : UINode{};
        };
        screen->OnEnable();
        GameUICalls::OnClose([] {
            SettingsScreen()->OnDisable();
            SettingsScreen().reset();
        });
    }
    // The first update in the world loads and applies the stored values.
    screen->OnUpdate();
    return screen.get();
}

// The scene's screen (updated by the scene's frames), else the tool's own.
HudSettings* TheSettings(Tools::WidgetsRunnerSession& s)
{
    return GameUICalls::ScreenOf<HudSettings>([&s] { return OwnSettings(s); });
}

void RegisterSettingsCalls()
{
    using GameUICalls::Args;
    GameUICalls::Register("HudSettings.Open", [](const Args& a) {
        if (!a.words.empty())
            return false;
        TheSettings(a.session)->Open();
        return true;
    });
    GameUICalls::Register("HudSettings.Close", [](const Args& a) {
        if (!a.words.empty())
            return false;
        TheSettings(a.session)->Close();
        return true;
    });
    GameUICalls::Register("HudSettings.Values", [](const Args& a) {
        if (!a.words.empty())
            return false;
        const HudSettings::Values& v = TheSettings(a.session)->values;
        const auto n = [&a](double value) { return a.session.number(value); };
        const auto b = [](bool value) { return std::string(value ? "true" : "false"); };
        for (const auto& [name, text] : {std::pair<const char*, std::string>{"lodDistance", n(v.lodDistance)},
                                         {"grassDistance", n(v.grassDistance)},
                                         {"grassDensity", n(v.grassDensity)},
                                         {"renderScale", n(v.renderScale)},
                                         {"antiAliasing", n(v.antiAliasing)},
                                         {"lowQuality", b(v.lowQuality)},
                                         {"shadows", b(v.shadows)},
                                         {"ambientOcclusion", b(v.ambientOcclusion)},
                                         {"vsync", b(v.vsync)},
                                         {"fps", n(v.fps)},
                                         {"shadowDistance", n(v.shadowDistance)},
                                         {"terrainQuality", n(v.terrainQuality)},
                                         {"soundPlayer", n(v.soundPlayer)},
                                         {"soundUI", n(v.soundUI)},
                                         {"soundWeather", n(v.soundWeather)},
                                         {"soundMusic", n(v.soundMusic)},
                                         {"soundMaster", n(v.soundMaster)}})
            a.session.out(std::string(name) + "=" + text);
        return true;
    });
    GameUICalls::Register("HudSettings.Resolutions", [](const Args& a) {
        if (!a.words.empty())
            return false;
        for (const ScreenResolution& r : TheSettings(a.session)->resolutions)
            a.session.out(std::to_string(r.width) + "x" + std::to_string(r.height) + "@" + a.session.number(r.refreshRate));
        return true;
    });
    // Set FIELD VALUE: the control the field names changes as under the player's hand (callbacks run);
    // a toggle takes true or false, a slider a number.
    GameUICalls::Register("HudSettings.Set", [](const Args& a) {
        if (a.words.size() != 2)
            return false;
        HudSettings* settings = TheSettings(a.session);
        for (const auto& [field, member] : SettingsFields)
        {
            if (a.words[0] != field)
                continue;
            const UINode control = settings->FindElement(settings->*member);
            if (a.words[1] == "true" || a.words[1] == "false")
            {
                control.SetToggle(a.words[1] == "true", true);
                return true;
            }
            float value = 0;
            if (!GameUICalls::ReadFloat(a.words[1], value))
                return false;
            control.SetSliderValue(value, true);
            // Letting go of the resolution slider applies it.
            if (field == std::string_view("_resolution"))
                if (const auto* state = WidgetInternal::GetState(*control.context, control.element);
                    state != nullptr && state->slider && state->slider->onReleased)
                    state->slider->onReleased(control.GetSliderValue());
            return true;
        }
        return false;
    });
}

const GameUICalls::Registrar SettingsCallsRegistrar(&RegisterSettingsCalls);
} // namespace

bool GameUICalls::SetScreenModes(std::string_view list)
{
    std::vector<ScreenResolution> modes;
    while (!list.empty())
    {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const size_t x = item.find('x');
        const size_t at = item.find('@');
        if (x == std::string_view::npos || at == std::string_view::npos || at < x)
            return false;
        ScreenResolution mode;
        if (!ReadInt(std::string(item.substr(0, x)), mode.width) ||
            !ReadInt(std::string(item.substr(x + 1, at - x - 1)), mode.height) ||
            !ReadFloat(std::string(item.substr(at + 1)), mode.refreshRate))
            return false;
        modes.push_back(mode);
    }
    HudSettingsServices::Get().screenModes = [modes](std::vector<ScreenResolution>& out) { out = modes; };
    return true;
}
