#include <Quillfern/Core/Config.h>

#include <Quillfern/Core/FileSystem.h>
#include <Quillfern/Core/Log.h>

#include <charconv>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

namespace Quillfern
{
namespace
{
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Quotes keep the bytes that parsing trims from a value's ends. Beyond tab and space, a carriage
// return is quoted too: a value that starts or ends with one would otherwise lose it.
bool NeedsQuotes(std::string_view value)
{
    if (value.empty())
        return false;
    const char first = value.front();
    const char last = value.back();
    return first == '\t' || first == ' ' || first == '"' || first == '\r' || last == ' ' || last == '\t' ||
           last == '\r';
}

// A line feed inside a name, key or value would end the line early and let the rest read as further
// entries or sections, so the writer turns it into a space: each entry stays one line.
void AppendSingleLine(std::string& out, std::string_view text)
{
    for (const char c : text)
        out.push_back(c == '\n' ? ' ' : c);
}

bool HasLineBreak(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// The UTF-8 byte-order mark, skipped at the start of a text.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Parse sees every key once per line, so it indexes what it has built instead of searching the
// vectors: a document with many keys stays linear to read.
struct ParseIndex
{
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Map = std::unordered_map<std::string, size_t, Hash, std::equal_to<>>;
    Map SectionByName;
    std::vector<Map> EntryByKey; // parallel to the document's sections
};
} // namespace

bool ConfigSection::Has(std::string_view key) const { return FindEntry(key) != nullptr; }

const ConfigEntry* ConfigSection::FindEntry(std::string_view key) const
{
    for (const ConfigEntry& entry : entries)
    {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

ConfigEntry* ConfigSection::FindEntry(std::string_view key)
{
    return const_cast<ConfigEntry*>(static_cast<const ConfigSection*>(this)->FindEntry(key));
}

void Config::Parse(std::string_view text)
{
    Clear();
    // Editors on Windows start UTF-8 files with a byte-order mark; read as text it would glue itself to the
    // first line and lose that line's section header.
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
        text.remove_prefix(ByteOrderMark.size());
    ParseIndex index;
    size_t currentSection = SIZE_MAX; // resolved on the first entry, so a headerless file gets ""
    std::string currentName;

    auto sectionIndex = [&](std::string_view name) -> size_t {
        auto found = index.SectionByName.find(name);
        if (found != index.SectionByName.end())
            return found->second;
        // Parsing starts from an empty document, so sections are only ever appended here (the unnamed
        // one first): positions already indexed never move.
        const size_t before = Sections.size();
        GetOrAddSection(name);
        for (size_t i = before; i < Sections.size(); ++i)
            index.SectionByName.emplace(Sections[i].name, i);
        index.EntryByKey.resize(Sections.size());
        return index.SectionByName.find(name)->second;
    };

    uint64_t lineNumber = 0;
    size_t position = 0;
    while (position < text.size())
    {
        size_t end = text.find('\n', position);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = Trim(text.substr(position, end - position));
        position = end + 1;
        ++lineNumber;

        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;

        if (line.front() == '[')
        {
            const size_t close = line.find(']');
            if (close == std::string_view::npos)
            {
                QF_LOG_WARN("Core", "Config: unterminated section header at line {0}. Skipping", lineNumber);
                continue;
            }
            currentName = Trim(line.substr(1, close - 1));
            currentSection = sectionIndex(currentName);
            continue;
        }

        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            QF_LOG_WARN("Core", "Config: no '=' at line {0}. Skipping", lineNumber);
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        if (key.empty())
        {
            QF_LOG_WARN("Core", "Config: empty key at line {0}. Skipping", lineNumber);
            continue;
        }
        std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);

        if (currentSection == SIZE_MAX)
            currentSection = sectionIndex(currentName);
        ConfigSection& section = Sections[currentSection];
        ParseIndex::Map& keys = index.EntryByKey[currentSection];
        auto found = keys.find(key);
        if (found != keys.end())
        {
            section.entries[found->second].value.assign(value);
            continue;
        }
        keys.emplace(std::string(key), section.entries.size());
        section.entries.push_back(ConfigEntry{std::string(key), std::string(value)});
    }
}

std::string Config::ToText() const
{
    std::string out;
    bool first = true;
    for (const ConfigSection& section : Sections)
    {
        if (section.name.empty() && section.entries.empty())
            continue;
        if (!first)
            out.push_back('\n');
        first = false;
        if (!section.name.empty())
        {
            out.push_back('[');
            AppendSingleLine(out, section.name);
            out.append("]\n");
        }
        for (const ConfigEntry& entry : section.entries)
        {
            AppendSingleLine(out, entry.key);
            out.append(" = ");
            if (HasLineBreak(entry.value))
            {
                std::string flat;
                AppendSingleLine(flat, entry.value);
                if (NeedsQuotes(flat))
                    out.append("\"").append(flat).append("\"");
                else
                    out.append(flat);
            }
            else if (NeedsQuotes(entry.value))
            {
                out.append("\"").append(entry.value).append("\"");
            }
            else
            {
                out.append(entry.value);
            }
            out.push_back('\n');
        }
    }
    // A first key that starts with the mark's bytes would lose them to the parser: one more mark in front
    // is the one it takes away.
    if (out.compare(0, ByteOrderMark.size(), ByteOrderMark) == 0)
        out.insert(0, ByteOrderMark);
    return out;
}

bool Config::Load(std::string_view path)
{
    // A status error (no permission on a folder on the way) means the file can't be read; the
    // document keeps what it held rather than the caller seeing an exception.
    bool exists = false;
    try
    {
        exists = FileSystem::Exists(path);
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!exists)
        return false;
    // An existing file that can't be read (a folder of that name, an I/O error) leaves the document
    // as it was: parsing "nothing" would empty it, and a later save would then wipe the file.
    std::string text;
    if (!FileSystem::TryReadText(path, text))
        return false;
    Parse(text);
    return true;
}

bool Config::Save(std::string_view path) const { return FileSystem::ReplaceText(path, ToText()); }

std::string Config::GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    const std::string* value = Find(section, key);
    return value != nullptr ? *value : std::string(defaultValue);
}

bool Config::TryParseInt(std::string_view text, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t parsed = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed, 10);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

bool Config::TryParseFloat(std::string_view text, double& value)
{
    if (text.empty())
        return false;
    double parsed = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = parsed;
    return true;
}

bool Config::TryParseBool(std::string_view text, bool& value)
{
    // The longest accepted word is five letters; anything longer is not a boolean word.
    if (text.empty() || text.size() > 5)
        return false;
    char lowered[5];
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(lowered, text.size());
    if (word == "1" || word == "on" || word == "yes" || word == "true")
    {
        value = true;
        return true;
    }
    if (word == "0" || word == "no" || word == "off" || word == "false")
    {
        value = false;
        return true;
    }
    return false;
}

int64_t Config::GetInt(std::string_view section, std::string_view key, int64_t defaultValue) const
{
    const std::string* text = Find(section, key);
    int64_t value = defaultValue;
    return text != nullptr && TryParseInt(*text, value) ? value : defaultValue;
}

double Config::GetFloat(std::string_view section, std::string_view key, double defaultValue) const
{
    const std::string* text = Find(section, key);
    double value = defaultValue;
    return text != nullptr && TryParseFloat(*text, value) ? value : defaultValue;
}

bool Config::GetBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    const std::string* text = Find(section, key);
    bool value = defaultValue;
    return text != nullptr && TryParseBool(*text, value) ? value : defaultValue;
}

void Config::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    ConfigSection& target = GetOrAddSection(section);
    if (ConfigEntry* entry = target.FindEntry(key))
    {
        entry->value.assign(value);
        return;
    }
    target.entries.push_back(ConfigEntry{std::string(key), std::string(value)});
}

void Config::SetBool(std::string_view section, std::string_view key, bool value)
{
    SetString(section, key, value ? "true" : "false");
}

void Config::SetInt(std::string_view section, std::string_view key, int64_t value)
{
    SetString(section, key, fmt::format("{}", value));
}

void Config::SetFloat(std::string_view section, std::string_view key, double value)
{
    SetString(section, key, fmt::format("{}", value));
}

bool Config::Has(std::string_view section, std::string_view key) const { return Find(section, key) != nullptr; }

bool Config::Remove(std::string_view section, std::string_view key)
{
    ConfigSection* target = FindSection(section);
    if (target == nullptr)
        return false;
    for (auto it = target->entries.begin(); it != target->entries.end(); ++it)
    {
        if (it->key == key)
        {
            target->entries.erase(it);
            return true;
        }
    }
    return false;
}

const std::string* Config::Find(std::string_view section, std::string_view key) const
{
    const ConfigSection* target = FindSection(section);
    if (target == nullptr)
        return nullptr;
    const ConfigEntry* entry = target->FindEntry(key);
    return entry != nullptr ? &entry->value : nullptr;
}

const ConfigSection* Config::FindSection(std::string_view name) const
{
    for (const ConfigSection& section : Sections)
    {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

ConfigSection* Config::FindSection(std::string_view name)
{
    return const_cast<ConfigSection*>(static_cast<const Config*>(this)->FindSection(name));
}

bool Config::RemoveSection(std::string_view name)
{
    for (auto it = Sections.begin(); it != Sections.end(); ++it)
    {
        if (it->name == name)
        {
            Sections.erase(it);
            return true;
        }
    }
    return false;
}

ConfigSection& Config::GetOrAddSection(std::string_view name)
{
    if (ConfigSection* existing = FindSection(name))
        return *existing;
    if (name.empty())
    {
        // The unnamed section is written without a header, so anywhere but first its keys would read
        // back into the section before it.
        Sections.insert(Sections.begin(), ConfigSection{});
        return Sections.front();
    }
    if (Sections.empty())
        Sections.push_back(ConfigSection{});
    Sections.push_back(ConfigSection{std::string(name), {}});
    return Sections.back();
}

void Config::Clear() { Sections.clear(); }
} // namespace Quillfern
