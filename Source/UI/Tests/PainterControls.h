#pragma once
// The character editor's controls as plain game widgets on a live surface (no document, no rows, no
// buttons), for the benchmark and the fuzz target: 39 sliders from 0 to 100, 26 pickers, six groups of four
// toggles and the name input, with a Painter set up on them.
#include "UI/Painter.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIPainter.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>

#include <string>

namespace Quillfern::PainterTesting
{
// Starts the window, settings and UI systems; the caller terminates them after destroying the screen.
inline UI::Context* StartSurface()
{
    WindowSystem::Initialize(WindowSystemConfig{true});
    Settings::Initialize({});
    UISystem::Initialize();
    return UISystem::GetSurfaceContext(UISystem::CreateSurface({800, 600}, 1.0f));
}

inline void StopSurface()
{
    UISystem::Terminate();
    Settings::Terminate();
    WindowSystem::Terminate();
}

struct EditorControls
{
    UI::Context* context = nullptr;
    UI::RenderList list;
    Painter editor;

    UI::ElementHandle Add(std::string id, WidgetInternal::AttributePairs attributes, UI::ElementHandle parent = {},
                          WidgetInternal::GraphicKind kind = WidgetInternal::GraphicKind::Rect)
    {
        const UI::ElementHandle element =
            WidgetInternal::Build(*context, context->IsValid(parent) ? parent : context->GetRoot(), attributes, kind).root;
        context->SetId(element, UI::StyleHash(id));
        return element;
    }

    explicit EditorControls(UI::Context* on) : context(on)
    {
        for (size_t i = 0; i < Painter::SliderCount; ++i)
        {
            editor._sliders.push_back("s" + std::to_string(i));
            Add(editor._sliders.back(), {{"slider-value", "0"}, {"slider-min", "0"}, {"slider-max", "100"}});
        }
        for (size_t i = 0; i < Painter::PickerCount; ++i)
        {
            editor._pickers.push_back("p" + std::to_string(i));
            Add(editor._pickers.back(), {{"picker-color", "#ff8040"}});
        }
        for (size_t g = 0; g < Painter::GroupCount; ++g)
        {
            editor._groupSizes.push_back(4);
            const std::string group = "g" + std::to_string(g);
            for (int t = 0; t < 4; ++t)
            {
                editor._groupToggles.push_back(group + "t" + std::to_string(t));
                Add(editor._groupToggles.back(), {{"toggle-on", "false"}, {"toggle-group", group}});
            }
        }
        Add("nameText", {}, Add("name", {{"input-text", "nameText"}}), WidgetInternal::GraphicKind::Text);
        editor._name = "name";
        context->Update();
        context->Paint(list);
        editor.SetupWith([this](std::string_view name) {
            return UINode{context, WidgetInternal::FindDescendant(*context, context->GetRoot(), UI::StyleHash(name))};
        });
    }
};
} // namespace Quillfern::PainterTesting
