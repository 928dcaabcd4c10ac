// The RTF interpreter. Each group saves the character, paragraph and \uc
// state and the destination its text goes to; closing the group restores
// them. The input is read twice: once to check it, with nothing built, and
// then, only if it is sound, into the document, so that a refused file never
// leaves a half-built document behind.

#include "RTF/RtfReader.h"
#include "RtfCodePages.h"
#include "RtfTokenizer.h"

#include <QColor>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using rtf::AtLine;
using rtf::Token;

// RTF's default size, \fs24: 12 points.
constexpr int kDefaultHalfPoints = 24;
// Beyond any sensible character size; larger \fs values are refused.
constexpr int kMaxHalfPoints = 3276;
// A fallback longer than this after \u is not text a word processor writes.
constexpr int kMaxUnicodeSkip = 255;

// Where the text of a group goes. Text is the body, the two tables collect definitions that later
// text refers to by number, and Skip drops everything up to the end of the group.
enum class Destination { Text, FontTable, ColorTable, Skip };

// The formatting one character can carry. Two characters share a run only if these compare equal,
// so a field added here also splits runs, and CharFormat must learn to write it.
struct CharacterState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  int font = -1;  // -1: the document's default font, \deffN
  int halfPoints = kDefaultHalfPoints;
  int color = 0;  // index into the colour table; 0 (or none) is the default colour
  bool operator==(const CharacterState&) const = default;
};

// Copied when a group opens and dropped when it closes, which is how a setting made inside braces
// ends with them. What must outlive a group, such as the fonts and colours, is kept in the
// interpreter instead.
struct GroupState {
  Destination destination = Destination::Text;
  CharacterState character;
  Qt::Alignment alignment = Qt::AlignLeft;
  int unicodeSkip = 1;  // \ucN: fallback characters after each \uN
};

// One font table entry. A charset of -1 means that no \fcharset was seen, and the font's bytes
// then follow the document's code page.
struct FontEntry {
  QString family;
  int charset = -1;
  QFont::StyleHint hint = QFont::AnyStyle;
};

// Destinations whose text is not part of the document's body.
bool IsSkippedDestination(std::string_view word) {
  // Matched by whole word, so variants such as headerl need entries of their own. fldinst is
  // listed but fldrslt is not: a field's instruction is dropped while its visible result stays in
  // the body.
  static const std::string_view kSkipped[] = {
      "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer", "footerl",
      "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "atndate", "atnref", "fldinst",
      "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "latentstyles",
      "themedata", "colorschememapping", "datastore", "filetbl", "pgdsctbl", "nonshppict", "bkmkstart",
      "bkmkend", "pn", "txe", "xe", "tc", "template", "userprops", "docvar", "shp", "shpinst", "sp", "ftnsep",
      "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn", "private", "comment", "title", "subject", "author",
      "operator", "keywords", "doccomm"};
  for (std::string_view skipped : kSkipped)
    if (word == skipped) return true;
  return false;
}

bool IsUnderlineWord(std::string_view word) {
  static const std::string_view kUnderlines[] = {"ul",       "uld",      "uldb",      "ulw",       "ulth",
                                                 "uldash",   "uldashd",  "uldashdd",  "ulwave",    "ulhwave",
                                                 "ululdbwave", "ulthd",  "ulthdash",  "ulldash",   "ulthldash",
                                                 "ulthdashd", "ulthdashdd"};
  for (std::string_view underline : kUnderlines)
    if (word == underline) return true;
  return false;
}

// An empty result tells HandleWord that the word is not a character, so that it goes on to try it
// as formatting.
std::optional<char16_t> SpecialCharacter(std::string_view word) {
  struct Special {
    std::string_view word;
    char16_t character;
  };
  static const Special kSpecials[] = {
      {"emdash", u'\u2014'}, {"endash", u'\u2013'},    {"bullet", u'\u2022'},    {"lquote", u'\u2018'},
      {"rquote", u'\u2019'}, {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'},
      {"enspace", u'\u2002'}, {"qmspace", u'\u2005'},  {"zwj", u'\u200D'},       {"zwnj", u'\u200C'},
      {"ltrmark", u'\u200E'}, {"rtlmark", u'\u200F'}};
  for (const Special& special : kSpecials)
    if (word == special.word) return special.character;
  return std::nullopt;
}

// Run pulls tokens one at a time, and Handle passes them on by kind. Text, escapes and special
// characters meet in AddCharacter, which sends them to the run, the font name or the colour table
// according to the current group's destination. Control words change the top of the group stack,
// and the run notices a change of format only when its next character arrives. An instance reads
// its input once, and the same code runs in both passes; the cursor alone decides whether anything
// is inserted.
class Interpreter {
 public:
  // With no cursor the input is only checked.
  Interpreter(const QByteArray& rtf, QTextCursor* cursor) : fTokenizer(rtf), fCursor(cursor) {}

  // ReadHeader pushes the outermost group, so the loop ends exactly when that group's brace
  // closes. After it the stack is empty and State() must not be called.
  bool Run(QString& error) {
    if (!ReadHeader(error)) return false;
    while (!fGroups.empty()) {
      Token token;
      if (!fTokenizer.Next(token, error)) return false;
      if (token.kind == Token::End) {
        error = AtLine(token.line, QStringLiteral("the input ends with %1 group(s) not closed").arg(fGroups.size()));
        return false;
      }
      if (!Handle(token, error)) return false;
    }
    if (int line = 0; !fTokenizer.OnlyPaddingLeft(line)) {
      error = AtLine(line, QStringLiteral("text after the document's closing brace"));
      return false;
    }
    // Closing a group does not look for a waiting high surrogate, so one left over at the end of
    // the document has to be caught here.
    if (fPendingHighSurrogate) {
      error = AtLine(fTokenizer.Line(), QStringLiteral("\\u gives a lone UTF-16 surrogate"));
      return false;
    }
    // Closes the last paragraph, which needs no \par of its own. It works from fOutermost because
    // the stack is empty by now, and starts no further block, which would show as an extra empty
    // line.
    FinishParagraph(fOutermost, false);
    return true;
  }

 private:
  bool ReadHeader(QString& error) {
    Token open, rtf;
    QString ignored;
    // The tokenizer's own message is dropped here: whatever goes wrong this early, the caller is
    // told that the input is not RTF.
    if (!fTokenizer.Next(open, ignored) || open.kind != Token::GroupOpen || !fTokenizer.Next(rtf, ignored) ||
        rtf.kind != Token::ControlWord || rtf.word != "rtf" || !rtf.hasParameter || rtf.parameter != 1) {
      error = QStringLiteral("not an RTF document: it must begin with {\\rtf1");
      return false;
    }
    // Stands for the opening brace just read, so it counts as the first level of nesting.
    fGroups.push_back(GroupState());
    return true;
  }

  // The innermost open group. The reference is good only until a group is next opened or closed,
  // since both change the vector.
  GroupState& State() { return fGroups.back(); }

  bool Handle(const Token& token, QString& error) {
    if (token.kind == Token::GroupOpen || token.kind == Token::GroupClose) {
      fFallbackToSkip = 0;  // a fallback never reaches past its group
      if (token.kind == Token::GroupClose) return CloseGroup();
      // The outermost group counts too: with a limit of 100, the hundredth open group is accepted
      // and the next one is refused.
      if (int(fGroups.size()) >= kRtfMaxGroupDepth) {
        error = AtLine(token.line, QStringLiteral("groups nested deeper than %1").arg(kRtfMaxGroupDepth));
        return false;
      }
      // The new group starts as a copy of its parent, so it inherits the destination as well. A
      // group nested inside a skipped one is therefore skipped too.
      fGroups.push_back(fGroups.back());
      return true;
    }
    // Line breaks in the file are not text, so a writer may wrap its lines
    // anywhere, even inside a \u fallback.
    if (token.kind == Token::Text && (token.byte == '\r' || token.byte == '\n')) return true;
    if (fFallbackToSkip > 0) {
      --fFallbackToSkip;
      // \bin counts as one character together with its data, so the data must be passed over here;
      // otherwise its raw bytes would be read as RTF.
      if (token.kind == Token::ControlWord && token.word == "bin") return SkipBinary(token, error);
      return true;
    }
    switch (token.kind) {
      case Token::ControlWord: return HandleWord(token, error);
      case Token::ControlSymbol: return HandleSymbol(token, error);
      case Token::HexByte: return AddByte(token.byte, token.line, error);
      case Token::Text:
        // Other control bytes are noise.
        if (token.byte == '\t') return AddCharacter(u'\t', token.line, error);
        if (token.byte < 0x20) return true;
        return AddByte(token.byte, token.line, error);
      default: return true;
    }
  }

  bool CloseGroup() {
    // Catches an entry whose name had no closing ';'. A \* group inside an entry closes with
    // destination Skip, so it does not end the entry around it.
    if (fGroups.back().destination == Destination::FontTable) CommitFont();
    // The document's last paragraph ends with its outermost group.
    if (fGroups.size() == 1) fOutermost = fGroups.back();
    fGroups.pop_back();
    return true;
  }

  bool SkipBinary(const Token& token, QString& error) {
    if (!token.hasParameter) {
      error = AtLine(token.line, QStringLiteral("\\bin without a length"));
      return false;
    }
    // The data may hold braces and backslashes, so the tokenizer has to jump over it by length
    // rather than read it.
    return fTokenizer.SkipBinary(token.parameter, error);
  }

  bool HandleSymbol(const Token& token, QString& error) {
    switch (token.symbol) {
      case '\\':
      case '{':
      case '}': return AddCharacter(char16_t(token.symbol), token.line, error);
      case '~': return AddCharacter(u'\u00A0', token.line, error);
      case '-': return AddCharacter(u'\u00AD', token.line, error);
      case '_': return AddCharacter(u'\u2011', token.line, error);
      // A backslash at the end of a line means the same as \par, unlike a bare line break, which
      // Handle drops.
      case '\n': return Paragraph(token.line, error);
      case '*':
        // An optional destination: none of them carries body text.
        State().destination = Destination::Skip;
        return true;
      default: return true;  // \| \: and the like mark index entries and formulas
    }
  }

  bool HandleWord(const Token& token, QString& error) {
    const std::string_view word = token.word;
    // A toggle word without a number switches on: \b and \b1 give true, \b0 gives false.
    const bool on = !token.hasParameter || token.parameter != 0;
    const int32_t parameter = token.parameter;
    GroupState& state = State();
    CharacterState& character = state.character;

    // These three words come before the test for Skip because they govern how the following input
    // is read. The data of a picture, for example, must be jumped over even though the picture
    // itself is dropped.
    if (word == "bin") return SkipBinary(token, error);
    if (word == "u") return UnicodeCharacter(token, error);
    if (word == "uc") {
      if (!token.hasParameter || parameter < 0 || parameter > kMaxUnicodeSkip) {
        error = AtLine(token.line, QStringLiteral("\\uc needs a count from 0 to %1").arg(kMaxUnicodeSkip));
        return false;
      }
      state.unicodeSkip = parameter;
      return true;
    }
    // Must come before the destination words, or a \fonttbl or \colortbl inside a skipped group
    // would bring that group back to life.
    if (state.destination == Destination::Skip) return true;

    // Destinations.
    if (word == "fonttbl") return SetDestination(Destination::FontTable);
    if (word == "colortbl") return SetDestination(Destination::ColorTable);
    if (IsSkippedDestination(word)) return SetDestination(Destination::Skip);

    // The document's character set.
    if (word == "ansi") return SetDocumentCodePage(rtf::kCodePageWindowsLatin1, token, error);
    if (word == "mac") return SetDocumentCodePage(rtf::kCodePageMacRoman, token, error);
    if (word == "pc") return SetDocumentCodePage(rtf::kCodePageIbm437, token, error);
    if (word == "pca") return SetDocumentCodePage(rtf::kCodePageIbm850, token, error);
    if (word == "ansicpg") {
      if (!token.hasParameter) {
        error = AtLine(token.line, QStringLiteral("\\ansicpg without a code page"));
        return false;
      }
      // The last word wins, so in \ansi\ansicpg1251 the document first gets 1252 and then 1251.
      return SetDocumentCodePage(parameter, token, error);
    }
    if (word == "deff") {
      fDefaultFont = token.hasParameter ? parameter : 0;
      return true;
    }

    // The tables take their words before the formatting below is tried, because \f means two
    // things: inside the font table it opens an entry, in the body it selects one.
    if (state.destination == Destination::FontTable) return FontTableWord(token);
    if (state.destination == Destination::ColorTable) return ColorTableWord(token);

    // Characters.
    if (word == "par" || word == "sect" || word == "page" || word == "row") return Paragraph(token.line, error);
    // A line separator breaks the line but stays within the paragraph, so the text on both sides
    // shares one block and its alignment.
    if (word == "line") return AddCharacter(QChar::LineSeparator, token.line, error);
    if (word == "tab" || word == "cell") return AddCharacter(u'\t', token.line, error);
    if (const std::optional<char16_t> special = SpecialCharacter(word))
      return AddCharacter(*special, token.line, error);

    // Character formatting.
    if (word == "plain") {
      character = CharacterState();
    } else if (word == "b") {
      character.bold = on;
    } else if (word == "i") {
      character.italic = on;
    } else if (IsUnderlineWord(word)) {
      character.underline = on;
    } else if (word == "ulnone") {
      character.underline = false;
    } else if (word == "strike") {
      character.strikeOut = on;
    } else if (word == "f") {
      // A missing or negative number selects the default font, which is looked up when it is
      // needed and not fixed here.
      character.font = token.hasParameter && parameter >= 0 ? parameter : -1;
    } else if (word == "fs") {
      if (token.hasParameter && (parameter < 1 || parameter > kMaxHalfPoints)) {
        error = AtLine(token.line, QStringLiteral("\\fs%1 is not a character size").arg(parameter));
        return false;
      }
      character.halfPoints = token.hasParameter ? parameter : kDefaultHalfPoints;
    } else if (word == "cf") {
      character.color = token.hasParameter ? parameter : 0;
    }
    // Paragraph formatting.
    else if (word == "pard") {
      // Alignment is the only paragraph property kept, so this is the whole reset.
      state.alignment = Qt::AlignLeft;
    } else if (word == "ql") {
      state.alignment = Qt::AlignLeft;
    } else if (word == "qc") {
      state.alignment = Qt::AlignHCenter;
    } else if (word == "qr") {
      state.alignment = Qt::AlignRight;
    } else if (word == "qj") {
      state.alignment = Qt::AlignJustify;
    }
    // Every other control word is one this reader has no use for.
    return true;
  }

  bool SetDestination(Destination destination) {
    // Changes the current group only; closing it brings back the destination of the group around
    // it.
    State().destination = destination;
    return true;
  }

  bool SetDocumentCodePage(int codePage, const Token& token, QString& error) {
    // Checked when the code page is named, so that an unsupported one is refused with its line
    // instead of being decoded as another.
    if (!rtf::IsSupportedCodePage(codePage)) {
      error = AtLine(token.line, QStringLiteral("code page %1 is not supported").arg(codePage));
      return false;
    }
    fDocumentCodePage = codePage;
    return true;
  }

  // \fN opens a font's entry; its name is the text up to ';'.
  bool FontTableWord(const Token& token) {
    const std::string_view word = token.word;
    if (word == "f") {
      // A new \fN also ends an entry that was left without its ';'. If that entry is already
      // stored, this does nothing.
      CommitFont();
      fDefiningFont = token.hasParameter ? token.parameter : 0;
      fFontBeingDefined = FontEntry();
    } else if (word == "fcharset") {
      fFontBeingDefined.charset = token.parameter;
    } else if (word == "froman") {
      fFontBeingDefined.hint = QFont::Serif;
    } else if (word == "fswiss") {
      fFontBeingDefined.hint = QFont::SansSerif;
    } else if (word == "fmodern") {
      fFontBeingDefined.hint = QFont::TypeWriter;
    } else if (word == "fscript") {
      fFontBeingDefined.hint = QFont::Cursive;
    } else if (word == "fdecor") {
      fFontBeingDefined.hint = QFont::Decorative;
    }
    return true;
  }

  void CommitFont() {
    // The ';', the next \fN and the closing brace may each call this for the same entry. The first
    // call stores it and clears the number, so the others find nothing to do.
    if (!fDefiningFont) return;
    fFontBeingDefined.family = fFontBeingDefined.family.trimmed();
    // A font number defined twice keeps its later entry.
    fFonts[*fDefiningFont] = fFontBeingDefined;
    fDefiningFont.reset();
  }

  bool ColorTableWord(const Token& token) {
    // Components outside 0 to 255 are pulled to the nearer end rather than refused.
    const int value = std::clamp(token.parameter, 0, 255);
    if (token.word == "red") {
      fColorBeingDefined.setRed(value);
      fColorHasComponents = true;
    } else if (token.word == "green") {
      fColorBeingDefined.setGreen(value);
      fColorHasComponents = true;
    } else if (token.word == "blue") {
      fColorBeingDefined.setBlue(value);
      fColorHasComponents = true;
    }
    return true;
  }

  // Text in the colour table only separates entries; an entry with no
  // components is the default colour.
  void ColorTableText(char16_t c) {
    if (c != u';') return;
    // The position in the list is the number \cfN uses. From ;\red255\green0\blue0; the first ';'
    // stores an invalid colour as entry 0 and the second stores red as entry 1.
    fColors.push_back(fColorHasComponents ? fColorBeingDefined : QColor());
    // Without this reset, an entry that names only some components would take the rest from the
    // entry before it.
    fColorBeingDefined = QColor(0, 0, 0);
    fColorHasComponents = false;
  }

  // Resolves -1 at the time of use. The result is still -1 when \deff has not been given either.
  int FontNumber(const CharacterState& character) const {
    return character.font >= 0 ? character.font : fDefaultFont;
  }

  // A font's charset outranks the document's code page. With \ansicpg1252, the byte \'e0 is
  // normally U+00E0, but in a font with \fcharset204 it is read as 1251 and gives the Cyrillic
  // U+0430.
  int CurrentCodePage() const {
    const Destination destination = fGroups.back().destination;
    const FontEntry* font = nullptr;
    if (destination == Destination::FontTable) {
      // A font's name is decoded with its own charset, which works because \fcharset is written
      // before the name.
      font = fDefiningFont ? &fFontBeingDefined : nullptr;
    } else {
      const auto found = fFonts.find(FontNumber(fGroups.back().character));
      if (found != fFonts.end()) font = &found->second;
    }
    const int fontCodePage = font ? rtf::CodePageOfCharset(font->charset) : 0;
    return fontCodePage != 0 ? fontCodePage : fDocumentCodePage;
  }

  bool AddByte(unsigned char byte, int line, QString& error) {
    if (State().destination == Destination::Skip) return true;
    return AddCharacter(fDecoder.Decode(CurrentCodePage(), byte), line, error);
  }

  bool UnicodeCharacter(const Token& token, QString& error) {
    if (!token.hasParameter || token.parameter < -32768 || token.parameter > 65535) {
      error = AtLine(token.line, QStringLiteral("\\u needs a value from -32768 to 65535"));
      return false;
    }
    fFallbackToSkip = State().unicodeSkip;
    if (State().destination == Destination::Skip) return true;
    // Values above 32767 are written as negative numbers.
    const char16_t unit = char16_t(token.parameter < 0 ? token.parameter + 65536 : token.parameter);
    if (QChar::isLowSurrogate(unit) && fPendingHighSurrogate) {
      const char16_t high = *fPendingHighSurrogate;
      fPendingHighSurrogate.reset();
      return AddPair(high, unit);
    }
    if (QChar::isHighSurrogate(unit) && !fPendingHighSurrogate) {
      fPendingHighSurrogate = unit;
      return true;
    }
    // A low half with nothing waiting, or a second high half in a row, also ends up here and is
    // refused by AddCharacter.
    return AddCharacter(unit, token.line, error);
  }

  // Bypasses AddCharacter, which refuses surrogates. Both halves are appended under the same group
  // state, so no change of format can part them into different runs.
  bool AddPair(char16_t high, char16_t low) {
    switch (State().destination) {
      case Destination::Text:
        AppendToRun(QChar(high));
        AppendToRun(QChar(low));
        break;
      case Destination::FontTable:
        if (fDefiningFont) {
          fFontBeingDefined.family += QChar(high);
          fFontBeingDefined.family += QChar(low);
        }
        break;
      default: break;
    }
    return true;
  }

  bool AddCharacter(QChar c, int line, QString& error) {
    // A waiting high half may only be followed by its low half, which goes to AddPair, so any
    // character arriving here in between is an error. Control words that produce no character may
    // stand between the halves.
    if (fPendingHighSurrogate || c.isSurrogate()) {
      error = AtLine(line, QStringLiteral("\\u gives a lone UTF-16 surrogate"));
      return false;
    }
    switch (State().destination) {
      case Destination::Text: AppendToRun(c); break;
      case Destination::FontTable:
        if (c == u';')
          CommitFont();
        else if (fDefiningFont)
          fFontBeingDefined.family += c;
        break;
      case Destination::ColorTable: ColorTableText(c.unicode()); break;
      case Destination::Skip: break;
    }
    return true;
  }

  bool Paragraph(int line, QString& error) {
    if (fPendingHighSurrogate) {
      error = AtLine(line, QStringLiteral("\\u gives a lone UTF-16 surrogate"));
      return false;
    }
    // Inside the tables a \par has no meaning and must not end a paragraph of the body.
    if (State().destination != Destination::Text) return true;
    FinishParagraph(State(), true);
    return true;
  }

  // Text is gathered into runs of one format and inserted a run at a time.
  void AppendToRun(QChar c) {
    const CharacterState& character = State().character;
    // The old run has to go out before fRunFormat is overwritten, because FlushRun reads its
    // format from there. Format changes with no text between them cost nothing: x\b0\b y in bold
    // stays one run.
    if (!fRun.isEmpty() && !(character == fRunFormat)) FlushRun();
    fRunFormat = character;
    fRun += c;
  }

  void FlushRun() {
    if (fRun.isEmpty()) return;
    if (fCursor) fCursor->insertText(fRun, CharFormat(fRunFormat));
    // Cleared even without a cursor, so the checking pass holds no more than one run at a time.
    fRun.clear();
  }

  // A paragraph takes the paragraph formatting in effect where it ends.
  void FinishParagraph(const GroupState& state, bool startAnother) {
    // The pending text belongs to the paragraph being ended, so it must be inserted before the
    // cursor moves to a new block.
    FlushRun();
    if (!fCursor) return;
    QTextBlockFormat block;
    block.setAlignment(state.alignment);
    fCursor->setBlockFormat(block);
    // The new block starts with the same alignment; it is set again when that paragraph ends, so a
    // \qc in the middle of a paragraph still applies to all of it.
    if (startAnother) fCursor->insertBlock(block, CharFormat(state.character));
  }

  QTextCharFormat CharFormat(const CharacterState& character) const {
    QTextCharFormat format;
    format.setFontWeight(character.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(character.italic);
    format.setFontUnderline(character.underline);
    format.setFontStrikeOut(character.strikeOut);
    // RTF counts in half points, so \fs21 gives 10.5 points; an integer division would lose the
    // half.
    format.setFontPointSize(character.halfPoints / 2.0);
    const auto font = fFonts.find(FontNumber(character));
    // An unknown font number or an empty name leaves the family unset, so the document's own
    // default font applies.
    if (font != fFonts.end() && !font->second.family.isEmpty()) {
      format.setFontFamilies(QStringList{font->second.family});
      format.setFontStyleHint(font->second.hint);
    }
    // Colour 0, numbers beyond the table and entries without components set no foreground, so the
    // text keeps its default colour.
    if (character.color > 0 && character.color < int(fColors.size()) && fColors[character.color].isValid())
      format.setForeground(fColors[character.color]);
    return format;
  }

  rtf::Tokenizer fTokenizer;
  // Not owned, and null in the checking pass.
  QTextCursor* fCursor;
  std::vector<GroupState> fGroups;
  GroupState fOutermost;
  rtf::CodePageDecoder fDecoder;
  int fDocumentCodePage = rtf::kCodePageWindowsLatin1;
  int fDefaultFont = -1;
  std::map<int, FontEntry> fFonts;
  // Empty when no font entry is open; text in the font table is then ignored.
  std::optional<int> fDefiningFont;
  FontEntry fFontBeingDefined;
  std::vector<QColor> fColors;
  QColor fColorBeingDefined{0, 0, 0};
  bool fColorHasComponents = false;
  int fFallbackToSkip = 0;
  std::optional<char16_t> fPendingHighSurrogate;
  QString fRun;
  CharacterState fRunFormat;
};

}  // namespace

bool ReadRtfDocument(const QByteArray& rtf, QTextDocument& document, QString& error) {
  if (rtf.size() > kRtfMaxSize) {
    error = QStringLiteral("RTF input of %1 bytes is larger than the limit of %2 bytes").arg(rtf.size()).arg(kRtfMaxSize);
    return false;
  }
  // A separate interpreter does the checking, so no groups, fonts or colours from this pass carry
  // over into the second.
  if (!Interpreter(rtf, nullptr).Run(error)) return false;

  const bool undo = document.isUndoRedoEnabled();
  // Turning undo off also empties the undo history, so the caller's setting is restored below but
  // earlier steps are not.
  document.setUndoRedoEnabled(false);
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  // Kept apart from error, which is touched only if the building pass fails.
  QString unexpected;
  const bool built = Interpreter(rtf, &cursor).Run(unexpected);
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  if (!built) {  // the checking pass accepted it, so this cannot happen
    error = unexpected;
    return false;
  }
  return true;
}
