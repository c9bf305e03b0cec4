// Loading a 40-state controller from its cooked record against importing it from ".controller" text, on
// the same controller in the same run. Both read from memory, so neither pays for the file system.
#include <Quillfern/Animation/AnimatorController.h>

#include <Quillfern/Core/Log.h>
#include <Quillfern/Core/TypeRegistry.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
using namespace Quillfern;

struct ControllerBenchData
{
    ControllerBenchData()
    {
        Log::Initialize(LogConfig{false, false, "", false});
        TypeRegistry::Start();
        AnimatorController controller;
        for (const char* name : {"Movement", "Turn", "Boop", "SitAndLie", "Speed", "Grounded"})
        {
            AnimatorParameter& parameter = controller.parameters.emplace_back();
            parameter.name = name;
            parameter.kind = uint8_t(controller.parameters.size() % 4);
        }
        controller.machines.emplace_back().name = "Base Layer";
        controller.machines[0].defaultState = 0;
        for (int s = 0; s < 40; ++s)
        {
            // Each state a 2D blend over four clips, with three transitions of two conditions.
            const int32_t blend = int32_t(controller.nodes.size());
            AnimatorMotionNode& node = controller.nodes.emplace_back();
            node.kind = uint8_t(AnimatorMotionKind::Blend2DCartesian);
            node.parameterX = "Movement";
            node.parameterY = "Turn";
            for (int c = 0; c < 4; ++c)
            {
                AnimatorMotionChild& child = controller.nodes[size_t(blend)].children.emplace_back();
                child.node = blend + 1 + c;
                child.x = float(c % 2);
                child.y = float(c / 2);
            }
            for (int c = 0; c < 4; ++c)
            {
                AnimatorMotionNode& clip = controller.nodes.emplace_back();
                clip.clip = Guid{uint64_t(s * 4 + c + 1), 0x1234};
            }
            AnimatorState& state = controller.states.emplace_back();
            state.name = "State" + std::to_string(s);
            state.motion = blend;
            state.speedParameter = "Speed";
            for (int t = 0; t < 3; ++t)
            {
                AnimatorTransition& transition = state.transitions.emplace_back();
                transition.destination = (s + t + 1) % 40;
                transition.exitTime = t == 0 ? 0.9f : -1.0f;
                for (int c = 0; c < 2; ++c)
                {
                    AnimatorCondition& condition = transition.conditions.emplace_back();
                    condition.parameter = c == 0 ? "Movement" : "Boop";
                    condition.mode = uint8_t(c == 0 ? 0 : 4);
                    condition.threshold = 0.5f;
                }
            }
        }
        AnimatorControllerLayer& layer = controller.layers.emplace_back();
        layer.name = "Base Layer";
        layer.machine = 0;
        text = controller.ToJson();
        std::vector<uint8_t> payload;
        CookedWriter writer(record, strings);
        CookedWriter payloadWriter(payload, strings);
        controller.Cook(writer, payloadWriter);
        flat.Assign(strings);
    }
    std::string text;
    std::vector<uint8_t> record;
    CookedStringTable strings;
    CookedFlatStrings flat;
};

const ControllerBenchData& Data()
{
    static const ControllerBenchData data;
    return data;
}

void ControllerLoad_Ours(benchmark::State& state)
{
    const ControllerBenchData& data = Data();
    for (auto _ : state)
    {
        AnimatorController controller;
        CookedReader reader(data.record.data(), data.record.size());
        data.flat.Attach(reader);
        CookedReader payload;
        benchmark::DoNotOptimize(controller.LoadCooked(reader, payload));
        benchmark::DoNotOptimize(controller.states.data());
    }
}

void ControllerLoad_Peer(benchmark::State& state)
{
    const ControllerBenchData& data = Data();
    for (auto _ : state)
    {
        AnimatorController controller;
        AnimatorControllerLists lists;
        benchmark::DoNotOptimize(AnimatorController::Read(data.text, "bench.controller", lists));
        controller.Replace(std::move(lists));
        benchmark::DoNotOptimize(controller.states.data());
    }
}

BENCHMARK(ControllerLoad_Ours);
BENCHMARK(ControllerLoad_Peer);
} // namespace
