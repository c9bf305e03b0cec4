#pragma once
// Painter: the character editor on the object carrying the editor's UI panel. Its pickers, sliders and
// option groups show and edit a MirlLook; the look drives the preview model, is backed up locally when the
// connection fails ("MirlEditorBackup"), and is played, saved, reset or discarded with the screen's
// buttons. A policies-and-terms gate stands in front of Play. The enabled instance is process-wide
// (Painter::Instance, may be null). Main thread only.
#include "Player/MirlLook.h"
#include "UI/UINode.h"

#include <Quillfern/Core/Behavior.h>
#include <Quillfern/Core/Handle.h>
#include <Quillfern/Core/Memory.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class UIDocumentAsset;
}
struct GameClientHooks;

// Reflected "Painter": base Behavior, creatable, ticks OnUpdate; fields _pickers, _sliders, _groupToggles,
// _groupSizes, _colorNaming, _name, _play, _save, _reset, _discard, _logout, _unicornTab, _terms,
// _termsToggles, _termsOk, _privacyLink, _termsLink, _resetButton, _topButton.
class Painter : public Quillfern::Behavior
{
    QF_REFLECTED(Painter, Quillfern::Behavior)
public:
    static constexpr size_t PickerCount = 26;
    static constexpr size_t SliderCount = 39;
    static constexpr size_t GroupCount = 6;
    using NameList = std::pmr::vector<std::string>;
    using Finder = std::function<Quillfern::UINode(std::string_view name)>;

    Painter() = default;
    ~Painter() override = default;
    static Painter* Instance();

    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

    // --- What the game client and the load screen call ---
    void LoadCustoms(std::string_view json);
    void OnSavedOnServer();
    void SaveBackup();

    // --- Set-up: from the owner's panel, or (tools, tests) from a finder over a document ---
    bool Setup();
    bool SetupWith(const Finder& find);
    bool IsSetUp() const { return setupDone; }

    // --- Look mapping ---
    void LookFromControls(MirlLook& look) const;
    void LookToControls(const MirlLook& look) const;
    // A fully saturated, full-brightness colour of the colour's hue (red for black and every grey).
    static Quillfern::Color PureHue(Quillfern::Color color);

    // --- Actions ---
    void Play();
    void SaveOnServer();
    void ResetToDefaults();
    void RevertToSaved();
    void RequestLogout() { logoutRequested = true; }
    void SetControlsEnabled(bool on);
    void UpdatePreview();
    void TryLoadBackup();
    void SetFilteredName(std::string_view text);
    // The name as the server and other players may see it: text decoded strictly as UTF-8, invalid
    // sequences and characters outside the allowed set dropped, "Mirl" when nothing visible is left.
    static std::string FilterName(std::string_view text);

    // --- Reset buttons ---
    void CreateResetButtons();
    void RefreshResetButtons();
    Quillfern::UINode CreateResetButton(const Quillfern::UINode& parent, const Quillfern::UINode& source, float margin);

    // --- Policies and terms ---
    static std::string TermsKey();
    bool ShowTermsIfNeeded();
    void UpdateTermsOk();
    void AcceptTerms();
    // The address a link of the terms panel opens ("privacyPolicy" or "termsOfService").
    static std::string TermsLink(std::string_view page);

    // One editor frame after set-up (OnUpdate's work; tools and benchmarks drive it directly).
    void Tick();

    NameList _pickers{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    NameList _sliders{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    NameList _groupToggles{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::pmr::vector<int32_t> _groupSizes{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    NameList _colorNaming{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::string _name;
    std::string _play;
    std::string _save;
    std::string _reset;
    std::string _discard;
    std::string _logout;
    std::string _unicornTab;
    std::string _terms;
    NameList _termsToggles{Quillfern::Memory::GetResource(Quillfern::MemoryTag::Scene)};
    std::string _termsOk;
    std::string _privacyLink;
    std::string _termsLink;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _resetButton;
    Quillfern::Handle<Quillfern::UIDocumentAsset> _topButton;

    // Run-time state.
    struct ResetEntry
    {
        Quillfern::UINode button;
        std::vector<uint8_t> sliders;
    };
    bool setupDone = false;
    bool logoutRequested = false;
    Quillfern::UINode root;
    std::vector<Quillfern::UINode> sliders;
    std::vector<Quillfern::UINode> pickers;
    std::vector<std::vector<Quillfern::UINode>> groups;
    Quillfern::UINode nameInput;
    Quillfern::UINode accountButton;
    Quillfern::UINode exitButton;
    Quillfern::UINode termsPanel;
    std::vector<float> sliderDefaults;
    std::vector<ResetEntry> resetEntries;
    bool controlsEnabled = true;
    bool lookLoaded = false;
    // A look that arrived before set-up completed, shown once it does.
    bool lookPending = false;
    MirlLook editedLook;
    MirlLook savedLook;
    MirlLook previewLook;
    bool previewValid = false;
    uint64_t preview = 0;
    uint64_t previewEffects = 0;
    // Instantiates a document under a parent (reset and top buttons); tools and tests without assets set
    // it, otherwise the `_resetButton` / `_topButton` handles are used.
    std::function<Quillfern::UINode(const Quillfern::UINode& parent, bool top)> documentFactory;

private:
    Finder finder;
    Quillfern::UINode Find(std::string_view name) const;
    Quillfern::UINode Instantiate(const Quillfern::UINode& parent, bool top) const;
    bool HasFullControls() const;
    void FindPreview();
    void NameColors();
    void CreateTopButtons();
    void BindHandlers();
    void FinishLoad();
};

// The game client's painter slots.
void FillPainterClientHooks(GameClientHooks& hooks);
