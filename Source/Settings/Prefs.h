#pragma once
// Prefs: the game's own per-user preferences, one INI file "Prefs.ini" with the single section "Prefs",
// in the folder "Tarnholm" under the local application-data folder. Every change is written at once.
//
// The file holds the sign-in refresh token, so the folder is made private to the user (0700) and the
// file is written private (0600) through a temporary file that replaces the old one by rename: a crash
// mid-save leaves the previous file whole, and no other account can read the token. No value is ever
// logged.
//
//   if (Prefs::GetInt("vsync", 1) == 1) ...
//   Prefs::SetString("refreshToken", token); // false when the file could not be written
//
// Main thread only; the state is created on first use.
#include <cstdint>
#include <string>
#include <string_view>

namespace Prefs
{
// Loads the file once per process; every other call does this first.
void Load();
bool Has(std::string_view key);
std::string GetString(std::string_view key, std::string_view defaultValue);
int64_t GetInt(std::string_view key, int64_t defaultValue);
double GetFloat(std::string_view key, double defaultValue);
// Set the key and save; the result is whether the file was written. A value holding a line break
// could not be read back as one value (it would split into other keys), so it is refused: false and
// nothing changes.
bool SetString(std::string_view key, std::string_view value);
bool SetInt(std::string_view key, int64_t value);
bool SetFloat(std::string_view key, double value);
// Removes the key and saves when it was present (the result is whether the file was written); false
// without writing when it was absent.
bool Remove(std::string_view key);
// The file's path ("" before the first Load).
const std::string& Path();
// Forgets the loaded document, so the next call reads the folder and file anew (tools and tests that
// change LOCALAPPDATA).
void Unload();
} // namespace Prefs
