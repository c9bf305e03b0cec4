// Parses arbitrary bytes, writes the canonical text and parses that again: the canonical text must
// read back to the same document, and writing it again must give the same text.
#include <Quillfern/Core/Config.h>
#include <Quillfern/Core/Log.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Quillfern;

namespace
{
// The unnamed section exists only to hold keys; when it holds none it is not written, so it does not
// take part in the comparison.
bool SameDocument(const Config& a, const Config& b)
{
    auto skipEmptyUnnamed = [](const Config& config) {
        const auto& sections = config.GetSections();
        return !sections.empty() && sections.front().name.empty() && sections.front().entries.empty() ? 1u : 0u;
    };
    const auto& left = a.GetSections();
    const auto& right = b.GetSections();
    size_t i = skipEmptyUnnamed(a);
    size_t j = skipEmptyUnnamed(b);
    if (left.size() - i != right.size() - j)
        return false;
    for (; i < left.size(); ++i, ++j)
    {
        if (left[i].name != right[j].name || left[i].entries.size() != right[j].entries.size())
            return false;
        for (size_t e = 0; e < left[i].entries.size(); ++e)
        {
            if (left[i].entries[e].key != right[j].entries[e].key ||
                left[i].entries[e].value != right[j].entries[e].value)
                return false;
        }
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bad lines warn; the fuzzer only cares about the documents.
    Log::SetLevel(static_cast<int32_t>(LogLevel::Fatal));
    Config first;
    first.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = first.ToText();

    Config second;
    second.Parse(text);
    if (!SameDocument(first, second) || second.ToText() != text)
        std::abort();

    // Typed reads of arbitrary values must never fail.
    for (const ConfigSection& section : first.GetSections())
    {
        for (const ConfigEntry& entry : section.entries)
        {
            (void)first.GetInt(section.name, entry.key, 0);
            (void)first.GetFloat(section.name, entry.key, 0.0);
            (void)first.GetBool(section.name, entry.key, false);
        }
    }
    return 0;
}
