// A look's round trip as the character editor does it on save and backup (ToJson, then FromJson of that
// text) against a bare parse of the same text into a JSON tree: the look's own work on top of reading the
// text should stay within twice the bare parse.
#include "Player/MirlLook.h"

#include <Quillfern/Core/Json.h>
#include <Quillfern/Core/Memory.h>

#include <benchmark/benchmark.h>

namespace
{
MirlLook SampleLook()
{
    MirlLook look;
    look.bodyColor0 = {0.81f, 0.42f, 0.13f, 1};
    look.magicColor = {0.2f, 0.4f, 0.9f, 1};
    look.race = MirlRace::Pegasus;
    look.tailId = 2;
    look.earRightX = 12.5f;
    look.legsLength = 0.35f;
    look.name = "Night \"Shade\"";
    for (size_t i = 0; i < look.blendShapes.size(); ++i)
        look.blendShapes[i] = static_cast<float>(i) * 3.7f;
    for (Quillfern::Color& color : look.maneColors)
        color = {0.3f, 0.1f, 0.6f, 1};
    return look;
}

void LookJson_Ours(benchmark::State& state)
{
    const MirlLook look = SampleLook();
    for (auto _ : state)
    {
        const std::string text = MirlLook::ToJson(look);
        MirlLook read = MirlLook::FromJson(text);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(LookJson_Ours);

void LookJson_Peer(benchmark::State& state)
{
    const std::string text = MirlLook::ToJson(SampleLook());
    for (auto _ : state)
    {
        Quillfern::Arena arena(text.size() * 2 + 256, Quillfern::MemoryTag::Scene);
        Quillfern::JSON::Value root;
        benchmark::DoNotOptimize(Quillfern::JSON::Parse(root, text, arena));
    }
}
BENCHMARK(LookJson_Peer);
} // namespace
