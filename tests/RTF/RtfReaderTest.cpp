/*
 * Feeds RTF byte strings to ReadRtfDocument and checks the QTextDocument it fills: paragraphs,
 * formats, code pages, Unicode fallbacks, limits and refusals. Input that should succeed goes
 * through Read, which records a test failure if the reader refuses, and the results are then taken
 * out by paragraph or by character position. Input that should be refused is passed to the reader
 * directly, so that its result and its error text can be tested. The documents need a
 * QGuiApplication, so main creates one before it runs the tests.
 */
#include "RTF/RtfReader.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>
#include <vector>

namespace {

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a refusal
// the test therefore goes on, with whatever the document holds.
QString Read(const QByteArray& rtf, QTextDocument& document) {
  QString error;
  EXPECT_TRUE(ReadRtfDocument(rtf, document, error)) << error.toStdString();
  return error;
}

// The paragraphs as the document holds them (line separators and all).
std::vector<QString> Blocks(const QTextDocument& document) {
  std::vector<QString> blocks;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) blocks.push_back(block.text());
  return blocks;
}

// Returns the first paragraph only, so inputs with a paragraph mark need Blocks instead. Taking
// the front is valid even for an empty body, because a QTextDocument always has at least one
// block.
QString BodyText(const QByteArray& rtf) {
  QTextDocument document;
  Read(rtf, document);
  return Blocks(document).front();
}

// The format of the character at `position` of the document's text.
QTextCharFormat FormatAt(QTextDocument& document, int position) {
  QTextCursor cursor(&document);
  // A cursor's charFormat describes the character before it, so the cursor has to stand one past
  // the character asked about: for position 0 it is placed at 1.
  cursor.setPosition(position + 1);
  return cursor.charFormat();
}

int PositionOf(const QTextDocument& document, const QString& text) {
  // Finds the first match and ignores case, since no flags are given. A marker letter must
  // therefore not occur earlier in the text in either case.
  const QTextCursor found = document.find(text);
  EXPECT_FALSE(found.isNull()) << text.toStdString();
  return found.selectionStart();
}

QByteArray Fixture(const char* name) {
  // RTF_FIXTURE_DIR has to be a string literal, as it is joined to the slash at compile time. The
  // file is opened without text mode, so the reader gets its line endings unchanged.
  QFile file(QStringLiteral(RTF_FIXTURE_DIR "/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

TEST(RtfReader, ParagraphsLinesAndTabs) {
  QTextDocument document;
  // The space after a control word only ends the word and is not text. Raw line breaks are not
  // text either, so the "\n\r" after the second \par adds no paragraph, while \line stays inside
  // its block as a line separator.
  Read("{\\rtf1\\ansi First\\par Second\\line wrapped\\tab tabbed\\par\n\rThird}", document);
  EXPECT_EQ(Blocks(document), (std::vector<QString>{"First", QString("Second") + QChar::LineSeparator + "wrapped\ttabbed",
                                                    "Third"}));
}

TEST(RtfReader, ControlSymbolsAndEscapes) {
  // An escaped backslash followed by f must give the two characters "\f" and not start a font
  // change. The symbols \| and \: leave nothing in the text.
  EXPECT_EQ(BodyText("{\\rtf1 a\\~b\\-c\\_d \\{e\\} \\\\f\\|\\:}"),
            QString("a") + QChar(0x00A0) + "b" + QChar(0x00AD) + "c" + QChar(0x2011) + "d {e} \\f");
  EXPECT_EQ(BodyText("{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}"),
            QString::fromUtf8("\u2014\u2013\u2022\u2018\u2019\u201C\u201D"));
  // A backslash before a line break is a paragraph mark.
  QTextDocument document;
  // The CR LF after the second backslash has to count as one mark; taken as two, it would put an
  // empty paragraph between "two" and "three".
  Read("{\\rtf1 one\\\ntwo\\\r\nthree}", document);
  EXPECT_EQ(Blocks(document), (std::vector<QString>{"one", "two", "three"}));
}

TEST(RtfReader, CharacterFormattingAndItsZeroForms) {
  QTextDocument document;
  // Sizes are given in half points: \fs40 is 20 points and \fs17 is 8.5. Until a size is set, text
  // has 12 points. Bold and italic set inside the braces end with the group, and \plain clears
  // everything set before it.
  Read("{\\rtf1 n\\b B\\b0 n\\i I\\i0 n\\ul U\\ul0 n\\ul V\\ulnone n\\uldb W\\ul0 n\\strike S\\strike0 "
       "{\\b\\i G}n\\b\\i\\ul P\\plain n\\fs40 L\\fs17 M}",
       document);
  struct Expected {
    QString letter;
    bool bold, italic, underline, strikeOut;
    double points;
  };
  const Expected expected[] = {
      {"B", true, false, false, false, 12},  {"I", false, true, false, false, 12},
      {"U", false, false, true, false, 12},  {"V", false, false, true, false, 12},
      {"W", false, false, true, false, 12},  {"S", false, false, false, true, 12},
      {"G", true, true, false, false, 12},   {"P", true, true, true, false, 12},
      {"L", false, false, false, false, 20}, {"M", false, false, false, false, 8.5},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.letter.toStdString());
    const QTextCharFormat format = FormatAt(document, PositionOf(document, e.letter));
    EXPECT_EQ(format.fontWeight() == QFont::Bold, e.bold);
    EXPECT_EQ(format.fontItalic(), e.italic);
    EXPECT_EQ(format.fontUnderline(), e.underline);
    EXPECT_EQ(format.fontStrikeOut(), e.strikeOut);
    EXPECT_DOUBLE_EQ(format.fontPointSize(), e.points);
  }
  // Every plain letter between them is back to plain 12 points.
  const QString text = Blocks(document).front();
  // The index within the first block can serve as a document position only because this input has
  // a single paragraph.
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != u'n') continue;
    const QTextCharFormat format = FormatAt(document, i);
    EXPECT_FALSE(format.fontWeight() == QFont::Bold || format.fontItalic() || format.fontUnderline() ||
                 format.fontStrikeOut())
        << "at " << i;
  }
}

TEST(RtfReader, FontAndColourTables) {
  QTextDocument document;
  // The font table mixes both permitted forms, fonts in groups of their own and one written bare.
  // The nested \falt name must not end up in the family, so font 1 is "Helvetica". The colour
  // table opens with a semicolon, which makes entry 0 the empty default and red entry 1.
  Read("{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Helvetica{\\*\\falt Arial};}"
       "\\f2\\fmodern Courier;}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green128\\blue255;}"
       "D \\f0 T\\f2\\cf1 C\\cf2 K\\cf0 A\\cf9 Z\\plain P}",
       document);
  // Gives an empty string when the character has no family set, so a missing font shows as a
  // failed comparison and not as an access to an empty list.
  auto family = [&](const QString& letter) {
    const QStringList families = FormatAt(document, PositionOf(document, letter)).fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.front();
  };
  EXPECT_EQ(family("D"), "Helvetica");  // \deff1 before any \f
  EXPECT_EQ(family("T"), "Times New Roman");
  EXPECT_EQ(family("C"), "Courier");
  EXPECT_EQ(family("P"), "Helvetica");  // \plain goes back to \deff
  EXPECT_EQ(FormatAt(document, PositionOf(document, "T")).fontStyleHint(), QFont::Serif);
  EXPECT_EQ(FormatAt(document, PositionOf(document, "C")).fontStyleHint(), QFont::TypeWriter);

  EXPECT_EQ(FormatAt(document, PositionOf(document, "C")).foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(FormatAt(document, PositionOf(document, "K")).foreground().color(), QColor(0, 128, 255));
  // Colour 0 is the default; an index past the table also gives the default.
  EXPECT_FALSE(FormatAt(document, PositionOf(document, "A")).hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_FALSE(FormatAt(document, PositionOf(document, "Z")).hasProperty(QTextFormat::ForegroundBrush));
}

TEST(RtfReader, AlignmentIsTheParagraphsAtItsEnd) {
  QTextDocument document;
  // \qr comes after the word "right" but before its \par, and still applies to that paragraph.
  // \pard resets to left. \qj then carries over into the paragraph with the group, because only
  // the group's own \qr is undone at the closing brace.
  Read("{\\rtf1\\qc centred\\par right\\qr\\par\\pard left\\par\\qj justified\\par{\\qr grouped}\\par\\qr last}",
       document);
  std::vector<Qt::Alignment> alignments;
  // The mask drops the vertical flags, so only the horizontal alignment is compared.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    alignments.push_back(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask);
  // A group's paragraph formatting ends with it, before the \par.
  EXPECT_EQ(alignments, (std::vector<Qt::Alignment>{Qt::AlignHCenter, Qt::AlignRight, Qt::AlignLeft,
                                                    Qt::AlignJustify, Qt::AlignJustify, Qt::AlignRight}));
}

TEST(RtfReader, CodePages) {
  struct Case {
    QByteArray rtf;
    QString text;
  };
  // The same byte means different characters in different code pages: \'8e is é in the Mac set but
  // not in 1252. The font case switches between three sets within one paragraph, so the decoder
  // must change at each \f. The second case shows that \ansi without a code page is read as 1252,
  // and the last that an undefined byte becomes the replacement character and is not refused.
  const Case cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1252 Caf\\'e9 \\'80 \\'93q\\'94}", QString::fromUtf8("Café € “q”")},
      {"{\\rtf1\\ansi Caf\xe9}", QString::fromUtf8("Café")},  // raw 8-bit text
      {"{\\rtf1\\mac Caf\\'8e \\'db \\'d2q\\'d3 \\'a5}", QString::fromUtf8("Café € “q” •")},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'c0\\'e1}", QString::fromUtf8("Аб")},
      {"{\\rtf1\\pc \\'82}", QString::fromUtf8("é")},
      // A font's character set wins over the document's.
      {"{\\rtf1\\ansi{\\fonttbl\\f0\\fcharset0 A;\\f1\\fcharset77 M;\\f2\\fcharset238 E;}\\f0\\'e9\\f1\\'8e\\f2\\'e8}",
       QString::fromUtf8("ééč")},
      {"{\\rtf1\\ansi \\'81}", QString(QChar::ReplacementCharacter)},  // undefined in 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf.toStdString());
    EXPECT_EQ(BodyText(c.rtf), c.text);
  }
}

TEST(RtfReader, UnicodeWithFallbacks) {
  struct Case {
    QByteArray rtf;
    QString text;
  };
  const Case cases[] = {
      {"{\\rtf1 \\u8364?x}", QString::fromUtf8("€x")},                    // \uc1 is the default
      {"{\\rtf1\\uc0 \\u8364 x}", QString::fromUtf8("€x")},
      {"{\\rtf1\\uc2 \\u8364\\'80\\'80x}", QString::fromUtf8("€x")},      // \'hh counts as one
      {"{\\rtf1\\uc1 \\u8212\\emdash x}", QString::fromUtf8("—x")},       // so does a control word
      {"{\\rtf1\\uc1 \\u8212\r\n\\'97x}", QString::fromUtf8("—x")},     // a wrapped line is not one
      {"{\\rtf1\\uc3 {\\u233 ab}c}", QString::fromUtf8("éc")},             // a fallback ends with its group
      {"{\\rtf1 {\\uc0 \\u233 }\\u233 ?}", QString::fromUtf8("éé")},      // \uc is scoped to its group
      {"{\\rtf1 \\u-4064?}", QString(QChar(0xF020))},                     // negative: 65536 - 4064
      {"{\\rtf1 \\u-10179?\\u-8704?}", QString::fromUtf8("\U0001F600")},  // a surrogate pair
      {"{\\rtf1 \\u8364\\bin3 abcx}", QString::fromUtf8("€x")},           // \bin and its data are one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf.toStdString());
    EXPECT_EQ(BodyText(c.rtf), c.text);
  }
}

TEST(RtfReader, SkipsDestinationsThatAreNotBodyText) {
  // The four bytes after \bin4 are "}{}x". Counted as braces, they would close groups too early;
  // skipped by length, they leave the next brace to end the picture, and the x after it is body
  // text. A field contributes its result but not its instruction, and \listtext is kept along with
  // its tab.
  EXPECT_EQ(BodyText("{\\rtf1{\\info{\\title T}{\\author A}}{\\stylesheet{\\s0 Normal;}}{\\*\\generator G;}"
                     "{\\*\\unknowndestination {nested} text}{\\header H}{\\footer F}{\\footnote N}"
                     "{\\pict\\pngblip 89504e47}{\\pict\\bin4 }{}x}x{\\object{\\objdata 00}}"
                     "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt shown}}"
                     "{\\*\\bkmkstart b}{\\listtext 1.\\tab}item}"),
            "xshown1.\titem");
}

TEST(RtfReader, DocumentsAsWordProcessorsWriteThem) {
  {
    QTextDocument document;
    Read(Fixture("texteditor.rtf"), document);
    EXPECT_EQ(Blocks(document), (std::vector<QString>{"Orlet Read Me", QString::fromUtf8("Café “quoted” € done.")}));
    EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const QTextCharFormat title = FormatAt(document, 0);
    // The family is expected exactly as the font table names it, style suffix included; the weight
    // is checked separately.
    EXPECT_EQ(title.fontFamilies().toStringList(), QStringList{"Helvetica-Bold"});
    EXPECT_EQ(title.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(title.fontPointSize(), 14);
    const QTextCharFormat body = FormatAt(document, PositionOf(document, "Caf"));
    EXPECT_EQ(body.fontWeight(), QFont::Normal);
    EXPECT_EQ(body.foreground().color(), QColor(200, 0, 0));
  }
  {
    QTextDocument document;
    Read(Fixture("wordprocessor.rtf"), document);
    // The expected list ends with an empty paragraph, which the reader has to keep and not trim.
    EXPECT_EQ(Blocks(document),
              (std::vector<QString>{"Hello bold, italic, under.", QString::fromUtf8("Just link text — end."), "code", ""}));
    EXPECT_EQ(FormatAt(document, 0).fontFamilies().toStringList(), QStringList{"Arial"});
    EXPECT_DOUBLE_EQ(FormatAt(document, 0).fontPointSize(), 11);
    EXPECT_EQ(FormatAt(document, PositionOf(document, "bold")).fontWeight(), QFont::Bold);
    EXPECT_TRUE(FormatAt(document, PositionOf(document, "italic")).fontItalic());
    EXPECT_TRUE(FormatAt(document, PositionOf(document, "under")).fontUnderline());
    const QTextCharFormat link = FormatAt(document, PositionOf(document, "link"));
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(FormatAt(document, PositionOf(document, "Just")).fontFamilies().toStringList(),
              QStringList{"Times New Roman"});
    // Blocks are numbered from zero, so this is the second paragraph.
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    EXPECT_EQ(FormatAt(document, PositionOf(document, "code")).fontFamilies().toStringList(),
              QStringList{"Courier New"});
  }
}

TEST(RtfReader, NestingUpToTheLimitAndNotBeyond) {
  // The document's own group counts as the first level, so depth - 1 further braces are added:
  // nested(3) opens "{\rtf1" and then "{{".
  auto nested = [](int depth) {
    return "{\\rtf1" + QByteArray(depth - 1, '{') + "deep" + QByteArray(depth - 1, '}') + "}";
  };
  EXPECT_EQ(BodyText(nested(kRtfMaxGroupDepth)), "deep");
  QTextDocument document;
  QString error;
  EXPECT_FALSE(ReadRtfDocument(nested(kRtfMaxGroupDepth + 1), document, error));
  // The message spells out 100, so a change to kRtfMaxGroupDepth needs this text changed too.
  EXPECT_TRUE(error.contains("nested deeper than 100")) << error.toStdString();
}

// Each refusal says why, and the document keeps what it had.
TEST(RtfReader, RefusesWhatIsNotSoundRtf) {
  struct Case {
    QByteArray rtf;
    QString expected;
  };
  const Case cases[] = {
      {"", "not an RTF document"},
      {"Hello", "not an RTF document"},
      {"<html>{\\rtf1 x}", "not an RTF document"},
      {" {\\rtf1 x}", "not an RTF document"},
      {"{\\rtf x}", "not an RTF document"},
      {"{\\rtf2 x}", "not an RTF document"},
      {"{\\rtf12 x}", "not an RTF document"},
      {"{\\pard\\rtf1 x}", "not an RTF document"},
      {"{\\rtf1 x", "line 1: the input ends with 1 group(s) not closed"},
      {"{\\rtf1 {\\b x}\n{\\i y}\n{z}", "line 3: the input ends with 1 group(s) not closed"},
      {"{\\rtf1 x}}", "text after the document's closing brace"},
      {"{\\rtf1 x}\r\nmore", "line 2: text after the document's closing brace"},
      {"{\\rtf1 x\\", "backslash at the end"},
      {"{\\rtf1 \\'4}", "\\' must be followed by two hex digits"},
      {"{\\rtf1\n\\'zz}", "line 2: \\' must be followed by two hex digits"},
      {"{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefg x}", "control word longer than 32 letters"},
      {"{\\rtf1 \\fs12345678901 x}", "too many digits"},
      {"{\\rtf1 \\fs9999999999 x}", "out of range"},
      {"{\\rtf1 \\fs0 x}", "\\fs0 is not a character size"},
      {"{\\rtf1 \\u x}", "\\u needs a value"},
      {"{\\rtf1 \\u70000 x}", "\\u needs a value"},
      {"{\\rtf1 \\uc-1 x}", "\\uc needs a count"},
      {"{\\rtf1 \\u-10179?x}", "lone UTF-16 surrogate"},
      {"{\\rtf1 \\u-8704?x}", "lone UTF-16 surrogate"},
      {"{\\rtf1 \\u-10179?}", "lone UTF-16 surrogate"},
      {"{\\rtf1 \\u-10179?\\par}", "lone UTF-16 surrogate"},
      {"{\\rtf1 {\\pict\\bin100 ab}}", "\\bin100 runs past the end"},
      {"{\\rtf1 {\\pict\\bin ab}}", "\\bin without a length"},
      {"{\\rtf1\\ansi\\ansicpg932 x}", "code page 932 is not supported"},
      {"{\\rtf1\\ansicpg x}", "\\ansicpg without a code page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtf.toStdString());
    // Starting with text in the document shows that a refusal happens without clearing or partly
    // filling it, even when the fault comes late in the input.
    QTextDocument document(QStringLiteral("kept"));
    QString error;
    EXPECT_FALSE(ReadRtfDocument(c.rtf, document, error));
    // Only part of the message has to match, so a case can leave out the line number where it does
    // not matter.
    EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
    EXPECT_EQ(document.toPlainText(), "kept");
  }
}

TEST(RtfReader, RefusesInputOverTheSizeLimit) {
  // A picture's binary data fills the input up to the limit exactly.
  auto withPicture = [](qsizetype total) {
    // The total has to come out exact although the length is itself written in the input. The
    // field is as wide as the total's own digits and padded with zeros: for a total of 100, the
    // head has 18 bytes, the number 3, the space 1 and the tail 2, which leaves 76 data bytes,
    // written as "076".
    const QByteArray head = "{\\rtf1 x{\\pict\\bin", tail = "}}";
    const qsizetype digits = QByteArray::number(total).size();
    const qsizetype data = total - head.size() - digits - 1 - tail.size();
    // The data consists of closing braces, so a reader that scanned it instead of skipping it by
    // length would end the document early.
    return head + QByteArray::number(data).rightJustified(digits, '0') + ' ' + QByteArray(data, '}') + tail;
  };
  // Checks the builder itself first; if its sum were off, the two tests at the limit would prove
  // nothing.
  ASSERT_EQ(withPicture(kRtfMaxSize).size(), kRtfMaxSize);
  EXPECT_EQ(BodyText(withPicture(kRtfMaxSize)), "x");
  QTextDocument document;
  QString error;
  EXPECT_FALSE(ReadRtfDocument(withPicture(kRtfMaxSize + 1), document, error));
  EXPECT_TRUE(error.contains("larger than the limit")) << error.toStdString();
}

TEST(RtfReader, ReplacesWhatTheDocumentHeldAndKeepsItsUndoSetting) {
  QTextDocument document(QStringLiteral("old text"));
  // Set explicitly, so the check after reading does not rest on the default of a new document.
  document.setUndoRedoEnabled(true);
  Read("{\\rtf1 new}", document);
  EXPECT_EQ(document.toPlainText(), "new");
  EXPECT_TRUE(document.isUndoRedoEnabled());
  EXPECT_FALSE(document.isUndoAvailable());  // reading a file is not an edit to undo
}

}  // namespace

int main(int argc, char** argv) {
  // Text documents need a GUI application for their fonts, but no display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after the platform variable is set, because the constructor picks the platform plugin,
  // and after InitGoogleTest, which removes its own flags from argv. It has to stay alive until
  // the tests have run.
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
