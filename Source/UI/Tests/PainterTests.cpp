// The character editor on a headless surface: a document with its 26 pickers, 39 sliders, six option
// groups, name input, buttons and terms panel, found by id; no scene, no preview model.
#include "GameUITestSupport.h"

#include "Player/MirlLook.h"
#include "Settings/Prefs.h"
#include "UI/Lang.h"
#include "UI/LoadScreen.h"
#include "UI/Painter.h"
#include "World/PainterCamera.h"

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/UIElementHandlers.h>
#include <Quillfern/Testing/LogCapture.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace Quillfern::GameUITesting
{
namespace
{
using WidgetInternal::GraphicKind;

// Toggles per option group: gender, race, pattern, tail, back, mane.
constexpr int GroupSizes[6] = {3, 4, 3, 3, 3, 3};

class PainterTest : public GameUIFixture
{
protected:
    Painter editor;
    bool logStarted = false;
    std::filesystem::path folder;
    std::vector<std::string> toggleOrder; // selections shown, by toggle id, in order

    void SetUp() override
    {
        GameUIFixture::SetUp();
        logStarted = !Log::IsRunning();
        if (logStarted)
            Log::Initialize(LogConfig{false, false, "", false});
        folder = std::filesystem::temp_directory_path() / ("painter-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        ::setenv("LOCALAPPDATA", folder.c_str(), 1);
        Prefs::Unload();
        BuildDocument();
    }
    void TearDown() override
    {
        editor.OnDisable();
        Prefs::Unload();
        std::filesystem::remove_all(folder);
        if (logStarted)
            Log::Terminate();
        GameUIFixture::TearDown();
    }

    UINode Named(UINode node, const std::string& id)
    {
        context->SetId(node.element, UI::StyleHash(id));
        return node;
    }
    static std::pair<float, float> Range(int i)
    {
        if (i == 2)
            return {0, 1};
        if (i <= 8 || i == 28 || i == 22)
            return {0, 2};
        if (i >= 23 && i <= 26)
            return {-1, 1};
        return {0, 100};
    }
    void BuildDocument()
    {
        const UINode page = Plain();
        // Sliders in rows of 30 pixels, grouped three rows to a section under a title.
        UINode section;
        for (int i = 0; i < 39; ++i)
        {
            if (i % 3 == 0)
            {
                section = Plain(page.element);
                Plain(section.element); // the title
            }
            const UINode row = Plain(section.element);
            UI::Style style = row.GetStyle();
            style.height = Px(30);
            style.width = Px(300);
            row.SetStyle(style);
            const auto [lo, hi] = Range(i);
            Named(Widget(GraphicKind::Rect, {{"slider-value", "0"}, {"slider-min", std::to_string(lo)},
                                             {"slider-max", std::to_string(hi)}},
                         row.element),
                  "s" + std::to_string(i));
            editor._sliders.push_back("s" + std::to_string(i));
        }
        for (int i = 0; i < 26; ++i)
        {
            Named(Widget(GraphicKind::Rect, {{"picker-color", "#ffffff"}}, page.element), "p" + std::to_string(i));
            editor._pickers.push_back("p" + std::to_string(i));
        }
        for (int g = 0; g < 6; ++g)
        {
            editor._groupSizes.push_back(GroupSizes[g]);
            for (int t = 0; t < GroupSizes[g]; ++t)
            {
                const std::string id = "g" + std::to_string(g) + "t" + std::to_string(t);
                const UINode toggle = Named(Widget(GraphicKind::Rect, {{"toggle-on", "false"}, {"toggle-group", "g" + std::to_string(g)}},
                                                   page.element),
                                            id);
                toggle.OnToggleChanged([this, id](bool on) {
                    if (on)
                        toggleOrder.push_back(id);
                });
                editor._groupToggles.push_back(id);
            }
        }
        const UINode input = Named(Widget(GraphicKind::Rect, {{"input-text", "nameText"}}, page.element), "name");
        Named(Widget(GraphicKind::Text, {{"text", ""}}, input.element), "nameText");
        editor._name = "name";
        const UINode bar = Plain(page.element);
        for (const char* id : {"play", "save", "reset", "discard", "logout"})
            Named(Widget(GraphicKind::Rect, {}, bar.element), id);
        editor._play = "play", editor._save = "save", editor._reset = "reset", editor._discard = "discard";
        editor._logout = "logout";
        const UINode terms = Named(Plain(page.element), "terms");
        terms.SetVisible(false);
        for (const char* id : {"agree1", "agree2"})
        {
            Named(Widget(GraphicKind::Rect, {{"toggle-on", "false"}}, terms.element), id);
            editor._termsToggles.push_back(id);
        }
        Named(Widget(GraphicKind::Rect, {}, terms.element), "termsOk");
        editor._terms = "terms", editor._termsOk = "termsOk";
        editor.documentFactory = [this](const UINode& parent, bool) {
            const UINode button = Widget(GraphicKind::Rect, {}, parent.element);
            Widget(GraphicKind::Text, {{"text", "x"}}, button.element);
            return button;
        };
        Paint();
        Paint();
    }
    Painter::Finder Finder()
    {
        return [this](std::string_view name) {
            return UINode{context, WidgetInternal::FindDescendant(*context, context->GetRoot(), UI::StyleHash(name))};
        };
    }
    void SetUpEditor() { ASSERT_TRUE(editor.SetupWith(Finder())); }
    UINode Slider(int i) const { return editor.sliders[size_t(i)]; }
    UINode Node(std::string_view name) { return Finder()(name); }
};

TEST_F(PainterTest, SetupWaitsForFullListsAndALookThatCameEarlyIsShownThen)
{
    editor._sliders.pop_back();
    EXPECT_FALSE(editor.SetupWith(Finder()));
    // The server's look arrives while set-up cannot complete: it is kept, not shown on missing controls.
    editor.LoadCustoms(R"({"PlayerName":"Ann","Race":2,"HornSize":1.5})");
    EXPECT_FALSE(editor.IsSetUp());
    EXPECT_FALSE(editor.lookLoaded);
    editor.Tick();
    editor._sliders.push_back("s38");
    editor._groupSizes.push_back(1);
    EXPECT_FALSE(editor.SetupWith(Finder())); // seven groups
    editor._groupSizes.pop_back();
    ASSERT_TRUE(editor.SetupWith(Finder()));
    EXPECT_TRUE(editor.lookLoaded);
    EXPECT_EQ(Node("name").GetText(), "Ann");
    EXPECT_EQ(Slider(0).GetSliderValue(), 1.5f);
    EXPECT_TRUE(Node("g1t2").GetToggle());
    EXPECT_EQ(editor.resetEntries.size(), 39u + 13u); // a button per slider, one per section of three
}

TEST_F(PainterTest, ShowingAndReadingALookDoesNotDriftTheJawShapes)
{
    SetUpEditor();
    editor.LoadCustoms("{}");
    Slider(27).SetSliderValue(10, false);
    Slider(30).SetSliderValue(20, false);
    editor.Tick();
    EXPECT_NEAR(editor.editedLook.blendShapes[15], 18.57f, 1e-4f);
    EXPECT_NEAR(editor.editedLook.blendShapes[16], 20 - 1.43f, 1e-4f);
    const MirlLook before = editor.editedLook;
    editor.SaveOnServer();
    editor.OnSavedOnServer(); // shows the saved look again
    EXPECT_NEAR(Slider(30).GetSliderValue(), 20, 1e-4f);
    editor.Tick();
    EXPECT_TRUE(editor.editedLook == before) << MirlLook::ToJson(editor.editedLook);
    for (int i = 0; i < 3; ++i)
    {
        editor.RevertToSaved();
        editor.Tick();
    }
    EXPECT_TRUE(editor.editedLook == before) << MirlLook::ToJson(editor.editedLook);

    // Jaw sliders at rest as another client writes them (-1.43 for a chin at 10): shown at 0, so the slider
    // rules leave the raised pair alone.
    editor.LoadCustoms(R"({"BlendShapes":[0,0,0,0,0,0,0,0,0,0,0,0,0,10,10,18.57,-1.43,-1.43,-1.43,-1.43,-1.43,)"
                       R"(-1.43,-1.43,-1.43,-1.43]})");
    EXPECT_EQ(Slider(33).GetSliderValue(), 0);
    editor.Tick();
    EXPECT_NEAR(Slider(30).GetSliderValue(), 20, 1e-4f);
    EXPECT_NEAR(editor.editedLook.blendShapes[15], 18.57f, 1e-4f);
}

TEST_F(PainterTest, SliderRulesApplyInOrderWithinOneFrame)
{
    SetUpEditor();
    editor.LoadCustoms("{}");
    Slider(12).SetSliderValue(5, false);
    Slider(13).SetSliderValue(5, false);
    Slider(35).SetSliderValue(10, false);
    Slider(33).SetSliderValue(40, false);
    Slider(32).SetSliderValue(40, false);
    editor.Tick();
    EXPECT_EQ(Slider(13).GetSliderValue(), 0);
    EXPECT_EQ(Slider(12).GetSliderValue(), 5);
    EXPECT_EQ(Slider(30).GetSliderValue(), 0);
    EXPECT_EQ(Slider(32).GetSliderValue(), 0);
    EXPECT_EQ(Slider(33).GetSliderValue(), 0);

    Slider(35).SetSliderValue(0, false);
    Slider(33).SetSliderValue(90, false);
    Slider(37).SetSliderValue(10, false);
    Slider(32).SetSliderValue(40, false);
    editor.Tick();
    EXPECT_EQ(Slider(30).GetSliderValue(), 0);
    EXPECT_EQ(Slider(32).GetSliderValue(), 0);
    EXPECT_EQ(Slider(35).GetSliderValue(), 0);
    EXPECT_EQ(Slider(33).GetSliderValue(), 70);
}

TEST_F(PainterTest, MagicIsAPureHueAndGroupsAreShownInTheirOrderAndReadBack)
{
    SetUpEditor();
    const std::pair<Color, Color> hues[] = {{{0.5f, 0.25f, 0.25f, 1}, {1, 0, 0, 1}}, {{0, 0, 0, 1}, {1, 0, 0, 1}},
                                            {{0.4f, 0.4f, 0.4f, 0.2f}, {1, 0, 0, 1}}, {{0, 0.5f, 1, 1}, {0, 0.5f, 1, 1}},
                                            {{1, 0, 0.5f, 1}, {1, 0, 0.5f, 1}}};
    for (const auto& [in, out] : hues)
    {
        const Color pure = Painter::PureHue(in);
        EXPECT_NEAR(pure.r, out.r, 1e-5f);
        EXPECT_NEAR(pure.g, out.g, 1e-5f);
        EXPECT_NEAR(pure.b, out.b, 1e-5f);
        EXPECT_EQ(pure.a, 1);
    }
    editor.LoadCustoms(R"({"Pattern":2})"); // so that showing pattern -1 changes the group
    MirlLook look;
    look.magicColor = {0.5f, 0.25f, 0.25f, 1};
    look.race = MirlRace(7);
    look.gender = MirlGender::Male;
    look.pattern = -1;
    look.maneId = 1;
    look.backId = 2;
    look.tailId = 9;
    toggleOrder.clear();
    editor.LookToControls(look);
    const std::vector<std::string> shown = {"g1t3", "g0t1", "g2t0", "g5t1", "g4t2", "g3t2"};
    EXPECT_EQ(toggleOrder, shown);
    EXPECT_EQ(editor.pickers[2].GetPickerColor().r, 1);
    EXPECT_EQ(editor.pickers[2].GetPickerColor().g, 0);
    editor.Tick();
    EXPECT_EQ(editor.editedLook.magicColor.r, 1);
    EXPECT_EQ(editor.editedLook.magicColor.g, 0);
    EXPECT_EQ(editor.editedLook.race, MirlRace::Bat);
    EXPECT_EQ(editor.editedLook.pattern, 0);
    EXPECT_EQ(editor.editedLook.tailId, 2);
    Node("g0t2").SetToggle(true, true);
    editor.Tick();
    EXPECT_EQ(editor.editedLook.gender, MirlGender::Male);
    Node("g2t0").SetToggle(false, false);
    editor.Tick();
    EXPECT_EQ(editor.editedLook.pattern, -1);
}

TEST(PainterName, FilterKeepsTheAllowedSetAndDecodesStrictly)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ann-Marie_2 [x]", "Ann-Marie_2 [x]"},
        {"A\xC1\x81" "B", "AB"},            // an overlong "A" is no A
        {"Z\xF8\x88\x80\x80\x80", "Z"},     // bytes from 0xF8 start nothing
        {"\xD0\x90\xD0\xB1\xD1\x91", "\xD0\x90\xD0\xB1\xD1\x91"}, // Cyrillic
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD"},        // CJK kept, emoji dropped
        {"\xED\xA0\x80x", "x"},             // a surrogate
        {"ok\xE4\xB8", "ok"},               // cut off at the end
        {"<b>&amp;</b>", "b&amp;/b"},
        {"   ", "Mirl"}, {"", "Mirl"}, {"\xC2\xA0\t", "Mirl"}, {"\xC0\xA0", "Mirl"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Painter::FilterName(in), out) << in;
}

TEST_F(PainterTest, BackupIsWrittenOnlyAfterALookAndWinsOverTheServersLookUntilDiscard)
{
    SetUpEditor();
    Testing::ScopedLogCapture capture;
    editor.SaveBackup();
    EXPECT_FALSE(Prefs::Has("MirlEditorBackup"));
    editor.LoadCustoms(R"({"PlayerName":"Server","HornSize":0.5})");
    Slider(0).SetSliderValue(1.75f, false);
    editor.Tick();
    editor.SaveBackup();
    ASSERT_TRUE(Prefs::Has("MirlEditorBackup"));

    Painter again;
    again._pickers = editor._pickers, again._sliders = editor._sliders, again._groupToggles = editor._groupToggles;
    again._groupSizes = editor._groupSizes, again._name = editor._name;
    ASSERT_TRUE(again.SetupWith(Finder()));
    again.LoadCustoms(R"({"PlayerName":"   ","HornSize":0.5})");
    EXPECT_FALSE(Prefs::Has("MirlEditorBackup"));
    EXPECT_EQ(Slider(0).GetSliderValue(), 1.75f);
    EXPECT_EQ(Node("name").GetText(), "Server"); // the backup's name
    again.RevertToSaved();
    EXPECT_EQ(Slider(0).GetSliderValue(), 0.5f);
    EXPECT_EQ(Node("name").GetText(), "   "); // the look as stored; the filter runs on load and submit
    std::vector<std::string> lines;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Category == "UI" && record.Level == LogLevel::Info)
            lines.push_back(record.Message);
    EXPECT_EQ(lines, (std::vector<std::string>{"painter backup saved", "painter backup loaded"}));
}

TEST_F(PainterTest, SaveAndPlayDisableTheButtonsResetGoesBackToDefaults)
{
    SetUpEditor();
    editor.LoadCustoms(R"({"PlayerName":""})");
    EXPECT_EQ(Node("name").GetText(), "Mirl");
    Slider(2).SetSliderValue(0.5f, false);
    editor.Tick();
    editor.SaveOnServer();
    EXPECT_FALSE(Node("save").IsEnabled());
    EXPECT_FALSE(Node("play").IsEnabled());
    EXPECT_EQ(editor.savedLook.legsLength, 0.5f);
    editor.RefreshResetButtons();
    for (const Painter::ResetEntry& entry : editor.resetEntries)
        EXPECT_FALSE(entry.button.IsEnabled());
    editor.OnSavedOnServer();
    EXPECT_TRUE(Node("save").IsEnabled());
    editor.ResetToDefaults();
    editor.Tick();
    EXPECT_EQ(editor.editedLook.legsLength, 0);
    EXPECT_EQ(editor.editedLook.name, "Mirl");
}

TEST_F(PainterTest, ResetButtonsFollowTheThresholdAndResetWithoutNotifying)
{
    SetUpEditor();
    editor.LoadCustoms("{}");
    int notified = 0;
    Slider(2).OnSliderChanged([&notified](float) { ++notified; });
    const Painter::ResetEntry& own = editor.resetEntries[2];
    ASSERT_EQ(own.sliders, std::vector<uint8_t>{2});
    Slider(2).SetSliderValue(0.0005f, false);
    editor.Tick();
    EXPECT_FALSE(own.button.IsEnabled());
    Slider(2).SetSliderValue(0.002f, false);
    editor.Tick();
    EXPECT_TRUE(own.button.IsEnabled());
    const Painter::ResetEntry& group = editor.resetEntries[39]; // sliders 0-2
    EXPECT_EQ(group.sliders, (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_TRUE(group.button.IsEnabled());
    context->GetHandlers(group.button.element).onClick();
    EXPECT_EQ(Slider(2).GetSliderValue(), 0);
    EXPECT_EQ(notified, 0);
    editor.Tick();
    EXPECT_FALSE(own.button.IsEnabled());
}

TEST_F(PainterTest, TermsGateAsksUntilTheCurrentWordingIsAccepted)
{
    Lang::SetStringTable(nullptr);
    EXPECT_EQ(Painter::TermsKey(), "terms:cbf29ce484222325");
    EXPECT_EQ(Painter::TermsLink("privacyPolicy"), std::string(LoadScreen::SiteUrl) + "en/privacyPolicy/");
    EXPECT_EQ(Painter::TermsLink("termsOfService"), std::string(LoadScreen::SiteUrl) + "en/termsOfService/");
    SetUpEditor();
    editor.LoadCustoms("{}");
    EXPECT_FALSE(Node("termsOk").IsEnabled());
    Node("agree1").SetToggle(true, true);
    EXPECT_FALSE(Node("termsOk").IsEnabled());
    Node("agree2").SetToggle(true, true);
    EXPECT_TRUE(Node("termsOk").IsEnabled());
    Node("agree2").SetToggle(false, true);
    EXPECT_FALSE(Node("termsOk").IsEnabled());

    editor.Play();
    EXPECT_TRUE(Node("terms").IsVisible());
    EXPECT_TRUE(Node("play").IsEnabled()); // nothing started
    context->GetHandlers(Node("termsOk").element).onClick();
    EXPECT_FALSE(Node("terms").IsVisible());
    EXPECT_EQ(Prefs::GetString("PoliciesAndTerms", ""), Painter::TermsKey());
    EXPECT_FALSE(editor.ShowTermsIfNeeded());

    Prefs::SetString("PoliciesAndTerms", "yes");
    EXPECT_FALSE(editor.ShowTermsIfNeeded());
    EXPECT_EQ(Prefs::GetString("PoliciesAndTerms", ""), Painter::TermsKey());
    Prefs::SetString("PoliciesAndTerms", "terms:0000000000000001");
    EXPECT_TRUE(editor.ShowTermsIfNeeded());
    Prefs::SetString("PoliciesAndTerms", Painter::TermsKey());
    editor.Play();
    EXPECT_FALSE(Node("play").IsEnabled());
}

TEST(PainterTerms, TheKeyFollowsThePolicyRowsOnly)
{
    const auto keyOf = [](const char* csv) {
        StringTableAsset table;
        std::string error;
        EXPECT_TRUE(table.Parse(csv, error)) << error;
        Lang::SetStringTable(&table);
        std::string key = Painter::TermsKey();
        Lang::SetStringTable(nullptr);
        return key;
    };
    const std::string base = keyOf("key,en,ru,zh\npolicies_and_terms_a,Read,Читай,\nother,x,,\n");
    EXPECT_EQ(base.size(), 22u);
    EXPECT_NE(base, "terms:cbf29ce484222325");
    EXPECT_EQ(keyOf("key,en,ru,zh\npolicies_and_terms_a,Read,Читай,\nother,changed,,\n"), base);
    EXPECT_NE(keyOf("key,en,ru,zh\npolicies_and_terms_a,Read!,Читай,\nother,x,,\n"), base);
    // Texts move between columns: the column separators keep them apart.
    EXPECT_NE(keyOf("key,en,ru,zh\npolicies_and_terms_a,,ReadЧитай,\nother,x,,\n"),
              keyOf("key,en,ru,zh\npolicies_and_terms_a,ReadЧитай,,\nother,x,,\n"));
}

TEST(PainterCameraMath, EulerAnglesRoundTripAndTheBlendSmooths)
{
    const Quat q = PainterCamera::Orbit(30, 10);
    EXPECT_NEAR(PainterCamera::YawOf(q), 30, 1e-3f);
    EXPECT_NEAR(PainterCamera::PitchOf(q), 10, 1e-3f);
    const Quat up = PainterCamera::Orbit(40, 90); // the degenerate branch still finds the yaw
    EXPECT_NEAR(PainterCamera::YawOf(up), 40, 0.05f);
    const Quat same = PainterCamera::Blend(q, q, 0.3f);
    EXPECT_NEAR(same.y, q.y, 1e-6f);
    const Quat kept = PainterCamera::Blend(q, PainterCamera::Orbit(90, 0), 0); // paused: dt 0
    EXPECT_NEAR(kept.w, q.w, 1e-6f);
    const Quat flipped = PainterCamera::Blend(q, -q, 1); // the shorter way
    EXPECT_NEAR(flipped.w, q.w, 1e-6f);
    const Quat degenerate = PainterCamera::Blend({1, 0, 0, 0}, {-1, 0, 0, 0}, 0.5f);
    EXPECT_EQ(degenerate.x, 1); // negated target lies on the same side: no cancellation
}
} // namespace
} // namespace Quillfern::GameUITesting
