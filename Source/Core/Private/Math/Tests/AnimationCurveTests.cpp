#include <Quillfern/Core/AnimationCurve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace Quillfern;

namespace
{
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();
using Wrap = AnimationCurveWrapMode;

Keyframe Key(float time, float value, float inTangent = 0, float outTangent = 0)
{
    Keyframe k;
    k.time = time;
    k.value = value;
    k.inTangent = inTangent;
    k.outTangent = outTangent;
    return k;
}

AnimationCurve MakeCurve(std::initializer_list<Keyframe> keys, Wrap pre = Wrap::Clamp, Wrap post = Wrap::Clamp)
{
    AnimationCurve curve;
    curve.keys.assign(keys.begin(), keys.end());
    curve.preWrapMode = pre;
    curve.postWrapMode = post;
    return curve;
}

struct Case
{
    const char* Name;
    float T;
    float Expected;
};

void Check(const AnimationCurve& curve, std::initializer_list<Case> cases, float tolerance = 0)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Name << " (t = " << c.T << ")");
        if (tolerance == 0)
            EXPECT_EQ(curve.Evaluate(c.T), c.Expected);
        else
            EXPECT_NEAR(curve.Evaluate(c.T), c.Expected, tolerance);
    }
}
} // namespace

TEST(AnimationCurve, DegenerateCurves)
{
    Check(AnimationCurve{}, {{"no keys", 0.5f, 0}, {"no keys, NaN", Nan, 0}});
    Check(MakeCurve({Key(2, 7)}, Wrap::Loop, Wrap::PingPong),
          {{"one key, before", -5, 7}, {"one key, on", 2, 7}, {"one key, after", 50, 7}});
    Check(MakeCurve({Key(1, 3), Key(1, 4), Key(1, 5)}, Wrap::Loop, Wrap::Loop),
          {{"all keys at one time, before", 0, 3}, {"all keys at one time, on", 1, 3}, {"all keys at one time, after", 2, 3}});
    Check(MakeCurve({Key(0, 3), Key(1, 4)}), {{"NaN gives the first key", Nan, 3}});
    Check(MakeCurve({Key(0, 3), Key(Nan, 4)}), {{"a NaN key time", 0.5f, 3}});
}

TEST(AnimationCurve, HermiteSegments)
{
    const AnimationCurve smooth = MakeCurve({Key(0, 0), Key(1, 1)});
    Check(smooth, {{"smooth step, middle", 0.5f, 0.5f},
                   {"smooth step, quarter", 0.25f, 0.15625f},
                   {"on the first key", 0, 0},
                   {"on the last key", 1, 1},
                   {"before, clamped", -3, 0},
                   {"after, clamped", 5, 1}});

    // Tangents equal to the chord's slope make the segment a straight line.
    Check(MakeCurve({Key(0, 0, 1, 1), Key(1, 1, 1, 1)}), {{"linear", 0.3f, 0.3f}, {"linear", 0.9f, 0.9f}}, 1e-6f);
    // Tangents are slopes per unit of time: the same shape over a segment twice as long.
    Check(MakeCurve({Key(0, 0, 0.5f, 0.5f), Key(2, 1, 0.5f, 0.5f)}), {{"linear, long segment", 0.6f, 0.3f}}, 1e-6f);
    // A rising out-tangent overshoots a flat pair of keys.
    Check(MakeCurve({Key(0, 0, 0, 4), Key(1, 0)}), {{"overshoot", 0.25f, 4 * (0.015625f - 0.125f + 0.25f)}}, 1e-6f);

    const AnimationCurve three = MakeCurve({Key(0, 1), Key(2, 5), Key(3, -1)});
    Check(three, {{"exactly on the inner key", 2, 5},
                  {"first segment", 1, 3},
                  {"second segment", 2.5f, 2},
                  {"on the last key", 3, -1}});
}

TEST(AnimationCurve, Steps)
{
    AnimationCurve constantOut = MakeCurve({Key(0, 0), Key(1, 1)});
    constantOut.keys[0].outTangentMode = KeyframeTangentMode::Constant;
    Check(constantOut, {{"constant out-tangent holds", 0.99f, 0}, {"until the next key", 1, 1}});

    AnimationCurve constantIn = MakeCurve({Key(0, 2), Key(1, 1), Key(2, 0)});
    constantIn.keys[2].inTangentMode = KeyframeTangentMode::Constant;
    Check(constantIn, {{"constant in-tangent holds", 1.5f, 1}, {"the segment before is smooth", 0.5f, 1.5f}});

    // Other modes (and broken) only describe how the tangents were made.
    AnimationCurve otherModes = MakeCurve({Key(0, 0), Key(1, 1)});
    otherModes.keys[0].outTangentMode = KeyframeTangentMode::Linear;
    otherModes.keys[1].inTangentMode = KeyframeTangentMode::ClampedAuto;
    otherModes.keys[1].broken = true;
    Check(otherModes, {{"non-constant modes interpolate", 0.25f, 0.15625f}});

    Check(MakeCurve({Key(0, 4, 0, Inf), Key(1, 8)}), {{"infinite out-tangent", 0.5f, 4}});
    Check(MakeCurve({Key(0, 4), Key(1, 8, -Inf, 0)}), {{"infinite in-tangent", 0.5f, 4}});
    Check(MakeCurve({Key(0, 4, 0, Nan), Key(1, 8)}), {{"NaN tangent", 0.5f, 4}});
}

TEST(AnimationCurve, WrapModes)
{
    struct WrapCase
    {
        const char* Name;
        Wrap Pre, Post;
        float T;
        float SameAs; // the time inside the keys that t must read like
    };
    const WrapCase cases[] = {
        {"loop after", Wrap::Clamp, Wrap::Loop, 1.25f, 0.25f},
        {"loop several periods after", Wrap::Clamp, Wrap::Loop, 7.75f, 0.75f},
        {"loop lands on the first key at whole periods", Wrap::Clamp, Wrap::Loop, 2, 0},
        {"loop before", Wrap::Loop, Wrap::Clamp, -0.25f, 0.75f},
        {"ping-pong after, backwards", Wrap::Clamp, Wrap::PingPong, 1.25f, 0.75f},
        {"ping-pong after, forwards again", Wrap::Clamp, Wrap::PingPong, 2.25f, 0.25f},
        {"ping-pong before", Wrap::PingPong, Wrap::Clamp, -0.25f, 0.25f},
        {"ping-pong before, forwards", Wrap::PingPong, Wrap::Clamp, -1.25f, 0.75f},
        {"unknown mode acts as ping-pong", Wrap::Clamp, static_cast<Wrap>(7), 1.25f, 0.75f},
        {"clamp after", Wrap::Loop, Wrap::Clamp, 5, 1},
        {"clamp before", Wrap::Clamp, Wrap::Loop, -5, 0},
        {"infinity after keeps the clamp", Wrap::Loop, Wrap::Loop, Inf, 1},
        {"infinity before keeps the clamp", Wrap::PingPong, Wrap::PingPong, -Inf, 0},
    };
    for (const WrapCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const AnimationCurve curve = MakeCurve({Key(0, 0), Key(1, 1)}, c.Pre, c.Post);
        EXPECT_FLOAT_EQ(curve.Evaluate(c.T), curve.Evaluate(c.SameAs));
    }

    // Keys that do not start at 0: the phase counts from the first key.
    const AnimationCurve offset = MakeCurve({Key(2, 0, 0, 3), Key(3, 5), Key(4, 1)}, Wrap::PingPong, Wrap::Loop);
    EXPECT_EQ(offset.Evaluate(5.5f), offset.Evaluate(3.5f));
    EXPECT_EQ(offset.Evaluate(1.5f), offset.Evaluate(2.5f));
    EXPECT_EQ(offset.Evaluate(-1.0f), offset.Evaluate(3.0f));
    // Far-away times (where the phase loses all precision) still land inside the keys.
    for (float t : {1e30f, -1e30f, 3e38f, -3e38f})
    {
        const float value = offset.Evaluate(t);
        EXPECT_TRUE(std::isfinite(value)) << t;
    }
}

TEST(AnimationCurve, EndsReadTheEndKeys)
{
    // Pairs of end times whose span, added back to the first time, rounds just below the last time in
    // f32: a time past the end then fell into the step before the last key.
    struct EndCase
    {
        float First, Last;
    };
    const EndCase ends[] = {{-39.53f, 99.81f}, {-39.53f, 1.01f}, {-0.7f, 1.08f}, {-2.5f, 1.1f}, {-10.1f, 1.03f}};
    for (const EndCase& e : ends)
    {
        SCOPED_TRACE(testing::Message() << "keys from " << e.First << " to " << e.Last);
        AnimationCurve step = MakeCurve({Key(e.First, 0), Key((e.First + e.Last) / 2, 0), Key(e.Last, 100)});
        step.keys[1].outTangentMode = KeyframeTangentMode::Constant;
        Check(step, {{"on the last key", e.Last, 100},
                     {"after, clamped", e.Last + 1000, 100},
                     {"far after, clamped", 1e30f, 100},
                     {"infinity after", Inf, 100},
                     {"before, clamped", e.First - 1000, 0}});
        step.keys[1].outTangentMode = KeyframeTangentMode::Free;
        step.keys[1].outTangent = Inf;
        Check(step, {{"vertical tangent, after", e.Last + 1000, 100}});
    }

    // Ping-pong one span before the first key mirrors onto the last key itself; for these pairs the phase
    // comes out exactly as the span, and first + span rounds below the last time.
    for (const EndCase& e : {EndCase{-0.7f, 1.08f}, EndCase{-2.5f, 1.1f}})
    {
        SCOPED_TRACE(testing::Message() << "ping-pong, keys from " << e.First << " to " << e.Last);
        AnimationCurve step = MakeCurve({Key(e.First, 0), Key((e.First + e.Last) / 2, 50), Key(e.Last, 100)},
                                        Wrap::PingPong, Wrap::PingPong);
        step.keys[1].outTangentMode = KeyframeTangentMode::Constant;
        Check(step, {{"one span before", e.First - (e.Last - e.First), 100}});
    }

    // Two keys at the first time: before the curve reads the first of them.
    const AnimationCurve jump = MakeCurve({Key(0, 3), Key(0, 5), Key(1, 9)});
    Check(jump, {{"two keys at the first time, before", -1, 3}, {"on them", 0, 5}, {"after", 2, 9}});
    const AnimationCurve jumpAtEnd = MakeCurve({Key(0, 1), Key(1, 5), Key(1, 7)});
    Check(jumpAtEnd, {{"two keys at the last time, on them", 1, 7}, {"after", 2, 7}});
}

TEST(AnimationCurve, BadKeysGiveFiniteValues)
{
    // Evaluation expects ascending keys and does not sort; unsorted keys give some finite answer rather
    // than a NaN or a read outside the list.
    const AnimationCurve unsorted =
        MakeCurve({Key(0, 1), Key(3, 2), Key(1, 3), Key(1, 4), Key(5, 5)}, Wrap::Loop, Wrap::PingPong);
    for (float t : {-2.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.5f, 5.0f, 8.0f})
        EXPECT_TRUE(std::isfinite(unsorted.Evaluate(t))) << t;

    // A NaN inner key time: its segment holds the key's value instead of interpolating into NaN.
    const AnimationCurve nanTime = MakeCurve({Key(0, 0), Key(Nan, 1), Key(2, 2)});
    Check(nanTime, {{"segment after a NaN key time", 0.5f, 1}, {"on the last key", 2, 2}});
}

TEST(AnimationCurve, CopiesKeepTheSourceResource)
{
    std::pmr::monotonic_buffer_resource source;
    std::pmr::monotonic_buffer_resource destination;
    AnimationCurve original(&source);
    original.keys.push_back(Key(0, 1));
    original.keys.push_back(Key(1, 0));
    original.preWrapMode = Wrap::Loop;
    original.postWrapMode = Wrap::PingPong;

    const AnimationCurve copy(original);
    EXPECT_EQ(copy.keys.get_allocator().resource(), &source);
    EXPECT_EQ(copy.keys.size(), 2u);
    EXPECT_EQ(copy.preWrapMode, Wrap::Loop);
    EXPECT_EQ(copy.postWrapMode, Wrap::PingPong);

    AnimationCurve field(&destination);
    field = original;
    EXPECT_EQ(field.keys.get_allocator().resource(), &destination);
    EXPECT_EQ(field.Evaluate(0.5f), original.Evaluate(0.5f));
    EXPECT_EQ(field.postWrapMode, Wrap::PingPong);
}
