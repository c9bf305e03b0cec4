// Instantiating a 10,000-element document (each of 5,000 instances expands through three template levels
// to a cell and its label, with an override on the label, inline styles on a tenth) against the same tree
// built by direct context calls; loading the document's cooked form against parsing its text alone; the
// content hash of documents declaring each other many times over against hashing its words once.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/ObjectRegistry.h>
#include <Quillfern/Core/TypeRegistry.h>
#include <Quillfern/Core/UIContext.h>
#include <Quillfern/Core/UIDocumentAsset.h>
#include <Quillfern/Core/Xml.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int kBenchInstances = 5000;

struct DocumentBenchScene
{
    UIDocumentAsset* leaf = nullptr;
    UIDocumentAsset* middle = nullptr;
    UIDocumentAsset* outer = nullptr;
    UIDocumentAsset* top = nullptr;
    std::string topText;

    static UIDocumentAsset* Build(const std::string& text)
    {
        auto* document =
            static_cast<UIDocumentAsset*>(TypeRegistry::CreateInstance(UIDocumentAsset::StaticType(), MemoryTag::Asset));
        std::string error;
        if (!document->BuildFromText(text, error))
        {
            std::fprintf(stderr, "bench document refused: %s\n", error.c_str());
            std::abort();
        }
        return document;
    }

    DocumentBenchScene()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        leaf = Build("<ui version=\"1\"><panel id=\"cell\" class=\"c3\"><panel id=\"label\">x</panel></panel></ui>");
        middle = Build("<ui version=\"1\"><template name=\"t\" src=\"leaf\"/><instance template=\"t\" class=\"c2\"/></ui>");
        outer = Build("<ui version=\"1\"><template name=\"t\" src=\"middle\"/><instance template=\"t\" class=\"c1\"/></ui>");
        middle->templates[0].handle = leaf->GetHandle();
        outer->templates[0].handle = middle->GetHandle();
        topText = "<ui version=\"1\"><template name=\"cell\" src=\"outer\"/><panel>";
        for (int i = 0; i < kBenchInstances; ++i)
        {
            const char* style = i % 10 == 0 ? " style=\"width: 40px; padding: 2px\"" : "";
            topText += fmt::format("<instance template=\"cell\" id=\"c{}\"{}><attribute-overrides element-id=\"label\">"
                                   "item {}</attribute-overrides></instance>",
                                   i, style, i);
        }
        topText += "</panel></ui>";
        top = Build(topText);
        top->templates[0].handle = outer->GetHandle();
    }
};

DocumentBenchScene& Scene()
{
    static DocumentBenchScene scene;
    return scene;
}

struct BenchContext
{
    UI::Context context;
    BenchContext()
    {
        UI::ContextSettings settings;
        settings.viewportWidth = 800;
        settings.viewportHeight = 600;
        UI::Context::Create(context, settings, nullptr, nullptr);
    }
    ~BenchContext() { UI::Context::Destroy(context); }
};

void UIDocInstantiate_Ours(benchmark::State& state)
{
    DocumentBenchScene& scene = Scene();
    for (auto _ : state)
    {
        BenchContext ui;
        benchmark::DoNotOptimize(scene.top->Instantiate(ui.context, ui.context.GetRoot(), UI::TextDefaults{}));
        state.PauseTiming();
        if (ui.context.GetElementCount() != 1 + 2 * kBenchInstances)
            std::abort();
        state.ResumeTiming();
    }
}

// The same tree by hand: what a screen written without documents calls.
void UIDocInstantiate_Peer(benchmark::State& state)
{
    Scene();
    std::vector<std::string> ids;
    std::vector<std::string> texts;
    for (int i = 0; i < kBenchInstances; ++i)
    {
        ids.push_back(fmt::format("c{}", i));
        texts.push_back(fmt::format("item {}", i));
    }
    for (auto _ : state)
    {
        BenchContext ui;
        UI::Context& context = ui.context;
        const UI::ElementHandle panel = context.CreateElement();
        context.AppendChild(context.GetRoot(), panel);
        context.SetTag(panel, UI::StyleHash("panel"));
        for (int i = 0; i < kBenchInstances; ++i)
        {
            const UI::ElementHandle cell = context.CreateElement();
            context.AppendChild(panel, cell);
            context.SetTag(cell, UI::StyleHash("panel"));
            context.SetId(cell, UI::StyleHash(ids[size_t(i)]));
            context.AddClass(cell, UI::StyleHash("c3"));
            context.AddClass(cell, UI::StyleHash("c2"));
            context.AddClass(cell, UI::StyleHash("c1"));
            if (i % 10 == 0)
            {
                UI::Style style;
                ApplyInlineStyle("width: 40px; padding: 2px", style, context.GetStyleEnvironment());
                context.SetStyle(cell, style);
            }
            const UI::ElementHandle label = context.CreateElement();
            context.AppendChild(cell, label);
            context.SetTag(label, UI::StyleHash("panel"));
            context.SetId(label, UI::StyleHash("label"));
            context.SetRichText(label, true);
            context.SetText(label, texts[size_t(i)]);
        }
        benchmark::DoNotOptimize(panel);
    }
}

// The cooked text both loads read: the same 10,000 elements without templates, so the record holds three
// zero counts and the load does the parse, the model build and the (empty) reference pass.
const std::string& CookedBenchText()
{
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ui version=\"1\"><panel>";
        for (int i = 0; i < kBenchInstances; ++i)
            out += fmt::format("<panel id=\"c{}\" class=\"c3\"><panel id=\"label\">item {}</panel></panel>", i, i);
        return out + "</panel></ui>";
    }();
    return text;
}

void UIDocCookedLoad_Ours(benchmark::State& state)
{
    Scene();
    const std::string& text = CookedBenchText();
    const std::vector<uint8_t> record(12, 0);
    for (auto _ : state)
    {
        UIDocumentAsset document;
        CookedReader recordReader(record.data(), record.size());
        CookedReader textReader(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (!document.LoadCooked(recordReader, textReader))
            std::abort();
        benchmark::DoNotOptimize(document.model.children.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void UIDocCookedLoad_Peer(benchmark::State& state)
{
    const std::string& text = CookedBenchText();
    for (auto _ : state)
    {
        Arena arena(text.size() + 64, MemoryTag::Asset);
        Xml::Error error;
        const Xml::Element root = Xml::Parse(text, arena, error);
        benchmark::DoNotOptimize(root.children.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Sixteen documents, each declaring the next under four names and instancing it once: 4^15 paths through the
// declarations. The content hash a panel computes every frame, against FNV-1a over the words it digests
// (each document's handle, revision and one word per declaration), hashed once in one pass.
constexpr int kHashDocuments = 16;

struct HashBenchScene
{
    std::vector<UIDocumentAsset*> chain;
    std::vector<uint64_t> words;

    HashBenchScene()
    {
        Scene();
        for (int i = 0; i < kHashDocuments; ++i)
            chain.push_back(DocumentBenchScene::Build(
                i + 1 == kHashDocuments ? "<ui version=\"1\"><panel/></ui>"
                                        : "<ui version=\"1\"><template name=\"a\" src=\"n\"/><template name=\"b\" src=\"n\"/>"
                                          "<template name=\"c\" src=\"n\"/><template name=\"d\" src=\"n\"/>"
                                          "<instance template=\"a\"/></ui>"));
        for (int i = 0; i + 1 < kHashDocuments; ++i)
            for (UIDocumentTemplate& entry : chain[size_t(i)]->templates)
                entry.handle = chain[size_t(i) + 1]->GetHandle();
        for (const UIDocumentAsset* document : chain)
        {
            words.push_back(document->GetHandle());
            words.push_back(document->revision);
            for (const UIDocumentTemplate& entry : document->templates)
                words.push_back(entry.handle);
        }
    }
};

HashBenchScene& HashScene()
{
    static HashBenchScene scene;
    return scene;
}

void UIDocContentHash_Ours(benchmark::State& state)
{
    HashBenchScene& scene = HashScene();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.chain[0]->ContentHash());
}

void UIDocContentHash_Peer(benchmark::State& state)
{
    HashBenchScene& scene = HashScene();
    for (auto _ : state)
    {
        uint64_t value = 14695981039346656037ull;
        for (uint64_t word : scene.words)
            for (int i = 0; i < 8; ++i)
            {
                value ^= (word >> (8 * i)) & 0xFF;
                value *= 1099511628211ull;
            }
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(UIDocInstantiate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(UIDocInstantiate_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(UIDocCookedLoad_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(UIDocCookedLoad_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(UIDocContentHash_Ours);
BENCHMARK(UIDocContentHash_Peer);
} // namespace
