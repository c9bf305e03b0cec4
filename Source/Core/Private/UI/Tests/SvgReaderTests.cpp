// The SVG subset reader: numbers, transforms, path data, shapes, the document walk and every refusal.
#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/VectorAsset.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Quillfern;

namespace
{
struct SvgOutcome
{
    bool ok = false;
    std::string error;
    std::string verbs;
};

SvgOutcome ReadSvg(const std::string& text, VectorAsset* keep = nullptr)
{
    VectorAsset asset;
    SvgOutcome outcome;
    outcome.ok = ParseSvg(asset, text, outcome.error);
    outcome.verbs = asset.FormatVerbs();
    if (keep != nullptr)
        ParseSvg(*keep, text, outcome.error);
    return outcome;
}

std::string Wrap(const std::string& body) { return "<svg viewBox=\"0 0 100 100\">" + body + "</svg>"; }
std::string PathSvg(const std::string& d) { return Wrap("<path d=\"" + d + "\"/>"); }
} // namespace

TEST(SvgReader, Numbers)
{
    struct Case
    {
        const char* text;
        bool read;
        float value;
        size_t cursor;
    };
    const Case cases[] = {
        {"5", true, 5, 1},          {"5.", true, 5, 2},          {".5", true, 0.5f, 2},   {" ,5.25", true, 5.25f, 6},
        {"1.5.5", true, 1.5f, 3},   {"1e", true, 1, 1},          {"1e5", true, 1e5f, 3},  {"-2E-1", true, -0.2f, 5},
        {"+3px", true, 3, 2},       {".", false, 0, 0},          {"inf", false, 0, 0},    {"nan", false, 0, 0},
        {"1e999", false, 0, 0},     {"-1e999", false, 0, 0},     {"1e-999", true, 0, 6},  {"", false, 0, 0},
        {"  x", false, 0, 2},
    };
    for (const Case& c : cases)
    {
        SvgScanner scanner{c.text};
        float value = -7;
        EXPECT_EQ(ScanSvgNumber(scanner, value), c.read) << c.text;
        EXPECT_EQ(scanner.cursor, c.cursor) << c.text;
        if (c.read)
        {
            EXPECT_FLOAT_EQ(value, c.value) << c.text;
        }
    }
    const std::string longNumber = "1." + std::string(62, '0');
    SvgScanner scanner{longNumber};
    float value = 0;
    EXPECT_FALSE(ScanSvgNumber(scanner, value));
    SvgScanner shorter{std::string_view(longNumber).substr(0, 63)};
    EXPECT_TRUE(ScanSvgNumber(shorter, value));
    // "1.5.5" continues with 0.5.
    SvgScanner pair{"1.5.5"};
    float a = 0, b = 0;
    EXPECT_TRUE(ScanSvgNumber(pair, a) && ScanSvgNumber(pair, b));
    EXPECT_FLOAT_EQ(b, 0.5f);
}

TEST(SvgReader, PathData)
{
    struct Case
    {
        const char* d;
        const char* verbs; // or the error
    };
    const Case cases[] = {
        {"M0 0 L10 0 10 10 Z", "M 0 0\nL 10 0\nL 10 10\nZ\n"},
        {"m1 1 2 2", "M 1 1\nL 3 3\nZ\n"},
        {"M0 0 L5 5 M10 10 L20 20", "M 0 0\nL 5 5\nZ\nM 10 10\nL 20 20\nZ\n"},
        {"M0 0 L5 5 Z L10 0", "M 0 0\nL 5 5\nZ\nM 0 0\nL 10 0\nZ\n"},
        {"L10 10", "M 0 0\nL 10 10\nZ\n"},
        {"M1 2 h3 v4 H0 V1", "M 1 2\nL 4 2\nL 4 6\nL 0 6\nL 0 1\nZ\n"},
        {"M0 0 Q3 3 6 0", "M 0 0\nC 2 2 4 2 6 0\nZ\n"},
        {"M0 0 Q3 3 6 0 T12 0", "M 0 0\nC 2 2 4 2 6 0\nC 8 -2 10 -2 12 0\nZ\n"},
        {"M0 0 C1 1 2 1 3 0 S5 -1 6 0", "M 0 0\nC 1 1 2 1 3 0\nC 4 -1 5 -1 6 0\nZ\n"},
        {"M0 0 S1 1 2 0", "M 0 0\nC 0 0 1 1 2 0\nZ\n"},
        {"M0 0 A0 5 0 0 1 10 10", "M 0 0\nL 10 10\nZ\n"},
        {"10 10", "path data doesn't start with a command: '10 10'"},
        {"M0 0 X", "unrecognized path command: 'M0 0 X'"},
        {"M0 0 L5", "path data ran out of numbers: 'M0 0 L5'"},
        {"M0 0 A5 5 0 2 0 10 10", "arc flags must be 0 or 1: 'M0 0 A5 5 0 2 0 10 10'"},
        {"M0 0 L5 5 L6 6 L7 7 L8 8 L9", "path data ran out of numbers: 'M0 0 L5 5 L6 6 L7 7 L8 8'"},
        {"M0 0 L5 5 Z 3 3", "path data has numbers after Z without a command: 'M0 0 L5 5 Z 3 3'"},
        {"M0 0 L1e999 0", "path data ran out of numbers: 'M0 0 L1e999 0'"},
    };
    for (const Case& c : cases)
    {
        const SvgOutcome outcome = ReadSvg(PathSvg(c.d));
        EXPECT_EQ(outcome.ok ? outcome.verbs : outcome.error, c.verbs) << c.d;
    }
}

TEST(SvgReader, ArcsBecomeCubics)
{
    VectorAsset half;
    ASSERT_TRUE(ReadSvg(PathSvg("M0 0 A5 5 0 0 1 10 0"), &half).ok);
    EXPECT_TRUE(ReadSvg(PathSvg("M0 0 a5 5 0 01 10 10")).ok); // flags need no separator after them
    EXPECT_EQ(std::count(half.verbs.begin(), half.verbs.end(), VectorAsset::CubicTo), 2);
    // Radii too small for the chord are scaled up: the half circle through (5, -5) or (5, 5) appears.
    VectorAsset grown;
    ASSERT_TRUE(ReadSvg(PathSvg("M0 0 A1 1 0 0 1 10 0"), &grown).ok);
    float minY = 0, maxY = 0;
    for (const Vec2& p : grown.points)
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    EXPECT_NEAR(std::max(std::fabs(minY), std::fabs(maxY)), 5.0f, 0.01f);
}

TEST(SvgReader, Transforms)
{
    struct Case
    {
        const char* transform;
        const char* verbs; // of the path M20 10 L0 0, or the error
    };
    const Case cases[] = {
        {"rotate(90 10 10)", "M 10 20\nL 20 0\nZ\n"},
        {"translate(10) scale(2)", "M 50 20\nL 10 0\nZ\n"},
        {"matrix(1 0 0 1 5 6)", "M 25 16\nL 5 6\nZ\n"},
        {"scale(1,2)", "M 20 20\nL 0 0\nZ\n"},
        {"skewX(45)", "M 30 10\nL 0 0\nZ\n"},
        {"rotate(90 10)", "unrecognized transform: 'rotate'"},
        {"rotate(45deg)", "transform takes at most 6 numbers: 'rotate(45deg)'"},
        {"matrix(1 2 3 4 5 6 7)", "transform takes at most 6 numbers: 'matrix(1 2 3 4 5 6 7)'"},
        {"rotate 45", "malformed transform: 'rotate 45'"},
        {"scale(2", "unterminated transform: 'scale(2'"},
        {"Scale(2)", "unrecognized transform: 'Scale'"},
    };
    for (const Case& c : cases)
    {
        const SvgOutcome outcome = ReadSvg(Wrap(std::string("<path transform=\"") + c.transform + "\" d=\"M20 10 L0 0\"/>"));
        EXPECT_EQ(outcome.ok ? outcome.verbs : outcome.error, c.verbs) << c.transform;
    }
}

TEST(SvgReader, Shapes)
{
    struct Case
    {
        const char* element;
        const char* verbs;
    };
    const Case cases[] = {
        {"<rect x=\"1\" y=\"2\" width=\"3px\" height=\"4\"/>", "M 1 2\nL 4 2\nL 4 6\nL 1 6\nZ\n"},
        {"<rect width=\"0\" height=\"4\"/><rect width=\"1\" height=\"1\"/>", "M 0 0\nL 1 0\nL 1 1\nL 0 1\nZ\n"},
        {"<rect width=\"10\" height=\"6\" rx=\"4\"/>",
         "M 4 0\nL 6 0\nC 8.209 0 10 1.343 10 3\nL 10 3\nC 10 4.657 8.209 6 6 6\nL 4 6\nC 1.791 6 0 4.657 0 3\nL 0 3\n"
         "C 0 1.343 1.791 0 4 0\nZ\n"},
        {"<rect width=\"10\" height=\"10\" rx=\"50\" ry=\"0\"/>", "M 0 0\nL 10 0\nL 10 10\nL 0 10\nZ\n"},
        {"<circle cx=\"5\" cy=\"5\" r=\"5\"/>",
         "M 10 5\nC 10 7.761 7.761 10 5 10\nC 2.239 10 0 7.761 0 5\nC 0 2.239 2.239 0 5 0\nC 7.761 0 10 2.239 10 5\nZ\n"},
        {"<polygon points=\"0,0 10,0 10,10\"/>", "M 0 0\nL 10 0\nL 10 10\nZ\n"},
        {"<polyline points=\" 1 2 3 4 \"/>", "M 1 2\nL 3 4\nZ\n"},
        {"<rect width=\"4\"/>", "<rect> needs width and height: 'rect'"},
        {"<circle cx=\"1\"/>", "<circle> needs r: 'circle'"},
        {"<ellipse rx=\"1\"/>", "<ellipse> needs rx and ry: 'ellipse'"},
        {"<polygon points=\"0,0 10\"/>", "points has an odd number of coordinates: '0,0 10'"},
        {"<polygon points=\"0,0 x\"/>", "malformed points: '0,0 x'"},
    };
    for (const Case& c : cases)
    {
        const SvgOutcome outcome = ReadSvg(Wrap(c.element));
        EXPECT_EQ(outcome.ok ? outcome.verbs : outcome.error, c.verbs) << c.element;
    }
    // rx 50 on a 10-wide rectangle is clamped to 5: a full pill with no straight top.
    VectorAsset pill;
    ASSERT_TRUE(ReadSvg(Wrap("<rect width=\"10\" height=\"20\" rx=\"50\"/>"), &pill).ok);
    EXPECT_FLOAT_EQ(pill.points[0].x, 5.0f);
    EXPECT_FLOAT_EQ(pill.points[1].x, 5.0f);
}

TEST(SvgReader, DocumentRefusals)
{
    const std::string rect = "<rect width=\"1\" height=\"1\"/>";
    struct Case
    {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"<html/>", "root element isn't <svg>: 'html'"},
        {"<svg viewBox=\"0 0 24\">" + rect + "</svg>", "viewBox needs four numbers: '0 0 24'"},
        {"<svg viewBox=\"0 0 24 0\">" + rect + "</svg>", "viewBox has no area: '0 0 24 0'"},
        {"<svg width=\"24px\" height=\"24\">" + rect + "</svg>", "<svg> needs a viewBox, or a unitless width and height: '24px'"},
        {"<svg>" + rect + "</svg>", "<svg> needs a viewBox, or a unitless width and height"},
        {Wrap("<mask id=\"m\"/>" + rect), "<mask> needs maskUnits=\"userSpaceOnUse\": 'objectBoundingBox'"},
        {Wrap("<defs><mask maskUnits=\"userSpaceOnUse\"/></defs>" + rect), "<mask> has no id"},
        {Wrap("<rect style=\"x\" width=\"1\" height=\"1\"/>"), "attribute isn't in the subset: 'style'"},
        {Wrap("<g stroke-width=\"2\">" + rect + "</g>"), "stroke isn't in the subset (convert strokes to paths): 'stroke-width'"},
        {Wrap("<rect fill=\" url(#g) \" width=\"1\" height=\"1\"/>"), "gradients and patterns aren't in the subset: 'url(#g)'"},
        {Wrap("<rect fill=\"rgb(1,2,3)\" width=\"1\" height=\"1\"/>"), "unrecognized color: 'rgb(1,2,3)'"},
        {Wrap("<rect fill=\"Red\" width=\"1\" height=\"1\"/>"), "unrecognized color: 'Red'"},
        {Wrap("<rect fill-rule=\"evenodd\" width=\"1\" height=\"1\"/>"), "only the nonzero fill rule is in the subset: 'evenodd'"},
        {Wrap("<mask id=\"m\" maskUnits=\"userSpaceOnUse\"/><rect mask=\"url( #m )\" width=\"1\" height=\"1\"/>"),
         "mask must be url(#id): 'url( #m )'"},
        {Wrap("<rect mask=\"url(#missing)\" width=\"1\" height=\"1\"/>"), "mask references an id no <mask> defines: 'missing'"},
        {Wrap("<mask id=\"m\" maskUnits=\"userSpaceOnUse\" mask-type=\"alpha\"/><rect mask=\"url(#m)\" width=\"1\" height=\"1\"/>"),
         "attribute isn't in the subset: 'mask-type'"},
        {Wrap("<line fill=\"red\" x2=\"3\"/>"), "<line> has no fill (stroke isn't in the subset): 'line'"},
        {Wrap("<text>hi</text>"), "element isn't in the subset: 'text'"},
        {Wrap("<svg/>"), "element isn't in the subset: 'svg'"},
        {Wrap("<defs/><title>t</title><rect width=\"0\" height=\"1\"/>"), "nothing paintable"},
        {Wrap("<rect fill=\"red\" width=\"1\" height=\"1\"/><rect fill=\"lime\" width=\"1\" height=\"1\"/>"
              "<rect fill=\"blue\" width=\"1\" height=\"1\"/><rect fill=\"black\" width=\"1\" height=\"1\"/>"
              "<rect fill=\"white\" width=\"1\" height=\"1\"/>"),
         "more distinct fill colors than the palette holds (4): '#ffffffff'"},
        {"<svg viewBox=\"0 0 1 1\"><rect>", "line 1: the document ends inside an element: 'rect'"},
        // Finite numbers whose transforms, viewBox offset or arc radii overflow single precision give no point.
        {Wrap("<g transform=\"scale(1e30)\"><g transform=\"scale(1e30)\">" + rect + "</g></g>"),
         "a point isn't a finite number: 'rect'"},
        {Wrap("<g transform=\"scale(1e30) rotate(90) scale(1e30)\"><path d=\"M1 1 L2 2\"/></g>"),
         "a point isn't a finite number: 'path'"},
        {"<svg viewBox=\"-3e38 0 1 1\"><rect x=\"3e38\" width=\"1\" height=\"1\"/></svg>",
         "a point isn't a finite number: 'rect'"},
        {Wrap("<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect transform=\"scale(1e20,1e20) scale(1e20)\" "
              "width=\"1\" height=\"1\"/></mask><rect mask=\"url(#m)\" width=\"1\" height=\"1\"/>"),
         "a point isn't a finite number: 'rect'"},
        {Wrap("<path d=\"M0 0 A1e-40 1e-40 0 0 1 10 10 Z\"/>"), "a point isn't a finite number: 'path'"},
    };
    for (const Case& c : cases)
    {
        VectorAsset target;
        target.viewBoxSize = {7, 7};
        std::string error;
        EXPECT_FALSE(ParseSvg(target, c.text, error)) << c.text;
        if (std::string(c.error).rfind("line 1:", 0) == 0)
        {
            EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
        }
        else
        {
            EXPECT_EQ(error, c.error) << c.text;
        }
        EXPECT_EQ(target.viewBoxSize.x, 7.0f) << "a refused file leaves the target as it was";
    }
}

TEST(SvgReader, AcceptedWithoutPainting)
{
    // Fill none skips any element, before its name is looked at; strokes of none or blank pass; desc,
    // metadata and title are not examined.
    const SvgOutcome outcome = ReadSvg(Wrap("<text fill=\"none\"/><line fill=\"none\"/><title style=\"x\"/>"
                                            "<rect stroke=\" none \" stroke-opacity=\"\" width=\"2\" height=\"2\"/>"));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    VectorAsset moved;
    ASSERT_TRUE(ReadSvg("<svg viewBox=\"-2 -2 28 28\"><rect width=\"1\" height=\"1\"/></svg>", &moved).ok);
    EXPECT_FLOAT_EQ(moved.points[0].x, 2.0f);
    EXPECT_FLOAT_EQ(moved.viewBoxSize.x, 28.0f);
    VectorAsset sized;
    ASSERT_TRUE(ReadSvg("<svg width=\"24\" height=\"12 \"><rect width=\"1\" height=\"1\"/></svg>", &sized).ok);
    EXPECT_EQ(sized.viewBoxSize.x, 24.0f);
    EXPECT_EQ(sized.viewBoxSize.y, 12.0f);
}

TEST(SvgReader, PaletteAndAlpha)
{
    VectorAsset asset;
    ASSERT_TRUE(ReadSvg(Wrap("<rect fill=\"#f00\" width=\"1\" height=\"1\"/><rect fill=\"red\" width=\"1\" height=\"1\"/>"
                             "<rect fill=\"#ff000080\" width=\"1\" height=\"1\"/>"
                             "<rect fill=\"currentColor\" width=\"1\" height=\"1\"/><rect fill=\"white\" width=\"1\" height=\"1\"/>"
                             "<g opacity=\"0.5\"><rect fill-opacity=\"0.5\" width=\"1\" height=\"1\"/></g>"
                             "<rect opacity=\"50%\" width=\"1\" height=\"1\"/>"),
                        &asset)
                    .ok);
    ASSERT_EQ(asset.palette.size(), 3u);
    EXPECT_EQ(UI::FormatColorHex(asset.palette[0]), "#ff0000ff");
    EXPECT_EQ(UI::FormatColorHex(asset.palette[1]), "#ffffffff");
    EXPECT_EQ(UI::FormatColorHex(asset.palette[2]), "#000000ff");
    const uint32_t expectedIndex[] = {0, 0, 0, 1, 1, 2, 2};
    const float expectedAlpha[] = {1, 1, 128.0f / 255.0f, 1, 1, 0.25f, 1};
    ASSERT_EQ(asset.shapes.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(asset.shapes[i].paletteIndex, expectedIndex[i]) << i;
        EXPECT_FLOAT_EQ(asset.shapes[i].alpha, expectedAlpha[i]) << i;
    }
    Color color;
    for (const char* name : {"orange", "grey", "cyan", "magenta"})
        EXPECT_TRUE(ParseSvgColor(name, color)) << name;
    EXPECT_TRUE(ParseSvgColor("orange", color) && color.g == 165.0f / 255.0f);
    for (const char* bad : {"transparent", "inherit", "RED", "#12345", "#ggg", "rgb(0,0,0)"})
        EXPECT_FALSE(ParseSvgColor(bad, color)) << bad;
}

TEST(SvgReader, Masks)
{
    const std::string mask = "<mask id=\"m\" maskUnits=\"userSpaceOnUse\"><rect fill=\"#808080\" opacity=\"0.5\" width=\"5\" "
                             "height=\"5\"/><g fill=\"currentColor\"><rect width=\"1\" height=\"1\"/></g></mask>";
    VectorAsset asset;
    const SvgOutcome outcome =
        ReadSvg(Wrap("<g mask=\"url(#m)\"><rect width=\"2\" height=\"2\"/><rect width=\"3\" height=\"3\"/></g>"
                     "<rect mask=\"url(#m)\" transform=\"scale(2)\" width=\"1\" height=\"1\"/><defs>" +
                     mask + "<mask id=\"m\" maskUnits=\"userSpaceOnUse\"/></defs>"),
                &asset);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(asset.shapes.size(), 3u);
    EXPECT_EQ(asset.shapes[0].maskIndex, 0u);
    EXPECT_EQ(asset.shapes[1].maskIndex, 0u);
    EXPECT_EQ(asset.shapes[2].maskIndex, 1u); // another transform, another record
    ASSERT_EQ(asset.masks.size(), 2u);
    EXPECT_EQ(asset.masks[0].shapeCount, 2u); // the first definition of "m" wins
    ASSERT_EQ(asset.maskShapes.size(), 4u);
    EXPECT_FLOAT_EQ(asset.maskShapes[0].red, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(asset.maskShapes[0].alpha, 0.5f);
    EXPECT_FLOAT_EQ(asset.maskShapes[1].green, 1.0f);
    EXPECT_FLOAT_EQ(asset.maskPoints[size_t(asset.maskShapes[2].firstPoint) + 2].x, 10.0f); // scaled mask content
    EXPECT_EQ(asset.palette.size(), 1u);
    EXPECT_TRUE(asset.Validate());
}
