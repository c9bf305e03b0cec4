// Painting a 10,000-element screen (rounded backgrounds, 1 px borders, box shadows and an 8-character label
// each) into the render list, against Dear ImGui's draw list tessellating the same rounded rectangles,
// borders, shadows (a solid offset rounded rectangle: ImGui's draw list has no blurred shadow) and labels
// in the same run. Both lists are reused across iterations, as a frame loop does.
#include "BenchStyle.h"

#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIFontSystem.h>
#include <Quillfern/Core/UIPainter.h>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
constexpr int kPainterBenchColumns = 100;
constexpr int kPainterBenchRows = 100;
constexpr float kPainterBenchCellW = 19;
constexpr float kPainterBenchCellH = 10;

// One glyph quad per byte, 7 px wide: the benchmark measures painting, not shaping.
class PainterBenchFonts final : public IFontSystem
{
public:
    bool Layout(const TextLayoutRequest& request, TextLayout& out) override
    {
        out.glyphQuads.clear();
        out.caretStops.clear();
        for (uint64_t i = 0; i < request.textLength; ++i)
            out.glyphQuads.push_back({float(i) * 7, 0, 7, 12, 0, 0, 0.01f, 0.01f});
        out.width = float(request.textLength) * 7;
        out.height = 12;
        out.lineHeight = 12;
        out.atlas = RHI::TextureHandle(3);
        return true;
    }
    Vec2 LayoutScratch(const TextLayoutRequest& request) override { return {float(request.textLength) * 7, 12}; }
    float GetLineHeight(uint64_t, float) override { return 12; }
    bool GetFaceInfo(uint64_t, FaceInfo&) override { return false; }
    bool GetAtlas(AtlasInfo&) override { return false; }
    uint32_t GetAtlasRevision() override { return 1; }
    uint32_t GetGeneration() override { return 1; }
    FontStats GetStats() override { return {}; }
    void ResetStats() override {}
};

struct PainterBenchScreen
{
    PainterBenchFonts fonts;
    Context context;
    RenderList list;

    PainterBenchScreen()
    {
        ContextSettings settings;
        settings.viewportWidth = int32_t(kPainterBenchColumns * kPainterBenchCellW);
        settings.viewportHeight = int32_t(kPainterBenchRows * kPainterBenchCellH);
        Context::Create(context, settings, &fonts, nullptr);
        for (int row = 0; row < kPainterBenchRows; ++row)
            for (int column = 0; column < kPainterBenchColumns; ++column)
            {
                const ElementHandle element = context.CreateElement();
                context.AppendChild(context.GetRoot(), element);
                SetBenchStyle(context, element,
                                  "position: absolute; left: " + std::to_string(float(column) * kPainterBenchCellW) +
                                      "px; top: " + std::to_string(float(row) * kPainterBenchCellH) +
                                      "px; width: 18px; height: 9px; border-radius: 4px; background-color: #334455;"
                                      " border-width: 1px; border-color: #aabbcc; box-shadow: 0px 2px 4px 0px #00000080;"
                                      " font-size: 12px; color: #ffffff");
                context.SetText(element, "item" + std::to_string(1000 + (row * kPainterBenchColumns + column) % 9000));
            }
        context.Update();
        context.Paint(list); // text layouts and styles settle before timing
    }
    ~PainterBenchScreen() { Context::Destroy(context); }
};

void PaintScreen_Ours(benchmark::State& state)
{
    PainterBenchScreen screen;
    for (auto _ : state)
    {
        screen.context.Paint(screen.list);
        benchmark::DoNotOptimize(screen.list.instances.data());
    }
    state.counters["instances"] = double(screen.list.instances.size());
    state.counters["draws"] = double(screen.list.commands.size());
}

void PaintScreen_Peer(benchmark::State& state)
{
    ImGuiContext* imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no settings file left in the working directory
    io.DisplaySize = ImVec2(kPainterBenchColumns * kPainterBenchCellW, kPainterBenchRows * kPainterBenchCellH);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ImGui::NewFrame(); // fills the shared draw data (white pixel, font)
    ImDrawList drawList(ImGui::GetDrawListSharedData());
    ImFont* font = ImGui::GetFont();
    std::vector<std::string> labels;
    for (int i = 0; i < kPainterBenchRows * kPainterBenchColumns; ++i)
        labels.push_back("item" + std::to_string(1000 + i % 9000));
    for (auto _ : state)
    {
        drawList._ResetForNewFrame();
        drawList.PushClipRectFullScreen();
        drawList.PushTextureID(io.Fonts->TexID);
        for (int row = 0; row < kPainterBenchRows; ++row)
            for (int column = 0; column < kPainterBenchColumns; ++column)
            {
                const ImVec2 a(float(column) * kPainterBenchCellW, float(row) * kPainterBenchCellH);
                const ImVec2 b(a.x + 18, a.y + 9);
                drawList.AddRectFilled(ImVec2(a.x, a.y + 2), ImVec2(b.x, b.y + 2), IM_COL32(0, 0, 0, 128), 4);
                drawList.AddRectFilled(a, b, IM_COL32(0x33, 0x44, 0x55, 255), 4);
                drawList.AddRect(a, b, IM_COL32(0xaa, 0xbb, 0xcc, 255), 4, 0, 1);
                const std::string& label = labels[size_t(row * kPainterBenchColumns + column)];
                drawList.AddText(font, 12, a, IM_COL32_WHITE, label.data(), label.data() + label.size());
            }
        benchmark::DoNotOptimize(drawList.VtxBuffer.Data);
    }
    state.counters["vertices"] = double(drawList.VtxBuffer.Size);
    ImGui::EndFrame();
    ImGui::DestroyContext(imgui);
}
} // namespace

BENCHMARK(PaintScreen_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintScreen_Peer)->Unit(benchmark::kMillisecond);
