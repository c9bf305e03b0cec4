// Element text and content: plain, styled, localized and rich text, the per-element text record with its
// layout and four-entry measure cache, the in-place relayout of changed text, scroll offsets with their
// change notifications, and the per-frame passes that run around the layout.
#include "ContextState.h"

#include <Quillfern/Core/Localization.h>

#include <algorithm>
#include <cmath>

namespace Quillfern::UI
{
namespace
{
const Style& TextComputedStyle(Context& context, uint32_t index)
{
    return context.GetComputedStyle(context.HandleFromIndex(index));
}

float TextScale(const ContextState& state) { return state.scale > 0 ? state.scale : 1.0f; }

ElementText& AcquireTextRecord(ContextState& state, uint32_t index)
{
    ElementNode& node = state.nodes[index];
    if (node.textIndex != NoIndex)
        return state.texts[node.textIndex];
    uint32_t slot = 0;
    if (!state.freeTexts.empty())
    {
        slot = state.freeTexts.back();
        state.freeTexts.pop_back();
        state.texts[slot].Reset();
    }
    else
    {
        slot = uint32_t(state.texts.size());
        state.texts.emplace_back();
    }
    state.texts[slot].inUse = 1;
    node.textIndex = slot;
    return state.texts[slot];
}

// Records a measured size under a line width: the entry within 0.01 takes it, else it is appended (the
// oldest dropped when four are held).
void RecordTextMeasure(ElementText& record, float width, float sizeX, float sizeY)
{
    for (ElementText::MeasureEntry& entry : record.measureCache)
        if (std::fabs(entry.width - width) < 0.01f)
        {
            entry.size[0] = sizeX;
            entry.size[1] = sizeY;
            return;
        }
    if (record.measureCache.size() >= 4)
        record.measureCache.erase(record.measureCache.begin());
    record.measureCache.push_back({width, {sizeX, sizeY}});
}

// The text to lay out: the stored text, or the plain text of the parsed markup with its resolved runs.
struct TextToLayOut
{
    const char* text = nullptr;
    uint64_t length = 0;
    const RichTextRun* runs = nullptr;
    uint64_t runCount = 0;
};

TextToLayOut PrepareTextToLayOut(ContextState& state, uint32_t index, ElementText& record, const TextStyle& style)
{
    TextToLayOut out{record.text.data(), record.text.size(), nullptr, 0};
    const ElementNode& node = state.nodes[index];
    if ((node.flags & ElementFlags::RichText) == 0 || node.editIndex != NoIndex ||
        record.text.find('<') == std::pmr::string::npos)
        return out;
    if (record.richIndex == NoIndex)
    {
        if (!state.freeRichTexts.empty())
        {
            record.richIndex = state.freeRichTexts.back();
            state.freeRichTexts.pop_back();
            state.richTexts[record.richIndex] = RichTextRecord{};
        }
        else
        {
            record.richIndex = uint32_t(state.richTexts.size());
            state.richTexts.emplace_back();
        }
        record.needsParse = 1;
    }
    RichTextRecord& rich = state.richTexts[record.richIndex];
    if (record.needsParse != 0)
    {
        RichText::Parse(record.text, &state.styleEnvironment, rich.content);
        rich.hasStyling = RichText::HasStyling(rich.content) ? 1 : 0;
        rich.runsResolved = 0;
        record.needsParse = 0;
    }
    out.text = rich.content.text.data();
    out.length = rich.content.text.size();
    if (rich.hasStyling == 0)
        return out;
    if (rich.runsResolved == 0 || !(rich.runKey == style))
    {
        RichText::ResolveRuns(rich.content, style, TextScale(state));
        rich.runKey = style;
        rich.runsResolved = 1;
    }
    out.runs = rich.content.runs.data();
    out.runCount = rich.content.runs.size();
    return out;
}

TextLayoutRequest MakeTextRequest(const TextStyle& style, const TextToLayOut& text, float maxWidth, uint8_t overflow,
                                  uint8_t align, uint8_t keepSpace)
{
    TextLayoutRequest request;
    request.font = style.font;
    request.size = style.size;
    request.text = text.text;
    request.textLength = text.length;
    request.maxWidth = maxWidth;
    request.overflow = overflow;
    request.align = align;
    request.keepTrailingSpace = keepSpace;
    request.outlineWidth = style.outlineWidth;
    request.letterSpacing = style.letterSpacing;
    request.lineHeight = style.lineHeightScale > 0 ? style.size * style.lineHeightScale : style.lineHeight;
    request.weight = style.weight;
    request.italic = style.italic;
    request.runs = text.runs;
    request.runCount = text.runCount;
    return request;
}

// Sets plain text: an element that had text is queued for the relayout pass; a new record marks layout.
void SetPlainText(ContextState& state, uint32_t index, std::string_view text)
{
    ElementNode& node = state.nodes[index];
    if (node.textIndex == NoIndex)
    {
        AcquireTextRecord(state, index).text.assign(text);
        state.MarkLayoutDirty(index);
        return;
    }
    ElementText& record = state.texts[node.textIndex];
    if (std::string_view(record.text) == text)
        return;
    record.text.assign(text);
    state.MarkTextChanged(index);
}

void ResolveLocalizedBinding(ContextState& state, uint32_t index, const LocalizedBinding& binding)
{
    std::string text;
    if (!Localization::Localize(binding.key, text))
        text.assign(binding.fallback.empty() ? std::string_view(binding.key) : std::string_view(binding.fallback));
    SetPlainText(state, index, text);
}
} // namespace

void ContextState::MarkTextChanged(uint32_t index)
{
    ElementNode& node = nodes[index];
    texts[node.textIndex].Invalidate();
    if ((node.flags & ElementFlags::TextDirty) != 0)
        return;
    node.flags |= ElementFlags::TextDirty | ElementFlags::LayoutDirty;
    MeasureCache& cache = measureCaches[index];
    const uint8_t probed = cache.probeValid;
    cache.Invalidate();
    cache.probeKept = probed;
    textDirty.push_back(MakeHandle(index));
    for (uint32_t at = node.parent; at != NoIndex; at = nodes[at].parent)
        measureCaches[at].probeValid = 0;
}

void ContextState::FreeText(uint32_t index)
{
    ElementNode& node = nodes[index];
    if (node.textIndex == NoIndex)
        return;
    ElementText& record = texts[node.textIndex];
    if (record.richIndex != NoIndex)
        freeRichTexts.push_back(record.richIndex);
    record.Reset();
    freeTexts.push_back(node.textIndex);
    node.textIndex = NoIndex;
}

// ---------------------------------------------------------------------------------------------------------
// Setters

void Context::SetText(ElementHandle element, std::string_view text)
{
    if (!IsValid(element))
        return;
    state->localizedTexts.erase(element.index);
    SetPlainText(*state, element.index, text);
}

void Context::SetStyledText(ElementHandle element, uint64_t font, float size, Color color, std::string_view text)
{
    if (!IsValid(element))
        return;
    ContextState& s = *state;
    s.localizedTexts.erase(element.index);
    ElementText& record = AcquireTextRecord(s, element.index);
    const bool sameText = std::string_view(record.text) == text;
    const bool sameFontAndSize = record.mode == 1 && record.styledFont == font && record.styledSize == size;
    const bool sameColor = record.styledColor.r == color.r && record.styledColor.g == color.g &&
                           record.styledColor.b == color.b && record.styledColor.a == color.a;
    if (!(sameFontAndSize && sameColor))
    {
        record.mode = 1;
        record.styledFont = font;
        record.styledSize = size;
        record.styledColor = color;
        s.nodes[element.index].flags |= ElementFlags::InheritDirty;
        s.QueueRestyle(element.index);
    }
    if (!sameText)
        record.text.assign(text);
    if (!(sameFontAndSize && sameText))
    {
        record.Invalidate();
        s.MarkLayoutDirty(element.index);
    }
}

void Context::SetLocalizedText(ElementHandle element, std::string_view key, std::string_view fallback)
{
    if (!IsValid(element))
        return;
    if (key.empty())
    {
        state->localizedTexts.erase(element.index);
        return;
    }
    LocalizedBinding& binding = state->localizedTexts[element.index];
    binding.key.assign(key);
    binding.fallback.assign(fallback);
    ResolveLocalizedBinding(*state, element.index, binding);
}

std::string Context::GetLocalizationKey(ElementHandle element) const
{
    if (!IsValid(element))
        return {};
    const auto found = state->localizedTexts.find(element.index);
    return found == state->localizedTexts.end() ? std::string() : std::string(found->second.key);
}

std::string Context::GetText(ElementHandle element) const
{
    if (!IsValid(element) || state->nodes[element.index].textIndex == NoIndex)
        return {};
    return std::string(state->texts[state->nodes[element.index].textIndex].text);
}

void Context::ClearText(ElementHandle element)
{
    if (!IsValid(element) || state->nodes[element.index].textIndex == NoIndex)
        return;
    ContextState& s = *state;
    if (s.texts[s.nodes[element.index].textIndex].mode == 1)
    {
        s.nodes[element.index].flags |= ElementFlags::InheritDirty;
        s.QueueRestyle(element.index);
    }
    s.FreeText(element.index);
    s.MarkLayoutDirty(element.index);
}

void Context::SetRichText(ElementHandle element, bool rich)
{
    if (!IsValid(element))
        return;
    ElementNode& node = state->nodes[element.index];
    if (((node.flags & ElementFlags::RichText) != 0) == rich)
        return;
    node.flags = rich ? uint16_t(node.flags | ElementFlags::RichText) : uint16_t(node.flags & ~ElementFlags::RichText);
    if (node.textIndex != NoIndex)
    {
        state->texts[node.textIndex].Invalidate();
        state->MarkLayoutDirty(element.index);
    }
}

void Context::SetScrollOffset(ElementHandle element, Vec2 offset)
{
    if (!IsValid(element))
        return;
    ElementNode& node = state->nodes[element.index];
    const float requested[2] = {offset.x, offset.y};
    float result[2];
    for (int axis = 0; axis < 2; ++axis)
        result[axis] = !(requested[axis] >= 0) ? 0.0f : std::min(requested[axis], node.maxScroll[axis]); // NaN too
    if (node.scrollOffset[0] == result[0] && node.scrollOffset[1] == result[1])
        return;
    node.scrollOffset[0] = result[0];
    node.scrollOffset[1] = result[1];
    state->MarkLayoutDirty(element.index);
}

void Context::ScrollRangeIntoView(ElementHandle element, float top, float bottom)
{
    if (state != nullptr && state->ResolvesLive(element))
        ScrollRangeIntoView(element.index, top, bottom);
}

void Context::SetTint(ElementHandle element, Color tint)
{
    if (IsValid(element))
        state->nodes[element.index].imageTint = tint;
}

void Context::SetImageTint(ElementHandle element, Color tint) { SetTint(element, tint); }

Color Context::GetTint(ElementHandle element) const
{
    return IsValid(element) ? state->nodes[element.index].imageTint : Color{1, 1, 1, 1};
}

// ---------------------------------------------------------------------------------------------------------
// Text style, layout and measurement

TextStyle Context::GetTextStyle(uint32_t index)
{
    TextStyle out;
    if (state == nullptr || index >= state->nodes.size())
        return out;
    const Style& style = TextComputedStyle(*this, index);
    const float s = TextScale(*state);
    out.font = style.fontFamily == kInheritFont ? 0 : style.fontFamily;
    out.size = style.fontSize.unit == uint8_t(LengthUnit::Unset) ? 16.0f * s : style.fontSize.value * s;
    out.outlineWidth = IsInheritSentinel(style.textOutlineWidth) ? 0.0f : style.textOutlineWidth * s;
    out.letterSpacing = IsInheritSentinel(style.letterSpacing) ? 0.0f : style.letterSpacing * s;
    out.lineHeight = 0;
    out.lineHeightScale = 0;
    if (style.lineHeight.unit == uint8_t(LengthUnit::Px))
        out.lineHeight = style.lineHeight.value * s;
    else if (style.lineHeight.unit == uint8_t(LengthUnit::Percent))
    {
        out.lineHeight = out.size * style.lineHeight.value;
        out.lineHeightScale = style.lineHeight.value;
    }
    out.weight = style.fontWeight == 0 ? uint16_t(400) : style.fontWeight;
    out.italic = style.fontStyle == 255 ? uint8_t(0) : style.fontStyle;
    return out;
}

uint8_t Context::GetTextAlign(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return 1;
    const uint8_t align = TextComputedStyle(*this, index).textAlign;
    return align == 2 || align == 3 ? align : uint8_t(1);
}

uint8_t Context::GetTextOverflow(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return 0;
    // Editable text (whose state another part of the context owns) reports clip while single-line.
    if (state->nodes[index].editIndex != NoIndex)
        return 1;
    return TextComputedStyle(*this, index).textOverflow;
}

void Context::UpdateTextLayout(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size() || state->nodes[index].textIndex == NoIndex ||
        state->fontSystem == nullptr)
        return;
    ContextState& s = *state;
    const TextStyle style = GetTextStyle(index);
    const uint8_t overflow = GetTextOverflow(index);
    const uint8_t align = GetTextAlign(index);
    const uint8_t keepSpace = s.nodes[index].editIndex != NoIndex ? 1 : 0;
    const uint32_t atlasRevision = s.fontSystem->GetAtlasRevision();
    ElementText& record = s.texts[s.nodes[index].textIndex];
    if (record.invalid == 0 && record.laidOutWidth == record.layoutWidth && record.layoutKey == style &&
        record.layoutOverflow == overflow && record.layoutAlign == align && record.layoutKeepSpace == keepSpace &&
        record.atlasRevision == atlasRevision)
        return;
    const TextToLayOut text = PrepareTextToLayOut(s, index, record, style);
    s.fontSystem->Layout(MakeTextRequest(style, text, record.layoutWidth, overflow, align, keepSpace), record.layout);
    record.measuredSize[0] = record.layout.width;
    record.measuredSize[1] = record.layout.height;
    record.layoutKey = style;
    record.layoutOverflow = overflow;
    record.layoutAlign = align;
    record.layoutKeepSpace = keepSpace;
    record.atlasRevision = atlasRevision;
    record.laidOutWidth = record.layoutWidth;
    record.invalid = 0;
    RecordTextMeasure(record, record.layoutWidth, record.layout.width, record.layout.height);
}

const TextLayout* Context::GetTextLayout(uint32_t index) const
{
    if (state == nullptr || index >= state->nodes.size() || state->nodes[index].textIndex == NoIndex)
        return nullptr;
    return &state->texts[state->nodes[index].textIndex].layout;
}

ElementTextLayout Context::GetTextLayout(ElementHandle element)
{
    if (state == nullptr || !state->ResolvesLive(element) || state->nodes[element.index].textIndex == NoIndex)
        return {};
    ContextState& s = *state;
    const ElementNode& node = s.nodes[element.index];
    const ElementText& record = s.texts[node.textIndex];
    if (record.laidOutWidth < 0)
        return {};
    std::string_view text(record.text.data(), record.text.size());
    if ((node.flags & ElementFlags::RichText) != 0 && node.editIndex == NoIndex && text.find('<') != std::string_view::npos &&
        record.richIndex != NoIndex)
        text = s.richTexts[record.richIndex].content.text;
    return {&record.layout, GetTextOrigin(element.index), text};
}

Vec2 Context::MeasureText(uint32_t index, float width, bool commit)
{
    if (state == nullptr || index >= state->nodes.size() || state->nodes[index].textIndex == NoIndex ||
        state->fontSystem == nullptr)
        return {0, 0};
    ContextState& s = *state;
    const TextStyle style = GetTextStyle(index);
    const uint8_t overflow = GetTextOverflow(index);
    ElementText& record = s.texts[s.nodes[index].textIndex];
    if (!(record.measureKey == style) || record.measureOverflow != overflow)
    {
        record.measureCache.clear();
        record.measureKey = style;
        record.measureOverflow = overflow;
    }
    if (record.invalid == 0)
        for (const ElementText::MeasureEntry& entry : record.measureCache)
            if (std::fabs(entry.width - width) < 0.01f)
            {
                if (commit)
                {
                    record.layoutWidth = width;
                    record.measuredSize[0] = entry.size[0];
                    record.measuredSize[1] = entry.size[1];
                }
                return {entry.size[0], entry.size[1]};
            }
    const TextToLayOut text = PrepareTextToLayOut(s, index, record, style);
    const Vec2 size = s.fontSystem->LayoutScratch(MakeTextRequest(style, text, width, overflow, 1, 0));
    record.invalid = 0;
    RecordTextMeasure(record, width, size.x, size.y);
    if (commit)
    {
        record.layoutWidth = width;
        record.measuredSize[0] = size.x;
        record.measuredSize[1] = size.y;
    }
    return size;
}

Vec2 Context::GetTextOrigin(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size())
        return {0, 0};
    ContextState& s = *state;
    const LayoutRect content = s.layoutBoxes[index].content;
    const ElementNode& node = s.nodes[index];
    if (node.textIndex == NoIndex)
        return {content.x, content.y};
    const TextLayout& layout = s.texts[node.textIndex].layout;
    const Style& style = TextComputedStyle(*this, index);
    const bool editable = node.editIndex != NoIndex;
    float x = content.x;
    const float freeWidth = std::max(0.0f, content.width - (editable ? 1.0f : 0.0f) - layout.width);
    if (style.textAlign == 3)
        x += freeWidth;
    else if (style.textAlign == 2)
        x += freeWidth * 0.5f;
    float y = content.y;
    if (editable)
    {
        x -= node.scrollOffset[0];
        if (node.editIndex < s.editStates.size() && s.editStates[node.editIndex].multiLine != 0)
            return {std::floor(x + 0.5f), std::floor(content.y - node.scrollOffset[1] + 0.5f)};
    }
    const float freeHeight = std::max(0.0f, content.height - layout.height);
    if (style.textAlignVertical == 3)
        y += freeHeight;
    else if (style.textAlignVertical == 2)
        y += freeHeight * 0.5f;
    return {std::floor(x + 0.5f), std::floor(y + 0.5f)};
}

const TextLayout* Context::LayoutOverlayText(uint32_t index)
{
    if (state == nullptr || index >= state->nodes.size() || state->fontSystem == nullptr)
        return nullptr;
    ContextState& s = *state;
    const ElementNode& node = s.nodes[index];
    if (node.textIndex == NoIndex || node.editIndex == NoIndex || node.editIndex >= s.editStates.size() ||
        s.editStates[node.editIndex].overlayText.empty())
        return nullptr;
    TextStyle style = GetTextStyle(index);
    style.outlineWidth = 0;
    const uint32_t atlasRevision = s.fontSystem->GetAtlasRevision();
    const std::pmr::string& overlay = s.editStates[node.editIndex].overlayText;
    EditScratchKey& key = s.editScratchKey;
    if (key.element == index && key.generation == node.generation && key.style == style &&
        key.atlasRevision == atlasRevision && key.text == overlay)
        return &s.editScratch;
    const TextToLayOut text{overlay.data(), overlay.size(), nullptr, 0};
    s.fontSystem->Layout(MakeTextRequest(style, text, 0, 1, 1, 0), s.editScratch);
    key.element = index;
    key.generation = node.generation;
    key.style = style;
    key.atlasRevision = atlasRevision;
    key.text = overlay;
    return &s.editScratch;
}

void Context::InvalidateAllText()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    for (ElementText& record : s.texts)
        if (record.inUse != 0)
            record.Invalidate();
    for (uint32_t i = 0; i < s.nodes.size(); ++i)
    {
        s.nodes[i].flags |= ElementFlags::LayoutDirty;
        s.measureCaches[i].Invalidate();
    }
    s.layoutPending = 1;
}

// ---------------------------------------------------------------------------------------------------------
// The passes around the layout

void Context::RefreshText()
{
    if (state == nullptr)
        return;
    ContextState& s = *state;
    if (!s.localizedTexts.empty() && Localization::GetRevision() != s.localizationRevision)
    {
        s.localizationRevision = Localization::GetRevision();
        // Resolving sets text only, so the bindings map is not changed while it is walked.
        for (const auto& [index, binding] : s.localizedTexts)
            ResolveLocalizedBinding(s, index, binding);
    }
    ProcessRestyleQueue();
    if (s.fontSystem != nullptr && s.fontSystem->GetGeneration() != s.fontRevision)
    {
        s.fontRevision = s.fontSystem->GetGeneration();
        InvalidateAllText();
    }
    ContextVector<ElementHandle> dirty(ContextResource());
    dirty.swap(s.textDirty);
    for (const ElementHandle handle : dirty)
    {
        if (!s.ResolvesLive(handle))
            continue;
        ElementNode& node = s.nodes[handle.index];
        node.flags &= uint16_t(~ElementFlags::TextDirty);
        if (s.layoutPending != 0)
        {
            bool chainDirty = true;
            for (uint32_t at = node.parent; at != NoIndex && chainDirty; at = s.nodes[at].parent)
                chainDirty = (s.nodes[at].flags & ElementFlags::LayoutDirty) != 0;
            if (chainDirty)
                continue;
        }
        if (RelayoutInPlace(handle.index))
        {
            if (node.parent != NoIndex)
                s.MarkLayoutDirty(node.parent);
            s.layoutPending = 1;
        }
        else
            s.nodes[handle.index].flags &= uint16_t(~ElementFlags::LayoutDirty);
    }
    // Hand the (now empty) buffer back so that the next frame reuses its capacity.
    if (s.textDirty.empty())
    {
        dirty.clear();
        dirty.swap(s.textDirty);
    }
}

void Context::LayoutIfPending()
{
    if (state == nullptr || state->layoutPending == 0)
        return;
    state->layoutPending = 0;
    LayoutRoot();
}

bool Context::NotifyScrolls()
{
    if (state == nullptr)
        return false;
    ContextState& s = *state;
    ContextVector<ElementHandle> changed(ContextResource());
    changed.swap(s.scrollChanged);
    for (const ElementHandle handle : changed)
    {
        if (!s.ResolvesLive(handle) || GetComputedStyle(handle).overflow != 2)
            continue;
        const ElementNode& node = s.nodes[handle.index];
        const LayoutRect& content = s.layoutBoxes[handle.index].content;
        const ScrollNotice notice{{node.scrollOffset[0], node.scrollOffset[1], content.width, content.height,
                                   node.maxScroll[0], node.maxScroll[1]}};
        const auto found = s.scrollNotified.find(handle.index);
        if (found != s.scrollNotified.end() && std::equal(notice.values, notice.values + 6, found->second.values))
            continue;
        s.scrollNotified[handle.index] = notice;
        const auto handlers = s.handlers.find(handle.index);
        if (handlers != s.handlers.end() && handlers->second.onScroll)
        {
            // A copy: the handler may change the handler map.
            const auto callback = handlers->second.onScroll;
            callback(Vec2{notice.values[0], notice.values[1]});
        }
    }
    return s.layoutPending != 0;
}
} // namespace Quillfern::UI
