// Widgets from a document against the same widgets built by direct calls (1,000 of six kinds), and opening
// the list of a 1,000-item dropdown.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/UIWidgets.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kWidgetBenchCount = 1000;

struct WidgetBenchContext
{
    UI::Context context;
    WidgetBenchContext()
    {
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
    }
    ~WidgetBenchContext() { UI::Context::Destroy(context); }
};

UIDocumentAsset& WidgetBenchDocument()
{
    static UIDocumentAsset* document = [] {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        std::string text = "<ui version=\"1\"><panel>";
        for (int i = 0; i < kWidgetBenchCount; ++i)
        {
            switch (i % 6)
            {
            case 0: text += fmt::format("<button text=\"Item {}\"/>", i); break;
            case 1: text += "<checkbox value=\"true\"/>"; break;
            case 2: text += "<slider min=\"0\" max=\"10\" value=\"3\"/>"; break;
            case 3: text += "<dropdown choices=\"a, b, c\" index=\"1\"/>"; break;
            case 4: text += "<scroll-view/>"; break;
            default: text += "<image tint=\"#ff000080\" fill-method=\"horizontal\"/>"; break;
            }
        }
        text += "</panel></ui>";
        auto* built = static_cast<UIDocumentAsset*>(
            TypeRegistry::CreateInstance(UIDocumentAsset::StaticType(), MemoryTag::Asset));
        std::string error;
        if (!built->BuildFromText(text, error))
        {
            std::fprintf(stderr, "bench document refused: %s\n", error.c_str());
            std::abort();
        }
        return built;
    }();
    return *document;
}

void WidgetDocument_Ours(benchmark::State& state)
{
    UIDocumentAsset& document = WidgetBenchDocument();
    uint32_t elements = 0;
    for (auto _ : state)
    {
        WidgetBenchContext ui;
        benchmark::DoNotOptimize(document.Instantiate(ui.context, ui.context.GetRoot(), UI::TextDefaults{}));
        elements = ui.context.GetElementCount();
    }
    state.counters["elements"] = double(elements);
}

void WidgetDocument_Peer(benchmark::State& state)
{
    WidgetBenchDocument();
    std::vector<std::string> texts;
    for (int i = 0; i < kWidgetBenchCount; ++i)
        texts.push_back(fmt::format("Item {}", i));
    const std::string_view choices[] = {"a", "b", "c"};
    uint32_t elements = 0;
    for (auto _ : state)
    {
        WidgetBenchContext ui;
        UI::Context& context = ui.context;
        const UI::ElementHandle panel = context.CreateElement();
        context.AppendChild(context.GetRoot(), panel);
        context.SetTag(panel, UI::StyleHash("panel"));
        for (int i = 0; i < kWidgetBenchCount; ++i)
        {
            UI::ElementHandle root{};
            switch (i % 6)
            {
            case 0:
            {
                UI::Widgets::ButtonDesc desc;
                desc.text = texts[size_t(i)];
                desc.richText = true;
                root = UI::Widgets::Button(context, panel, desc);
                context.SetTag(root, UI::StyleHash("button"));
                break;
            }
            case 1:
                root = UI::Widgets::Checkbox(context, panel, true, {}).box;
                context.SetTag(root, UI::StyleHash("checkbox"));
                break;
            case 2:
            {
                UI::Widgets::SliderDesc desc;
                desc.max = 10;
                desc.value = 3;
                root = UI::Widgets::Slider(context, panel, desc).root;
                context.SetTag(root, UI::StyleHash("slider"));
                break;
            }
            case 3:
            {
                UI::Widgets::DropdownDesc desc;
                desc.choices = choices;
                desc.index = 1;
                root = UI::Widgets::Dropdown(context, panel, desc).root;
                context.SetTag(root, UI::StyleHash("dropdown"));
                break;
            }
            case 4:
                root = UI::Widgets::ScrollView(context, panel).root;
                context.SetTag(root, UI::StyleHash("scroll-view"));
                break;
            default:
            {
                root = context.CreateElement();
                context.AppendChild(panel, root);
                UI::ImageDesc image;
                image.fillMethod = 1;
                image.fillOrigin = 0;
                context.SetImage(root, image);
                context.SetImageTint(root, Color{1, 0, 0, 128.0f / 255.0f});
                context.SetTag(root, UI::StyleHash("image"));
                break;
            }
            }
        }
        elements = context.GetElementCount();
    }
    state.counters["elements"] = double(elements);
}

// Opening (building, placing and focusing) the list of a 1,000-item dropdown, then closing it.
void WidgetDropdownOpen1000(benchmark::State& state)
{
    WidgetBenchDocument();
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
    for (int i = 0; i < kWidgetBenchCount; ++i)
        texts.push_back(fmt::format("Choice {}", i));
    for (const std::string& text : texts)
        views.push_back(text);
    WidgetBenchContext ui;
    UI::Widgets::DropdownDesc desc;
    desc.choices = views;
    desc.index = 500;
    const UI::Widgets::DropdownParts parts = UI::Widgets::Dropdown(ui.context, ui.context.GetRoot(), desc);
    ui.context.Update();
    for (auto _ : state)
    {
        UI::Widgets::OpenDropdownList(ui.context, parts);
        ui.context.UpdateLayout();
        state.PauseTiming();
        ui.context.CloseAllPopups();
        ui.context.Update(); // the closed list is destroyed here
        state.ResumeTiming();
    }
}

BENCHMARK(WidgetDocument_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(WidgetDocument_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(WidgetDropdownOpen1000)->Unit(benchmark::kMillisecond);
} // namespace
