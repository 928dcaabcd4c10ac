// Localized string tables in the platform's .strings format, and the list of
// languages the user asked for. Plain C++, no GUI.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Files larger than this are refused: a string table is a few kilobytes, and
// a bound keeps a damaged or hostile file from taking the process's memory.
inline constexpr size_t kStringsFileMaxSize = 1024 * 1024;

// Reads a .strings file: `"key" = "value";` entries, /* */ and // comments,
// the backslash escapes, unquoted words of plain characters, and `"key";`
// (the value is the key). The text is UTF-8 (a byte-order mark is optional),
// or UTF-16 in either byte order with its byte-order mark. A key given twice
// keeps its last value. Keys and values come out as UTF-8.
//
// On success `out` is replaced by the table and true is returned. On failure
// `out` is left as it was, and `error` says what is wrong and on which line.
bool ParseStringsFile(const void* data, size_t size, std::map<std::string, std::string>& out,
                      std::string& error);

// The languages to look for, best first, from LANGUAGE (a colon-separated
// list), then the messages locale in effect (LC_ALL, else LC_MESSAGES, else
// LANG). A locale "de_DE.UTF-8" gives "de_DE" and then "de", so a regional
// table wins where one exists. "C", "POSIX", empty and malformed names are
// skipped; each language appears once; "en" is always in the list, last
// unless the user named it earlier. Every name is letters, digits and one
// underscore, so it is safe to use in a folder name such as "de.lproj".
std::vector<std::string> PreferredLanguagesFromEnvironment();
