#pragma once
// The UI style language: the fixed-size style record, the style-sheet rules and their parser, the value
// readers, the property table, and the environment of variables and fonts that values refer to.
// Nothing here may be built with -ffast-math: the inherit sentinel is a NaN compared by its bit pattern.

#include <Quillfern/Core/Math.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__FAST_MATH__)
#error "The style record compares its inherit sentinel (a NaN) by bit pattern; build without -ffast-math"
#endif

namespace Quillfern::UI
{
// FNV-1a 64 over the bytes, each taken as a signed character and sign-extended before the exclusive-or;
// the one hash of every style-language name (properties, classes, tags, ids, variables, font families).
// Equal to StringHash/HashName for ASCII names.
constexpr uint64_t StyleHash(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : name)
    {
        hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
        hash *= 0x100000001b3ull;
    }
    return hash;
}

inline constexpr uint32_t kInheritSentinelBits = 0x7FC0FEEDu;
inline constexpr float kInheritSentinel = std::bit_cast<float>(kInheritSentinelBits);
inline bool IsInheritSentinel(float value) { return std::bit_cast<uint32_t>(value) == kInheritSentinelBits; }

enum class LengthUnit : uint8_t
{
    Auto = 0,
    Px = 1,
    Percent = 2,
    Unset = 255,
};

struct Length
{
    uint8_t unit = uint8_t(LengthUnit::Auto);
    float value = 0;
};

enum class Align : uint8_t
{
    Auto = 0,
    FlexStart = 1,
    Center = 2,
    FlexEnd = 3,
    Stretch = 4,
    SpaceBetween = 5,
    SpaceAround = 6,
};

struct Edges // left, top, right, bottom
{
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

struct Corners // top-left, top-right, bottom-right, bottom-left
{
    float topLeft = 0;
    float topRight = 0;
    float bottomRight = 0;
    float bottomLeft = 0;
};

enum class BackgroundKind : uint8_t
{
    None = 0,
    Color = 1,
    Image = 2,
    LinearGradient = 3,
};

struct Background
{
    uint8_t kind = uint8_t(BackgroundKind::None);
    Color color{1, 1, 1, 1};
    uint32_t textureSlot = 0;       // device texture handle, slot index half
    uint32_t textureGeneration = 0; // and generation half
    uint8_t sampler = 0;
    Color from{1, 1, 1, 1};
    Color to{1, 1, 1, 1};
    float directionX = 1;
    float directionY = 0;
};

struct BoxShadow
{
    float x = 0;
    float y = 0;
    float blur = 0;
    float spread = 0;
    Color color{};
    uint8_t inset = 0;
};

struct DropShadowFilter
{
    float x = 0;
    float y = 0;
    float blur = 0;
    Color color{};
};

enum class CursorKind : uint8_t
{
    Default = 0,
    Text = 1,
    Crosshair = 2,
    Pointer = 3,
    ResizeEW = 4,
    ResizeNS = 5,
    ResizeNWSE = 6,
    ResizeNESW = 7,
    Move = 8,
    NotAllowed = 9,
};

inline constexpr uint32_t kMaxBoxShadows = 6;
inline constexpr uint64_t kInheritFont = ~0ull;

// How one element is laid out, drawn and hit. Fields follow the property names; the nine inherited ones
// (color, font-family, font-size, font-weight, font-style, letter-spacing, line-height, text-outline-width,
// text-outline-color) default to their inherit markers.
struct Style
{
    uint8_t display = 0;
    uint8_t position = 0;
    uint8_t flexDirection = 0;
    uint8_t justifyContent = uint8_t(Align::FlexStart);
    uint8_t alignItems = uint8_t(Align::Stretch);
    uint8_t alignSelf = uint8_t(Align::Auto);
    uint8_t overflow = 0;
    Length width{};
    Length height{};
    Length minWidth{};
    Length minHeight{};
    Length maxWidth{};
    Length maxHeight{};
    Edges margin{};
    Edges padding{};
    float flexGrow = 0;
    float flexShrink = 1;
    Length left{uint8_t(LengthUnit::Unset), 0};
    Length top{uint8_t(LengthUnit::Unset), 0};
    Length right{uint8_t(LengthUnit::Unset), 0};
    Length bottom{uint8_t(LengthUnit::Unset), 0};
    Background background{};
    Color borderColor{0, 0, 0, 1};
    Edges borderWidth{};
    Corners borderRadius{};
    BoxShadow boxShadows[kMaxBoxShadows]{};
    uint8_t boxShadowCount = 0;
    DropShadowFilter filter{};
    float opacity = 1;
    int32_t zIndex = 0;
    float rotate = 0;
    Length transformOriginX{uint8_t(LengthUnit::Percent), 0.5f};
    Length transformOriginY{uint8_t(LengthUnit::Percent), 0.5f};
    uint64_t fontFamily = kInheritFont;
    Length fontSize{uint8_t(LengthUnit::Unset), 0};
    Color color{kInheritSentinel, 0, 0, 0};
    Color textOutlineColor{kInheritSentinel, 0, 0, 0};
    Length lineHeight{uint8_t(LengthUnit::Unset), 0};
    float letterSpacing = kInheritSentinel;
    float textOutlineWidth = kInheritSentinel;
    uint16_t fontWeight = 0;
    uint8_t fontStyle = 255;
    uint8_t textAlign = uint8_t(Align::FlexStart);
    uint8_t textAlignVertical = uint8_t(Align::FlexStart);
    uint8_t textOverflow = 0;
    uint8_t pointerEvents = 1;
    uint8_t cursor = uint8_t(CursorKind::Default);

    // Field by field; floats as ordered numbers except the inheritable ones and the offsets, which compare
    // by bit pattern so that two inherit sentinels are equal.
    bool operator==(const Style& other) const;
};

// ---------------------------------------------------------------------------------------------------------
// Style sheets: rules, selectors and declarations.

inline constexpr uint32_t kMaxRuleClasses = 4;

struct StyleDeclaration
{
    uint64_t nameHash = 0;
    std::string value;
    uint8_t hasVariable = 0;
};

struct StyleRule
{
    uint64_t tag = 0;                            // 0 = any tag
    uint64_t classHashes[kMaxRuleClasses] = {}; // a compound selector names up to four; all must match
    uint8_t classCount = 0;
    uint64_t id = 0;                             // 0 = any id
    uint8_t pseudo = 0;                          // 0 none, 1 hover, 2 active, 3 focus, 4 drop
    uint8_t never = 0; // 1: an unknown pseudo-class or too many classes; the rule matches no element
    int32_t specificity = 0;
    std::pmr::vector<StyleDeclaration> declarations{DefaultResource()};

    // The element's pseudo state is a mask: bit (pseudo - 1) set while it is hovered, active, focused or
    // a drop target.
    bool Matches(uint64_t elementTag, std::span<const uint64_t> elementClasses, uint64_t elementId,
                 uint8_t pseudoMask) const;

    static std::pmr::memory_resource* DefaultResource();
};

using StyleRuleList = std::pmr::vector<StyleRule>;
StyleRuleList MakeStyleRuleList();

struct StyleDeclarationSpan
{
    std::string_view name;
    std::string_view value;
    uint32_t start = 0; // the whole declaration: its name through the terminating semicolon, if any
    uint32_t length = 0;
};

struct StyleBlockOutline
{
    std::string_view selector;
    std::string_view body;
    std::pmr::vector<StyleDeclarationSpan> declarations{StyleRule::DefaultResource()};
};

// ---------------------------------------------------------------------------------------------------------
// Variables, fonts and the built-in theme.

class StyleEnvironment
{
public:
    struct Variable
    {
        uint64_t nameHash = 0;
        std::string value;
    };
    struct Font
    {
        uint64_t nameHash = 0;
        uint64_t handle = 0;
    };

    void SetVariable(uint64_t nameHash, std::string_view value);
    void SetVariables(std::span<const std::pair<const char*, const char*>> pairs);
    Color GetColor(uint64_t nameHash, Color fallback) const;
    float GetNumber(uint64_t nameHash, float fallback) const;
    bool HasVariable(uint64_t nameHash) const;
    std::string_view GetVariable(uint64_t nameHash) const; // empty when undefined
    size_t VariableCount() const { return variables.size(); }
    void ClearVariables() { variables.clear(); }

    bool FindFont(std::string_view family, uint64_t& handle) const;
    void SetFont(std::string_view family, uint64_t handle);

    std::pmr::vector<Variable> variables{StyleRule::DefaultResource()};
    std::pmr::vector<Font> fonts{StyleRule::DefaultResource()};
};

// The 70 "--qfn-" pairs every context starts from.
std::span<const std::pair<const char*, const char*>> GetDefaultTheme();

inline constexpr size_t kExpandCapacity = 512;
inline constexpr uint32_t kMaxExpandDepth = 4;

// The value with every var() reference replaced, in `buffer`; the value itself when it holds no "var(" or
// when the expansion does not fit (logged).
std::string_view Expand(const StyleEnvironment& environment, std::string_view value, char* buffer,
                        size_t capacity);
void ExpandInto(const StyleEnvironment& environment, std::string_view text, char* buffer, size_t capacity,
                size_t& written, bool& overflow, uint32_t depth);
bool ResolveFontName(std::string_view family, const StyleEnvironment* environment, uint64_t& handle);

// ---------------------------------------------------------------------------------------------------------
// Value readers shared by the property table and rich text.

float ParseNumber(std::string_view text); // the longest leading decimal float; 0 when none or out of range
Length ParseLength(std::string_view text);
// Pieces of `text` cut at `separator`, trimmed, empty ones dropped, at most `maxCount`; returns the count.
size_t SplitList(std::string_view text, char separator, std::string_view* pieces, size_t maxCount);
bool ParseEdges(std::string_view text, Edges& out);
bool ParseCorners(std::string_view text, Corners& out);
uint8_t ParseAlignKeyword(std::string_view text, uint8_t current);
Color ParseColor(std::string_view text);
bool TryParseColor(std::string_view text, Color& out);

// Style-language warnings: WARN, category "UI", control characters in quoted text escaped, and each
// distinct text given once while it stays among the last 32 given.
void WarnStyle(std::string_view message);
// Control characters (and DEL) as \xNN, so a quoted value cannot break a log line or a terminal.
std::string EscapeForLog(std::string_view text);

// ---------------------------------------------------------------------------------------------------------
// The property table and the parser's entry points.

struct StyleTextBuffer
{
    char* data = nullptr;
    size_t capacity = 0;
    size_t length = 0;
    void Append(std::string_view text);
};

struct StyleProperty
{
    std::string_view name;
    uint64_t hash = 0;
    void (*apply)(Style& style, std::string_view value) = nullptr;
    void (*applyWithEnvironment)(Style& style, std::string_view value, const StyleEnvironment* environment) =
        nullptr;
    void (*write)(const Style& style, StyleTextBuffer& buffer) = nullptr;
};

inline constexpr size_t kStylePropertyCount = 50;

namespace StyleSheet
{
void Parse(StyleRuleList& rules, std::string_view text);
size_t ParseDeclarationList(std::string_view text, std::vector<StyleDeclarationSpan>& out);
size_t ParseOutline(std::string_view text, std::vector<StyleBlockOutline>& out);

std::span<const StyleProperty> PropertyTable();
bool ApplyProperty(Style& style, uint64_t propertyHash, std::string_view value, bool hasVariable,
                   const StyleEnvironment* environment);
bool SetProperty(Style& style, uint64_t propertyHash, std::string_view value, const StyleEnvironment* environment);
void ApplyDeclarations(Style& style, const StyleRule& rule, const StyleEnvironment* environment);
std::string_view FormatProperty(const Style& style, uint64_t propertyHash, char* buffer, size_t capacity);
std::span<const std::string_view> PropertyNames();
bool IsInheritedProperty(uint64_t propertyHash);
std::string_view NormalizeFontName(std::string_view text);
} // namespace StyleSheet
} // namespace Quillfern::UI
