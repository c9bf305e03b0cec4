// Painter's life: set-up, the per-frame update, the server's look, the local backup and the buttons.
#include "UI/Painter.h"

#include "Net/GameClient.h"
#include "Net/GameClientHooks.h"
#include "Player/MirlCustomization.h"
#include "Player/MirlEffects.h"
#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "UI/LoadScreen.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/Reflect.h>
#include <Quillfern/Core/Scene.h>
#include <Quillfern/Core/SceneObject.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>

#include <fmt/format.h>

using namespace Quillfern;

QF_REFLECT(Painter)
{
    type.Creatable().TypeAttribute(Attr::BehaviorTicks(1));
    QF_FIELD(_pickers);
    QF_FIELD(_sliders);
    QF_FIELD(_groupToggles);
    QF_FIELD(_groupSizes);
    QF_FIELD(_colorNaming);
    QF_FIELD(_name);
    QF_FIELD(_play);
    QF_FIELD(_save);
    QF_FIELD(_reset);
    QF_FIELD(_discard);
    QF_FIELD(_logout);
    QF_FIELD(_unicornTab);
    QF_FIELD(_terms);
    QF_FIELD(_termsToggles);
    QF_FIELD(_termsOk);
    QF_FIELD(_privacyLink);
    QF_FIELD(_termsLink);
    QF_FIELD(_resetButton);
    QF_FIELD(_topButton);
}

namespace
{
Painter* TheEditor = nullptr;
constexpr std::string_view BackupKey = "MirlEditorBackup";
} // namespace

Painter* Painter::Instance() { return TheEditor; }

void Painter::OnEnable() { TheEditor = this; }

void Painter::OnDisable()
{
    if (TheEditor == this)
        TheEditor = nullptr;
}

UINode Painter::Find(std::string_view name) const { return finder ? finder(name) : UINode{}; }

bool Painter::Setup()
{
    if (setupDone)
        return true;
    const UIPanelRenderer* panel = UINode::PanelOf(GetOwner());
    if (panel == nullptr)
        return false;
    if (!SetupWith([panel](std::string_view name) { return UINode::Find(panel, name); }))
        return false;
    FindPreview();
    return true;
}

bool Painter::SetupWith(const Finder& find)
{
    if (setupDone)
        return true;
    if (_sliders.size() != SliderCount || _pickers.size() != PickerCount || _groupSizes.size() != GroupCount)
        return false;
    const UINode name = find(_name);
    if (!name.IsValid())
        return false;
    setupDone = true;
    finder = find;
    nameInput = name;
    root = name;
    for (UINode up = root.GetParent(); up.IsValid(); up = up.GetParent())
        root = up;
    sliders.clear();
    pickers.clear();
    groups.clear();
    for (const std::string& slider : _sliders)
        sliders.push_back(find(slider));
    for (const std::string& picker : _pickers)
        pickers.push_back(find(picker));
    size_t next = 0;
    for (const int32_t size : _groupSizes)
    {
        std::vector<UINode>& group = groups.emplace_back();
        for (int32_t i = 0; i < size && next < _groupToggles.size(); ++i)
            group.push_back(find(_groupToggles[next++]));
    }
    NameColors();
    Lang::Translate(root);
    CreateTopButtons();
    CreateResetButtons();
    BindHandlers();
    UpdateTermsOk();
    if (lookPending)
    {
        // The server's look came before the controls could show it: show it now.
        lookPending = false;
        FinishLoad();
    }
    return true;
}

void Painter::FindPreview()
{
    const SceneObject* object = GetOwner();
    const Scene* scene = object != nullptr ? Scene::Resolve(object->GetScene()) : nullptr;
    if (scene == nullptr)
        return;
    for (uint32_t i = 0; i < scene->GetRootCount(); ++i)
    {
        if (Component::Resolve(preview) != nullptr)
            return;
        const SceneObject* rootObject = SceneObject::Resolve(scene->GetRoot(i));
        if (rootObject == nullptr)
            continue;
        preview = rootObject->GetComponentInChildren<MirlCustomization>(false);
        previewEffects = rootObject->GetComponentInChildren<MirlEffects>(false);
    }
}

void Painter::NameColors()
{
    for (const std::string& name : _colorNaming)
    {
        const UINode container = Find(name);
        for (int32_t e = 0; e < container.GetChildCount(); ++e)
            container.GetChild(e).GetChild(0).SetText(fmt::format("{} {}", Lang::Get("COLOR"), e + 1));
    }
}

UINode Painter::Instantiate(const UINode& parent, bool top) const
{
    if (!parent.IsValid())
        return {};
    if (documentFactory)
        return documentFactory(parent, top);
    UIDocumentAsset* asset = (top ? _topButton : _resetButton).Resolve();
    if (asset == nullptr)
        return {};
    const UI::TextDefaults defaults{0, 14.0f, Color{1, 1, 1, 1}};
    return {parent.context, asset->Instantiate(*parent.context, parent.element, defaults)};
}

void Painter::CreateTopButtons()
{
    const UINode logout = Find(_logout);
    const UINode parent = logout.GetParent();
    if ((!documentFactory && _topButton.Resolve() == nullptr) || !parent.IsValid())
        return;
    accountButton = Instantiate(parent, true);
    parent.context->AppendChild(parent.element, logout.element);
    exitButton = Instantiate(parent, true);
    accountButton.GetChild(0).SetText(Lang::Get("ButtonAccount"));
    exitButton.GetChild(0).SetText(Lang::Get("ButtonExit"));
    accountButton.OnClick([] {
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->OpenAccountPage();
    });
    exitButton.OnClick([] {
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->Quit();
    });
    accountButton.SetEnabled(logout.IsEnabled());
    parent.SetLayoutSpacing(8);
    parent.ApplyLayout();
}

void Painter::BindHandlers()
{
    Find(_play).OnClick([this] { Play(); });
    Find(_save).OnClick([this] { SaveOnServer(); });
    Find(_reset).OnClick([this] { ResetToDefaults(); });
    Find(_discard).OnClick([this] { RevertToSaved(); });
    Find(_logout).OnClick([this] { RequestLogout(); });
    nameInput.OnInputSubmitted([this](std::string_view text) { SetFilteredName(text); });
    Find(_unicornTab).OnToggleChanged([this](bool on) {
        if (auto* effects = dynamic_cast<MirlEffects*>(Component::Resolve(previewEffects)))
            effects->SetMagic(on);
    });
    for (const std::string& toggle : _termsToggles)
        Find(toggle).OnToggleChanged([this](bool) { UpdateTermsOk(); });
    termsPanel = Find(_terms);
    Find(_termsOk).OnClick([this] { AcceptTerms(); });
    Find(_privacyLink).OnClick([] {
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->OpenLink(TermsLink("privacyPolicy"));
    });
    Find(_termsLink).OnClick([] {
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->OpenLink(TermsLink("termsOfService"));
    });
}

void Painter::OnUpdate()
{
    if (!setupDone && !Setup())
        return;
    Tick();
}

void Painter::Tick()
{
    if (logoutRequested)
    {
        logoutRequested = false;
        if (LoadScreen* screen = LoadScreen::Instance())
            screen->LogOut();
        return;
    }
    RefreshResetButtons();
    if (controlsEnabled && lookLoaded)
    {
        LookFromControls(editedLook);
        UpdatePreview();
    }
}

void Painter::UpdatePreview()
{
    if (previewValid && previewLook == editedLook)
        return;
    auto* customization = dynamic_cast<MirlCustomization*>(Component::Resolve(preview));
    if (customization == nullptr)
        return;
    customization->SetLook(editedLook);
    previewLook = editedLook;
    previewValid = true;
}

void Painter::SetControlsEnabled(bool on)
{
    controlsEnabled = on;
    for (const std::string* name : {&_play, &_reset, &_logout, &_save, &_discard})
        Find(*name).SetEnabled(on);
    accountButton.SetEnabled(on);
}

bool Painter::HasFullControls() const
{
    return setupDone && pickers.size() == PickerCount && sliders.size() == SliderCount && groups.size() == GroupCount;
}

void Painter::LoadCustoms(std::string_view json)
{
    if (!setupDone)
        Setup();
    editedLook = MirlLook::FromJson(json);
    savedLook = editedLook;
    if (!HasFullControls())
    {
        // Without the controls there is nothing to show the look on; it waits for set-up.
        lookPending = true;
        return;
    }
    FinishLoad();
}

void Painter::FinishLoad()
{
    LookToControls(editedLook);
    TryLoadBackup();
    SetFilteredName(nameInput.GetText());
    SetControlsEnabled(true);
    lookLoaded = true;
    UpdatePreview();
}

void Painter::SaveBackup()
{
    if (!lookLoaded)
        return;
    Prefs::SetString(BackupKey, MirlLook::ToJson(editedLook));
    QF_LOG_INFO("UI", "painter backup saved");
    if (LoadScreen* screen = LoadScreen::Instance())
        screen->ShowPlayerSaveWarning(false);
}

void Painter::TryLoadBackup()
{
    if (!Prefs::Has(BackupKey))
        return;
    editedLook = MirlLook::FromJson(Prefs::GetString(BackupKey, ""));
    LookToControls(editedLook);
    UpdatePreview();
    Prefs::Remove(BackupKey);
    QF_LOG_INFO("UI", "painter backup loaded");
    if (LoadScreen* screen = LoadScreen::Instance())
        screen->ShowPlayerSaveWarning(true);
}

void Painter::Play()
{
    if (ShowTermsIfNeeded())
        return;
    RevertToSaved();
    SetControlsEnabled(false);
    if (LoadScreen* screen = LoadScreen::Instance())
        screen->ShowLoading();
    if (GameClient* client = GameClient::Instance())
        client->SendCommand("sys|PlayButton");
}

void Painter::SaveOnServer()
{
    SetControlsEnabled(false);
    savedLook = editedLook;
    if (GameClient* client = GameClient::Instance())
        client->SavePlayerLook(MirlLook::ToJson(editedLook));
}

void Painter::ResetToDefaults()
{
    SetControlsEnabled(false);
    editedLook.SetDefaults();
    LookToControls(editedLook);
    UpdatePreview();
    SetControlsEnabled(true);
}

void Painter::RevertToSaved()
{
    SetControlsEnabled(false);
    editedLook = savedLook;
    LookToControls(editedLook);
    UpdatePreview();
    SetControlsEnabled(true);
}

void Painter::OnSavedOnServer()
{
    editedLook = savedLook;
    LookToControls(editedLook);
    UpdatePreview();
    SetControlsEnabled(true);
}

void Painter::SetFilteredName(std::string_view text) { nameInput.SetText(FilterName(text)); }

void FillPainterClientHooks(GameClientHooks& hooks)
{
    hooks.painterExists = [] { return Painter::Instance() != nullptr; };
    hooks.painterSaveBackup = [] {
        if (Painter* editor = Painter::Instance())
            editor->SaveBackup();
    };
    hooks.painterOnSavedOnServer = [] {
        if (Painter* editor = Painter::Instance())
            editor->OnSavedOnServer();
    };
    hooks.painterLoadCustoms = [](std::string_view json) {
        if (Painter* editor = Painter::Instance())
            editor->LoadCustoms(json);
    };
}
