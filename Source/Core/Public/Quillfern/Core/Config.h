#pragma once
// INI documents: ordered sections of ordered key/value strings. The text is handled as bytes; section
// names and keys compare exactly (case matters). The parser skips bad lines with one warning each and
// never fails; typed getters fall back to the caller's default when a value does not read completely.
//
//   Config config;
//   config.Load("project://ProjectSettings.ini");
//   const int64_t width = config.GetInt("Screen", "width", 1280);
//   config.SetBool("Screen", "vsync", true);
//   config.Save(path);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
struct ConfigEntry
{
    std::string key;   // never empty when produced by the parser
    std::string value; // stored without surrounding quotes
};

struct ConfigSection
{
    std::string name; // empty: the unnamed section holding keys written before any header
    std::vector<ConfigEntry> entries;

    bool Has(std::string_view key) const;
    const ConfigEntry* FindEntry(std::string_view key) const;
    ConfigEntry* FindEntry(std::string_view key);
};

class Config
{
public:
    // Replaces the whole content with the sections parsed from the text. Bad lines are logged (WARN,
    // category "Core") and skipped.
    void Parse(std::string_view text);
    // The canonical text: sections separated by one blank line, entries as "key = value".
    std::string ToText() const;

    // Reads and parses the file when it exists and can be read; otherwise false, document unchanged.
    bool Load(std::string_view path);
    // Replaces the file with ToText through a temporary file, so an interrupted save never leaves a
    // truncated document behind. False when the file was not written.
    bool Save(std::string_view path) const;

    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int64_t GetInt(std::string_view section, std::string_view key, int64_t defaultValue) const;
    double GetFloat(std::string_view section, std::string_view key, double defaultValue) const;
    bool GetBool(std::string_view section, std::string_view key, bool defaultValue) const;

    void SetString(std::string_view section, std::string_view key, std::string_view value);
    void SetBool(std::string_view section, std::string_view key, bool value);
    void SetInt(std::string_view section, std::string_view key, int64_t value);
    // Stores the shortest text that reads back to the same double (1.0 as "1", 1e21 as "1e+21").
    void SetFloat(std::string_view section, std::string_view key, double value);

    bool Has(std::string_view section, std::string_view key) const;
    bool Remove(std::string_view section, std::string_view key);
    const std::string* Find(std::string_view section, std::string_view key) const;
    const ConfigSection* FindSection(std::string_view name) const;
    ConfigSection* FindSection(std::string_view name);
    bool RemoveSection(std::string_view name);
    // Appends a missing section; the unnamed section is always kept first, so it is added before the
    // first named section of an empty document.
    ConfigSection& GetOrAddSection(std::string_view name);
    void Clear();

    const std::vector<ConfigSection>& GetSections() const { return Sections; }

    // Lenient readers shared with the settings service: the whole text must read as the type.
    static bool TryParseInt(std::string_view text, int64_t& value);
    static bool TryParseFloat(std::string_view text, double& value);
    static bool TryParseBool(std::string_view text, bool& value);

private:
    std::vector<ConfigSection> Sections;
};
} // namespace Quillfern
