// Numbers in formats and controls follow the platform's fixed rule, a point
// as the decimal mark, even when the C library's locale (which Qt sets from
// the user's) is German, whose decimal mark is a comma.
#include "TestClasses.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A German UTF-8 locale made for this run with localedef, in a folder of its
// own (LOCPATH), so the test needs no locale installed on the machine.
class GermanLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char folder[] = "/tmp/orlet-locale-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    sFolder = folder;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + sFolder + "/de_DE.UTF-8' >/dev/null 2>&1";
    sMade = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    if (!sFolder.empty()) std::system(("rm -rf '" + sFolder + "'").c_str());
  }

  void SetUp() override {
    if (!sMade) GTEST_SKIP() << "localedef could not make de_DE.UTF-8 (package locales)";
    const char* old = std::getenv("LOCPATH");
    fOldLocpath = old != nullptr ? old : "";
    fHadLocpath = old != nullptr;
    setenv("LOCPATH", sFolder.c_str(), 1);
    fOldLocale = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 48.0);
    ASSERT_STREQ(text, "48,0") << "the C library does not format in German";
  }
  void TearDown() override {
    if (!fOldLocale.empty()) std::setlocale(LC_ALL, fOldLocale.c_str());
    if (fHadLocpath) {
      setenv("LOCPATH", fOldLocpath.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
  }

  static inline std::string sFolder;
  static inline bool sMade = false;
  std::string fOldLocale, fOldLocpath;
  bool fHadLocpath = false;
};

}  // namespace

TEST_F(GermanLocale, FormatsWriteAPoint) {
  struct Case {
    const char* format;
    double value;
    const char* expected;
  };
  for (const Case& c : {Case{"Streaming at %.1f kHz", 48.0, "Streaming at 48.0 kHz"},
                        Case{"%f", 44.099998474121094, "44.099998"}, Case{"%g", 0.5, "0.5"},
                        Case{"%'.2f", 1234.5, "1234.50"}, Case{"%e", -0.0625, "-6.250000e-02"}}) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(NSString::stringWithFormat(c.format, c.value).UTF8String(), c.expected);
  }
}

TEST_F(GermanLocale, ControlsReadAndWriteAPoint) {
  NSSlider slider;
  slider.setMinValue(-64);
  slider.setMaxValue(12);
  slider.setStringValue("0.5");
  EXPECT_EQ(slider.floatValue(), 0.5f);
  slider.setStringValue("-10.25");
  EXPECT_EQ(slider.floatValue(), -10.25f);
  EXPECT_EQ(slider.stringValue().UTF8String(), "-10.25");

  NSTextField field;
  field.setStringValue("0.5");
  EXPECT_EQ(field.doubleValue(), 0.5);
  EXPECT_EQ(field.floatValue(), 0.5f);
  field.setDoubleValue(-41.5);
  EXPECT_EQ(field.stringValue().UTF8String(), "-41.5");
  EXPECT_EQ(field.doubleValue(), -41.5);
}
