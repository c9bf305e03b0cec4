// The UI panel renderer over a headless window system: its surface and sync registration through enable and
// disable, FindElement's answers, what rebuilds the document and what only re-sorts, and two panels on one
// document.
#include <Quillfern/Core/FrameStages.h>
#include <Quillfern/Core/Input.h>
#include <Quillfern/Core/Settings.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIPanelRenderer.h>
#include <Quillfern/Core/UIPanelSettings.h>
#include <Quillfern/Core/UISystem.h>
#include <Quillfern/Core/WindowSystem.h>
#include <Quillfern/Testing/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Quillfern
{
namespace
{
using UI::ElementHandle;

constexpr const char* kDocument = "<ui version=\"1\"><panel id='card'><label id='dup'>first</label>"
                                  "<label id='title'>T</label><panel id='dup'/></panel></ui>";

class UIPanelRendererFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WindowSystem::Initialize(WindowSystemConfig{true}));
        ASSERT_TRUE(Settings::Initialize({}));
        Input::Reset();
        WindowDesc desc;
        desc.size = {1280, 720};
        ASSERT_NE(WindowSystem::Create(desc), 0u);
        ASSERT_TRUE(UISystem::Initialize());
        document = MakeDocument(kDocument);
    }
    void TearDown() override
    {
        for (auto& panel : panels)
            panel->OnDisable(); // a second disable does nothing
        panels.clear();
        UISystem::Terminate();
        Settings::Terminate();
        Input::Reset();
        WindowSystem::Terminate();
    }

    std::unique_ptr<UIDocumentAsset> MakeDocument(const std::string& text)
    {
        auto made = std::make_unique<UIDocumentAsset>();
        std::string error;
        EXPECT_TRUE(made->BuildFromText(text, error)) << error;
        return made;
    }
    std::unique_ptr<UIPanelSettings> MakeSettings(float fontSize, Vec2I reference)
    {
        auto made = std::make_unique<UIPanelSettings>();
        made->scaleMode = UIPanelScaleMode::ScaleWithScreenSize;
        made->referenceResolution = reference;
        made->fontSizePx = fontSize;
        made->textColor = Color{1, 0, 0, 1};
        return made;
    }
    UIPanelRenderer& AddPanel(uint64_t documentHandle, float order = 0.0f)
    {
        panels.push_back(std::make_unique<UIPanelRenderer>());
        UIPanelRenderer& panel = *panels.back();
        panel._document.Value = documentHandle;
        panel._sortOrder = order;
        panel.OnEnable();
        return panel;
    }
    static void Frame()
    {
        FrameStages::Run(FrameStage::UIUpdate, nullptr);
        Input::BeginFrame();
    }
    static std::vector<int32_t> PanelOrder()
    {
        std::vector<int32_t> ids;
        UISystem::ForEachPanelSurface([&](int32_t id, UI::Context&) { ids.push_back(id); });
        return ids;
    }

    std::unique_ptr<UIDocumentAsset> document;
    std::vector<std::unique_ptr<UIPanelRenderer>> panels;
};

TEST_F(UIPanelRendererFixture, EnableMakesTheSurfaceAndJoinsTheSyncDisableUndoesBoth)
{
    document->virtualPath = "project://Assets/UI/Card.qfxml";
    UIPanelRenderer& panel = AddPanel(document->GetHandle());
    const int32_t surface = panel.GetSurface();
    ASSERT_NE(surface, 0);
    EXPECT_EQ(UISystem::GetSurfaceName(surface), "project://Assets/UI/Card.qfxml");
    ASSERT_NE(panel.GetContext(), nullptr);
    EXPECT_EQ(panel.GetContext()->GetElementCount(), 4u);
    EXPECT_EQ(UIPanelRenderer::GetSyncCount(), 1u);

    panel.OnDisable();
    EXPECT_EQ(panel.GetSurface(), 0);
    EXPECT_EQ(UISystem::GetSurfaceContext(surface), nullptr);
    EXPECT_EQ(panel.GetContext(), nullptr);
    EXPECT_EQ(panel.FindElement("title"), ElementHandle{});
    EXPECT_EQ(UIPanelRenderer::GetSyncCount(), 0u);

    // Enabled again: registered anew, so a changed order reaches the surface in the next frame.
    panel.OnEnable();
    EXPECT_EQ(UIPanelRenderer::GetSyncCount(), 1u);
    UIPanelRenderer& other = AddPanel(document->GetHandle(), 1.0f);
    EXPECT_EQ(PanelOrder(), (std::vector<int32_t>{panel.GetSurface(), other.GetSurface()}));
    panel._sortOrder = 2.0f;
    Frame();
    EXPECT_EQ(PanelOrder(), (std::vector<int32_t>{other.GetSurface(), panel.GetSurface()}));

    // A document without a path, or none at all, names the surface after the component; no document leaves
    // the root alone.
    UIDocumentAsset unnamed;
    UIPanelRenderer& plain = AddPanel(unnamed.GetHandle());
    EXPECT_EQ(UISystem::GetSurfaceName(plain.GetSurface()), "UIPanelRenderer");
    UIPanelRenderer& empty = AddPanel(0);
    EXPECT_EQ(UISystem::GetSurfaceName(empty.GetSurface()), "UIPanelRenderer");
    ASSERT_NE(empty.GetContext(), nullptr);
    EXPECT_EQ(empty.GetContext()->GetElementCount(), 0u);
    plain.OnDisable();
    empty.OnDisable();
}

TEST_F(UIPanelRendererFixture, EnabledWithoutTheUISystemJoinsWithoutASurface)
{
    UISystem::Terminate();
    UIPanelRenderer& panel = AddPanel(document->GetHandle());
    EXPECT_EQ(panel.GetSurface(), 0);
    EXPECT_EQ(UIPanelRenderer::GetSyncCount(), 1u);
    ASSERT_TRUE(UISystem::Initialize());
    Frame(); // the sync makes no surface
    EXPECT_EQ(panel.GetSurface(), 0);
    panel.OnDisable();
    panel.OnEnable();
    EXPECT_NE(panel.GetSurface(), 0);
}

TEST_F(UIPanelRendererFixture, FindElementAnswersTheLastLiveElementOfTheCurrentBuild)
{
    UIPanelRenderer& panel = AddPanel(document->GetHandle());
    UI::Context& context = *panel.GetContext();
    const ElementHandle lastDup = panel.FindElement("dup");
    ASSERT_TRUE(context.IsValid(lastDup));
    EXPECT_EQ(context.GetText(lastDup), "");
    struct Case
    {
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"title", true}, Case{"card", true}, Case{"", false}, Case{"nobody", false}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context.IsValid(panel.FindElement(c.name)), c.found);
    }
    // The later "dup" destroyed: the earlier one answers; both gone: none.
    context.DestroyElement(lastDup);
    const ElementHandle firstDup = panel.FindElement("dup");
    ASSERT_TRUE(context.IsValid(firstDup));
    EXPECT_NE(firstDup, lastDup);
    context.DestroyElement(firstDup);
    EXPECT_EQ(panel.FindElement("dup"), ElementHandle{});
    // Names hash as FNV-1a 64 with bytes sign-extended: equal to the plain hash for ASCII, not above it.
    EXPECT_EQ(UIPanelRenderer::HashName("title"), UI::StyleHash("title"));
    auto unsignedBytes = [](std::string_view name) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const char byte : name)
            hash = (hash ^ uint8_t(byte)) * 0x100000001b3ull;
        return hash;
    };
    EXPECT_EQ(UIPanelRenderer::HashName("title"), unsignedBytes("title"));
    EXPECT_NE(UIPanelRenderer::HashName("\xc3\xa9"), unsignedBytes("\xc3\xa9"));
}

TEST_F(UIPanelRendererFixture, RebuildsOnDocumentSettingsAndContentChangesAndOnlyResortsOnOrder)
{
    auto other = MakeDocument("<ui version=\"1\"><panel id='title'/></ui>");
    auto settings = MakeSettings(20.0f, {640, 360});
    struct Case
    {
        const char* what;
        std::function<void(UIPanelRenderer&)> change;
        bool rebuilds;
    };
    const Case cases[] = {
        {"nothing", [](UIPanelRenderer&) {}, false},
        {"sort order", [](UIPanelRenderer& p) { p._sortOrder = 5.0f; }, false},
        {"sort order NaN", [](UIPanelRenderer& p) { p._sortOrder = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"settings field", [&](UIPanelRenderer& p) { p._panelSettings.Value = settings->GetHandle(); }, true},
        {"document field", [&](UIPanelRenderer& p) { p._document.Value = other->GetHandle(); }, true},
        {"content", [&](UIPanelRenderer&) { ++document->revision; }, true},
        {"SetSortOrder", [](UIPanelRenderer& p) { p.SetSortOrder(3.0f); }, false},
        {"SetDocument", [&](UIPanelRenderer& p) { p.SetDocument(Handle<UIDocumentAsset>{other->GetHandle()}); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UIPanelRenderer& panel = AddPanel(document->GetHandle());
        Frame();
        const ElementHandle before = panel.FindElement("title");
        ASSERT_TRUE(panel.GetContext()->IsValid(before));
        c.change(panel);
        Frame();
        const ElementHandle after = panel.FindElement("title");
        EXPECT_TRUE(panel.GetContext()->IsValid(after));
        EXPECT_EQ(panel.GetContext()->IsValid(before), !c.rebuilds);
        EXPECT_EQ(after != before, c.rebuilds);
        // Whatever changed, the next frame with nothing new rebuilds nothing.
        Frame();
        EXPECT_EQ(panel.FindElement("title"), after);
        panel.OnDisable();
    }
}

// Ten small documents, each instancing the next four times, expand to 349,525 elements: the panel builds
// nothing, says so once, and takes the next document it is given as usual.
TEST_F(UIPanelRendererFixture, ADocumentPastTheElementBudgetBuildsNothingWithOneWarning)
{
    std::vector<std::unique_ptr<UIDocumentAsset>> chain;
    for (int level = 0; level < 10; ++level)
        chain.push_back(MakeDocument(level == 9 ? "<ui version=\"1\"><panel/></ui>"
                                                : "<ui version=\"1\"><template name='n' src='n'/><panel>"
                                                  "<instance template='n'/><instance template='n'/>"
                                                  "<instance template='n'/><instance template='n'/></panel></ui>"));
    for (int level = 0; level < 9; ++level)
        chain[size_t(level)]->templates[0].handle = chain[size_t(level) + 1]->GetHandle();
    chain[0]->virtualPath = "project://UI/Fan.qfxml";

    Testing::ScopedLogCapture capture;
    UIPanelRenderer& panel = AddPanel(chain[0]->GetHandle());
    Frame();
    Frame();
    EXPECT_EQ(panel.GetContext()->GetElementCount(), 0u);
    std::vector<std::string> warnings;
    for (const Testing::CapturedLogRecord& record : capture.Take())
        if (record.Level == LogLevel::Warn && record.Message.rfind("UIDocument", 0) == 0)
            warnings.push_back(record.Message);
    EXPECT_EQ(warnings, std::vector<std::string>{"UIDocument: 'project://UI/Fan.qfxml' expands to 349525 elements, "
                                                 "past the budget of 65536 (not built)"});
    panel.SetDocument(Handle<UIDocumentAsset>{document->GetHandle()});
    Frame();
    EXPECT_TRUE(panel.GetContext()->IsValid(panel.FindElement("title")));
}

TEST_F(UIPanelRendererFixture, NewSettingsRebuildWithTheirTextAndRescaleInTheSameFrame)
{
    auto settings = MakeSettings(20.0f, {640, 360}); // 1280 x 720 is twice the reference
    UIPanelRenderer& panel = AddPanel(document->GetHandle());
    UI::Context& context = *panel.GetContext();
    const ElementHandle card = panel.FindElement("card");
    // No settings: 14 pixels, white, scale 1.
    EXPECT_EQ(context.GetStyle(card).fontSize.value, 14.0f);
    EXPECT_EQ(context.GetStyle(card).color.g, 1.0f);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceScale(panel.GetSurface()), 1.0f);

    panel._panelSettings.Value = settings->GetHandle();
    Frame();
    const ElementHandle rebuilt = panel.FindElement("card");
    EXPECT_EQ(context.GetStyle(rebuilt).fontSize.value, 20.0f);
    EXPECT_EQ(context.GetStyle(rebuilt).color.g, 0.0f);
    EXPECT_FLOAT_EQ(UISystem::GetSurfaceScale(panel.GetSurface()), 2.0f);
}

TEST_F(UIPanelRendererFixture, TwoPanelsOnOneDocumentKeepTheirOwnSurfacesAndNames)
{
    UIPanelRenderer& a = AddPanel(document->GetHandle());
    UIPanelRenderer& b = AddPanel(document->GetHandle());
    ASSERT_NE(a.GetSurface(), b.GetSurface());
    const ElementHandle inA = a.FindElement("title");
    const ElementHandle inB = b.FindElement("title");
    EXPECT_TRUE(a.GetContext()->IsValid(inA));
    EXPECT_TRUE(b.GetContext()->IsValid(inB));
    EXPECT_FALSE(a.GetContext()->IsValid(inB));
    EXPECT_FALSE(b.GetContext()->IsValid(inA));
    // A content change rebuilds both; disabling one leaves the other and the sync in place.
    ++document->revision;
    Frame();
    EXPECT_FALSE(a.GetContext()->IsValid(inA));
    EXPECT_FALSE(b.GetContext()->IsValid(inB));
    a.OnDisable();
    EXPECT_EQ(UIPanelRenderer::GetSyncCount(), 1u);
    EXPECT_TRUE(b.GetContext()->IsValid(b.FindElement("title")));
}
} // namespace
} // namespace Quillfern
