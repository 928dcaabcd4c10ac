// Splits RTF bytes into groups, control words, control symbols, \'hh bytes
// and plain text bytes, keeping the line for error messages.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

namespace rtf {

struct Token {
  enum Kind { GroupOpen, GroupClose, ControlWord, ControlSymbol, HexByte, Text, End };
  Kind kind = End;
  std::string_view word;  // ControlWord: its letters
  bool hasParameter = false;
  int32_t parameter = 0;
  char symbol = 0;         // ControlSymbol; a backslash before a line break is '\n'
  unsigned char byte = 0;  // HexByte and Text
  int line = 1;
};

class Tokenizer {
 public:
  explicit Tokenizer(const QByteArray& bytes) : fBytes(bytes) {}

  // False with `error` set when the input is malformed.
  bool Next(Token& token, QString& error);
  // Passes over the data of \binN.
  bool SkipBinary(int32_t count, QString& error);
  // True when only white space and NUL padding are left; otherwise `line`
  // is where the rest begins.
  bool OnlyPaddingLeft(int& line) const;
  int Line() const { return fLine; }

 private:
  bool AtEnd() const { return fPos >= fBytes.size(); }
  unsigned char Peek(qsizetype ahead = 0) const {
    return fPos + ahead < fBytes.size() ? static_cast<unsigned char>(fBytes[fPos + ahead]) : 0;
  }
  unsigned char Take();
  bool ReadControl(Token& token, QString& error);

  const QByteArray& fBytes;
  qsizetype fPos = 0;
  int fLine = 1;
};

QString AtLine(int line, const QString& what);

}  // namespace rtf
