#include "RtfCodePages.h"

#include <QString>

namespace rtf {

namespace {

// Only code pages with one byte per character: \'hh then is one character,
// which is what RTF's \uc fallback counting and this reader assume.
const char* ConverterName(int codePage) {
  switch (codePage) {
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 852: return "IBM852";
    case 866: return "IBM866";
    case 874: return "windows-874";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    default: return nullptr;
  }
}

}  // namespace

bool IsSupportedCodePage(int codePage) { return ConverterName(codePage) != nullptr; }

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 77: return kCodePageMacRoman;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return kCodePageIbm437;
    default: return 0;
  }
}

QChar CodePageDecoder::Decode(int codePage, unsigned char byte) {
  if (byte < 0x80) return QChar(byte);
  auto found = fDecoders.find(codePage);
  if (found == fDecoders.end()) {
    const char* name = ConverterName(codePage);
    auto decoder = std::make_unique<QStringDecoder>(name ? name : "windows-1252", QStringDecoder::Flag::Stateless);
    found = fDecoders.emplace(codePage, std::move(decoder)).first;
  }
  QStringDecoder& decoder = *found->second;
  if (!decoder.isValid()) return QChar(QChar::ReplacementCharacter);
  const char c = static_cast<char>(byte);
  const QString text = decoder.decode(QByteArrayView(&c, 1));
  // Undefined bytes decode to nothing, a control code or the replacement
  // character, depending on the converter; all of them become U+FFFD.
  if (text.size() != 1 || text[0].category() == QChar::Other_Control) return QChar(QChar::ReplacementCharacter);
  return text[0];
}

}  // namespace rtf
