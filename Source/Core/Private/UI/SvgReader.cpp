// The SVG subset reader: numbers, transform lists, path data and the basic shapes (the geometry half), and
// the document walk that applies presentation attributes, builds masks and the palette (the document half).
// Every construct outside the subset refuses the whole file with a named reason.
#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/VectorAsset.h>
#include <Quillfern/Core/HexColor.h>
#include <Quillfern/Core/Xml.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Quillfern
{
namespace
{
bool IsSvgSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }
bool IsSvgDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSvgLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view SvgTrim(std::string_view text)
{
    while (!text.empty() && IsSvgSeparator(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSvgSeparator(text.back()))
        text.remove_suffix(1);
    return text;
}

void SvgSkipSeparators(SvgScanner& scanner)
{
    while (scanner.cursor < scanner.text.size() && IsSvgSeparator(scanner.text[scanner.cursor]))
        ++scanner.cursor;
}

bool SvgOnlySeparatorsLeft(SvgScanner scanner)
{
    SvgSkipSeparators(scanner);
    return scanner.cursor >= scanner.text.size();
}

// A 2x3 affine matrix: x' = a x + c y + e, y' = b x + d y + f.
struct SvgTransform
{
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    bool operator==(const SvgTransform&) const = default;
    Vec2 Map(Vec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

// this x t: t first, then this.
SvgTransform SvgMultiply(const SvgTransform& m, const SvgTransform& t)
{
    return {m.a * t.a + m.c * t.b, m.b * t.a + m.d * t.b, m.a * t.c + m.c * t.d,
            m.b * t.c + m.d * t.d, m.a * t.e + m.c * t.f + m.e, m.b * t.e + m.d * t.f + m.f};
}

struct SvgPaintState
{
    SvgTransform transform;
    Color fill{0, 0, 0, 1};
    uint8_t fillNone = 0;
    uint8_t currentColor = 0;
    float opacity = 1;
    const Xml::Element* mask = nullptr;
    SvgTransform maskTransform;
};

std::string_view SvgAttribute(const Xml::Element& element, std::string_view name, bool* present = nullptr)
{
    for (const Xml::Attribute& attribute : element.attributes)
        if (attribute.name == name)
        {
            if (present != nullptr)
                *present = true;
            return attribute.value;
        }
    if (present != nullptr)
        *present = false;
    return {};
}

// A number read from the start of an attribute; false when the attribute is missing, empty or no number
// starts it.
bool SvgAttributeNumber(const Xml::Element& element, std::string_view name, float& out)
{
    SvgScanner scanner{SvgAttribute(element, name)};
    return ScanSvgNumber(scanner, out);
}

constexpr float kSvgPi = 3.1415927f;
constexpr float kSvgKappa = 0.5522848f;

class SvgReader
{
public:
    explicit SvgReader(VectorAsset& asset) : target(asset), outVerbs(&asset.verbs), outPoints(&asset.points) {}

    bool Fail(std::string_view message, std::string_view context)
    {
        if (error.empty())
            error = context.empty() ? std::string(message) : fmt::format("{}: '{}'", message, context);
        return false;
    }
    bool Failed() const { return !error.empty(); }

    bool ReadDocument(const Xml::Element& root);
    bool ReadViewBox(const Xml::Element& root);
    void CollectMasks(const Xml::Element& element);
    bool ApplyAttributes(const Xml::Element& element, SvgPaintState& state);
    void PaintChildren(const Xml::Element& element, const SvgPaintState& state) { WalkChildren(element, state, false); }
    void MaskChildren(const Xml::Element& element, const SvgPaintState& state) { WalkChildren(element, state, true); }
    void WalkChildren(const Xml::Element& element, const SvgPaintState& state, bool mask);
    bool EmitElement(const Xml::Element& element, const SvgPaintState& state);
    bool PaletteIndex(const SvgPaintState& state, uint32_t& index);
    bool BuildMask(const Xml::Element& mask, const SvgTransform& transform, uint32_t& index);

    bool ParseTransform(std::string_view value, SvgTransform& out);
    bool EmitPathData(std::string_view data, const SvgPaintState& state);
    bool EmitRect(const Xml::Element& element, const SvgPaintState& state);
    bool EmitEllipse(const Xml::Element& element, const SvgPaintState& state);
    bool EmitPoints(std::string_view value, const SvgPaintState& state);

    void Verb(VectorAsset::Verb verb) { outVerbs->push_back(verb); }
    void MoveTo(Vec2 p, const SvgPaintState& state)
    {
        Verb(VectorAsset::MoveTo);
        outPoints->push_back(state.transform.Map(p));
    }
    void LineTo(Vec2 p, const SvgPaintState& state)
    {
        Verb(VectorAsset::LineTo);
        outPoints->push_back(state.transform.Map(p));
    }
    void EmitCubic(Vec2 c1, Vec2 c2, Vec2 end, const SvgPaintState& state)
    {
        Verb(VectorAsset::CubicTo);
        outPoints->push_back(state.transform.Map(c1));
        outPoints->push_back(state.transform.Map(c2));
        outPoints->push_back(state.transform.Map(end));
    }
    void EmitArc(Vec2 from, Vec2 to, float rx, float ry, float rotation, bool largeArc, bool sweep,
                 const SvgPaintState& state);

    VectorAsset& target;
    std::string error;
    SvgTransform base;
    struct MaskDefinition
    {
        std::string_view id;
        const Xml::Element* element;
    };
    struct BuiltMask
    {
        const Xml::Element* element;
        SvgTransform transform;
        uint32_t index;
    };
    std::pmr::vector<MaskDefinition> maskDefinitions{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<BuiltMask> builtMasks{Memory::GetResource(MemoryTag::Asset)};
    std::pmr::vector<uint8_t>* outVerbs;
    std::pmr::vector<Vec2>* outPoints;
};

// ---------------------------------------------------------------------------------------------------------
// Transform lists

bool SvgReader::ParseTransform(std::string_view value, SvgTransform& out)
{
    out = SvgTransform{};
    size_t at = 0;
    for (;;)
    {
        while (at < value.size() && IsSvgSeparator(value[at]))
            ++at;
        if (at >= value.size())
            return true;
        const size_t nameStart = at;
        while (at < value.size() && !IsSvgSeparator(value[at]) && value[at] != '(')
            ++at;
        const std::string_view name = value.substr(nameStart, at - nameStart);
        while (at < value.size() && IsSvgSeparator(value[at]))
            ++at;
        if (at >= value.size() || value[at] != '(')
            return Fail("malformed transform", value);
        const size_t close = value.find(')', at);
        if (close == std::string_view::npos)
            return Fail("unterminated transform", value);
        SvgScanner scanner{value.substr(at + 1, close - at - 1)};
        float p[6] = {};
        int n = 0;
        while (n < 6 && ScanSvgNumber(scanner, p[n]))
            ++n;
        if (!SvgOnlySeparatorsLeft(scanner))
            return Fail("transform takes at most 6 numbers", value);
        SvgTransform t;
        const float theta = p[0] * kSvgPi / 180.0f;
        if (name == "matrix" && n == 6)
            t = {p[0], p[1], p[2], p[3], p[4], p[5]};
        else if (name == "translate" && (n == 1 || n == 2))
            t = {1, 0, 0, 1, p[0], n == 1 ? 0.0f : p[1]};
        else if (name == "scale" && (n == 1 || n == 2))
            t = {p[0], 0, 0, n == 1 ? p[0] : p[1], 0, 0};
        else if (name == "rotate" && (n == 1 || n == 3))
        {
            const float cs = std::cos(theta);
            const float sn = std::sin(theta);
            t = {cs, sn, -sn, cs, 0, 0};
            if (n == 3)
            {
                const float cx = p[1];
                const float cy = p[2];
                t.e = cx - cs * cx + sn * cy;
                t.f = cy - sn * cx - cs * cy;
            }
        }
        else if (name == "skewX" && n == 1)
            t = {1, 0, std::tan(theta), 1, 0, 0};
        else if (name == "skewY" && n == 1)
            t = {1, std::tan(theta), 0, 1, 0, 0};
        else
            return Fail("unrecognized transform", name);
        out = SvgMultiply(out, t);
        at = close + 1;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Path data

void SvgReader::EmitArc(Vec2 from, Vec2 to, float rx, float ry, float rotation, bool largeArc, bool sweep,
                        const SvgPaintState& state)
{
    if (rx == 0 || ry == 0 || (from.x == to.x && from.y == to.y))
    {
        LineTo(to, state);
        return;
    }
    const float phi = rotation * kSvgPi / 180.0f;
    const float cosPhi = std::cos(phi);
    const float sinPhi = std::sin(phi);
    const float hx = (from.x - to.x) / 2;
    const float hy = (from.y - to.y) / 2;
    const float x1p = cosPhi * hx + sinPhi * hy;
    const float y1p = -sinPhi * hx + cosPhi * hy;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    const float lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
    if (lambda > 1)
    {
        const float grow = std::sqrt(lambda);
        rx *= grow;
        ry *= grow;
    }
    const float denominator = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
    float coefficient = denominator > 0 ? std::sqrt(std::max(0.0f, rx * rx * ry * ry - denominator) / denominator) : 0.0f;
    if (largeArc == sweep)
        coefficient = -coefficient;
    const float cxp = coefficient * rx * y1p / ry;
    const float cyp = -coefficient * ry * x1p / rx;
    const Vec2 centre{cosPhi * cxp - sinPhi * cyp + (from.x + to.x) / 2, sinPhi * cxp + cosPhi * cyp + (from.y + to.y) / 2};
    const float ux = (x1p - cxp) / rx;
    const float uy = (y1p - cyp) / ry;
    const float vx = (-x1p - cxp) / rx;
    const float vy = (-y1p - cyp) / ry;
    const float uLength = std::sqrt(ux * ux + uy * uy);
    const float vLength = std::sqrt(vx * vx + vy * vy);
    float theta1 = 0;
    if (uLength != 0)
    {
        theta1 = std::acos(std::clamp(ux / uLength, -1.0f, 1.0f));
        if (uy < 0)
            theta1 = -theta1;
    }
    float delta = 0;
    if (uLength * vLength != 0)
    {
        delta = std::acos(std::clamp((ux * vx + uy * vy) / (uLength * vLength), -1.0f, 1.0f));
        if (ux * vy - uy * vx < 0)
            delta = -delta;
    }
    if (!sweep && delta > 0)
        delta -= 6.2831855f;
    else if (sweep && delta < 0)
        delta += 6.2831855f;
    // A NaN sweep (from radii too small to square) makes one segment; its points are refused as not finite.
    const float quarters = std::ceil(std::fabs(delta) / 1.5707964f);
    const int n = quarters >= 1 ? int(quarters) : 1;
    const float step = delta / float(n);
    const float t = 1.3333334f * std::tan(step / 4);
    const auto place = [&](float x, float y) {
        return Vec2{centre.x + rx * cosPhi * x - ry * sinPhi * y, centre.y + rx * sinPhi * x + ry * cosPhi * y};
    };
    float alpha = theta1;
    for (int i = 0; i < n; ++i)
    {
        const float beta = alpha + step;
        const float ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
        EmitCubic(place(ca - t * sa, sa + t * ca), place(cb + t * sb, sb - t * cb), place(cb, sb), state);
        alpha = beta;
    }
}

bool SvgReader::EmitPathData(std::string_view data, const SvgPaintState& state)
{
    const std::string_view context = data.substr(0, 24);
    SvgScanner scanner{data};
    Vec2 pen{0, 0};
    Vec2 start{0, 0};
    Vec2 control{0, 0};
    bool open = false;
    char previous = 0;
    const auto openIfNeeded = [&] {
        if (!open)
        {
            MoveTo(pen, state);
            start = pen;
            open = true;
        }
    };
    const auto read = [&](float* values, int count) {
        for (int i = 0; i < count; ++i)
            if (!ScanSvgNumber(scanner, values[i]))
                return false;
        return true;
    };
    const auto readFlag = [&](bool& flag) {
        SvgSkipSeparators(scanner);
        if (scanner.cursor >= data.size() || (data[scanner.cursor] != '0' && data[scanner.cursor] != '1'))
            return false;
        flag = data[scanner.cursor++] == '1';
        return true;
    };
    for (;;)
    {
        SvgSkipSeparators(scanner);
        if (scanner.cursor >= data.size())
        {
            if (open)
                Verb(VectorAsset::Close);
            return true;
        }
        char command;
        const char c = data[scanner.cursor];
        if (IsSvgLetter(c))
        {
            command = c;
            ++scanner.cursor;
        }
        else if (previous == 0)
            return Fail("path data doesn't start with a command", context);
        else if (previous == 'Z' || previous == 'z')
            // Nothing to repeat after a close: without this the cursor would never move.
            return Fail("path data has numbers after Z without a command", context);
        else
            command = previous == 'M' ? 'L' : previous == 'm' ? 'l' : previous;
        const bool relative = command >= 'a';
        const char upper = relative ? char(command - 'a' + 'A') : command;
        if (std::strchr("MLHVCSQTAZ", upper) == nullptr)
            return Fail("unrecognized path command", context);
        const Vec2 origin = relative ? pen : Vec2{0, 0};
        float v[7] = {};
        switch (upper)
        {
        case 'M':
            if (!read(v, 2))
                return Fail("path data ran out of numbers", context);
            if (open)
                Verb(VectorAsset::Close);
            pen = start = {origin.x + v[0], origin.y + v[1]};
            MoveTo(pen, state);
            open = true;
            break;
        case 'L':
        case 'H':
        case 'V':
        {
            if (!read(v, upper == 'L' ? 2 : 1))
                return Fail("path data ran out of numbers", context);
            Vec2 to = upper == 'L'   ? Vec2{origin.x + v[0], origin.y + v[1]}
                      : upper == 'H' ? Vec2{origin.x + v[0], pen.y}
                                     : Vec2{pen.x, origin.y + v[0]};
            openIfNeeded();
            LineTo(to, state);
            pen = to;
            break;
        }
        case 'C':
        case 'S':
        {
            Vec2 first;
            Vec2 second;
            Vec2 end;
            if (upper == 'C')
            {
                if (!read(v, 6))
                    return Fail("path data ran out of numbers", context);
                first = {origin.x + v[0], origin.y + v[1]};
                second = {origin.x + v[2], origin.y + v[3]};
                end = {origin.x + v[4], origin.y + v[5]};
            }
            else
            {
                if (!read(v, 4))
                    return Fail("path data ran out of numbers", context);
                const bool reflect = std::strchr("CcSs", previous) != nullptr && previous != 0;
                first = reflect ? Vec2{2 * pen.x - control.x, 2 * pen.y - control.y} : pen;
                second = {origin.x + v[0], origin.y + v[1]};
                end = {origin.x + v[2], origin.y + v[3]};
            }
            openIfNeeded();
            EmitCubic(first, second, end, state);
            control = second;
            pen = end;
            break;
        }
        case 'Q':
        case 'T':
        {
            Vec2 q;
            Vec2 end;
            if (upper == 'Q')
            {
                if (!read(v, 4))
                    return Fail("path data ran out of numbers", context);
                q = {origin.x + v[0], origin.y + v[1]};
                end = {origin.x + v[2], origin.y + v[3]};
            }
            else
            {
                if (!read(v, 2))
                    return Fail("path data ran out of numbers", context);
                const bool reflect = std::strchr("QqTt", previous) != nullptr && previous != 0;
                q = reflect ? Vec2{2 * pen.x - control.x, 2 * pen.y - control.y} : pen;
                end = {origin.x + v[0], origin.y + v[1]};
            }
            openIfNeeded();
            constexpr float k = 0.6666667f;
            EmitCubic({pen.x + (q.x - pen.x) * k, pen.y + (q.y - pen.y) * k},
                      {end.x + (q.x - end.x) * k, end.y + (q.y - end.y) * k}, end, state);
            control = q;
            pen = end;
            break;
        }
        case 'A':
        {
            bool largeArc = false;
            bool sweep = false;
            if (!read(v, 3))
                return Fail("path data ran out of numbers", context);
            if (!readFlag(largeArc) || !readFlag(sweep))
                return Fail("arc flags must be 0 or 1", context);
            if (!read(v + 3, 2))
                return Fail("path data ran out of numbers", context);
            const Vec2 end{origin.x + v[3], origin.y + v[4]};
            openIfNeeded();
            EmitArc(pen, end, v[0], v[1], v[2], largeArc, sweep, state);
            pen = end;
            break;
        }
        default: // 'Z'
            if (open)
            {
                Verb(VectorAsset::Close);
                open = false;
            }
            pen = start;
            break;
        }
        previous = command;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Basic shapes

bool SvgReader::EmitRect(const Xml::Element& element, const SvgPaintState& state)
{
    float x = 0, y = 0, w = 0, h = 0;
    SvgAttributeNumber(element, "x", x);
    SvgAttributeNumber(element, "y", y);
    if (!SvgAttributeNumber(element, "width", w) || !SvgAttributeNumber(element, "height", h))
        return Fail("<rect> needs width and height", element.name);
    if (w <= 0 || h <= 0)
        return true;
    float rx = 0, ry = 0;
    const bool hasRx = SvgAttributeNumber(element, "rx", rx);
    const bool hasRy = SvgAttributeNumber(element, "ry", ry);
    if (hasRx && !hasRy)
        ry = rx;
    else if (hasRy && !hasRx)
        rx = ry;
    rx = std::min(std::max(rx, 0.0f), w * 0.5f);
    ry = std::min(std::max(ry, 0.0f), h * 0.5f);
    if (rx <= 0 || ry <= 0)
    {
        MoveTo({x, y}, state);
        LineTo({x + w, y}, state);
        LineTo({x + w, y + h}, state);
        LineTo({x, y + h}, state);
        Verb(VectorAsset::Close);
        return true;
    }
    const float k = kSvgKappa;
    MoveTo({x + rx, y}, state);
    LineTo({x + w - rx, y}, state);
    EmitCubic({x + w - rx + k * rx, y}, {x + w, y + ry - k * ry}, {x + w, y + ry}, state);
    LineTo({x + w, y + h - ry}, state);
    EmitCubic({x + w, y + h - ry + k * ry}, {x + w - rx + k * rx, y + h}, {x + w - rx, y + h}, state);
    LineTo({x + rx, y + h}, state);
    EmitCubic({x + rx - k * rx, y + h}, {x, y + h - ry + k * ry}, {x, y + h - ry}, state);
    LineTo({x, y + ry}, state);
    EmitCubic({x, y + ry - k * ry}, {x + rx - k * rx, y}, {x + rx, y}, state);
    Verb(VectorAsset::Close);
    return true;
}

bool SvgReader::EmitEllipse(const Xml::Element& element, const SvgPaintState& state)
{
    float cx = 0, cy = 0, rx = 0, ry = 0;
    SvgAttributeNumber(element, "cx", cx);
    SvgAttributeNumber(element, "cy", cy);
    if (element.name == "circle")
    {
        if (!SvgAttributeNumber(element, "r", rx))
            return Fail("<circle> needs r", element.name);
        ry = rx;
    }
    else if (!SvgAttributeNumber(element, "rx", rx) || !SvgAttributeNumber(element, "ry", ry))
        return Fail("<ellipse> needs rx and ry", element.name);
    if (rx <= 0 || ry <= 0)
        return true;
    const float k = kSvgKappa;
    MoveTo({cx + rx, cy}, state);
    EmitCubic({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry}, state);
    EmitCubic({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy}, state);
    EmitCubic({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry}, state);
    EmitCubic({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}, state);
    Verb(VectorAsset::Close);
    return true;
}

bool SvgReader::EmitPoints(std::string_view value, const SvgPaintState& state)
{
    SvgScanner scanner{value};
    bool any = false;
    for (;;)
    {
        float x = 0, y = 0;
        if (!ScanSvgNumber(scanner, x))
        {
            if (!SvgOnlySeparatorsLeft(scanner))
                return Fail("malformed points", value);
            break;
        }
        if (!ScanSvgNumber(scanner, y))
            return Fail("points has an odd number of coordinates", value);
        if (any)
            LineTo({x, y}, state);
        else
            MoveTo({x, y}, state);
        any = true;
    }
    if (any)
        Verb(VectorAsset::Close);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// The document walk

bool SvgReader::ReadDocument(const Xml::Element& root)
{
    if (root.name != "svg")
        Fail("root element isn't <svg>", root.name);
    else if (ReadViewBox(root))
    {
        CollectMasks(root);
        SvgPaintState state;
        state.transform = base;
        if (!Failed() && ApplyAttributes(root, state))
            PaintChildren(root, state);
        if (!Failed() && target.shapes.empty())
            Fail("nothing paintable", {});
    }
    if (Failed())
    {
        target.Clear();
        return false;
    }
    return true;
}

bool SvgReader::ReadViewBox(const Xml::Element& root)
{
    const std::string_view viewBox = SvgAttribute(root, "viewBox");
    if (!viewBox.empty())
    {
        SvgScanner scanner{viewBox};
        float box[4] = {};
        for (float& value : box)
            if (!ScanSvgNumber(scanner, value))
                return Fail("viewBox needs four numbers", viewBox);
        if (box[2] <= 0 || box[3] <= 0)
            return Fail("viewBox has no area", viewBox);
        target.viewBoxSize = {box[2], box[3]};
        base.e = -box[0];
        base.f = -box[1];
        return true;
    }
    const std::string_view widthText = SvgAttribute(root, "width");
    const auto readSize = [](std::string_view text, float& out) {
        SvgScanner scanner{text};
        return ScanSvgNumber(scanner, out) && SvgOnlySeparatorsLeft(scanner) && out > 0;
    };
    float width = 0, height = 0;
    if (!readSize(widthText, width) || !readSize(SvgAttribute(root, "height"), height))
        return Fail("<svg> needs a viewBox, or a unitless width and height", widthText);
    target.viewBoxSize = {width, height};
    return true;
}

void SvgReader::CollectMasks(const Xml::Element& element)
{
    for (const Xml::Element& child : element.children)
    {
        if (Failed())
            return;
        if (child.name == "g" || child.name == "defs")
            CollectMasks(child);
        else if (child.name == "mask")
        {
            const std::string_view id = SvgAttribute(child, "id");
            if (id.empty())
            {
                Fail("<mask> has no id", {});
                return;
            }
            bool present = false;
            const std::string_view units = SvgAttribute(child, "maskUnits", &present);
            if (units != "userSpaceOnUse")
            {
                Fail("<mask> needs maskUnits=\"userSpaceOnUse\"", present ? units : "objectBoundingBox");
                return;
            }
            maskDefinitions.push_back({id, &child});
        }
    }
}

bool SvgReader::ApplyAttributes(const Xml::Element& element, SvgPaintState& state)
{
    for (const Xml::Attribute& attribute : element.attributes)
    {
        if (IsRefusedSvgAttribute(attribute.name))
            return Fail("attribute isn't in the subset", attribute.name);
        if (attribute.name.size() >= 6 && attribute.name.substr(0, 6) == "stroke")
        {
            const std::string_view value = SvgTrim(attribute.value);
            if (!value.empty() && value != "none")
                return Fail("stroke isn't in the subset (convert strokes to paths)", attribute.name);
        }
    }
    const std::string_view transform = SvgAttribute(element, "transform");
    if (!transform.empty())
    {
        SvgTransform parsed;
        if (!ParseTransform(transform, parsed))
            return false;
        state.transform = SvgMultiply(state.transform, parsed);
    }
    const std::string_view fillValue = SvgAttribute(element, "fill");
    if (!fillValue.empty())
    {
        const std::string_view fill = SvgTrim(fillValue);
        Color color;
        if (fill == "currentColor")
        {
            state.fill = {1, 1, 1, 1};
            state.currentColor = 1;
            state.fillNone = 0;
        }
        else if (fill == "none")
            state.fillNone = 1;
        else if (fill.size() >= 4 && fill.substr(0, 4) == "url(")
            return Fail("gradients and patterns aren't in the subset", fill);
        else if (!ParseSvgColor(fill, color))
            return Fail("unrecognized color", fill);
        else
        {
            state.fill = color;
            state.currentColor = 0;
            state.fillNone = 0;
        }
    }
    for (const std::string_view name : {std::string_view("fill-opacity"), std::string_view("opacity")})
    {
        SvgScanner scanner{SvgAttribute(element, name)};
        float value = 0;
        if (!scanner.text.empty() && ScanSvgNumber(scanner, value))
            state.opacity *= std::clamp(value, 0.0f, 1.0f);
    }
    const std::string_view rule = SvgAttribute(element, "fill-rule");
    if (!rule.empty() && SvgTrim(rule) != "nonzero")
        return Fail("only the nonzero fill rule is in the subset", rule);
    const std::string_view maskValue = SvgAttribute(element, "mask");
    if (!maskValue.empty())
    {
        const std::string_view mask = SvgTrim(maskValue);
        if (mask.size() < 7 || mask.substr(0, 5) != "url(#" || mask.back() != ')')
            return Fail("mask must be url(#id)", maskValue);
        const std::string_view id = mask.substr(5, mask.size() - 6);
        const Xml::Element* found = nullptr;
        for (const MaskDefinition& definition : maskDefinitions)
            if (definition.id == id)
            {
                found = definition.element;
                break;
            }
        if (found == nullptr)
            return Fail("mask references an id no <mask> defines", id);
        state.mask = found;
        state.maskTransform = state.transform;
    }
    return true;
}

bool SvgReader::EmitElement(const Xml::Element& element, const SvgPaintState& state)
{
    if (state.fillNone != 0)
        return true;
    const std::string_view name = element.name;
    if (name == "path")
        return EmitPathData(SvgAttribute(element, "d"), state);
    if (name == "rect")
        return EmitRect(element, state);
    if (name == "circle" || name == "ellipse")
        return EmitEllipse(element, state);
    if (name == "polygon" || name == "polyline")
        return EmitPoints(SvgAttribute(element, "points"), state);
    if (name == "line")
        return Fail("<line> has no fill (stroke isn't in the subset)", name);
    return Fail("element isn't in the subset", name);
}

bool SvgReader::PaletteIndex(const SvgPaintState& state, uint32_t& index)
{
    const Color key = state.currentColor != 0 ? Color{1, 1, 1, 1} : Color{state.fill.r, state.fill.g, state.fill.b, 1};
    for (uint32_t i = 0; i < target.palette.size(); ++i)
        if (target.palette[i].r == key.r && target.palette[i].g == key.g && target.palette[i].b == key.b)
        {
            index = i;
            return true;
        }
    if (target.palette.size() >= VectorAsset::MaxPaletteColors)
        return Fail("more distinct fill colors than the palette holds (4)", UI::FormatColorHex(key));
    index = uint32_t(target.palette.size());
    target.palette.push_back(key);
    return true;
}

// Painted shapes (mask false) take a palette entry and maybe a mask; mask content (mask true) goes to the
// mask arrays with its own colour, and a "mask" attribute there must name a mask but has no effect.
void SvgReader::WalkChildren(const Xml::Element& element, const SvgPaintState& state, bool mask)
{
    for (const Xml::Element& child : element.children)
    {
        if (Failed())
            return;
        if (IsSkippedSvgElement(child.name))
            continue;
        SvgPaintState childState = state;
        if (!ApplyAttributes(child, childState))
            return;
        if (child.name == "g")
        {
            WalkChildren(child, childState, mask);
            continue;
        }
        std::pmr::vector<uint8_t>& verbs = mask ? target.maskVerbs : target.verbs;
        std::pmr::vector<Vec2>& points = mask ? target.maskPoints : target.points;
        const uint32_t firstVerb = uint32_t(verbs.size());
        const uint32_t firstPoint = uint32_t(points.size());
        outVerbs = &verbs;
        outPoints = &points;
        if (!EmitElement(child, childState))
            return;
        if (verbs.size() == firstVerb)
            continue;
        // Finite numbers can still overflow through the transforms, the viewBox offset or an arc's radii.
        for (size_t i = firstPoint; i < points.size(); ++i)
            if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
            {
                Fail("a point isn't a finite number", child.name);
                return;
            }
        const uint32_t verbCount = uint32_t(verbs.size()) - firstVerb;
        const uint32_t pointCount = uint32_t(points.size()) - firstPoint;
        if (mask)
        {
            const bool white = childState.currentColor != 0;
            target.maskShapes.push_back({firstVerb, verbCount, firstPoint, pointCount, white ? 1.0f : childState.fill.r,
                                         white ? 1.0f : childState.fill.g, white ? 1.0f : childState.fill.b,
                                         childState.fill.a * childState.opacity});
            continue;
        }
        VectorAsset::Shape shape{firstVerb, verbCount, firstPoint, pointCount, 0, 1, VectorAsset::NoMask};
        if (!PaletteIndex(childState, shape.paletteIndex))
            return;
        if (childState.mask != nullptr && !BuildMask(*childState.mask, childState.maskTransform, shape.maskIndex))
            return;
        shape.alpha = std::clamp(childState.fill.a * childState.opacity, 0.0f, 1.0f);
        target.shapes.push_back(shape);
    }
}

bool SvgReader::BuildMask(const Xml::Element& mask, const SvgTransform& transform, uint32_t& index)
{
    for (const BuiltMask& built : builtMasks)
        if (built.element == &mask && built.transform == transform)
        {
            index = built.index;
            return true;
        }
    const uint32_t first = uint32_t(target.maskShapes.size());
    SvgPaintState state;
    state.transform = transform;
    if (!ApplyAttributes(mask, state))
        return false;
    MaskChildren(mask, state);
    outVerbs = &target.verbs;
    outPoints = &target.points;
    if (Failed())
        return false;
    index = uint32_t(target.masks.size());
    target.masks.push_back({first, uint32_t(target.maskShapes.size()) - first});
    builtMasks.push_back({&mask, transform, index});
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------

bool ScanSvgNumber(SvgScanner& scanner, float& out)
{
    SvgSkipSeparators(scanner);
    const std::string_view text = scanner.text;
    const size_t start = scanner.cursor;
    size_t at = start;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    size_t digits = 0;
    while (at < text.size() && IsSvgDigit(text[at]))
        ++at, ++digits;
    if (at < text.size() && text[at] == '.')
    {
        ++at;
        while (at < text.size() && IsSvgDigit(text[at]))
            ++at, ++digits;
    }
    if (digits == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
    {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (exponent < text.size() && IsSvgDigit(text[exponent]))
        {
            while (exponent < text.size() && IsSvgDigit(text[exponent]))
                ++exponent;
            at = exponent;
        }
    }
    if (at - start >= 64)
        return false;
    char scratch[64] = {};
    size_t length = 0;
    for (size_t i = start; i < at; ++i)
        if (!(i == start && text[i] == '+'))
            scratch[length++] = text[i];
    float value = 0;
    const auto result = std::from_chars(scratch, scratch + length, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // Below the smallest float reads as zero; above the largest is no number at all, so neither an
        // infinity nor a NaN ever becomes a coordinate.
        const char* e = static_cast<const char*>(std::memchr(scratch, 'e', length));
        if (e == nullptr)
            e = static_cast<const char*>(std::memchr(scratch, 'E', length));
        if (e == nullptr || e + 1 >= scratch + length || e[1] != '-')
            return false;
        value = scratch[0] == '-' ? -0.0f : 0.0f;
    }
    else if (result.ec != std::errc() || result.ptr != scratch + length || !std::isfinite(value))
        return false;
    out = value;
    scanner.cursor = at;
    return true;
}

bool ParseSvgColor(std::string_view text, Color& out)
{
    if (!text.empty() && text[0] == '#')
        return ParseHexColor(text, out);
    struct Named
    {
        const char* name;
        uint8_t r, g, b;
    };
    static constexpr Named kNames[] = {
        {"black", 0, 0, 0},         {"silver", 192, 192, 192}, {"gray", 128, 128, 128},  {"grey", 128, 128, 128},
        {"white", 255, 255, 255},   {"maroon", 128, 0, 0},     {"red", 255, 0, 0},       {"purple", 128, 0, 128},
        {"fuchsia", 255, 0, 255},   {"magenta", 255, 0, 255},  {"green", 0, 128, 0},     {"lime", 0, 255, 0},
        {"olive", 128, 128, 0},     {"yellow", 255, 255, 0},   {"navy", 0, 0, 128},      {"blue", 0, 0, 255},
        {"teal", 0, 128, 128},      {"aqua", 0, 255, 255},     {"cyan", 0, 255, 255},    {"orange", 255, 165, 0},
    };
    for (const Named& named : kNames)
        if (text == named.name)
        {
            out = {named.r / 255.0f, named.g / 255.0f, named.b / 255.0f, 1.0f};
            return true;
        }
    return false;
}

bool IsRefusedSvgAttribute(std::string_view name)
{
    for (const char* refused : {"style", "filter", "clip-path", "mask-type", "paint-order", "vector-effect", "transform-origin"})
        if (name == refused)
            return true;
    return false;
}

bool IsSkippedSvgElement(std::string_view name)
{
    return name == "desc" || name == "defs" || name == "mask" || name == "metadata" || name == "title";
}

bool ParseSvg(VectorAsset& target, std::string_view text, std::string& error)
{
    Arena arena(text.size() + 64, MemoryTag::Asset);
    Xml::Error xmlError;
    const Xml::Element root = Xml::Parse(text, arena, xmlError);
    if (xmlError.code != Xml::ErrorCode::Ok)
    {
        error = Xml::FormatError(xmlError);
        return false;
    }
    VectorAsset fresh;
    SvgReader reader(fresh);
    if (!reader.ReadDocument(root))
    {
        error = reader.error;
        return false;
    }
    target.viewBoxSize = fresh.viewBoxSize;
    target.verbs = std::move(fresh.verbs);
    target.points = std::move(fresh.points);
    target.shapes = std::move(fresh.shapes);
    target.masks = std::move(fresh.masks);
    target.maskShapes = std::move(fresh.maskShapes);
    target.maskVerbs = std::move(fresh.maskVerbs);
    target.maskPoints = std::move(fresh.maskPoints);
    target.palette = std::move(fresh.palette);
    return true;
}

namespace UI
{
std::string FormatColorHex(const Color& color)
{
    const auto channel = [](float v) { return v == v ? unsigned(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) : 0u; };
    return fmt::format("#{:02x}{:02x}{:02x}{:02x}", channel(color.r), channel(color.g), channel(color.b), channel(color.a));
}
} // namespace UI
} // namespace Quillfern
