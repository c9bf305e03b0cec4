#include "UI/Lang.h"

#include "OS/OS.h"

#include <Quillfern/Core/Localization.h>
#include <Quillfern/Core/StringTableAsset.h>

#include <cstdlib>

namespace
{
const Quillfern::StringTableAsset* LangTable = nullptr;
Language LangCurrent = Language::English;

Language LangFromCode(std::string_view code)
{
    if (code == "ru")
        return Language::Russian;
    if (code == "zh")
        return Language::Chinese;
    return Language::English;
}
} // namespace

namespace Lang
{
void SetStringTable(const Quillfern::StringTableAsset* table) { LangTable = table; }
const Quillfern::StringTableAsset* GetStringTable() { return LangTable; }

void SetLanguage(Language language)
{
    LangCurrent = language;
    Quillfern::Localization::SetLanguage(ColumnCode(language));
}

Language Current() { return LangCurrent; }

Language SystemLanguage() { return LangFromCode(OS::UserLanguage()); }

Language FromEnvironment(Language fallback)
{
    const char* value = std::getenv("TARNHOLM_LANG");
    if (value == nullptr || *value == '\0')
        return fallback;
    return LangFromCode(value);
}

std::string_view ColumnCode(Language language)
{
    switch (language)
    {
    case Language::Russian: return "ru";
    case Language::Chinese: return "zh";
    default: return "en";
    }
}

std::string_view WebCode()
{
    switch (LangCurrent)
    {
    case Language::Russian: return "ru";
    case Language::Chinese: return "cn";
    default: return "en";
    }
}

std::string_view LanguageName()
{
    switch (LangCurrent)
    {
    case Language::Russian: return "Russian";
    case Language::Chinese: return "Chinese";
    default: return "English";
    }
}

std::string_view TranslateIn(std::string_view key, Language language)
{
    if (LangTable == nullptr)
        return {};
    const int32_t column = LangTable->FindLanguage(ColumnCode(language));
    return column < 0 ? std::string_view() : LangTable->GetText(key, uint32_t(column));
}

std::string_view Get(std::string_view key)
{
    std::string_view text = TranslateIn(key, LangCurrent);
    if (text.empty())
        text = TranslateIn(key, Language::English);
    return text.empty() ? key : text;
}

bool TranslateText(std::string& text)
{
    if (LangTable == nullptr || text.empty())
        return false;
    const int32_t column = LangTable->FindLanguage(ColumnCode(LangCurrent));
    if (column < 0)
        return false;
    const std::string before = text;
    const auto& keys = LangTable->GetKeys();
    for (uint32_t row = 0; row < keys.size(); ++row)
    {
        const std::string_view key = keys[row];
        const std::string_view translation = LangTable->GetCell(row, uint32_t(column));
        if (key.empty() || translation.empty() || text.size() < key.size())
            continue;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
        {
            text.replace(at, key.size(), translation);
            at += translation.size();
        }
    }
    return text != before;
}

std::vector<std::string> FindKeyClashes(const Quillfern::StringTableAsset& table)
{
    // TranslateText replaces keys in row order. A key inside a later row's key would break that marker before
    // its own row is reached; a key inside an earlier row's translation would rewrite text already translated.
    // A key inside an earlier key, or inside a later row's translation, is never seen by the scan.
    std::vector<std::string> clashes;
    const auto& keys = table.GetKeys();
    const auto& languages = table.GetLanguages();
    for (uint32_t row = 0; row < keys.size(); ++row)
    {
        const std::string_view key = keys[row];
        if (key.empty())
            continue;
        for (uint32_t other = row + 1; other < keys.size(); ++other)
            if (std::string_view(keys[other]).find(key) != std::string_view::npos)
                clashes.push_back("'" + std::string(key) + "' occurs in key '" + std::string(keys[other]) +
                                  "', which comes later");
        for (uint32_t other = 0; other < row; ++other)
            for (uint32_t column = 0; column < languages.size(); ++column)
            {
                const std::string_view text = table.GetCell(other, column);
                if (text.find(key) != std::string_view::npos)
                    clashes.push_back("'" + std::string(key) + "' occurs in the " + std::string(languages[column]) +
                                      " text of '" + std::string(keys[other]) + "', which comes earlier");
            }
    }
    return clashes;
}
} // namespace Lang
