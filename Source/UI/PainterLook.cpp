// Painter's controls and the look: which control edits which look field, the rules between sliders, the
// reset buttons beside the sliders, the name filter and the policies-and-terms gate.
#include "UI/Painter.h"

#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "UI/LoadScreen.h"

#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/TypeInfo.h>
#include <Quillfern/Core/UIContext.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace Quillfern;

namespace
{
// Reading subtracts this share of the chin blend (shape 13) from the paired jaw shapes 15-24; showing
// adds it back, so that a look shown and read again is the same look.
constexpr float kChinShare = 0.143f;

// The slider each field of the look sits on.
constexpr int HornSlider = 0, WingsSlider = 1, LegsSlider = 2, BackSlider = 3, NeckSlider = 4;
constexpr int FirstShapeSlider = 9; // sliders 9-21: shapes 0-12
constexpr int EarsSizeSlider = 22, EarRightXSlider = 23, EarRightYSlider = 24, EarLeftXSlider = 25, EarLeftYSlider = 26;
constexpr int ChinSlider = 27, PupilSlider = 28;
constexpr int PairSlider = 29; // 29 + 2i: shape 16 + 2i; 30 + 2i: shape 15 + 2i

constexpr std::array<float, Painter::SliderCount> SliderDefaults = [] {
    std::array<float, Painter::SliderCount> d{};
    d[HornSlider] = d[WingsSlider] = d[EarsSizeSlider] = 1;
    d[PupilSlider] = 1.1f;
    d[29] = d[30] = 20;
    return d;
}();

int FirstSelected(const std::vector<UINode>& group)
{
    for (size_t i = 0; i < group.size(); ++i)
        if (group[i].GetToggle())
            return int(i);
    return -1;
}

void Select(const std::vector<UINode>& group, int64_t index)
{
    if (group.empty())
        return;
    group[size_t(std::clamp<int64_t>(index, 0, int64_t(group.size()) - 1))].SetToggle(true, true);
}

// The numbers of the code points the name may keep.
bool Allowed(uint32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || (c >= 9 && c <= 13))
        return true;
    if (c < 0x80)
        return std::string_view(".,/|\\:;'\"`~!@#$%^&?*()-=_+{}[]").find(char(c)) != std::string_view::npos;
    return (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451 || c == 0x2116 || c == 0xA0 || c == 0x3000 ||
           (c >= 0x2E80 && c <= 0x2FD5) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FCC);
}

bool Blank(uint32_t c) { return c == ' ' || (c >= 9 && c <= 13) || c == 0xA0 || c == 0x3000; }

// The length of the well-formed UTF-8 sequence at the text's start, with its code point; 0 when the
// bytes there are no well-formed sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// a byte from 0xF8, or a sequence cut short).
size_t DecodeStrict(std::string_view text, uint32_t& out)
{
    const auto b = [&text](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = b(0);
    if (lead < 0x80)
        return out = lead, 1;
    size_t length = 0;
    uint32_t c = 0, minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, c = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, c = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, c = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    out = c;
    return length;
}

uint64_t Fold(uint64_t h, std::string_view bytes)
{
    for (const char c : bytes)
        h = (h ^ uint8_t(c)) * FnvPrime;
    return h;
}
} // namespace

Color Painter::PureHue(Color color)
{
    const float r = color.r, g = color.g, b = color.b;
    const float m = std::max({r, g, b});
    const float chroma = m - std::min({r, g, b});
    float h = 0;
    if (m != 0 && chroma > 0)
    {
        if (b > g && b > r)
            h = (r - g) / chroma + 4;
        else if (r < g)
            h = (b - r) / chroma + 2;
        else
            h = (g - b) / chroma;
        float q = h / 6;
        if (q < 0)
            q += 1;
        h = 6 * q;
    }
    if (!std::isfinite(h))
        h = 0;
    const float f = h - std::floor(h);
    switch (int(std::floor(h)) % 6)
    {
    case 0: return {1, f, 0, 1};
    case 1: return {1 - f, 1, 0, 1};
    case 2: return {0, 1, f, 1};
    case 3: return {0, 1 - f, 1, 1};
    case 4: return {f, 0, 1, 1};
    default: return {1, 0, 1 - f, 1};
    }
}

void Painter::LookFromControls(MirlLook& look) const
{
    if (!HasFullControls())
        return;
    const auto value = [this](int i) { return sliders[size_t(i)].GetSliderValue(); };
    const auto set = [this](int i, float v) { sliders[size_t(i)].SetSliderValue(v, false); };
    look.bodyColor0 = pickers[0].GetPickerColor();
    look.bodyColor1 = pickers[1].GetPickerColor();
    look.magicColor = PureHue(pickers[2].GetPickerColor());
    pickers[2].SetPickerColor(look.magicColor);
    for (size_t i = 0; i < MirlLook::PartColorCount; ++i)
    {
        look.maneColors[i] = pickers[3 + i].GetPickerColor();
        look.backColors[i] = pickers[9 + i].GetPickerColor();
        look.tailColors[i] = pickers[15 + i].GetPickerColor();
    }
    for (size_t i = 0; i < MirlLook::WingsColorCount; ++i)
        look.wingsColors[i] = pickers[21 + i].GetPickerColor();
    for (size_t i = 0; i < MirlLook::EyesColorCount; ++i)
        look.eyesColors[i] = pickers[24 + i].GetPickerColor();

    if (value(12) > 0)
        set(13, 0);
    if (value(13) > 0)
        set(12, 0);
    for (int k = 0; k <= 12; ++k)
        look.blendShapes[size_t(k)] = value(FirstShapeSlider + k);
    const float z = value(ChinSlider);
    look.blendShapes[13] = look.blendShapes[14] = z;

    if (value(33) > 0)
        set(30, 0), set(32, 0);
    if (value(35) > 0)
        set(30, 0), set(32, 0), set(33, 0);
    if (value(37) > 0)
        set(30, 0), set(35, 0), set(33, std::clamp(value(33), 0.0f, 70.0f));
    if (value(34) > 0)
        set(29, 0), set(31, 0);
    if (value(36) > 0)
        set(29, 0), set(31, 0), set(34, 0);
    if (value(38) > 0)
        set(29, 0), set(36, 0), set(34, std::clamp(value(34), 0.0f, 70.0f));
    for (int i = 0; i < 5; ++i)
    {
        look.blendShapes[size_t(15 + 2 * i)] = value(PairSlider + 1 + 2 * i) - kChinShare * z;
        look.blendShapes[size_t(16 + 2 * i)] = value(PairSlider + 2 * i) - kChinShare * z;
    }
    for (int i = 0; i < 4; ++i)
        look.blendShapes[size_t(25 + i)] = value(8 - i);

    look.name = nameInput.GetText();
    look.gender = FirstSelected(groups[0]) >= 1 ? MirlGender::Male : MirlGender::Female;
    look.race = MirlRace(std::clamp(FirstSelected(groups[1]), 0, 3));
    look.pattern = FirstSelected(groups[2]);
    look.tailId = FirstSelected(groups[3]);
    look.backId = FirstSelected(groups[4]);
    look.maneId = FirstSelected(groups[5]);

    look.earLeftX = value(EarLeftXSlider);
    look.earLeftY = value(EarLeftYSlider);
    look.earRightX = value(EarRightXSlider);
    look.earRightY = value(EarRightYSlider);
    look.earsSize = value(EarsSizeSlider);
    look.pupilSize = value(PupilSlider);
    look.hornSize = value(HornSlider);
    look.wingsSize = value(WingsSlider);
    look.legsLength = value(LegsSlider);
    look.backLength = value(BackSlider);
    look.neckLength = value(NeckSlider);
}

void Painter::LookToControls(const MirlLook& look) const
{
    if (!HasFullControls())
        return;
    const auto set = [this](int i, float v) { sliders[size_t(i)].SetSliderValue(v, false); };
    pickers[0].SetPickerColor(look.bodyColor0);
    pickers[1].SetPickerColor(look.bodyColor1);
    pickers[2].SetPickerColor(PureHue(look.magicColor));
    for (size_t i = 0; i < MirlLook::PartColorCount; ++i)
    {
        pickers[3 + i].SetPickerColor(look.maneColors[i]);
        pickers[9 + i].SetPickerColor(look.backColors[i]);
        pickers[15 + i].SetPickerColor(look.tailColors[i]);
    }
    for (size_t i = 0; i < MirlLook::WingsColorCount; ++i)
        pickers[21 + i].SetPickerColor(look.wingsColors[i]);
    for (size_t i = 0; i < MirlLook::EyesColorCount; ++i)
        pickers[24 + i].SetPickerColor(look.eyesColors[i]);

    for (int k = 0; k <= 12; ++k)
        set(FirstShapeSlider + k, look.blendShapes[size_t(k)]);
    const float z = look.blendShapes[13];
    // A jaw slider at rest is stored as -0.143 x Z, written by other clients with fewer digits; adding the
    // share back must give that slider 0 again, not a rounding residue that would count as raised.
    const auto jaw = [z](float shape) {
        const float value = shape + kChinShare * z;
        return std::fabs(value) < 1e-4f ? 0.0f : value;
    };
    for (int i = 0; i < 5; ++i)
    {
        set(PairSlider + 1 + 2 * i, jaw(look.blendShapes[size_t(15 + 2 * i)]));
        set(PairSlider + 2 * i, jaw(look.blendShapes[size_t(16 + 2 * i)]));
    }
    for (int i = 0; i < 4; ++i)
        set(8 - i, look.blendShapes[size_t(25 + i)]);

    nameInput.SetText(look.name);

    Select(groups[1], int64_t(look.race));
    Select(groups[0], int64_t(look.gender));
    Select(groups[2], look.pattern);
    Select(groups[5], look.maneId);
    Select(groups[4], look.backId);
    Select(groups[3], look.tailId);

    set(EarLeftXSlider, look.earLeftX);
    set(EarLeftYSlider, look.earLeftY);
    set(EarRightXSlider, look.earRightX);
    set(EarRightYSlider, look.earRightY);
    set(EarsSizeSlider, look.earsSize);
    set(ChinSlider, z);
    set(PupilSlider, look.pupilSize);
    set(HornSlider, look.hornSize);
    set(WingsSlider, look.wingsSize);
    set(LegsSlider, look.legsLength);
    set(BackSlider, look.backLength);
    set(NeckSlider, look.neckLength);
}

std::string Painter::FilterName(std::string_view text)
{
    std::string result;
    bool visible = false;
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = DecodeStrict(text.substr(at), c);
        if (length == 0)
        {
            ++at; // an invalid byte goes, and so does every byte of a broken sequence in turn
            continue;
        }
        if (Allowed(c))
        {
            result.append(text.substr(at, length));
            visible = visible || !Blank(c);
        }
        at += length;
    }
    return visible ? result : std::string("Mirl");
}

// --- Reset buttons ---

UINode Painter::CreateResetButton(const UINode& parent, const UINode& source, float margin)
{
    const UINode button = Instantiate(parent, false);
    if (!button.IsValid())
        return {};
    if (source.IsValid())
        button.CopyImage(source);
    const UINode icon = button.GetChild(0);
    if (icon.IsValid())
    {
        UI::Style style = icon.GetStyle();
        style.margin = {margin, margin, margin, margin};
        icon.SetStyle(style);
    }
    return button;
}

void Painter::CreateResetButtons()
{
    sliderDefaults.assign(SliderDefaults.begin(), SliderDefaults.end());
    resetEntries.clear();
    struct SliderGroup
    {
        UINode element;
        std::vector<uint8_t> sliders;
    };
    std::vector<SliderGroup> found;
    const auto px = [](float v) { return UI::Length{uint8_t(UI::LengthUnit::Px), v}; };
    const auto percent = [](float v) { return UI::Length{uint8_t(UI::LengthUnit::Percent), v}; };
    const UI::Length unset{uint8_t(UI::LengthUnit::Unset), 0};
    for (size_t i = 0; i < sliders.size() && i < SliderCount; ++i)
    {
        const UINode row = sliders[i].GetParent();
        if (!row.IsValid())
            continue;
        const float h = row.GetHeight();
        for (int32_t c = 0; c < row.GetChildCount(); ++c)
        {
            const UINode child = row.GetChild(c);
            UI::Style style = child.GetStyle();
            if (style.right.unit == uint8_t(UI::LengthUnit::Unset))
                style.width = px(style.width.value - (h + 8));
            else
                style.margin.right += h + 8;
            child.SetStyle(style);
        }
        UINode source;
        for (int32_t c = 0; c < sliders[i].GetChildCount(); ++c)
            if (sliders[i].GetChild(c).IsVisible())
            {
                source = sliders[i].GetChild(c);
                break;
            }
        const UINode button = CreateResetButton(row, source, 0.22f * h);
        if (!button.IsValid())
            continue;
        UI::Style style = button.GetStyle();
        style.left = percent(1);
        style.right = unset;
        style.top = percent(0);
        style.bottom = percent(0);
        style.width = px(h);
        style.height = UI::Length{uint8_t(UI::LengthUnit::Auto), 0};
        style.margin.left = -h;
        style.margin.top = style.margin.bottom = 0;
        button.SetStyle(style);
        button.OnClick([this, i] { sliders[i].SetSliderValue(sliderDefaults[i], false); });
        resetEntries.push_back({button, {uint8_t(i)}});
        const UINode groupElement = row.GetParent();
        // Index, generation and context id all equal: the same element.
        auto same = [&groupElement](const SliderGroup& g) { return g.element.element == groupElement.element; };
        auto it = std::find_if(found.begin(), found.end(), same);
        if (it == found.end())
            it = found.insert(found.end(), SliderGroup{groupElement, {}});
        it->sliders.push_back(uint8_t(i));
    }
    for (const SliderGroup& group : found)
    {
        const UINode title = group.element.GetChild(0);
        if (!title.IsValid() || group.sliders.size() <= 1)
            continue;
        const UINode button = CreateResetButton(title, {}, 0);
        if (!button.IsValid())
            continue;
        UI::Style style = button.GetStyle();
        style.left = percent(1);
        style.right = unset;
        style.top = percent(0.5f);
        style.bottom = unset;
        style.width = px(56);
        style.height = px(56);
        style.margin.left = -80;
        style.margin.top = -28;
        button.SetStyle(style);
        button.OnClick([this, indices = group.sliders] {
            for (const uint8_t k : indices)
                sliders[k].SetSliderValue(sliderDefaults[k], false);
        });
        resetEntries.push_back({button, group.sliders});
    }
    RefreshResetButtons();
}

void Painter::RefreshResetButtons()
{
    for (const ResetEntry& entry : resetEntries)
    {
        bool changed = false;
        for (const uint8_t k : entry.sliders)
        {
            const Vec2 range = sliders[k].GetSliderRange();
            const float difference = std::fabs(sliders[k].GetSliderValue() - sliderDefaults[k]);
            if (!(difference <= 0.001f * (range.y - range.x)))
            {
                changed = true;
                break;
            }
        }
        entry.button.SetEnabled(changed && controlsEnabled);
    }
}

// --- Policies and terms ---

std::string Painter::TermsKey()
{
    uint64_t h = FnvOffsetBasis;
    if (const StringTableAsset* table = Lang::GetStringTable())
    {
        constexpr std::string_view prefix = "policies_and_terms";
        for (const auto& key : table->GetKeys())
        {
            if (!std::string_view(key).starts_with(prefix))
                continue;
            h = Fold(h, key);
            for (const Language language : {Language::English, Language::Russian, Language::Chinese})
            {
                h = (h ^ 0xff) * FnvPrime;
                h = Fold(h, Lang::TranslateIn(key, language));
            }
            h = (h ^ 0xff) * FnvPrime;
        }
    }
    return fmt::format("terms:{:016x}", h);
}

bool Painter::ShowTermsIfNeeded()
{
    const std::string value = Prefs::GetString("PoliciesAndTerms", "");
    const std::string key = TermsKey();
    if (!value.empty() && !value.starts_with("terms:"))
    {
        Prefs::SetString("PoliciesAndTerms", key); // an acceptance stored before keys existed counts once
        return false;
    }
    if (value == key)
        return false;
    Find(_terms).SetVisible(true);
    return true;
}

void Painter::UpdateTermsOk()
{
    bool all = !_termsToggles.empty();
    for (const std::string& toggle : _termsToggles)
        all = all && Find(toggle).GetToggle();
    Find(_termsOk).SetEnabled(all);
}

void Painter::AcceptTerms()
{
    Prefs::SetString("PoliciesAndTerms", TermsKey());
    termsPanel.SetVisible(false);
}

std::string Painter::TermsLink(std::string_view page)
{
    return fmt::format("{}{}/{}/", LoadScreen::SiteUrl, Lang::WebCode(), page);
}
