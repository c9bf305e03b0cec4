// Style resolution: rules matched against an element's tag, classes, id and pseudo state applied over its
// base style, then the nine inherited text properties taken over from the parent. Resolution is lazy per
// element (readers resolve what they read) and eager through the restyle queue; inherited values reach
// descendants by propagation that stops where nothing changed.
#include "ContextState.h"

#include <algorithm>
#include <bit>

namespace Quillfern::UI
{
namespace
{
// Change results of a resolution: bit 1 means descendants must take values over, 3 also that text must
// be laid out again.
constexpr uint8_t kInheritResultColor = 1;
constexpr uint8_t kInheritResultMetrics = 3;

struct ResolveInheritedValues
{
    uint64_t fontFamily = 0;
    Length fontSize{};
    Color color{};
    uint8_t fontStyle = 0;
    float textOutlineWidth = 0;
    Color textOutlineColor{};
    float letterSpacing = 0;
    Length lineHeight{};
    uint16_t fontWeight = 0;
};

ResolveInheritedValues SaveResolveInherited(const Style& style)
{
    return {style.fontFamily,       style.fontSize,      style.color,      style.fontStyle, style.textOutlineWidth,
            style.textOutlineColor, style.letterSpacing, style.lineHeight, style.fontWeight};
}

bool SameResolveFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool SameResolveLength(const Length& a, const Length& b) { return a.unit == b.unit && SameResolveFloat(a.value, b.value); }
bool SameResolveColor(const Color& a, const Color& b)
{
    return SameResolveFloat(a.r, b.r) && SameResolveFloat(a.g, b.g) && SameResolveFloat(a.b, b.b) && SameResolveFloat(a.a, b.a);
}

uint8_t CompareResolveInherited(const ResolveInheritedValues& before, const Style& after)
{
    if (before.fontFamily != after.fontFamily || !SameResolveLength(before.fontSize, after.fontSize) ||
        before.fontStyle != after.fontStyle || !SameResolveFloat(before.textOutlineWidth, after.textOutlineWidth) ||
        !SameResolveFloat(before.letterSpacing, after.letterSpacing) || !SameResolveLength(before.lineHeight, after.lineHeight) ||
        before.fontWeight != after.fontWeight)
        return kInheritResultMetrics;
    if (!SameResolveColor(before.color, after.color) || !SameResolveColor(before.textOutlineColor, after.textOutlineColor))
        return kInheritResultColor;
    return 0;
}

bool ResolveColorUnset(const Color& color) { return IsInheritSentinel(color.r); }

InheritRecord BuildElementInheritRecord(const Style& style)
{
    InheritRecord record;
    if (style.fontFamily != kInheritFont)
        record.mask |= InheritBits::FontFamily;
    if (style.fontSize.unit != uint8_t(LengthUnit::Unset))
    {
        record.mask |= InheritBits::FontSize;
        record.fontSize = style.fontSize;
    }
    if (!ResolveColorUnset(style.color))
        record.mask |= InheritBits::Color;
    if (style.fontStyle != 255)
        record.mask |= InheritBits::FontStyle;
    if (!IsInheritSentinel(style.textOutlineWidth))
        record.mask |= InheritBits::TextOutlineWidth;
    if (!ResolveColorUnset(style.textOutlineColor))
        record.mask |= InheritBits::TextOutlineColor;
    if (!IsInheritSentinel(style.letterSpacing))
        record.mask |= InheritBits::LetterSpacing;
    if (style.lineHeight.unit != uint8_t(LengthUnit::Unset))
        record.mask |= InheritBits::LineHeight;
    if (style.fontWeight != 0)
        record.mask |= InheritBits::FontWeight;
    return record;
}

// Takes the properties the element does not set itself over from the parent's computed style (P null for
// the root and detached elements), falling back to each property's default.
const ElementText* StyledTextOf(const ContextState& state, uint32_t index)
{
    const uint32_t text = state.nodes[index].textIndex;
    return text != NoIndex && state.texts[text].mode == 1 ? &state.texts[text] : nullptr;
}

// A styled text's font, size and colour stand in for the parent's.
void ApplyElementInheritance(Style& style, const InheritRecord& record, const Style* parent, const ElementText* styled)
{
    const uint16_t mask = record.mask;
    if ((mask & InheritBits::FontFamily) == 0)
        style.fontFamily = styled != nullptr                                       ? styled->styledFont
                           : parent != nullptr && parent->fontFamily != kInheritFont ? parent->fontFamily
                                                                                     : 0;
    const float parentSize =
        parent != nullptr && parent->fontSize.unit != uint8_t(LengthUnit::Unset) ? parent->fontSize.value : 16.0f;
    if ((mask & InheritBits::FontSize) != 0)
        style.fontSize = record.fontSize.unit == uint8_t(LengthUnit::Percent)
                             ? Length{uint8_t(LengthUnit::Px), parentSize * record.fontSize.value}
                             : record.fontSize;
    else
        style.fontSize = {uint8_t(LengthUnit::Px), styled != nullptr ? styled->styledSize : parentSize};
    if ((mask & InheritBits::Color) == 0)
        style.color = styled != nullptr                                       ? styled->styledColor
                      : parent != nullptr && !ResolveColorUnset(parent->color) ? parent->color
                                                                               : Color{1, 1, 1, 1};
    if ((mask & InheritBits::FontStyle) == 0)
        style.fontStyle = parent != nullptr && parent->fontStyle != 255 ? parent->fontStyle : 0;
    if ((mask & InheritBits::TextOutlineWidth) == 0)
        style.textOutlineWidth =
            parent != nullptr && !IsInheritSentinel(parent->textOutlineWidth) ? parent->textOutlineWidth : 0.0f;
    if ((mask & InheritBits::TextOutlineColor) == 0)
        style.textOutlineColor = parent != nullptr && !ResolveColorUnset(parent->textOutlineColor) ? parent->textOutlineColor
                                                                                             : Color{0, 0, 0, 1};
    if ((mask & InheritBits::LetterSpacing) == 0)
        style.letterSpacing =
            parent != nullptr && !IsInheritSentinel(parent->letterSpacing) ? parent->letterSpacing : 0.0f;
    if ((mask & InheritBits::LineHeight) == 0)
        style.lineHeight = parent != nullptr && parent->lineHeight.unit != uint8_t(LengthUnit::Unset)
                               ? parent->lineHeight
                               : Length{uint8_t(LengthUnit::Auto), 0};
    if ((mask & InheritBits::FontWeight) == 0)
        style.fontWeight = parent != nullptr && parent->fontWeight != 0 ? parent->fontWeight : uint16_t(400);
}

// Focus and drop belong to the element itself; hover and active are taken over along a chain of
// state-inheriting elements, the first parent that does not inherit still included.
uint8_t ElementPseudoState(const ContextState& state, uint32_t index)
{
    const ElementNode& node = state.nodes[index];
    if ((node.flags & ElementFlags::DropTarget) != 0)
        return 4;
    if ((node.flags & ElementFlags::Focus) != 0)
        return 3;
    uint16_t collected = node.flags;
    if ((node.flags & ElementFlags::InheritsState) != 0)
    {
        for (uint32_t at = node.parent; at != NoIndex; at = state.nodes[at].parent)
        {
            collected |= state.nodes[at].flags;
            if ((state.nodes[at].flags & ElementFlags::InheritsState) == 0)
                break;
        }
    }
    if ((collected & ElementFlags::Active) != 0)
        return 2;
    if ((collected & ElementFlags::Hover) != 0)
        return 1;
    return 0;
}

const Style* ParentComputedStyle(const ContextState& state, uint32_t index)
{
    const uint32_t parent = state.nodes[index].parent;
    return parent != NoIndex ? &state.computedStyles[parent] : nullptr;
}

uint8_t ReinheritElement(ContextState& state, uint32_t index)
{
    Style& computed = state.computedStyles[index];
    const ResolveInheritedValues before = SaveResolveInherited(computed);
    ApplyElementInheritance(computed, state.inheritance[index], ParentComputedStyle(state, index),
                            StyledTextOf(state, index));
    state.nodes[index].flags &= uint16_t(~ElementFlags::InheritDirty);
    return CompareResolveInherited(before, computed);
}

void PropagateInherited(ContextState& state, uint32_t index)
{
    ContextVector<uint32_t>& stack = state.propagateStack;
    const size_t base = stack.size();
    for (uint32_t child = state.nodes[index].firstChild; child != NoIndex; child = state.nodes[child].nextSibling)
        stack.push_back(child);
    while (stack.size() > base)
    {
        const uint32_t child = stack.back();
        stack.pop_back();
        if ((state.nodes[child].flags & ElementFlags::StyleDirty) != 0)
            continue; // its own full resolution takes the values over
        const uint8_t result = ReinheritElement(state, child);
        if (result == kInheritResultMetrics && state.nodes[child].textIndex != NoIndex)
            state.MarkLayoutDirty(child);
        if ((result & kInheritResultColor) != 0)
            for (uint32_t grandchild = state.nodes[child].firstChild; grandchild != NoIndex;
                 grandchild = state.nodes[grandchild].nextSibling)
                stack.push_back(grandchild);
    }
}
} // namespace

uint8_t ResolveElementRules(Context& context, uint32_t index);

namespace
{
// Resolves one element whose parent is already resolved, then hands changed inherited values down.
void ResolveContextElement(Context& context, uint32_t index)
{
    ContextState& s = *context.state;
    uint8_t result = 0;
    const uint16_t flags = s.nodes[index].flags;
    if ((flags & ElementFlags::StyleDirty) != 0)
        result = ResolveElementRules(context, index);
    else if ((flags & ElementFlags::InheritDirty) != 0)
    {
        result = ReinheritElement(s, index);
        if (result == kInheritResultMetrics && s.nodes[index].textIndex != NoIndex)
            s.MarkLayoutDirty(index);
    }
    else
        return; // an ancestor's propagation reached it
    if ((result & kInheritResultColor) != 0 && s.nodes[index].firstChild != NoIndex)
        PropagateInherited(s, index);
}
} // namespace

void Context::ResolveStyle(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return;
    ContextState& s = *state;
    if (!s.restyleQueue.empty() && s.restyleBusy == 0)
        ProcessRestyleQueue();
    // The dirty ancestors resolve first, top down, from a list rather than by recursion: a deep chain of
    // elements must not exhaust the call stack.
    ContextVector<uint32_t>& chain = s.resolveChain;
    chain.clear();
    constexpr uint16_t dirty = ElementFlags::StyleDirty | ElementFlags::InheritDirty;
    for (uint32_t at = index; at != NoIndex && (s.nodes[at].flags & dirty) != 0; at = s.nodes[at].parent)
        chain.push_back(at);
    for (size_t i = chain.size(); i-- > 0;)
        ResolveContextElement(*this, chain[i]);
    chain.clear();
}

uint8_t ResolveElementRules(Context& context, uint32_t index)
{
    ContextState& s = *context.state;
    ++s.styleStats.fullResolves;
    s.styleStats.rulesTested += s.rules.size();
    Style working = s.baseStyles[index];
    const ElementNode& node = s.nodes[index];
    const uint8_t pseudo = ElementPseudoState(s, index);
    const uint8_t pseudoMask = pseudo != 0 ? uint8_t(1u << (pseudo - 1)) : uint8_t(0);
    const std::span<const uint64_t> classes(node.classHashes, node.classCount);
    for (const StyleRule& rule : s.rules)
        if (rule.Matches(node.tagHash, classes, node.idHash, pseudoMask))
            StyleSheet::ApplyDeclarations(working, rule, &s.styleEnvironment);
    s.inheritance[index] = BuildElementInheritRecord(working);
    Style& computed = s.computedStyles[index];
    const ResolveInheritedValues before = SaveResolveInherited(computed);
    computed = working;
    ApplyElementInheritance(computed, s.inheritance[index], ParentComputedStyle(s, index), StyledTextOf(s, index));
    s.hitStyles[index] = HitStyle::Of(computed);
    s.nodes[index].flags &= uint16_t(~(ElementFlags::StyleDirty | ElementFlags::InheritDirty));
    return CompareResolveInherited(before, computed);
}

void Context::ProcessRestyleQueue()
{
    if (state == nullptr || state->restyleBusy != 0)
        return;
    ContextState& s = *state;
    s.restyleBusy = 1;
    // Resolution may append to the queue, so its size is read again after every entry.
    for (size_t i = 0; i < s.restyleQueue.size(); ++i)
    {
        const ElementHandle handle = s.restyleQueue[i];
        if (!s.Resolves(handle))
            continue;
        s.nodes[handle.index].flags &= uint16_t(~ElementFlags::RestyleQueued);
        ResolveStyle(handle.index);
    }
    s.restyleQueue.clear();
    s.restyleBusy = 0;
}

void Context::RestyleAll()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    for (uint32_t index = 0; index < s.nodes.size(); ++index)
        if (s.slotFree[index] == 0)
            s.MarkStyleDirty(index);
}

bool Context::AddStyleSheet(uint64_t sheetId, std::string_view text)
{
    if (state == nullptr)
        return false;
    if (std::find(state->loadedSheets.begin(), state->loadedSheets.end(), sheetId) != state->loadedSheets.end())
        return false;
    state->loadedSheets.push_back(sheetId);
    // Parse sorts the whole list stably by specificity, so earlier sheets stay ahead of equal rules.
    StyleSheet::Parse(state->rules, text);
    RestyleAll();
    return true;
}

void Context::AddStyleSheetText(std::string_view text)
{
    if (state == nullptr)
        return;
    StyleSheet::Parse(state->rules, text);
    RestyleAll();
}

void Context::ClearStyleSheets()
{
    if (state == nullptr)
        return;
    state->rules.clear();
    state->loadedSheets.clear();
    RestyleAll();
}

std::span<const uint64_t> Context::GetLoadedSheets() const
{
    if (state == nullptr)
        return {};
    return {state->loadedSheets.data(), state->loadedSheets.size()};
}

void Context::SetStyle(ElementHandle element, const Style& style)
{
    if (!IsValid(element) || state->baseStyles[element.index] == style)
        return;
    state->baseStyles[element.index] = style;
    state->MarkStyleDirty(element.index);
}

Style& Context::GetStyle(ElementHandle element)
{
    if (!IsValid(element))
    {
        static const Style defaults;
        static Style scratch;
        scratch = defaults;
        return scratch;
    }
    return state->baseStyles[element.index];
}

const Style& Context::GetComputedStyle(ElementHandle element)
{
    if (!IsValid(element))
    {
        static const Style defaults;
        return defaults;
    }
    const uint16_t flags = state->nodes[element.index].flags;
    if ((flags & (ElementFlags::StyleDirty | ElementFlags::InheritDirty)) != 0 || !state->restyleQueue.empty())
        ResolveStyle(element.index);
    return state->computedStyles[element.index];
}

Color Context::GetThemeColor(uint64_t variableHash, Color fallback) const
{
    return state != nullptr ? state->styleEnvironment.GetColor(variableHash, fallback) : fallback;
}

float Context::GetThemeNumber(uint64_t variableHash, float fallback) const
{
    return state != nullptr ? state->styleEnvironment.GetNumber(variableHash, fallback) : fallback;
}

void Context::SetStyleVariable(uint64_t variableHash, std::string_view value)
{
    if (state == nullptr)
        return;
    state->styleEnvironment.SetVariable(variableHash, value);
    RestyleAll();
}

void Context::SetTheme(std::span<const std::pair<const char*, const char*>> pairs)
{
    if (state == nullptr)
        return;
    state->styleEnvironment.SetVariables(pairs);
    RestyleAll();
}

void Context::SetStyleFont(std::string_view family, uint64_t fontHandle)
{
    if (state == nullptr)
        return;
    uint64_t current = 0;
    if (state->styleEnvironment.FindFont(family, current) && current == fontHandle)
        return;
    state->styleEnvironment.SetFont(family, fontHandle);
    // Rich-text records that can name families are invalidated by the text code once it keeps them.
    RestyleAll();
}

StyleEnvironment& Context::GetStyleEnvironment()
{
    if (state == nullptr)
    {
        static StyleEnvironment empty;
        return empty;
    }
    return state->styleEnvironment;
}

StyleStats Context::GetStyleStats() const { return state != nullptr ? state->styleStats : StyleStats{}; }

void Context::ResetStyleStats()
{
    if (state != nullptr)
        state->styleStats = StyleStats{};
}
} // namespace Quillfern::UI
