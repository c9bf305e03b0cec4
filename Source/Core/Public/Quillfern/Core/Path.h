#pragma once
// Pure functions on engine paths: UTF-8 byte strings with '/' as the separator.
//
// The normalised form has no backslash and no trailing '/', except that "/" alone keeps it. Nothing
// else changes: runs of '/', "." and ".." segments, drive letters and letter case stay as they are.
// Every function works byte by byte, never fails and never logs. Parent, FileName and Extension look
// only at '/', so they expect normalised input.

#include <string>
#include <string_view>

namespace Quillfern::Path
{
// Backslashes become '/', then trailing '/' are dropped while more than one byte remains:
// "C:\Games\X\" -> "C:/Games/X", "//" -> "/", "C:/" -> "C:", "a//b/" -> "a//b".
std::string Normalize(std::string_view path);
// A null pointer is the empty path.
std::string Normalize(const char* path);
void NormalizeInPlace(std::string& path);

// Normalize(base + "/" + part). Neither side is inspected: an empty base gives "/part", an empty part
// gives base without its trailing separators, and a part starting with '/' leaves a doubled separator.
std::string Join(std::string_view base, std::string_view part);
std::string Join(std::string_view base, const char* part);
// Appends '/' and part to base, then normalises base. part may be a view into base.
void JoinInPlace(std::string& base, std::string_view part);
void JoinInPlace(std::string& base, const char* part);

// The bytes before the last '/'; empty when there is none ("/abc" gives "").
std::string Parent(std::string_view path);
// The bytes after the last '/'; the whole path when there is none.
std::string FileName(std::string_view path);
// From the file name's last '.' to its end, dot included; empty when the file name has no '.' or its
// only '.' is its first byte (".profile" has no extension, "file." has ".").
std::string Extension(std::string_view path);
// True when the path starts with '/' or its second byte is ':' (a drive letter).
bool IsAbsolute(std::string_view path);
} // namespace Quillfern::Path
