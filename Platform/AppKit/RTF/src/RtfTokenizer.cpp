/*
 * Turns a byte array into tokens, one per Next call, with a single forward cursor and no lookahead
 * beyond a few bytes. Next handles braces and plain bytes itself and passes everything after a
 * backslash to ReadControl. The cursor and the line counter move together in Take, while
 * SkipBinary updates both itself. After a \bin word the caller must call SkipBinary before the
 * next Next, or the raw data would be read as markup.
 */
#include "RtfTokenizer.h"

#include <algorithm>

namespace rtf {

namespace {

// RTF's own limit for a control word's letters, and enough digits for any
// 32-bit parameter.
constexpr int kMaxWordLetters = 32;
// Ten digits give at most 9999999999, so the int64_t sum in ReadControl cannot overflow before its
// range check. Leading zeros count as digits too.
constexpr int kMaxParameterDigits = 10;

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QString AtLine(int line, const QString& what) { return QStringLiteral("line %1: %2").arg(line).arg(what); }

// Must not be called at the end of the input. The position has already advanced when Peek runs, so
// CR LF counts as one line break, at the LF.
unsigned char Tokenizer::Take() {
  const unsigned char c = static_cast<unsigned char>(fBytes[fPos++]);
  if (c == '\n' || (c == '\r' && Peek() != '\n')) ++fLine;
  return c;
}

bool Tokenizer::Next(Token& token, QString& error) {
  token = Token();
  token.line = fLine;
  if (AtEnd()) return true;
  const unsigned char c = Take();
  switch (c) {
    case '{': token.kind = Token::GroupOpen; return true;
    case '}': token.kind = Token::GroupClose; return true;
    case '\\': return ReadControl(token, error);
    default:
      token.kind = Token::Text;
      token.byte = c;
      return true;
  }
}

bool Tokenizer::ReadControl(Token& token, QString& error) {
  if (AtEnd()) {
    error = AtLine(fLine, QStringLiteral("backslash at the end of the input"));
    return false;
  }
  if (!IsLetter(Peek())) {
    const unsigned char symbol = Take();
    if (symbol == '\'') {
      // Peek gives 0 past the end, which is no hex digit, so truncated input fails here as well.
      // For \'e9 the byte is 14 * 16 + 9 = 233.
      const int high = HexValue(Peek()), low = HexValue(Peek(1));
      if (high < 0 || low < 0) {
        error = AtLine(token.line, QStringLiteral("\\' must be followed by two hex digits"));
        return false;
      }
      Take();
      Take();
      token.kind = Token::HexByte;
      token.byte = static_cast<unsigned char>(high * 16 + low);
      return true;
    }
    token.kind = Token::ControlSymbol;
    token.symbol = static_cast<char>(symbol);
    if (symbol == '\r' || symbol == '\n') {
      if (symbol == '\r' && Peek() == '\n') Take();
      token.symbol = '\n';
    }
    return true;
  }
  const qsizetype start = fPos;
  while (!AtEnd() && IsLetter(Peek())) Take();
  if (fPos - start > kMaxWordLetters) {
    error = AtLine(token.line, QStringLiteral("control word longer than %1 letters").arg(kMaxWordLetters));
    return false;
  }
  token.kind = Token::ControlWord;
  // A view into the input bytes, not a copy: it is valid only while the array is alive and
  // unchanged.
  token.word = std::string_view(fBytes.constData() + start, size_t(fPos - start));
  // A hyphen without a digit after it is left in place and becomes the next Text token.
  const bool negative = Peek() == '-' && IsDigit(Peek(1));
  if (negative) Take();
  if (IsDigit(Peek())) {
    int64_t value = 0;
    int digits = 0;
    while (IsDigit(Peek())) {
      if (++digits > kMaxParameterDigits) {
        error = AtLine(token.line, QStringLiteral("parameter of \\%1 has too many digits").arg(QString::fromLatin1(token.word)));
        return false;
      }
      value = value * 10 + (Take() - '0');
    }
    // Negating before the range check lets -2147483648 through, while 2147483648 is refused.
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) {
      error = AtLine(token.line, QStringLiteral("parameter of \\%1 is out of range").arg(QString::fromLatin1(token.word)));
      return false;
    }
    token.hasParameter = true;
    token.parameter = static_cast<int32_t>(value);
  }
  // One space ends a control word and belongs to it.
  if (Peek() == ' ') Take();
  return true;
}

bool Tokenizer::SkipBinary(int32_t count, QString& error) {
  // Comparing with the bytes left avoids adding a large count to the position.
  if (count < 0 || count > fBytes.size() - fPos) {
    error = AtLine(fLine, QStringLiteral("\\bin%1 runs past the end of the input").arg(count));
    return false;
  }
  // Binary data is not text: its bytes end no groups, but its line breaks
  // still move error messages' line numbers along with the file's.
  fLine += int(std::count(fBytes.constBegin() + fPos, fBytes.constBegin() + fPos + count, '\n'));
  fPos += count;
  return true;
}

// Looks ahead without moving the cursor.
bool Tokenizer::OnlyPaddingLeft(int& line) const {
  line = fLine;
  for (qsizetype i = fPos; i < fBytes.size(); ++i) {
    const char c = fBytes[i];
    if (c == '\n' || (c == '\r' && (i + 1 == fBytes.size() || fBytes[i + 1] != '\n'))) ++line;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') return false;
  }
  return true;
}

}  // namespace rtf
