// The .strings grammar, read over code points with one loop per construct
// (no recursion, so nesting cannot exhaust the stack):
//
//   file   := { space | comment | entry }
//   entry  := string [ "=" string ] ";"        -- `"key";` means the value is the key
//   string := '"' { char | escape } '"' | word
//   word   := one or more of A-Z a-z 0-9 _ $ / : . -  (not starting a comment)
//   escape := \" \' \\ \a \b \f \n \r \t \v | \ octal (1-3 digits, ASCII only)
//           | \U four hex digits (two in a row for a surrogate pair)

#include "StringsFile/StringsFile.h"
#include "StringsFileText.h"

namespace {

using stringsfile::AppendUtf8;

// A slash is allowed so that paths can stand unquoted, but it can also open a comment; ReadString
// therefore tests StartsComment alongside this.
bool IsWordCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '/' || c == ':' || c == '.' || c == '-';
}

// Gives -1 for anything else, including the 0 that Peek returns past the end.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Shows a code point in an error message the way the file would write it.
std::string Shown(char32_t c) {
  if (c >= 0x21 && c < 0x7F) return std::string("'") + char(c) + "'";
  static const char* const kHex = "0123456789ABCDEF";
  std::string s = "U+";
  // Starts at the top digit: four digits up to U+FFFF, six above, so 0xE9 shows as U+00E9 and
  // 0x1F600 as U+01F600.
  for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) s.push_back(kHex[(c >> shift) & 0xF]);
  return s;
}

// Reads the text once from front to back, so an instance serves for a single Parse. The helpers
// that can fail record a message in fError and return false, which each caller passes up at once;
// Parse then hands the message out.
class Parser {
 public:
  explicit Parser(const std::u32string& text) : fText(text) {}

  bool Parse(std::map<std::string, std::string>& table, std::string& error) {
    // Every break is a failure whose message is already in fError. Success is possible only where
    // the text ends between entries.
    for (;;) {
      if (!SkipSpaceAndComments()) break;
      if (AtEnd()) return true;
      std::string key;
      if (!ReadString("a key", key)) break;
      if (!SkipSpaceAndComments()) break;
      // The default for an entry without "=". When a value does follow, ReadString clears this
      // copy before filling it.
      std::string value = key;
      if (!AtEnd() && Peek() == '=') {
        Advance();
        if (!SkipSpaceAndComments()) break;
        if (!ReadString("a value for \"" + key + "\"", value)) break;
        if (!SkipSpaceAndComments()) break;
      }
      if (AtEnd() || Peek() != ';') {
        Fail("expected ';' after the entry \"" + key + "\"" + (AtEnd() ? " but the file ends" : ", found " + Shown(Peek())));
        break;
      }
      Advance();
      // Stored only after the semicolon has been seen, so an incomplete entry never reaches the
      // table.
      table[key] = std::move(value);  // a later entry for the same key wins
    }
    error = fError;
    return false;
  }

 private:
  bool AtEnd() const { return fPos >= fText.size(); }
  // Gives 0 past the end, which lets the callers look one character ahead without a bounds check
  // of their own.
  char32_t Peek(size_t ahead = 0) const { return fPos + ahead < fText.size() ? fText[fPos + ahead] : 0; }

  // Moves on one code point; CR LF, CR and LF each end a line.
  char32_t Advance() {
    const char32_t c = fText[fPos++];
    // In a CR LF pair the CR sees the LF coming and leaves the count to it, so the pair adds one
    // line, not two.
    if (c == '\n' || (c == '\r' && Peek() != '\n')) ++fLine;
    return c;
  }

  void Fail(const std::string& what) { FailAt(fLine, what); }
  void FailAt(size_t line, const std::string& what) { fError = "line " + std::to_string(line) + ": " + what; }

  bool SkipSpaceAndComments() {
    while (!AtEnd()) {
      const char32_t c = Peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '/' && Peek(1) == '/') {
        while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Advance();
      } else if (c == '/' && Peek(1) == '*') {
        // The scan below moves fLine on, so the opening line is kept: the error then points to
        // where the comment began, not to the end of the file.
        const size_t start = fLine;
        Advance();
        Advance();
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (AtEnd()) {
          FailAt(start, "comment not closed before the end of the file");
          return false;
        }
        Advance();
        Advance();
      } else {
        return true;
      }
    }
    return true;
  }

  bool ReadString(const std::string& what, std::string& out) {
    out.clear();
    if (AtEnd()) {
      Fail("expected " + what + " but the file ends");
      return false;
    }
    if (Peek() == '"') return ReadQuoted(out);
    // The comment test matters when the text changes after SkipSpaceAndComments has run; in the
    // loop below it ends a word early, so abc//x reads as "abc" while a/b stays whole.
    if (!IsWordCharacter(Peek()) || StartsComment()) {
      Fail("expected " + what + ", found " + Shown(Peek()));
      return false;
    }
    while (!AtEnd() && IsWordCharacter(Peek()) && !StartsComment()) AppendUtf8(out, Advance());
    return true;
  }

  bool StartsComment() const { return Peek() == '/' && (Peek(1) == '/' || Peek(1) == '*'); }

  bool ReadQuoted(std::string& out) {
    // Kept for the error message, since a quoted string may span lines.
    const size_t start = fLine;
    Advance();
    for (;;) {
      if (AtEnd()) {
        FailAt(start, "string not closed before the end of the file");
        return false;
      }
      const char32_t c = Advance();
      if (c == '"') return true;
      // Everything but a quote and a backslash is content, raw line breaks included.
      if (c != '\\') {
        AppendUtf8(out, c);
        continue;
      }
      if (!ReadEscape(out)) return false;
    }
  }

  bool ReadEscape(std::string& out) {
    if (AtEnd()) {
      Fail("backslash at the end of the file");
      return false;
    }
    const char32_t c = Advance();
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\'': out.push_back('\''); return true;
      case '\\': out.push_back('\\'); return true;
      case 'a': out.push_back('\a'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'v': out.push_back('\v'); return true;
      case 'U': return ReadUnicodeEscape(out);
      default: break;
    }
    if (c >= '0' && c <= '7') {
      // Octal escapes name bytes of an old 8-bit character set; only its
      // ASCII half means the same today, so the rest is refused.
      unsigned value = c - '0';
      // Takes at most two more digits: \101 goes 1, 8, 65 and gives "A". In \1012 the final 2 is
      // left as ordinary text.
      for (int digits = 1; digits < 3 && Peek() >= '0' && Peek() <= '7'; ++digits) value = value * 8 + (Advance() - '0');
      if (value == 0) {
        Fail("escape \\0 gives a NUL character");
        return false;
      }
      // Octal 177 is 127, the last ASCII code, so \200 (128) is the first value refused.
      if (value > 0177) {
        Fail("octal escape beyond ASCII; write the character as \\Uxxxx");
        return false;
      }
      out.push_back(char(value));
      return true;
    }
    if (c == 'u') {
      Fail("unknown escape \\u; Unicode escapes are written \\Uxxxx");
      return false;
    }
    Fail("unknown escape \\" + (c >= 0x21 && c < 0x7F ? std::string(1, char(c)) : Shown(c)));
    return false;
  }

  // Takes exactly four digits, most significant first: 0041 goes 0, 0, 4, 65. Further hex digits
  // stay in the string as text.
  bool ReadHex4(char32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexValue(Peek());
      if (AtEnd() || digit < 0) {
        Fail("\\U needs four hex digits");
        return false;
      }
      Advance();
      value = value * 16 + char32_t(digit);
    }
    return true;
  }

  bool ReadUnicodeEscape(std::string& out) {
    char32_t c;
    if (!ReadHex4(c)) return false;
    // A low half is valid only directly after a high one, where the branch below consumes it; one
    // met here has no partner.
    if (c >= 0xDC00 && c <= 0xDFFF) {
      Fail("\\U escape is a lone low surrogate");
      return false;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The second escape must follow with nothing between, as a high half alone is not a
      // character.
      if (!(Peek() == '\\' && Peek(1) == 'U')) {
        Fail("\\U escape is a high surrogate without its low half");
        return false;
      }
      Advance();
      Advance();
      char32_t low;
      if (!ReadHex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        Fail("\\U escape is a high surrogate without its low half");
        return false;
      }
      // Each half carries 10 bits. For \UD83D\UDE00, 0x3D shifted left by 10 is 0xF400 and the low
      // half adds 0x200, so the result is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if (c == 0) {
      Fail("escape \\U0000 gives a NUL character");
      return false;
    }
    AppendUtf8(out, c);
    return true;
  }

  // Only a reference, so the decoded text must outlive the parser.
  const std::u32string& fText;
  size_t fPos = 0;
  size_t fLine = 1;
  std::string fError;
};

}  // namespace

bool ParseStringsFile(const void* data, size_t size, std::map<std::string, std::string>& out, std::string& error) {
  // Checked before decoding, so an oversized input costs no memory for the decoded text.
  if (size > kStringsFileMaxSize) {
    error = "strings file of " + std::to_string(size) + " bytes is larger than the limit of " +
            std::to_string(kStringsFileMaxSize) + " bytes";
    return false;
  }
  // A null pointer is accepted only together with size 0.
  if (size > 0 && data == nullptr) {
    error = "no data";
    return false;
  }
  std::u32string text;
  if (!stringsfile::DecodeText(static_cast<const unsigned char*>(data), size, text, error)) return false;
  // Parse adds entries as it goes, so an error in the third entry leaves two behind. They stay in
  // this local table, and out is replaced only after the whole text has parsed.
  std::map<std::string, std::string> table;
  if (!Parser(text).Parse(table, error)) return false;
  out = std::move(table);
  return true;
}
