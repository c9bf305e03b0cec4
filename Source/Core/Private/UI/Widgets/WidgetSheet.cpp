// The widget library's look: one sheet compiled into the program, added to a context by the first widget
// built in it. Colours and a few sizes come from the context's theme through var() references.
#include <Quillfern/Core/UIWidgets.h>

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIStyle.h>

#include <algorithm>
#include <cctype>

namespace Quillfern::UI::Widgets
{
namespace
{
// One rule a line, in the order the cascade needs; the text starts with a newline.
constexpr char SheetText[] = "\n"
    ".qfn-button { padding: 4 12 4 12; flex-shrink: 0; color: var(--qfn-text); background-color: var(--qfn-control); border-radius: var(--qfn-radius); cursor: hand; justify-content: center; align-items: center; box-shadow: inset 0 0 0 1 var(--qfn-edge-light), 0 2 0 var(--qfn-edge-dark); }\n"
    ".qfn-button:hover { background-color: var(--qfn-control-hover); }\n"
    ".qfn-button:active { background-color: var(--qfn-control-active); }\n"
    ".qfn-button.qfn-button-default { color: var(--qfn-button-default-text); background-color: var(--qfn-button-default); }\n"
    ".qfn-button.qfn-button-default:hover { background-color: var(--qfn-button-default-hover); }\n"
    ".qfn-button.qfn-button-default:active { background-color: var(--qfn-button-default-active); }\n"
    ".qfn-checkbox { width: 16; height: 16; flex-shrink: 0; background-color: var(--qfn-well); border-radius: var(--qfn-radius-sm); cursor: hand; justify-content: center; align-items: center; box-shadow: inset 0 0 0 1 var(--qfn-edge-light-strong); }\n"
    ".qfn-checkbox:hover { background-color: var(--qfn-well-hover); }\n"
    ".qfn-checkbox:active { background-color: var(--qfn-well-active); }\n"
    ".qfn-check-mark { width: 8; height: 8; background-color: var(--qfn-accent); border-radius: var(--qfn-radius-xs); }\n"
    ".qfn-toggle { width: 24; height: 8; flex-shrink: 0; flex-direction: row; align-items: center; justify-content: flex-start; background-color: var(--qfn-well); border-radius: var(--qfn-radius-pill); cursor: hand; box-shadow: inset 0 0 0 1 var(--qfn-edge-dark); }\n"
    ".qfn-toggle.qfn-toggle-on { background-color: var(--qfn-accent); justify-content: flex-end; }\n"
    ".qfn-toggle-knob { width: 12; height: 12; flex-shrink: 0; background-color: var(--qfn-slider-knob); border-radius: var(--qfn-radius-pill); cursor: hand; box-shadow: 0 1 0 var(--qfn-edge-dark); }\n"
    ".qfn-toggle-knob:hover { background-color: var(--qfn-slider-knob-hover); }\n"
    ".qfn-toggle-knob:active { background-color: var(--qfn-slider-knob-active); }\n"
    ".qfn-slider { flex-direction: row; align-items: center; flex-grow: 1; min-width: 40; }\n"
    ".qfn-slider-rail { flex-direction: row; align-items: center; flex-grow: 1; flex-shrink: 1; min-width: 24; height: 16; padding: 0 6 0 6; cursor: hand; }\n"
    ".qfn-slider-track { width: 100%; height: 3; flex-shrink: 0; background-color: var(--qfn-well); border-radius: var(--qfn-radius-pill); box-shadow: inset 0 0 0 1 var(--qfn-edge-dark); }\n"
    ".qfn-slider-fill { height: 100%; background-color: var(--qfn-accent); border-radius: var(--qfn-radius-pill); }\n"
    ".qfn-slider-knob { position: absolute; top: 50%; width: 12; height: 12; margin: -6 0 0 -6; background-color: var(--qfn-slider-knob); border-radius: var(--qfn-radius-pill); box-shadow: 0 1 0 var(--qfn-edge-dark); }\n"
    ".qfn-slider-knob:hover { width: 14; height: 14; margin: -7 0 0 -7; background-color: var(--qfn-slider-knob-hover); }\n"
    ".qfn-slider-knob:active { width: 14; height: 14; margin: -7 0 0 -7; background-color: var(--qfn-slider-knob-active); }\n"
    ".qfn-textfield { padding: 3 6 3 6; background-color: var(--qfn-field); min-width: 40; flex-grow: 1; overflow: hidden; text-overflow: clip; cursor: text; box-shadow: inset 0 1 0 var(--qfn-field-top); }\n"
    ".qfn-textfield:focus { box-shadow: inset 0 0 0 1 var(--qfn-accent-focus); }\n"
    ".qfn-numberfield { flex-direction: row; align-items: center; flex-grow: 1; min-width: 28; }\n"
    ".qfn-numberfield-labeled { min-width: var(--qfn-number-pair-min); }\n"
    ".qfn-numberfield-next { margin: 0 0 0 var(--qfn-number-gap); }\n"
    ".qfn-number-input { width: 56; min-width: 28; flex-grow: 1; flex-shrink: 1; }\n"
    ".qfn-number-label { padding: 3 5 3 5; flex-shrink: 0; }\n"
    ".qfn-number-label:hover { background-color: var(--qfn-row-hover); border-radius: var(--qfn-radius-sm); }\n"
    ".qfn-number-label:active { background-color: var(--qfn-row-active); border-radius: var(--qfn-radius-sm); }\n"
    ".qfn-slider-value { flex-grow: 0; flex-shrink: 0; width: 48; margin: 0 0 0 6; }\n"
    ".qfn-color-swatch { width: 28; height: 18; flex-shrink: 0; margin: 0 6 0 0; cursor: hand; border-radius: var(--qfn-radius-sm); box-shadow: inset 0 0 0 1 var(--qfn-edge-bright); }\n"
    ".qfn-color-swatch:active { box-shadow: inset 0 0 0 1 var(--qfn-edge-active); }\n"
    ".qfn-color-field { flex-direction: row; align-items: center; }\n"
    ".qfn-color-picker { flex-direction: column; align-items: stretch; padding: 8 8 8 8; background-color: var(--qfn-surface); border-radius: var(--qfn-radius-lg); box-shadow: inset 0 0 0 1 var(--qfn-edge-light-strong), 0 6 16 var(--qfn-shadow); }\n"
    ".qfn-color-sv { width: 200; height: 140; flex-shrink: 0; cursor: crosshair; border-radius: var(--qfn-radius-sm); }\n"
    ".qfn-color-sv-shade { position: absolute; left: 0; top: 0; width: 100%; height: 100%; border-radius: var(--qfn-radius-sm); }\n"
    ".qfn-color-reticle { position: absolute; width: 10; height: 10; margin: -5 0 0 -5; border-radius: var(--qfn-radius-pill); box-shadow: inset 0 0 0 1 var(--qfn-slider-knob), 0 0 0 1 var(--qfn-edge-dark); }\n"
    ".qfn-color-strip { flex-direction: row; align-items: stretch; width: 200; height: 14; flex-shrink: 0; margin: 8 0 0 0; cursor: hand; border-radius: var(--qfn-radius-sm); background-color: var(--qfn-well); }\n"
    ".qfn-color-strip-band { flex-grow: 1; flex-shrink: 1; height: 100%; }\n"
    ".qfn-color-strip-fill { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }\n"
    ".qfn-color-strip-marker { position: absolute; top: 50%; width: 6; height: 18; margin: -9 0 0 -3; background-color: var(--qfn-slider-knob); border-radius: var(--qfn-radius-xs); box-shadow: 0 0 0 1 var(--qfn-edge-dark); }\n"
    ".qfn-color-hex-row { flex-direction: row; align-items: center; margin: 8 0 0 0; }\n"
    ".qfn-color-hex { flex-grow: 1; }\n"
    ".qfn-dropdown { flex-direction: row; align-items: center; padding: 3 6 3 8; background-color: var(--qfn-control); border-radius: var(--qfn-radius); cursor: hand; min-width: 60; box-shadow: inset 0 0 0 1 var(--qfn-edge-light), 0 2 0 var(--qfn-edge-dark); }\n"
    ".qfn-dropdown:hover { background-color: var(--qfn-control-hover); }\n"
    ".qfn-dropdown:active { background-color: var(--qfn-control-active); }\n"
    ".qfn-dropdown-mark { flex-shrink: 0; margin: 0 0 0 6; }\n"
    ".qfn-scroll-root { flex-direction: row; align-items: stretch; }\n"
    ".qfn-scroll-viewport { flex-grow: 1; flex-direction: column; overflow: scroll; align-items: stretch; }\n"
    ".qfn-scroll-track { width: 10; flex-shrink: 0; background-color: var(--qfn-well); cursor: hand; }\n"
    ".qfn-splitter { flex-shrink: 0; z-index: 10; background-color: var(--qfn-splitter); }\n"
    ".qfn-tree-row { flex-direction: row; align-items: center; padding: 2 4 2 4; cursor: hand; width: 100%; border-radius: var(--qfn-radius-row); }\n"
    ".qfn-tree-row:hover { background-color: var(--qfn-row-hover); }\n"
    ".qfn-tree-row:active { background-color: var(--qfn-row-active); }\n"
    ".qfn-tree-row:drop { background-color: var(--qfn-drop); }\n"
    ".qfn-selected { background-color: var(--qfn-selected); }\n"
    ".qfn-tree-row.qfn-selected:active { background-color: var(--qfn-selected-active); }\n"
    ".qfn-tree-arrow { width: var(--qfn-tree-gutter); flex-shrink: 0; text-align: center; text-align-vertical: center; cursor: hand; }\n"
    ".qfn-tree-arrow:active { background-color: var(--qfn-row-active); border-radius: var(--qfn-radius-sm); }\n"
    ".qfn-tree-indent { flex-shrink: 0; align-self: stretch; }\n"
    ".qfn-menu-bar { flex-direction: row; width: 100%; background-color: var(--qfn-well); align-items: center; }\n"
    ".qfn-menu-bar-item { padding: 4 10 4 10; cursor: hand; border-radius: var(--qfn-radius); }\n"
    ".qfn-menu-bar-item:hover { background-color: var(--qfn-menu-bar-hover); }\n"
    ".qfn-menu-bar-item:active { background-color: var(--qfn-menu-bar-active); }\n"
    ".qfn-dropdown-list { max-height: 320; overflow: scroll; }\n"
    ".qfn-menu-popup { flex-direction: column; background-color: var(--qfn-surface); border-radius: var(--qfn-radius-lg); padding: 4 0 4 0; min-width: 160; box-shadow: inset 0 0 0 1 var(--qfn-edge-light-strong), 0 6 16 var(--qfn-shadow); }\n"
    ".qfn-menu-item { flex-direction: row; align-items: center; padding: 4 12 4 12; cursor: hand; width: 100%; }\n"
    ".qfn-menu-check { width: var(--qfn-menu-check-gutter); flex-shrink: 0; justify-content: center; align-items: center; }\n"
    ".qfn-menu-item:hover { background-color: var(--qfn-accent-hover); }\n"
    ".qfn-menu-item:active { background-color: var(--qfn-accent-active); }\n"
    ".qfn-menu-separator { height: 1; width: 100%; flex-shrink: 0; background-color: var(--qfn-edge-dark); margin: 3 0 3 0; box-shadow: 0 1 0 var(--qfn-edge-light); }\n"
    ".qfn-separator { height: 1; width: 100%; flex-shrink: 0; background-color: var(--qfn-edge-dark); margin: 8 0 8 0; box-shadow: 0 1 0 var(--qfn-edge-light); }\n"
    ".qfn-separator-vertical { width: 1; align-self: stretch; flex-shrink: 0; background-color: var(--qfn-edge-dark); margin: 0 4 0 4; box-shadow: 1 0 0 var(--qfn-edge-light); }\n"
    ".qfn-fill { flex-grow: 1; }\n";
} // namespace

std::string_view GetStyleSheetText() { return std::string_view(SheetText, sizeof(SheetText) - 1); }

std::vector<std::string_view> GetWidgetClassNames()
{
    std::vector<std::string_view> names;
    const std::string_view sheet = GetStyleSheetText();
    for (size_t at = sheet.find('.'); at != std::string_view::npos; at = sheet.find('.', at + 1))
    {
        size_t end = at + 1;
        while (end < sheet.size() && (std::isalnum(uint8_t(sheet[end])) || sheet[end] == '-'))
            ++end;
        const std::string_view name = sheet.substr(at + 1, end - at - 1);
        if (name.rfind("qfn-", 0) == 0 && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    names.push_back("qfn-edge-control");
    return names;
}

void EnsureStyleSheet(Context& context) { context.AddStyleSheet(StyleHash(kStyleSheetName), GetStyleSheetText()); }
} // namespace Quillfern::UI::Widgets
