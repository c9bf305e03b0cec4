// Curve evaluation against a straightforward evaluator that finds the segment by a linear scan and
// writes the Hermite basis out in full, on the same keys and times (all inside the keys' range, so the
// peer needs no wrapping).
#include <Quillfern/Core/AnimationCurve.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Quillfern;

namespace
{
AnimationCurve MakeCurve(int keyCount)
{
    AnimationCurve curve;
    for (int i = 0; i < keyCount; ++i)
    {
        Keyframe key;
        key.time = float(i) * 0.5f;
        key.value = std::sin(float(i));
        key.inTangent = std::cos(float(i));
        key.outTangent = key.inTangent;
        curve.keys.push_back(key);
    }
    return curve;
}

std::vector<float> MakeTimes(const AnimationCurve& curve)
{
    std::vector<float> times;
    const float last = curve.keys.back().time;
    for (int i = 0; i < 1024; ++i)
        times.push_back(last * float((i * 389) % 1024) / 1024.0f);
    return times;
}

// Out of line like ours, which sits in the library: the ratio compares evaluators, not inlining.
[[gnu::noinline]] float PeerEvaluate(const AnimationCurve& curve, float t)
{
    const auto& keys = curve.keys;
    if (t <= keys.front().time)
        return keys.front().value;
    if (t >= keys.back().time)
        return keys.back().value;
    for (size_t i = 1; i < keys.size(); ++i)
    {
        if (t < keys[i].time)
        {
            const Keyframe& a = keys[i - 1];
            const Keyframe& b = keys[i];
            if (a.outTangentMode == KeyframeTangentMode::Constant || b.inTangentMode == KeyframeTangentMode::Constant)
                return a.value;
            const float dt = b.time - a.time;
            const float s = (t - a.time) / dt;
            const float h00 = 2 * s * s * s - 3 * s * s + 1;
            const float h10 = s * s * s - 2 * s * s + s;
            const float h01 = -2 * s * s * s + 3 * s * s;
            const float h11 = s * s * s - s * s;
            return h00 * a.value + h10 * dt * a.outTangent + h01 * b.value + h11 * dt * b.inTangent;
        }
    }
    return keys.back().value;
}

void CurveEvaluate_Ours(benchmark::State& state)
{
    const AnimationCurve curve = MakeCurve(int(state.range(0)));
    const std::vector<float> times = MakeTimes(curve);
    for (auto _ : state)
    {
        float sum = 0;
        for (float t : times)
            sum += curve.Evaluate(t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(times.size()));
}

void CurveEvaluate_Peer(benchmark::State& state)
{
    const AnimationCurve curve = MakeCurve(int(state.range(0)));
    const std::vector<float> times = MakeTimes(curve);
    for (auto _ : state)
    {
        float sum = 0;
        for (float t : times)
            sum += PeerEvaluate(curve, t);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(times.size()));
}
} // namespace

BENCHMARK(CurveEvaluate_Ours)->Arg(4)->Arg(32);
BENCHMARK(CurveEvaluate_Peer)->Arg(4)->Arg(32);
