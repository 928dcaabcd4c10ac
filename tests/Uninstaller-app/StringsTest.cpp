// The Uninstaller's own string tables: every key the flow looks up has an
// English and a German text (a missing key would show as the key itself),
// the German table is a translation, not a copy, and every text of the
// layout that is meant for people has a German entry, so a text added to
// the layout without its translation fails here.
#include "UninstallerController.h"

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMetaProperty>
#include <QtCore/QXmlStreamReader>
#include <QtWidgets/QWidget>

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kKeys[] = {"necessaryToRestart", "chanceToSave",   "sharedWarningTitle", "sharedWarningMessage",
                             "proceedButton",      "cancelButton",   "okButton",           "errorTemplate",
                             "tryAgain",           "removalFailed",  "uninstallSucceeded", "restartMessage",
                             "restartButton",      "quitButton",     "moreInfoButton",     "lessInfoButton"};

const std::string kResources = std::string(UNINSTALLER_APP) + "/Contents/Resources";

// Sets LANGUAGE for one scope and puts back what was there.
class Language {
 public:
  explicit Language(const char* language) {
    const char* saved = std::getenv("LANGUAGE");
    fHad = saved != nullptr;
    if (fHad) fSaved = saved;
    setenv("LANGUAGE", language, 1);
  }
  ~Language() {
    if (fHad) {
      setenv("LANGUAGE", fSaved.c_str(), 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }

 private:
  bool fHad = false;
  std::string fSaved;
};

// The real Uninstaller.app, as a user of that language meets it (a fresh
// bundle object picks its language on first use).
std::shared_ptr<NSBundle> BundleIn(const char* language) {
  Language scope(language);
  std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(UNINSTALLER_APP);
  if (bundle) {
    EXPECT_EQ(bundle->localization(), language);
  }
  return bundle;
}

// The texts the flow looks up, in one language.
std::map<std::string, std::string> Texts(const char* language) {
  std::map<std::string, std::string> texts;
  if (std::shared_ptr<NSBundle> bundle = BundleIn(language)) {
    for (const char* key : kKeys) texts[key] = bundle->localizedStringForKey(key, NSString(), NSString()).UTF8String();
  }
  return texts;
}

// Every text of the layout the loader translates: the <string> elements,
// except those marked notr="true" (on themselves or on their string list).
std::vector<std::string> LayoutTexts() {
  std::vector<std::string> texts;
  QFile file(QString::fromStdString(kResources + "/Uninstaller.ui"));
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
    return texts;
  }
  QXmlStreamReader xml(&file);
  bool listNotTranslated = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && xml.name() == u"stringlist") listNotTranslated = false;
    if (!xml.isStartElement()) continue;
    const bool notr = xml.attributes().value("notr") == u"true";
    if (xml.name() == u"stringlist") {
      listNotTranslated = notr;
    } else if (xml.name() == u"string") {
      const QString text = xml.readElementText();
      if (!notr && !listNotTranslated && !text.isEmpty()) texts.push_back(text.toStdString());
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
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

TEST(UninstallerStrings, EveryTextOfTheLayoutHasAGermanEntry) {
  const std::vector<std::string> texts = LayoutTexts();
  // The window title, the read-me's fallback, the checkbox with its tool
  // tip, the buttons, the completion texts and the accessible names.
  ASSERT_GE(texts.size(), 10u);
  std::shared_ptr<NSBundle> german = BundleIn("de");
  ASSERT_TRUE(german);
  const NSString missing("\x01 no entry");
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string translated = german->localizedStringForKey(text, missing, NSString()).UTF8String();
    EXPECT_NE(translated, missing.UTF8String()) << "de.lproj/Localizable.strings has no entry for it";
    EXPECT_NE(translated, text);
    EXPECT_FALSE(translated.empty());
  }
}

// The layout loaded for a German user: no widget of either window shows one
// of the layout's English texts, in any text property (title, label, tool
// tip, accessible name).
TEST(UninstallerStrings, TheGermanLayoutShowsNoEnglishText) {
  const std::vector<std::string> english = LayoutTexts();
  const std::set<QString> englishTexts = [&english] {
    std::set<QString> set;
    for (const std::string& text : english) set.insert(QString::fromStdString(text));
    return set;
  }();
  std::shared_ptr<NSNib> nib;
  {
    Language german("de");
    std::shared_ptr<NSBundle> bundle = NSBundle::bundleWithPath(UNINSTALLER_APP);
    ASSERT_TRUE(bundle);
    std::string error;
    nib = NSNib::loadNibNamed("Uninstaller", *bundle, NSApp, &error);
    ASSERT_TRUE(nib) << error;
  }
  // Unfold the log, so that its view is in its window too.
  auto* controller = dynamic_cast<UninstallerController*>(nib->objects().front().get());
  ASSERT_NE(controller, nullptr);
  controller->toggleCompleteMoreInfo(nullptr);

  ASSERT_EQ(nib->windows().size(), 2u);
  int checked = 0;
  for (const auto& window : nib->windows()) {
    QList<QWidget*> widgets = window->qtWidget()->findChildren<QWidget*>();
    widgets.prepend(window->qtWidget());
    for (QWidget* widget : widgets) {
      const QMetaObject* meta = widget->metaObject();
      for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() != QMetaType::QString) continue;
        const QString value = property.read(widget).toString();
        ++checked;
        EXPECT_EQ(englishTexts.count(value), 0u)
            << widget->objectName().toStdString() << "." << property.name() << " is \"" << value.toStdString() << "\"";
      }
    }
  }
  EXPECT_GT(checked, 0);
  EXPECT_EQ(nib->rootWindow()->title().UTF8String(), "Orlet-Software entfernen");
}

// The read-me in the user's language: German from de.lproj, English (and
// any language without its own) from the shared one.
TEST(UninstallerStrings, TheReadMeIsTheOneOfTheUsersLanguage) {
  const struct {
    const char* language;
    std::string path;
  } kCases[] = {
      {"de", kResources + "/de.lproj/readme.rtf"},
      {"en", kResources + "/readme.rtf"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    std::shared_ptr<NSBundle> bundle = BundleIn(c.language);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->pathForResource("readme", "rtf").UTF8String(), c.path);
  }
}

// The read-me names things as the user meets them, in each language: the
// button that starts the removal and the disclosure button by the titles
// they show, and the three levels by the settings pane's own words (one
// term for each level across both programs).
TEST(UninstallerStrings, TheReadMeUsesTheWordsTheWindowsShow) {
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    std::shared_ptr<NSBundle> uninstaller = BundleIn(language);
    ASSERT_TRUE(uninstaller);
    std::shared_ptr<NSBundle> pane;
    {
      Language scope(language);
      pane = NSBundle::bundleWithPath(SETTINGS_PANE_BUNDLE);
      ASSERT_TRUE(pane);
      ASSERT_EQ(pane->localization(), language);
    }
    NSTextView view;
    ASSERT_TRUE(view.readRTFDFromFile(uninstaller->pathForResource("readme", "rtf")));
    const std::string readme = lower(view.string().UTF8String());
    std::vector<std::string> words = {
        uninstaller->localizedStringForKey("Uninstall…", "Uninstall…", NSString()).UTF8String(),
        uninstaller->localizedStringForKey("moreInfoButton", NSString(), NSString()).UTF8String(),
    };
    for (const char* level : {"Input Gain", "Output Volume", "Monitor Mix"}) {
      words.push_back(pane->localizedStringForKey(level, NSString(), NSString()).UTF8String());
    }
    for (const std::string& word : words) {
      EXPECT_NE(readme.find(lower(word)), std::string::npos) << "the read-me does not say \"" << word << "\"";
    }
  }
}
