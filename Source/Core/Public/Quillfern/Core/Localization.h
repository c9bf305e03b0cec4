#pragma once
// Localization: the text of a key in the current language, for the UI and the game.
//
// The current language is the system's user-interface language until the game calls SetLanguage.
// Every language name is normalized to one tag form (en, en-US, zh-Hant-TW, es-419). A lookup walks the
// fallback chain (the language, its Chinese script variant, its shorter prefixes, then the project's
// default language and its prefixes) and, per language, the tables added with AddTable (newest first)
// and then every string table of the content (in the asset database's order). A text of the current
// language in any table therefore beats a fallback language's text in an earlier table.
//
//   if (Localization::GetRevision() != lastRevision) { relocalize every label; lastRevision = ... }
//   std::string title = Localization::LocalizeOrKey("menu.title");
//
// The state is created on first use and lives until Shutdown (called by the asset database's
// Terminate); it holds one reference on every content table it found. Main thread only.

#include <Quillfern/Core/Reflect.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quillfern
{
// The "Localization" settings category (Project scope): the language every lookup falls back to.
struct LocalizationSettings
{
    QF_REFLECTED_STRUCT(LocalizationSettings)

    std::string defaultLanguage = "en";
};

namespace Localization
{
// Cuts a locale name at '.' or '@', trims blanks and writes the subtags joined by '-': the first in
// lower case, two-letter ones (regions) in upper case, four-letter ones (scripts) in title case, others
// unchanged. "C", "POSIX" and blank text give the empty tag.
std::string NormalizeLanguageTag(std::string_view text);
// Appends the tag, its Chinese script variant (zh-CN/zh-SG: zh-Hans, zh-TW/zh-HK/zh-MO: zh-Hant) and its
// shorter prefixes, each unless empty or already present.
void AppendLanguageChain(std::string_view tag, std::vector<std::string>& chain);

// Sets the current language (normalized) and stops following the system language.
void SetLanguage(std::string_view language);
// The current language follows the system's user-interface language again.
void FollowSystemLanguage();
std::string GetLanguage();
// The normalized system language, read once per state; empty when it can't be read.
std::string GetSystemLanguage();
// The "Localization" category's defaultLanguage, normalized; "en" when the category can't be had.
std::string GetDefaultLanguage();
// The languages a lookup tries now, in order.
std::vector<std::string> GetLanguageChain();

// The first non-empty text of the key along the chain; false (out untouched) when none or the key is empty.
bool Localize(std::string_view key, std::string& out);
// The text, or a copy of the key.
std::string LocalizeOrKey(std::string_view key);
// Moves whenever the language, the table lists or any listed table's contents change (wrapping u32).
uint32_t GetRevision();

// Searches the string table (object handle) before every other; 0, stale handles and objects that are
// not string tables are ignored. The caller keeps the table alive.
void AddTable(uint64_t table);
void RemoveTable(uint64_t table);
// Drops the content tables and loads every string table the asset database lists again.
void ReloadTables();
// Frees the state and gives back the references it held; the next use starts a fresh state.
void Shutdown();
} // namespace Localization
} // namespace Quillfern
