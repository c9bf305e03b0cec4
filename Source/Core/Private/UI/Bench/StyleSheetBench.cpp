// Style-sheet throughput: a 1 MB sheet parsed and every declaration applied to a style (variables expanded
// through the built-in theme), against RapidJSON parsing a JSON text of the same size and shape.
#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/UIStyle.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>

#include <string>

using namespace Quillfern;
using namespace Quillfern::UI;

namespace
{
constexpr size_t kTargetBytes = 1 << 20;

const char* const kDeclarations[][2] = {
    {"width", "120px"},
    {"height", "50%"},
    {"padding", "4px 8px"},
    {"margin", "1 2 3 4"},
    {"color", "var(--qfn-text)"},
    {"background", "linear-gradient(#000000, #ffffff, to bottom)"},
    {"border-color", "#3e3e41"},
    {"border-radius", "var(--qfn-radius)"},
    {"box-shadow", "0 2px 8px #00000080, inset 0 0 0 1px red"},
    {"font-size", "12px"},
    {"align-items", "center"},
    {"opacity", "0.75"},
};

std::string MakeSheet()
{
    std::string sheet;
    for (size_t rule = 0; sheet.size() < kTargetBytes; ++rule)
    {
        sheet += fmt::format(".row-{}.item:hover {{\n", rule);
        for (const auto& declaration : kDeclarations)
            sheet += fmt::format("  {}: {};\n", declaration[0], declaration[1]);
        sheet += "}\n";
    }
    return sheet;
}

std::string MakeJson()
{
    std::string json = "[";
    for (size_t rule = 0; json.size() < kTargetBytes; ++rule)
    {
        json += fmt::format("{}{{\"selector\": \".row-{}.item:hover\",\n", rule ? "," : "", rule);
        for (const auto& declaration : kDeclarations)
            json += fmt::format("  \"{}\": \"{}\",\n", declaration[0], declaration[1]);
        json += "  \"end\": true}\n";
    }
    return json + "]";
}

void StyleSheetParseApply_Ours(benchmark::State& state)
{
    Log::SetLevel(int32_t(LogLevel::Error));
    const std::string sheet = MakeSheet();
    StyleEnvironment environment;
    environment.SetVariables(GetDefaultTheme());
    for (auto _ : state)
    {
        StyleRuleList rules = MakeStyleRuleList();
        StyleSheet::Parse(rules, sheet);
        Style style;
        for (const StyleRule& rule : rules)
            StyleSheet::ApplyDeclarations(style, rule, &environment);
        benchmark::DoNotOptimize(style);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sheet.size()));
}

void StyleSheetParseApply_Peer(benchmark::State& state)
{
    const std::string json = MakeJson();
    for (auto _ : state)
    {
        rapidjson::Document document;
        document.Parse(json.data(), json.size());
        benchmark::DoNotOptimize(document.IsArray());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
} // namespace

BENCHMARK(StyleSheetParseApply_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(StyleSheetParseApply_Peer)->Unit(benchmark::kMillisecond);
