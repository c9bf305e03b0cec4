#include <Quillfern/Core/Gradient.h>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace Quillfern;

namespace
{
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();

Gradient MakeGradient(GradientMode mode, std::initializer_list<GradientColorKey> colors,
                      std::initializer_list<GradientAlphaKey> alphas)
{
    Gradient g;
    g.mode = mode;
    g.colorKeys.assign(colors.begin(), colors.end());
    g.alphaKeys.assign(alphas.begin(), alphas.end());
    return g;
}

constexpr Color Red{1, 0, 0, 1};
constexpr Color Blue{0, 0, 1, 1};
constexpr Color Black{0, 0, 0, 1};
constexpr Color White{1, 1, 1, 1};

struct Case
{
    const char* Name;
    float T;
    Color Expected;
};

void Check(const Gradient& g, std::initializer_list<Case> cases, float tolerance = 0)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Name << " (t = " << c.T << ")");
        const Color actual = g.Evaluate(c.T);
        if (tolerance == 0)
        {
            EXPECT_EQ(actual, c.Expected);
        }
        else
        {
            EXPECT_NEAR(actual.r, c.Expected.r, tolerance);
            EXPECT_NEAR(actual.g, c.Expected.g, tolerance);
            EXPECT_NEAR(actual.b, c.Expected.b, tolerance);
            EXPECT_NEAR(actual.a, c.Expected.a, tolerance);
        }
    }
}

// Counts what is allocated through it, to see which resource a key list uses.
class CountingResource final : public std::pmr::memory_resource
{
public:
    int Allocations = 0;

private:
    void* do_allocate(size_t bytes, size_t alignment) override
    {
        ++Allocations;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, size_t bytes, size_t alignment) override
    {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};
} // namespace

TEST(Gradient, DefaultsAndMissingKeys)
{
    Check(Gradient{}, {{"default, start", 0, White}, {"default, middle", 0.37f, White}, {"default, before", -3, White},
                       {"default, after", 9, White}});
    Check(MakeGradient(GradientMode::Blend, {}, {}), {{"no keys", 0.5f, White}});
    Check(MakeGradient(GradientMode::PerceptualBlend, {}, {}), {{"no keys, perceptual", 0.5f, White}});
    // Colour keys' own alpha is never read: without alpha keys the alpha is 1.
    Check(MakeGradient(GradientMode::Blend, {{{0.2f, 0.4f, 0.6f, 0}, 0}}, {}),
          {{"one colour key, no alpha keys", 0.5f, {0.2f, 0.4f, 0.6f, 1}}});
    Check(MakeGradient(GradientMode::Fixed, {}, {{0.25f, 0.5f}}), {{"alpha only", 0, {1, 1, 1, 0.25f}}});
}

TEST(Gradient, Blend)
{
    const Gradient g = MakeGradient(GradientMode::Blend, {{Red, 0}, {Blue, 1}}, {{1, 0}, {0, 1}});
    Check(g, {{"middle", 0.5f, {0.5f, 0, 0.5f, 0.5f}},
              {"quarter", 0.25f, {0.75f, 0, 0.25f, 0.75f}},
              {"start", 0, {1, 0, 0, 1}},
              {"end", 1, {0, 0, 1, 0}},
              {"before the first key", -1, {1, 0, 0, 1}},
              {"after the last key", 2, {0, 0, 1, 0}},
              {"NaN reads as before every key", Nan, {1, 0, 0, 1}}});

    // Three keys: piecewise, each segment on its own.
    const Gradient three =
        MakeGradient(GradientMode::Blend, {{Red, 0}, {{0, 1, 0, 1}, 0.5f}, {Blue, 1}}, {{1, 0}, {1, 1}});
    Check(three, {{"first segment", 0.25f, {0.5f, 0.5f, 0, 1}},
                  {"on the inner key", 0.5f, {0, 1, 0, 1}},
                  {"second segment", 0.75f, {0, 0.5f, 0.5f, 1}}});

    // An unknown mode value from a file blends linearly.
    Gradient unknown = g;
    unknown.mode = static_cast<GradientMode>(9);
    Check(unknown, {{"unknown mode", 0.5f, {0.5f, 0, 0.5f, 0.5f}}});
}

TEST(Gradient, KeysAtOneTimeSwitchAtThatTime)
{
    const Gradient g = MakeGradient(GradientMode::Blend, {{Red, 0.5f}, {Blue, 0.5f}}, {{1, 0.5f}, {0, 0.5f}});
    Check(g, {{"before", 0.4999f, {1, 0, 0, 1}}, {"at", 0.5f, {0, 0, 1, 0}}, {"after", 0.9f, {0, 0, 1, 0}}});

    // Keys listed out of order behave the same way: the later one takes over once t reaches it.
    const Gradient reversed = MakeGradient(GradientMode::Blend, {{Red, 0.8f}, {Blue, 0.2f}}, {});
    Check(reversed, {{"before both", 0.1f, Red}, {"between", 0.5f, Blue}, {"after both", 0.9f, Blue}});
}

TEST(Gradient, Fixed)
{
    const Gradient g = MakeGradient(GradientMode::Fixed, {{Red, 0}, {Blue, 1}}, {{1, 0}, {0.5f, 1}});
    Check(g, {{"just past the earlier key", 0.005f, {1, 0, 0, 1}},
              {"one percent in", 0.01f, {0, 0, 1, 0.5f}},
              {"middle", 0.5f, {0, 0, 1, 0.5f}},
              {"on the later key", 1, {0, 0, 1, 0.5f}},
              {"on the earlier key", 0, {1, 0, 0, 1}},
              {"before", -1, {1, 0, 0, 1}}});

    // The step is one percent of each segment, not of the whole range.
    const Gradient three = MakeGradient(GradientMode::Fixed, {{Red, 0}, {Black, 0.5f}, {Blue, 1}}, {});
    Check(three, {{"second segment, 0.5% in", 0.5025f, Black}, {"second segment, 1.2% in", 0.506f, Blue}});
}

TEST(Gradient, PerceptualBlend)
{
    const Gradient g = MakeGradient(GradientMode::PerceptualBlend, {{Black, 0}, {White, 1}}, {{1, 0}, {0, 1}});
    // L = 0.5 in OKLab is (0.5)^3 in linear light.
    Check(g, {{"middle", 0.5f, {0.125f, 0.125f, 0.125f, 0.5f}}}, 1e-5f);
    // The key colours survive the round trip through OKLab.
    Check(g, {{"start", 0, {0, 0, 0, 1}}, {"end", 1, {1, 1, 1, 0}}}, 1e-5f);
    Check(MakeGradient(GradientMode::Blend, {{Black, 0}, {White, 1}}, {}),
          {{"the same keys in Blend", 0.5f, {0.5f, 0.5f, 0.5f, 1}}});

    const Color orange{1, 0.5f, 0.1f, 1};
    Check(MakeGradient(GradientMode::PerceptualBlend, {{orange, 0.3f}}, {}), {{"a single key round-trips", 0.9f, orange}},
          1e-5f);

    // Red to blue stays inside the gamut and passes neither through black nor through the Blend colour.
    const Gradient redBlue = MakeGradient(GradientMode::PerceptualBlend, {{Red, 0}, {Blue, 1}}, {});
    const Color middle = redBlue.Evaluate(0.5f);
    EXPECT_GT(middle.r, 0.2f);
    EXPECT_GT(middle.b, 0.2f);
    EXPECT_GT(std::fabs(middle.r - 0.5f) + std::fabs(middle.b - 0.5f), 0.05f);
}

TEST(Gradient, OkLabMatchesPublishedValues)
{
    struct LabCase
    {
        const char* Name;
        Vec3 Rgb, Lab;
    };
    // Reference values of the OKLab definition (white has L = 1 and no chroma).
    const LabCase cases[] = {
        {"white", {1, 1, 1}, {1, 0, 0}},
        {"black", {0, 0, 0}, {0, 0, 0}},
        {"red", {1, 0, 0}, {0.627955f, 0.224863f, 0.125846f}},
        {"green", {0, 1, 0}, {0.866440f, -0.233888f, 0.179498f}},
        {"blue", {0, 0, 1}, {0.452014f, -0.032457f, -0.311528f}},
    };
    for (const LabCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Vec3 lab = Math::LinearSrgbToOkLab(c.Rgb);
        EXPECT_NEAR(lab.x, c.Lab.x, 1e-4f);
        EXPECT_NEAR(lab.y, c.Lab.y, 1e-4f);
        EXPECT_NEAR(lab.z, c.Lab.z, 1e-4f);
        const Vec3 back = Math::OkLabToLinearSrgb(lab);
        EXPECT_NEAR(back.x, c.Rgb.x, 1e-5f);
        EXPECT_NEAR(back.y, c.Rgb.y, 1e-5f);
        EXPECT_NEAR(back.z, c.Rgb.z, 1e-5f);
    }
}

TEST(Gradient, CopiesKeepTheSourceResource)
{
    CountingResource source, destination;
    Gradient original(&source);
    original.mode = GradientMode::Fixed;
    original.colorKeys.push_back({Red, 0.5f});
    const int before = source.Allocations;

    Gradient copy(original);
    EXPECT_EQ(copy.colorKeys.get_allocator().resource(), &source);
    EXPECT_EQ(copy.alphaKeys.get_allocator().resource(), &source);
    EXPECT_EQ(source.Allocations, before + 2);
    EXPECT_EQ(copy.colorKeys.size(), 3u);
    EXPECT_EQ(copy.mode, GradientMode::Fixed);

    // Assignment replaces the keys but the field keeps its own resource.
    Gradient field(&destination);
    field = original;
    EXPECT_EQ(field.colorKeys.get_allocator().resource(), &destination);
    EXPECT_EQ(field.colorKeys.size(), 3u);
    EXPECT_EQ(field.mode, GradientMode::Fixed);

    Gradient moved(std::move(copy));
    EXPECT_EQ(moved.colorKeys.get_allocator().resource(), &source);
    EXPECT_EQ(moved.colorKeys.size(), 3u);
}
