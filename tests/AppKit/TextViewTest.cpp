// readRTFDFromFile: with each document kind, and text insertion.
#include "TestClasses.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextDocument>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Writes small documents into a temporary folder, reads them into an NSTextView and compares the
// text; a last test inserts text into the view of a scroll view. Write makes the missing parent
// folders first, so a path such as readme.rtfd/TXT.rtf also creates the document folder around the
// file.
void Write(const QString& path, const std::string& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// The space after a control word such as \b belongs to it, so the two spaces after \b0 leave one
// in the text. \par becomes the line break and \'e9 is é in code page 1252.
const char kRtf[] = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0 Helvetica;}\\f0 Read \\b me\\b0  first\\par caf\\'e9}";

}  // namespace

TEST(NSTextView, ReadsRtfdRtfAndHtmlDocuments) {
  QTemporaryDir dir;
  Write(dir.filePath("readme.rtfd/TXT.rtf"), kRtf);
  Write(dir.filePath("readme.rtf"), kRtf);
  Write(dir.filePath("about.html"), "<html><body><h1>About</h1><p>Version <b>1.8</b></p>"
                                    "<img src=\"https://example.com/track.png\"></body></html>");
  struct Case {
    const char* file;
    const char* text;
  };
  for (const Case& c : {Case{"readme.rtfd", "Read me first\ncafé"}, Case{"readme.rtf", "Read me first\ncafé"},
                        Case{"about.html", "About\nVersion 1.8"}}) {
    SCOPED_TRACE(c.file);
    NSTextView view;
    ASSERT_TRUE(view.readRTFDFromFile(dir.filePath(c.file).toStdString()));
    // Only the start is compared, so whatever follows the expected text, such as the image in
    // about.html, does not matter.
    EXPECT_EQ(view.string().UTF8String().substr(0, std::string(c.text).size()), c.text);
  }
}

TEST(NSTextView, RefusesWhatIsNotADocumentAndKeepsItsText) {
  QTemporaryDir dir;
  Write(dir.filePath("fake.rtf"), "plain words, not RTF");
  Write(dir.filePath("notes.txt"), "text");
  // A document folder without the TXT.rtf that the readable one has.
  Write(dir.filePath("empty.rtfd/other.rtf"), kRtf);
  NSTextView view;
  view.setString("kept");
  for (const char* file : {"fake.rtf", "notes.txt", "empty.rtfd", "missing.html"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(view.readRTFDFromFile(dir.filePath(file).toStdString()));
    // Checked after each refusal, so a failed read that clears or changes the view shows up under
    // the file that caused it.
    EXPECT_EQ(view.string().UTF8String(), "kept");
  }
}

TEST(NSTextView, InsertedTextFollowsWhatIsThere) {
  NSScrollView scroll;
  auto* log = dynamic_cast<NSTextView*>(scroll.documentView());
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->enclosingScrollView(), &scroll);
  log->insertText("Uninstaller failed with error 5364 (0x000014f4)");
  log->insertText("Removed 3 files.\n");
  // The second text follows the first on the same line: inserting adds no line break of its own.
  EXPECT_EQ(log->string().UTF8String(), "Uninstaller failed with error 5364 (0x000014f4)Removed 3 files.\n");
  log->setDrawsBackground(false);
  scroll.setDrawsBackground(false);
  EXPECT_FALSE(log->drawsBackground());
  EXPECT_FALSE(scroll.drawsBackground());
  EXPECT_FALSE(log->qtTextEdit()->viewport()->autoFillBackground());
}
