#pragma once
// Lang: the game's texts in one of three languages, from one string table ("key,en,ru,zh"). Lookups
// fall back to English and then to the key itself, so a missing row shows its key instead of nothing.
// Views returned here point into the table and live as long as it does.
//
//   Lang::SetStringTable(table);             // the load screen, once
//   Lang::SetLanguage(Lang::SystemLanguage());
//   label.SetText(Lang::Get("signin_button"));
//
// Main thread only; two process-wide values without locking.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
class StringTableAsset;
struct UINode;
}

enum class Language : uint8_t
{
    English = 0,
    Russian = 1,
    Chinese = 2,
};

namespace Lang
{
void SetStringTable(const Quillfern::StringTableAsset* table);
const Quillfern::StringTableAsset* GetStringTable();
// Also tells the engine's localization the language's column code ("en", "ru" or "zh").
void SetLanguage(Language language);
Language Current();
// The system's interface language: exactly "ru" is Russian, exactly "zh" Chinese, anything else English.
Language SystemLanguage();
// TARNHOLM_LANG when set and not empty ("ru", "zh" exactly; anything else English), else the fallback.
Language FromEnvironment(Language fallback);

// The table's column code, the code web addresses carry, and the name the game server is told.
std::string_view ColumnCode(Language language);
std::string_view WebCode();
std::string_view LanguageName();

std::string_view Get(std::string_view key);
// The key's cell in that language's column, no fallback; empty without table, column or key.
std::string_view TranslateIn(std::string_view key, Language language);

// Replaces every key of the table that occurs in text by its translation in the current language
// (no English fallback; empty translations skipped), keys in row order, each occurrence scanned left to
// right and resumed after the inserted text. True when the text changed. The UI's tree translation
// runs this over each text element.
bool TranslateText(std::string& text);
// TranslateText over every game text element at or under root, in the order the widgets were made; a text
// that comes out unchanged is not written back. Screens built from documents run it once when built.
// Defined with the game's UI layer (LangTranslate.cpp, in the game library).
void Translate(const Quillfern::UINode& root);

// Keys that TranslateText would rewrite inside another text: a key occurring in a later row's key, or in an
// earlier row's translation (keys are replaced in row order, so a longer key holding a shorter one comes
// first). One line per clash ("'KEY' occurs in key 'OTHER', which comes later" or "'KEY' occurs in the
// LANG text of 'OTHER', which comes earlier"); empty for a table whose keys are safe markers.
std::vector<std::string> FindKeyClashes(const Quillfern::StringTableAsset& table);
} // namespace Lang
