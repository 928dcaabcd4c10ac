// The Uninstaller's own string tables: every key the flow looks up has an
// English and a German text (a missing key would show as the key itself),
// and the German table is a translation, not a copy.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

const char* const kKeys[] = {"necessaryToRestart", "chanceToSave",   "sharedWarningTitle", "sharedWarningMessage",
                             "proceedButton",      "cancelButton",   "okButton",           "errorTemplate",
                             "tryAgain",           "uninstallSucceeded", "restartMessage", "restartButton",
                             "quitButton"};

// The texts of the real Uninstaller.app in one language.
std::map<std::string, std::string> Texts(const char* language) {
  const std::string saved = std::getenv("LANGUAGE") != nullptr ? std::getenv("LANGUAGE") : "";
  setenv("LANGUAGE", language, 1);
  std::map<std::string, std::string> texts;
  // A fresh bundle object picks its language on first use.
  std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(UNINSTALLER_APP);
  if (bundle) {
    EXPECT_EQ(bundle->localization(), language);
    for (const char* key : kKeys) texts[key] = bundle->localizedStringForKey(key, NSString(), NSString()).UTF8String();
  }
  setenv("LANGUAGE", saved.c_str(), 1);
  return texts;
}

}  // namespace

TEST(UninstallerStrings, EveryKeyHasAnEnglishAndAGermanText) {
  const auto english = Texts("en");
  const auto german = Texts("de");
  ASSERT_FALSE(english.empty()) << "no bundle at " << UNINSTALLER_APP;
  for (const char* key : kKeys) {
    SCOPED_TRACE(key);
    EXPECT_NE(english.at(key), key);
    EXPECT_NE(german.at(key), key);
    if (std::string(key) != "okButton") {
      EXPECT_NE(german.at(key), english.at(key));
    }
  }
  // The error title is a format with exactly one long integer.
  for (const auto* texts : {&english, &german}) {
    const std::string& format = texts->at("errorTemplate");
    EXPECT_NE(format.find("%ld"), std::string::npos) << format;
    EXPECT_EQ(format.find('%'), format.rfind('%')) << format;
  }
}
