// The single-byte code pages of RTF's \ansicpg and \fcharset, decoded one
// byte at a time through Qt's converters.
#pragma once

#include <QChar>
#include <QStringDecoder>

#include <map>
#include <memory>

namespace rtf {

// Code page numbers as RTF writes them (1252, 10000 for Mac Roman, ...).
inline constexpr int kCodePageWindowsLatin1 = 1252;
inline constexpr int kCodePageMacRoman = 10000;
inline constexpr int kCodePageIbm437 = 437;
inline constexpr int kCodePageIbm850 = 850;

// True for a code page this reader can decode.
bool IsSupportedCodePage(int codePage);

// The code page a font's \fcharset names, or 0 when the font follows the
// document's code page (ANSI, default and symbol charsets, and those whose
// code pages need more than one byte per character).
int CodePageOfCharset(int charset);

class CodePageDecoder {
 public:
  // A byte of a supported code page as a UTF-16 unit; a byte the code page
  // leaves undefined gives U+FFFD.
  QChar Decode(int codePage, unsigned char byte);

 private:
  std::map<int, std::unique_ptr<QStringDecoder>> fDecoders;
};

}  // namespace rtf
