#include "UIShowcase.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/Time.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/UIVectorIcons.h>
#include <Quillfern/Core/WindowSystem.h>

#include <fmt/format.h>

using namespace Quillfern;

QF_REFLECT(UIShowcase)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_styleSheet);
    QF_FIELD(_font);
    QF_FIELD(_icon);
}

namespace
{
UI::Length ShowcasePx(float value) { return {uint8_t(UI::LengthUnit::Px), value}; }
} // namespace

bool UIShowcase::Build()
{
    UI::Context* ui = UISystem::GetOrCreateWindowUI(WindowSystem::GetMainWindow());
    if (ui == nullptr)
        return false;
    context = ui;
    if (const StyleSheetAsset* sheet = _styleSheet.Resolve())
    {
        for (const UI::StyleSheetFontRef& font : sheet->fonts)
            ui->SetStyleFont(font.name, font.font);
        ui->AddStyleSheet(sheet->GetHandle(), sheet->source);
    }
    // A font that did not load keeps its reference (so the scene saves it back) but resolves to nothing:
    // draw with the default font then, as with no font set.
    const uint64_t font = _font.IsValid() ? _font.Value : UISystem::GetDefaultFont();

    panel = ui->CreateElement();
    ui->AppendChild(ui->GetRoot(), panel);
    ui->AddClass(panel, UI::StyleHash("showcase"));
    UI::Style box = ui->GetStyle(panel);
    box.position = 1;
    box.left = ShowcasePx(24);
    box.top = ShowcasePx(24);
    box.width = ShowcasePx(360);
    box.height = ShowcasePx(200);
    ui->SetStyle(panel, box);

    const UI::ElementHandle title = ui->CreateElement();
    ui->AppendChild(panel, title);
    ui->AddClass(title, UI::StyleHash("title"));
    ui->SetRichText(title, true);
    ui->SetStyledText(title, font, 20.0f, Color{1, 1, 1, 1}, "<b>Tarnholm</b> UI <i>showcase</i>");

    const UI::ElementHandle icon = ui->CreateElement();
    ui->AppendChild(panel, icon);
    // The gear's body recoloured through its palette: entry 0 replaced.
    UI::IconPalette palette;
    palette.colors[0] = Color{0.31f, 0.64f, 1.0f, 1.0f};
    palette.overrideMask = 0x1;
    ui->SetIcon(icon, _icon.Value, 24.0f, palette);

    const UI::ElementHandle button = ui->CreateElement();
    ui->AppendChild(panel, button);
    ui->AddClass(button, UI::StyleHash("button"));
    ui->SetId(button, UI::StyleHash("primary"));
    ui->SetStyledText(button, font, 14.0f, Color{1, 1, 1, 1}, "Press me");
    ui->GetHandlers(button).onClick = [this] {
        ++clicks;
        QF_LOG_INFO("World", "UIShowcase: button pressed {} time(s)", clicks);
    };

    BuildField(*ui, panel, font);

    counter = ui->CreateElement();
    ui->AppendChild(panel, counter);
    ui->SetStyledText(counter, font, 14.0f, Color{1, 1, 1, 1}, "0 s");
    return true;
}

UI::ElementHandle UIShowcase::BuildField(UI::Context& ui, UI::ElementHandle parent, uint64_t font)
{
    const UI::ElementHandle field = ui.CreateElement();
    ui.AppendChild(parent, field);
    ui.AddClass(field, UI::StyleHash("field"));
    ui.SetFocusable(field, true);
    ui.SetEditable(field, true);
    ui.SetStyledText(field, font, 14.0f, Color{1, 1, 1, 1}, "Type here");
    return field;
}

// The panel renderer beside this behaviour lays its document out on its own surface: once its title exists
// there, its place and the surface's scale are logged.
void UIShowcase::LogDocument()
{
    const SceneObject* owner = GetOwner();
    const auto* renderer = owner != nullptr ? dynamic_cast<const UIPanelRenderer*>(
                                                  Component::Resolve(owner->GetComponent<UIPanelRenderer>()))
                                            : nullptr;
    UI::Context* ui = renderer != nullptr ? renderer->GetContext() : nullptr;
    const UI::ElementHandle title = renderer != nullptr ? renderer->FindElement("title") : UI::ElementHandle{};
    if (ui == nullptr || !ui->IsValid(title))
        return;
    ui->UpdateLayout();
    const UI::LayoutRect& rect = ui->GetLayout(title).border;
    QF_LOG_INFO("World", "UIShowcase: document scale {}, 'title' at {} {} {} {}", ui->GetScale(), rect.x, rect.y,
                rect.width, rect.height);
    documentLogged = true;
}

void UIShowcase::OnEnable()
{
    elapsed = 0.0;
    seconds = 0;
    logged = false;
    documentLogged = false;
    Build();
}

void UIShowcase::OnDisable()
{
    if (context != nullptr && UISystem::IsLiveContext(context))
        context->DestroyElement(panel);
    context = nullptr;
    panel = {};
    counter = {};
}

void UIShowcase::OnUpdate()
{
    if (!documentLogged)
        LogDocument();
    if (context == nullptr && !Build())
        return;
    // The window UI goes with its window; the showcase is built again on the next main window.
    if (!UISystem::IsLiveContext(context) || !context->IsValid(panel))
    {
        context = nullptr;
        return;
    }
    if (!logged)
    {
        context->UpdateLayout();
        const UI::LayoutRect& rect = context->GetLayout(panel).border;
        QF_LOG_INFO("World", "UIShowcase: panel {} {} {} {}", rect.x, rect.y, rect.width, rect.height);
        logged = true;
    }
    const TimeState* time = Time::GetState();
    elapsed += time != nullptr ? time->unscaledDeltaTime : 0.0f;
    while (elapsed >= 1.0)
    {
        elapsed -= 1.0;
        context->SetText(counter, fmt::format("{} s", ++seconds));
    }
}
