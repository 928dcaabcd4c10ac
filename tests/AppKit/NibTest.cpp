// Layout loading: views for widgets, custom classes, windows, nib objects,
// outlets, actions and awakeFromNib; strict refusal of broken layouts.
#include "TestClasses.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <fstream>

// Loads layout files through NSNib and checks what reaches the owner, the nib's objects and the Qt
// widgets behind them. Two tests share the Controls.ui fixture through LoadControls; the others
// write their own small layout or bundle into a temporary folder and load it from there. Both
// classes are registered because layouts name classes as text: a custom widget class without a
// registration makes the load fail. Where a test keeps the nib, it declares the owner first, so
// the owner outlives the nib.
NS_REGISTER_CLASS(TestCommandSlider);
NS_REGISTER_CLASS(TestController);

namespace {

// A failed load is recorded together with the loader's reason but does not end the test, because
// ASSERT macros cannot be used in a function that returns a value. Callers therefore assert the
// result again before they use it. FIXTURES is joined to the file name by the compiler, so it has
// to be a string literal.
std::shared_ptr<NSNib> LoadControls(TestOwner& owner) {
  std::string error;
  auto nib = NSNib::loadNibFile(FIXTURES "/Controls.ui", &owner, &error);
  EXPECT_NE(nib, nullptr) << error;
  return nib;
}

}  // namespace

TEST(NSNib, OutletsCustomClassesWindowsAndNibObjects) {
  TestOwner owner;
  auto nib = LoadControls(owner);
  ASSERT_NE(nib, nullptr);
  ASSERT_NE(owner.mVolume, nullptr);  // made as the custom class the layout names
  ASSERT_NE(owner.mGain, nullptr);
  ASSERT_NE(owner.mStatus, nullptr);
  ASSERT_NE(owner.mLog, nullptr);    // the text view of the QTextEdit
  ASSERT_NE(owner.mTabs, nullptr);
  // An outlet the owner declares but the layout does not fill stays null, and that alone does not
  // make the load fail.
  EXPECT_EQ(owner.mNotInLayout, nullptr);
  // The flag is worked out inside awakeFromNib from mVolume and mLog, so true shows both that the
  // call came and that those outlets were set before it.
  EXPECT_TRUE(owner.awokeWithOutlets);
  EXPECT_EQ(owner.mStatus->stringValue().UTF8String(), "Not connected");
  EXPECT_EQ(owner.mStatus->toolTip().UTF8String(), "https://example.com/");
  EXPECT_EQ(owner.mTabs->numberOfTabViewItems(), 2);
  EXPECT_NE(owner.mLog->enclosingScrollView(), nullptr);

  // The root is a window; the child marked "window" became one of its own.
  ASSERT_NE(nib->rootWindow(), nullptr);
  EXPECT_EQ(nib->rootWindow()->title().UTF8String(), "Controls");
  // Asserted before indexing, since objects()[0] on an empty list would be undefined behaviour.
  ASSERT_EQ(nib->objects().size(), 1u);
  auto* controller = dynamic_cast<TestController*>(nib->objects()[0].get());
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(controller->awoke);
  ASSERT_NE(controller->mSheet, nullptr);
  EXPECT_EQ(controller->mSheet->title().UTF8String(), "Done");
  // Loading makes the second window but must not put it on screen.
  EXPECT_FALSE(controller->mSheet->isVisible());
  ASSERT_NE(controller->mMidi, nullptr);
  EXPECT_TRUE(controller->mMidi->allowsMixedState());
  EXPECT_EQ(owner.mVolume->window(), nib->rootWindow());
  EXPECT_EQ(owner.mVolume->superview(), nib->rootWindow()->contentView());
}

TEST(NSNib, ActionsReachTheTargetsTheLayoutNames) {
  TestOwner owner;
  auto nib = LoadControls(owner);
  ASSERT_NE(nib, nullptr);
  auto* controller = dynamic_cast<TestController*>(nib->objects()[0].get());
  nib->rootWindow()->makeKeyAndOrderFront(nullptr);
  // The click goes to the Qt button, so it covers the whole way from the widget's signal to go: on
  // the controller.
  QTest::mouseClick(owner.mGo->qtWidget(), Qt::LeftButton);
  ASSERT_EQ(controller->presses.size(), 1u);
  // The sender has to be the same NSButton that the owner's outlet holds, not a second wrapper
  // around the widget.
  EXPECT_EQ(controller->presses[0], owner.mGo);
  // The owner is the default target.
  EXPECT_EQ(owner.mVolume->target(), &owner);
  EXPECT_EQ(owner.mVolume->action(), SEL("onVolume:"));
}

TEST(NSNib, BrokenLayoutsAreRefusedWithAReason) {
  QTemporaryDir dir;
  // Writes one layout and returns its path. The widget text goes inside the root widget and the
  // extra text after it, where the customwidgets list belongs. Each call overwrites the same
  // broken.ui, so a layout must be loaded before the next is written. The temporary stream closes
  // at the end of its statement, so the file is complete when the path is returned.
  auto layoutWith = [&](const std::string& widget, const std::string& extra = "") {
    const std::string path = dir.filePath("broken.ui").toStdString();
    std::ofstream(path) << "<ui version=\"4.0\"><class>V</class><widget class=\"QWidget\" name=\"V\">" << widget
                        << "</widget>" << extra << "</ui>";
    return path;
  };
  struct Case {
    std::string widget;
    std::string extra;
    const char* reason;
  };
  // The first three cases each break one link. The first button names no target, so its action is
  // looked up on the owner, whose table holds onVolume: but not nothing:. The second has a method
  // that exists but a target that does not, and the third declares a custom class that was not
  // registered.
  const Case cases[] = {
      {"<widget class=\"QPushButton\" name=\"b\"><property name=\"action\" stdset=\"0\"><string>nothing:</string>"
       "</property></widget>",
       "", "has no method nothing:"},
      {"<widget class=\"QPushButton\" name=\"b\"><property name=\"action\" stdset=\"0\"><string>onVolume:</string>"
       "</property><property name=\"target\" stdset=\"0\"><string>Nobody</string></property></widget>",
       "", "no target Nobody"},
      {"<widget class=\"UnknownSlider\" name=\"s\"/>",
       "<customwidgets><customwidget><class>UnknownSlider</class><extends>QSlider</extends></customwidget>"
       "</customwidgets>",
       "UnknownSlider is not registered"},
      // Nested deep enough to overflow the stack inside Qt's reader.
      {[] {
         // The lambda is called on the spot to build the text: 20000 opening tags, then as many
         // closing ones, far beyond the 256 levels the message names.
         std::string deep;
         for (int k = 0; k < 20000; ++k) deep += "<widget class=\"QWidget\">";
         for (int k = 0; k < 20000; ++k) deep += "</widget>";
         return deep;
       }(),
       "", "nests elements more than 256 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    TestOwner owner;
    std::string error;
    EXPECT_EQ(NSNib::loadNibFile(layoutWith(c.widget, c.extra), &owner, &error), nullptr);
    // Only part of the message is compared, so the wording around the reason may change.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  TestOwner owner;
  std::string error;
  // This file was not written, so the load fails on reading it; the test asks for some reason but
  // does not fix its words.
  EXPECT_EQ(NSNib::loadNibFile(dir.filePath("missing.ui").toStdString(), &owner, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(NSNib, ALayoutNestedAsDeepAsTheLimitStillLoads) {
  // Four levels of the document and one "widget" per level below them.
  QTemporaryDir dir;
  const std::string path = dir.filePath("deep.ui").toStdString();
  std::string deep;
  // The widgets are named w0 to w249. With the ui element and V around them, 252 elements are
  // nested, within the 256 named by the refusal message.
  for (int k = 0; k < 250; ++k) deep += "<widget class=\"QWidget\" name=\"w" + std::to_string(k) + "\">";
  for (int k = 0; k < 250; ++k) deep += "</widget>";
  std::ofstream(path) << "<ui version=\"4.0\"><class>V</class><widget class=\"QWidget\" name=\"V\">" << deep
                      << "</widget></ui>";
  TestOwner owner;
  std::string error;
  EXPECT_NE(NSNib::loadNibFile(path, &owner, &error), nullptr) << error;
}

// A layout's English texts are translated through the bundle's string table
// of the user's language, keyed by that English text; texts the table does
// not hold stay as written.
TEST(NSNib, LayoutTextsComeFromTheBundlesStringTable) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string bundle = dir.path().toStdString() + "/Texts.bundle";
  const std::string resources = bundle + "/Contents/Resources";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(resources + "/de.lproj")));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(resources + "/en.lproj")));
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.corvane.test.texts</string></dict></plist>\n";
  std::ofstream(resources + "/Texts.ui")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\"><class>Texts</class>"
         "<widget class=\"QWidget\" name=\"Texts\"><layout class=\"QVBoxLayout\">"
         "<item><widget class=\"QPushButton\" name=\"quit\"><property name=\"text\"><string>Quit</string>"
         "</property><property name=\"toolTip\"><string>Leave without removing anything</string></property>"
         "</widget></item>"
         "<item><widget class=\"QLabel\" name=\"untranslated\"><property name=\"text\"><string>Orlet</string>"
         "</property></widget></item></layout></widget></ui>\n";
  // The keys repeat the layout's texts letter for letter. Orlet is left out, so the label shows
  // what happens to a text without an entry even in German.
  std::ofstream(resources + "/de.lproj/Localizable.strings")
      << "\"Quit\" = \"Beenden\";\n\"Leave without removing anything\" = \"Beenden, ohne etwas zu entfernen\";\n";
  // No text of the layout is a key here, so the English run must show the texts as written.
  std::ofstream(resources + "/en.lproj/Localizable.strings") << "\"okButton\" = \"OK\";\n";

  struct Case {
    const char* language;
    const char* quit;
    const char* tip;
  };
  for (const Case& c : {Case{"de", "Beenden", "Beenden, ohne etwas zu entfernen"},
                        Case{"en", "Quit", "Leave without removing anything"}}) {
    SCOPED_TRACE(c.language);
    const QByteArray saved = qgetenv("LANGUAGE");
    // Set before the bundle is made and the layout loaded, so both steps run under the language of
    // this case.
    qputenv("LANGUAGE", c.language);
    auto texts = NSBundle::bundleWithPath(NSString(bundle));
    ASSERT_NE(texts, nullptr);
    TestOwner owner;
    std::string error;
    auto nib = NSNib::loadNibNamed("Texts", *texts, &owner, &error);
    // Put back before the assertion below, which would leave the test at once on a failed load and
    // carry the language into later tests.
    qputenv("LANGUAGE", saved);
    ASSERT_NE(nib, nullptr) << error;
    QWidget* root = nib->rootView()->qtWidget();
    // The texts stay once the event loop has run (a language change event
    // must not take the translation back).
    QCoreApplication::processEvents();
    // The second pass takes in events that were queued while the first was handling its own.
    QCoreApplication::processEvents();
    auto* quit = root->findChild<QAbstractButton*>("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text().toStdString(), c.quit);
    EXPECT_EQ(quit->toolTip().toStdString(), c.tip);
    auto* untranslated = root->findChild<QWidget*>("untranslated");
    ASSERT_NE(untranslated, nullptr);
    EXPECT_EQ(untranslated->property("text").toString().toStdString(), "Orlet");
  }
}

// A layout's button whose target is "NSApplication" sends its action to the
// application: a Quit button ends the running loop with terminate:.
TEST(NSNib, ButtonTargetingTheApplicationTerminatesIt) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("quit.ui").toStdString();
  std::ofstream(path) << "<ui version=\"4.0\"><class>Q</class><widget class=\"QDialog\" name=\"Q\">"
                         "<widget class=\"QPushButton\" name=\"quit\"><property name=\"text\"><string>Quit</string>"
                         "</property><property name=\"action\" stdset=\"0\"><string>terminate:</string></property>"
                         "<property name=\"target\" stdset=\"0\"><string>NSApplication</string></property>"
                         "</widget></widget></ui>";
  TestOwner owner;
  std::string error;
  auto nib = NSNib::loadNibFile(path, &owner, &error);
  ASSERT_NE(nib, nullptr) << error;
  // Goes from the window to its Qt widget, finds the button by object name, then maps it back to
  // its NSButton to read the target.
  auto* quit = dynamic_cast<NSButton*>(NSView::viewForWidget(nib->rootWindow()->qtWidget()->findChild<QWidget*>("quit")));
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->target(), NSApp);
  nib->rootWindow()->makeKeyAndOrderFront(nullptr);
  // The application's own loop: an exit outside it would make every nested
  // loop after it (a later test's tracking loop) return at once.
  bool gaveUp = false;
  // The timer cannot fire before events are processed, so the click happens inside run() and
  // terminate: has a loop to end.
  QTimer::singleShot(0, [quit] { QTest::mouseClick(quit->qtWidget(), Qt::LeftButton); });
  QTimer guard;
  guard.setSingleShot(true);
  // If the click does not end the loop, this does so after 5000 ms and the test fails instead of
  // hanging. The timer is declared after gaveUp and so destroyed first, which keeps the captured
  // reference valid.
  QObject::connect(&guard, &QTimer::timeout, [&gaveUp] {
    gaveUp = true;
    QCoreApplication::exit(1);
  });
  guard.start(5000);
  NSApp->run();
  EXPECT_FALSE(gaveUp) << "the click did not end the loop";
}
