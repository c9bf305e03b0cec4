// XML subset reading against pugixml (load_buffer, the tree built) and expat (callbacks only) on the same
// bytes: a generated 1 MB .qfxml document and a set of vector icons.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/Xml.h>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

using namespace Quillfern;

namespace
{
uint64_t Next(uint64_t& seed)
{
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

// Shaped like real screens: nested panels of widgets with ids, classes, inline styles and numbers, some
// text with references, template instances with overrides, comments. Fixed seed: every run reads the same
// bytes.
std::string MakeDocument()
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"1\">\n"
                       "\t<sheet src=\"project://UI/Styles/Main.qfss\"/>\n"
                       "\t<template src=\"project://UI/Row.qfxml\" name=\"row\"/>\n\t<screen id=\"root\">\n";
    for (int panel = 0; text.size() < 1024 * 1024; ++panel)
    {
        text += fmt::format("\t\t<!-- panel {} -->\n\t\t<panel id=\"panel{}\" class=\"window dark\" "
                            "style=\"padding: 4px; margin: {}px\">\n",
                            panel, panel, Next(seed) % 16);
        const int rows = 4 + static_cast<int>(Next(seed) % 8);
        for (int row = 0; row < rows; ++row)
        {
            switch (Next(seed) % 4)
            {
            case 0:
                text += fmt::format("\t\t\t<label id=\"l{}_{}\" text-key=\"ui.label.{}\"/>\n", panel, row, Next(seed) % 500);
                break;
            case 1:
                text += fmt::format("\t\t\t<slider id=\"s{}_{}\" min=\"0\" max=\"{}\" value=\"{}.{}\" step=\"0.5\"/>\n",
                                    panel, row, Next(seed) % 1000, Next(seed) % 100, Next(seed) % 10);
                break;
            case 2:
                text += fmt::format("\t\t\t<text class=\"body\">Drag &lt;items&gt; here &amp; drop them, {} left</text>\n",
                                    Next(seed) % 64);
                break;
            default:
                text += fmt::format("\t\t\t<instance template=\"row\" id=\"r{}_{}\">\n"
                                    "\t\t\t\t<attribute-overrides element-id=\"name\" text-key=\"item.{}\"/>\n"
                                    "\t\t\t\t<attribute-overrides element-id=\"count\">{}</attribute-overrides>\n"
                                    "\t\t\t</instance>\n",
                                    panel, row, Next(seed) % 300, Next(seed) % 99);
                break;
            }
        }
        text += "\t\t</panel>\n";
    }
    text += "\t</screen>\n</ui>\n";
    return text;
}

// Many small SVG-subset files, read one after another.
std::vector<std::string> MakeIcons()
{
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    std::vector<std::string> icons;
    for (int i = 0; i < 400; ++i)
    {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                           "viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">\n";
        text += fmt::format("  <g fill=\"none\" stroke=\"#{:06x}\" stroke-width=\"1.5\">\n", Next(seed) % 0x1000000);
        const int shapes = 2 + static_cast<int>(Next(seed) % 5);
        for (int s = 0; s < shapes; ++s)
            text += fmt::format("    <path d=\"M{} {}h{}l3 3v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z\"/>\n"
                                "    <circle cx=\"{}\" cy=\"{}\" r=\"{}\"/>\n",
                                Next(seed) % 24, Next(seed) % 24, Next(seed) % 12, Next(seed) % 24, Next(seed) % 24,
                                1 + Next(seed) % 6);
        text += "  </g>\n</svg>\n";
        icons.push_back(std::move(text));
    }
    return icons;
}

// One element with tens of thousands of attributes: repeats must be found without comparing every pair.
// expat checks repeats too, so it is the peer.
const std::string& ManyAttributes()
{
    static const std::string text = [] {
        std::string built = "<a";
        for (int i = 0; i < 40000; ++i)
            built += fmt::format(" x{:x}=\"{}\"", i, i % 10);
        return built + "/>";
    }();
    return text;
}

const std::string& Document()
{
    static const std::string text = MakeDocument();
    return text;
}

const std::vector<std::string>& Icons()
{
    static const std::vector<std::string> icons = MakeIcons();
    return icons;
}

size_t IconBytes()
{
    size_t total = 0;
    for (const std::string& icon : Icons())
        total += icon.size();
    return total;
}

void ParseOurs(benchmark::State& state, const std::string& text)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    Xml::Error error;
    Xml::Element root = Xml::Parse(text, arena, error);
    if (error.code != Xml::ErrorCode::Ok)
        state.SkipWithError(Xml::FormatError(error).c_str());
    benchmark::DoNotOptimize(root);
}

// load_buffer copies the bytes and parses the copy in place, building its tree.
void ParsePugi(benchmark::State& state, const std::string& text)
{
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(text.data(), text.size(), pugi::parse_default,
                                                               pugi::encoding_utf8);
    if (!result)
        state.SkipWithError(result.description());
    benchmark::DoNotOptimize(document);
}

struct ExpatCounts
{
    uint64_t elements = 0;
    uint64_t textBytes = 0;
};

void ParseExpat(benchmark::State& state, const std::string& text)
{
    XML_Parser parser = XML_ParserCreate("UTF-8");
    ExpatCounts counts;
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { ++static_cast<ExpatCounts*>(data)->elements; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int length) {
        static_cast<ExpatCounts*>(data)->textBytes += static_cast<uint64_t>(length);
    });
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK)
        state.SkipWithError(XML_ErrorString(XML_GetErrorCode(parser)));
    benchmark::DoNotOptimize(counts);
    XML_ParserFree(parser);
}

void XmlDocumentVsPugixml_Ours(benchmark::State& state)
{
    for (auto _ : state)
        ParseOurs(state, Document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
void XmlDocumentVsPugixml_Peer(benchmark::State& state)
{
    for (auto _ : state)
        ParsePugi(state, Document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
void XmlDocumentVsExpat_Ours(benchmark::State& state)
{
    for (auto _ : state)
        ParseOurs(state, Document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
void XmlDocumentVsExpat_Peer(benchmark::State& state)
{
    for (auto _ : state)
        ParseExpat(state, Document());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
}
void XmlIconsVsPugixml_Ours(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& icon : Icons())
            ParseOurs(state, icon);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IconBytes()));
}
void XmlIconsVsPugixml_Peer(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& icon : Icons())
            ParsePugi(state, icon);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IconBytes()));
}
void XmlIconsVsExpat_Ours(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& icon : Icons())
            ParseOurs(state, icon);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IconBytes()));
}
void XmlIconsVsExpat_Peer(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& icon : Icons())
            ParseExpat(state, icon);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * IconBytes()));
}
void XmlManyAttributesVsExpat_Ours(benchmark::State& state)
{
    for (auto _ : state)
        ParseOurs(state, ManyAttributes());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ManyAttributes().size()));
}
void XmlManyAttributesVsExpat_Peer(benchmark::State& state)
{
    for (auto _ : state)
        ParseExpat(state, ManyAttributes());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ManyAttributes().size()));
}
} // namespace

BENCHMARK(XmlDocumentVsPugixml_Ours);
BENCHMARK(XmlDocumentVsPugixml_Peer);
BENCHMARK(XmlDocumentVsExpat_Ours);
BENCHMARK(XmlDocumentVsExpat_Peer);
BENCHMARK(XmlIconsVsPugixml_Ours);
BENCHMARK(XmlIconsVsPugixml_Peer);
BENCHMARK(XmlIconsVsExpat_Ours);
BENCHMARK(XmlIconsVsExpat_Peer);
BENCHMARK(XmlManyAttributesVsExpat_Ours);
BENCHMARK(XmlManyAttributesVsExpat_Peer);
