/*
 * Checks how PreferredLanguagesFromEnvironment() turns LANGUAGE, LC_ALL, LC_MESSAGES and LANG into
 * an ordered list of language names. Each table row holds the four values and the expected list. A
 * LocaleEnvironment puts the row into the process environment, the function reads it from there,
 * and the old state returns before the next row. The environment is shared by the whole process,
 * so the rows must run one after another.
 */
#include "StringsFile/StringsFile.h"

#include <gtest/gtest.h>

#include "EnvGuard.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets the four variables for one case (nullptr unsets) and puts back what
// the test process had.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
    Set("LANGUAGE", language);
    Set("LC_ALL", lcAll);
    Set("LC_MESSAGES", lcMessages);
    Set("LANG", lang);
  }

 private:
  // Null and empty are different inputs: null removes the variable, while "" leaves it set to
  // nothing, which the cases expect to be passed over like an unset one.
  void Set(const char* name, const char* value) {
    if (value)
      fEnv.Set(name, value);
    else
      fEnv.Unset(name);
  }
  orlettest::EnvGuard fEnv;
};

TEST(PreferredLanguages, FromTheEnvironmentInOrder) {
  using List = std::vector<std::string>;
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    List expected;
  };
  // In the de_AT row, de_AT brings its fallback de, de_DE then adds only itself, the empty entry
  // and C add nothing, and LANG repeats names already listed. In the en_GB row en is already
  // present as a fallback, so it stays ahead of fr and is not added again at the end.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, {"en"}},
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de", "en"}},
      {nullptr, nullptr, nullptr, "fr", {"fr", "en"}},
      {nullptr, nullptr, nullptr, "sr_RS@latin", {"sr_RS", "sr", "en"}},
      {nullptr, nullptr, nullptr, "C", {"en"}},
      {nullptr, nullptr, nullptr, "C.UTF-8", {"en"}},
      {nullptr, nullptr, nullptr, "POSIX", {"en"}},
      // The first locale variable set wins, as for every program.
      {nullptr, nullptr, "it_IT.UTF-8", "de_DE.UTF-8", {"it_IT", "it", "en"}},
      {nullptr, "ja_JP.UTF-8", "it_IT", "de_DE", {"ja_JP", "ja", "en"}},
      {nullptr, "C", nullptr, "de_DE.UTF-8", {"en"}},
      {nullptr, "", "", "de_DE.UTF-8", {"de_DE", "de", "en"}},
      // LANGUAGE comes first, each entry with its fallback, once each.
      {"fr_CA:de", nullptr, nullptr, "es_ES.UTF-8", {"fr_CA", "fr", "de", "es_ES", "es", "en"}},
      {"de_AT:de_DE::C", nullptr, nullptr, "de_DE.UTF-8", {"de_AT", "de", "de_DE", "en"}},
      {"en_GB:fr", nullptr, nullptr, nullptr, {"en_GB", "en", "fr"}},
      {"pt_br", nullptr, nullptr, nullptr, {"pt_BR", "pt", "en"}},
      {"", nullptr, nullptr, "es_419.UTF-8", {"es_419", "es", "en"}},
      // Names that are not locales never reach a folder name.
      {"../../etc:de/x:english:d:de_:de_DE_x", nullptr, nullptr, "x y", {"en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LANGUAGE=") + (c.language ? c.language : "(unset)") +
                 " LC_ALL=" + (c.lcAll ? c.lcAll : "(unset)") + " LC_MESSAGES=" +
                 (c.lcMessages ? c.lcMessages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
    // Has to stay alive across the call below, since its end puts the old values back.
    LocaleEnvironment environment(c.language, c.lcAll, c.lcMessages, c.lang);
    EXPECT_EQ(PreferredLanguagesFromEnvironment(), c.expected);
  }
}

}  // namespace
