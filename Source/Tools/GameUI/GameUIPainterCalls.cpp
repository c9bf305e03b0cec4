// qfgameui's entries for the character editor: one Painter without a scene, set up on the loaded document
// (Content/Assets/UI/Game/Painter.qfxml's ids) on its first call, with reset and top buttons made as plain
// game widgets. Preferences go wherever LOCALAPPDATA points.
#include "Tools/GameUI/GameUICalls.h"
#include "UI/Painter.h"
#include "UI/WidgetState.h"

#include <Quillfern/Core/UIContext.h>

#include <memory>
#include <string>

using namespace Quillfern;

namespace
{
constexpr int32_t ToggleCounts[Painter::GroupCount] = {2, 4, 4, 4, 4, 4};

// The editor's element names as the editor scene sets them for the sample document.
void UseDocumentNames(Painter& editor)
{
    for (size_t i = 0; i < Painter::PickerCount; ++i)
        editor._pickers.push_back("Picker" + std::to_string(i));
    for (size_t i = 0; i < Painter::SliderCount; ++i)
        editor._sliders.push_back("Slider" + std::to_string(i));
    for (size_t g = 0; g < Painter::GroupCount; ++g)
    {
        editor._groupSizes.push_back(ToggleCounts[g]);
        for (int32_t t = 0; t < ToggleCounts[g]; ++t)
            editor._groupToggles.push_back("Group" + std::to_string(g) + "Toggle" + std::to_string(t));
    }
    editor._colorNaming = {"ManeColors", "BackColors", "TailColors", "WingsColors", "EyesColors"};
    editor._name = "NameInput";
    editor._play = "PlayButton";
    editor._save = "SaveButton";
    editor._reset = "ResetButton";
    editor._discard = "DiscardButton";
    editor._logout = "LogoutButton";
    editor._unicornTab = "UnicornTab";
    editor._terms = "TermsPanel";
    editor._termsToggles = {"TermsAgreePrivacy", "TermsAgreeTerms"};
    editor._termsOk = "TermsOk";
    editor._privacyLink = "PrivacyLink";
    editor._termsLink = "TermsLink";
}

// A button as the two small documents make it: a game image with one text child.
UINode MakeButton(const UINode& parent, bool)
{
    static const WidgetInternal::AttributePairs none;
    UI::Context& c = *parent.context;
    const UI::WidgetParts button = WidgetInternal::Build(c, parent.element, none, WidgetInternal::GraphicKind::Image, false);
    WidgetInternal::Build(c, button.root, none, WidgetInternal::GraphicKind::Text, false);
    return {&c, button.root};
}

std::unique_ptr<Painter>& Editor()
{
    static std::unique_ptr<Painter> editor;
    return editor;
}

Painter* TheEditor(Tools::WidgetsRunnerSession& s)
{
    std::unique_ptr<Painter>& editor = Editor();
    if (!editor)
    {
        editor = std::make_unique<Painter>();
        UseDocumentNames(*editor);
        editor->documentFactory = &MakeButton;
        editor->OnEnable();
        GameUICalls::OnClose([] {
            Editor()->OnDisable();
            Editor().reset();
        });
    }
    if (!editor->IsSetUp())
        editor->SetupWith([&s](std::string_view name) {
            const UI::ElementHandle handle = s.find("#" + std::string(name));
            return s.context != nullptr && s.context->IsValid(handle) ? UINode{s.context, handle} : UINode{};
        });
    return editor.get();
}

void RegisterPainterCalls()
{
    using GameUICalls::Args;
    const auto action = [](const char* name, void (Painter::*run)()) {
        GameUICalls::Register(name, [run](const Args& a) {
            if (!a.words.empty())
                return false;
            (TheEditor(a.session)->*run)();
            return true;
        });
    };
    action("Painter.OnSavedOnServer", &Painter::OnSavedOnServer);
    action("Painter.SaveBackup", &Painter::SaveBackup);
    action("Painter.Play", &Painter::Play);
    action("Painter.Save", &Painter::SaveOnServer);
    action("Painter.Reset", &Painter::ResetToDefaults);
    action("Painter.Discard", &Painter::RevertToSaved);
    action("Painter.Tick", &Painter::Tick);
    GameUICalls::Register("Painter.LoadCustoms", [](const Args& a) {
        std::string json;
        if (!GameUICalls::RestOfLine(a.line, a.firstWord, json))
            return false;
        TheEditor(a.session)->LoadCustoms(json);
        return true;
    });
    GameUICalls::Register("Painter.SetFilteredName", [](const Args& a) {
        std::string text;
        if (!GameUICalls::RestOfLine(a.line, a.firstWord, text))
            return false;
        Painter* editor = TheEditor(a.session);
        editor->SetFilteredName(text);
        a.session.out(editor->nameInput.GetText());
        return true;
    });
    GameUICalls::Register("Painter.Look", [](const Args& a) {
        if (!a.words.empty())
            return false;
        a.session.out(MirlLook::ToJson(TheEditor(a.session)->editedLook));
        return true;
    });
    GameUICalls::Register("Painter.TermsKey", [](const Args& a) {
        if (!a.words.empty())
            return false;
        a.session.out(Painter::TermsKey());
        return true;
    });
}

const GameUICalls::Registrar PainterCallsRegistrar(&RegisterPainterCalls);
} // namespace
