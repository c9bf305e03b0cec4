// Looking up 100k keys along a fallback chain (de-AT, de, en) where half the German cells are empty,
// through the localization service against per-language hash maps probed along the same chain.
#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/StringTableAsset.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace Quillfern;

namespace
{
constexpr int KeyCount = 100000;

struct Fixture
{
    std::vector<std::string> Keys;
    StringTableAsset* Table = nullptr;
    std::vector<std::pair<std::string, std::unordered_map<std::string, std::string>>> PeerLanguages;
    std::vector<std::string> PeerChain{"de-AT", "de", "en"};

    Fixture()
    {
        std::string csv = "key,en,de,fr\n";
        PeerLanguages = {{"en", {}}, {"de", {}}, {"fr", {}}};
        for (int i = 0; i < KeyCount; ++i)
        {
            std::string key = fmt::format("menu.section{}.label{}", i % 97, i);
            const std::string en = fmt::format("English text {}", i);
            const std::string de = i % 2 == 0 ? fmt::format("Deutscher Text {}", i) : std::string();
            const std::string fr = fmt::format("Texte {}", i);
            csv += fmt::format("{},{},{},{}\n", key, en, de, fr);
            PeerLanguages[0].second.emplace(key, en);
            PeerLanguages[1].second.emplace(key, de);
            PeerLanguages[2].second.emplace(key, fr);
            Keys.push_back(std::move(key));
        }
        Table = static_cast<StringTableAsset*>(TypeRegistry::CreateInstance(StringTableAsset::StaticType(), MemoryTag::Asset));
        std::string error;
        if (!Table->Parse(csv, error))
            fmt::print("string table didn't parse: {}\n", error);
        Localization::AddTable(Table->GetHandle());
        Localization::SetLanguage("de-AT");
    }
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void LocalizationLookup_Ours(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    std::string out;
    for (auto _ : state)
    {
        size_t found = 0;
        for (const std::string& key : fixture.Keys)
            found += Localization::Localize(key, out) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

void LocalizationLookup_Peer(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    std::string out;
    for (auto _ : state)
    {
        size_t found = 0;
        for (const std::string& key : fixture.Keys)
        {
            bool hit = false;
            for (const std::string& language : fixture.PeerChain)
            {
                for (const auto& [tag, texts] : fixture.PeerLanguages)
                {
                    if (tag != language)
                        continue;
                    auto text = texts.find(key);
                    if (text != texts.end() && !text->second.empty())
                    {
                        out.assign(text->second);
                        hit = true;
                    }
                    break;
                }
                if (hit)
                    break;
            }
            found += hit ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

BENCHMARK(LocalizationLookup_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(LocalizationLookup_Peer)->Unit(benchmark::kMillisecond);
} // namespace
