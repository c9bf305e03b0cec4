// Style variables, their var() expansion, the font-family registry and the built-in theme.
#include "StyleText.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIStyle.h>

#include <cstring>

namespace Quillfern::UI
{
namespace
{
using Pair = std::pair<const char*, const char*>;
constexpr Pair kDefaultTheme[] = {
    {"--qfn-surface", "#2b2c2f"},
    {"--qfn-well", "#141516"},
    {"--qfn-well-hover", "#1c1c1f"},
    {"--qfn-well-active", "#26262a"},
    {"--qfn-field", "#1a1b1c"},
    {"--qfn-field-top", "#111212"},
    {"--qfn-control", "#3e3e41"},
    {"--qfn-control-hover", "#47474a"},
    {"--qfn-control-active", "#333336"},
    {"--qfn-button-default", "#0078d7"},
    {"--qfn-button-default-hover", "#1a8ae9"},
    {"--qfn-button-default-active", "#0063b1"},
    {"--qfn-row-hover", "#313236"},
    {"--qfn-row-active", "#3a3b40"},
    {"--qfn-tab-hover", "#232327"},
    {"--qfn-tab-pressed", "#1b1b1f"},
    {"--qfn-slider-knob", "#b0b0b8"},
    {"--qfn-slider-knob-hover", "#d2d2da"},
    {"--qfn-slider-knob-active", "#8f8f98"},
    {"--qfn-scroll-thumb", "#6b6b7a"},
    {"--qfn-scroll-thumb-hover", "#8a8a99"},
    {"--qfn-scroll-thumb-active", "#a3a3b2"},
    {"--qfn-menu-bar-hover", "#ffffff14"},
    {"--qfn-menu-bar-active", "#ffffff24"},
    {"--qfn-splitter", "#000000"},
    {"--qfn-accent", "#0078d7"},
    {"--qfn-accent-hover", "#135c9e"},
    {"--qfn-accent-active", "#1b6ab3"},
    {"--qfn-accent-focus", "#0078d7c0"},
    {"--qfn-selected", "#274b6d"},
    {"--qfn-selected-active", "#305a83"},
    {"--qfn-drop", "#12436f"},
    {"--qfn-edge-light", "#ffffff08"},
    {"--qfn-edge-light-strong", "#ffffff10"},
    {"--qfn-edge-bright", "#ffffff20"},
    {"--qfn-edge-active", "#ffffff40"},
    {"--qfn-edge-dark", "#00000050"},
    {"--qfn-shadow", "#00000080"},
    {"--qfn-popup-scrim", "#00000073"},
    {"--qfn-tooltip", "#3a3a40"},
    {"--qfn-text", "#c3c3cb"},
    {"--qfn-text-dim", "#9e9ea8"},
    {"--qfn-button-default-text", "#ffffff"},
    {"--qfn-tab-text", "#c3c3cb"},
    {"--qfn-menu-text", "#9e9ea8"},
    {"--qfn-zone-fill", "#0078d64d"},
    {"--qfn-zone-border", "#409ef2e6"},
    {"--qfn-zone-trigger-active", "#4db3ffe6"},
    {"--qfn-zone-trigger", "#26262bcc"},
    {"--qfn-zone-trigger-border", "#80808080"},
    {"--qfn-tab-ghost", "#333340f2"},
    {"--qfn-ghost-border", "#666673ff"},
    {"--qfn-payload-ghost", "#292933f2"},
    {"--qfn-payload-ghost-text", "#f2f2f2"},
    {"--qfn-radius-xs", "2"},
    {"--qfn-radius-sm", "3"},
    {"--qfn-radius", "4"},
    {"--qfn-radius-tab", "4"},
    {"--qfn-radius-lg", "4"},
    {"--qfn-radius-pill", "7"},
    {"--qfn-radius-row", "0"},
    {"--qfn-tab-font-size", "12"},
    {"--qfn-tab-icon-gap", "5"},
    {"--qfn-number-gap", "6"},
    {"--qfn-number-pair-min", "48"},
    {"--qfn-tree-gutter", "14"},
    {"--qfn-tree-indent", "14"},
    {"--qfn-tree-guide", "#ffffff14"},
    {"--qfn-tooltip-offset", "18"},
    {"--qfn-menu-check-gutter", "16"},
};
static_assert(std::size(kDefaultTheme) == 70);

// Hashes of the last 32 unregistered family names reported; process-wide, main thread only.
std::array<uint64_t, 32> WarnedFonts{};
uint32_t WarnedFontCount = 0;

const StyleEnvironment::Variable* FindVariable(const StyleEnvironment& environment, uint64_t nameHash)
{
    for (const StyleEnvironment::Variable& variable : environment.variables)
        if (variable.nameHash == nameHash)
            return &variable;
    return nullptr;
}

void AppendPiece(std::string_view piece, char* buffer, size_t capacity, size_t& written, bool& overflow)
{
    if (piece.empty())
        return;
    if (written + piece.size() > capacity)
    {
        overflow = true;
        return;
    }
    std::memcpy(buffer + written, piece.data(), piece.size());
    written += piece.size();
}
} // namespace

std::span<const std::pair<const char*, const char*>> GetDefaultTheme() { return kDefaultTheme; }

void StyleEnvironment::SetVariable(uint64_t nameHash, std::string_view value)
{
    for (Variable& variable : variables)
        if (variable.nameHash == nameHash)
        {
            variable.value.assign(value);
            return;
        }
    variables.push_back({nameHash, std::string(value)});
}

void StyleEnvironment::SetVariables(std::span<const std::pair<const char*, const char*>> pairs)
{
    for (const auto& [name, value] : pairs)
        SetVariable(StyleHash(name ? name : ""), value ? value : "");
}

bool StyleEnvironment::HasVariable(uint64_t nameHash) const
{
    const Variable* variable = FindVariable(*this, nameHash);
    return variable && !variable->value.empty();
}

std::string_view StyleEnvironment::GetVariable(uint64_t nameHash) const
{
    const Variable* variable = FindVariable(*this, nameHash);
    return variable ? std::string_view(variable->value) : std::string_view();
}

Color StyleEnvironment::GetColor(uint64_t nameHash, Color fallback) const
{
    const std::string_view value = GetVariable(nameHash);
    if (value.empty())
        return fallback;
    char buffer[kExpandCapacity];
    return ParseColor(Expand(*this, value, buffer, sizeof(buffer)));
}

float StyleEnvironment::GetNumber(uint64_t nameHash, float fallback) const
{
    const std::string_view value = GetVariable(nameHash);
    if (value.empty())
        return fallback;
    char buffer[kExpandCapacity];
    return ParseNumber(Expand(*this, value, buffer, sizeof(buffer)));
}

bool StyleEnvironment::FindFont(std::string_view family, uint64_t& handle) const
{
    const uint64_t hash = StyleHash(family);
    for (const Font& font : fonts)
        if (font.nameHash == hash)
        {
            handle = font.handle;
            return true;
        }
    return false;
}

void StyleEnvironment::SetFont(std::string_view family, uint64_t handle)
{
    const uint64_t hash = StyleHash(family);
    for (Font& font : fonts)
        if (font.nameHash == hash)
        {
            font.handle = handle;
            return;
        }
    fonts.push_back({hash, handle});
}

void ExpandInto(const StyleEnvironment& environment, std::string_view text, char* buffer, size_t capacity,
                size_t& written, bool& overflow, uint32_t depth)
{
    // Once past the buffer the expansion is discarded, so reading on would only cost: a variable holding
    // many references to itself would otherwise be followed into every branch, to the power of the depth.
    while (!overflow)
    {
        const size_t open = text.find("var(");
        if (open == std::string_view::npos)
        {
            AppendPiece(text, buffer, capacity, written, overflow);
            return;
        }
        AppendPiece(text.substr(0, open), buffer, capacity, written, overflow);
        if (overflow)
            return;
        const size_t close = text.find(')', open + 4);
        if (close == std::string_view::npos)
        {
            AppendPiece(text.substr(open), buffer, capacity, written, overflow);
            return;
        }
        const std::string_view name = TrimStyleText(text.substr(open + 4, close - open - 4));
        const std::string_view reference = text.substr(open, close + 1 - open);
        const std::string_view value = environment.GetVariable(StyleHash(name));
        if (value.empty())
        {
            if (Log::Admits(LogLevel::Warn))
                WarnStyleAt("ExpandInto", fmt::format("stylesheet: undefined variable '{}'", EscapeForLog(name)));
            AppendPiece(reference, buffer, capacity, written, overflow);
        }
        else if (depth < kMaxExpandDepth)
            ExpandInto(environment, value, buffer, capacity, written, overflow, depth + 1);
        else
        {
            if (Log::Admits(LogLevel::Warn))
                WarnStyleAt("ExpandInto", fmt::format("stylesheet: variable '{}' nests past {} levels (cycle?)",
                                                      EscapeForLog(name), kMaxExpandDepth));
            AppendPiece(reference, buffer, capacity, written, overflow);
        }
        text.remove_prefix(close + 1);
    }
}

std::string_view Expand(const StyleEnvironment& environment, std::string_view value, char* buffer,
                        size_t capacity)
{
    if (value.size() <= 3 || value.find("var(") == std::string_view::npos)
        return value;
    size_t written = 0;
    bool overflow = false;
    ExpandInto(environment, value, buffer, capacity, written, overflow, 0);
    if (overflow)
    {
        if (Log::Admits(LogLevel::Warn))
            WarnStyleAt("Expand", fmt::format("stylesheet: value expands past {} bytes, left unresolved: '{}'",
                                              capacity, EscapeForLog(value)));
        return value;
    }
    return std::string_view(buffer, written);
}

bool ResolveFontName(std::string_view family, const StyleEnvironment* environment, uint64_t& handle)
{
    const std::string_view name = StyleSheet::NormalizeFontName(family);
    if (environment && environment->FindFont(name, handle))
        return true;
    if (WarnOnceInRing(WarnedFonts, WarnedFontCount, StyleHash(name)) && Log::Admits(LogLevel::Warn))
        Log::Message(LogLevel::Warn, "UI", kStyleLogSource, __LINE__, "ResolveFontName",
                     "font '{}' isn't registered. Load a sheet/document using it (or call SetStyleFont)",
                     EscapeForLog(name));
    return false;
}

namespace StyleSheet
{
std::string_view NormalizeFontName(std::string_view text)
{
    text = TrimStyleText(text);
    if (text.size() >= 4 && text.starts_with("url(") && text.back() == ')')
        text = TrimStyleText(text.substr(4, text.size() - 5));
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}
} // namespace StyleSheet
} // namespace Quillfern::UI
