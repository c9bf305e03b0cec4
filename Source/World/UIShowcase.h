#pragma once
// UIShowcase: builds a small screen on the main window's window UI (a panel with a rich-text title, the
// gear icon, a hoverable button, an editable field and a counter that ticks every second), so a running
// player shows the UI system driving a context. A UIPanelRenderer on the same object shows the showcase
// document on a panel surface; its title's place is logged once after its first layout.
#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/FontAsset.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/StyleSheetAsset.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/VectorAsset.h>

// Reflected "UIShowcase": base Behavior, creatable, ticks OnUpdate; fields _styleSheet, _font, _icon.
class UIShowcase : public Quillfern::Behavior
{
    QF_REFLECTED(UIShowcase, Quillfern::Behavior)
public:
    UIShowcase() = default;
    ~UIShowcase() override = default;

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    Quillfern::Handle<Quillfern::StyleSheetAsset> _styleSheet;
    Quillfern::Handle<Quillfern::FontAsset> _font;
    Quillfern::Handle<Quillfern::VectorAsset> _icon;

    // The editable "Type here" field under the parent: the showcase sheet's "field" class gives it the look of
    // a text field (a well with an edge, padding, the text cursor and a focus ring around the caret).
    static Quillfern::UI::ElementHandle BuildField(Quillfern::UI::Context& ui, Quillfern::UI::ElementHandle parent,
                                                   uint64_t font);

private:
    bool Build();
    void LogDocument();

    Quillfern::UI::Context* context = nullptr;
    Quillfern::UI::ElementHandle panel{};
    Quillfern::UI::ElementHandle counter{};
    double elapsed = 0.0;
    uint32_t seconds = 0;
    uint32_t clicks = 0;
    bool logged = false;
    bool documentLogged = false;
};
