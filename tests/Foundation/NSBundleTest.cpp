// Bundles over real folders: resources, auxiliary programs and localized
// string tables in the platform's strings format.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Parent folders come first because ofstream creates none. The temporary stream closes at the end
// of its statement, so the bytes are on file when the function returns.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// UTF-16 little endian with its byte-order mark, as editors save tables.
std::string Utf16LE(const std::u16string& text) {
  std::string bytes = "\xff\xfe";
  // The low byte goes first: é, 0x00E9, becomes E9 00.
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xff));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Sets one environment variable for the length of a scope, or unsets it when value is null, and
// puts the earlier state back on destruction. The name is kept as a pointer, so it must outlive
// the object; the tests pass literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : fName(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) fOld = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (fOld) ::setenv(fName, fOld->c_str(), 1); else ::unsetenv(fName);
  }

 private:
  const char* fName;
  // Empty means the variable was not set, which the destructor restores with unsetenv; a variable
  // set to an empty text is restored as such.
  std::optional<std::string> fOld;
};

class NSBundleTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    fRoot = fs::temp_directory_path() / ("nsbundle-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown can leave a folder behind, and its process id can come round
    // again.
    fs::remove_all(fRoot);
    fBundle = fRoot / "Test.prefPane";
    WriteFile(fBundle / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.test</string>\n"
              "\t<key>CFBundleExecutable</key>\n\t<string>Test</string>\n"
              "\t<key>NSPrincipalClass</key>\n\t<string>TestPane</string>\n"
              "</dict>\n</plist>\n");
    // WriteFile gives no execute permission, so the lookup of Helper has to succeed on a plain
    // file.
    WriteFile(fBundle / "Contents/MacOS/Helper", "#!/bin/sh\n");
    WriteFile(fBundle / "Contents/Resources/about.html", "<p>about</p>");
    // The text is escaped twice. The compiler turns \\n into \n and \\U00e9 into \U00e9, and the
    // strings parser must turn these into a line break and é.
    WriteFile(fBundle / "Contents/Resources/en.lproj/Localizable.strings",
              Utf16LE(u"/* status */\n\"DriverConnectedStatus\" = \"Connected\";\n"
                      u"\"Quoted\" = \"Say \\\"hi\\\"\\n\\tnow \\U00e9\";\n"
                      u"\"Greeting\" = \"Hello\";\n"));
    // Unlike the English table this one is plain single-byte text without a byte-order mark. It
    // has no Greeting, which the German test relies on.
    WriteFile(fBundle / "Contents/Resources/de.lproj/Localizable.strings",
              "\"DriverConnectedStatus\" = \"Verbunden\";\n// only this one\n");
    WriteFile(fBundle / "Contents/Resources/de.lproj/about.html", "<p>über</p>");
    // The value after the equals sign is missing, so the table as a whole must fail to parse.
    WriteFile(fBundle / "Contents/Resources/en.lproj/Broken.strings", "\"a\" = ;\n");
  }
  void TearDown() override { fs::remove_all(fRoot); }

  fs::path fRoot;
  fs::path fBundle;
};

}  // namespace

TEST_F(NSBundleTest, FindsResourcesProgramsAndInfo) {
  // By the usual locale rules LC_ALL outranks LC_MESSAGES, so the latter can stay as the machine
  // has it. C names no language, which leads to the English folder.
  ScopedEnv language("LANGUAGE", nullptr), all("LC_ALL", "C"), lang("LANG", nullptr);
  auto bundle = NSBundle::bundleWithPath(fBundle.string());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->bundleIdentifier().UTF8String(), "com.example.test");
  EXPECT_EQ(bundle->pathForResource("about", "html").UTF8String(),
            (fBundle / "Contents/Resources/about.html").string());
  EXPECT_TRUE(bundle->pathForResource("missing", "html").isNil());
  EXPECT_EQ(bundle->pathForAuxiliaryExecutable("Helper").UTF8String(),
            (fBundle / "Contents/MacOS/Helper").string());
  EXPECT_TRUE(bundle->pathForAuxiliaryExecutable("PruneMIDI").isNil());
  EXPECT_EQ(bundle->principalClassName().UTF8String(), "TestPane");
  // A folder that does not exist gives a null bundle, which is why the tests assert on the pointer
  // before using it.
  EXPECT_EQ(NSBundle::bundleWithPath((fRoot / "nothing").string()), nullptr);
}

TEST_F(NSBundleTest, EnglishTableInUtf16WithEscapesAndMissingKeys) {
  ScopedEnv language("LANGUAGE", nullptr), all("LC_ALL", "C"), lang("LANG", nullptr);
  auto bundle = NSBundle::bundleWithPath(fBundle.string());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->localization(), "en");
  EXPECT_EQ(bundle->localizedStringForKey("DriverConnectedStatus", NSString(), NSString()).UTF8String(),
            "Connected");
  EXPECT_EQ(bundle->localizedStringForKey("Quoted", NSString(), NSString()).UTF8String(),
            "Say \"hi\"\n\tnow é");
  // A missing key gives the key, or the default value when there is one.
  EXPECT_EQ(bundle->localizedStringForKey("NoSuchKey", NSString(), NSString()).UTF8String(), "NoSuchKey");
  EXPECT_EQ(bundle->localizedStringForKey("NoSuchKey", "Fallback", NSString()).UTF8String(), "Fallback");
  // An empty default counts as none, so the key comes back here too.
  EXPECT_EQ(bundle->localizedStringForKey("NoSuchKey", "", NSString()).UTF8String(), "NoSuchKey");
  // A table that does not parse counts as empty.
  EXPECT_EQ(bundle->localizedStringForKey("a", NSString(), "Broken").UTF8String(), "a");
  EXPECT_EQ(bundle->localizedStringForKey("Greeting", NSString(), "NoSuchTable").UTF8String(), "Greeting");
}

TEST_F(NSBundleTest, ChosenLanguageComesFromTheEnvironmentInOrder) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  };
  // Null unsets a variable. In the second row LC_ALL=de_DE.UTF-8 has to beat LANG=en_US.UTF-8, and
  // region and encoding must be dropped to reach de.lproj; de_AT and de_CH get there the same way.
  const Case cases[] = {
      {"de", nullptr, nullptr, nullptr, "Verbunden"},
      {nullptr, "de_DE.UTF-8", nullptr, "en_US.UTF-8", "Verbunden"},
      {nullptr, nullptr, "de_AT", "en_US", "Verbunden"},
      {nullptr, nullptr, nullptr, "de_CH.UTF-8", "Verbunden"},
      {"fr:en", nullptr, nullptr, "de_DE", "Connected"},  // LANGUAGE first; no fr.lproj
      {nullptr, nullptr, nullptr, "fr_FR", "Connected"},   // falls back to English
  };
  for (const Case& c : cases) {
    // The trace prints LANGUAGE and LANG but not the two LC_ variables, so the second row shows as
    // "- en_US.UTF-8".
    SCOPED_TRACE(testing::Message() << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-"));
    ScopedEnv language("LANGUAGE", c.language), all("LC_ALL", c.lcAll),
        messages("LC_MESSAGES", c.lcMessages), lang("LANG", c.lang);
    // The bundle is made while the row's variables are in force, and they stay so through the
    // lookup.
    auto bundle = NSBundle::bundleWithPath(fBundle.string());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->localizedStringForKey("DriverConnectedStatus", NSString(), NSString()).UTF8String(),
              c.expected);
  }
}

TEST_F(NSBundleTest, GermanTableLacksAKeyAndLocalizedResourcesWin) {
  // LC_MESSAGES and LANG keep the machine's values; the test passes anywhere only because LANGUAGE
  // is consulted before them.
  ScopedEnv language("LANGUAGE", "de"), all("LC_ALL", nullptr);
  auto bundle = NSBundle::bundleWithPath(fBundle.string());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->localization(), "de");
  // The chosen language's table is the one used: no English fallback per key.
  EXPECT_EQ(bundle->localizedStringForKey("Greeting", NSString(), NSString()).UTF8String(), "Greeting");
  // about.html exists both directly in Resources and in de.lproj, and the localized copy must be
  // found first. The English test gets the other one because en.lproj has none.
  EXPECT_EQ(bundle->pathForResource("about", "html").UTF8String(),
            (fBundle / "Contents/Resources/de.lproj/about.html").string());
}

TEST_F(NSBundleTest, LoadingABundleWithoutALibraryFails) {
  auto bundle = NSBundle::bundleWithPath(fBundle.string());
  ASSERT_NE(bundle, nullptr);
  std::string error;
  EXPECT_FALSE(bundle->load(&error));  // Contents/MacOS/Test does not exist
  EXPECT_FALSE(error.empty());
  // Info.plist names TestPane, yet a name alone gives no class: without a loaded library the
  // result is null.
  EXPECT_EQ(bundle->principalClass(), nullptr);
}

TEST_F(NSBundleTest, ATranslationWhoseConversionsDifferGivesTheBuiltInText) {
  // The caller formats what it gets with the built-in text's arguments: a
  // translation that reads them as other kinds would misread the stack.
  WriteFile(fBundle / "Contents/Resources/en.lproj/Formats.strings",
            "\"Rate\" = \"Streaming at %.1f kHz\";\n"
            "\"Pair\" = \"%@ of %@\";\n"
            "\"Count\" = \"%d files\";\n"
            "\"Plain\" = \"Connected\";\n");
  // These tables are added to the fixture before the bundle is made. Alone is left out of the
  // English table on purpose of the last two cases, where only the caller's value can serve for
  // comparison.
  WriteFile(fBundle / "Contents/Resources/de.lproj/Formats.strings",
            "\"Rate\" = \"Streaming at %s kHz\";\n"
            "\"Pair\" = \"%2$@ von %1$@\";\n"
            "\"Count\" = \"%s Dateien\";\n"
            "\"Plain\" = \"Verbunden %@\";\n"
            "\"Alone\" = \"Nur %s\";\n");
  ScopedEnv language("LANGUAGE", "de"), all("LC_ALL", nullptr);
  auto bundle = NSBundle::bundleWithPath(fBundle.string());
  ASSERT_NE(bundle, nullptr);
  // A null value is passed on as a nil default. For Rate the German %s disagrees with the English
  // %.1f, so the English text is returned; for Pair the positions 2 and 1 swap but both stay
  // objects, so the German text stands.
  const struct {
    const char* key;
    const char* value;
    const char* expected;
  } kCases[] = {
      {"Rate", nullptr, "Streaming at %.1f kHz"},  // %s for a double
      {"Pair", nullptr, "%2$@ von %1$@"},          // reordered, same kinds: kept
      {"Count", nullptr, "%d files"},              // a C string for an int
      {"Plain", nullptr, "Connected"},             // an argument the caller never passes
      {"Alone", "Only %d", "Only %d"},             // no English entry: the caller's text
      {"Alone", nullptr, "Nur %s"},                // nothing to compare with
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(bundle->localizedStringForKey(c.key, c.value ? NSString(c.value) : NSString(), "Formats").UTF8String(),
              c.expected);
  }
  // The returned text is put to use with a real double: 44.1 through %.1f gives 44.1. Had the
  // German %s come back, the formatter would have taken the number for a pointer.
  const NSString rate = bundle->localizedStringForKey("Rate", NSString(), "Formats");
  EXPECT_EQ(NSString::stringWithFormat(rate, 44.1).UTF8String(), "Streaming at 44.1 kHz");
}
