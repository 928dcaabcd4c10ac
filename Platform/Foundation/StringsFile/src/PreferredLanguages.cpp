#include "StringsFile/StringsFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// "de_DE.UTF-8@euro" gives "de_DE" and "de"; "C", "POSIX" and anything that
// is not a language code (two or three letters) with an optional region
// (two to three letters or digits) give nothing. Language is lower case and
// region upper case, as the .lproj folders are named.
void AddLocale(std::string_view name, std::vector<std::string>& languages) {
  name = name.substr(0, name.find_first_of(".@"));
  const size_t underscore = name.find('_');
  std::string language(name.substr(0, underscore));
  std::string region(underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1));
  if (language.size() < 2 || language.size() > 3 || !std::all_of(language.begin(), language.end(), IsAsciiLetter))
    return;
  if (underscore != std::string_view::npos &&
      (region.size() < 2 || region.size() > 3 || !std::all_of(region.begin(), region.end(), IsAsciiAlnum)))
    return;
  for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
  auto add = [&](std::string entry) {
    if (std::find(languages.begin(), languages.end(), entry) == languages.end()) languages.push_back(std::move(entry));
  };
  if (!region.empty()) add(language + "_" + region);
  add(language);
}

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::vector<std::string> PreferredLanguagesFromEnvironment() {
  std::vector<std::string> languages;
  std::string_view list = Variable("LANGUAGE");
  while (!list.empty()) {
    const size_t colon = list.find(':');
    AddLocale(list.substr(0, colon), languages);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
  }
  // Only one of these is in effect, as for every other program: the first
  // that is set and not empty. LC_ALL=C therefore means English even when
  // LANG names another language.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view value = Variable(variable);
    if (value.empty()) continue;
    AddLocale(value, languages);
    break;
  }
  if (std::find(languages.begin(), languages.end(), "en") == languages.end()) languages.push_back("en");
  return languages;
}
