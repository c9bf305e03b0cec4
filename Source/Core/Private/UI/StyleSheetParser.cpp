// Style-sheet text into rules: selectors cut into tag, classes, id and pseudo-class, declarations kept as
// text until they are applied; two readers give tools the spans of declarations and blocks.
#include "StyleText.h"

#include <Quillfern/Core/Memory.h>
#include <Quillfern/Core/UIStyle.h>

#include <algorithm>
#include <vector>

namespace Quillfern::UI
{
namespace
{
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips white space and comments; an unterminated comment runs to the end.
size_t SkipSpaceAndComments(std::string_view text, size_t at)
{
    while (at < text.size())
    {
        if (IsSpace(text[at]))
            ++at;
        else if (text.compare(at, 2, "/*") == 0)
        {
            const size_t end = text.find("*/", at + 2);
            at = end == std::string_view::npos ? text.size() : end + 2;
        }
        else
            break;
    }
    return at;
}

struct DeclarationText
{
    std::string_view name;
    std::string_view value;
    size_t start = 0;
    size_t end = 0;
};

// Reads one block's declarations from `at` until a closing brace (consumed when `consumeBrace`) or the end.
// Returns where reading stopped: after the brace, or in front of it when it is not consumed.
template <typename Sink> size_t ReadBlock(std::string_view text, size_t at, bool consumeBrace, Sink&& sink)
{
    while (true)
    {
        at = SkipSpaceAndComments(text, at);
        if (at >= text.size())
            return at;
        if (text[at] == '}')
            return consumeBrace ? at + 1 : at;
        const size_t start = at;
        const size_t stop = FindAny(text, at, ':', ';', '}');
        if (stop == std::string_view::npos)
            return text.size(); // a name with no colon runs into the end
        if (text[stop] != ':')
        {
            at = text[stop] == ';' ? stop + 1 : stop;
            continue;
        }
        const std::string_view name = TrimStyleText(text.substr(start, stop - start));
        size_t valueEnd = FindAny(text, stop + 1, ';', '}', '}');
        if (valueEnd == std::string_view::npos)
            valueEnd = text.size();
        const std::string_view value = TrimStyleText(text.substr(stop + 1, valueEnd - stop - 1));
        at = valueEnd < text.size() && text[valueEnd] == ';' ? valueEnd + 1 : valueEnd;
        if (!name.empty())
            sink(DeclarationText{name, value, start, at});
    }
}

void ReadSelector(std::string_view selector, StyleRule& rule)
{
    size_t partStart = 0;
    while (partStart <= selector.size())
    {
        size_t partEnd = FindAny(selector, partStart + 1, '#', '.', ':');
        if (partEnd == std::string_view::npos)
            partEnd = selector.size();
        const std::string_view part = TrimStyleText(selector.substr(partStart, partEnd - partStart));
        partStart = partEnd;
        if (!part.empty())
        {
            const std::string_view rest = part.substr(1);
            switch (part[0])
            {
            case '#':
                rule.id = StyleHash(rest);
                rule.specificity += 100;
                break;
            case ':':
                if (rest == "hover")
                    rule.pseudo = 1;
                else if (rest == "active")
                    rule.pseudo = 2;
                else if (rest == "focus")
                    rule.pseudo = 3;
                else if (rest == "drop")
                    rule.pseudo = 4;
                else
                    rule.never = 1; // a state this language does not know: no element is in it
                rule.specificity += 10;
                break;
            case '.':
            {
                // Every class of a compound must match; the rule keeps each distinct one.
                const uint64_t hash = StyleHash(rest);
                uint64_t* end = rule.classHashes + rule.classCount;
                if (std::find(rule.classHashes, end, hash) == end)
                {
                    if (rule.classCount < kMaxRuleClasses)
                        rule.classHashes[rule.classCount++] = hash;
                    else
                        rule.never = 1; // a class it cannot check would be ignored: match nothing instead
                }
                rule.specificity += 10;
                break;
            }
            default:
                if (part != "*")
                {
                    rule.tag = StyleHash(part);
                    rule.specificity += 1;
                }
                break;
            }
        }
        if (partEnd >= selector.size())
            break;
    }
}

} // namespace

std::pmr::memory_resource* StyleRule::DefaultResource() { return Memory::GetResource(MemoryTag::UI); }

StyleRuleList MakeStyleRuleList() { return StyleRuleList(StyleRule::DefaultResource()); }

bool StyleRule::Matches(uint64_t elementTag, std::span<const uint64_t> elementClasses, uint64_t elementId,
                        uint8_t pseudoMask) const
{
    if (never || (tag != 0 && tag != elementTag) || (id != 0 && id != elementId))
        return false;
    if (pseudo != 0 && (pseudoMask & (1u << (pseudo - 1))) == 0)
        return false;
    for (uint8_t i = 0; i < classCount; ++i)
        if (std::find(elementClasses.begin(), elementClasses.end(), classHashes[i]) == elementClasses.end())
            return false;
    return true;
}

namespace StyleSheet
{
void Parse(StyleRuleList& rules, std::string_view text)
{
    // A block's declarations are gathered as views first, so each rule allocates its list once without
    // scanning the block twice.
    std::vector<DeclarationText> block;
    size_t at = 0;
    while (true)
    {
        at = SkipSpaceAndComments(text, at);
        const size_t brace = text.find('{', at);
        if (at >= text.size() || brace == std::string_view::npos)
            break;
        StyleRule& rule = rules.emplace_back();
        ReadSelector(TrimStyleText(text.substr(at, brace - at)), rule);
        block.clear();
        at = ReadBlock(text, brace + 1, true, [&block](const DeclarationText& d) { block.push_back(d); });
        rule.declarations.reserve(block.size());
        for (const DeclarationText& d : block)
        {
            StyleDeclaration& declaration = rule.declarations.emplace_back();
            declaration.nameHash = StyleHash(d.name);
            declaration.value.assign(d.value);
            declaration.hasVariable = d.value.find("var(") != std::string_view::npos ? 1 : 0;
        }
    }
    const auto bySpecificity = [](const StyleRule& a, const StyleRule& b) { return a.specificity < b.specificity; };
    if (!std::is_sorted(rules.begin(), rules.end(), bySpecificity))
        std::stable_sort(rules.begin(), rules.end(), bySpecificity);
}

size_t ParseDeclarationList(std::string_view text, std::vector<StyleDeclarationSpan>& out)
{
    out.clear();
    return ReadBlock(text, 0, false, [&out](const DeclarationText& d) {
        out.push_back({d.name, d.value, uint32_t(d.start), uint32_t(d.end - d.start)});
    });
}

size_t ParseOutline(std::string_view text, std::vector<StyleBlockOutline>& out)
{
    out.clear();
    size_t at = 0;
    while (true)
    {
        at = SkipSpaceAndComments(text, at);
        const size_t brace = text.find('{', at);
        if (at >= text.size() || brace == std::string_view::npos)
            return at;
        StyleBlockOutline& block = out.emplace_back();
        block.selector = TrimStyleText(text.substr(at, brace - at));
        const size_t end = ReadBlock(text, brace + 1, false, [&block](const DeclarationText& d) {
            block.declarations.push_back({d.name, d.value, uint32_t(d.start), uint32_t(d.end - d.start)});
        });
        block.body = text.substr(brace + 1, end - brace - 1);
        at = end < text.size() ? end + 1 : end;
    }
}
} // namespace StyleSheet
} // namespace Quillfern::UI
