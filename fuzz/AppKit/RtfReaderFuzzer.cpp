// Feeds arbitrary bytes to the RTF reader. A refusal must say why and leave
// the document as it was; an accepted document is never longer than its
// input (every character and paragraph costs at least one byte of RTF).

#include "RTF/RtfReader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Text documents need a GUI application for their fonts, but no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication* application = new QGuiApplication(*argc, *argv);
  (void)application;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const QByteArray rtf(reinterpret_cast<const char*>(bytes), qsizetype(size));
  QTextDocument document(QStringLiteral("before"));
  QString error;
  if (!ReadRtfDocument(rtf, document, error)) {
    Check(!error.isEmpty());
    Check(document.toPlainText() == QStringLiteral("before"));
    return 0;
  }
  Check(document.characterCount() <= qsizetype(size) + 1);
  return 0;
}
